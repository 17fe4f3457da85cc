// The windows the root frame draws after the main window, over headless
// frames with the real panels: the floating viewport while another section
// is fullscreen (and its close kept in the preferences), one pop-out Node
// Details window per node, found without creating windows for the others,
// and the Command, Parameter and Project Palettes chosen by typed letters
// and Enter.

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/main_window/secondary_windows.hpp"
#include "main/project/version.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"

#include <algorithm>
#include <filesystem>

namespace {
namespace secondary_windows_test {

using pyrelith::Fullscreen_Panel;

class Secondary_Windows : public main_test::Main_Window_Test {
protected:
    uint64_t id_of(std::string_view title) { return qui::hash_label(title, qui::id_seed(d.ui())); }
    // Drawn in the last frame.
    bool drawn(std::string_view title) {
        const qui::Window* w = window(id_of(title));
        return w && w->open && w->last_update_frame == d.ui().current_frame;
    }
    void fullscreen(Fullscreen_Panel f) { app->editor.panels->main_window.fullscreen_panel = f; }
    pyrelith::Secondary_Windows_State& lists() { return app->editor.panels->secondary_windows; }

    // Opens a palette through its command and lets its search box settle.
    void open_palette(std::string_view command) {
        perform(command);
        for (int i = 0; i < 3; ++i) frame();
    }
    // Types `text` into the open palette and presses Enter.
    void choose(std::u32string text) {
        d.type(std::move(text));
        frame();
        d.tap(qui::Key::Return);
        frame();
    }
    std::vector<std::string> labels(std::span<const qui::Searchable_List_Item> items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.emplace_back(i.label);
        return out;
    }
};

// ---------------------------------------------------------------- floating viewport

TEST_F(Secondary_Windows, FloatingViewportShowsOnlyWhileAnotherSectionIsFullscreen) {
    struct Case {
        Fullscreen_Panel fullscreen;
        bool shown;
    };
    const Case cases[] = {{Fullscreen_Panel::None, false},
                          {Fullscreen_Panel::Graph, true},
                          {Fullscreen_Panel::Parameters, true},
                          {Fullscreen_Panel::Viewport, false},
                          {Fullscreen_Panel::Timeline, true}};
    const int32_t pad = d.ui().style.size(qui::Size_Id::Content_Padding_X);
    for (const Case& c : cases) {
        fullscreen(c.fullscreen);
        frame();
        frame();
        EXPECT_EQ(drawn("Viewport"), c.shown) << int(c.fullscreen);
        EXPECT_TRUE(app->preferences.show_floating_viewport) << "not drawn is not closed";
        if (!c.shown) continue;
        // Top right, 84 pixels down, 400 x 300, with the viewport's image in it.
        const qui::Window* w = window(id_of("Viewport"));
        EXPECT_EQ(w->rect, (qui::Rect{1280 - pad - 400, 84, 400, 300}));
        const qui::Rect image = app->editor.viewport_rect;
        EXPECT_GE(image.x, w->rect.x);
        EXPECT_GE(image.y, w->rect.y + 24);
        EXPECT_LE(image.x + image.w, w->rect.x + w->rect.w);
        EXPECT_LE(image.y + image.h, w->rect.y + w->rect.h);
    }

    // Without the setting, not even in graph fullscreen.
    app->preferences.show_floating_viewport = false;
    fullscreen(Fullscreen_Panel::Graph);
    frame();
    EXPECT_FALSE(drawn("Viewport"));
}

TEST_F(Secondary_Windows, ClosingTheFloatingViewportTurnsTheSettingOffForGood) {
    fullscreen(Fullscreen_Panel::Timeline);
    frame();
    frame();
    const qui::Window* w = window(id_of("Viewport"));
    ASSERT_TRUE(drawn("Viewport"));
    const int32_t title_h = d.ui().style.size(qui::Size_Id::Title_Height);
    d.move(w->rect.x + w->rect.w - title_h / 2, w->rect.y + title_h / 2);
    frame();
    click();
    EXPECT_FALSE(app->preferences.show_floating_viewport);

    // Leaving and re-entering fullscreen, and a restart, keep it closed.
    fullscreen(Fullscreen_Panel::None);
    frame();
    fullscreen(Fullscreen_Panel::Timeline);
    frame();
    frame();
    EXPECT_FALSE(drawn("Viewport"));
    pyrelith::Preferences restarted;
    pyrelith::read_preferences(restarted,
                               pyrelith::write_preferences(app->preferences, pyrelith::version_text),
                               app->services.files, pyrelith::version_text);
    EXPECT_FALSE(restarted.show_floating_viewport);

    // Until the setting is turned on again.
    perform("toggle-floating-viewport");
    frame();
    frame();
    EXPECT_TRUE(app->preferences.show_floating_viewport);
    EXPECT_TRUE(drawn("Viewport"));
}

// ---------------------------------------------------------------- pop-outs

TEST_F(Secondary_Windows, PopOutsOpenOncePerNodeAndGoWithTheirNode) {
    std::vector<graph::Node*> nodes;
    for (int i = 0; i < 6; ++i) nodes.push_back(add(i % 2 ? "Node_Camera" : "Node_Oscillator"));
    frame();
    frame();
    const size_t windows_before = d.ui().window_state.size();
    graph::Node* node = nodes[3];
    const uint64_t id = id_of(qui_graph_nodes::get_node_popout_window_title(*node));
    EXPECT_EQ(window(id), nullptr) << "no window before it is opened";

    // Opened through the request, twice: one window, drawn centred at its
    // default size, the only new one.
    for (int i = 0; i < 2; ++i) {
        app->preferences.open_window = qui_graph_nodes::get_node_popout_window_title(*node);
        frame();
        frame();
    }
    const qui::Window* w = window(id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->last_update_frame, d.ui().current_frame);
    EXPECT_EQ(w->rect, (qui::Rect{(1280 - 800) / 2, (800 - 500) / 2, 800, 500}));
    EXPECT_EQ(d.ui().window_state.size(), windows_before + 1);
    // The camera's rows hand back the clip stack as they found it.
    size_t clips_left = 1000;
    frame([&](qui::Context& ctx) { clips_left = ctx.clip_stack.size(); });
    EXPECT_EQ(clips_left, 0u);

    // A click inside makes the pop-out the panel key bindings act on.
    d.move(w->rect.x + w->rect.w / 2, w->rect.y + w->rect.h - 20);
    frame();
    click();
    EXPECT_EQ(d.ui().io.shortcuts.active_panel, &w->panel);

    // Renamed: the same window, still drawn.
    node->label = "Renamed Camera";
    frame();
    EXPECT_EQ(window(id), w);
    EXPECT_EQ(w->last_update_frame, d.ui().current_frame);

    // Deleted: nothing draws it any more, and no other window appeared.
    std::erase(app->session.project->graph->nodes, node);
    graph::delete_node(node);
    frame();
    frame();
    EXPECT_NE(w->last_update_frame, d.ui().current_frame);
    EXPECT_EQ(d.ui().window_state.size(), windows_before + 1);
}

TEST_F(Secondary_Windows, PopOutSizeShrinksToFourFifthsOfASmallWindow) {
    graph::Node* node = add("Node_Oscillator");
    d.ui().io.window_size = {700, 450};
    app->preferences.open_window = qui_graph_nodes::get_node_popout_window_title(*node);
    frame();
    frame();
    const qui::Window* w = window(id_of(qui_graph_nodes::get_node_popout_window_title(*node)));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->rect.w, 560);
    EXPECT_EQ(w->rect.h, 360);
}

// ---------------------------------------------------------------- palettes

TEST_F(Secondary_Windows, CommandPaletteListsEachTableCommandOnceWithItsCurrentKey) {
    // The user removed the only binding of "undo" and moved "duplicate".
    auto& registered = d.ui().io.shortcuts.registered;
    std::erase_if(registered, [](const qui::Shortcut_Item& b) { return b.command == "undo"; });
    for (qui::Shortcut_Item& b : registered)
        if (b.command == "duplicate") b.key_stroke = *qui::string_to_key_stroke("alt+shift+d");

    open_palette("open-command-palette");
    ASSERT_TRUE(drawn("Command Palette"));
    const auto& items = lists().items;
    const auto find = [&](std::string_view label) {
        return std::count_if(items.begin(), items.end(), [&](const auto& i) { return i.label == label; });
    };
    const auto hint = [&](std::string_view label) {
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.label == label; });
        return it == items.end() ? std::string("<absent>") : std::string(it->hint);
    };
    EXPECT_EQ(find(qui::get_command_label(d.ui(), "undo")), 1);
    EXPECT_EQ(hint(qui::get_command_label(d.ui(), "undo")), "") << "listed without its removed key";
    EXPECT_EQ(find(qui::get_command_label(d.ui(), "redo")), 1);
    EXPECT_EQ(hint(qui::get_command_label(d.ui(), "redo")), "Ctrl+Shift+Z");
    EXPECT_EQ(hint(qui::get_command_label(d.ui(), "duplicate")), "Alt+Shift+D");
    EXPECT_EQ(find(qui::get_command_label(d.ui(), "open-command-palette")), 0);
    EXPECT_EQ(find(qui::get_command_label(d.ui(), "toggle-profiler")), 0) << "not in the default table";

    // Every command of the table but the palette's own, once.
    std::vector<std::string_view> distinct;
    for (const auto& row : pyrelith::default_shortcuts())
        if (row.command != "open-command-palette" &&
            std::find(distinct.begin(), distinct.end(), row.command) == distinct.end())
            distinct.push_back(row.command);
    EXPECT_EQ(items.size(), distinct.size());
    EXPECT_EQ(lists().listed, distinct) << "in table order";

    // Choosing performs the command this frame, through its owner.
    ASSERT_TRUE(app->preferences.show_floating_viewport);
    choose(U"toggle floating viewport");
    EXPECT_FALSE(app->preferences.show_floating_viewport);
    EXPECT_FALSE(drawn("Command Palette")) << "the choice closes it";
}

TEST_F(Secondary_Windows, ParameterPaletteActivatesNodesAndRevealsParameters) {
    graph::Node* alpha = add("Node_Camera");
    // The first type (by name) that names no tabs but has parameters.
    graph::Node* bravo = nullptr;
    for (const auto& [name, type] : app->services.registry.node_string_type_map) {
        graph::Node* n = add(name);
        graph::Text_List tabs;
        n->vtable->get_tabs(n, tabs);
        if (tabs.empty() && n->info->parameter_count > 0) {
            bravo = n;
            break;
        }
        std::erase(app->session.project->graph->nodes, n);
        graph::delete_node(n);
    }
    ASSERT_NE(bravo, nullptr) << "some type names no tabs";
    alpha->label = "Alpha";
    bravo->label = "Bravo";
    graph::Graph_Context& g = *app->session.project->graph;

    open_palette("open-parameter-palette");
    ASSERT_TRUE(drawn("Parameter Palette"));
    const std::vector<std::string> shown = labels(lists().parameters.items);
    // Each node's own item first, then its parameters; Bravo's without a tab.
    const auto at = std::find(shown.begin(), shown.end(), "Bravo");
    ASSERT_NE(at, shown.end());
    ASSERT_NE(std::find(shown.begin(), shown.end(), "Alpha"), shown.end());
    EXPECT_LT(std::find(shown.begin(), shown.end(), "Alpha"), at);
    EXPECT_GT(shown.end() - at, 1);
    for (auto it = at + 1; it != shown.end(); ++it) EXPECT_EQ(it->rfind("Bravo \u203a ", 0), 0u) << *it;
    constexpr std::string_view sep = " \u203a ";
    const auto separators = [&](const std::string& label) {
        size_t n = 0;
        for (size_t p = label.find(sep); p != std::string::npos; p = label.find(sep, p + 1)) ++n;
        return n;
    };
    for (auto it = shown.begin() + 1; it != at; ++it) EXPECT_EQ(separators(*it), 2u) << "with its tab: " << *it;
    for (auto it = at + 1; it != shown.end(); ++it) EXPECT_EQ(separators(*it), 1u) << "no tab: " << *it;

    // The node's own item: active and on top, nothing revealed.
    app->editor.panels->parameter_focus = {};
    g.active_node_id = alpha->id;
    alpha->z_index = ++g.z_counter;  // Alpha on top
    const int32_t alpha_top = g.z_counter;
    choose(U"Bravo");
    EXPECT_EQ(g.active_node_id, bravo->id);
    EXPECT_EQ(g.z_counter, alpha_top + 1);
    EXPECT_EQ(bravo->z_index, g.z_counter);
    EXPECT_FALSE(app->editor.panels->parameter_focus.scroll);
    EXPECT_EQ(app->editor.panels->parameter_focus.time, 0);
    EXPECT_TRUE(pending("switch-tab-to-parameters"));

    // A parameter of the node already on top (its shortest label, so the
    // typed letters pick it alone): the counter stays, the parameter is
    // revealed at its index.
    const std::string wanted = *std::min_element(at + 1, shown.end(), [](const std::string& a, const std::string& b) {
        return a.size() < b.size();
    });
    const std::string param_label = wanted.substr(std::string_view("Bravo").size() + sep.size());
    int64_t expected = -1;
    for (size_t i = 0; i < bravo->info->parameters.size(); ++i)
        if (graph::get_parameter_label(*bravo, int64_t(i)) == param_label) expected = int64_t(i);
    ASSERT_GE(expected, 0) << param_label;
    const int32_t counter = g.z_counter;
    open_palette("open-parameter-palette");
    std::u32string typed;
    for (char c : std::string("Bravo") + param_label) typed.push_back(char32_t(uint8_t(c)));
    const double before = d.ui().current_time;
    choose(typed);
    EXPECT_EQ(g.active_node_id, bravo->id);
    EXPECT_EQ(g.z_counter, counter);
    EXPECT_EQ(bravo->z_index, counter);
    const pyrelith::node_details::Parameter_Focus& focus = app->editor.panels->parameter_focus;
    EXPECT_EQ(focus.param_idx, expected);
    EXPECT_GE(focus.time, before);
    EXPECT_TRUE(focus.tab.empty());
}

TEST_F(Secondary_Windows, ProjectPaletteOpensRecentProjectsNewestFirst) {
    namespace fs = std::filesystem;
    const auto saved = [&](std::string_view name) {
        pyrelith::new_project_internal(*app, false);
        const std::string path = tmp / std::string(name);
        EXPECT_TRUE(pyrelith::save_project_as(*app, path, true));
        return path;
    };
    const std::string older = saved("older.pyrel");
    const std::string newer = saved("newer.pyrel");
    pyrelith::new_project_internal(*app, false);
    app->editor.show_home_screen = false;
    app->preferences.recent_projects = {older, newer};

    open_palette("open-project-palette");
    ASSERT_TRUE(drawn("Project Palette"));
    EXPECT_EQ(labels(lists().items), (std::vector<std::string>{"newer.pyrel", "older.pyrel"}));
    // Enter takes the first: the newest.
    choose(U"");
    EXPECT_EQ(app->session.project->path, newer);

    open_palette("open-project-palette");
    choose(U"older");
    EXPECT_EQ(app->session.project->path, older);
    EXPECT_EQ(app->preferences.recent_projects.back(), older) << "opened through the project functions";
}

TEST(Recent_Project_Label, LastComponentOfThePath) {
    struct Case {
        std::string_view path, label;
    };
    const Case cases[] = {{"/home/u/smoke.pyrel", "smoke.pyrel"},
                          {"/home/u/projects//", "projects"},
                          {"relative.pyrel", "relative.pyrel"},
                          {"///", "/"},
                          {"", "."}};
    for (const Case& c : cases) EXPECT_EQ(pyrelith::recent_project_label(c.path), c.label) << c.path;
}

}  // namespace secondary_windows_test
}  // namespace
