// The frame and post-frame procedures on scripted frames, without a window:
// what the home screen and the in-step flag hold back, undo against the
// project commands, one command per frame, the simulation time of the project
// step, the order of the post-frame stages and the frame limiter; the
// recovery autosave, its wake of an idle window and its failures.

#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/start_project.hpp"
#include "nodes/node_simulation.hpp"
#include "support/log_capture.hpp"

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {
namespace frame_test {

namespace fs = std::filesystem;
using main_test::chooser_script;
using main_test::Test_Clock;

class Frame_Test : public main_test::Shell_Test {
protected:
    void SetUp() override {
        Shell_Test::SetUp();
        pyrelith::new_project_internal(*app, false);
        app->session.project->playing = false;
        saved = tmp / "saved.pyrel";
        app->session.project->path = saved;
    }
    graph::Node* add(std::string_view type) {
        graph::Node* n = graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at(std::string(type)));
        graph::add_node_without_selecting(*app->session.project->graph, n);
        return n;
    }
    size_t nodes() const { return app->session.project->graph->nodes.size(); }
    // One frame whose input settled long enough ago for a commit.
    void settled_frame() {
        input(ui->current_time + 1, ui->current_time + 1.1);
        pyrelith::run_frame(*app);
    }

    std::string saved;
};

TEST_F(Frame_Test, HomeScreenHoldsBackEverythingButTheDialogBox) {
    app->editor.show_home_screen = true;
    app->preferences.recovery_autosave_interval = 1;
    app->session.recovery.path = "exe://recovery.pyrel-recover";
    Test_Clock::now += 100;
    add("Node_Camera");
    perform("project-save");
    pyrelith::show_error_dialog(*app, "t", "m", "d");
    settled_frame();
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << "the dialog box still runs";
    EXPECT_EQ(app->session.project->undo.state, 1) << "no commit after the empty graph's own";
    EXPECT_FALSE(fs::exists(saved)) << "no project command";
    EXPECT_FALSE(fs::exists(tmp / "exe/recovery.pyrel-recover")) << "no autosave";

    app->editor.show_home_screen = false;  // the command is still performed
    settled_frame();
    EXPECT_EQ(app->session.project->undo.state, 2) << "the edit is committed first";
    EXPECT_FALSE(fs::exists(saved));
    pyrelith::run_frame(*app);
    EXPECT_TRUE(fs::exists(saved));
}

TEST_F(Frame_Test, UndoGivesTheGraphANewGenerationAndKeepsTheActiveNode) {
    settled_frame();  // the first snapshot
    graph::Node* a = add("Node_Camera");
    const uint64_t a_id = a->id;
    app->session.project->graph->active_node_id = a_id;
    settled_frame();
    add("Node_Camera");
    settled_frame();
    const uint64_t before = app->session.project->graph_generation;

    perform("undo");
    input(0, ui->current_time + 1);
    pyrelith::run_frame(*app);
    ASSERT_EQ(nodes(), 1u);
    EXPECT_NE(app->session.project->graph_generation, before) << "a replaced graph is a new generation";
    EXPECT_EQ(app->session.project->graph->active_node_id, a_id) << "the active node is still there";
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{a_id}) << "and the graph editor selects it";

    const uint64_t second = app->session.project->graph_generation;
    perform("undo");
    input(0, ui->current_time + 1);
    pyrelith::run_frame(*app);
    EXPECT_EQ(nodes(), 0u);
    EXPECT_NE(app->session.project->graph_generation, second);
    EXPECT_EQ(app->session.project->graph->active_node_id, 0u);
    pyrelith::run_frame(*app);
    EXPECT_TRUE(app->editor.selected_node_ids.empty()) << "the editor's next frame lists nothing";
}

// A window stored maximised is maximised only once it is shown at its
// normal place (a window manager then knows where it restores to): a frame
// without a shown window keeps the state waiting and runs in full.
TEST_F(Frame_Test, StoredMaximisedStateWaitsForAShownWindowAndGeometryIsAppliedOnce) {
    app->preferences.maximized = true;
    app->preferences.x = 10;
    app->preferences.width = 900;
    app->preferences.display_config = 12345;  // another set of displays
    pyrelith::show_error_dialog(*app, "t", "m", "d");
    perform("project-save");
    pyrelith::run_frame(*app);
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << "the frame runs in full";
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_EQ(app->preferences.x, 0);
    EXPECT_EQ(app->preferences.width, 0);
    EXPECT_FALSE(app->preferences.maximized) << "taken once";
    EXPECT_TRUE(app->editor.maximize_when_shown) << "no window was shown to maximise";
    pyrelith::run_frame(*app);
    EXPECT_TRUE(app->editor.maximize_when_shown);
}

TEST_F(Frame_Test, UndoAndCommitsTakeTheFrameFromProjectCommands) {
    settled_frame();  // the first snapshot
    add("Node_Camera");
    perform("project-save");
    settled_frame();  // commits the new node: the save waits
    EXPECT_EQ(app->session.project->undo.state, 2);
    EXPECT_FALSE(fs::exists(saved));

    perform("undo");
    input(0, ui->current_time + 1);  // no new input: nothing to commit
    pyrelith::run_frame(*app);
    EXPECT_EQ(nodes(), 0u) << "the undo ran";
    EXPECT_EQ(app->session.project->undo.state, 1);
    EXPECT_FALSE(fs::exists(saved)) << "the save waits for a frame without undo";
    pyrelith::run_frame(*app);
    EXPECT_TRUE(fs::exists(saved)) << "and runs in the next";
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project));

    // Nothing to undo and nothing committed: the save runs in the same frame.
    fs::remove(saved);
    perform("undo");
    perform("project-save");
    pyrelith::run_frame(*app);
    EXPECT_TRUE(fs::exists(saved));
}

// An edit counts from the frame it is made in, whatever the undo grouping
// waits for: a command that comes before the input has settled sees it
// (quit and New ask about it, undo takes back exactly it), and an untouched
// new project has nothing to ask about.
TEST_F(Frame_Test, AnEditCountsBeforeItsInputSettles) {
    const auto unsettled_frame = [&] {
        input(ui->current_time + 1, ui->current_time + 1.01);
        pyrelith::run_frame(*app);
    };
    settled_frame();
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project)) << "an untouched empty project";
    for (const char* command : {"project-new", "quit"}) {
        perform(command);
        unsettled_frame();
        EXPECT_FALSE(pyrelith::dialog_open(*app)) << command << " with nothing changed";
    }
    EXPECT_TRUE(window.quit) << "nothing to ask: the quit went through";
    window.quit = false;
    settled_frame();

    for (const char* command : {"quit", "project-new"}) {
        pyrelith::dialog_dismiss_logged(*app);
        add("Node_Camera");
        perform(command);
        unsettled_frame();
        EXPECT_TRUE(pyrelith::dialog_open(*app)) << command << " 10 ms after an edit";
        EXPECT_EQ(app->editor.dialog_box.title, "Save Project") << command;
        EXPECT_FALSE(window.quit);
    }

    // Two edits, the second not settled: undo takes back only the second.
    pyrelith::dialog_dismiss_logged(*app);
    const size_t before = nodes();
    settled_frame();
    add("Node_Camera");
    perform("undo");
    unsettled_frame();
    EXPECT_EQ(nodes(), before) << "the settled edit stays";
    perform("redo");
    unsettled_frame();
    EXPECT_EQ(nodes(), before + 1) << "redo gives the second edit back";
}

TEST_F(Frame_Test, AnActiveWidgetBlocksCommitsUntilItIsReleased) {
    settled_frame();
    add("Node_Camera");
    ui->active_id = 42;  // a slider being dragged
    for (int i = 0; i < 3; ++i) settled_frame();
    EXPECT_EQ(app->session.project->undo.state, 1);
    ui->active_id = 0;
    input(ui->current_time + 1, ui->current_time + 1.01);
    pyrelith::run_frame(*app);
    EXPECT_EQ(app->session.project->undo.state, 1) << "input 10 ms ago has not settled";
    ui->current_time += 0.05;
    pyrelith::run_frame(*app);
    EXPECT_EQ(app->session.project->undo.state, 2);
}

TEST_F(Frame_Test, OneProjectCommandPerFrameInTheirOrder) {
    perform("project-open");
    perform("project-save");
    chooser_script.answers = {std::nullopt};
    pyrelith::run_frame(*app);
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_TRUE(chooser_script.titles.empty()) << "the open waits";
    pyrelith::run_frame(*app);
    EXPECT_EQ(chooser_script.titles, std::vector<std::string>{"Open Pyrelith Project"});
}

TEST_F(Frame_Test, InsideTheSimulationStepTheGraphAndProjectStay) {
    settled_frame();
    add("Node_Camera");
    settled_frame();
    app->preferences.recovery_autosave_interval = 1;
    app->session.recovery.path = "exe://recovery.pyrel-recover";
    Test_Clock::now += 100;
    const graph::Graph_Context* graph = app->session.project->graph.get();
    const pyrelith::Project* project = app->session.project.get();
    perform("undo");
    perform("project-new");
    app->export_session.state.stepping = true;
    settled_frame();
    EXPECT_EQ(app->session.project.get(), project);
    EXPECT_EQ(app->session.project->graph.get(), graph);
    EXPECT_EQ(app->session.project->undo.state, 2) << "no commit, undo or redo";
    EXPECT_FALSE(fs::exists(tmp / "exe/recovery.pyrel-recover"));
    app->export_session.state.stepping = false;
    settled_frame();
    EXPECT_EQ(nodes(), 0u) << "the undo runs once the step is over";
}

TEST_F(Frame_Test, AutosaveEveryIntervalOnTheShellClockAndNeverAtZero) {
    app->session.recovery.path = "exe://recovery.pyrel-recover";
    const std::string file = tmp / "exe/recovery.pyrel-recover";
    app->preferences.recovery_autosave_interval = 0;
    Test_Clock::now += 1e6;
    pyrelith::run_frame(*app);
    EXPECT_FALSE(fs::exists(file));

    app->preferences.recovery_autosave_interval = 10;
    app->session.last_autosave_time = Test_Clock::now;
    Test_Clock::now += 9.5;
    pyrelith::run_frame(*app);
    EXPECT_FALSE(fs::exists(file));
    Test_Clock::now += 0.5;
    pyrelith::run_frame(*app);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(app->session.recovery.written);
}

// The toolkit's step over the shell's frame procedure, with no input at
// all: the idle wait after a frame wakes when the next autosave is due, and
// the frame it buys writes the edit made before the editor fell idle.
// Without the wake the wait never ends (the sleeps are counted; past a
// simulated hour an event ends it and the test fails).
int64_t idle_sleeps = 0;
TEST_F(Frame_Test, AnIdleWindowWakesForTheAutosave) {
    app->session.recovery.path = "exe://recovery.pyrel-recover";
    const std::string file = tmp / "exe/recovery.pyrel-recover";
    app->preferences.recovery_autosave_interval = 20;
    window.clock = [] { return Test_Clock::now; };
    window.platform.delay_ms = [](qui_sdl::Context&, uint32_t ms) {
        Test_Clock::now += ms / 1000.0;
        ++idle_sleeps;
    };
    window.platform.event_queued = [](qui_sdl::Context&) {
        if (idle_sleeps < 360'000) return false;
        ADD_FAILURE() << "the idle wait never ended";
        return true;
    };
    window.frame_proc = pyrelith::frame;
    window.wants_update = pyrelith::wants_update;
    window.user_data = app.get();
    window.busy = false;
    window.first_frame = false;
    idle_sleeps = 0;

    const double start = Test_Clock::now;
    app->session.last_autosave_time = start;
    window.last_activity_time = start;  // the last input
    qui_sdl::step(window);
    EXPECT_EQ(idle_sleeps, 0) << "frames run on for a while after input";
    add("Node_Camera");  // the edit, then nothing more
    Test_Clock::now += 6;
    qui_sdl::step(window);
    EXPECT_NEAR(Test_Clock::now, start + 20, 0.02) << "the wait ends when the autosave is due";
    EXPECT_FALSE(fs::exists(file));
    qui_sdl::step(window);
    ASSERT_TRUE(fs::exists(file)) << "the woken frame autosaves";
    const pyrelith::Load_Result kept = pyrelith::load_project_from_file(pyrelith::project_context(*app), file);
    ASSERT_NE(kept.project, nullptr);
    EXPECT_EQ(kept.project->graph->nodes.size(), 1u) << "the edit is in the recovery file";
    EXPECT_NEAR(Test_Clock::now, start + 40, 0.02) << "and the wait after it lasts until the next one";
}

// An autosave that cannot write is said once, with the system's reason, in
// the log and in the notice the status strip shows, for as long as it
// fails; it is tried again on the autosave's schedule, not in every frame;
// the first write that succeeds takes the notice away and says so once.
// Each way fails for root too, but the read-only folder.
TEST_F(Frame_Test, AFailingAutosaveIsSaidOnceAndTriedOnItsSchedule) {
    struct Case {
        const char* what;
        const char* path;  // under "exe://"
        std::function<void(const fs::path& exe)> block, unblock;
        const char* reason;
        std::string native;  // where the notice says the file is
    };
    const fs::path exe = tmp / "exe";
    const Case cases[] = {
        {"its folder is a file", "blocked/recovery.pyrel-recover",
         [](const fs::path& exe) { pyr_test::write_file(exe / "blocked", "x"); },
         [](const fs::path& exe) {
             fs::remove(exe / "blocked");
             fs::create_directory(exe / "blocked");
         },
         "Not a directory", exe / "blocked/recovery.pyrel-recover"},
        {"its file system is full", "full.pyrel-recover",
         [](const fs::path& exe) { fs::create_symlink("/dev/full", exe / "full.pyrel-recover"); },
         [](const fs::path& exe) { fs::remove(exe / "full.pyrel-recover"); }, "No space left on device",
         "/dev/full"},
        {"its folder is read-only", "read-only/recovery.pyrel-recover",
         [](const fs::path& exe) {
             fs::create_directory(exe / "read-only");
             fs::permissions(exe / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
         },
         [](const fs::path& exe) { fs::permissions(exe / "read-only", fs::perms::owner_all); }, "Permission denied",
         exe / "read-only/recovery.pyrel-recover"},
    };
    app->preferences.recovery_autosave_interval = 10;
    pyrelith::Recovery_State& r = app->session.recovery;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string_view(c.reason) == "Permission denied" && ::geteuid() == 0) continue;  // root writes anyway
        r.path = std::string("exe://") + c.path;
        c.block(exe);
        pyr_test::Log_Capture log;
        for (int interval = 0; interval < 3; ++interval) {
            Test_Clock::now += 10;
            pyrelith::run_frame(*app);
            // The strip was drawn before the autosave: a frame at once shows
            // the notice, and only then does the window wait for the next.
            if (interval == 0) {
                EXPECT_LE(window.wake_time, qui_sdl::get_time()) << "no frame draws the notice";
            }
            pyrelith::run_frame(*app);  // not due: no attempt
            EXPECT_GT(window.wake_time, qui_sdl::get_time() + 9);
        }
        EXPECT_EQ(log.count("time to save project"), 3u) << "one attempt per interval";
        EXPECT_EQ(log.count("could not be saved to '" + r.path + "': " + c.reason), 1u) << "said once";
        EXPECT_EQ(r.failure_notice.rfind(std::string("Autosave failed: ") + c.reason, 0), 0u) << r.failure_notice;
        EXPECT_NE(r.failure_notice.find("(" + c.native + ")"), std::string::npos) << "the file, natively";

        c.unblock(exe);
        Test_Clock::now += 10;
        pyrelith::run_frame(*app);
        EXPECT_TRUE(fs::is_regular_file(exe / c.path));
        EXPECT_TRUE(r.failure_notice.empty()) << "a write that succeeds takes the notice away";
        EXPECT_EQ(log.count("is written again"), 1u);
        Test_Clock::now += 10;
        pyrelith::run_frame(*app);
        EXPECT_EQ(log.count("is written again"), 1u) << "said once";
        EXPECT_EQ(log.count("could not be saved"), 1u);
    }

    // Failing, then turned off in the Preferences: nothing fails any more.
    r.path = "exe://blocked/recovery.pyrel-recover";
    fs::remove(exe / "blocked/recovery.pyrel-recover");
    fs::remove(exe / "blocked");
    pyr_test::write_file(exe / "blocked", "x");
    Test_Clock::now += 10;
    pyrelith::run_frame(*app);
    EXPECT_FALSE(r.failure_notice.empty());
    app->preferences.recovery_autosave_interval = 0;
    pyrelith::run_frame(*app);
    EXPECT_TRUE(r.failure_notice.empty());
}

TEST_F(Frame_Test, PlayingAddsOneStepOfTheOnlyEnabledSimulationNode) {
    struct Case {
        const char* what;
        std::vector<double> rates;  // one Simulation node each, switched on
        bool second_disabled;
        double expected;
    };
    const Case cases[] = {
        {"no Simulation node", {}, false, 10 + 1.0 / 60},
        {"one at 30", {30}, false, 10 + 1.0 / 30},
        {"one at 0.5: one second", {0.5}, false, 11},
        {"two: the default rate", {30, 24}, false, 10 + 1.0 / 60},
        {"a disabled second is not counted", {24, 30}, true, 10 + 1.0 / 24},
    };
    for (const Case& c : cases) {
        graph::Graph_Context g(&app->services.registry);
        for (size_t i = 0; i < c.rates.size(); ++i) {
            auto* s = static_cast<nodes::Node_Simulation*>(
                graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at("Node_Simulation")));
            s->on = true;
            s->timestep = c.rates[i];
            s->disabled = c.second_disabled && i == 1;
            graph::add_node_without_selecting(g, s);
        }
        EXPECT_DOUBLE_EQ(pyrelith::playing_step_time(g, 10), c.expected) << c.what;
    }
}

// Records the stages the post-frame procedure calls.
struct Recording_Stages : pyrelith::Post_Frame_Stages {
    std::vector<std::string> calls;
    bool errors = false, stop = false;
    int64_t step_mode = -1;
    bool in_step_during_simulate = false, in_step_during_export = false;

    void import_nodes_update(pyrelith::App&) override { calls.push_back("imports"); }
    bool graph_has_errors(pyrelith::App&) override { return errors; }
    int64_t simulate(pyrelith::App& app, int64_t mode) override {
        calls.push_back("simulate");
        step_mode = mode;
        in_step_during_simulate = app.export_session.state.stepping;
        return mode;
    }
    bool step_stopped(pyrelith::App&) override { return stop; }
    void export_update(pyrelith::App& app) override {
        calls.push_back("export");
        in_step_during_export = app.export_session.state.stepping;
    }
    void render_overlay(pyrelith::App&) override { calls.push_back("overlay"); }
    void vector_field_preview(pyrelith::App&) override { calls.push_back("vectors"); }
    void viewport_composite(pyrelith::App&) override { calls.push_back("composite"); }
    void volume_viewer(pyrelith::App&) override { calls.push_back("viewer"); }
    void automatic_thumbnail(pyrelith::App&) override { calls.push_back("thumbnail"); }
};

TEST_F(Frame_Test, PostFrameStagesByHomeScreenErrorsExportAndTab) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        bool home, errors, exporting;
        int64_t tab;
        V calls;
        int64_t step_mode;
        bool headless = false;
        bool stopped = false;
    };
    const V full{"imports", "simulate", "export", "overlay", "vectors", "composite", "thumbnail"};
    const Case cases[] = {
        {"home screen: only the limiter", true, false, false, 0, {}, -1},
        {"graph error: imports only", false, true, false, 0, {"imports"}, -1},
        {"scene tab", false, false, false, 0, full, 0},
        {"render tab", false, false, false, 1, full, 1},
        {"export tab: no view", false, false, false, 2, full, 3},
        {"export running", false, false, true, 1, full, 3},
        {"debug tab: the viewer, no thumbnail", false, false, false, 3,
         {"imports", "simulate", "export", "overlay", "vectors", "viewer"}, 2},
        {"any other tab is the scene", false, false, false, 9, full, 0},
        {"headless export: the step and what it writes", false, false, true, 0, {"imports", "simulate", "export"}, 3,
         true},
        {"headless export before it starts", false, false, false, 3, {"imports", "simulate", "export"}, 2, true},
        // The run ends: the step stopped between its passes, and nothing
        // takes or draws what it left, nor waits for the next frame's slot.
        {"a step asked to stop", false, false, true, 0, {"imports", "simulate"}, 3, false, true},
    };
    // 20 ms slots: every case's pass is the first after a long one, so the
    // limiter re-anchors without sleeping.
    app->preferences.frame_limit = 50;
    for (const Case& c : cases) {
        Recording_Stages stages;
        stages.errors = c.errors;
        stages.stop = c.stopped;
        app->editor.show_home_screen = c.home;
        app->export_session.state.running = c.exporting;
        app->session.project->viewport_tab = c.tab;
        app->loop.headless_export = c.headless;
        Test_Clock::now += 1;
        pyrelith::run_post_frame(*app, stages);
        EXPECT_EQ(stages.calls, c.calls) << c.what;
        EXPECT_EQ(stages.step_mode, c.step_mode) << c.what;
        // The limiter anchored its schedule in every pass but a headless
        // export's, whose frames are held to no rate: a quick pass then
        // sleeps, or not.
        Test_Clock::sleeps.clear();
        Test_Clock::now += 0.005;
        pyrelith::run_post_frame(*app, stages);
        EXPECT_EQ(Test_Clock::sleeps.size(), c.headless || c.stopped ? 0u : 1u) << c.what;
        if (!c.calls.empty() && c.calls.size() > 1) {
            EXPECT_TRUE(stages.in_step_during_simulate && (c.stopped || stages.in_step_during_export)) << c.what;
        }
        EXPECT_FALSE(app->export_session.state.stepping) << c.what;
    }
}

// A command-line export without a display: nothing of the editor is laid
// out or drawn, the project plays as the export set it, and a dialog is
// closed unanswered.
TEST_F(Frame_Test, AHeadlessExportFrameDrawsNothingAndPlays) {
    auto* simulation = static_cast<nodes::Node_Simulation*>(add("Node_Simulation"));
    simulation->on = true;
    simulation->timestep = 30;
    app->loop.headless_export = true;
    app->session.project->playing = true;
    app->preferences.sync_timeline_to_sim = true;
    pyrelith::show_error_dialog(*app, "Export Error", "m", "d");
    qui_renderer::Draw_List& drawn = *ui->renderer.draw_list;
    qui_renderer::reset_draw_list(drawn);
    const size_t reset_commands = drawn.commands.size();
    pyrelith::run_headless_export_frame(*app);
    EXPECT_EQ(drawn.commands.size(), reset_commands);
    EXPECT_EQ(drawn.vertex_len, 0);
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    EXPECT_DOUBLE_EQ(app->session.project->play_position, 1.0 / 30) << "one step of the simulation's rate";

    // The editor's frame of the same state draws.
    pyrelith::run_frame(*app);
    EXPECT_GT(drawn.vertex_len, 0);
}

TEST_F(Frame_Test, FrameLimiterKeepsItsScheduleAndReanchorsWhenLate) {
    struct Step {
        const char* what;
        double frame_time;  // the clock advances by this before the limiter runs
        std::vector<double> sleeps;
    };
    app->preferences.frame_limit = 50;  // 20 ms slots
    const Step steps[] = {
        {"first frame anchors without sleeping", 0, {}},
        {"a 5 ms frame sleeps the rest of its slot", 0.005, {0.015}},
        {"the schedule moved one slot on", 0.010, {0.010}},
        {"a late frame does not sleep", 0.050, {}},
        {"and the schedule restarts from it", 0.004, {0.016}},
    };
    for (const Step& s : steps) {
        Test_Clock::sleeps.clear();
        Test_Clock::now += s.frame_time;
        pyrelith::frame_limiter(*app);
        ASSERT_EQ(Test_Clock::sleeps.size(), s.sleeps.size()) << s.what;
        for (size_t i = 0; i < s.sleeps.size(); ++i) EXPECT_NEAR(Test_Clock::sleeps[i], s.sleeps[i], 1e-9) << s.what;
        // A slept frame ends at its slot's end.
        for (double d : Test_Clock::sleeps) Test_Clock::now += d;
    }
    for (double limit : {0.0, -5.0}) {
        app->preferences.frame_limit = limit;
        Test_Clock::sleeps.clear();
        pyrelith::frame_limiter(*app);
        EXPECT_TRUE(Test_Clock::sleeps.empty()) << limit;
    }
}

TEST_F(Frame_Test, KeepAwakeLooksAtAWaitingMidiMessageWithoutReadingIt) {
    static int waiting = 0;
    graph::Midi_Library library;
    library.poll = [](void*) { return waiting > 0; };
    library.read = [](void*, graph::Midi_Message&) { return --waiting >= 0; };
    graph::Midi_State midi;
    int stream = 0;
    midi.devices.push_back({"keys", 0});
    midi.stream = &stream;
    EXPECT_FALSE(pyrelith::wants_update(*app, midi, library));
    waiting = 1;
    EXPECT_TRUE(pyrelith::wants_update(*app, midi, library));
    EXPECT_EQ(waiting, 1) << "the message stays for the MIDI node";
    waiting = 0;
    app->session.project->playing = true;
    EXPECT_TRUE(pyrelith::wants_update(*app, midi, library));
    app->session.project->playing = false;
    app->export_session.state.running = true;
    EXPECT_TRUE(pyrelith::wants_update(*app, midi, library));
    // The export has ended, the command-line run not yet: its last step
    // needs a frame, however long the last one took.
    app->export_session.state.running = false;
    app->export_session.command_line.step = 4;
    EXPECT_TRUE(pyrelith::wants_update(*app, midi, library));
    app->export_session.command_line.step = 0;  // an interactive run
    EXPECT_FALSE(pyrelith::wants_update(*app, midi, library));
}

}  // namespace frame_test
}  // namespace
