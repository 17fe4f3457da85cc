// The commands that belong to no panel: every id reaches one effect by its
// key, its menu entry, a palette choice (which performs the id) and a
// markup link; the handlers' own rules (pause in the Export tab, step-once's
// time step, interface zoom, the looping check, the previous node, the
// unsaved-changes prompt of "quit", "Update" and "New Project").

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "main/editor/main_window/callbacks.hpp"
#include "main/editor/main_window/commands.hpp"
#include "main/project/render_quality.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/updater.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/formatted_text.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace {
namespace commands_test {

namespace fs = std::filesystem;
using pyrelith::App;
using pyrelith::Fullscreen_Panel;

// Drives the main window's global commands frame by frame and checks the state each one changes.
// The table from cases() gives a command its probe, expected value and preparation; one test
// compares the table with the handled ids, another runs it by key, palette and link. The later
// tests cover menus, transport, zoom, node history, looping and the unsaved-changes prompt. Within
// a test the project and preferences carry over from step to step, so loops put back what the next
// round relies on. The using lines make the inherited members public because the probes are plain
// lambdas outside the class.
class Commands : public main_test::Main_Window_Test {
public:
    // The case table's probes read the fixture.
    using Main_Window_Test::app;
    using Main_Window_Test::d;
    using Main_Window_Test::frame;
    using Main_Window_Test::window;
};

// What a command is seen to do: a probe of the state it changes, read
// before and after one performance, and the value expected afterwards.
struct Case {
    std::string_view id;
    // Has to parse with string_to_key_stroke. A case without a key skips the binding check and the
    // key route, but still runs by palette and by link.
    std::string_view key;  // default binding; empty for none
    // Returns the state as text, so flags, enums and numbers compare alike. It is called up to
    // four times per case and must not change what it reads.
    std::function<std::string(Commands&)> probe;
    // Called after prepare and before the command, with the probe's first reading, so a toggle can
    // be expected relative to wherever the earlier cases left it.
    std::function<std::string(Commands&, const std::string& before)> expected;
    // Runs before the first probe on each route. An empty function means no preparation, so it is
    // tested before being called.
    std::function<void(Commands&)> prepare = {};
};

// Pairs with probes that return b(): "1" becomes "0", and other text becomes "1".
std::string flip(Commands&, const std::string& before) { return before == "1" ? "0" : "1"; }
// Ignores the reading before the command, so the state should differ beforehand for the case to
// show a change. "reset" for instance moves play_position to 4 first, and "1 0" then shows both
// the request and the rewind. The lambda keeps its own copy of the value, since it outlives this
// call.
std::function<std::string(Commands&, const std::string&)> becomes(std::string value) {
    return [value](Commands&, const std::string&) { return value; };
}

// Reads the distance from a freshly made Camera, so the expectation follows the node's default
// rather than a number repeated here. The node is not added to the graph, so it has to be deleted
// by hand.
double default_camera_distance(Commands& t) {
    graph::Node* n = graph::new_node(t.app->services.registry, t.app->services.registry.node_string_type_map.at("Node_Camera"));
    const double distance = static_cast<nodes::Node_Camera*>(n)->distance;
    graph::delete_node(n);
    return distance;
}
std::string b(bool v) { return v ? "1" : "0"; }

// The windows closed after each case; their titles are hashed into window ids. Profiler is not
// listed: its case reads whether that window was open and expects the opposite.
constexpr std::string_view window_titles[] = {"Command Palette", "Parameter Palette", "Project Palette",
                                              "Export Variations", "Preferences", "Project Settings"};

// The window is asked for, or already open (the request is taken a frame later).
std::function<std::string(Commands&)> requested(std::string_view title) {
    // The lambda keeps a view of the title, not a copy, so callers must pass text that outlives
    // the table; the cases pass literals. The window pointer may be null, hence the test before
    // open is read.
    return [title](Commands& t) -> std::string {
        const qui::Window* w = t.window(qui::hash_label(title, qui::fnv1a64_offset_basis));
        return t.app->preferences.open_window == title || (w && w->open) ? std::string(title) : std::string();
    };
}

// Joins three settings into one string. The expected preset goes through the same formatting, so
// both sides are rounded alike; other fields of the settings take no part.
std::string quality(const pyrelith::Render_Quality_Settings& q) {
    return fmt::format("{} {} {}", q.lighting_quality, q.raymarch_step_len, q.raymarch_HQgradients);
}

// The order of the cases matters, because state carries over. "quit" stands after cases that edit
// the project and so marks it saved first; the quality and layout cases step upwards from the
// value prepared by the first of their group, such as layout_index from 2 to 0, then 1, 2 and 3.
std::vector<Case> cases() {
    using C = Commands;
    // Reads the panel as its enum number. The four toggles can each expect their own panel, not
    // None, because the clean-up after a case puts None back.
    auto fullscreen = [](C& t) { return std::to_string(int(t.app->editor.panels->main_window.fullscreen_panel)); };
    std::vector<Case> v = {
        {"toggle-follow-playhead", "f", [](C& t) { return b(t.app->editor.follow_playhead); }, flip},
        {"pause", "space", [](C& t) { return b(t.app->session.project->playing); }, flip},
        {"force-play", "", [](C& t) { return b(t.app->session.project->playing); }, becomes("1")},
        {"step-once", "z",
         [](C& t) { return fmt::format("{} {}", int64_t(t.app->session.simulation_request), t.app->session.project->playing); },
         becomes("3 false"), [](C& t) { t.app->session.project->playing = true; }},
        {"reset", "r", [](C& t) { return fmt::format("{} {}", int64_t(t.app->session.simulation_request), t.app->session.project->play_position); },
         becomes("1 0"), [](C& t) { t.app->session.project->play_position = 4; }},
        {"hard-reset", "ctrl+r",
         [](C& t) { return fmt::format("{} {}", int64_t(t.app->session.simulation_request), t.app->session.project->play_position); },
         becomes("2 0"), [](C& t) { t.app->session.project->play_position = 4; }},
        {"reset-camera", "g",
         [](C& t) { return fmt::format("{}", static_cast<nodes::Node_Camera*>(t.app->session.project->default_camera)->distance); },
         [](C& t, const std::string&) { return fmt::format("{}", default_camera_distance(t)); },
         [](C& t) { static_cast<nodes::Node_Camera*>(t.app->session.project->default_camera)->distance = 123; }},
        {"quit", "ctrl+q", [](C& t) { return b(t.d.sdl.quit); }, becomes("1"),
         // The cases before it edited the project: as saved now, the quit
         // has nothing to ask about.
         [](C& t) {
             pyrelith::Project& p = *t.app->session.project;
             // The commit has to come before the assignment below: it brings undo.state up to the
             // present graph and project values. Copying the state first would mark an older one
             // as saved, and quitting would ask about the difference.
             pyrelith::undo_commit(p.undo, *p.graph, pyrelith::undo_project_values(p));
             p.clean_state = p.undo.state;
         }},
        {"force-quit", "", [](C& t) { return b(t.d.sdl.quit); }, becomes("1")},
        {"toggle-debug", "", [](C& t) { return b(t.app->editor.show_debug_window); }, flip,
         [](C& t) { t.app->preferences.debug = true; }},
        {"toggle-profiler", "",
         [](C& t) {
             // A missing window reads as "none", apart from a closed one; the expectation treats
             // both as closed and wants "1" afterwards.
             const qui::Window* w = t.window(qui::hash_label("Profiler", qui::fnv1a64_offset_basis));
             return w ? b(w->open) : "none";
         },
         [](C&, const std::string& before) { return before == "none" || before == "0" ? "1" : "0"; }},
        {"open-command-palette", "ctrl+return", requested("Command Palette"), becomes("Command Palette")},
        {"open-parameter-palette", "ctrl+p", requested("Parameter Palette"), becomes("Parameter Palette")},
        {"open-project-palette", "ctrl+shift+o", requested("Project Palette"), becomes("Project Palette")},
        {"open-export-variations", "", requested("Export Variations"), becomes("Export Variations")},
        {"open-preferences", "ctrl+,", requested("Preferences"), becomes("Preferences")},
        {"open-project-settings", "ctrl+shift+,", requested("Project Settings"), becomes("Project Settings")},
        {"show-onboarding", "", [](C& t) { return b(t.app->editor.show_guided_tours); }, becomes("1")},
        {"toggle-floating-viewport", "ctrl+shift+v", [](C& t) { return b(t.app->preferences.show_floating_viewport); }, flip},
        {"toggle-viewport-settings", "alt+s", [](C& t) { return b(t.app->preferences.show_viewport_settings); }, flip},
        {"toggle-viewport-stats", "shift+s", [](C& t) { return b(t.app->preferences.show_viewport_stats); }, flip},
        {"toggle-viewport-simulation", "ctrl+m", [](C& t) { return b(t.app->session.project->settings.show_simulation); }, flip},
        {"toggle-viewport-unlit-mode", "u", [](C& t) { return b(t.app->preferences.unlit); }, flip},
        {"toggle-viewport-bounding-box", "b", [](C& t) { return b(t.app->session.project->settings.show_bbox); }, flip},
        {"toggle-viewport-shapes", "ctrl+h", [](C& t) { return b(t.app->session.project->settings.show_shapes); }, flip},
        {"toggle-viewport-backplates", "shift+b", [](C& t) { return b(t.app->session.project->settings.show_backplates); }, flip},
        {"toggle-software-cursor", "", [](C& t) { return b(t.app->editor.software_cursor); }, flip},
        {"toggle-input-feedback", "", [](C& t) { return b(t.app->editor.input_feedback); }, flip},
        {"toggle-node-graph-tree", "shift+t", [](C& t) { return b(t.app->preferences.show_graph_tree); }, flip},
        {"toggle-timeline-autokey", "a", [](C& t) { return b(t.app->preferences.timeline_autokey); }, flip},
        {"toggle-fullscreen-viewport", "alt+1", fullscreen, becomes("3")},
        {"toggle-fullscreen-graph", "alt+2", fullscreen, becomes("1")},
        {"toggle-fullscreen-timeline", "alt+3", fullscreen, becomes("4")},
        {"toggle-fullscreen-node-details", "alt+4", fullscreen, becomes("2")},
        {"set-viewport-quality-low", "ctrl+1", [](C& t) { return quality(t.app->preferences.viewport_quality); },
         becomes(quality(pyrelith::VIEWPORT_QUALITY_PRESETS[0])),
         [](C& t) { t.app->preferences.viewport_quality = pyrelith::VIEWPORT_QUALITY_PRESETS[2]; }},
        {"set-viewport-quality-medium", "ctrl+2", [](C& t) { return quality(t.app->preferences.viewport_quality); },
         becomes(quality(pyrelith::VIEWPORT_QUALITY_PRESETS[1]))},
        {"set-viewport-quality-high", "ctrl+3", [](C& t) { return quality(t.app->preferences.viewport_quality); },
         becomes(quality(pyrelith::VIEWPORT_QUALITY_PRESETS[2]))},
        {"toggle-corvin-sharex-mode", "", [](C& t) { return b(t.app->editor.screen_recording_mode); }, flip},
        {"switch-to-layout-1", "ctrl+f1", [](C& t) { return std::to_string(t.app->preferences.layout_index); },
         becomes("0"), [](C& t) { t.app->preferences.layout_index = 2; }},
        {"switch-to-layout-2", "ctrl+f2", [](C& t) { return std::to_string(t.app->preferences.layout_index); }, becomes("1")},
        {"switch-to-layout-3", "ctrl+f3", [](C& t) { return std::to_string(t.app->preferences.layout_index); }, becomes("2")},
        {"switch-to-layout-4", "ctrl+f4", [](C& t) { return std::to_string(t.app->preferences.layout_index); }, becomes("3")},
        {"reset-zoom", "ctrl+0", [](C& t) { return fmt::format("{:.2f}", t.d.ui().style.scale); }, becomes("1.00"),
         [](C& t) { pyrelith::set_interface_scale(t.d.ui(), 1.4); }},
        {"zoom-in", "ctrl+=", [](C& t) { return fmt::format("{:.2f}", t.d.ui().style.scale); }, becomes("1.20"),
         [](C& t) { pyrelith::set_interface_scale(t.d.ui(), 1.0); }},
        {"zoom-out", "ctrl+-", [](C& t) { return fmt::format("{:.2f}", t.d.ui().style.scale); }, becomes("0.80"),
         [](C& t) { pyrelith::set_interface_scale(t.d.ui(), 1.0); }},
    };
    return v;
}

// Presses the binding's key with its modifiers held, for one frame.
void press_key(Commands& t, std::string_view key) {
    // A fatal assertion leaves just this helper, not the test that called it, and needs the
    // function to return void. The parsed stroke is dereferenced below, so nothing may use it
    // before this check.
    const std::optional<qui::Key_Stroke> stroke = qui::string_to_key_stroke(key);
    ASSERT_TRUE(stroke) << key;
    using qui::Key;
    using qui::Modifier_Key;
    // Turns each modifier flag into a physical key to hold; the left-hand key stands for both
    // sides.
    const std::pair<Modifier_Key, Key> modifiers[] = {{Modifier_Key::Ctrl, Key::Left_Ctrl},
                                                      {Modifier_Key::Shift, Key::Left_Shift},
                                                      {Modifier_Key::Alt, Key::Left_Alt},
                                                      {Modifier_Key::Super, Key::Left_Super}};
    for (auto [m, k] : modifiers)
        if (stroke->modifiers.has(m)) t.d.key_down(k);
    t.d.tap(stroke->key);
    // The frame runs while the modifiers are still down, so it sees the whole stroke. Releasing
    // them before it would turn "ctrl+r" into "r", which is a different command.
    t.frame();
    // Without the release, the modifiers would still be held when the next case presses its key.
    for (auto [m, k] : modifiers)
        if (stroke->modifiers.has(m)) t.d.key_up(k);
}

TEST_F(Commands, EveryIdIsHandledAndItsListIsTheTable) {
    std::vector<std::string_view> ids;
    for (const Case& c : cases()) ids.push_back(c.id);
    // These three have no row in the table: the tests for randomizing, transport rules and the
    // previous node perform them instead.
    for (std::string_view extra :
         {"randomize-parameters", "toggle-application-fullscreen", "switch-to-previous-node"})
        ids.push_back(extra);
    std::vector<std::string_view> handled(pyrelith::global_command_ids.begin(), pyrelith::global_command_ids.end());
    // Both lists are sorted because their order carries no meaning here. The comparison then fails
    // on an id missing from either side, and also on one listed twice, since duplicates are kept.
    std::sort(ids.begin(), ids.end());
    std::sort(handled.begin(), handled.end());
    EXPECT_EQ(ids, handled) << "every handled id has a case below (or its own test)";
}

TEST_F(Commands, KeyPaletteAndLinkReachOneEffect) {
    // The default bindings the handlers rely on.
    for (const Case& c : cases()) {
        if (c.key.empty()) continue;
        const auto stroke = qui::string_to_key_stroke(c.key);
        // A command may have several registered strokes; one that equals the table's key is
        // enough.
        bool bound = false;
        for (const qui::Shortcut_Item& s : d.ui().io.shortcuts.registered)
            bound = bound || (s.command == c.id && stroke && s.key_stroke == *stroke);
        EXPECT_TRUE(bound) << c.id << " on " << c.key;
    }

    // The table runs once per route on the same window, so a toggle meets the state left by the
    // route before. That is why expectations are worked out from a fresh reading.
    enum class Route { Key, Palette, Link };
    for (Route route : {Route::Key, Route::Palette, Route::Link}) {
        for (const Case& c : cases()) {
            if (route == Route::Key && c.key.empty()) continue;
            if (c.prepare) c.prepare(*this);
            // Cleared before the first reading, so a quit flag seen afterwards comes from this
            // performance.
            d.sdl.quit = false;
            const std::string before = c.probe(*this);
            const std::string want = c.expected(*this, before);
            if (route == Route::Key) {
                press_key(*this, c.key);
            } else if (route == Route::Palette) {
                perform(c.id);  // what choosing the command in a palette does
                frame();
            } else {
                // A "shortcut://" link clicked in markup text of a window
                // drawn after the main window: handled in the next frame.
                const std::string text = fmt::format("$link=shortcut://{}{{Perform}}", c.id);
                // Filled in by the lambda below while the window is drawn, so it holds a usable
                // rectangle after the first frame with links. In the text above, the doubled
                // braces come out of the formatting as single ones.
                qui::Rect cell;
                const auto links = [&](qui::Context& ctx) {
                    // When the window does not begin, the lambda returns without end_window, which
                    // belongs to a window that did.
                    if (!qui::begin_window(ctx, "Links", {600, 400}, {300, 100}, qui::NO_TITLE)) return;
                    qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(24)});
                    cell = qui::layout_peek(ctx);
                    qui::markup_text(ctx, text);
                    qui::end_window(ctx);
                };
                // The first frame places the text, and only then is there a point to move to.
                // Hover, press and release each get a frame of their own with the window still
                // drawn; the last frame, without it, gives the main window its turn to handle the
                // command.
                frame(links);
                d.move(cell.x + 20, cell.y + 8);
                frame(links);
                d.press();
                frame(links);
                d.release();
                frame(links);
                frame();
            }
            EXPECT_EQ(c.probe(*this), want) << c.id << " by route " << int(route);
            EXPECT_FALSE(pending(c.id)) << c.id << " consumed";
            // A second frame must not act again.
            const std::string after = c.probe(*this);
            d.sdl.quit = false;
            // The two quit commands are left out because the flag was cleared just above, after
            // the reading: the probe would now give "0" against an earlier "1" although nothing
            // had acted again.
            if (c.id != "quit" && c.id != "force-quit") {
                frame();
                EXPECT_EQ(c.probe(*this), after) << c.id << " acts once";
            }
            // From here the case is undone for the next one. A simulation request left set could
            // satisfy the next probe by itself, and so could a window still open or still asked
            // for, since requested() accepts either.
            d.sdl.quit = false;
            app->session.simulation_request = {};
            app->preferences.open_window.clear();
            for (std::string_view title : window_titles)
                if (qui::Window* w = window(qui::hash_label(title, qui::fnv1a64_offset_basis))) w->open = false;
            app->editor.panels->main_window.fullscreen_panel = Fullscreen_Panel::None;
            pyrelith::set_interface_scale(d.ui(), 1.0);
            // Lets a frame pass with the restored state before the next case takes its first
            // reading.
            frame();
        }
    }
}

}  // namespace commands_test
}  // namespace

namespace {
namespace commands_test {

// Menu entries perform the same ids: the command reaches its one handler.
TEST_F(Commands, MenuEntriesPerformTheirCommands) {
    struct Entry {
        std::string_view menu, command;
        // Given where the menu's text is not the command's own label, as with "Export
        // Variations...". It must match the drawn text exactly, because the entry's id is hashed
        // from it.
        std::string_view label;  // empty: the command's label
        std::function<bool(Commands&)> done;
    };
    const Entry entries[] = {
        {"Simulation", "pause", {}, [](Commands& t) { return t.app->session.project->playing; }},
        {"Simulation", "hard-reset", {}, [](Commands& t) { return int64_t(t.app->session.simulation_request) == 2; }},
        {"Simulation", "step-once", {}, [](Commands& t) { return int64_t(t.app->session.simulation_request) == 3; }},
        {"File", "open-export-variations", "Export Variations...",
         [](Commands& t) {
             const qui::Window* w = t.window(qui::hash_label("Export Variations", qui::fnv1a64_offset_basis));
             return t.app->preferences.open_window == "Export Variations" || (w && w->open);
         }},
        {"File", "quit", "Quit", [](Commands& t) { return t.d.sdl.quit; }},
    };
    for (const Entry& e : entries) {
        // Two entries are judged by the request's number, so a request left by the entry before
        // must not count.
        app->session.simulation_request = {};
        const auto title = find_title(e.menu);
        ASSERT_TRUE(title) << e.menu;
        click();
        const auto menu = open_popup();
        ASSERT_TRUE(menu) << e.menu;
        // The menu's id seeds the hash of its entries, so the same label under another menu has
        // another id. The popup therefore has to be open before the entry can be looked up.
        const std::string label = e.label.empty() ? qui::get_command_label(d.ui(), e.command) : std::string(e.label);
        const auto at = find_entry(*menu->second, qui::hash_label(label, menu->first));
        ASSERT_TRUE(at) << label;
        d.press();
        frame();
        d.release();
        frame();
        if (!e.done(*this)) frame();  // performed after the handlers: taken in the next frame
        EXPECT_TRUE(e.done(*this)) << e.command;
        // Having the effect is not enough: the command must also be taken off the pending list, or
        // a later frame could perform it again.
        EXPECT_FALSE(pending(e.command));
        EXPECT_FALSE(open_popup()) << "choosing closes the menu";
    }
}

TEST_F(Commands, HoveringAnotherTitleMovesTheOpenMenu) {
    const auto file = find_title("File");
    ASSERT_TRUE(file);
    frame();
    EXPECT_FALSE(open_popup()) << "hover alone opens nothing";
    click();
    auto menu = open_popup();
    ASSERT_TRUE(menu);
    // Copied out because menu is assigned again below, when the popup under the other title is
    // looked up.
    const uint64_t file_menu = menu->first;
    // Finding the title brings the pointer over it, and no click follows, so the change of menu
    // checked below comes from hovering.
    const auto edit = find_title("Edit");
    ASSERT_TRUE(edit);
    frame();
    menu = open_popup();
    ASSERT_TRUE(menu) << "the menu follows the mouse without a click";
    EXPECT_NE(menu->first, file_menu);
    const qui::Window* file_window = window(file_menu);
    // The first menu's window is still known by its id after the switch; it must be closed rather
    // than left standing beside the new one.
    ASSERT_TRUE(file_window);
    EXPECT_FALSE(file_window->open);
}

TEST_F(Commands, RecentProjectsListsElevenNewestAndMore) {
    auto& recent = app->preferences.recent_projects;
    // New projects go to the back of the list. With the long name pushed last there are twelve
    // entries, one more than the menu shows, so the oldest, in folder 0, drops out.
    for (int i = 0; i < 11; ++i) recent.push_back(fmt::format("/projects/{}/scene.pyrel", i));
    recent.push_back("/projects/a_rather_long_project_name_35.pyrel");
    const auto file = find_title("File");
    ASSERT_TRUE(file);
    click();
    const auto menu = open_popup();
    ASSERT_TRUE(menu);
    // One id serves twice: for the entry in the File menu and for the submenu's own window.
    const uint64_t submenu_id = qui::hash_label("Recent Projects...", menu->first);
    ASSERT_TRUE(find_entry(*menu->second, submenu_id));
    frame();
    frame();
    const qui::Window* sub = window(submenu_id);
    ASSERT_TRUE(sub && sub->open);
    const int32_t row = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
    // Eleven projects and the "More..." row make twelve rows of equal height, with nothing added
    // above or below.
    EXPECT_EQ(sub->rect.h, 12 * row) << "eleven projects and More...";
    // Wide enough for the longest name and for "More..." beside its key hint.
    qui::Context& ctx = d.ui();
    const int32_t pad = 2 * ctx.style.size(qui::Size_Id::Padding_X);
    qui_renderer::Font* bold = qui::style_font(ctx, qui::Font_Id::Font_Bold);
    qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font);
    EXPECT_GE(sub->rect.w, qui::text_width_font("a_rather_long_project_name_35.pyrel", bold) + pad);
    // The label and its key hint share a row, so their widths add up, each measured in the font it
    // is drawn with.
    EXPECT_GE(sub->rect.w, qui::text_width_font("More...", bold) + qui::text_width_font("Ctrl+Shift+O", font) + pad);
    // The ten scene.pyrel shown read apart by their folders, newest first.
    const pyrelith::Recent_Projects_Menu& shown = app->editor.panels->main_window.recent_projects;
    ASSERT_EQ(shown.labels.size(), 11u);
    EXPECT_EQ(shown.labels[0], "a_rather_long_project_name_35.pyrel");
    // The labels count down as the index goes up: index 1 is folder 10 and index 10 is folder 1.
    // The folder is added because the file names are all alike.
    for (int i = 1; i < 11; ++i) EXPECT_EQ(shown.labels[size_t(i)], fmt::format("scene.pyrel ({})", 11 - i));

    // A name of 200 characters is cut in the middle: the menu stays within
    // two fifths of the window, and the name's start and end show.
    recent.push_back("/projects/" + std::string(100, 'b') + std::string(94, 'e') + ".pyrel");
    // shown refers to the live menu state, so after these frames it holds the labels with the new
    // name in front.
    frame();
    frame();
    sub = window(submenu_id);
    ASSERT_TRUE(sub && sub->open);
    // Multiplied before dividing, to keep whole-number precision: a window 1280 wide allows 512.
    EXPECT_LE(sub->rect.w, ctx.io.window_size[0] * 2 / 5);
    const std::string& cut = shown.labels.at(0);
    EXPECT_TRUE(cut.starts_with("bbbb") && cut.ends_with("eee.pyrel") && cut.find("...") != std::string::npos) << cut;
    EXPECT_LE(qui::text_width_font(cut, bold) + pad, sub->rect.w);

    // Escape closes the open menus.
    d.tap(qui::Key::Escape);
    frame();
    frame();
    EXPECT_FALSE(open_popup());
}

TEST_F(Commands, TheCaptionIsTheStripBetweenItsControlsWhateverTheHover) {
    frame();
    const qui_sdl::Context& w = d.sdl;
    const auto file = find_title("File");
    ASSERT_TRUE(file);
    const int32_t width = d.ui().io.window_size[0];
    // Local to this test, and hides the command table's Case inside it.
    struct Case {
        const char* what;
        std::array<int32_t, 2> point;
        bool caption;
    };
    const Case cases[] = {
        {"a menu title", *file, false},
        {"the strip's middle", {width / 2, 19}, true},
        {"right of the titles", {(*file)[0] + 400, 19}, true},
        {"the close button", {width - 24, 19}, false},
        {"the minimise button", {width - 120, 19}, false},
        {"below the strip", {width / 2, 60}, false},
    };
    // Where the pointer rests does not matter: the window system asks at the
    // press, before a frame saw the pointer there.
    for (const std::array<int32_t, 2> rest : {*file, std::array<int32_t, 2>{width / 2, 19}}) {
        d.move(rest[0], rest[1]);
        frame();
        // The point asked about is passed in and mostly differs from where the pointer rests, so
        // an answer taken from the last hover would fail in one of the two rounds.
        for (const Case& c : cases) EXPECT_EQ(qui_sdl::in_caption(w, c.point), c.caption) << c.what;
    }
}

TEST_F(Commands, TransportRules) {
    // "pause" in the Export tab is taken without effect.
    perform("switch-tab-to-export");
    // The tab change needs a frame of its own, so that "pause" is performed with the Export tab
    // already showing.
    frame();
    perform("pause");
    // The frame's result tells whether playback advances, which is separate from the playing flag
    // checked next; the reset below makes the two differ.
    EXPECT_FALSE(frame());
    EXPECT_FALSE(app->session.project->playing);
    EXPECT_FALSE(pending("pause"));
    perform("switch-tab-to-viewport");
    frame();

    // "pause" toggles first, then "force-play" sets playing.
    app->session.project->playing = true;
    perform("pause");
    perform("force-play");
    // Playing starts true, "pause" makes it false and "force-play" true again. Handled the other
    // way round, the flag would end false.
    EXPECT_TRUE(frame());
    EXPECT_TRUE(app->session.project->playing);

    // A reset stops the frame's advance but not the playing flag.
    perform("reset");
    EXPECT_FALSE(frame());
    EXPECT_TRUE(app->session.project->playing);
    // The reset holds back a single frame; the next one advances again without another command.
    EXPECT_TRUE(frame());

    // "toggle-debug" outside developer mode stays pending.
    app->preferences.debug = false;
    perform("toggle-debug");
    frame();
    EXPECT_FALSE(app->editor.show_debug_window);
    // The command stays pending because the handler leaves it alone when preferences.debug is off,
    // rather than taking it and doing nothing.
    EXPECT_TRUE(pending("toggle-debug"));

    // "toggle-application-fullscreen" is taken and changes nothing.
    perform("toggle-application-fullscreen");
    frame();
    EXPECT_FALSE(pending("toggle-application-fullscreen"));
}

TEST_F(Commands, StepOnceAdvancesByTheOnlyEnabledSimulationsStep) {
    struct Step {
        std::vector<double> rates;  // one Simulation node each
        double advance;
    };
    // One Simulation at rate 30 advances by 1/30 of a second. Rate 0.5 would give 2 seconds, but
    // the step is held to 1. With no Simulation, or with two, no single rate applies and the step
    // is 1/60.
    const Step steps[] = {{{}, 1.0 / 60}, {{30}, 1.0 / 30}, {{0.5}, 1.0}, {{30, 24}, 1.0 / 60}};
    for (const Step& s : steps) {
        // Loops over a copy, as erasing from the graph's own list would upset the iteration. Each
        // node leaves the graph before it is deleted, so the graph holds no pointer to freed
        // memory.
        for (graph::Node* n : std::vector<graph::Node*>(app->session.project->graph->nodes)) {
            std::erase(app->session.project->graph->nodes, n);
            graph::delete_node(n);
        }
        for (double rate : s.rates) {
            auto* sim = static_cast<nodes::Node_Simulation*>(add("Node_Simulation"));
            sim->on = true;
            sim->timestep = rate;
        }
        // Starting from zero makes the position after the frame equal to the step itself.
        app->session.project->play_position = 0;
        app->session.project->playing = true;
        perform("step-once");
        // No advance is reported although the position moves: the step is applied by the command,
        // not by playback.
        EXPECT_FALSE(frame());
        EXPECT_FALSE(app->session.project->playing) << "left paused";
        EXPECT_EQ(int64_t(app->session.simulation_request), 3);
        EXPECT_NEAR(app->session.project->play_position, s.advance, 1e-9) << s.rates.size();
    }
}

TEST_F(Commands, InterfaceZoomAppliesInOrderAndClamps) {
    qui::Context& ctx = d.ui();
    const int32_t height = ctx.style.size(qui::Size_Id::Height);
    pyrelith::set_interface_scale(ctx, 1.6);
    perform("reset-zoom");
    perform("zoom-in");
    frame();
    // From 1.6, reset gives 1.0 and the zoom adds 0.2, making 1.2. In the opposite order the scale
    // would end at 1.0.
    EXPECT_DOUBLE_EQ(ctx.style.scale, 1.2);
    // The height is the size read at the start times 1.2, rounded once. Scaling the sizes already
    // enlarged to 1.6 would pile up rounding errors.
    EXPECT_EQ(ctx.style.size(qui::Size_Id::Height), int32_t(std::lround(height * 1.2))) << "from the default sizes";
    for (int i = 0; i < 10; ++i) {
        perform("zoom-out");
        frame();
    }
    // Four steps of 0.2 lead from 1.2 to 0.4; the other six must leave the scale at that lower
    // limit.
    EXPECT_DOUBLE_EQ(ctx.style.scale, 0.4);
    pyrelith::set_interface_scale(ctx, 2.4);
    perform("zoom-in");
    frame();
    EXPECT_DOUBLE_EQ(ctx.style.scale, 2.4);
}

TEST_F(Commands, PreviousNodeAlternatesAndSkipsDeletedNodes) {
    graph::Node* a = add("Node_Camera");
    graph::Node* b = add("Node_Camera");
    graph::Graph_Context& g = *app->session.project->graph;
    g.active_node_id = a->id;
    // Each activation gets its own frame, since the editor has to see a active and then b to know
    // which came before.
    frame();
    g.active_node_id = b->id;
    frame();
    perform("switch-to-previous-node");
    frame();
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{a->id});
    frame();
    perform("switch-to-previous-node");
    frame();
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{b->id}) << "pressed twice: back";

    // The node active before is gone: nothing is selected in its name.
    frame();
    // The node is taken out of the graph and then freed. The command must notice that the
    // remembered node is gone and leave the selection on b.
    std::erase(app->session.project->graph->nodes, a);
    graph::delete_node(a);
    perform("switch-to-previous-node");
    frame();
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{b->id});
}

TEST_F(Commands, RandomizeDrawsInsideEachRange) {
    graph::Node* osc = add("Node_Oscillator");
    const int64_t index = osc->info->parameter_name_map.at("frequency");
    graph::add_parameter_randomization(*osc, index);
    std::vector<double> seen;
    for (int i = 0; i < 4; ++i) {
        perform("randomize-parameters");
        frame();
        seen.push_back(graph::get_component_as_normalized_f64(*osc, index, 0));
    }
    // Sorting puts the smallest and largest draw at the ends, so these are equal only when all
    // four draws are the same.
    std::sort(seen.begin(), seen.end());
    EXPECT_NE(seen.front(), seen.back()) << "new values are drawn";
}

TEST_F(Commands, LoopingCheckNamesTheFirstReasonAndSwitchesLoopingOff) {
    struct Scene {
        std::string_view extra;  // a node type added, disabled
        bool upscaling;
        std::string_view reason;
    };
    // The last scene has two reasons at once and expects upscaling, which fixes the order of the
    // checks. The added nodes are disabled and still count as in use.
    const Scene scenes[] = {
        {"", false, ""},
        {"", true, "Upscaling is enabled on simulation node"},
        {"Node_Shape_Particles", false, "Shape: Particles node in use"},
        {"Node_Force_Vorticles", false, "Force: Vorticles node in use"},
        {"Node_Shape_Particles", true, "Upscaling is enabled on simulation node"},
    };
    for (const Scene& s : scenes) {
        for (graph::Node* n : std::vector<graph::Node*>(app->session.project->graph->nodes)) {
            std::erase(app->session.project->graph->nodes, n);
            graph::delete_node(n);
        }
        auto* sim = static_cast<nodes::Node_Simulation*>(add("Node_Simulation"));
        sim->on = true;
        sim->looping_mode = nodes::Simulation_Looping_Mode::Loop_Simulation;
        sim->upscaling = s.upscaling ? nodes::Upscaler_Setting::X2 : nodes::Upscaler_Setting::None;
        if (!s.extra.empty()) add(s.extra)->disabled = true;
        // Emptied so that a dialog from the scene before cannot pass for this one's.
        app->editor.dialog_box = {};
        frame();
        if (s.reason.empty()) {
            EXPECT_EQ(sim->looping_mode, nodes::Simulation_Looping_Mode::Loop_Simulation);
            EXPECT_FALSE(pyrelith::dialog_open(*app));
        } else {
            EXPECT_EQ(sim->looping_mode, nodes::Simulation_Looping_Mode::No_Looping) << s.reason;
            EXPECT_EQ(app->editor.dialog_box.title, "Simulation Looping Error");
            EXPECT_EQ(app->editor.dialog_box.detail, s.reason);
            EXPECT_EQ(app->editor.dialog_box.buttons, std::vector<std::string>{"Continue"});
        }
    }
    // Two enabled Simulation nodes: the check does nothing.
    auto* second = static_cast<nodes::Node_Simulation*>(add("Node_Simulation"));
    // The last scene's Simulation still has upscaling on and a Particles node is still there, so
    // either would switch looping off if the check ran. It applies to a single enabled Simulation,
    // and now there are two.
    second->on = true;
    second->looping_mode = nodes::Simulation_Looping_Mode::Loop_Simulation;
    app->editor.dialog_box = {};
    frame();
    EXPECT_EQ(second->looping_mode, nodes::Simulation_Looping_Mode::Loop_Simulation);
}

// The unsaved-changes prompt before quitting, updating and a new project:
// each answer, with a save that works and one that fails.
TEST_F(Commands, UnsavedChangesPromptRunsTheActionAfterSaveOrDontSave) {
    enum class Op { Quit, Update, New };
    const std::string updater = pyrelith::updater_path(tmp / "exe");
    // A script that exits at once stands where the updater is looked for, so the Update rounds
    // have something harmless to start. It needs the execute permission set below.
    pyr_test::write_file(updater, "#!/bin/sh\nexit 0\n");
    fs::permissions(updater, fs::perms::owner_all);
    for (Op op : {Op::Quit, Op::Update, Op::New}) {
        // The answer is the index of a button: 0 is Save, 1 Cancel and 2 Don't Save. With three
        // operations and two save outcomes this makes eighteen rounds.
        for (int64_t answer : {0, 1, 2}) {
            for (bool save_ok : {true, false}) {
                pyrelith::new_project_internal(*app, false);
                frame();
                d.sdl.quit = false;
                app->editor.dialog_box = {};
                // Kept for comparing addresses and not to be read through: the project it points
                // to may be gone after the answer.
                const pyrelith::Project* before = app->session.project.get();
                add("Node_Camera");
                ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph));
                // The second path lies in a folder that does not exist, which makes the save fail.
                app->session.project->path = save_ok ? std::string(tmp / "saved.pyrel") : std::string(tmp / "missing/dir/x.pyrel");
                if (op == Op::Update) {
                    // The title bar's button, found by its id under the root window.
                    app->editor.update_available = true;
                    const uint64_t root = qui::hash_label("#root_window", qui::fnv1a64_offset_basis);
                    const uint64_t button = qui::hash_label("Update Available", root);
                    bool found = false;
                    // Scans the title bar leftwards in steps of 10, a frame at each point, until
                    // the hovered id is the button's. The pointer then rests on it for the press.
                    for (int32_t x = 1270; x > 900 && !found; x -= 10) {
                        d.move(x, 19);
                        frame();
                        found = d.ui().hover_id == button;
                    }
                    ASSERT_TRUE(found);
                    d.press();
                    frame();
                    d.release();
                    frame();
                } else {
                    perform(op == Op::Quit ? "quit" : "project-new");
                    pyrelith::run_frame(*app);
                }
                ASSERT_TRUE(pyrelith::dialog_open(*app));
                EXPECT_EQ(app->editor.dialog_box.title, "Save Project");
                EXPECT_EQ(app->editor.dialog_box.message, "The current project has unsaved changes.");
                EXPECT_EQ(app->editor.dialog_box.buttons, (std::vector<std::string>{"Save", "Cancel", "Don't Save"}));
                EXPECT_FALSE(d.sdl.quit) << "nothing before the answer";
                pyrelith::dialog_press(*app, answer);
                // Don't Save runs the action whether or not a save would work, Save only when it
                // succeeds, and Cancel not at all. A failed save must keep the unsaved project
                // open.
                const bool runs = answer == 2 || (answer == 0 && save_ok);
                const std::string what = fmt::format("op {} answer {} save {}", int(op), answer, save_ok);
                // A new project shows as a different project object; quitting and updating both
                // show in the quit flag.
                if (op == Op::New) EXPECT_EQ(app->session.project.get() != before, runs) << what;
                else EXPECT_EQ(d.sdl.quit, runs) << what;
                // Removes what a successful save wrote, so the next round starts without the file;
                // removing a missing file is not an error.
                fs::remove(tmp / "saved.pyrel");
            }
        }
    }
}

}  // namespace commands_test
}  // namespace

namespace {
namespace commands_test {

TEST_F(Commands, UndoAndRedoEntriesFollowTheHistory) {
    // Opens the Edit menu and tells whether the command's entry can be found under the pointer.
    const auto reachable = [&](std::string_view command) {
        const auto edit = find_title("Edit");
        if (!edit) return false;
        click();
        const auto menu = open_popup();
        if (!menu) return false;
        const uint64_t id = qui::hash_label(qui::get_command_label(d.ui(), command), menu->first);
        const bool found = find_entry(*menu->second, id).has_value();
        // The popups are closed by hand, without choosing an entry, so the history stays as it was
        // and the next call's click opens the menu afresh.
        for (auto& [key, w] : d.ui().window_state)
            if (w->popup) w->open = false;
        frame();
        return found;
    };
    EXPECT_FALSE(reachable("undo")) << "an empty history";
    EXPECT_FALSE(reachable("redo"));
    // Shows that the lookup does find entries in this menu, so the two negative results above mean
    // something.
    EXPECT_TRUE(reachable("delete"));
    // The project's first snapshot, then an edit.
    pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph);
    add("Node_Camera");
    ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph));
    // Counted from zero: the first snapshot is 0 and the edit is 1, so there is one state to go
    // back to and none ahead for redo.
    ASSERT_EQ(app->session.project->undo.current, 1);
    EXPECT_TRUE(reachable("undo")) << "after one edit";
    EXPECT_FALSE(reachable("redo"));
}

}  // namespace commands_test
}  // namespace
