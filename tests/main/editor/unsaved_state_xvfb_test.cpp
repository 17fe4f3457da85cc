// The real program under Xvfb, driven by xdotool, on the example project:
// the window's title follows what still reaches the project while an export
// runs (read from the state the program writes and from the X server), and
// Escape closes the editor's questions (the overwrite warning, the
// unsaved-changes prompt, the changed-file warning) as their Cancel button
// does, changing nothing; a write-protected project is never replaced
// without a question, and Increment and Save stays in its folder.
// Screenshots "unsaved_state_<box>" and "unsaved_state_saved_while_exporting"
// are left in the test artefact folder. Skipped when Xvfb, openbox or
// xdotool is missing.

#include "window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace {
namespace unsaved_state_xvfb_test {

namespace fs = std::filesystem;
using main_test::Frame_State;
using main_test::Shown;
using main_test::long_wait;

constexpr int window_w = 1100, window_h = 720;

class Unsaved_State_Xvfb : public main_test::Window_Xvfb {
protected:
    Unsaved_State_Xvfb() { launches_program_ = true; }

    // The example (16³, `frames` frames of 64 x 48) opened in the program,
    // F9 bound to File > Export..., the step slowed by `step_sleep_ms`;
    // returns once it plays and shows its graph.
    void start(int frames, int step_sleep_ms) {
        make_example(project, 16, frames, 64, 48);
        ASSERT_FALSE(HasFatalFailure());
        write_config(0, 0, window_w, window_h, {}, "[Shortcuts]\nf9 = export-all\n");
        start_playing(project, {"PYRELITH_TEST_STEP_SLEEP_MS=" + std::to_string(step_sleep_ms)},
                      [](const Frame_State& s) { return s.panel("#node_graph") && s.inner_node(); });
    }
    // The question of that title is shown; Escape closes it, and no frame
    // shows it again.
    void escape_closes(const std::string& title) {
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.window(title) != nullptr; }))
            << title << " did not show\n" << seen();
        // Screenshot once the auto-sized box has settled.
        ASSERT_TRUE(wait_still([&](const Frame_State& s) { return s.window(title); })) << seen();
        std::string shot = title;
        std::replace(shot.begin(), shot.end(), ' ', '_');
        screenshot("unsaved_state_" + shot);
        ASSERT_TRUE(keys_seen({"Escape"})) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return !s.window(title); }))
            << "Escape left \"" << title << "\" open\n" << seen();
        frames_pass(3);
        EXPECT_EQ(state().window(title), nullptr) << seen();
    }

    // The nodes of a project file, read back with the program's own reader;
    // -1 when it does not load.
    int64_t saved_nodes(const std::string& path) {
        pyr_test::Temp_Dir t;
        fs::create_directories(t / "exe");
        fs::create_directories(t / "home");
        auto a = std::make_unique<pyrelith::App>();
        main_test::start_services(*a, t / "exe", t / "home");
        pyrelith::Load_Result r = pyrelith::load_project_from_file(pyrelith::project_context(*a), path);
        const int64_t n = r.project ? int64_t(r.project->graph->nodes.size()) : -1;
        r.project.reset();
        main_test::stop_services(*a);
        return n;
    }
    static size_t drawn_nodes(const Frame_State& s) {
        return size_t(std::count_if(s.widgets.begin(), s.widgets.end(), [](const Shown& w) { return w.has("node"); }));
    }
    // The window destroyed by another client (XDestroyWindow, as a forced
    // close or a crashed window manager does): the program ends by itself,
    // status 0, within the bound of a failure, without its shut-down being
    // cut short.
    void destroy_window_and_wait_for_the_end(const std::string& what) {
        ASSERT_EQ(xdo({"windowclose", id_}), 0) << what;
        EXPECT_EQ(wait_exit(long_wait), 0) << what << "\n" << log();
        const std::string output = log();
        EXPECT_NE(output.find("The window was destroyed by another program; shutting down"), std::string::npos)
            << what << "\n" << output;
        EXPECT_NE(output.find("Exiting ..."), std::string::npos) << what << "\n" << output;
        EXPECT_EQ(output.find("The shut-down did not end within"), std::string::npos) << what << "\n" << output;
    }
    // The recovery prompt of a start, modal, with its Load button.
    static bool recovery_prompt(const Frame_State& s) {
        const Shown* w = s.window("Recovery File");
        return w && w->has("modal") && s.widget("Load", "Recovery File");
    }

    std::string project = tmp / "example.pyrel";
    const std::string clean_title = "example.pyrel - Pyrelith", edited_title = "example.pyrel (Edited) - Pyrelith";
    const std::string recovery = user_data() + "/recovery.pyrel-recover";
};

// While a GUI export runs its progress window keeps the pointer: a drag on
// a node moves nothing and edits nothing, and the pointer moving over the
// window marks nothing. What still reaches the project shows in the title
// at once, while the export goes on: an edit made just before the export is
// "(Edited)", and Ctrl+S, which the window lets through, makes it clean.
TEST_F(Unsaved_State_Xvfb, TheTitleFollowsWhatStillReachesTheProjectDuringAnExport) {
    // A long export: each of its 1000 steps takes at least 100 ms, most of
    // the window's frames run nested in them.
    start(1000, 100);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(drag_a_node(std::chrono::seconds(20))) << seen();
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
    ASSERT_TRUE(keys_seen({"F9"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.export_progress() != nullptr; }))
        << "the export did not start\n" << seen();
    EXPECT_EQ(last_.title, edited_title) << "the edit before the export";

    // The pointer wanders; top-level frames (which commit edits) pass.
    for (const std::array<int, 2> p : {std::array{300, 300}, std::array{500, 420}, std::array{200, 500}})
        ASSERT_TRUE(point_to(p)) << seen();
    const int64_t top = state().top_frame;
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.top_frame >= top + 4 && s.export_progress(); }))
        << seen();

    // A drag on a node the window covers: the press is the window's.
    const Frame_State before = state();
    const Shown* node = before.inner_node();
    ASSERT_NE(node, nullptr) << seen();
    const std::string name = node->name;
    const qui::Rect rect = node->rect;
    ASSERT_TRUE(drag(node->centre(), {node->centre()[0] + 40, node->centre()[1] + 30}, 4)) << seen();
    ASSERT_TRUE(frames_pass(4)) << seen();
    for (const Shown& w : state().widgets) {
        if (w.has("node") && w.name == name) {
            EXPECT_EQ(w.rect, rect) << "the node moved behind the progress window";
        }
    }
    EXPECT_TRUE(last_.export_progress()) << "the export had ended: this run proves nothing\n" << seen();

    // Saved while the export runs: the title is clean at once.
    ASSERT_TRUE(keys_seen({"ctrl+s"})) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.title == clean_title; }))
        << "the title missed the save made while the export ran\n" << seen();
    EXPECT_TRUE(last_.export_progress()) << "the export had ended: this run proves nothing\n" << seen();
    EXPECT_EQ(title(), clean_title) << "the window system's title";
    screenshot("unsaved_state_saved_while_exporting");
    EXPECT_TRUE(alive()) << log();
}

// Escape answers the editor's questions with their Cancel: an export over
// existing files does not start and leaves them; New Project with unsaved
// changes keeps the project; a save over a file changed on disk writes
// nothing.
TEST_F(Unsaved_State_Xvfb, EscapeClosesTheQuestionsAsTheirCancelButton) {
    start(8, 0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();

    // Files will be overwritten: a frame the export would write is there.
    const fs::path first = fs::path(tmp.str()) / "export/images/example_00000.png";
    fs::create_directories(first.parent_path());
    pyr_test::write_file(first.string(), "mine");
    ASSERT_TRUE(keys_seen({"F9"})) << seen();
    escape_closes("Files will be overwritten");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(last_.export_progress(), nullptr) << "the export started\n" << seen();
    EXPECT_EQ(pyr_test::read_file(first.string()), "mine");

    // Save Project, asked by New Project with an edit unsaved.
    ASSERT_TRUE(drag_a_node(std::chrono::seconds(20))) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.title == edited_title; })) << seen();
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
    ASSERT_TRUE(keys_seen({"ctrl+n"})) << seen();
    escape_closes("Save Project");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(last_.title, edited_title) << "the project was replaced\n" << seen();

    // File Changed On Disk, asked by a save over a file another program
    // wrote meanwhile.
    const std::string theirs = pyr_test::read_file(project) + "their change";
    pyr_test::write_file(project, theirs);
    ASSERT_TRUE(keys_seen({"ctrl+s"})) << seen();
    escape_closes("File Changed On Disk");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(pyr_test::read_file(project), theirs) << "the file was written";
    EXPECT_EQ(last_.title, edited_title) << seen();
    EXPECT_TRUE(alive()) << log();
}

// A finished take, write-protected (chmod a-w) before it is opened, in a
// folder of its own named with a number beside the next take's folder, and
// named without the extension on the command line: it opens; Ctrl+S asks
// before replacing it, and Escape and Return both answer Cancel; the quit
// question's Save asks too, and its Escape keeps the program and the file;
// Increment and Save writes the next file beside it, in its own folder.
// The file stays byte for byte what it was throughout. Screenshot
// "unsaved_state_Write-Protected_File".
TEST_F(Unsaved_State_Xvfb, AWriteProtectedTakeIsNeverReplacedAndIncrementStaysInItsFolder) {
    const fs::path take = fs::path(tmp.str()) / "shots/take1.d";
    fs::create_directories(take);
    fs::create_directories(take.parent_path() / "take2.d");
    const std::string scene = (take / "scene").string();
    make_example(scene, 16, 8, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    fs::permissions(scene, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string original = pyr_test::read_file(scene);
    write_config(0, 0, window_w, window_h);
    start_program({scene});
    ASSERT_FALSE(HasFatalFailure());
    const std::string clean = "scene - Pyrelith", edited = "scene (Edited) - Pyrelith";
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        return s.title == clean && s.panel("#node_graph") && s.inner_node();
    })) << "the project named without the extension did not open\n" << seen();

    ASSERT_TRUE(drag_a_node(std::chrono::seconds(20))) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.title == edited; })) << seen();
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
    // Ctrl+S, answered with Escape, then with Return.
    ASSERT_TRUE(keys_seen({"ctrl+s"})) << seen();
    escape_closes("Write-Protected File");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(pyr_test::read_file(scene), original);
    ASSERT_TRUE(keys_seen({"ctrl+s"})) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.window("Write-Protected File") != nullptr; }))
        << seen();
    ASSERT_TRUE(keys_seen({"Return"})) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return !s.window("Write-Protected File"); })) << seen();
    EXPECT_EQ(pyr_test::read_file(scene), original) << "Return is Cancel";
    EXPECT_EQ(state().title, edited);

    // Quitting: the prompt's Save (Return) asks about the file; Escape
    // there keeps the program running and the file as it was.
    ASSERT_TRUE(keys_seen({"ctrl+q"})) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.window("Save Project") != nullptr; })) << seen();
    ASSERT_TRUE(keys_seen({"Return"})) << seen();
    escape_closes("Write-Protected File");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(alive()) << log();
    EXPECT_EQ(pyr_test::read_file(scene), original);
    EXPECT_EQ(state().title, edited);

    // Increment and Save: the next file beside this one, not in take2.d.
    ASSERT_TRUE(keys_seen({"alt+shift+s"})) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.title == "scene_2 - Pyrelith"; })) << seen();
    EXPECT_TRUE(fs::exists(take / "scene_2"));
    EXPECT_TRUE(fs::is_empty(take.parent_path() / "take2.d"));
    EXPECT_EQ(pyr_test::read_file(scene), original);
    EXPECT_TRUE(alive()) << log();
    fs::permissions(scene, fs::perms::owner_all);
}

// The window destroyed from outside after an unsaved edit, once while an
// export runs and once with none: each time the program ends by itself
// through its shut-down, the edit kept in the recovery file, and the next
// start offers it; "Load" brings the edit back. A start beside an instance
// that is stopped (SIGSTOP) while it holds a recovery file offers that file
// too, and says which instance holds it and the download cache.
// Screenshots "unsaved_state_recovery_after_lost_window" and
// "unsaved_state_recovery_beside_stopped".
TEST_F(Unsaved_State_Xvfb, ALostWindowEndsTheRunAndTheNextStartOffersTheEdit) {
    // A long export: each of its 1000 steps takes at least 100 ms.
    start(1000, 100);
    ASSERT_FALSE(HasFatalFailure());
    const int64_t nodes = saved_nodes(project);
    ASSERT_GT(nodes, 1);
    select_node("Skybox");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(key_held_until_seen("Delete")) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.title == edited_title && !s.node("Skybox"); }))
        << seen();
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
    ASSERT_TRUE(keys_seen({"F9"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.export_progress() != nullptr; }))
        << "the export did not start\n" << seen();
    destroy_window_and_wait_for_the_end("while exporting");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(log().find("the window was lost"), std::string::npos) << "the export's end\n" << log();
    ASSERT_TRUE(fs::exists(recovery)) << log();
    EXPECT_EQ(saved_nodes(recovery), nodes - 1) << "the Delete is in the recovery file";
    EXPECT_EQ(saved_nodes(project), nodes) << "the project file is as it was";

    // Offered and loaded; lost again with no export running and the step at
    // full speed, where the loss is seen in a top-level frame. Four times:
    // the shut-down's wait on the window system hung only now and then.
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        start_program({project});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(wait_state(recovery_prompt)) << "no Recovery File prompt\n" << seen();
        if (run == 0) screenshot("unsaved_state_recovery_after_lost_window");
        ASSERT_TRUE(click_on("Load", "Recovery File")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) {
            return !s.window("Recovery File") && s.play == "playing" && s.node("Render") && !s.node("Skybox");
        })) << "the edit did not come back\n" << seen();
        destroy_window_and_wait_for_the_end("with no export");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(saved_nodes(recovery), nodes - 1) << "the loaded edit is kept again";
    }

    // An instance stopped while its recovery prompt waits holds the file's
    // slot and the download cache; the next start offers the file and says so.
    start_program({project});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_state(recovery_prompt)) << seen();
    const pid_t stopped = pid_;
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    state_file = tmp / "beside_state.txt";
    log_path = tmp / "beside.txt";
    start_program({project});
    const bool started = !HasFatalFailure();
    // The box's text as it reads, its lines joined.
    const auto said = [](const Frame_State& s) {
        std::string text;
        for (const main_test::Shown_Text& t : s.texts)
            if (t.window == "Recovery File") text += t.whole + " ";
        return text;
    };
    const bool offered = started && wait_state([&](const Frame_State& s) {
        const std::string text = said(s);
        return recovery_prompt(s) && text.find("(process " + std::to_string(stopped) + ")") != std::string::npos &&
               text.find("still running but stopped") != std::string::npos &&
               text.find("download cache: this instance runs without it") != std::string::npos;
    });
    screenshot("unsaved_state_recovery_beside_stopped");
    ::kill(stopped, SIGKILL);
    ::waitpid(stopped, nullptr, 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(offered) << "the file a stopped instance holds is not offered, or not said\n" << seen();
    EXPECT_TRUE(fs::exists(recovery));
    EXPECT_TRUE(alive()) << log();
}

// Ctrl+Q with nothing edited while the project plays, each step of it
// taking 8 s and more (slept in slices with the window's frames between
// them, as a heavy scene's step on a slow device yields between its
// passes), so that the key comes inside a step: the step stops at its next
// yield and the program ends by itself within seconds every time, through
// its whole shut-down. With an edit, the quit question's Save, answered
// inside a step, ends the run within seconds too, the edit saved.
// Screenshot "unsaved_state_playing_before_ctrl_q".
TEST_F(Unsaved_State_Xvfb, CtrlQWhilePlayingEndsTheProgramWithinSecondsEveryTime) {
    constexpr auto within_seconds = std::chrono::seconds(10);
    const auto ends_within_seconds = [&](const std::chrono::steady_clock::time_point asked) {
        EXPECT_EQ(wait_exit(within_seconds), 0) << log();
        if (alive()) stop_program();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, within_seconds + std::chrono::seconds(1));
        const std::string output = log();
        EXPECT_NE(output.find("Exiting ..."), std::string::npos) << output;
        EXPECT_EQ(output.find("The shut-down did not end within"), std::string::npos) << output;
    };
    const std::vector<std::string> heavy{"PYRELITH_TEST_STEP_SLEEP_MS=8000"};
    const auto graph_shown = [](const Frame_State& s) { return s.panel("#node_graph") && s.inner_node(); };
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run == 0)
            start(8, 8000);
        else
            start_playing(project, heavy, graph_shown);
        ASSERT_FALSE(HasFatalFailure());
        if (run == 0) screenshot("unsaved_state_playing_before_ctrl_q");
        if (run < 2) {
            ASSERT_TRUE(keys_seen({"ctrl+q"})) << seen();
            ends_within_seconds(std::chrono::steady_clock::now());
        } else {
            const std::string before = pyr_test::read_file(project);
            ASSERT_TRUE(drag_a_node()) << seen();
            ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.title == edited_title; })) << seen();
            ASSERT_TRUE(keys_seen({"ctrl+q"})) << seen();
            ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget("Save", "Save Project") != nullptr; }))
                << seen();
            ASSERT_TRUE(point_at("Save", "Save Project")) << seen();
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_TRUE(click_here()) << seen();
            ends_within_seconds(asked);
            EXPECT_NE(pyr_test::read_file(project), before) << "the edit was not saved";
        }
        if (HasFailure()) return;
    }
}

}  // namespace unsaved_state_xvfb_test
}  // namespace
