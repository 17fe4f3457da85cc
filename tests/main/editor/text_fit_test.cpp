// Text that does not fit, in the main window over headless frames: a node
// named with a megabyte (typed nowhere: a project file carries it) and a
// parameter renamed to one leave every panel of the window drawn, before and
// after a save and a reopen, and the name comes back unchanged (the
// fixture's draw list holds 65,536 vertices: a text drawn whole would fill
// it many times over); the window title stays between the menus and the
// window buttons at every UI scale.

#include "main_window_fixture.hpp"

#include "graph/parameters.hpp"
#include "main/editor/graph_editor/graph_section.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/project/version.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
namespace text_fit_test {

using qui_renderer::Decoded_Primitive;

class Long_Text : public main_test::Main_Window_Test {
protected:
    std::vector<Decoded_Primitive> glyphs() {
        std::vector<Decoded_Primitive> out;
        for (const Decoded_Primitive& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.kind == qui_renderer::Prim_Kind::Rect_Textured &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Shadow) &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons))
                out.push_back(p);
        return out;
    }
    static size_t inside(const std::vector<Decoded_Primitive>& all, qui::Rect r) {
        return size_t(std::count_if(all.begin(), all.end(), [&](const Decoded_Primitive& p) {
            return p.position.x >= float(r.x) && p.position.x < float(r.x + r.w) && p.position.y >= float(r.y) &&
                   p.position.y < float(r.y + r.h);
        }));
    }
    // Whether `text` was drawn in `font` this frame: its glyphs one after
    // another among the frame's glyph quads.
    bool drew(std::string_view text, qui::Font_Id font) {
        qui_renderer::Font* f = qui::style_font(d.ui(), font);
        std::vector<std::array<float, 2>> want, got;
        for (char c : text) {
            const qui_renderer::Glyph_Data* g = qui_renderer::find_or_create_glyph_from_rune(*f, char32_t(uint8_t(c)));
            if (g && g->width > 0 && g->height > 0) want.push_back(g->uv0);
        }
        for (const Decoded_Primitive& p : glyphs()) got.push_back({p.uv0.x, p.uv0.y});
        return !want.empty() && std::search(got.begin(), got.end(), want.begin(), want.end()) != got.end();
    }
    // Every section shows text, the Node Details header starts with the
    // name, the status strip shows the version, and nothing was dropped.
    void expect_every_panel_drawn(const std::string& when) {
        frame();
        frame();
        const std::vector<Decoded_Primitive> all = glyphs();
        EXPECT_EQ(d.ui().draw_list().dropped_primitives, 0) << when;
        EXPECT_LT(all.size(), 20000u) << when;
        for (std::string_view name : pyrelith::section_names)
            EXPECT_GT(inside(all, section(name)), 0u) << name << ", " << when;
        EXPECT_GT(inside(all, {0, 800 - 24, 1280, 24}), 0u) << "status strip, " << when;
        EXPECT_TRUE(drew("Plume", qui::Font_Id::Font2)) << "Node Details header, " << when;
        EXPECT_TRUE(drew(pyrelith::version_text, qui::Font_Id::Font_Small)) << when;
    }
};

TEST_F(Long_Text, AMegabyteNameLeavesEveryPanelDrawnAndSurvivesASave) {
    graph::Node* node = add("Node_Camera");
    std::string name = "Plume ";
    while (name.size() < (1u << 20)) name += "smoke and fire ";
    node->label = name;
    // A renamed parameter labels its row and its pin.
    node->parameter_label_overrides[0] = name;
    app->session.project->graph->active_node_id = node->id;
    app->editor.selected_node_ids = {node->id};
    perform("center-graph");
    expect_every_panel_drawn("as named");

    const std::string path = tmp / "long_name.pyrel";
    ASSERT_TRUE(pyrelith::save_project_as(*app, path, true));
    pyrelith::new_project_internal(*app, false);
    frame();
    ASSERT_TRUE(pyrelith::open_project(*app, path));
    frame();
    graph::Node* reopened = nullptr;
    for (graph::Node* n : app->session.project->graph->nodes)
        if (n->label.size() == name.size()) reopened = n;
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->label, name) << "kept as the file holds it";
    app->session.project->graph->active_node_id = reopened->id;
    app->editor.selected_node_ids = {reopened->id};
    perform("center-graph");
    expect_every_panel_drawn("reopened");
}

// At 250 % the centred title used to run over the Help menu.
TEST_F(Long_Text, TheTitleStaysBetweenTheMenusAndTheWindowButtonsAtEveryScale) {
    ASSERT_TRUE(pyrelith::save_project_as(*app, tmp / "a_plume_of_smoke_rising_over_the_burning_fuel.pyrel", true));
    add("Node_Camera");  // "(Edited)" follows the name
    qui::Context& ui = d.ui();
    for (double percent : {100.0, 175.0, 250.0}) {
        pyrelith::apply_ui_scale(ui, percent);
        qui_renderer::load_style_fonts(ui.renderer, ui.style);
        frame();
        frame();
        const qui_sdl::Context& window = *app->gpu.window_ctx;
        const qui_renderer::Color dim = ui.style.color(qui::Color_Id::Text_Dim);
        const qui_renderer::Color dimmer = ui.style.color(qui::Color_Id::Dimmer);
        int title_glyphs = 0;
        for (const Decoded_Primitive& p : glyphs()) {
            if (p.position.y > float(window.caption_strip.y + window.caption_strip.h)) continue;
            if (!(p.color == dim) && !(p.color == dimmer)) continue;
            ++title_glyphs;
            EXPECT_GE(p.position.x, float(window.caption_left_end)) << percent << " %";
            EXPECT_LE(p.position.x + p.size.x, float(window.caption_right_start)) << percent << " %";
        }
        if (percent == 100.0) {
            EXPECT_GT(title_glyphs, 20) << "the whole title shows at 100 %";
        }
    }
    // In narrower windows the name is shortened after its first letters or
    // left out, never down to dots alone (which read as the overflow
    // menu's title beside it).
    const std::string_view name = "a_plume_of_smoke_rising_over_the_burning_fuel.pyrel";
    for (double percent : {100.0, 175.0, 250.0}) {
        for (int32_t width = 800; width <= 1280; width += 12) {
            SCOPED_TRACE(std::to_string(width) + " wide at " + std::to_string(int(percent)) + " %");
            size_and_scale(width, 800, percent);
            frame();
            frame();
            // The name's glyphs in the caption, in drawing order (an
            // underscore, below the letters' line, is a run of its own).
            const qui_sdl::Context& window = *app->gpu.window_ctx;
            std::string t;
            for (const main_test::Drawn_Run& run : main_test::drawn_text(ui)) {
                if (run.box.y0 > float(window.caption_strip.y + window.caption_strip.h)) continue;
                if (!(run.color == ui.style.color(qui::Color_Id::Text_Dim))) continue;
                if (run.box.x0 < float(window.caption_left_end) || run.box.x1 > float(window.caption_right_start))
                    continue;
                for (char c : run.text)
                    if (c != ' ') t += c;
            }
            if (t.empty()) continue;
            const std::string_view kept = std::string_view(t).substr(0, t.ends_with("...") ? t.size() - 3 : t.size());
            EXPECT_TRUE(kept.size() >= 3 && name.starts_with(kept)) << "the title shows as \"" << t << "\"";
        }
    }
    pyrelith::apply_ui_scale(ui, 100);
    qui_renderer::load_style_fonts(ui.renderer, ui.style);
}

}  // namespace text_fit_test
}  // namespace


// ---------------------------------------------------------------------------
// The whole main window at the size it first opens with on a 1280 x 720
// screen (1152 x 648) and at the default size (1700 x 900), over UI scales
// from 40 to 250 %, with the template project: each viewport tab with a node
// in Node Details, and the home screen. In every frame each glyph shows
// whole inside the clip it was drawn with (text that does not fit is
// shortened with an ellipsis, wrapped or left out, never cut), no text is
// drawn over another's or over an icon, and every window the frame shows
// (tooltips included) lies inside the main window. The node canvas is left
// out (nodes may pass its edges and lie over one another by design), and
// Node Details' rows may pass its right edge, where the panel scrolls
// sideways.

#include "drawn_text.hpp"

#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/icons.hpp"
#include "qui/sdl/first_frame.hpp"

#include <sstream>

namespace {
namespace text_fit_test {

using main_test::Box;
using main_test::Drawn_Run;

// The letters a drawn text shows: what is neither a dot of an ellipsis nor
// a space.
int letters(std::string_view t) {
    int n = 0;
    for (char c : t) n += c != '.' && c != ' ';
    return n;
}

class Text_Fit : public main_test::Main_Window_Test {
protected:
    Text_Fit() : Main_Window_Test(1 << 19) {}
    void SetUp() override {
        Main_Window_Test::SetUp();
        qui::Context& ui = d.ui();
        // The icon atlas, so that icons are drawn (and checked) too.
        ui.renderer.qam_ctx = &app->services.assets;
        ui.renderer.qio_ctx = &app->services.files;
        qui::init_icons(ui.icons, qui::builtin_icon_files());
        qui_sdl::load_first_frame_textures(d.sdl);
        pyrelith::new_project_internal(*app, true);
        app->session.project->playing = false;
        frame();
        app->session.simulation_request = {};
    }
    void TearDown() override {
        pyrelith::apply_ui_scale(d.ui(), 100);
        Main_Window_Test::TearDown();
    }
    template <class T>
    T* first() {
        for (graph::Node* n : app->session.project->graph->nodes)
            if (T* t = graph::node_cast<T>(n)) return t;
        return nullptr;
    }
    void select(graph::Node* n) {
        app->session.project->graph->active_node_id = n->id;
        app->editor.selected_node_ids = {n->id};
    }
    // A few frames with the pointer at rest at (x, y) (tooltips show after
    // 0.45 s of rest).
    void rest_at(int32_t x, int32_t y) {
        d.move(x, y);
        for (int i = 0; i < 4; ++i) {
            d.advance(0.2);
            frame();
        }
    }
    // What breaks the rules in the last frame: the node canvas exempt, and
    // Node Details' fixed-width rows may run past its right edge (the panel
    // scrolls sideways).
    std::string faults() {
        const bool editor_shown = !app->editor.show_home_screen;
        const auto* editor = app->editor.panels->graph_section.editor;
        const Box canvas = editor && editor_shown ? main_test::box_of(editor->canvas_clip) : Box{};
        const Box details = editor_shown ? main_test::box_of(section("parameters")) : Box{};
        const float bar = float(d.ui().style.size(qui::Size_Id::Scrollbar_Size));
        return main_test::text_fit_faults(d.ui(), canvas, details, bar);
    }
};

TEST_F(Text_Fit, EveryTextFitsItsPlaceAtTheFirstAndDefaultSizesAndEveryScale) {
    auto* sim = first<nodes::Node_Simulation>();
    auto* render = first<nodes::Node_Render>();
    ASSERT_NE(sim, nullptr);
    ASSERT_NE(render, nullptr);
    app->export_session.last_export_notice = "VDB export finished: 240 files in /home/someone/projects/smoke/exports/vdb";
    struct Case {
        int32_t w, h;
        double percent;
    } cases[] = {{1152, 648, 40},  {1152, 648, 100}, {1152, 648, 125}, {1152, 648, 250},
                 {1700, 900, 40},  {1700, 900, 125}, {1700, 900, 250}};
    for (const Case& c : cases) {
        size_and_scale(c.w, c.h, c.percent);
        const std::string at = std::to_string(c.w) + " x " + std::to_string(c.h) + " at " +
                               std::to_string(int(c.percent)) + " %";
        struct View {
            std::string_view name, command;
            graph::Node* node;
        } views[] = {{"Scene", "switch-tab-to-viewport", sim},
                     {"Render", "switch-tab-to-render", render},
                     {"Export", "switch-tab-to-export", render}};
        for (const View& v : views) {
            select(v.node);
            perform(v.command);
            frame();
            // The pointer over the viewport: its hints fill the status strip,
            // after the notice of an export that just ended.
            const qui::Rect viewport = section("viewport");
            app->export_session.last_export_end_time = d.ui().current_time;
            rest_at(viewport.x + viewport.w / 2, viewport.y + viewport.h * 3 / 4);
            EXPECT_EQ(faults(), "") << v.name << " tab, " << at;
        }
        app->editor.show_home_screen = true;
        rest_at(c.w / 2, c.h / 2);
        EXPECT_EQ(faults(), "") << "home screen, " << at;
        app->editor.show_home_screen = false;
    }
}

// At 125 and 250 % the home screen's side panel is taller than the first
// window: it scrolls, and at its end the New Project and Open Project
// buttons, the social icons and the version show whole.
TEST_F(Text_Fit, TheHomeScreenSidePanelScrollsToItsLastRow) {
    app->editor.show_home_screen = true;
    pyrelith::Web_Addresses& web = app->preferences.web_addresses;
    web.facebook = web.youtube = web.linkedin = web.x = "https://social.example/pyrelith";
    for (const double percent : {125.0, 250.0}) {
        size_and_scale(1152, 648, percent);
        rest_at(qui::unit_to_i32(d.ui(), qui::Unit(140)), 648 / 2);
        for (int i = 0; i < 40; ++i) {
            d.advance(0.05);
            d.frame([&](qui::Context& ctx) {
                ctx.io.scroll_delta = {0, -200};
                pyrelith::ui_main(ctx, *app);
            });
        }
        frame();
        const std::string version = main_test::without_blanks("Version " + std::string(pyrelith::version_text));
        const Drawn_Run* last = nullptr;
        bool new_project = false, open_project = false;
        // Named: `last` points into it past the loop.
        const std::vector<Drawn_Run> runs = main_test::drawn_text(d.ui());
        for (const Drawn_Run& r : runs) {
            const std::string t = main_test::without_blanks(r.text);
            if (t == version) last = &r;
            new_project |= t == "NewProject" && r.box.intersect(r.clip_box()).area() == r.box.area();
            open_project |= t == "OpenProject" && r.box.intersect(r.clip_box()).area() == r.box.area();
        }
        ASSERT_NE(last, nullptr) << "the version line is reached at " << percent << " %";
        EXPECT_EQ(last->visible().area(), last->box.area()) << percent << " %";
        EXPECT_TRUE(new_project) << percent << " %";
        EXPECT_TRUE(open_project) << percent << " %";
        // The four social icons just above the version, whole.
        int socials = 0;
        const float row = float(qui::unit_to_i32(d.ui(), qui::Unit(60)));
        for (const main_test::Drawn_Box& icon : main_test::drawn_icons(d.ui()))
            if (icon.whole.y1 <= last->box.y0 && icon.whole.y0 >= last->box.y0 - row && icon.whole.x0 < 1152 / 2) {
                ++socials;
                EXPECT_EQ(icon.box.area(), icon.whole.area()) << "a social icon cut at " << percent << " %";
            }
        EXPECT_EQ(socials, 4) << percent << " %";
        EXPECT_EQ(faults(), "") << percent << " %";
    }
}

// The home screen draws a community or social link only where the
// preferences give it an address (none by default): a link without one
// would look clickable and do nothing.
TEST_F(Text_Fit, TheHomeScreenDrawsOnlyLinksWithAnAddress) {
    app->editor.show_home_screen = true;
    size_and_scale(1280, 800, 100);
    struct Case {
        std::string_view what;
        std::string discord, forum, youtube, x;
        bool shows_discord, shows_forum;
        int socials;
    };
    const std::string a = "https://community.example/pyrelith";
    const Case cases[] = {
        {"no address (the default)", "", "", "", "", false, false, 0},
        {"a forum and one social link", "", a, a, "", false, true, 1},
        {"every community link and two social links", a, a, a, a, true, true, 2},
    };
    for (const Case& c : cases) {
        pyrelith::Web_Addresses& web = app->preferences.web_addresses;
        web = {};
        web.discord = c.discord, web.forum = c.forum, web.youtube = c.youtube, web.x = c.x;
        rest_at(1280 / 2, 800 / 2);
        const std::string version = main_test::without_blanks("Version " + std::string(pyrelith::version_text));
        const std::vector<Drawn_Run> runs = main_test::drawn_text(d.ui());
        const Drawn_Run* last = nullptr;
        bool discord = false, forum = false, new_project = false;
        for (const Drawn_Run& r : runs) {
            const std::string t = main_test::without_blanks(r.text);
            if (t == version) last = &r;
            discord |= t == "Discord";
            forum |= t == "Forum";
            new_project |= t == "NewProject";
        }
        ASSERT_NE(last, nullptr) << c.what;
        EXPECT_TRUE(new_project) << c.what;
        EXPECT_EQ(discord, c.shows_discord) << c.what;
        EXPECT_EQ(forum, c.shows_forum) << c.what;
        // The social icons sit in the row right above the version line.
        int socials = 0;
        const float row = float(qui::unit_to_i32(d.ui(), qui::Unit(60)));
        for (const main_test::Drawn_Box& icon : main_test::drawn_icons(d.ui()))
            if (icon.whole.y1 <= last->box.y0 && icon.whole.y0 >= last->box.y0 - row && icon.whole.x0 < 1280 / 2)
                ++socials;
        EXPECT_EQ(socials, c.socials) << c.what;
        EXPECT_EQ(faults(), "") << c.what;
    }
}

// The first view of a new project, and of a project opened while the view
// looked elsewhere, at the first window's size shows every node of the
// scene whole inside the graph canvas, at every UI scale.
TEST_F(Text_Fit, TheFirstViewOfANewOrOpenedProjectShowsEveryNode) {
    const std::string path = tmp / "scene.pyrel";
    for (const double percent : {40.0, 100.0, 250.0}) {
        size_and_scale(1152, 648, percent);
        frame();
        for (const bool opened : {false, true}) {
            const std::string what = std::string(opened ? "opened" : "new") + " at " + std::to_string(int(percent)) + " %";
            if (opened) {
                ASSERT_TRUE(pyrelith::save_project_as(*app, path, true));
                auto* editor = app->editor.panels->graph_section.editor;
                ASSERT_NE(editor, nullptr);
                editor->zoom = 2;
                editor->canvas_panel->scroll = editor->canvas_panel->scroll_target = {5000, -5000};
                frame();
                ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
            } else {
                pyrelith::new_project_internal(*app, true);
            }
            app->session.project->playing = false;
            EXPECT_TRUE(app->editor.fit_graph_view) << "asked of the editor: " << what;
            for (int i = 0; i < 20 && app->editor.fit_graph_view; ++i) frame();
            EXPECT_FALSE(app->editor.fit_graph_view) << what;
            frame();
            const auto* editor = app->editor.panels->graph_section.editor;
            ASSERT_NE(editor, nullptr);
            const qui::Rect view = editor->canvas_clip;
            const graph::Graph_Context& g = *app->session.project->graph;
            ASSERT_GE(g.nodes.size(), 4u) << "the template's nodes";
            for (const graph::Node* n : g.nodes) {
                const qui::Rect r = editor->rects_cache.get(n);
                EXPECT_TRUE(r.w > 0 && r.x >= view.x && r.y >= view.y && r.x + r.w <= view.x + view.w &&
                            r.y + r.h <= view.y + view.h)
                    << qui_graph_nodes::node_label(*n) << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h
                    << ", the canvas " << view.x << "," << view.y << " " << view.w << "x" << view.h << ", " << what;
            }
        }
    }
}

}  // namespace text_fit_test
}  // namespace

#include "qui/test_state.hpp"

namespace {
namespace text_fit_test {

// Preferences and Project Settings at 175 and 250 % in windows of 900 x 600
// and 800 x 600 (at 250 % both are larger than the window): in each section
// and page, every setting's name shows at least three letters before its
// ellipsis, and no two different texts read alike. At 250 % in 900 x 600
// the names got a one-pixel column ("250%", "Enable", "Enable", "gtk3"),
// with the window's margins left whole.
TEST_F(Text_Fit, EverySettingNameKeepsItsFirstLettersInANarrowWindow) {
    struct Page {
        std::string_view window;
        int64_t section;
        std::vector<std::string_view> names;  // some of the names it shows
    };
    const Page pages[] = {
        {"Preferences", 0, {"UI Scale", "Vsync", "Unlit", "File Dialog"}},
        {"Preferences", 1, {"Lighting quality", "Use Checkerboard"}},
        {"Preferences", 3, {"Control Mapping"}},
        {"Project Settings", 0, {"Tags", "Read-only"}},
        {"Project Settings", 1, {"Lighting quality"}},
        {"Project Settings", 3, {"Preview"}},
    };
    qui::Test_State record;
    d.ui().test_state = &record;
    for (const auto& [w, h] : {std::pair{900, 600}, std::pair{800, 600}})
        for (const double percent : {175.0, 250.0}) {
            size_and_scale(w, h, percent);
            for (const Page& p : pages) {
                const std::string at = std::string(p.window) + " section " + std::to_string(p.section) + ", " +
                                       std::to_string(w) + " x " + std::to_string(h) + " at " +
                                       std::to_string(int(percent)) + " %";
                SCOPED_TRACE(at);
                const uint64_t win = qui::hash_label(p.window, qui::fnv1a64_offset_basis);
                qui::set_state(d.ui(), qui::hash_label("#sections", win), qui::Basic::of_i64(p.section));
                app->preferences.open_window = std::string(p.window);
                for (int i = 0; i < 4; ++i) frame();
                std::map<std::string, std::string> whole_of;
                std::set<std::string_view> seen;
                for (const qui::Test_State::Text& t : record.texts) {
                    if (t.window != win || t.whole.empty() || t.rect.w <= 0) continue;
                    for (std::string_view name : p.names)
                        if (t.whole == name) {
                            seen.insert(name);
                            EXPECT_TRUE(!t.cut || letters(t.shown) >= 3)
                                << "\"" << t.whole << "\" reads \"" << t.shown << "\" in " << t.rect.w << " pixels";
                        }
                    if (!t.cut || t.shown.empty()) continue;
                    const auto [it, fresh] = whole_of.emplace(t.shown, t.whole);
                    EXPECT_TRUE(fresh || it->second == t.whole)
                        << "\"" << it->second << "\" and \"" << t.whole << "\" both read \"" << t.shown << "\"";
                }
                for (std::string_view name : p.names) EXPECT_TRUE(seen.contains(name)) << name << " is not drawn";
                if (qui::Window* opened = window(win)) opened->open = false;
                frame();
            }
        }
    d.ui().test_state = nullptr;
}

}  // namespace text_fit_test
}  // namespace

#include "graph/registry.hpp"

namespace {
namespace text_fit_test {

// Node Details of every node type at 150, 175 and 250 % in windows of
// 1024 x 600 and 1366 x 768, its rows scrolled through: every value and
// name shows its first three letters (or is whole), no two different texts
// read alike once cut, and nothing is laid out wider than the panel (no
// sideways scroll bar: a header line or a path as wide as its text pushed
// Directory and Filename past the panel's edge, cut mid-word with no
// ellipsis).
TEST_F(Text_Fit, NodeDetailsOfEveryNodeTypeKeepsItsLettersAtLargeScales) {
    std::vector<graph::Node*> nodes;
    for (const auto& [name, type] : app->services.registry.node_string_type_map) nodes.push_back(add(name));
    ASSERT_GT(nodes.size(), 20u);
    qui::Test_State record;
    d.ui().test_state = &record;
    qui::Context& ui = d.ui();
    for (const auto& [w, h] : {std::pair{800, 600}, std::pair{1024, 600}, std::pair{1366, 768}})
        for (const double percent : {150.0, 175.0, 250.0}) {
            size_and_scale(w, h, percent);
            for (graph::Node* node : nodes) {
                const std::string at = std::string(qui_graph_nodes::node_label(*node)) + ", " + std::to_string(w) + " x " +
                                       std::to_string(h) + " at " + std::to_string(int(percent)) + " %";
                SCOPED_TRACE(at);
                select(node);
                perform("switch-tab-to-parameters");
                frame();
                frame();
                const qui::Rect details = section("parameters");
                ASSERT_GT(details.w, 0);
                // The rows' panel: the last one drawn in the section.
                qui::Panel* panel = nullptr;
                for (int step = 0; step < 40; ++step) {
                    // Texts cut alike are told apart in the next frame, and
                    // forms that read alike in turn in the one after.
                    for (int i = 0; i < 3; ++i) frame();
                    panel = nullptr;
                    for (const qui::Test_State::Widget& wd : record.widgets) {
                        auto label = record.labels.find(wd.id);
                        if (wd.panel && label != record.labels.end() && label->second == "#parameters" &&
                            wd.rect.x >= details.x && wd.rect.x < details.x + details.w)
                            if (auto it = ui.panel_state.find(wd.id); it != ui.panel_state.end()) panel = it->second;
                    }
                    std::map<std::string, std::string> whole_of;
                    for (const qui::Test_State::Text& t : record.texts) {
                        if (t.whole.empty() || t.rect.w <= 0 || t.rect.x < details.x ||
                            t.rect.x >= details.x + details.w || t.rect.y < details.y ||
                            t.rect.y >= details.y + details.h)
                            continue;
                        // Three letters, or a name told apart by its end
                        // (its first letters read alike with another's).
                        EXPECT_TRUE(!t.cut || letters(t.shown) >= std::min(3, letters(t.whole)) ||
                                    (t.shown.starts_with("...") && letters(t.shown) > 0))
                            << "\"" << t.whole << "\" reads \"" << t.shown << "\" in " << t.rect.w << " pixels";
                        if (!t.cut || t.shown.empty()) continue;
                        const auto [it, fresh] = whole_of.emplace(t.shown, t.whole);
                        EXPECT_TRUE(fresh || it->second == t.whole)
                            << "\"" << it->second << "\" and \"" << t.whole << "\" both read \"" << t.shown << "\"";
                    }
                    if (!panel) break;
                    // No sideways scroll bar (its track is wider than it is
                    // tall), and the rows no wider than the panel's body.
                    for (const qui::Test_State::Widget& wd : record.widgets) {
                        auto label = record.labels.find(wd.id);
                        const bool track = label != record.labels.end() && label->second == "#base";
                        EXPECT_FALSE(track && wd.rect.w > wd.rect.h && wd.rect.x >= details.x &&
                                     wd.rect.x < details.x + details.w && wd.rect.y >= details.y &&
                                     wd.rect.y < details.y + details.h)
                            << "the rows' panel scrolls sideways (scroll step " << step << ")";
                    }
                    EXPECT_LE(panel->content_size[0], panel->last_body_size[0])
                        << "the rows are wider than the panel (scroll step " << step << ")";
                    const int32_t range = panel->content_size[1] - panel->last_body_size[1];
                    if (panel->scroll[1] >= range) break;
                    panel->scroll[1] = panel->scroll_target[1] =
                        std::min(range, panel->scroll[1] + std::max(1, panel->last_body_size[1] * 3 / 4));
                }
                if (panel) panel->scroll[1] = panel->scroll_target[1] = 0;
                if (HasFailure()) return;
            }
        }
    d.ui().test_state = nullptr;
}

}  // namespace text_fit_test
}  // namespace

#include "main/shell/shortcuts.hpp"
#include "qui/shortcuts.hpp"

namespace {
namespace text_fit_test {

// Preferences > Shortcuts at 175 and 250 % in 800 x 600 and at 250 % in
// 1280 x 720, scrolled through: every key binding of every command is drawn
// whole (at 250 % "Shift+Keypad_4" and "Shift+Keypad_6", the only bindings
// of their commands, both read "Shift+Keypad...", and a second binding read
// "Ctrl+X     Shif..."), and a command's name is cut only where its row has
// no room left for it beside its bindings (at 250 % in 1280 x 720 "Zoom In"
// read "Zoo. In" and "Center Graph On Selection" "...On..." beside a
// column of bindings half empty).
TEST_F(Text_Fit, EveryKeyBindingShowsWholeInANarrowWindow) {
    std::set<std::string> bindings;
    for (const pyrelith::Default_Shortcut& s : pyrelith::default_shortcuts())
        if (const auto stroke = qui::string_to_key_stroke(s.key)) bindings.insert(qui::key_stroke_to_string(*stroke));
    ASSERT_TRUE(bindings.contains("Shift+Keypad_4"));
    // A text of bindings: strokes apart by the gap between them on a line.
    const auto strokes_of = [&](std::string_view t, std::vector<std::string>& out) {
        out.clear();
        for (size_t at = 0; at <= t.size();) {
            const size_t gap = t.find("     ", at);
            const std::string_view part = t.substr(at, gap == t.npos ? t.npos : gap - at);
            if (!bindings.contains(std::string(part))) return false;
            out.emplace_back(part);
            if (gap == t.npos) break;
            at = gap + 5;
        }
        return !out.empty();
    };
    qui::Test_State record;
    qui::Context& ui = d.ui();
    ui.test_state = &record;
    const uint64_t win = qui::hash_label("Preferences", qui::fnv1a64_offset_basis);
    for (const auto& [w, h, percent] : {std::tuple{800, 600, 175.0}, std::tuple{800, 600, 250.0},
                                         std::tuple{1280, 720, 250.0}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " at " + std::to_string(int(percent)) + " %");
        size_and_scale(w, h, percent);
        const qui_renderer::Font* font = qui::style_font(ui, qui::Font_Id::Font);
        const int32_t pad = 2 * ui.style.size(qui::Size_Id::Padding_X);
        const auto width = [&](std::string_view t) { return qui::text_width_font(t, font) + pad; };
        qui::set_state(ui, qui::hash_label("#sections", win), qui::Basic::of_i64(pyrelith::shortcuts_section));
        app->preferences.open_window = "Preferences";
        for (int i = 0; i < 4; ++i) frame();
        std::set<std::string> seen;
        std::vector<std::string> strokes;
        for (int step = 0; step < 200; ++step) {
            frame();
            qui::Panel* panel = nullptr;
            qui::Rect list{};
            for (const qui::Test_State::Widget& w : record.widgets) {
                auto label = record.labels.find(w.id);
                if (w.panel && w.window == win && label != record.labels.end() && label->second == "#panel")
                    if (auto it = ui.panel_state.find(w.id); it != ui.panel_state.end()) {
                        panel = it->second;
                        list = w.rect;
                    }
            }
            ASSERT_NE(panel, nullptr);
            for (const qui::Test_State::Text& t : record.texts) {
                if (t.window != win || t.rect.w <= 0 || t.rect.h <= 0 || !strokes_of(t.whole, strokes)) continue;
                EXPECT_FALSE(t.cut) << "\"" << t.whole << "\" reads \"" << t.shown << "\" in " << t.rect.w << " pixels";
                if (!t.cut) seen.insert(strokes.begin(), strokes.end());
                // The name beside them: cut only where the room the
                // bindings leave free would not show it whole either.
                for (const qui::Test_State::Text& name : record.texts) {
                    if (name.window != win || !name.cut || name.rect.y != t.rect.y || name.rect.x >= t.rect.x ||
                        name.rect.x < list.x || name.rect.h != t.rect.h)
                        continue;
                    EXPECT_GT(width(name.whole), name.rect.w + t.rect.w - width(t.whole))
                        << "\"" << name.whole << "\" reads \"" << name.shown << "\" in " << name.rect.w
                        << " pixels beside \"" << t.whole << "\" in " << t.rect.w;
                }
            }
            const int32_t range = panel->content_size[1] - panel->last_body_size[1];
            if (panel->scroll[1] >= range) break;
            panel->scroll[1] = panel->scroll_target[1] =
                std::min(range, panel->scroll[1] + std::max(1, panel->last_body_size[1] / 2));
        }
        for (const std::string& b : bindings) EXPECT_TRUE(seen.contains(b)) << b << " is not drawn whole";
        for (auto& [id, p] : ui.panel_state)
            if (record.labels.contains(id) && record.labels[id] == "#panel") p->scroll = p->scroll_target = {0, 0};
        if (qui::Window* opened = window(win)) opened->open = false;
        frame();
    }
    ui.test_state = nullptr;
}

}  // namespace text_fit_test
}  // namespace

#include "main/editor/viewport/viewport_menu_bar.hpp"

namespace {
namespace text_fit_test {

// Every menu-bar entry of the main window and of the viewport's Scene,
// Render and Export tabs (the Debug tab's View entry is the same
// procedure's), and every header's menu of tabs left out ("..."), at UI
// scales over the whole range the program allows in its smallest, a usual
// and a large window: a click on the entry opens a menu, whether the entry
// is drawn with its label or as its icon alone. At 250 % in 800 x 600 the
// viewport's View entry drawn as its icon, and at 200 % in 1280 x 720 the
// camera's, opened nothing (the click opened a menu under an id nothing
// drew). Node Details' menu of operations, an icon of its header, opens too.
TEST_F(Text_Fit, EveryMenuBarEntryOpensHoweverItIsDrawn) {
    qui::Test_State record;
    qui::Context& ui = d.ui();
    ui.test_state = &record;
    const auto name_of = [&](uint64_t id) -> std::string {
        if (const auto it = record.names.find(id); it != record.names.end()) return it->second;
        if (const auto it = record.labels.find(id); it != record.labels.end()) return it->second;
        return {};
    };
    const auto close_menus = [&] {
        for (auto& [id, w] : ui.window_state)
            if (w && w->popup) w->open = false;
        frame();
    };
    // A node in Node Details: its header has the menu of operations.
    select(first<nodes::Node_Simulation>());
    int icon_drawn = 0, details_menus = 0, configs = 0;
    for (const auto& [w, h] : {std::pair{800, 600}, std::pair{1280, 720}, std::pair{1920, 1080}})
        for (const double percent : {40.0, 100.0, 125.0, 150.0, 175.0, 200.0, 250.0})
            for (const std::string_view tab : {"switch-tab-to-viewport", "switch-tab-to-render",
                                               "switch-tab-to-export"}) {
                size_and_scale(w, h, percent);
                perform(tab);
                frame();
                frame();
                ++configs;
                qui::Frame_Text camera;
                pyrelith::current_camera_menu_label(*app->session.project, camera);
                const std::set<std::string> titles = {"File", "Edit", "Simulation", "Settings", "Help", "..."};
                const std::set<std::string> entries = {"...", "View", std::string(camera.view())};
                const qui::Rect strip = d.sdl.caption_strip;
                struct Entry {
                    std::string name;
                    qui::Rect rect;
                    bool icon;
                };
                std::vector<Entry> found;
                const uint64_t root = qui::hash_label("#root_window", qui::fnv1a64_offset_basis);
                for (const qui::Test_State::Widget& wd : record.widgets) {
                    const std::string name = name_of(wd.id);
                    if (wd.panel || wd.window != root || wd.rect.w <= 0) continue;
                    // The main window's titles in its strip; the viewport's
                    // entries and the headers' menus of tabs below it.
                    const bool in_strip = wd.rect.y + wd.rect.h <= strip.y + strip.h;
                    if (!(in_strip ? titles : entries).contains(name)) continue;
                    const auto mark = record.marks.find(wd.id);
                    const bool icon = mark != record.marks.end() && mark->second.find("icon") != std::string::npos;
                    found.push_back({name, wd.rect, icon});
                }
                // Node Details' header icons: the menu's is the one before
                // the full-screen icon at the row's end.
                const qui::Rect details = section("parameters");
                std::vector<qui::Rect> header_icons;
                for (const qui::Test_State::Widget& wd : record.widgets)
                    if (name_of(wd.id) == "##icon" && wd.rect.w > 0 && wd.rect.y == details.y &&
                        wd.rect.x >= details.x && wd.rect.x < details.x + details.w)
                        header_icons.push_back(wd.rect);
                std::sort(header_icons.begin(), header_icons.end(),
                          [](const qui::Rect& a, const qui::Rect& b) { return a.x < b.x; });
                if (header_icons.size() >= 2) {
                    found.push_back({"Node Details' menu", header_icons.end()[-2], true});
                    ++details_menus;
                }
                const std::string at = std::string(tab) + ", " + std::to_string(w) + " x " + std::to_string(h) +
                                       " at " + std::to_string(int(percent)) + " %";
                if (tab == "switch-tab-to-viewport") {
                    const auto view = [](const Entry& e) { return e.name == "View"; };
                    EXPECT_TRUE(std::any_of(found.begin(), found.end(), view)) << "the View entry shows, " << at;
                }
                for (const Entry& e : found) {
                    SCOPED_TRACE(e.name + (e.icon ? " (its icon)" : "") + ", " + at);
                    icon_drawn += e.icon;
                    d.move(e.rect.x + e.rect.w / 2, e.rect.y + e.rect.h / 2);
                    frame();
                    d.press();
                    frame();
                    d.release();
                    frame();
                    frame();
                    EXPECT_TRUE(open_popup().has_value()) << "no menu opened";
                    close_menus();
                }
            }
    EXPECT_GT(icon_drawn, 0) << "some entry is drawn as its icon";
    EXPECT_EQ(details_menus, configs) << "Node Details' menu shows in every window";
    ui.test_state = nullptr;
}

}  // namespace text_fit_test
}  // namespace
