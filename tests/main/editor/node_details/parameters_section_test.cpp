// The Node Details section in the real main window (its header, tab rules,
// key-parameters toggle and the additional-operations menu) and the list
// views it draws itself (search-filtered, timeline-only, Favorites, Timeline,
// Randomized), headless over the frame driver and read back from the decoded
// draw list.

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "graph/automation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "nodes/node_render.hpp"
#include "main/editor/main_window/main_window_state.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/node_details/parameter_views.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace main_test {
namespace {
namespace parameters_section_test {

namespace qgp = pyrelith::node_details;
using qui::Unit;
using qui_renderer::Decoded_Primitive;

QSE_ENUM(Weather, uint8_t, Calm, Windy, Stormy)

struct Node_Details_Fixture : graph::Node {
    double size;
    std::array<double, 3> tint;
    bool enabled;
    std::string caption;
    Weather weather;
    std::array<bool, 3> axes;
    double gain;
};
GRAPH_REFLECT(Node_Details_Fixture, size, tint, enabled, caption, weather, axes, gain)

enum : int64_t { P_Size, P_Tint, P_Enabled, P_Caption, P_Weather, P_Axes, P_Gain };

// "Shape" holds a text, a bool array and a tag item beside numbers; "Look"
// the colour and the gain.
void fixture_items(graph::Node*, std::string_view tab, graph::Text_List& out) {
    if (tab == "Shape") {
        for (const char* item : {"size", "caption", "#envelope_preview", "axes", "enabled", "weather"}) out.push(item);
    } else if (tab == "Look") {
        for (const char* item : {"tint", "gain"}) out.push(item);
    }
}

void register_fixture(graph::Registry& registry) {
    if (registry.node_string_type_map.contains("Node_Details_Fixture")) return;
    using graph::Parameter_Info;
    using graph::value;
    graph::Node_Info info;
    info.label = "Details Fixture";
    info.description = "Parameters of every kind on two tabs";
    info.tabs = {"Shape", "Look"};
    info.tab_descriptions = {{"Shape", "How large the thing is"}};
    info.parameters = {
        Parameter_Info{.name = "size", .bounds = {0, 10}, .default_value = value(5.0)},
        Parameter_Info{.name = "tint", .bounds = {0, 1}, .sublabels = {"Red", "Green", "Blue"},
                       .default_value = value(std::array<double, 3>{0.5, 0.5, 0.5})},
        Parameter_Info{.name = "enabled", .default_value = value(false)},
        Parameter_Info{.name = "caption", .default_value = value(std::string("plume"))},
        Parameter_Info{.name = "weather", .default_value = value(Weather::Windy)},
        Parameter_Info{.name = "axes", .default_value = value(std::array<bool, 3>{true, false, true})},
        Parameter_Info{.name = "gain", .bounds = {0, 1}, .default_value = value(0.25)},
    };
    info.vtable.get_parameters = fixture_items;
    graph::registry_add_node<Node_Details_Fixture>(registry, info);
}

class Details_Test : public Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        register_fixture(app->services.registry);
    }

    Node_Details_Fixture* add_fixture(std::string_view label) {
        auto* n = static_cast<Node_Details_Fixture*>(add("Node_Details_Fixture"));
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        n->label = std::string(label);
        return n;
    }
    graph::Graph_Context& graph() { return *app->session.project->graph; }
    pyrelith::node_details::Parameters_Section_State& section() { return app->editor.panels->parameters_section; }
    void activate(graph::Node* n) {
        graph().active_node_id = n ? n->id : 0;
        app->editor.selected_node_ids.clear();
        if (n) app->editor.selected_node_ids.push_back(n->id);
    }

    std::vector<Decoded_Primitive> prims() { return qui_renderer::decode_draw_list(d.ui().draw_list()); }

    // Where the glyphs of `text` (in `font`) were drawn one after another this
    // frame: the first glyph's top-left corner of every occurrence.
    std::vector<std::array<float, 2>> text_at(std::string_view text, qui::Font_Id font = qui::Font_Id::Font) {
        qui_renderer::Font* f = qui::style_font(d.ui(), font);
        std::vector<std::array<float, 2>> want;
        for (char c : text) {
            const qui_renderer::Glyph_Data* g = qui_renderer::find_or_create_glyph_from_rune(*f, char32_t(uint8_t(c)));
            if (g && g->width > 0 && g->height > 0) want.push_back(g->uv0);
        }
        std::vector<std::array<float, 2>> got, pos;
        for (const Decoded_Primitive& p : prims())
            if (p.kind == qui_renderer::Prim_Kind::Rect_Textured &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Shadow) &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons) && p.size.x > 0 && p.size.y > 0) {
                got.push_back({p.uv0.x, p.uv0.y});
                pos.push_back({p.position.x, p.position.y});
            }
        std::vector<std::array<float, 2>> out;
        if (want.empty()) return out;
        for (auto it = got.begin(); (it = std::search(it, got.end(), want.begin(), want.end())) != got.end(); ++it)
            out.push_back(pos[size_t(it - got.begin())]);
        return out;
    }
    bool drew(std::string_view text, qui::Font_Id font = qui::Font_Id::Font) { return !text_at(text, font).empty(); }

    // The section's cell as the panel layout placed it in the last frame.
    qui::Rect cell() {
        const qui::Rect* r = app->editor.tour_anchors.find("parameters");
        EXPECT_NE(r, nullptr);
        return r ? *r : qui::Rect{};
    }
    void click_at(int32_t x, int32_t y) {
        d.move(x, y);
        frame();
        click();
    }
    // Header icon slot `k` counted from the right (0 the rightmost): 20
    // pixels each, 4 pixels from the right edge.
    void click_slot(int k) {
        const qui::Rect c = cell();
        click_at(c.x + c.w - 4 - 20 * k - 10, c.y + 12);
    }
    // A tab of the header, by position: text-sized tabs after the 18-pixel
    // drag handle, one pixel apart.
    void click_tab(size_t index) {
        const qui::Rect c = cell();
        qui::Context& ctx = d.ui();
        qui_renderer::Font* small = qui::style_font(ctx, qui::Font_Id::Font_Small);
        int32_t x = c.x + 18;
        for (size_t i = 0;; ++i) {
            const int32_t w = qui::text_width_font(pyrelith::node_details::parameters_section_tabs[i], small) +
                              2 * ctx.style.size(qui::Size_Id::Padding_X);
            if (i == index) {
                click_at(x + w / 2, c.y + 12);
                return;
            }
            x += w + 1;
        }
    }
    // Opens the "more" menu (second slot from the right while a node is
    // active on the Node Details tab) and chooses entry `k`.
    void choose_more(int k) {
        click_slot(1);
        frame();  // the menu measures itself,
        frame();  // then keeps on screen
        const auto menu = open_popup();
        ASSERT_TRUE(menu.has_value()) << "the additional-operations menu opened";
        const qui::Window& w = *menu->second;
        const int32_t h = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
        click_at(w.rect.x + w.rect.w / 2, w.rect.y + k * h + h / 2);
        EXPECT_FALSE(open_popup().has_value()) << "choosing an entry closes the menu";
    }

    // One frame with `view` drawn into a 700 x 700 panel at the top level.
    void view_frame(const std::function<void(qui::Context&, qgp::Parameters_Options&)>& view) {
        d.frame([&](qui::Context& ctx) {
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            qui::push_layout(ctx, {0, 0, panel_width, 700});
            qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
            view(ctx, options);
            qui::pop_layout(ctx);
        });
    }
    // Scans the list header's right end until the widget `label` is hovered.
    bool hover_header_button(std::string_view label,
                             const std::function<void(qui::Context&, qgp::Parameters_Options&)>& view) {
        for (int32_t y = 0; y < 90; y += 3)
            for (int32_t x = 696; x > 540; x -= 8) {
                d.move(x, y);
                uint64_t id = 0;
                view_frame([&](qui::Context& ctx, qgp::Parameters_Options& o) {
                    id = qui::get_id_string(ctx, label);
                    view(ctx, o);
                });
                if (d.ui().hover_id == id) return true;
            }
        return false;
    }
    int32_t panel_width = 700;
    void click_view(const std::function<void(qui::Context&, qgp::Parameters_Options&)>& view) {
        d.press();
        view_frame(view);
        d.release();
        view_frame(view);
    }
};

// ---------------------------------------------------------------- tab rules

// A newly active node brings Node Details forward once; staying on another
// tab afterwards is possible; deselecting everything switches nothing; both
// switch commands in one frame show Favorites.
TEST_F(Details_Test, TabSwitchRules) {
    Node_Details_Fixture* a = add_fixture("Alpha");
    Node_Details_Fixture* b = add_fixture("Beta");
    frame();
    EXPECT_EQ(section().last_tab_idx, 0);

    perform("switch-tab-to-favorites");
    frame();
    EXPECT_EQ(section().last_tab_idx, 1);

    activate(a);
    frame();
    EXPECT_EQ(section().last_tab_idx, 0) << "selecting a node while Favorites is shown";

    perform("switch-tab-to-favorites");
    frame();
    frame();
    frame();
    EXPECT_EQ(section().last_tab_idx, 1) << "the same node stays active: Favorites stays";

    activate(nullptr);
    frame();
    EXPECT_EQ(section().last_tab_idx, 1) << "deselecting all nodes does not switch";

    activate(b);
    frame();
    EXPECT_EQ(section().last_tab_idx, 0);

    perform("switch-tab-to-favorites");
    perform("switch-tab-to-parameters");
    frame();
    EXPECT_EQ(section().last_tab_idx, 1) << "both commands in one frame: Favorites wins";
    EXPECT_FALSE(pending("switch-tab-to-favorites"));
    EXPECT_FALSE(pending("switch-tab-to-parameters")) << "both are consumed";
    frame();
    EXPECT_EQ(section().last_tab_idx, 1);

    perform("switch-tab-to-parameters");
    frame();
    EXPECT_EQ(section().last_tab_idx, 0);
}

// Clicking a tab empties the search text; a tab switched by a command keeps it.
TEST_F(Details_Test, ClickingATabEmptiesTheSearch) {
    activate(add_fixture("Alpha"));
    frame();
    frame();
    section().search_text = "size";
    perform("switch-tab-to-favorites");
    frame();
    EXPECT_EQ(section().last_tab_idx, 1);
    EXPECT_EQ(section().search_text, "size");

    click_tab(2);
    EXPECT_EQ(section().last_tab_idx, 2) << "the Timeline tab was clicked";
    EXPECT_EQ(section().search_text, "");

    section().search_text = "gain";
    click_tab(0);
    EXPECT_EQ(section().last_tab_idx, 0);
    EXPECT_EQ(section().search_text, "");
}

// "search" goes to the section's own search box only once a press in the
// section gave it the keys; typed text then filters the Node Details rows.
TEST_F(Details_Test, SearchKeyOpensTheSectionSearchOncePressedInside) {
    activate(add_fixture("Alpha"));
    frame();
    frame();
    const qui::Rect c = cell();
    d.move(c.x + c.w / 2, c.y + c.h - 10);
    frame();
    click();
    perform("search");
    frame();
    frame();
    EXPECT_FALSE(pending("search")) << "the active panel consumed it";
    EXPECT_FALSE(pending("search-node-details"));
    d.type(U"gai");
    frame();
    frame();
    EXPECT_EQ(section().search_text, "gai");
    EXPECT_TRUE(section().tab_items.empty()) << "the filtered view replaced the ordinary one";
    EXPECT_TRUE(drew("Gai", qui::Font_Id::Font_Bold));

    // A press elsewhere (the timeline's section) takes the keys away again.
    const qui::Rect* timeline = app->editor.tour_anchors.find("timeline");
    ASSERT_NE(timeline, nullptr);
    d.move(timeline->x + timeline->w / 2, timeline->y + timeline->h / 2);
    frame();
    click();
    const std::string before = section().search_text;
    perform("search");
    frame();
    d.type(U"x");
    frame();
    EXPECT_EQ(section().search_text, before);
}

// ---------------------------------------------------------------- header buttons

// The buttons follow the tab and the active node: on Node Details the
// key-parameters toggle, "more" while a node is active, then fullscreen; on
// the other tabs only fullscreen. The drag handle starts a section drag on
// every tab.
TEST_F(Details_Test, HeaderButtonsFollowTabAndActiveNode) {
    frame();
    frame();
    // No active node: [toggle, fullscreen]; the second slot is the toggle.
    click_slot(1);
    EXPECT_TRUE(section().show_key_parameters) << "without a node the toggle sits left of fullscreen";
    EXPECT_FALSE(open_popup().has_value()) << "no \"more\" without an active node";
    click_slot(1);
    EXPECT_FALSE(section().show_key_parameters);

    // With a node: [toggle, more, fullscreen].
    activate(add_fixture("Alpha"));
    frame();
    frame();
    click_slot(2);
    EXPECT_TRUE(section().show_key_parameters);
    click_slot(2);
    EXPECT_FALSE(section().show_key_parameters);
    click_slot(1);
    EXPECT_TRUE(open_popup().has_value()) << "\"more\" opens the menu";
    EXPECT_FALSE(section().show_key_parameters);
    d.move(2, 790);  // a press outside closes it
    frame();
    click();
    EXPECT_FALSE(open_popup().has_value());

    // Favorites: the rightmost slot is fullscreen, the one left of it is the
    // search button, not the toggle.
    perform("switch-tab-to-favorites");
    frame();
    frame();
    click_slot(1);
    EXPECT_FALSE(section().show_key_parameters);
    EXPECT_FALSE(open_popup().has_value());

    // The drag handle: a section drag starts on the press.
    const qui::Rect c = cell();
    d.move(c.x + 9, c.y + 12);
    frame();
    d.press();
    frame();
    EXPECT_NE(app->editor.panel_tree_state.dragged, 0u) << "the handle drags the section on Favorites too";
    d.release();
    frame();

    click_slot(0);
    EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, pyrelith::Fullscreen_Panel::Parameters);
    EXPECT_EQ(section().last_tab_idx, 1);
}

// ---------------------------------------------------------------- additional operations

// "Randomize Tab" changes the numbers of the tab shown at the top and leaves
// its text (and its bool array, which has no random form) unchanged; the
// other tab is untouched. "Reset Tab" resets them all, the text too.
TEST_F(Details_Test, ResetAndRandomizeTab) {
    Node_Details_Fixture* n = add_fixture("Alpha");
    activate(n);
    frame();
    frame();
    std::vector<std::string> top;
    for (std::string_view item : section().tab_items) top.emplace_back(item);
    EXPECT_EQ(top, (std::vector<std::string>{"size", "caption", "#envelope_preview", "axes", "enabled", "weather"}))
        << "the ordinary view reports the tab at the top";

    n->caption = "smoke";
    n->gain = 0.75;
    n->axes = {false, true, false};
    choose_more(3);  // "Randomize Tab"
    EXPECT_NE(n->size, 5.0);
    EXPECT_EQ(n->caption, "smoke") << "texts are left unchanged";
    EXPECT_EQ(n->axes, (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(n->gain, 0.75) << "the other tab is untouched";
    EXPECT_EQ(n->tint, (std::array<double, 3>{0.5, 0.5, 0.5}));

    choose_more(2);  // "Reset Tab"
    EXPECT_EQ(n->size, 5.0);
    EXPECT_EQ(n->caption, "plume");
    EXPECT_EQ(n->axes, (std::array<bool, 3>{true, false, true}));
    EXPECT_FALSE(n->enabled);
    EXPECT_EQ(n->weather, Weather::Windy);
    EXPECT_EQ(n->gain, 0.75) << "the other tab is untouched";
}

// "Randomize Node" draws every parameter with a random form, across tabs,
// without touching the text or the bool array; "Reset Node" resets all.
TEST_F(Details_Test, ResetAndRandomizeNode) {
    Node_Details_Fixture* n = add_fixture("Alpha");
    activate(n);
    frame();
    frame();
    choose_more(1);  // "Randomize Node"
    EXPECT_NE(n->size, 5.0);
    EXPECT_NE(n->gain, 0.25);
    EXPECT_NE(n->tint, (std::array<double, 3>{0.5, 0.5, 0.5}));
    EXPECT_EQ(n->caption, "plume");
    EXPECT_EQ(n->axes, (std::array<bool, 3>{true, false, true}));

    n->caption = "smoke";
    choose_more(0);  // "Reset Node"
    EXPECT_EQ(n->size, 5.0);
    EXPECT_EQ(n->gain, 0.25);
    EXPECT_EQ(n->tint, (std::array<double, 3>{0.5, 0.5, 0.5}));
    EXPECT_EQ(n->caption, "plume");
}

// The filtered and timeline-only views leave no tab list: "Reset Tab" and
// "Randomize Tab" then do nothing.
TEST_F(Details_Test, TabOperationsDoNothingOutsideTheOrdinaryView) {
    Node_Details_Fixture* n = add_fixture("Alpha");
    activate(n);
    frame();
    for (bool key_parameters : {false, true}) {
        SCOPED_TRACE(key_parameters);
        section().search_text = key_parameters ? "" : "size";
        section().show_key_parameters = key_parameters;
        frame();
        EXPECT_TRUE(section().tab_items.empty());
        n->size = 7;
        choose_more(2);  // "Reset Tab"
        choose_more(3);  // "Randomize Tab"
        EXPECT_EQ(n->size, 7.0);
    }
}

// ---------------------------------------------------------------- list views

// A search on a node with tabs: matching rows under their tab's caption
// only; no match: no captions and the no-results state.
TEST_F(Details_Test, FilteredView) {
    activate(add_fixture("Alpha"));
    std::string search = "gai";
    auto view = [&](qui::Context& ctx, qgp::Parameters_Options& o) { qgp::parameters_filtered(ctx, &o, search); };
    view_frame(view);
    view_frame(view);
    EXPECT_TRUE(drew("Look", qui::Font_Id::Font_Bold));
    EXPECT_FALSE(drew("Shape", qui::Font_Id::Font_Bold)) << "a tab without matches has no caption";
    EXPECT_TRUE(drew("Gai", qui::Font_Id::Font_Bold)) << "the match is highlighted";
    EXPECT_FALSE(drew("Size"));

    search = "zebra";
    view_frame(view);
    EXPECT_TRUE(drew("No parameters on this node match the search term \"zebra\""));
    EXPECT_FALSE(drew("Look", qui::Font_Id::Font_Bold));
    EXPECT_FALSE(drew("Shape", qui::Font_Id::Font_Bold));

    // Through the section: the header's search text selects this view.
    section().search_text = "zebra";
    frame();
    frame();
    EXPECT_TRUE(drew("No parameters on this node match the search term \"zebra\""));
}

// The timeline-only view: the "(Timeline Parameters)" header; without keys
// the empty state, with keys only the automated rows.
TEST_F(Details_Test, TimelineOnlyView) {
    Node_Details_Fixture* n = add_fixture("Alpha");
    activate(n);
    std::string search;
    auto view = [&](qui::Context& ctx, qgp::Parameters_Options& o) { qgp::parameters_timeline_only(ctx, &o, search); };
    view_frame(view);
    view_frame(view);
    EXPECT_TRUE(drew("(Timeline Parameters)", qui::Font_Id::Font2));
    EXPECT_TRUE(drew("This is a quick access list of the parameters on this node controlled by the timeline."));
    EXPECT_FALSE(drew("Size"));

    graph::add_parameter_automation(*n, P_Gain);
    view_frame(view);
    EXPECT_TRUE(drew("Gain"));
    EXPECT_FALSE(drew("Size"));
    EXPECT_TRUE(drew("Look", qui::Font_Id::Font_Bold));
    EXPECT_FALSE(drew("Shape", qui::Font_Id::Font_Bold));
    EXPECT_FALSE(drew("controlled by the timeline."));

    search = "size";
    view_frame(view);
    EXPECT_TRUE(drew("No parameters on this node match the search term \"size\""));
}

// Favorites and Timeline list every node's entries; "Clear All" empties the
// favourites (removes the automation) of every node at once.
TEST_F(Details_Test, FavoritesAndTimelineClearAll) {
    Node_Details_Fixture* a = add_fixture("Alpha");
    Node_Details_Fixture* b = add_fixture("Beta");
    Node_Details_Fixture* c = add_fixture("Gamma");
    a->parameter_favorites = {{P_Size, true}};
    b->parameter_favorites = {{P_Gain, true}, {P_Tint, true}};
    std::string search;
    auto favorites = [&](qui::Context& ctx, qgp::Parameters_Options& o) { qgp::parameters_favorites(ctx, &o, search); };
    view_frame(favorites);
    view_frame(favorites);
    EXPECT_TRUE(drew("Alpha", qui::Font_Id::Font_Bold));
    EXPECT_TRUE(drew("Beta", qui::Font_Id::Font_Bold));
    EXPECT_FALSE(drew("Gamma", qui::Font_Id::Font_Bold)) << "a node without favourites is not listed";
    ASSERT_TRUE(hover_header_button("Clear All", favorites));
    click_view(favorites);
    EXPECT_TRUE(a->parameter_favorites.empty());
    EXPECT_TRUE(b->parameter_favorites.empty());
    view_frame(favorites);
    EXPECT_TRUE(drew("This is a quick access list of items."));

    graph::add_parameter_automation(*a, P_Size);
    graph::add_parameter_automation(*c, P_Gain);
    auto timeline = [&](qui::Context& ctx, qgp::Parameters_Options& o) { qgp::parameters_timeline(ctx, &o, search); };
    view_frame(timeline);
    view_frame(timeline);
    EXPECT_TRUE(drew("Alpha", qui::Font_Id::Font_Bold));
    EXPECT_FALSE(drew("Beta", qui::Font_Id::Font_Bold));
    EXPECT_TRUE(drew("Gamma", qui::Font_Id::Font_Bold));
    ASSERT_TRUE(hover_header_button("Clear All", timeline));
    click_view(timeline);
    EXPECT_TRUE(a->parameter_automation.empty());
    EXPECT_TRUE(c->parameter_automation.empty());
    view_frame(timeline);
    EXPECT_TRUE(drew("No parameters are currently controlled by the timeline."));
}

// The Randomized view: a [3]f64 colour takes three lines, one per
// component, each below the other and starting at the same column; a bool
// takes one. "Randomize All" performs "randomize-parameters". Empty: its
// empty state and no button.
TEST_F(Details_Test, RandomizedView) {
    auto view = [&](qui::Context& ctx, qgp::Parameters_Options& o) { qgp::parameters_randomized(ctx, &o); };
    view_frame(view);
    EXPECT_TRUE(drew("you currently have no randomized parameters."));
    EXPECT_FALSE(drew("Randomize All"));

    Node_Details_Fixture* n = add_fixture("Alpha");
    n->parameter_randomization[P_Tint] = {graph::Range{0, 1}, graph::Range{0, 1}, graph::Range{0, 1}, graph::Range{}};
    n->parameter_randomization[P_Enabled] = {graph::Range{0, 1}, {}, {}, {}};
    view_frame(view);
    view_frame(view);
    EXPECT_TRUE(drew("Alpha", qui::Font_Id::Font_Bold));
    EXPECT_FALSE(drew("you currently have no randomized parameters."));
    const auto red = text_at("Red"), green = text_at("Green"), blue = text_at("Blue");
    ASSERT_EQ(red.size(), 1u);
    ASSERT_EQ(green.size(), 1u);
    ASSERT_EQ(blue.size(), 1u);
    EXPECT_LT(red[0][1], green[0][1]);
    EXPECT_LT(green[0][1], blue[0][1]);
    EXPECT_FLOAT_EQ(blue[0][1] - green[0][1], green[0][1] - red[0][1]) << "three lines of one height";
    // The sub-labels are centred in cells of one column: the three texts'
    // centres line up, also in a panel so narrow that the label column
    // narrows.
    qui_renderer::Font* f = qui::style_font(d.ui(), qui::Font_Id::Font);
    auto centre = [&](std::string_view t, float x) { return x + float(qui::text_width_font(t, f)) / 2; };
    for (int32_t width : {700, 420}) {
        SCOPED_TRACE(width);
        panel_width = width;
        view_frame(view);
        const auto r = text_at("Red"), g = text_at("Green"), b = text_at("Blue");
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(g.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_NEAR(centre("Red", r[0][0]), centre("Green", g[0][0]), 1.0);
        EXPECT_NEAR(centre("Green", g[0][0]), centre("Blue", b[0][0]), 1.0);
    }
    panel_width = 700;
    const auto tint = text_at("Tint"), enabled = text_at("Enabled");
    ASSERT_EQ(tint.size(), 1u);
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_GT(enabled[0][1], blue[0][1]) << "the bool's line follows the colour's three";

    ASSERT_TRUE(hover_header_button("Randomize All", view));
    click_view(view);
    EXPECT_TRUE(pending("randomize-parameters"));

    // Randomisation switched off: the lines go with it.
    n->parameter_randomization.clear();
    view_frame(view);
    EXPECT_FALSE(drew("Red"));
    EXPECT_TRUE(drew("you currently have no randomized parameters."));
}

}  // namespace parameters_section_test
}  // namespace
}  // namespace main_test

// ---------------------------------------------------------------------------
// Node Details fullscreen in the main window on a 1280 x 720 screen, at
// large and small UI scales, with the floating viewport shown (as it is by
// default): every row a node type lists is reached by the wheel, and the
// node's tabs are not covered by the floating viewport. Where things are
// drawn is read from the frame's test record: the rows' scrolled panel and
// the node's tab buttons as the toolkit clipped them, and the windows.

namespace main_test {
namespace {
namespace parameters_section_test {

class Details_Scale_Test : public Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        d.ui().test_state = &record;
        app->preferences.show_floating_viewport = true;
        app->editor.panels->main_window.fullscreen_panel = pyrelith::Fullscreen_Panel::Parameters;
    }
    void TearDown() override {
        d.ui().test_state = nullptr;
        pyrelith::apply_ui_scale(d.ui(), 100);
        Main_Window_Test::TearDown();
    }
    graph::Node* add_node(graph::Type_Id type) {
        graph::Node* n = graph::new_node(app->services.registry, type);
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        graph::add_node_without_selecting(*app->session.project->graph, n);
        app->session.project->graph->active_node_id = n->id;
        app->editor.selected_node_ids = {n->id};
        return n;
    }
    void remove_node(graph::Node* n) {
        app->session.project->graph->active_node_id = 0;
        app->editor.selected_node_ids.clear();
        std::erase(app->session.project->graph->nodes, n);
        graph::delete_node(n);
    }
    // The widgets of the main window (not of a window over it) labelled
    // `label`, in drawing order.
    std::vector<const qui::Test_State::Widget*> drawn(std::string_view label, bool panels) const {
        uint64_t root = 0;
        for (const qui::Test_State::Widget& w : record.widgets)
            if (const auto it = record.labels.find(w.id); w.panel && it != record.labels.end() && it->second == "#root_window")
                root = w.window;
        std::vector<const qui::Test_State::Widget*> out;
        for (const qui::Test_State::Widget& w : record.widgets) {
            const auto it = record.labels.find(w.id);
            if (w.window == root && w.panel == panels && it != record.labels.end() && it->second == label)
                out.push_back(&w);
        }
        return out;
    }
    // The node's rows panel: the main window's scrolled panel "#parameters".
    std::optional<qui::Rect> rows_panel() const {
        const auto panels = drawn("#parameters", true);
        if (panels.empty()) return std::nullopt;
        return panels.back()->rect;
    }
    std::optional<qui::Rect> window_rect(std::string_view title) const {
        for (const qui::Test_State::Window& w : record.windows) {
            const auto it = record.labels.find(w.id);
            if (it != record.labels.end() && it->second == title) return w.rect;
        }
        return std::nullopt;
    }
    // Whether a window over the main window covers the point.
    bool covered_by_a_window(int32_t x, int32_t y) const {
        for (const qui::Test_State::Window& w : record.windows) {
            const auto it = record.labels.find(w.id);
            if (it != record.labels.end() && it->second == "#root_window") continue;
            if (x >= w.rect.x && x < w.rect.x + w.rect.w && y >= w.rect.y && y < w.rect.y + w.rect.h) return true;
        }
        return false;
    }
    qui::Panel* panel_of(std::string_view label) {
        for (const qui::Test_State::Widget* w : drawn(label, true)) {
            const auto it = d.ui().panel_state.find(w->id);
            if (it != d.ui().panel_state.end()) return it->second;
        }
        return nullptr;
    }

    qui::Test_State record;
};

// The rows a node type lists on its tabs (the node view's anchors name
// parameters by field path and tag items by their text): at some scroll
// each is seen lying whole inside the rows panel, above its horizontal
// scroll bar and under no window (a row taller than half the panel at
// least with its top inside). Scrolled by the wheel over the panel's left edge,
// half a panel at a time, until the end.
TEST_F(Details_Scale_Test, EveryRowOfEveryNodeTypeIsReachedByTheWheelAt250Percent) {
    size_and_scale(1280, 720, 250);
    graph::Registry& registry = app->services.registry;
    int types = 0;
    for (graph::Type_Id type : std::vector<graph::Type_Id>(registry.registration_order)) {
        graph::Node* node = add_node(type);
        SCOPED_TRACE(node->info->label);
        graph::Text_List tabs, items;
        node->vtable->get_tabs(node, tabs);
        std::vector<std::string> rows;
        for (size_t t = 0; t < std::max<size_t>(1, tabs.size()); ++t) {
            items.clear();
            node->vtable->get_parameters(node, tabs.empty() ? std::string_view() : tabs[t], items);
            for (std::string_view item : items)
                if (item.starts_with("#") || node->info->parameter_name_map.contains(item))
                    rows.push_back("node_details/parameters/" + std::string(item));
        }
        for (int i = 0; i < 3; ++i) frame();
        const std::optional<qui::Rect> panel = rows_panel();
        if (node->info->parameter_count == 0) {
            remove_node(node);
            continue;
        }
        ++types;
        ASSERT_TRUE(panel.has_value());
        qui::Panel* scrolled = panel_of("#parameters");
        ASSERT_NE(scrolled, nullptr);
        d.move(panel->x + 4, panel->y + panel->h / 2);
        std::set<std::string> seen;
        int32_t last_target = -1;
        for (int f = 0; f < 4000 && seen.size() < rows.size(); ++f) {
            frame();
            const qui::Rect p = *rows_panel();
            for (const std::string& name : rows) {
                const qui::Rect* r = app->editor.tour_anchors.find(name);
                if (!r || r->h <= 0) {
                    seen.insert(name);  // a tag item that draws nothing here
                    continue;
                }
                // Above the horizontal scroll bar, when the panel shows one.
                const int32_t bottom = p.y + std::min(p.h, scrolled->last_body_size[1]);
                const bool whole = r->y >= p.y && r->y + r->h <= bottom;
                const bool top = 2 * r->h > bottom - p.y && r->y >= p.y && r->y < bottom;
                if (r->x >= p.x && r->x < p.x + p.w && (whole || top) &&
                    !covered_by_a_window(r->x + 2, r->y + std::min(r->h, bottom - r->y) / 2))
                    seen.insert(name);
            }
            if (scrolled->scroll[1] != scrolled->scroll_target[1]) continue;  // still easing
            if (scrolled->scroll_target[1] == last_target) break;               // the end
            last_target = scrolled->scroll_target[1];
            d.ui().io.scroll_delta = {0, -std::max(1, p.h / 2)};
        }
        for (const std::string& name : rows) EXPECT_TRUE(seen.contains(name)) << name << " never shown whole";
        remove_node(node);
    }
    EXPECT_GT(types, 20) << "the registry's node types were drawn";
}

// Tab and Shift+Tab in Node Details move the keyboard one field at a time
// in the order they are drawn, and every field they reach is drawn whole in
// the rows' panel (scrolled into it where it lay outside): a key typed
// there edits a value the user sees.
TEST_F(Details_Scale_Test, TabAndShiftTabReachOnlyFieldsDrawn) {
    size_and_scale(1280, 720, 100);
    graph::Registry& registry = app->services.registry;
    graph::Node* sim = add_node(registry.node_string_type_map.at("Node_Simulation"));
    for (int i = 0; i < 4; ++i) frame();
    const auto shown = [&](uint64_t id) -> const qui::Test_State::Widget* {
        for (const qui::Test_State::Widget& w : record.widgets)
            if (w.id == id && !w.panel) return &w;
        return nullptr;
    };
    const auto name = [&](uint64_t id) {
        const auto n = record.names.find(id);
        if (n != record.names.end()) return n->second;
        const auto l = record.labels.find(id);
        return l != record.labels.end() ? l->second : std::string("?");
    };
    const auto fields = drawn("#x", false);
    ASSERT_FALSE(fields.empty());
    const qui::Rect x = fields.front()->rect;
    d.move(x.x + x.w / 2, x.y + x.h / 2);
    frame();
    click();
    frame();
    const uint64_t first = d.ui().text_edit_state.id;
    ASSERT_NE(first, 0u) << "Voxel count X is edited";
    std::set<uint64_t> reached{first};
    const auto tab = [&](bool back) {
        if (back) d.key_down(qui::Key::Left_Shift);
        d.tap(qui::Key::Tab);
        if (back) d.key_up(qui::Key::Left_Shift);
        for (int i = 0; i < 30; ++i) frame();
        const uint64_t id = d.ui().text_edit_state.id;
        const std::optional<qui::Rect> panel = rows_panel();
        const qui::Test_State::Widget* w = shown(id);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(w && panel) << name(id) << " not drawn";
        if (w && panel) {
            EXPECT_EQ(w->rect.h, d.ui().style.size(qui::Size_Id::Height)) << name(id) << " shown whole";
            EXPECT_GE(w->rect.y, panel->y) << name(id);
            EXPECT_LE(w->rect.y + w->rect.h, panel->y + panel->h) << name(id);
        }
        return id;
    };
    for (int i = 0; i < 8; ++i) reached.insert(tab(false));
    EXPECT_EQ(reached.size(), 9u) << "each Tab reaches another field";
    for (int i = 0; i < 8; ++i) tab(true);
    EXPECT_EQ(d.ui().text_edit_state.id, first) << "Shift+Tab goes back the same way";
    tab(true);
    EXPECT_NE(d.ui().text_edit_state.id, first);
    remove_node(sim);
}

// One Escape does one thing: during an edit of a Node Details value, with
// the pointer over Preferences, it ends the edit with the value it had and
// leaves Preferences open; the next Escape closes Preferences.
TEST_F(Details_Scale_Test, EscapeDuringAnEditLeavesTheWindowUnderThePointerOpen) {
    app->preferences.show_floating_viewport = false;
    graph::Node* sim = add_node(app->services.registry.node_string_type_map.at("Node_Simulation"));
    const int64_t voxels = sim->info->parameter_name_map.at("requested_num_voxels");
    const double before = graph::get_component_as_normalized_f64(*sim, voxels, 0);
    app->preferences.open_window = "Preferences";
    for (int i = 0; i < 3; ++i) frame();
    qui::Window* prefs = window(qui::hash_label("Preferences", qui::fnv1a64_offset_basis));
    ASSERT_NE(prefs, nullptr);
    prefs->rect = {700, 300, 560, 400};
    for (int i = 0; i < 3; ++i) frame();
    const auto fields = drawn("#x", false);
    ASSERT_FALSE(fields.empty());
    const qui::Rect x = fields.front()->rect;
    ASSERT_FALSE(covered_by_a_window(x.x + x.w / 2, x.y + x.h / 2));
    d.move(x.x + x.w / 2, x.y + x.h / 2);
    frame();
    click();
    frame();
    ASSERT_NE(d.ui().text_edit_state.id, 0u) << "the voxel count is edited";
    d.type(U"3");
    frame();
    d.move(900, 500);  // over Preferences
    frame();
    frame();
    d.tap(qui::Key::Escape);
    frame();
    frame();
    EXPECT_EQ(d.ui().text_edit_state.id, 0u) << "the edit ended";
    EXPECT_EQ(graph::get_component_as_normalized_f64(*sim, voxels, 0), before) << "with the value it had";
    EXPECT_TRUE(prefs->open) << "and nothing else";
    d.tap(qui::Key::Escape);
    frame();
    frame();
    EXPECT_FALSE(prefs->open) << "the next Escape closes the window under the pointer";
    remove_node(sim);
}

// The Render node's pass list at 250 % in 1280 x 720: its menu stays inside
// the window (it never scrolls, so its search box, which has the keyboard,
// stays in view), and the wheel scrolls the list no further than its last
// entry, shown whole at the list's bottom.
TEST_F(Details_Scale_Test, ThePassListScrollsNoFurtherThanItsLastEntryAt250Percent) {
    size_and_scale(1280, 720, 250);
    auto* render = static_cast<nodes::Node_Render*>(
        add_node(app->services.registry.node_string_type_map.at("Node_Render")));
    (void)render;
    for (int i = 0; i < 4; ++i) frame();
    const qui::Test_State::Widget* add_pass = nullptr;
    qui::Panel* rows = panel_of("#parameters");
    ASSERT_NE(rows, nullptr);
    app->preferences.show_floating_viewport = false;
    for (int i = 0; i < 80 && !add_pass; ++i) {
        frame();
        if (rows->scroll[1] != rows->scroll_target[1]) continue;
        for (const qui::Test_State::Widget* w : drawn("Add Render Pass", false))
            if (w->rect.h == d.ui().style.size(qui::Size_Id::Height) &&
                !covered_by_a_window(w->rect.x + w->rect.w / 2, w->rect.y + w->rect.h / 2))
                add_pass = w;
        if (!add_pass) rows->scroll_target[1] += 200;
    }
    ASSERT_NE(add_pass, nullptr) << "the Add Render Pass button shows";
    d.move(add_pass->rect.x + add_pass->rect.w / 2, add_pass->rect.y + add_pass->rect.h / 2);
    frame();
    click();
    frame();
    frame();
    const auto menu = open_popup();
    ASSERT_TRUE(menu.has_value()) << "the pass list opened";
    const qui::Window& w = *menu->second;
    EXPECT_GE(w.rect.y, 0);
    EXPECT_LE(w.rect.y + w.rect.h, 720) << "inside the window";
    const std::string_view last = nodes::node_render_capture_type_string(nodes::Capture_Type(nodes::capture_type_count - 1));
    const auto find_in_menu = [&](std::string_view name) -> const qui::Test_State::Widget* {
        for (const qui::Test_State::Widget& x : record.widgets) {
            const auto n = record.names.find(x.id);
            const auto l = record.labels.find(x.id);
            const std::string& label = n != record.names.end() ? n->second : l != record.labels.end() ? l->second : "";
            if (!x.panel && label == name && x.rect.h > 0) return &x;
        }
        return nullptr;
    };
    d.advance(0.5);  // the list is no longer just opened (it then shows its first entry)
    d.move(w.rect.x + w.rect.w / 2, w.rect.y + w.rect.h / 2);
    frame();
    for (int i = 0; i < 60; ++i) {
        d.ui().io.scroll_delta = {0, -400};
        frame();
    }
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_EQ(w.panel.scroll[1], 0) << "the menu itself never scrolls";
    const qui::Test_State::Widget* search = find_in_menu("Search");
    ASSERT_NE(search, nullptr) << "the search box stays in view";
    EXPECT_EQ(search->rect.h, d.ui().style.size(qui::Size_Id::Height));
    const qui::Test_State::Widget* end = find_in_menu(last);
    ASSERT_NE(end, nullptr) << last << " shows at the end of the list";
    EXPECT_EQ(end->rect.h, d.ui().style.size(qui::Size_Id::Height)) << "whole";
    EXPECT_GE(end->rect.y + end->rect.h, w.rect.y + w.rect.h - d.ui().style.size(qui::Size_Id::Height))
        << "at the list's bottom: no empty panel below it";
}

// Two Simulation nodes (the most tabs) edited together at 250 %: their
// rows' panel takes most of the section and the wheel over it scrolls the
// rows (a head left above it held a sliver that scrolled nothing).
TEST_F(Details_Scale_Test, TwoNodesEditedTogetherScrollAt250Percent) {
    size_and_scale(1280, 720, 250);
    graph::Registry& registry = app->services.registry;
    graph::Node* a = add_node(registry.node_string_type_map.at("Node_Simulation"));
    graph::Node* b = add_node(registry.node_string_type_map.at("Node_Simulation"));
    app->editor.selected_node_ids = {a->id, b->id};
    for (int i = 0; i < 4; ++i) frame();
    ASSERT_FALSE(drawn("#parameters-panel", true).empty());
    const qui::Rect section = drawn("#parameters-panel", true).front()->rect;
    const std::optional<qui::Rect> rows = rows_panel();
    ASSERT_TRUE(rows.has_value());
    EXPECT_GT(rows->h, section.h * 2 / 3) << "the rows' panel holds the title and tabs";
    qui::Panel* scrolled = panel_of("#parameters");
    ASSERT_NE(scrolled, nullptr);
    d.move(rows->x + 4, rows->y + rows->h / 2);
    frame();
    d.ui().io.scroll_delta = {0, -rows->h / 2};
    for (int i = 0; i < 30 && scrolled->scroll[1] < rows->h / 2; ++i) frame();
    EXPECT_EQ(scrolled->scroll[1], rows->h / 2) << "the wheel scrolls the rows";
}

// The Simulation node (the most tabs) fullscreen: no tab button lies under
// the floating viewport at any scale; where the head scrolls with the rows
// (250 %) the wheel brings every tab into view.
TEST_F(Details_Scale_Test, TheFloatingViewportLeavesTheTabRowUncovered) {
    graph::Registry& registry = app->services.registry;
    graph::Node* sim = add_node(registry.node_string_type_map.at("Node_Simulation"));
    graph::Text_List tabs;
    sim->vtable->get_tabs(sim, tabs);
    ASSERT_GT(tabs.size(), 8u);
    for (const double percent : {40.0, 100.0, 250.0}) {
        SCOPED_TRACE(percent);
        size_and_scale(1280, 720, percent);
        // Placed as when the program starts at this scale.
        if (qui::Window* w = window(qui::hash_label("Viewport", qui::fnv1a64_offset_basis))) w->rect = {};
        for (int i = 0; i < 4; ++i) frame();
        const std::optional<qui::Rect> viewport = window_rect("Viewport");
        ASSERT_TRUE(viewport.has_value()) << "the floating viewport shows over fullscreen Node Details";
        EXPECT_LE(viewport->w, 1280 / 2 + 1) << "half the window at most";
        EXPECT_LE(viewport->h, 720 / 2 + 1);
        qui::Panel* scrolled = panel_of("#parameters");
        ASSERT_NE(scrolled, nullptr);
        const qui::Rect p = *rows_panel();
        d.move(p.x + 4, p.y + p.h / 2);
        std::set<std::string_view> seen;
        int32_t last_target = -1;
        for (int f = 0; f < 400 && seen.size() < tabs.size(); ++f) {
            frame();
            // A tab button shown whole is a row tall; its section's header
            // (labelled alike) is taller.
            const int32_t row_h = d.ui().style.size(qui::Size_Id::Height);
            ASSERT_NE(row_h, qui::unit_to_i32(d.ui(), qui::Unit(34)));
            for (std::string_view tab : tabs)
                for (const qui::Test_State::Widget* button : drawn(tab, false)) {
                    const qui::Rect b = button->rect;
                    if (b.h != row_h) continue;
                    seen.insert(tab);
                    const bool apart = b.x + b.w <= viewport->x || b.x >= viewport->x + viewport->w ||
                                       b.y + b.h <= viewport->y || b.y >= viewport->y + viewport->h;
                    EXPECT_TRUE(apart) << tab << " at " << b.x << "," << b.y << " " << b.w << " x " << b.h
                                       << " under the viewport at " << viewport->x << "," << viewport->y;
                }
            if (scrolled->scroll[1] != scrolled->scroll_target[1]) continue;
            if (scrolled->scroll_target[1] == last_target) break;
            last_target = scrolled->scroll_target[1];
            d.ui().io.scroll_delta = {0, -std::max(1, p.h / 3)};
        }
        EXPECT_EQ(seen.size(), tabs.size()) << "every tab button shown";
        d.ui().io.scroll_delta = {0, 100000};
        for (int i = 0; i < 30; ++i) frame();
    }
}

}  // namespace parameters_section_test
}  // namespace
}  // namespace main_test
