// The main window's root frame, layout and file import over headless
// frames: title and logo, dropped project files, the status strip's
// version and a failing autosave's notice, layout slots (round trips and hostile strings), drag-to-dock,
// fullscreen sections and their tour anchors, the file import's choice of
// node type and placement, and the input overlays.

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"
#include "drawn_text.hpp"

#include "main/shell/file_import.hpp"
#include "main/editor/main_window/app_operations.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "qui/layout.hpp"
#include "main/project/version.hpp"
#include "main/shell/frame.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/shortcuts.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace {
namespace main_window_test {

namespace fs = std::filesystem;
namespace pt = qui_panel_tree;
using pyrelith::Fullscreen_Panel;

class Main_Window : public main_test::Main_Window_Test {
protected:
    std::string saved_project(std::string_view name) {
        pyrelith::new_project_internal(*app, false);
        const std::string path = tmp / std::string(name);
        EXPECT_TRUE(pyrelith::save_project_as(*app, path, true));
        pyrelith::new_project_internal(*app, false);
        return path;
    }
};

TEST(Main_Window_Title, LogoFollowsTheDate) {
    struct Day {
        int month, day;
        std::string_view logo;
    };
    const Day days[] = {{10, 31, "logo_halloween"}, {10, 30, "logo"},           {12, 23, "logo"},
                        {12, 24, "logo_christmas"}, {12, 26, "logo_christmas"}, {12, 27, "logo"},
                        {11, 31, "logo"}};
    for (const Day& d : days) EXPECT_EQ(pyrelith::logo_icon(d.month, d.day), d.logo) << d.month << "/" << d.day;
}

TEST_F(Main_Window, TitleNamesTheFileAndMarksChanges) {
    pyrelith::Project& p = *app->session.project;
    auto title = pyrelith::window_title(p, false);
    EXPECT_TRUE(title.name.empty()) << "new, unchanged: no title";
    EXPECT_FALSE(title.edited);
    add("Node_Camera");
    ASSERT_TRUE(pyrelith::undo_commit(p.undo, *p.graph));
    title = pyrelith::window_title(p, false);
    EXPECT_EQ(title.name, "Untitled");
    EXPECT_TRUE(title.edited);
    p.path = "/work/shots/fire.pyrel";
    p.clean_state = p.undo.state;
    title = pyrelith::window_title(p, false);
    EXPECT_EQ(title.name, "fire.pyrel");
    EXPECT_FALSE(title.edited);
    EXPECT_EQ(pyrelith::window_title(p, true).name, "/work/shots/fire.pyrel");

    // The window system's title follows it.
    frame();
    EXPECT_EQ(app->editor.panels->main_window.system_title, "fire.pyrel - Pyrelith");
    add("Node_Camera");
    ASSERT_TRUE(pyrelith::undo_commit(p.undo, *p.graph));
    frame();
    EXPECT_EQ(app->editor.panels->main_window.system_title, "fire.pyrel (Edited) - Pyrelith");
    p.path.clear();
    p.clean_state = p.undo.state;
    frame();
    EXPECT_EQ(app->editor.panels->main_window.system_title, "Pyrelith");
}

TEST_F(Main_Window, DropsInsideTheStepWaitForTheNextTopLevelFrame) {
    const std::string a = saved_project("a.pyrel");
    frame();
    const qui::Rect graph = section("graph");
    d.move(graph.x + graph.w / 2, graph.y + graph.h / 2);
    frame();
    const pyrelith::Project* before = app->session.project.get();
    app->export_session.state.stepping = true;
    d.ui().io.dropped_files = {"/data/smoke.obj", a};
    frame();
    EXPECT_EQ(app->session.project.get(), before);
    EXPECT_TRUE(app->session.project->graph->nodes.empty());
    app->export_session.state.stepping = false;
    pyrelith::run_outside_step_queue(*app);
    EXPECT_EQ(app->session.project->path, a) << "opened once the step is over";
}

TEST_F(Main_Window, DroppedProjectFilesOpenInOrderAndOthersAreIgnored) {
    const std::string a = saved_project("a.pyrel");
    const std::string b = saved_project("b.pyrel");
    const std::string upper = tmp / "c.PYREL";
    fs::copy_file(a, upper);
    d.ui().io.dropped_files = {upper};
    frame();
    EXPECT_TRUE(app->session.project->path.empty()) << "the comparison is byte-exact";
    d.ui().io.dropped_files = {a, b};
    frame();
    EXPECT_EQ(app->session.project->path, b) << "both opened, the second last";
}

TEST_F(Main_Window, DoubleClickOnTheVersionCopiesIt) {
    // The version sits at the right end of the bottom strip.
    const int32_t y = 800 - 12;
    const uint64_t root = qui::hash_label("#root_window", qui::fnv1a64_offset_basis);
    const uint64_t version = qui::hash_label("#status_bar_version", root);
    bool found = false;
    for (int32_t x = 1275; x > 1150 && !found; x -= 3) {
        d.move(x, y);
        frame();
        found = d.ui().hover_id == version;
    }
    ASSERT_TRUE(found);
    click();
    EXPECT_TRUE(clipboard.empty()) << "a single click does nothing";
    d.click_count = 2;
    click();
    EXPECT_EQ(clipboard, pyrelith::version_text);
    const qui::Basic copied = qui::get_state(d.ui(), qui::hash_label("#status_bar_copied_time", root), {});
    EXPECT_EQ(copied.tag, qui::Basic::Tag::F64);
}

TEST_F(Main_Window, DefaultLayoutAndSectionAnchors) {
    frame();
    const qui::Rect viewport = section("viewport"), timeline = section("timeline"), graph = section("graph"),
                    parameters = section("parameters");
    EXPECT_LT(viewport.x + viewport.w, graph.x) << "viewport left, graph right";
    EXPECT_LT(viewport.y + viewport.h, timeline.y) << "timeline under the viewport";
    EXPECT_LT(graph.y + graph.h, parameters.y) << "parameters under the graph";
    EXPECT_EQ(viewport.x, timeline.x);
    EXPECT_GE(viewport.y, 38) << "under the menu bar";
    EXPECT_LE(timeline.y + timeline.h, 800 - 24) << "over the status strip";
    for (std::string_view name : pyrelith::section_names) {
        const qui::Rect* anchor = app->editor.tour_anchors.find(name);
        ASSERT_TRUE(anchor) << name;
        EXPECT_EQ(*anchor, section(name)) << name;
    }

    // Fullscreen: one section takes the area, and the anchors are gone.
    perform("toggle-fullscreen-graph");
    frame();
    frame();
    EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, Fullscreen_Panel::Graph);
    for (std::string_view name : pyrelith::section_names) EXPECT_FALSE(app->editor.tour_anchors.find(name)) << name;
}

TEST_F(Main_Window, FullscreenKeyTakesTheSectionUnderTheMouse) {
    frame();
    const qui::Rect timeline = section("timeline");
    d.move(2, 800 - 5);  // the status strip: no section
    frame();
    perform("toggle-fullscreen-under-mouse");
    frame();
    EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, Fullscreen_Panel::None);
    d.move(timeline.x + 50, timeline.y + 50);
    frame();  // still performed: the section under the mouse takes it now
    EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, Fullscreen_Panel::Timeline);
    d.move(2, 800 - 5);
    frame();
    perform("toggle-fullscreen-under-mouse");
    frame();
    EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, Fullscreen_Panel::None) << "anywhere restores the layout";
}

TEST(Main_Window_Dock, SideOfTheNearestEdgeWithTiesToTheTop) {
    const qui::Rect r{100, 100, 200, 100};
    struct Case {
        std::array<int32_t, 2> mouse;
        int side;
    };
    const Case cases[] = {
        {{200, 105}, 1}, {{200, 195}, 3}, {{105, 150}, 0}, {{295, 150}, 2},
        {{100, 100}, 1},  // corner: top before left
        {{300, 200}, 3},  // corner: bottom before right
        {{150, 150}, 1},  // top, bottom and left 50 away: top
    };
    for (const Case& c : cases)
        EXPECT_EQ(pyrelith::dock_side(r, c.mouse), c.side) << c.mouse[0] << "," << c.mouse[1];
}

TEST_F(Main_Window, DraggingAHeaderDocksTheSection) {
    frame();
    const qui::Rect graph = section("graph"), viewport = section("viewport");
    const pt::Tree before = app->editor.panel_tree;

    // Released over its own section: nothing changes, the drag ends.
    d.move(graph.x + 9, graph.y + 12);
    frame();
    d.press();
    frame();
    d.move(graph.x + 80, graph.y + 60);
    frame();
    EXPECT_NE(app->editor.panel_tree_state.dragged, 0);
    d.release();
    frame();
    EXPECT_EQ(app->editor.panel_tree_state.dragged, 0);
    EXPECT_EQ(app->editor.panel_tree, before);

    // Onto the viewport's left edge: graph left of the viewport.
    d.move(graph.x + 9, graph.y + 12);
    frame();
    d.press();
    frame();
    d.move(viewport.x + 3, viewport.y + viewport.h / 2);
    frame();
    frame();
    d.release();
    frame();
    frame();
    const qui::Rect g = section("graph"), v = section("viewport");
    EXPECT_LT(g.x, v.x);
    EXPECT_EQ(g.y, v.y);
    for (std::string_view name : pyrelith::section_names) EXPECT_NE(section(name).w, 0) << name;
    std::array<pt::Id, 4> ids{};
    for (size_t i = 0; i < 4; ++i) ids[i] = pt::panel_id(pt::default_panel_names[i]);
    pt::Tree check;
    EXPECT_TRUE(pt::load_string(check, pt::dump_string(app->editor.panel_tree), ids)) << "still exactly the four sections";
}

TEST_F(Main_Window, LayoutSlotsRoundTripAndRefuseHostileStrings) {
    auto& prefs = app->preferences;
    // A changed divider survives a trip to another slot and back.
    pt::Tree changed = app->editor.panel_tree;
    changed.bytes[1 + 5 * pt::root(changed) + 2] ^= 0x10;  // the root split's ratio
    app->editor.panel_tree = changed;
    pyrelith::ui_switch_layout(pyrelith::build_panel_layout_view(*app), 1);
    EXPECT_EQ(app->editor.panel_tree, pt::default_tree()) << "a never-used slot";
    EXPECT_EQ(prefs.layouts[0], pt::dump_string(changed));
    pyrelith::ui_switch_layout(pyrelith::build_panel_layout_view(*app), 0);
    EXPECT_EQ(app->editor.panel_tree, changed);
    EXPECT_EQ(prefs.layout_index, 0);

    // Start-up decodes the current slot.
    prefs.layout_index = 0;
    app->editor.panel_tree = {};
    pyrelith::ui_load_layout(pyrelith::build_panel_layout_view(*app));
    EXPECT_EQ(app->editor.panel_tree, changed);

    // Strings that are not exactly the four sections give the default.
    pt::Tree three = pt::default_tree();
    pt::Handle timeline = 0;
    for (pt::Handle h = 1; h <= pt::max_nodes; ++h)
        if (pt::node(three, h).kind == pt::Kind::Leaf && pt::node(three, h).id == pt::panel_id("timeline")) timeline = h;
    ASSERT_TRUE(pt::remove_leaf(three, timeline));
    pt::Tree five = pt::default_tree();
    ASSERT_TRUE(pt::split_leaf_from_id(five, 1, 2, pt::panel_id("debug")));
    pt::Tree cycle = pt::default_tree();
    cycle.bytes[1 + 5 * pt::root(cycle) + 1] = pt::root(cycle);  // a split that is its own child
    const std::string hostile[] = {
        "not base64!",     "AAAA",          pt::dump_string(three), pt::dump_string(five), pt::dump_string(cycle),
        std::string(600, 'A'),
    };
    pyr_test::Log_Capture log;
    for (const std::string& text : hostile) {
        prefs.layouts[2] = text;
        prefs.layout_index = 0;
        pyrelith::ui_switch_layout(pyrelith::build_panel_layout_view(*app), 2);
        EXPECT_EQ(app->editor.panel_tree, pt::default_tree()) << text;
        frame();
        for (std::string_view name : pyrelith::section_names) EXPECT_NE(section(name).w, 0) << name << " " << text;
        pyrelith::ui_switch_layout(pyrelith::build_panel_layout_view(*app), 0);
    }
}

TEST_F(Main_Window, ImportChoosesTheFirstTypeThatTakesTheFileAndStacksNodes) {
    pyr_test::Log_Capture log;
    graph::Graph_Context& g = *app->session.project->graph;

    // No type imports it: nothing is made, and it is said.
    EXPECT_EQ(pyrelith::ui_graph_import_file(*app, "/data/notes.txt"), nullptr);
    EXPECT_TRUE(g.nodes.empty());
    EXPECT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Import Error");
    app->editor.dialog_box = {};

    graph::Node* first = pyrelith::ui_graph_import_file(*app, "/data/Hero.OBJ");
    ASSERT_TRUE(first) << "the extension is compared in lower case";
    EXPECT_TRUE(graph::node_cast<nodes::Node_Import>(first));
    EXPECT_EQ(static_cast<nodes::Node_Import*>(first)->filename, "/data/Hero.OBJ");
    const double height = double(std::max(first->inputs.size(), first->outputs.size()) + 1) * 22 + 24;
    EXPECT_EQ(first->pos[0], 0);
    EXPECT_EQ(first->pos[1], height) << "one estimated node height below where it was made";
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{first->id});
    EXPECT_EQ(first->z_index, g.z_counter);
    EXPECT_TRUE(pending("center-graph-on-selection"));

    graph::Node* second = pyrelith::ui_graph_import_file(*app, "/data/plate.png");
    ASSERT_TRUE(graph::node_cast<nodes::Node_Camera>(second)) << "images go to the first type taking them";
    EXPECT_EQ(second->pos[0], first->pos[0]);
    EXPECT_GT(second->pos[1], first->pos[1]) << "stacked under the first";
    auto* camera = static_cast<nodes::Node_Camera*>(second);
    EXPECT_EQ(camera->backplate_filename, "/data/plate.png");
    EXPECT_TRUE(camera->use_back_plate);

    // A file given to a node of a type that takes no files changes nothing.
    graph::Node* sim = add("Node_Simulation");
    pyrelith::ui_graph_import_file_to_node(*app, *sim, "/data/other.obj");
    // A new file for an Import node replaces the old one.
    pyrelith::ui_graph_import_file_to_node(*app, *first, "/data/other.abc");
    EXPECT_EQ(static_cast<nodes::Node_Import*>(first)->filename, "/data/other.abc");
}

// Panels give files to nodes and quit through their operations; each
// reaches the application's own procedure.
TEST_F(Main_Window, OperationsGiveFilesToNodesAndQuit) {
    pyrelith::Editor_Operations& ops = pyrelith::editor_operations(*app);
    auto* camera = make<nodes::Node_Camera>();
    auto* import = make<nodes::Node_Import>();
    ops.load_camera_backplate(*camera, "/data/plate.png");
    EXPECT_EQ(camera->backplate_filename, "/data/plate.png");
    EXPECT_TRUE(camera->use_back_plate);
    ops.import_file_to_node(*import, "/data/mesh.abc");
    EXPECT_EQ(import->filename, "/data/mesh.abc");
    ops.import_file_to_node(*camera, "/data/other.png");
    EXPECT_EQ(camera->backplate_filename, "/data/other.png") << "a camera takes the file as its backplate";

    ASSERT_FALSE(d.sdl.quit);
    ops.quit();
    EXPECT_TRUE(d.sdl.quit) << "the frame loop ends after this pass";
    d.sdl.quit = false;
}

TEST_F(Main_Window, ImportFileCommandAsksAndImports) {
    main_test::chooser_script.answers.push_back(std::string("/data/mesh.fbx"));
    perform("import-file");
    pyrelith::run_frame(*app);
    ASSERT_EQ(main_test::chooser_script.titles, std::vector<std::string>{"Select File To Import"});
    ASSERT_EQ(app->session.project->graph->nodes.size(), 1u);
    EXPECT_TRUE(graph::node_cast<nodes::Node_Import>(app->session.project->graph->nodes[0]));
}

TEST_F(Main_Window, InputFeedbackKeepsSixStrokesWithTheirCommands) {
    app->editor.input_feedback = true;
    frame();
    const qui::Key keys[] = {qui::Key::F, qui::Key::U, qui::Key::Y, qui::Key::B, qui::Key::K, qui::Key::J, qui::Key::A};
    for (qui::Key k : keys) {
        d.tap(k);
        frame();
    }
    const auto& mw = app->editor.panels->main_window;
    ASSERT_EQ(mw.feedback_count, 6u) << "the oldest of seven is gone";
    EXPECT_EQ(mw.feedback[0].key_text, "A");
    EXPECT_EQ(mw.feedback[0].command, "toggle-timeline-autokey");
    EXPECT_EQ(mw.feedback[3].key_text, "B");
    EXPECT_EQ(mw.feedback[3].command, "toggle-viewport-bounding-box");
    EXPECT_EQ(mw.feedback[4].key_text, "Y");
    EXPECT_EQ(mw.feedback[4].command, "") << "an unbound stroke";
    EXPECT_EQ(mw.feedback[5].key_text, "U");

    // The software cursor comes with the feedback, on top of everything.
    const uint64_t root = qui::hash_label("#root_window", qui::fnv1a64_offset_basis);
    const qui::Window* cursor = window(qui::hash_label("##software_cursor_dummy", root));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->z_index, 268435455);
}

TEST_F(Main_Window, InputFlashCountsPresses) {
    app->editor.input_flash = true;
    frame();
    d.move(300, 300);
    for (int i = 0; i < 3; ++i) {
        d.tap(qui::Key::Y);
        frame();
    }
    EXPECT_EQ(app->editor.panels->main_window.flash_tick, 3);
    EXPECT_EQ(app->editor.panels->main_window.last_input_time, d.ui().current_time);
}

}  // namespace main_window_test
}  // namespace

#include "main/editor/main_window/callbacks.hpp"
#include "main/editor/onboarding.hpp"
#include "qui/renderer/backend.hpp"

namespace {
namespace main_window_test {

TEST(Main_Window_Callbacks, TextureFinalizerDestroysOnlyATextureThatWasMade) {
    static int destroyed = 0;
    qui_renderer::Backend backend = *qui_renderer::backend_by_name("null");
    backend.texture_destroy = [](void*, qui_renderer::Texture*) { ++destroyed; };
    auto ctx = qui::create_context();
    ctx->renderer.backend = &backend;
    pyrelith::Texture_State never{nullptr};
    pyrelith::about_image_finalizer(ctx.get(), &never);
    EXPECT_EQ(destroyed, 0);
    pyrelith::Texture_State made{reinterpret_cast<qui_renderer::Texture*>(uintptr_t(0x40))};
    pyrelith::onboarding_image_finalizer(ctx.get(), &made);
    EXPECT_EQ(destroyed, 1);
    ctx->renderer.backend = nullptr;
}

TEST_F(Main_Window, GuidedTourEntryStartsItsTour) {
    app->editor.show_guided_tours = true;
    frame();
    const uint64_t root = qui::hash_label("#root_window", qui::fnv1a64_offset_basis);
    const uint64_t entry = qui::hash_label("Basic Overview", root);
    bool found = false;
    for (int32_t y = 40; y < 400 && !found; y += 4) {
        d.move(1200, y);
        frame();
        found = d.ui().hover_id == entry;
    }
    ASSERT_TRUE(found);
    click();
    EXPECT_TRUE(app->editor.tour.running());
    EXPECT_EQ(app->editor.tour.sequence.data(), pyrelith::onboarding_basic_overview_sequence.data());
    EXPECT_FALSE(app->editor.show_guided_tours) << "the panel closes when the tour starts";

    // The tour's first step is a centred window; its anchors come from the sections.
    frame();
    EXPECT_TRUE(app->editor.tour_anchors.find("viewport"));
}

}  // namespace main_window_test
}  // namespace

namespace {
namespace main_window_test {

TEST_F(Main_Window, FileDroppedOnTheGraphBecomesANode) {
    frame();
    const qui::Rect graph = section("graph");
    d.move(graph.x + graph.w / 2, graph.y + graph.h / 2);
    frame();
    d.ui().io.dropped_files = {"/data/smoke.OBJ"};
    frame();
    ASSERT_EQ(app->session.project->graph->nodes.size(), 1u);
    EXPECT_TRUE(graph::node_cast<nodes::Node_Import>(app->session.project->graph->nodes[0]));

    const qui::Rect viewport = section("viewport");
    d.move(viewport.x + 20, viewport.y + 60);
    frame();
    d.ui().io.dropped_files = {"/data/other.obj"};
    frame();
    EXPECT_EQ(app->session.project->graph->nodes.size(), 1u) << "not over the graph";
}

}  // namespace main_window_test
}  // namespace

#include "qui/renderer/decode.hpp"

namespace {
namespace main_window_test {

// Glyphs drawn in the bottom strip this frame.
size_t strip_glyphs(qui::Context& ctx) {
    size_t n = 0;
    for (const auto& p : qui_renderer::decode_draw_list(ctx.draw_list()))
        if (p.kind == qui_renderer::Prim_Kind::Rect_Textured && p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons) &&
            p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Shadow) && p.position.y >= 800 - 24)
            ++n;
    return n;
}

TEST_F(Main_Window, HintsLiveForTheFrameThatAddedThem) {
    frame();
    const size_t version_only = strip_glyphs(d.ui());
    EXPECT_EQ(version_only, pyrelith::version_text.size()) << "only the version";
    frame([](qui::Context&) {});
    d.frame([&](qui::Context& ctx) {
        qui_status_bar::add_item(&app->editor.status_bar, "Shift+Click", "Select");
        qui_status_bar::add_item(&app->editor.status_bar, "Locked", "");
        pyrelith::ui_main(ctx, *app);
    });
    EXPECT_EQ(strip_glyphs(d.ui()), version_only + 11 + 6 + 6);
    EXPECT_TRUE(app->editor.status_bar.empty()) << "emptied after drawing";
    frame();
    EXPECT_EQ(strip_glyphs(d.ui()), version_only) << "gone unless added again";
}

// A failing autosave's notice shows first in the strip, in the error
// colour, before the hints, for as long as the autosave fails (unlike an
// export's notice, it does not go after ten seconds), and goes once it is
// cleared.
TEST_F(Main_Window, AFailingAutosavesNoticeStaysUntilAWriteSucceeds) {
    const std::string notice = "Autosave failed: No space left on device (/data/recovery.pyrel-recover)";
    app->session.recovery.failure_notice = notice;
    d.wants_update = true;  // hours pass without input, and frames still run
    const auto strip_runs = [&] {
        std::vector<main_test::Drawn_Run> out;
        for (main_test::Drawn_Run& r : main_test::drawn_text(d.ui()))
            if (r.box.y0 >= 800 - 24) out.push_back(std::move(r));
        return out;
    };
    for (const double later : {0.0, 60.0, 3600.0}) {
        SCOPED_TRACE(later);
        d.advance(later);
        d.frame([&](qui::Context& ctx) {
            qui_status_bar::add_item(&app->editor.status_bar, "Ctrl+Click", "Select");
            pyrelith::ui_main(ctx, *app);
        });
        const std::vector<main_test::Drawn_Run> runs = strip_runs();
        ASSERT_GE(runs.size(), 2u);
        EXPECT_EQ(runs[0].text, notice) << "whole, first";
        EXPECT_EQ(runs[0].color, d.ui().style.color(qui::Color_Id::Error));
        EXPECT_EQ(runs[1].text, "Ctrl+Click") << "the hints after it";
    }
    app->session.recovery.failure_notice.clear();
    frame();
    for (const main_test::Drawn_Run& r : strip_runs())
        EXPECT_EQ(r.text.find("Autosave"), std::string::npos) << r.text;
}

// A hint's key and what it does read as two words, and each hint stands
// apart from the next: "Ctrl+Click Select   MiddleClick Pan", never
// "Ctrl+ClickSelectMiddleClickPan".
TEST_F(Main_Window, HintKeysStandApartFromTheirTextsAndFromTheNextHint) {
    d.frame([&](qui::Context& ctx) {
        qui_status_bar::add_item(&app->editor.status_bar, "Ctrl+Click", "Select");
        qui_status_bar::add_item(&app->editor.status_bar, "MiddleClick", "Pan");
        pyrelith::ui_main(ctx, *app);
    });
    // The strip's glyphs left to right, in the order drawn: the four words
    // first (10, 6, 11 and 3 glyphs), the version after them.
    std::vector<std::pair<float, float>> glyphs;  // left, right
    for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
        if (p.kind == qui_renderer::Prim_Kind::Rect_Textured && p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons) &&
            p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Shadow) && p.position.y >= 800 - 24)
            glyphs.emplace_back(p.position.x, p.position.x + p.size.x);
    ASSERT_GE(glyphs.size(), 30u);
    struct Word {
        size_t first, count;
    };
    const Word words[] = {{0, 10}, {10, 6}, {16, 11}, {27, 3}};
    const auto left = [&](const Word& w) { return glyphs[w.first].first; };
    const auto right = [&](const Word& w) { return glyphs[w.first + w.count - 1].second; };
    for (const Word& w : words)
        for (size_t i = w.first + 1; i < w.first + w.count; ++i)
            EXPECT_GE(glyphs[i].first, glyphs[i - 1].first) << "a word runs left to right";
    // A gap of at least a few pixels between key and text (a space in the
    // small font), a wider one between hints.
    EXPECT_GE(left(words[1]) - right(words[0]), 3.0f) << "\"Ctrl+Click\" runs into \"Select\"";
    EXPECT_GE(left(words[3]) - right(words[2]), 3.0f) << "\"MiddleClick\" runs into \"Pan\"";
    EXPECT_GE(left(words[2]) - right(words[1]), 10.0f) << "the hints run together";
}

// Hints that outrun the strip are left out whole: a hint belongs to what
// the pointer is on, so a hint cut short ("Zoom In...") could not be read
// in a tooltip, the pointer moving onto it taking it away. At every window
// width from the smallest to 1,280, at 100 %, 175 % and 250 %, what the
// strip shows before the version is the first hints in order, each whole,
// a key never without what it does.
TEST_F(Main_Window, HintsShowWholeOrNotAtAll) {
    struct Piece {
        std::string_view text;
        bool key;  // a key with a text after it
    };
    constexpr Piece pieces[] = {
        {"Ctrl+Click", true},         {"Select nodes", false},    {"MiddleClick", true},
        {"Pan the view", false},      {"Shift+Drag", true},       {"Box select nodes", false},
        {"Locked", false},            {"Alt+Drag", true},         {"Duplicate the selection", false},
        {"RightClick", true},         {"Open the menu", false},   {"Ctrl+Wheel", true},
        {"Zoom around the pointer", false},
    };
    for (const double percent : {100.0, 175.0, 250.0}) {
        for (int32_t width = qui_sdl::min_window_width; width <= 1280; width += 9) {
            SCOPED_TRACE(std::to_string(width) + " wide at " + std::to_string(int(percent)) + " %");
            size_and_scale(width, 800, percent);
            // Through the shell's frame, which lays the window out at its size.
            for (int i = 0; i < 2; ++i) d.frame([&](qui::Context&) { pyrelith::run_frame(*app); });
            d.frame([&](qui::Context&) {
                for (size_t i = 0; i < std::size(pieces); ++i) {
                    const bool pair = pieces[i].key;
                    qui_status_bar::add_item(&app->editor.status_bar, pieces[i].text, pair ? pieces[i + 1].text : "");
                    if (pair) ++i;
                }
                pyrelith::run_frame(*app);
            });
            // The strip's text before the version (its last run, drawn
            // last), runs joined by blanks. The version's digits may stand
            // apart at a large scale: it is matched without blanks.
            const std::vector<main_test::Drawn_Run> runs = main_test::drawn_text(d.ui());
            const auto without_blanks = [](std::string_view t) {
                std::string out;
                for (char c : t)
                    if (c != ' ') out += c;
                return out;
            };
            size_t v = runs.size();
            while (v > 0 && !without_blanks(runs[v - 1].text).ends_with(pyrelith::version_text)) --v;
            ASSERT_GT(v, 0u) << "the version is drawn";
            const main_test::Drawn_Run& version_run = runs[v - 1];
            ASSERT_LE(version_run.box.x1, float(width)) << "the strip lies inside the window";
            std::string shown;
            for (size_t i = 0; i < v; ++i)
                if (runs[i].box.y0 < version_run.box.y1 && runs[i].box.y1 > version_run.box.y0)
                    shown += (shown.empty() ? "" : " ") + runs[i].text;
            // Drop the version's glyphs (and the blanks among them).
            for (size_t left = pyrelith::version_text.size(); left > 0 && !shown.empty(); shown.pop_back())
                if (shown.back() != ' ') --left;
            while (!shown.empty() && shown.back() == ' ') shown.pop_back();

            std::string_view rest = shown;
            size_t i = 0;
            for (; i < std::size(pieces) && !rest.empty(); ++i) {
                const std::string_view p = pieces[i].text;
                if (!rest.starts_with(p) || (rest.size() > p.size() && rest[p.size()] != ' ')) break;
                rest.remove_prefix(std::min(rest.size(), p.size() + 1));
            }
            EXPECT_TRUE(rest.empty()) << "\"" << shown << "\": \"" << rest << "\" is no whole hint";
            EXPECT_TRUE(i == 0 || !pieces[i - 1].key) << "\"" << shown << "\" ends in a key without its text";
            if (width == qui_sdl::min_window_width && percent == 100.0) {
                EXPECT_GT(i, 0u) << "the smallest window shows hints at 100 %";
            }
        }
    }
}

}  // namespace main_window_test
}  // namespace

#include "support/log_capture.hpp"

namespace {
namespace main_window_test {

// The built tour over the real sections: it reaches the steps that point at
// the sections and, every anchor being registered, runs to its last step.
TEST_F(Main_Window, BasicOverviewRunsToItsLastStepOverTheSections) {
    pyr_test::Log_Capture log;
    pyrelith::onboarding_start(*app, pyrelith::onboarding_basic_overview_sequence);
    ASSERT_TRUE(app->editor.tour.running());
    frame();
    EXPECT_EQ(app->editor.tour.step, 0);
    app->editor.tour.action = 1;  // "Start"
    frame();
    EXPECT_EQ(app->editor.tour.step, 1);
    frame();
    EXPECT_EQ(app->editor.tour.failures, 0) << "\"viewport\" is registered by its section";
    app->editor.tour.action = 1;
    frame();
    app->editor.tour.action = 1;
    frame();
    EXPECT_EQ(app->editor.tour.step, 3);
    // The viewport section registers its tab row and its menus.
    frame();
    EXPECT_EQ(app->editor.tour.failures, 0) << "\"viewport/tabs\" is registered by its section";
    app->editor.tour.action = 1;
    frame();
    EXPECT_EQ(app->editor.tour.step, 4);
    frame();
    EXPECT_EQ(app->editor.tour.failures, 0) << "\"viewport/dropdown_menus\" is registered by its section";
    // Onwards to the end.
    for (int i = 0; i < 200 && app->editor.tour.running(); ++i) {
        if (app->editor.tour.failures == 0) app->editor.tour.action = 1;
        frame();
    }
    EXPECT_FALSE(app->editor.tour.running());
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.find("Failure limit (16) for rect lookup"), std::string::npos) << "an anchor is missing: " << line;

    // Clicks reach the panels again once the tour is over (the graph
    // header's drag handle).
    const qui::Rect graph = section("graph");
    d.move(graph.x + 9, graph.y + 12);
    frame();
    d.press();
    frame();
    EXPECT_NE(d.ui().active_id, 0u);
    d.release();
    frame();
}

}  // namespace main_window_test
}  // namespace

#include "main/shell/updater.hpp"

namespace {
namespace main_window_test {

TEST_F(Main_Window, UpdateButtonOnlyWhileTheUpdaterCanStart) {
    app->editor.update_available = true;
    const uint64_t root = qui::hash_label("#root_window", qui::fnv1a64_offset_basis);
    const uint64_t button = qui::hash_label("Update Available", root);
    const auto shown = [&] {
        for (int32_t x = 1270; x > 900; x -= 10) {
            d.move(x, 19);
            frame();
            if (d.ui().hover_id == button) return true;
        }
        return false;
    };
    EXPECT_FALSE(shown()) << "no updater beside the program";
    const std::string updater = pyrelith::updater_path(tmp / "exe");
    pyr_test::write_file(updater, "#!/bin/sh\nexit 0\n");
    fs::permissions(updater, fs::perms::owner_all);
    d.advance(3);
    EXPECT_TRUE(shown());
}

}  // namespace main_window_test
}  // namespace

namespace {
namespace main_window_test {

// Every node type in Node Details (one node of each, every parameter at its
// default, the built-in template's graph around them) draws its widgets
// under distinct ids: two widgets sharing one would share hover and
// activation, and the debug build logs each such id every frame.
TEST_F(Main_Window, EveryNodeTypeDrawsItsWidgetsUnderDistinctIds) {
    pyrelith::new_project_internal(*app, true);
    graph::Graph_Context& g = *app->session.project->graph;
    const graph::Registry& registry = app->services.registry;
    for (graph::Type_Id type : registry.registration_order)
        if (graph::can_add_node_type_reason(g, type).ok) graph::add_node_without_selecting(g, graph::new_node(registry, type));
    ASSERT_TRUE(d.ui().check_duplicate_ids);
    // The Simulation node with its optional rows shown too.
    for (graph::Node* n : g.nodes)
        if (auto* sim = graph::node_cast<nodes::Node_Simulation>(n)) {
            sim->projection_control_mode = nodes::Projection_Control_Mode::Advanced;
            sim->visual_enable = true;
            sim->looping_mode = nodes::Simulation_Looping_Mode::Loop_Simulation;
        }
    const std::vector<graph::Node*> shown = g.nodes;
    for (graph::Node* n : shown) {
        pyr_test::Log_Capture log;
        g.active_node_id = n->id;
        app->editor.selected_node_ids = {n->id};
        for (int i = 0; i < 3; ++i) frame();
        // Node Details alone, tall enough for every row of every tab.
        for (int i = 0; i < 2; ++i)
            d.frame([&](qui::Context& ctx) {
                pyrelith::node_details::Parameters_Options options = pyrelith::node_details::build_parameters_options(*app);
                qui::push_layout(ctx, {0, 0, 1000, 60000});
                qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)}, true);
                pyrelith::node_details::parameters(ctx, &options, nullptr);
                qui::pop_layout(ctx);
            });
        for (const std::string& line : log.lines)
            if (line.find("Two widgets") != std::string::npos) ADD_FAILURE() << n->info->label << ": " << line;
    }
}

}  // namespace main_window_test
}  // namespace
