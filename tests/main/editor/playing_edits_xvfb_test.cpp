// The real program under Xvfb, driven by xdotool while a small project plays
// (its step slowed by PYRELITH_TEST_STEP_SLEEP_MS, so most of the window's
// frames run nested inside the step, where the graph is held). One run: link
// drags and Add Node searches each act once. Another: an edit followed at
// once by Ctrl+Q asks about saving; ten commands sent 40 ms apart act once
// each, in order, with undo taking back exactly the last edit; ten
// Backspaces sent 10 ms apart delete ten characters; Alt+4 then Alt+3 ends
// with the timeline fullscreen. A third: gestures that each reach one frame
// whole (a link drag, a double-click, a click and Delete) act as if made
// slowly. What the program did is read back from the files it saved. Then
// New Project as it stands (the start project under the home screen)
// exports PNG frames and VDB volumes below the user's folders.
//
// Every node, pin, button and empty place of the canvas is found in the
// state the program writes after each frame, and every gesture waits for
// the frames that saw its steps.

#include "window_xvfb_fixture.hpp"

#include "reference_tools.hpp"
#include "graph/links.hpp"
#include "main/editor/graph_editor/graph_menus.hpp"
#include "main/example/example_graph.hpp"
#include "main/shell/project_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

namespace {
namespace playing_edits_xvfb_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::Frame_State;
using main_test::Shown;
using main_test::long_wait;
using main_test::wait_for;

constexpr int window_w = 1100, window_h = 720;
constexpr int extra_shapes = 5;
// The emitter the extra shapes are linked into.
constexpr const char* emitter_label = "Smoke Source";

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
        emitter->label = emitter_label;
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
        node_count_ = g->nodes.size();
        const std::optional<std::vector<uint8_t>> bytes = pyrelith::example::project_file_bytes(registry, std::move(g));
        ASSERT_TRUE(bytes);
        pyr_test::write_file(project, std::string(bytes->begin(), bytes->end()));
        graph::registry_fini(registry);
    }

    // The project as saved: node types and labels, the names the graph
    // editor shows for the first node of each type, and links per input.
    struct Saved {
        std::map<std::string, int> types;
        std::map<std::string, std::string> shown;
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
                saved.shown.emplace(type, n->label.empty() ? std::string(n->info->label) : n->label);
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

    // A pin of a graph node, by the name the program draws it with.
    static std::string pin(std::string_view node, std::string_view pin) {
        return std::string(node) + " / " + std::string(pin);
    }
    // Where a link from extra shape `i`'s output to the emitter's Shapes
    // input starts and ends, as the program draws the two pins (the pointer
    // rests on the start); nothing (a failure added) when either is not found.
    std::optional<std::pair<std::array<int, 2>, std::array<int, 2>>> link_ends(int i) {
        const std::string from = pin("Extra " + std::to_string(i), "Shape");
        const std::optional<std::array<int, 2>> start = point_at(from);
        if (!start) return std::nullopt;
        std::optional<std::array<int, 2>> target;
        if (!wait_state([&](const Frame_State& s) {
                const Shown* in = s.widget(pin(emitter_label, "Shapes"));
                return in && (target = s.free_point(*in));
            })) {
            ADD_FAILURE() << "no " << pin(emitter_label, "Shapes") << "\n" << seen();
            return std::nullopt;
        }
        return std::pair{*start, *target};
    }
    // The graph alone in the window, centred on its nodes, every one of
    // `names` drawn whole enough to show its header.
    void graph_fullscreen(const std::vector<std::string>& names) {
        ASSERT_TRUE(keys_seen({"alt+2"})) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.panel("#node_graph") && !s.widget("viewport"); }))
            << "the graph did not go fullscreen\n" << seen();
        ASSERT_TRUE(keys_seen({"ctrl+shift+g"})) << seen();
        // Centring glides: the view has settled when two frames apart show
        // the nodes at the same places.
        std::vector<qui::Rect> last;
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            std::vector<qui::Rect> now;
            for (const std::string& n : names)
                if (const Shown* w = s.node(n)) now.push_back(w->rect);
            const bool settled = now.size() == names.size() && now == last;
            last = std::move(now);
            return settled;
        })) << "the nodes did not come to rest on the canvas\n" << seen();
    }
    // Saves with Ctrl+S and waits until the file changed and the title no
    // longer says "(Edited)".
    void save_and_wait(const std::string& path) {
        const auto before = fs::last_write_time(path);
        ASSERT_TRUE(keys_seen({"ctrl+s"})) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            return fs::last_write_time(path) != before && s.title == fs::path(path).filename().string() + " - Pyrelith";
        })) << seen();
    }
    // Nodes the graph shows selected.
    static size_t selected_nodes(const Frame_State& s) {
        return size_t(std::count_if(s.widgets.begin(), s.widgets.end(),
                                    [](const Shown& w) { return w.has("node") && w.has("selected"); }));
    }
    // Sends xdotool's steps in one go, none waiting for a frame, so that a
    // slow frame receives several of them; waits for the frames that took
    // `presses` more presses and `keys` more key strokes.
    bool at_once(const std::vector<std::string>& steps, int64_t presses, int64_t keys = 0) {
        const Frame_State before = state();
        if (xdo(steps) != 0) return false;
        return wait_state([&](const Frame_State& s) {
            return s.presses >= before.presses + presses && s.releases >= before.releases + presses &&
                   s.keys >= before.keys + keys;
        });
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
    // The program on the project, playing, with the graph fullscreen.
    void start() {
        write_config(20, 10, window_w, window_h, "show_floating_viewport = false\n");
        start_playing(project, {"PYRELITH_TEST_STEP_SLEEP_MS=60"}, [](const Frame_State& s) { return s.position > 0; });
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> names{emitter_label};
        for (int i = 0; i < extra_shapes; ++i) names.push_back("Extra " + std::to_string(i));
        graph_fullscreen(names);
    }

    std::string projects = tmp / "projects";
    std::string project = projects + "/edits.pyrel";
    size_t node_count_ = 0;
};

// Two runs, each short enough for the test time limit: the pointer's
// gestures, then the keys.
TEST_F(Playing_Edits_Xvfb, LinkDragsAndAddedNodesActOnceWhilePlaying) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    screenshot("playing_edits_graph");

    // Five links drawn from the extra shapes into the emitter's Shapes
    // input, each from where the program draws the two pins.
    for (int i = 0; i < extra_shapes; ++i) {
        const std::string from = pin("Extra " + std::to_string(i), "Shape");
        const auto ends = link_ends(i);
        ASSERT_TRUE(ends) << from;
        const auto& [start, target] = *ends;
        ASSERT_TRUE(drag(start, target)) << from << "\n" << seen();
    }
    // Five nodes added by the Add Node search, each at an empty place of
    // the canvas, clear of the nodes and of the places used before.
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
    std::vector<std::array<int, 2>> used;
    for (int i = 0; i < 5; ++i) {
        std::optional<std::array<int, 2>> place;
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            const Shown* canvas = s.panel("#node_graph");
            return canvas && (place = s.empty_point(*canvas, 40, used, {240, 120}));
        })) << "no empty canvas\n" << seen();
        used.push_back(*place);
        ASSERT_TRUE(click_at(*place, "3")) << seen();
        // The menu opens with its search box focused; Return adds the first
        // match and closes it.
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.focus == "Search"; })) << "no Add Node menu\n"
                                                                                            << seen();
        ASSERT_TRUE(type_seen(query)) << seen();
        EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.focus_text == query; })) << seen();
        ASSERT_TRUE(keys_seen({"Return"})) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.focus.empty(); })) << "the menu stayed\n" << seen();
    }
    screenshot("playing_edits_added");
    save_and_wait(project);
    ASSERT_FALSE(HasFatalFailure());
    Saved saved = read_saved(project);
    EXPECT_EQ(saved.emitter_shapes, size_t(1 + extra_shapes)) << "five drags, five links";
    EXPECT_EQ(saved.types[added_type], 5) << "five searches, five " << added_type << " nodes";
    EXPECT_EQ(saved.nodes, node_count_ + 5);
    keys({"ctrl+q"});
    EXPECT_EQ(wait_exit(long_wait), 0) << "saved: no prompt\n" << log();
}

TEST_F(Playing_Edits_Xvfb, KeysAndCommandsActOnceInOrderWhilePlaying) {
    start();
    ASSERT_FALSE(HasFatalFailure());

    // An edit, then Ctrl+Q 30 ms later: the Save prompt, a modal window
    // over the editor; "Cancel" leaves the program and the file as they were.
    select_node("Extra 4");
    ASSERT_FALSE(HasFatalFailure());
    const auto written = fs::last_write_time(project);
    ASSERT_TRUE(keys_seen({"Delete", "ctrl+q"}, 30)) << seen();
    std::string prompt;
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        for (const Shown& w : s.windows)
            if (w.has("modal") && s.widget("Cancel", w.name)) prompt = w.name;
        return !prompt.empty();
    })) << "no Save prompt after an edit and Ctrl+Q 30 ms apart\n" << seen();
    screenshot("playing_edits_quit_prompt");
    ASSERT_TRUE(alive()) << log();
    ASSERT_TRUE(click_on("Cancel", prompt)) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return !s.window(prompt); })) << seen();
    ASSERT_TRUE(alive()) << log();
    EXPECT_EQ(fs::last_write_time(project), written) << "the project file is unchanged";

    // Ten commands 40 ms apart on a selected node: each numbered save shows
    // the graph as the commands before it left it, so Ctrl+Z took back only
    // the Delete that came right before it.
    select_node("Extra 3");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"alt+shift+s", "ctrl+d", "alt+shift+s", "Delete", "alt+shift+s", "ctrl+z", "alt+shift+s",
                           "ctrl+shift+z", "alt+shift+s", "alt+4"},
                          40))
        << seen();
    // The fifth file is made empty first and written in the frame that
    // names it in the title.
    EXPECT_TRUE(wait_state([&](const Frame_State& s) {
        const std::vector<std::string> files = numbered_files();
        return files.size() == 5 && s.title == fs::path(files.back()).filename().string() + " - Pyrelith";
    })) << numbered_files().size() << "\n" << seen();
    const std::vector<std::string> files = numbered_files();
    ASSERT_EQ(files.size(), 5u);
    const size_t n = node_count_ - 1;  // the Delete before Ctrl+Q stayed
    const size_t want[] = {n, n + 1, n, n + 1, n};
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_saved(files[i]).nodes, want[i]) << files[i];

    // Node Details fullscreen (the last command above: its tab selected and
    // no timeline; the redone Delete took the selected node, so it has no
    // rows to show), then Alt+4 and Alt+3 in one go: the timeline ends
    // fullscreen, as Alt+3 alone gives it.
    const auto only = [](const Frame_State& s, bool parameters, bool timeline) {
        bool details = false;
        for (const Shown& w : s.widgets)
            details = details || (w.name == "Node Details" && w.has("tab") && w.has("selected"));
        return details == parameters && (s.widget("##play/pause") != nullptr) == timeline &&
               !s.panel("#node_graph") && !s.widget("viewport");
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return only(s, true, false); }))
        << "Node Details is not fullscreen\n" << seen();
    // 5 ms apart, well inside one frame: with no delay the X server stamps
    // Alt's release and its next press with the same millisecond, which the
    // window system reports as Alt auto-repeating (no hand can do that).
    ASSERT_TRUE(keys_seen({"alt+4", "alt+3"}, 5)) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return only(s, false, true); }))
        << "the timeline is not fullscreen\n" << seen();
    screenshot("playing_edits_timeline_fullscreen");
    ASSERT_TRUE(keys_seen({"alt+3"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.panel("#node_graph") && s.widget("##play/pause"); }))
        << "the sections are not back\n" << seen();
    std::vector<std::string> names{emitter_label};
    for (int i = 0; i < 3; ++i) names.push_back("Extra " + std::to_string(i));
    graph_fullscreen(names);
    ASSERT_FALSE(HasFatalFailure());

    // Rename a node, then ten Backspaces 10 ms apart: ten characters go.
    select_node("Extra 2");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"F2"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.focus == "#rename"; })) << seen();
    ASSERT_TRUE(type_seen("abcdefghijklmnop", 10)) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.focus_text == "abcdefghijklmnop"; })) << seen();
    ASSERT_TRUE(keys_seen(std::vector<std::string>(10, "BackSpace"), 10)) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.focus_text == "abcdef"; })) << seen();
    ASSERT_TRUE(keys_seen({"Return"})) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.focus.empty() && s.node("abcdef"); })) << seen();
    save_and_wait(numbered_files().back());
    ASSERT_FALSE(HasFatalFailure());
    const Saved renamed = read_saved(numbered_files().back());
    EXPECT_NE(std::find(renamed.labels.begin(), renamed.labels.end(), "abcdef"), renamed.labels.end())
        << "the renamed node keeps six of its sixteen characters";

    keys({"ctrl+q"});
    EXPECT_EQ(wait_exit(long_wait), 0) << log();
}

// Gestures quicker than the frames while the project plays: a link drag
// whose press, four moves and release all reach one frame links (and box-
// selects nothing), a double-click within one frame renames, and a click
// followed at once by Delete deletes the node clicked.
TEST_F(Playing_Edits_Xvfb, GesturesWithinOneFrameActWhilePlaying) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(selected_nodes(state()), 0u) << seen();
    for (int i = 0; i < extra_shapes; ++i) {
        const std::string from = pin("Extra " + std::to_string(i), "Shape");
        const auto ends = link_ends(i);
        ASSERT_TRUE(ends) << from;
        const auto& [start, target] = *ends;
        std::vector<std::string> steps{"mousedown", "1"};
        for (int k = 1; k <= 4; ++k) {
            const int x = start[0] + (target[0] - start[0]) * k / 4;
            const int y = start[1] + (target[1] - start[1]) * k / 4;
            steps.insert(steps.end(), {"mousemove", "--window", id_, std::to_string(x), std::to_string(y)});
        }
        steps.insert(steps.end(), {"mouseup", "1"});
        ASSERT_TRUE(at_once(steps, 1)) << from << "\n" << seen();
        EXPECT_EQ(selected_nodes(state()), 0u) << "the drag from " << from << " made a box selection\n" << seen();
    }
    // Links drawn inside the step join the graph at the next top-level frame.
    const int64_t top = state().top_frame;
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.top_frame >= top + 2; })) << seen();
    screenshot("playing_edits_quick_links");

    // Two clicks on a node's title in one go: a double-click, which renames
    // the node; Escape leaves the name as it was.
    // The last drag left the pointer on the emitter's input, whose tooltip
    // may lie over the node: the pointer rests on the empty canvas first,
    // until no tooltip is shown.
    ASSERT_TRUE(point_to_empty_graph(40)) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) {
        return std::none_of(s.windows.begin(), s.windows.end(),
                            [](const Shown& w) { return w.name == "#tooltip"; });
    })) << "the tooltip stayed\n" << seen();
    // The title takes no hover of its own: the node under it does.
    std::optional<std::array<int, 2>> title;
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        const Shown* t = s.widget("Extra 1 / title");
        return t && (title = s.free_point(*t));
    })) << "no title to point at\n" << seen();
    ASSERT_TRUE(point_to(*title)) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.hover == "Extra 1"; })) << seen();
    ASSERT_TRUE(at_once({"mousedown", "1", "mouseup", "1", "mousedown", "1", "mouseup", "1"}, 2)) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.focus == "#rename"; }))
        << "a double-click within one frame did not rename\n" << seen();
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.focus.empty() && s.node("Extra 1"); })) << seen();

    // A click on a node and Delete in one go: the node goes.
    ASSERT_TRUE(point_at([&](const Frame_State& s) { return s.node("Extra 2"); }, "Extra 2")) << seen();
    ASSERT_TRUE(at_once({"click", "1", "key", "Delete"}, 1, 1)) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return !s.node("Extra 2") && s.node("Extra 1"); }))
        << "Delete right after a click did not delete the node\n" << seen();

    save_and_wait(project);
    ASSERT_FALSE(HasFatalFailure());
    const Saved saved = read_saved(project);
    // The first shape's link and the five drawn, less the deleted node's.
    EXPECT_EQ(saved.emitter_shapes, size_t(1 + extra_shapes - 1)) << "five quick drags, five links";
    EXPECT_EQ(saved.nodes, node_count_ - 1) << "one node deleted";
    EXPECT_NE(std::find(saved.labels.begin(), saved.labels.end(), "Extra 1"), saved.labels.end());
    EXPECT_EQ(std::find(saved.labels.begin(), saved.labels.end(), "Extra 2"), saved.labels.end());
    keys({"ctrl+q"});
    EXPECT_EQ(wait_exit(long_wait), 0) << "saved: no prompt\n" << log();
}

// SIGTERM (a session's end, a service manager, `timeout`) while the Save
// prompt waits after an edit: nobody can answer it, so the program ends at
// once through its normal shut-down, status 0, the project file as it was
// and the edit kept in the recovery file, which the next start offers.
// SIGHUP ends that next run too.
TEST_F(Playing_Edits_Xvfb, SigtermEndsWithoutAskingAndKeepsTheEditForRecovery) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    select_node("Extra 4");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"Delete", "ctrl+q"}, 30)) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        for (const Shown& w : s.windows)
            if (w.has("modal") && s.widget("Cancel", w.name)) return true;
        return false;
    })) << "no Save prompt\n" << seen();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(wait_exit(long_wait), 0) << log();
    const std::string output = log();
    EXPECT_NE(output.find("SIGTERM received: ending without asking about unsaved changes"), std::string::npos) << output;
    EXPECT_NE(output.find("Exiting ..."), std::string::npos) << output;
    const std::string recovery = user_data() + "/recovery.pyrel-recover";
    ASSERT_TRUE(fs::exists(recovery)) << output;
    EXPECT_EQ(read_saved(recovery).nodes, node_count_ - 1) << "the Delete is in the recovery file";
    EXPECT_EQ(read_saved(project).nodes, node_count_) << "the project file is as it was";

    // The next start offers it.
    start_program({project});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_state([&](const Frame_State& s) {
        for (const Shown& w : s.windows)
            if (w.has("modal") && s.widget("Load", w.name)) return true;
        return false;
    })) << "no Recovery File prompt\n" << seen();
    screenshot("sigterm_recovery_offered");

    // The terminal closing (SIGHUP) while the prompt waits, the window
    // idle: the program ends, the file still offered next time.
    ASSERT_EQ(::kill(pid_, SIGHUP), 0);
    EXPECT_EQ(wait_exit(long_wait), 0) << log();
    EXPECT_NE(log().find("SIGHUP received"), std::string::npos) << log();
    EXPECT_TRUE(fs::exists(recovery)) << "an unanswered prompt keeps the file";
}

// New Project, untouched: its Render and VDB Export nodes, chosen and
// exported (Ctrl+Shift+E, as their Export Now buttons do), write frames
// and volumes below the user's documents (HOME here), which the reference
// tools read.
TEST_F(Playing_Edits_Xvfb, NewProjectExportsAsItStands) {
    // The names the graph shows for the two nodes, read from the template.
    {
        auto a = std::make_unique<pyrelith::App>();
        fs::create_directories(tmp / "template_exe");
        fs::create_directories(tmp / "template_home");
        main_test::start_services(*a, tmp / "template_exe", tmp / "template_home");
        a->gpu.gl_renderer = "llvmpipe";
        const std::vector<uint8_t> image = pyrelith::builtin_template_image(*a);
        pyr_test::write_file(tmp / "template.pyrel", std::string(image.begin(), image.end()));
        main_test::stop_services(*a);
    }
    const Saved start_project = read_saved(tmp / "template.pyrel");
    ASSERT_TRUE(start_project.shown.contains("Node_Render") && start_project.shown.contains("Node_Export_VDB"));
    const std::string render = start_project.shown.at("Node_Render"), vdb = start_project.shown.at("Node_Export_VDB");

    write_config(20, 10, window_w, window_h, "show_floating_viewport = false\n");
    start_program({});
    // The home screen shows over the start project, which is New Project's
    // scene.
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "Pyrelith" && s.widget("Return to Project"); }))
        << seen();
    screenshot("new_project_home");
    ASSERT_TRUE(click_on("Return to Project")) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.widget("Return to Project"); })) << seen();
    graph_fullscreen({render, vdb});
    ASSERT_FALSE(HasFatalFailure());
    screenshot("new_project_graph");

    select_node(render);
    select_node(vdb, {"ctrl"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(state().node(render)->has("selected")) << "Ctrl kept the first node chosen\n" << seen();
    screenshot("new_project_chosen");
    ASSERT_TRUE(keys_seen({"ctrl+shift+e"})) << seen();

    const std::string images = data + "/Pyrelith/Untitled/images", volumes = data + "/Pyrelith/Untitled/volumes";
    const auto count = [](const std::string& dir, std::string_view ext) {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ext) ++n;
        return n;
    };
    // Frames are written in order: with the third of each on disk the first
    // two are whole.
    EXPECT_TRUE(wait_for([&] { return count(images, ".png") >= 3 && count(volumes, ".vdb") >= 3; }, 4min))
        << count(images, ".png") << " images, " << count(volumes, ".vdb") << " volumes\n" << log();
    screenshot("new_project_exporting");
    for (const char* f : {"Untitled_00000", "Untitled_00001"}) {
        EXPECT_TRUE(main_test::png_ok(images + "/" + f + ".png")) << f;
        EXPECT_TRUE(main_test::vdb_ok(volumes + "/" + f + ".vdb")) << f;
    }
    EXPECT_EQ(log().find("Export Error"), std::string::npos) << log();
}

}  // namespace playing_edits_xvfb_test
}  // namespace
