// The real program under Xvfb, driven by xdotool while a small project plays
// (its step slowed by PYRELITH_TEST_STEP_SLEEP_MS, so most of the window's
// frames run nested inside the step, where the graph is held). One run: link
// drags and Add Node searches each act once. Another: an edit followed at
// once by Ctrl+Q asks about saving; ten commands sent 40 ms apart act once
// each, in order, with undo taking back exactly the last edit; ten
// Backspaces sent 10 ms apart delete ten characters; Alt+4 then Alt+3 ends
// with the timeline fullscreen. What the program did is read back from the
// files it saved. Then New Project as it stands (the start project under the
// home screen) exports PNG frames and VDB volumes below the user's folders.
//
// Where the graph editor draws each node and pin is worked out with the
// same code and fonts, headless, for a window of the same size with the
// graph fullscreen and centred: xdotool then points at those places. The
// floating viewport stays open over the graph so that every frame changes
// the screen, which is how the driver tells that a frame has passed.

#include "main/editor/editor_panels.hpp"
#include "window_xvfb_fixture.hpp"

#include "frame_driver.hpp"
#include "reference_tools.hpp"
#include "main/editor/graph_editor/graph_editor.hpp"
#include "main/editor/graph_editor/graph_menus.hpp"
#include "main/editor/main_window/ui_main.hpp"
#include "main/example/example_graph.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/shortcuts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::wait_for;
using qui::Rect;

constexpr int window_w = 1200, window_h = 760;
constexpr int extra_shapes = 5;

// One node as the editor draws it: its rectangle and its pins' (window pixels).
struct Placed_Node {
    std::string type;
    std::string label;
    Rect rect;
    std::vector<Rect> inputs, outputs;
};

std::array<int, 2> output_grip(Rect r) { return {r.x + r.w - r.h / 2, r.y + r.h / 2}; }
std::array<int, 2> input_grip(Rect r) { return {r.x + r.h / 2, r.y + r.h / 2}; }
// A point of the node's header past its icon.
std::array<int, 2> title_point(Rect r) { return {r.x + r.w / 2, r.y + 6}; }
int brightness(int64_t rgb) { return rgb < 0 ? -1 : int((rgb >> 16 & 255) + (rgb >> 8 & 255) + (rgb & 255)); }

class Playing_Edits_Xvfb : public main_test::Window_Xvfb {
protected:
    Playing_Edits_Xvfb() { launches_program_ = true; }

    void SetUp() override {
        main_test::Window_Xvfb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(projects);
        write_project();
    }

    // A 16³ plume laid out compactly (it fits the fullscreen graph), with
    // five unlinked shapes in the first column to link by hand.
    void write_project() {
        graph::Registry registry;
        nodes::registry_init(registry);
        auto g = std::make_unique<graph::Graph_Context>(&registry);
        pyrelith::example::Graph_Builder b{registry, *g};
        auto* sphere = b.add<nodes::Node_Shape_Primitive>(220, 0);
        auto* emitter = b.add<nodes::Node_Emitter>(220, 140);
        auto* simulation = b.add<nodes::Node_Simulation>(440, 0);
        auto* volume = b.add<nodes::Node_Volume>(440, 200);
        auto* shading = b.add<nodes::Node_Shading>(660, 0);
        auto* sun = b.add<nodes::Node_Light_Directional>(660, 170);
        auto* ground = b.add<nodes::Node_Ground>(660, 270);
        auto* scene = b.add<nodes::Node_Scene>(880, 40);
        for (int i = 0; i < extra_shapes; ++i) {
            auto* s = i < 3 ? b.add<nodes::Node_Shape_Primitive>(0, 100.0 * i)
                            : b.add<nodes::Node_Shape_Primitive>(900, 160.0 + 100.0 * (i - 2));
            s->label = "Extra " + std::to_string(i);
        }
        b.link(sphere, "Shape", emitter, "Shapes");
        b.link(emitter, "Emitter", simulation, "Emitters");
        b.link(simulation, "Volume", volume, "Volume");
        b.link(volume, "Volume", scene, "Volume");
        b.link(shading, "Shading", scene, "Shading");
        b.link(sun, "Light", shading, "Lights");
        b.link(ground, "Ground", scene, "Ground");
        const graph::Integer count{16};
        simulation->num_voxels = {count, count, count};
        simulation->voxel_size = 0.8;
        emitter->simple_smoke_rate = 300;
        ASSERT_TRUE(b.ok);
        const std::optional<std::vector<uint8_t>> bytes = pyrelith::example::project_file_bytes(registry, std::move(g));
        ASSERT_TRUE(bytes);
        pyr_test::write_file(project, std::string(bytes->begin(), bytes->end()));
        graph::registry_fini(registry);
    }

    // The nodes of `path` as the editor draws them in a window of the test's
    // size, graph fullscreen, view centred on the nodes: the main window run
    // headless with the program's own code, fonts and defaults.
    std::vector<Placed_Node> graph_layout(const std::string& path) {
        pyr_test::Temp_Dir t;
        fs::create_directories(t / "exe");
        fs::create_directories(t / "home");
        auto a = std::make_unique<pyrelith::App>();
        main_test::start_services(*a, t / "exe", t / "home");
        qui_test::Frame_Driver d{window_w, window_h};
        qui::Context& ctx = d.ui();
        qui_renderer::load_style_fonts(ctx.renderer, ctx.style);
        ctx.default_style = ctx.style;
        a->gpu.window_ctx = &d.sdl;
        pyrelith::init_shortcuts(ctx);
        a->preferences.show_floating_viewport = false;
        EXPECT_TRUE(pyrelith::open_project_internal(*a, path));
        a->session.project->playing = false;
        a->editor.show_home_screen = false;
        a->editor.panels->main_window.fullscreen_panel = pyrelith::Fullscreen_Panel::Graph;
        const auto frame = [&] { d.frame([&](qui::Context& c) { pyrelith::ui_main(c, *a); }); };
        for (int i = 0; i < 3; ++i) frame();
        qui::perform_shortcut(ctx, "center-graph");
        for (int i = 0; i < 3; ++i) frame();
        std::vector<Placed_Node> out;
        const qui_graph_graph::Graph_Editor_State* s = a->editor.panels->graph_section.editor;
        EXPECT_NE(s, nullptr);
        if (s) {
            canvas_ = s->canvas_rect;
            for (const graph::Node* n : a->session.project->graph->nodes) {
                Placed_Node p;
                p.type = a->services.registry.node_traits.at(n->info->type).name;
                p.label = n->label;
                p.rect = s->rects_cache.get(n);
                for (const auto& pin : n->inputs) p.inputs.push_back(s->rects_cache.get(static_cast<const graph::Pin*>(pin.get())));
                for (const auto& pin : n->outputs) p.outputs.push_back(s->rects_cache.get(static_cast<const graph::Pin*>(pin.get())));
                out.push_back(std::move(p));
            }
        }
        a->gpu.window_ctx = nullptr;
        qui::run_finalizers(ctx);
        main_test::stop_services(*a);
        return out;
    }
    const Placed_Node& node(const std::string& type, const std::string& label = {}) {
        for (const Placed_Node& n : layout_)
            if (n.type == type && (label.empty() || n.label == label)) return n;
        ADD_FAILURE() << "no node " << type << " " << label;
        return layout_.front();
    }

    // The project as saved: node types and labels, and links per input.
    struct Saved {
        std::map<std::string, int> types;
        std::vector<std::string> labels;
        size_t emitter_shapes = 0;
        size_t nodes = 0;
    };
    Saved read_saved(const std::string& path) {
        pyr_test::Temp_Dir t;
        fs::create_directories(t / "exe");
        fs::create_directories(t / "home");
        auto a = std::make_unique<pyrelith::App>();
        main_test::start_services(*a, t / "exe", t / "home");
        Saved saved;
        pyrelith::Load_Result r = pyrelith::load_project_from_file(pyrelith::project_context(*a), path);
        EXPECT_TRUE(r.project) << path;
        if (r.project) {
            for (const graph::Node* n : r.project->graph->nodes) {
                const std::string type = a->services.registry.node_traits.at(n->info->type).name;
                ++saved.types[type];
                saved.labels.push_back(n->label);
                if (type == "Node_Emitter")
                    if (const graph::Input_Pin* in = graph::find_input_pin_by_label(*n, "Shapes"))
                        saved.emitter_shapes = in->raw_links.size();
            }
            saved.nodes = r.project->graph->nodes.size();
        }
        r.project.reset();
        main_test::stop_services(*a);
        return saved;
    }

    void start() {
        write_config(20, 10, window_w, window_h, "show_floating_viewport = true\n");
        start_program({project}, {"PYRELITH_TEST_STEP_SLEEP_MS=60"});
        ASSERT_TRUE(wait_for([&] { return title() == "edits.pyrel - Pyrelith"; }, 60s)) << title() << log();
        ASSERT_TRUE(frames_pass(2)) << "the project does not play";
        // The graph fullscreen, centred as the layout above has it.
        keys({"alt+2"});
        settle(2);
        keys({"ctrl+shift+g"});
        settle(3);
    }
    // The floating viewport (shown over the fullscreen graph) draws the
    // playing project anew in every frame, so each frame changes the screen.
    void settle(int n = 1) { frames_pass(n); }
    // Where the floating viewport covers the graph: 400 x 300 at the top
    // right, below the panel header (with a margin for the padding).
    static bool under_floating_viewport(int x, int y) { return x > window_w - 440 && y < 84 + 300 + 20; }
    // A drag whose steps (press, move, release) each reach a frame of their own.
    void drag(std::array<int, 2> from, std::array<int, 2> to) {
        move(from[0], from[1]);
        settle();
        xdo({"mousedown", "1"});
        settle();
        move(to[0], to[1]);
        settle();
        xdo({"mouseup", "1"});
        settle();
    }
    void click_at(std::array<int, 2> p, const char* button = "1") {
        move(p[0], p[1]);
        settle();
        xdo({"click", button});
        settle();
    }
    // Saves with Ctrl+S and waits for the file to change.
    void save_and_wait() {
        const auto before = fs::last_write_time(project);
        keys({"ctrl+s"});
        ASSERT_TRUE(wait_for([&] { return fs::last_write_time(project) != before; }, 60s)) << log();
        std::this_thread::sleep_for(300ms);
    }
    // The k-th free point of the canvas, row by row from the top left:
    // clear of every node by 30 pixels, and far enough right of or below
    // the points before it that the node added at one of them, placed at
    // the nearest free place, does not cover the next.
    std::array<int, 2> empty_point(int k) {
        std::vector<std::array<int, 2>> chosen;
        for (int y = canvas_.y + 40; y < canvas_.y + canvas_.h - 40; y += 37)
            for (int x = canvas_.x + 60; x < canvas_.x + canvas_.w - 60; x += 53) {
                bool clear = true;
                for (const Placed_Node& n : layout_)
                    if (x > n.rect.x - 30 && x < n.rect.x + n.rect.w + 30 && y > n.rect.y - 30 && y < n.rect.y + n.rect.h + 30)
                        clear = false;
                if (under_floating_viewport(x, y)) clear = false;
                for (const auto& [cx, cy] : chosen)
                    if (std::abs(x - cx) < 240 && std::abs(y - cy) < 120) clear = false;
                if (!clear) continue;
                if (int(chosen.size()) == k) return {x, y};
                chosen.push_back({x, y});
            }
        ADD_FAILURE() << "no empty canvas";
        return {canvas_.x + 5, canvas_.y + 5};
    }
    std::vector<std::string> numbered_files() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(projects)) {
            const std::string name = e.path().filename();
            if (name.rfind("edits_", 0) == 0 && name.ends_with(".pyrel")) out.push_back(e.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string projects = tmp / "projects";
    std::string project = projects + "/edits.pyrel";
    // The layout worked out headless, checked to lie inside the canvas,
    // then the program started on the project, playing, graph fullscreen
    // (the nodes the tests point at lie clear of the floating viewport).
    void lay_out_and_start() {
        layout_ = graph_layout(project);
        ASSERT_FALSE(layout_.empty());
        for (const Placed_Node& n : layout_)
            ASSERT_TRUE(n.rect.x >= canvas_.x && n.rect.y >= canvas_.y && n.rect.x + n.rect.w <= canvas_.x + canvas_.w &&
                        n.rect.y + n.rect.h <= canvas_.y + canvas_.h)
                << n.type << " " << n.label << " lies outside the canvas: " << n.rect.x << "," << n.rect.y << " "
                << n.rect.w << "x" << n.rect.h << " in " << canvas_.x << "," << canvas_.y << " " << canvas_.w << "x"
                << canvas_.h;
        start();
    }

    std::vector<Placed_Node> layout_;
    Rect canvas_;
};

// Two runs, each short enough for the test time limit: the pointer's
// gestures, then the keys.
TEST_F(Playing_Edits_Xvfb, LinkDragsAndAddedNodesActOnceWhilePlaying) {
    lay_out_and_start();
    ASSERT_FALSE(HasFatalFailure());
    screenshot("playing_edits_graph");

    // Five links drawn from the extra shapes into the emitter's Shapes input.
    const Placed_Node& emitter = node("Node_Emitter");
    for (int i = 0; i < extra_shapes; ++i) {
        const Placed_Node& shape = node("Node_Shape_Primitive", "Extra " + std::to_string(i));
        drag(output_grip(shape.outputs.at(0)), input_grip(emitter.inputs.at(0)));
    }
    // Five nodes added by the Add Node search, each at an empty place.
    const std::string query = "Constant";
    std::string added_type;
    {
        graph::Registry registry;
        nodes::registry_init(registry);
        graph::Graph_Context g(&registry);
        std::vector<qui_graph_graph::Add_Node_Match> matches;
        qui_graph_graph::add_node_search_matches(g, query, matches);
        ASSERT_FALSE(matches.empty());
        added_type = registry.node_traits.at(matches[0].info->type).name;
        graph::registry_fini(registry);
    }
    for (int i = 0; i < 5; ++i) {
        click_at(empty_point(i), "3");
        settle(2);  // the menu and its search box
        xdo({"type", "--delay", "20", query});
        settle();
        keys({"Return"});
        settle();
    }
    screenshot("playing_edits_added");
    save_and_wait();
    ASSERT_FALSE(HasFatalFailure());
    Saved saved = read_saved(project);
    EXPECT_EQ(saved.emitter_shapes, size_t(1 + extra_shapes)) << "five drags, five links";
    EXPECT_EQ(saved.types[added_type], 5) << "five searches, five " << added_type << " nodes";
    EXPECT_EQ(saved.nodes, layout_.size() + 5);
    keys({"ctrl+q"});
    EXPECT_EQ(wait_exit(60s), 0) << "saved: no prompt\n" << log();
}

TEST_F(Playing_Edits_Xvfb, KeysAndCommandsActOnceInOrderWhilePlaying) {
    lay_out_and_start();
    ASSERT_FALSE(HasFatalFailure());

    // An edit, then Ctrl+Q 30 ms later: the Save prompt, over a darkened
    // editor; "Cancel" leaves the program and the file as they were.
    const Placed_Node& extra = node("Node_Shape_Primitive", "Extra 4");
    click_at(title_point(extra.rect));
    const auto written = fs::last_write_time(project);
    const int probe_x = canvas_.x + 8, probe_y = canvas_.y + canvas_.h - 8;
    const int before = brightness(pixel(probe_x, probe_y));
    keys({"Delete", "ctrl+q"}, 30);
    EXPECT_TRUE(wait_for([&] { return brightness(pixel(probe_x, probe_y)) < before - 30; }, 20s))
        << "no Save prompt after an edit and Ctrl+Q 30 ms apart\n" << log();
    screenshot("playing_edits_quit_prompt");
    ASSERT_TRUE(alive()) << log();
    move(window_w / 2 + 18, window_h / 2 + 67);
    std::this_thread::sleep_for(300ms);
    xdo({"click", "1"});
    EXPECT_TRUE(wait_for([&] { return brightness(pixel(probe_x, probe_y)) >= before - 10; }, 20s));
    ASSERT_TRUE(alive()) << log();
    EXPECT_EQ(fs::last_write_time(project), written) << "the project file is unchanged";

    // Ten commands 40 ms apart on a selected node: each numbered save shows
    // the graph as the commands before it left it, so Ctrl+Z took back only
    // the Delete that came right before it.
    click_at(title_point(node("Node_Shape_Primitive", "Extra 3").rect));
    keys({"alt+shift+s", "ctrl+d", "alt+shift+s", "Delete", "alt+shift+s", "ctrl+z", "alt+shift+s", "ctrl+shift+z",
          "alt+shift+s", "alt+4"},
         40);
    EXPECT_TRUE(wait_for([&] { return numbered_files().size() == 5; }, 60s)) << numbered_files().size() << log();
    std::this_thread::sleep_for(500ms);
    const std::vector<std::string> files = numbered_files();
    ASSERT_EQ(files.size(), 5u);
    const size_t n = layout_.size() - 1;  // the Delete before Ctrl+Q stayed
    const size_t want[] = {n, n + 1, n, n + 1, n};
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_saved(files[i]).nodes, want[i]) << files[i];

    // Node Details fullscreen (the last command above), then Alt+4 and Alt+3
    // in one go: the timeline ends fullscreen, as Alt+3 alone gives it.
    settle(2);
    const auto header = [&] { return pixels(0, 38, 300, 24); };
    // 5 ms apart, well inside one frame: with no delay the X server stamps
    // Alt's release and its next press with the same millisecond, which the
    // window system reports as Alt auto-repeating (no hand can do that).
    keys({"alt+4", "alt+3"}, 5);
    settle(3);
    const std::vector<int64_t> quick = header();
    screenshot("playing_edits_timeline_fullscreen");
    keys({"alt+3"});
    settle(3);
    keys({"alt+3"});
    settle(3);
    EXPECT_EQ(header(), quick) << "the timeline's header, as after Alt+3 alone";
    keys({"alt+3"});
    settle(2);
    keys({"alt+2"});
    settle(3);

    // Rename a node, then ten Backspaces 10 ms apart: ten characters go.
    click_at(title_point(node("Node_Shape_Primitive", "Extra 2").rect));
    keys({"F2"});
    settle(2);
    xdo({"type", "--delay", "10", "abcdefghijklmnop"});
    settle(2);
    keys(std::vector<std::string>(10, "BackSpace"), 10);
    settle(2);
    keys({"Return"});
    settle(2);
    const std::string numbered = numbered_files().back();
    const auto numbered_time = fs::last_write_time(numbered);
    keys({"ctrl+s"});
    ASSERT_TRUE(wait_for([&] { return fs::last_write_time(numbered) != numbered_time; }, 60s)) << log();
    std::this_thread::sleep_for(300ms);
    const Saved renamed = read_saved(numbered);
    EXPECT_NE(std::find(renamed.labels.begin(), renamed.labels.end(), "abcdef"), renamed.labels.end())
        << "the renamed node keeps six of its sixteen characters";

    keys({"ctrl+q"});
    EXPECT_EQ(wait_exit(60s), 0) << log();
}

// New Project, untouched: its Render and VDB Export nodes, chosen and
// exported (Ctrl+Shift+E, as their Export Now buttons do), write frames
// and volumes below the user's documents (HOME here), which the reference
// tools read.
TEST_F(Playing_Edits_Xvfb, NewProjectExportsAsItStands) {
    {
        auto a = std::make_unique<pyrelith::App>();
        fs::create_directories(tmp / "layout_exe");
        fs::create_directories(tmp / "layout_home");
        main_test::start_services(*a, tmp / "layout_exe", tmp / "layout_home");
        a->gpu.gl_renderer = "llvmpipe";
        const std::vector<uint8_t> image = pyrelith::builtin_template_image(*a);
        pyr_test::write_file(tmp / "template.pyrel", std::string(image.begin(), image.end()));
        main_test::stop_services(*a);
    }
    layout_ = graph_layout(tmp / "template.pyrel");
    ASSERT_FALSE(layout_.empty());
    write_config(20, 10, window_w, window_h, "show_floating_viewport = false\n");
    start_program({});
    ASSERT_TRUE(wait_for([&] { return title() == "Pyrelith"; }, 60s)) << title() << log();
    std::this_thread::sleep_for(2s);
    // The home screen shows over the start project, which is New Project's
    // scene: "Return to Project" (right of the logo and the home button).
    screenshot("new_project_home");
    move(140, 19);
    std::this_thread::sleep_for(300ms);
    click();
    std::this_thread::sleep_for(2s);
    keys({"alt+2"});
    std::this_thread::sleep_for(2s);
    keys({"ctrl+shift+g"});
    std::this_thread::sleep_for(2s);
    screenshot("new_project_graph");

    // The scene is wider than the window: a node at the edge is clicked on
    // the part of its header the canvas shows.
    const auto title_at = [&](const Placed_Node& n) {
        std::array<int, 2> p = title_point(n.rect);
        p[0] = std::clamp(p[0], canvas_.x + 20, canvas_.x + canvas_.w - 20);
        return p;
    };
    const std::array<int, 2> render = title_at(node("Node_Render")), vdb = title_at(node("Node_Export_VDB"));
    move(render[0], render[1]);
    std::this_thread::sleep_for(300ms);
    click();
    std::this_thread::sleep_for(1s);
    move(vdb[0], vdb[1]);
    std::this_thread::sleep_for(300ms);
    xdo({"keydown", "ctrl"});
    click();
    xdo({"keyup", "ctrl"});
    std::this_thread::sleep_for(1s);
    screenshot("new_project_chosen");
    keys({"ctrl+shift+e"});

    const std::string images = data + "/Pyrelith/Untitled/images", volumes = data + "/Pyrelith/Untitled/volumes";
    const auto count = [](const std::string& dir, std::string_view ext) {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ext) ++n;
        return n;
    };
    EXPECT_TRUE(wait_for([&] { return count(images, ".png") >= 3 && count(volumes, ".vdb") >= 3; }, 240s))
        << count(images, ".png") << " images, " << count(volumes, ".vdb") << " volumes\n" << log();
    screenshot("new_project_exporting");
    std::this_thread::sleep_for(1s);
    for (const char* f : {"Untitled_00000", "Untitled_00001"}) {
        EXPECT_TRUE(main_test::png_ok(images + "/" + f + ".png")) << f;
        EXPECT_TRUE(main_test::vdb_ok(volumes + "/" + f + ".vdb")) << f;
    }
    EXPECT_EQ(log().find("Export Error"), std::string::npos) << log();
}

}  // namespace
