// The real program on a fresh desktop under Xvfb, observed from outside:
// on a 1280 x 720 screen its first window lies inside the screen, and a
// window maximised, quit and started again twice stays maximised and then
// restores to its earlier place; the mouse preferences turned over in the
// Preferences window show as saved after a restart; and two instances on
// one project each autosave into a recovery file of their own, the second
// save over the file asks first, and the second instance keeps autosaving
// after the first has quit; an editor left alone after an edit autosaves,
// and an autosave that cannot write is said in the status strip until it
// writes again. On a 1600 x 900 screen, under openbox, under
// icewm (which keeps a task bar) and with no window manager, a window stored
// at 100,60 comes back there at every start (and where it was moved to), one
// stored off the screen opens on it, and one stored maximised opens
// maximised and restores to its stored normal place. Screenshots land in the
// test artefact folder. Skipped when Xvfb, the window manager or xdotool is
// missing.

#include "window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "main/example/example_graph.hpp"
#include "main/project/project.hpp"
#include "main/shell/lifecycle.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/start_project.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace {
namespace window_state_xvfb_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::Frame_State;
using main_test::Shown;

class Window_State_Xvfb : public main_test::Window_Xvfb {
protected:
    Window_State_Xvfb() {
        launches_program_ = true;
        screen_w = 1280;
        screen_h = 720;
    }
    void TearDown() override {
        stop_second();
        Window_Xvfb::TearDown();
    }

    // x, y, width, height of window `id` on the screen; zeros when unknown.
    std::array<int, 4> geometry(const std::string& id) {
        xdo_output({"getwindowgeometry", id});
        const std::string text = pyr_test::read_file(tmp / "xdotool.txt");
        std::array<int, 4> g{};
        const size_t at = text.find("Position: "), size = text.find("Geometry: ");
        if (at == std::string::npos || size == std::string::npos) return g;
        if (std::sscanf(text.c_str() + at, "Position: %d,%d", &g[0], &g[1]) != 2) return {};
        if (std::sscanf(text.c_str() + size, "Geometry: %dx%d", &g[2], &g[3]) != 2) return {};
        return g;
    }
    std::array<int, 4> geometry() { return geometry(id_); }
    bool has_line(const std::string& line) { return pyr_test::read_file(config_file()).find(line + "\n") != std::string::npos; }
    // Quits the program by its key and waits for a clean exit.
    void quit() {
        xdo({"windowactivate", "--sync", id_});
        keys({"ctrl+q"});
        EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
    }
    // The window at `g` (x, y, width, height), by its own size and by the
    // window manager's account.
    void expect_geometry(const std::array<int, 4>& g) {
        EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.size == std::array<int, 2>{g[2], g[3]}; }))
            << seen();
        EXPECT_TRUE(main_test::wait_for([&] { return geometry() == g; }, main_test::long_wait, 100ms));
    }

    // A second instance, started as `start_program` starts the first, with
    // a state file of its own; its window is found by its process.
    void start_second(const std::vector<std::string>& args) {
        second_pid = spawn_program(args, {}, second_log, second_state);
        ASSERT_GT(second_pid, 0);
        ASSERT_TRUE(main_test::wait_for(
            [&] {
                xdo_output({"search", "--onlyvisible", "--pid", std::to_string(second_pid)});
                std::istringstream lines(pyr_test::read_file(tmp / "xdotool.txt"));
                for (std::string line; std::getline(lines, line);)
                    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) second_id = line;
                return !second_id.empty();
            },
            main_test::long_wait))
            << pyr_test::read_file(second_log);
    }
    void stop_second() {
        if (second_pid <= 0) return;
        ::kill(second_pid, SIGKILL);
        ::waitpid(second_pid, nullptr, 0);
        second_pid = -1;
    }
    // The gestures and states that follow are the instance's with this
    // window and state file.
    void drive(const std::string& id, const std::string& state_path) {
        id_ = id;
        state_file = state_path;
        xdo({"windowactivate", "--sync", id_});
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.ok(); })) << state_path;
    }

    // Storage made slow on the test's word (slow_fsync.cpp): the environment
    // that preloads the stand-in, and how slow ("" for not at all). A
    // sanitized program must load its runtime first, so there it stays fast.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr bool storage_can_be_slowed = false;
#else
    static constexpr bool storage_can_be_slowed = true;
#endif
    std::vector<std::string> slow_storage_environment() const {
        if (!storage_can_be_slowed) return {};
        return {std::string("LD_PRELOAD=") + PYRELITH_SLOW_FSYNC, "SLOW_FSYNC_CONTROL=" + slow_control};
    }
    void slow_storage(const std::string& how) {
        if (how.empty())
            fs::remove(slow_control);
        else
            pyr_test::write_file(slow_control, how);
    }
    std::string slow_control = tmp / "slow_fsync.txt";

    // Whether a text drawn in `window` holds `part`.
    static bool says(const Frame_State& s, std::string_view window, std::string_view part) {
        return std::any_of(s.texts.begin(), s.texts.end(), [&](const main_test::Shown_Text& t) {
            return t.window == window && t.whole.find(part) != std::string::npos;
        });
    }
    // Preferences > Shortcuts: the command `search` finds, whose row shows
    // the binding `binding`, gets the key stroke `stroke` too (shown as
    // `shown`); the window is then closed.
    void add_binding(const std::string& search, const std::string& binding, const std::string& stroke,
                     const std::string& shown) {
        ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.window("Preferences") != nullptr; })) << seen();
        ASSERT_TRUE(click_on("Shortcuts", "Preferences")) << seen();
        ASSERT_TRUE(click_on("Search", "Preferences")) << seen();
        ASSERT_TRUE(type_seen(search)) << seen();
        const auto row_button = [&](const Frame_State& s) -> const Shown* {
            for (const main_test::Shown_Text& t : s.texts) {
                if (t.window != "Preferences" || t.whole != binding) continue;
                for (const Shown* b : s.all("###add", "Preferences"))
                    if (b->rect.y <= t.centre()[1] && t.centre()[1] < b->rect.y + b->rect.h) return b;
            }
            return nullptr;
        };
        ASSERT_TRUE(click_on(row_button, "the add button of " + search)) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.window("add_shortcut") != nullptr; }))
            << "the key popup did not open\n" << seen();
        ASSERT_TRUE(keys_seen({stroke})) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return says(s, "Preferences", shown); }))
            << "the row does not show the new binding\n" << seen();
        ASSERT_TRUE(close_window("Preferences")) << seen();
    }

    pid_t second_pid = -1;
    std::string second_id;
    std::string second_log = tmp / "second.txt", second_state = tmp / "second_state.txt";

    // The editor's window in the tests that open a project.
    static constexpr int window_x = 60, window_y = 10, window_w = 1000, window_h = 640;
};

TEST_F(Window_State_Xvfb, FirstWindowFitsAndItsMaximisedStateSurvivesRestarts) {
    // A fresh user: no preferences at all.
    start_program({});
    const std::array<int, 4> first = geometry();
    EXPECT_GE(first[0], 0);
    EXPECT_GE(first[1], 0);
    EXPECT_LE(first[0] + first[2], screen_w) << "the right edge, with the close button, is on screen";
    EXPECT_LE(first[1] + first[3], screen_h);
    EXPECT_GE(first[2], 800);
    EXPECT_GE(first[3], 600);
    screenshot("first_window_1280x720");

    // Maximised by the strip's button, then quit.
    const std::array<int, 4> full{0, 0, screen_w, screen_h};
    ASSERT_TRUE(click_on("##maximize")) << seen();
    expect_geometry(full);
    quit();
    EXPECT_TRUE(has_line("maximized = true"));
    EXPECT_TRUE(has_line("width = " + std::to_string(first[2]))) << pyr_test::read_file(config_file());

    // Twice started maximised and quit: the state and the normal place stay.
    for (int run = 0; run < 2; ++run) {
        start_program({});
        expect_geometry(full);
        if (run == 1) break;
        quit();
        EXPECT_TRUE(has_line("maximized = true")) << run;
        for (const auto& [key, value] : {std::pair{"x", first[0]}, std::pair{"y", first[1]},
                                         std::pair{"width", first[2]}, std::pair{"height", first[3]}})
            EXPECT_TRUE(has_line(std::string(key) + " = " + std::to_string(value))) << pyr_test::read_file(config_file());
    }
    // Restored by the same button: the earlier place and size.
    ASSERT_TRUE(click_on("##restore")) << seen();
    expect_geometry(first);
    screenshot("first_window_restored");
    quit();
    EXPECT_TRUE(has_line("maximized = false"));
    EXPECT_TRUE(has_line("width = " + std::to_string(first[2])));
    // Four runs with the user's folders elsewhere wrote nothing beside the
    // program: no preferences, no recovery file, no lock.
    std::vector<std::string> beside;
    for (const fs::directory_entry& e : fs::directory_iterator(bin)) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"libqam_fbx.so", "pyrelith"}));
}

// The three mouse rows of Preferences > General, turned over and the program
// restarted: the file holds the new values and the rows show them (the same
// marks and pixels as right after the clicks). The rows show the toolkit's
// own flags, so what they show is also what the input handling uses.
TEST_F(Window_State_Xvfb, MousePreferencesShowAsSavedAfterARestart) {
    const std::string project = tmp / "small.pyrel";
    make_example(project, 16, 4, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(window_x, window_y, window_w, window_h, "play_on_load = false\n");
    const std::array<std::string, 3> rows = {"Enable##mouse_compatibility_mode", "Enable##middle_click_emulation",
                                             "Enable##scroll_wheel_emulation"};
    const auto open_preferences = [&] {
        xdo({"windowactivate", "--sync", id_});
        ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            for (const std::string& r : rows)
                if (!s.widget(r, "Preferences")) return false;
            return true;
        })) << "no mouse rows in Preferences\n" << seen();
        // Nothing hovered, no tooltip over the rows.
        ASSERT_TRUE(point_to({10, window_h - 10})) << seen();
        ASSERT_TRUE(frames_pass(2)) << seen();
    };
    // Each row's mark, and its pixels.
    const auto marks = [&] {
        std::string out;
        const Frame_State s = state();
        for (const std::string& r : rows) out += s.widget(r, "Preferences") ? s.widget(r, "Preferences")->marks + ";" : "?;";
        return out;
    };
    const auto boxes = [&] {
        std::vector<int64_t> out;
        const Frame_State s = state();
        for (const std::string& r : rows)
            if (const Shown* w = s.widget(r, "Preferences")) {
                const std::vector<int64_t> p = pixels(w->rect);
                out.insert(out.end(), p.begin(), p.end());
            }
        return out;
    };

    start_program({project});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "small.pyrel - Pyrelith"; })) << seen();
    open_preferences();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(marks(), "unchecked;checked;unchecked;") << "the defaults";
    const std::vector<int64_t> before = boxes();
    screenshot("preferences_mouse_rows_before");
    for (const std::string& r : rows) {
        const std::string was = state().widget(r, "Preferences")->marks;
        ASSERT_TRUE(click_on(r, "Preferences")) << seen();
        EXPECT_TRUE(wait_state([&](const Frame_State& s) {
            const Shown* w = s.widget(r, "Preferences");
            return w && w->marks != was;
        })) << r << "\n" << seen();
    }
    ASSERT_TRUE(point_to({10, window_h - 10})) << seen();
    ASSERT_TRUE(frames_pass(2)) << seen();
    EXPECT_EQ(marks(), "checked;unchecked;checked;");
    const std::vector<int64_t> toggled = boxes();
    screenshot("preferences_mouse_rows_toggled");
    EXPECT_NE(toggled, before) << "the clicks turned the boxes over";
    quit();
    for (const char* line : {"use_mouse_compatibility_mode = true", "use_middle_click_emulation = false",
                             "use_scroll_wheel_emulation = true"})
        EXPECT_TRUE(has_line(line)) << line << "\n" << pyr_test::read_file(config_file());

    start_program({project});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "small.pyrel - Pyrelith"; })) << seen();
    open_preferences();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(marks(), "checked;unchecked;checked;") << "the rows show what was saved";
    EXPECT_EQ(boxes(), toggled) << "the rows show what was saved";
    screenshot("preferences_mouse_rows_restarted");
    quit();
}

// Two instances on one project: each autosaves into a recovery file of its
// own; the first saves, and the second's save asks instead of replacing the
// first one's work; the first quits while the download cache's storage is
// too slow to finish a write within the bound of one: its shut-down is cut
// short after its log closed, says so on standard error and leaves neither
// a temporary file nor its recovery file (its project was saved); the
// second still autosaves, and killed it leaves its recovery file.
TEST_F(Window_State_Xvfb, TwoInstancesOnOneProjectAutosaveApartAndTheSecondSaveAsks) {
    const std::string project = tmp / "shared.pyrel";
    make_example(project, 16, 4, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(window_x, window_y, window_w, window_h, "play_on_load = false\nrecovery_autosave_interval = 1\n");
    const std::string mine = user_data() + "/recovery.pyrel-recover";
    const std::string theirs = user_data() + "/recovery-2.pyrel-recover";
    const std::string scratch = tmp / "scratch";
    fs::create_directories(scratch);

    std::vector<std::string> slow = slow_storage_environment();
    slow.push_back("PYRELITH_TEST_SHUTDOWN_WRITE_LIMIT_MS=2000");
    slow.push_back("TMPDIR=" + scratch);
    start_program({project}, slow);
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    const std::string first_id = id_, first_state = state_file;
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "shared.pyrel - Pyrelith"; })) << seen();
    start_second({project});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(main_test::wait_for([&] { return fs::exists(mine) && fs::exists(theirs); }, main_test::long_wait))
        << "each instance autosaves";

    // Every node of the graph deleted (a click on an empty place of the graph
    // editor's canvas gives it the keys), then saved.
    const auto empty_graph_and_save = [&](const std::string& id, const std::string& state_path) {
        drive(id, state_path);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
        ASSERT_TRUE(keys_seen({"ctrl+a"})) << seen();
        EXPECT_TRUE(key_held_until_seen("Delete")) << seen();
        EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.title == "shared.pyrel (Edited) - Pyrelith"; }))
            << seen();
        ASSERT_TRUE(keys_seen({"ctrl+s"})) << seen();
    };
    empty_graph_and_save(first_id, first_state);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.title == "shared.pyrel - Pyrelith"; })) << seen();
    const std::string saved_by_first = pyr_test::read_file(project);

    empty_graph_and_save(second_id, second_state);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(main_test::wait_for(
        [&] { return pyr_test::read_file(second_log).find("changed on disk since this project") != std::string::npos; },
        main_test::long_wait))
        << pyr_test::read_file(second_log);
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.widget("Overwrite") != nullptr; }))
        << "the second instance does not ask\n" << seen();
    ASSERT_TRUE(frames_pass(3)) << seen();
    EXPECT_EQ(state().title, "shared.pyrel (Edited) - Pyrelith") << "not saved while it asks";
    EXPECT_EQ(pyr_test::read_file(project), saved_by_first) << "the first instance's save is not replaced";
    screenshot("second_instance_asks_before_saving");

    // The first quits, its syncs of the download cache taking longer than
    // the bound of one write; the second goes on autosaving into its own file.
    drive(first_id, first_state);
    if (storage_can_be_slowed) {
        slow_storage("9000 net-cache.zip");
        keys({"ctrl+q"});
        EXPECT_EQ(wait_exit(main_test::long_wait), pyrelith::exit_shut_down_cut_short) << log();
        slow_storage("");
        const std::string output = log();
        const size_t exiting = output.find("Exiting ...");
        const size_t cut =
            output.find("The shut-down did not end within 2 s of a write to storage that has not finished");
        EXPECT_NE(exiting, std::string::npos) << output;
        EXPECT_NE(cut, std::string::npos) << "the cut is not said\n" << output;
        EXPECT_GT(cut, exiting) << "said once the log was closed\n" << output;
        EXPECT_EQ(main_test::files_in(scratch), std::vector<std::string>{}) << "temporary files left";
        EXPECT_TRUE(has_line("project0 = " + fs::canonical(project).string())) << "the preferences were written first";
    } else {
        quit();
    }
    EXPECT_FALSE(fs::exists(mine)) << "a clean exit removes its own autosave";
    for (const std::string& folder : {user_data(), config_dir + "/Quorvax/pyrelith"})
        for (const std::string& name : main_test::files_in(folder))
            EXPECT_FALSE(name.ends_with(".tmp")) << folder << "/" << name;
    const auto changed = fs::last_write_time(theirs);
    EXPECT_TRUE(main_test::wait_for([&] { return fs::exists(theirs) && fs::last_write_time(theirs) != changed; },
                                    main_test::long_wait))
        << "the second instance still autosaves";
    stop_second();
    ASSERT_TRUE(fs::exists(theirs)) << "a killed instance leaves its edits";
    EXPECT_EQ(pyr_test::read_file(theirs).substr(0, 8), "Pyrelith");
}

// Two instances share the preferences: the first, playing the example, is
// moved, zoomed, has a split dragged and Ctrl+Alt+K bound to Select All,
// then quits; the second, started on another project while the first ran,
// its window left as it opened and Ctrl+Alt+J bound to Select Upstream,
// ends later by SIGTERM and keeps what the first saved (the window's place,
// the UI scale, the layout, its recent project and its binding) beside its
// own project and binding; so does a run ended by SIGHUP while it asks about a
// recovery file, which also keeps the autosave interval (the autosave
// pauses while it asks), while every sync of its storage takes seconds (its
// shut-down takes longer than the shut-down's bound, and ends as usual). Then the preferences' folder cannot exist (its
// parent is a regular file, which stops root too): a quit says so in a box
// naming the file, and on standard error; the box waits for its answer
// however long past the shut-down's bound, and the run then ends cleanly.
TEST_F(Window_State_Xvfb, APreferencesSaveKeepsALaterInstancesSettingsAndAFailedOneIsSaid) {
    const std::string project = tmp / "kept.pyrel";
    make_example(project, 16, 4, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(window_x, window_y, window_w, window_h);
    const auto line_of = [&](std::string_view key) {
        const std::string text = pyr_test::read_file(config_file());
        const size_t at = text.find("\n" + std::string(key) + " = ");
        return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };

    const std::string other = tmp / "other.pyrel";
    make_example(other, 16, 4, 64, 48);
    ASSERT_FALSE(HasFatalFailure());

    start_program({project});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    const std::string first_id = id_, first_state = state_file;
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "kept.pyrel - Pyrelith" && s.play == "playing"; }))
        << seen();
    start_second({other});
    ASSERT_FALSE(HasFatalFailure());
    drive(second_id, second_state);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "other.pyrel - Pyrelith"; })) << seen();
    add_binding("select upstream", "Ctrl+U", "ctrl+alt+j", "Ctrl+Alt+J");
    ASSERT_FALSE(HasFatalFailure());
    // Paused, so that it leaves the machine to the first.
    ASSERT_TRUE(keys_seen({"space"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.play == "paused"; })) << seen();

    drive(first_id, first_state);
    ASSERT_FALSE(HasFatalFailure());
    xdo({"windowmove", id_, "200", "40"});
    expect_geometry({200, 40, window_w, window_h});
    ASSERT_TRUE(keys_seen({"ctrl+equal"})) << seen();
    const Shown* divider = state().widget("#column divider");
    ASSERT_TRUE(divider) << seen();
    const std::array<int, 2> grip{divider->rect.x + divider->rect.w / 2, divider->rect.y + divider->rect.h / 2};
    ASSERT_TRUE(drag(grip, {grip[0] - 150, grip[1]}, 2)) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) {
        const Shown* d = s.widget("#column divider");
        return d && d->rect.x < grip[0] - 100;
    })) << seen();
    screenshot("first_instance_before_quit");
    add_binding("select all", "Ctrl+A", "ctrl+alt+k", "Ctrl+Alt+K");
    ASSERT_FALSE(HasFatalFailure());
    quit();
    const std::string layout = line_of("layout0");
    const std::vector<std::string> first_saved = {"x = 200", "y = 40", "ui_scale = 1.2", layout,
                                                  "Ctrl+Alt+K = select-all"};
    for (const std::string& line : first_saved) EXPECT_TRUE(has_line(line)) << line << "\n" << pyr_test::read_file(config_file());
    EXPECT_TRUE(has_line("project0 = " + fs::canonical(project).string()));

    ASSERT_EQ(::kill(second_pid, SIGTERM), 0);
    int status = -1;
    EXPECT_TRUE(main_test::wait_for([&] { return ::waitpid(second_pid, &status, WNOHANG) == second_pid; },
                                    main_test::long_wait));
    second_pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pyr_test::read_file(second_log);
    for (const std::string& line : first_saved)
        EXPECT_TRUE(has_line(line)) << "the later end kept the first's " << line << "\n" << pyr_test::read_file(config_file());
    // Beside its own project, the newest, and its own binding.
    for (const std::string& line : {"project0 = " + fs::canonical(project).string(),
                                    "project1 = " + fs::canonical(other).string(), std::string("Ctrl+Alt+J = select-upstream")})
        EXPECT_TRUE(has_line(line)) << line << "\n" << pyr_test::read_file(config_file());
    EXPECT_NE(pyr_test::read_file(second_log).find("saved by another instance"), std::string::npos);

    // Ended by SIGHUP while it asks about a recovery file: the autosave
    // paused for the question is not saved as the user's interval.
    EXPECT_TRUE(has_line("recovery_autosave_interval = 60"));
    fs::create_directories(user_data());
    fs::copy_file(project, user_data() + "/recovery.pyrel-recover", fs::copy_options::overwrite_existing);
    start_program({project}, slow_storage_environment());
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget("Discard") != nullptr; })) << seen();
    screenshot("recovery_prompt_before_hangup");
    // Each sync longer than a fifth of the shut-down's bound, as on a busy
    // network share: the whole shut-down takes longer than the bound.
    slow_storage("4500");
    const auto hung_up = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid_, SIGHUP), 0);
    EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
    slow_storage("");
    if (storage_can_be_slowed) {
        EXPECT_GT(std::chrono::steady_clock::now() - hung_up, std::chrono::seconds(20)) << "storage was not slow";
    }
    EXPECT_EQ(log().find("The shut-down did not end within"), std::string::npos) << log();
    EXPECT_TRUE(has_line("recovery_autosave_interval = 60")) << pyr_test::read_file(config_file());
    for (const std::string& line : first_saved) EXPECT_TRUE(has_line(line)) << line;
    // The question was not answered: the file stays for the next start.
    EXPECT_TRUE(fs::exists(user_data() + "/recovery.pyrel-recover"));
    fs::remove(user_data() + "/recovery.pyrel-recover");

    // No folder can be made for the file. The shut-down's bound is cut to
    // 5 s, so that the box waiting past it costs the test seconds.
    fs::remove_all(config_dir + "/Quorvax");
    pyr_test::write_file(config_dir + "/Quorvax", "not a folder\n");
    start_program({project}, {"PYRELITH_TEST_SHUTDOWN_LIMIT_MS=5000"});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    xdo({"windowactivate", "--sync", id_});
    keys({"ctrl+q"});
    // The box's window, empty while none shows.
    const auto find_box = [&] {
        std::string id;
        xdo_output({"search", "--onlyvisible", "--name", "Could not save preferences"});
        std::istringstream lines(pyr_test::read_file(tmp / "xdotool.txt"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) id = line;
        return id;
    };
    std::string box;
    ASSERT_TRUE(main_test::wait_for([&] { return !(box = find_box()).empty(); }, main_test::long_wait))
        << "no box says the preferences were not saved\n" << log();
    std::this_thread::sleep_for(300ms);  // drawn before the picture
    screenshot("preferences_not_saved_box");
    EXPECT_NE(log().find("Your preferences could not be saved to \"" + config_dir + "/Quorvax/pyrelith/config.ini\""),
              std::string::npos)
        << log();
    // Unanswered for more than twice the bound: the run still waits.
    EXPECT_FALSE(main_test::wait_for([&] { return !alive(); }, 12s)) << "the box was cut short\n" << log();
    EXPECT_EQ(find_box(), box) << "the box went away unanswered";
    xdo({"windowactivate", "--sync", box});
    xdo({"key", "Return"});
    EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
    EXPECT_EQ(pyr_test::read_file(config_dir + "/Quorvax"), "not a folder\n");
}

// The editor left alone after an edit, the autosave every 6 s (more than
// the 5 s after input in which the window still draws): the edit reaches
// the recovery file, and each autosave after it comes, with no input at
// all. Then the recovery file's disk is full (the file a link to
// /dev/full, which stops root too): the status strip says so with the
// system's reason within the interval and keeps saying it, the log says
// it once however many autosaves fail; once the file can be written again
// the notice goes and the log says so once. Then the user's data folder is
// removed and made again: the next autosave takes the slot's lock again
// before it writes, so a second instance started then takes a slot of its
// own and offers nothing. A file put in the folder's place is said as what
// it is, by the real paths, until the folder can be made again.
TEST_F(Window_State_Xvfb, AnIdleEditorAutosavesAndAFailingAutosaveIsSaidUntilItWritesAgain) {
    const std::string project = tmp / "idle.pyrel";
    make_example(project, 16, 4, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(window_x, window_y, window_w, window_h, "play_on_load = false\nrecovery_autosave_interval = 6\n");
    const std::string recovery = user_data() + "/recovery.pyrel-recover";
    start_app_services();
    const auto nodes_kept = [&]() -> int64_t {
        const pyrelith::Load_Result r = pyrelith::load_project_from_file(pyrelith::project_context(app), recovery);
        return r.project ? int64_t(r.project->graph->nodes.size()) : -1;
    };
    const auto attempts = [&] { return logged("time to save project"); };

    start_program({project});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "idle.pyrel - Pyrelith"; })) << seen();
    // Every node deleted.
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
    ASSERT_TRUE(keys_seen({"ctrl+a"})) << seen();
    EXPECT_TRUE(key_held_until_seen("Delete")) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "idle.pyrel (Edited) - Pyrelith"; }))
        << seen();
    const Frame_State edited = state();

    // Nothing more is sent from here on.
    EXPECT_TRUE(main_test::wait_for([&] { return fs::exists(recovery) && nodes_kept() == 0; }, main_test::long_wait))
        << "the edit never reached the recovery file\n" << log();
    const size_t after_edit = attempts();
    EXPECT_TRUE(main_test::wait_for([&] { return attempts() >= after_edit + 2; }, main_test::long_wait))
        << "an idle editor stopped autosaving\n" << log();
    const Frame_State idle = state();
    EXPECT_EQ(idle.keys, edited.keys) << "no input since the edit";
    EXPECT_EQ(idle.presses, edited.presses);

    // The disk is full.
    const std::string link = user_data() + "/full.link";
    fs::create_symlink("/dev/full", link);
    fs::rename(link, recovery);
    const std::string reason = "Autosave failed: No space left on device";
    const auto notice_shown = [&](const Frame_State& s) {
        for (const main_test::Shown_Text& t : s.texts)
            if (t.whole.starts_with(reason)) return true;
        return false;
    };
    ASSERT_TRUE(wait_state(notice_shown)) << "no notice\n" << seen();
    screenshot("autosave_failed_notice");
    const size_t failing = attempts();
    EXPECT_TRUE(main_test::wait_for([&] { return attempts() >= failing + 2; }, main_test::long_wait)) << log();
    EXPECT_TRUE(notice_shown(state())) << "the notice stays\n" << seen();
    EXPECT_EQ(logged("The project could not be saved to 'home://recovery.pyrel-recover': No space left on device"),
              1u)
        << log();

    // Writable again.
    fs::remove(recovery);
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return !notice_shown(s); })) << seen();
    EXPECT_TRUE(fs::is_regular_file(recovery));
    EXPECT_EQ(nodes_kept(), 0);
    EXPECT_EQ(logged("is written again"), 1u) << log();
    EXPECT_EQ(logged("could not be saved"), 1u) << log();
    screenshot("autosave_written_again");

    // The data folder removed and made again.
    const std::string folder = fs::canonical(user_data()).string();
    const std::string lock = folder + "/recovery.pyrel-recover.lock";
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_TRUE(main_test::wait_for([&] { return pyrelith::lock_holder(lock) == pid_ && fs::exists(recovery); },
                                    main_test::long_wait))
        << "the slot is not claimed again\n" << log();
    second_pid = spawn_program({project}, {}, second_log, second_state);
    ASSERT_GT(second_pid, 0);
    const auto second_state_now = [&] { return main_test::parse_frame_state(pyr_test::read_file(second_state)); };
    // A start that offers a recovery file opens no project.
    EXPECT_TRUE(main_test::wait_for([&] { return second_state_now().title == "idle.pyrel - Pyrelith"; },
                                    main_test::program_start_wait))
        << "the second instance offered a file\n" << pyr_test::read_file(second_log);
    EXPECT_EQ(second_state_now().window("Recovery File"), nullptr);
    EXPECT_EQ(pyrelith::lock_holder(folder + "/recovery-2.pyrel-recover.lock"), second_pid);
    EXPECT_EQ(pyrelith::lock_holder(lock), pid_) << "the first instance's slot stays its own";
    stop_second();

    // A file in the folder's place.
    fs::remove_all(folder);
    pyr_test::write_file(folder, "not a folder\n");
    const std::string in_place = "Autosave failed: " + folder + " is a file, not a folder (" + folder +
                                 "/recovery.pyrel-recover)";
    const auto in_place_shown = [&](const Frame_State& s) {
        for (const main_test::Shown_Text& t : s.texts)
            if (t.whole == in_place) return true;
        return false;
    };
    EXPECT_TRUE(wait_state(in_place_shown)) << in_place << "\n" << seen();
    screenshot("autosave_failed_file_in_folders_place");
    fs::remove(folder);
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return !in_place_shown(s); })) << seen();
    EXPECT_EQ(nodes_kept(), 0);
    ::kill(pid_, SIGTERM);
    EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
}

// A project whose stored voxel count is negative: the simulation holds it
// to a grid it can make without a single input, and the project stays as
// opened, like any other project with values held on load: no "(Edited)",
// the log says what was held, quitting asks nothing and the file stays as
// it was.
TEST_F(Window_State_Xvfb, ANegativeVoxelCountIsHeldWithoutMarkingTheProjectEdited) {
    const std::string project = tmp / "held.pyrel";
    {
        graph::Registry registry;
        nodes::registry_init(registry);
        {
            auto g = std::make_unique<graph::Graph_Context>(&registry);
            pyrelith::example::Graph_Builder builder{registry, *g};
            pyrelith::example::Example_Size size;
            size.grid = 16;
            size.frames = 4;
            const pyrelith::example::Example_Nodes made = pyrelith::example::build_example_graph(builder, size);
            ASSERT_TRUE(builder.ok && made.simulation);
            made.simulation->num_voxels[0].value = made.simulation->requested_num_voxels[0].value = -5;
            const std::optional<std::vector<uint8_t>> bytes =
                pyrelith::example::project_file_bytes(registry, std::move(g));
            ASSERT_TRUE(bytes);
            pyr_test::write_file(project, std::string(bytes->begin(), bytes->end()));
        }
        graph::registry_fini(registry);
    }
    const std::string stored = pyr_test::read_file(project);
    write_config(window_x, window_y, window_w, window_h);
    start_program({project});
    EXPECT_TRUE(main_test::wait_for(
        [&] { return log().find("Voxel count -5 x 16 x 16 was changed to 32 x 32 x 32") != std::string::npos; },
        main_test::long_wait))
        << log();
    ASSERT_TRUE(frames_pass(5)) << seen();
    EXPECT_EQ(state().title, "held.pyrel - Pyrelith") << seen();
    quit();
    EXPECT_EQ(pyr_test::read_file(project), stored) << "the file is not written";
}

// The preferences through three starts of the real program. The first
// finds the file cut off: a box says the preferences were reset and names
// the copy kept; it opens a project whose file name holds a byte that is
// not UTF-8, zooms the interface and quits. The file is then given a second
// [General] section, a key and a section this version does not know, and
// more recent projects: two named "scene.pyrel" in two folders and one of
// 200 characters. The second start, on the home screen, shows the two
// scene cards apart; the third, on the project again, lists every recent
// entry readably and apart under File > Recent Projects, the long name cut
// in the middle in a menu far narrower than the window, its whole path in
// its tooltip. No start after the first sets the file aside, and the zoom,
// every value and the unknown lines stay. Screenshots
// "preferences_reset_box", "home_screen_recent_apart" and
// "recent_projects_apart".
class Kept_Preferences_Xvfb : public Window_State_Xvfb {
protected:
    // The copies of the preferences file set aside so far.
    std::vector<std::string> kept_copies() const {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(fs::path(config_file()).parent_path()))
            if (e.path().filename().string().starts_with("config.ini.damaged-")) out.push_back(e.path().string());
        return out;
    }
};

TEST_F(Kept_Preferences_Xvfb, ANameThatIsNotTextADamagedFileAndUnknownSettingsKeepThePreferences) {
    const std::string project = tmp / "caf\xe9.pyrel";
    make_example(project, 16, 4, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(window_x, window_y, window_w, window_h, "play_on_load = false\n");
    pyr_test::write_file(config_file(), pyr_test::read_file(config_file()) + "\n[Viewport]\nshow_viewport_st");

    start_program({project});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.window("Preferences Reset") != nullptr; }))
        << "the start does not say the preferences were reset\n" << seen();
    const std::vector<std::string> kept = kept_copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return says(s, "Preferences Reset", "\"" + kept[0] + "\""); }))
        << "the box does not name " << kept[0] << "\n" << seen();
    screenshot("preferences_reset_box");
    ASSERT_TRUE(keys_seen({"Return"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.window("Preferences Reset") && s.panel("#node_graph"); }))
        << seen();
    ASSERT_TRUE(keys_seen({"ctrl+equal"})) << seen();
    quit();
    const std::string folder = fs::canonical(tmp.path()).string();
    const std::string escaped = "\"" + folder + "/caf\\xe9.pyrel\"";
    EXPECT_TRUE(has_line("project0 = " + escaped)) << pyr_test::read_file(config_file());
    EXPECT_TRUE(has_line("ui_scale = 1.2")) << pyr_test::read_file(config_file());
    EXPECT_TRUE(has_line("play_on_load = false")) << "what could be read of the cut-off file is used";

    // A second [General], unknown lines and more recent projects.
    const std::string a = folder + "/a/scene.pyrel", b = folder + "/b/scene.pyrel";
    const std::string long_name = folder + "/" + std::string(194, 'l') + ".pyrel";
    for (const std::string& path : {a, b, long_name}) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(project, path);
    }
    pyr_test::write_file(config_file(), pyr_test::read_file(config_file()) +
                                            "\n[General]\nframe_limit = 24\nfuture_setting = 7\n\n[Future Section]\n"
                                            "alpha = 1\n\n[Recent Projects]\nproject1 = " + a + "\nproject2 = " + b +
                                            "\nproject3 = " + long_name + "\n");
    const std::vector<std::string> lasting = {"ui_scale = 1.2", "play_on_load = false", "frame_limit = 24",
                                              "future_setting = 7", "[Future Section]\nalpha = 1"};
    const auto check_file = [&](const char* after) {
        const std::string text = pyr_test::read_file(config_file());
        for (const std::string& line : lasting) EXPECT_TRUE(has_line(line)) << after << ": " << line << "\n" << text;
        for (const std::string& path : {escaped, a, b, long_name})
            EXPECT_NE(text.find(" = " + path + "\n", text.find("[Recent Projects]")), std::string::npos)
                << after << ": " << path << "\n" << text;
        EXPECT_EQ(text.find("[General]"), text.rfind("[General]")) << after << ": one [General]\n" << text;
        EXPECT_EQ(kept_copies(), kept) << after << ": the file was set aside again";
    };

    // The home screen's projects: the two scene cards read apart, the other
    // name readably.
    start_program({});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    ASSERT_TRUE(click_on(" My Projects")) << seen();
    const auto card = [](const Frame_State& s, std::string_view name) {
        return std::any_of(s.widgets.begin(), s.widgets.end(),
                           [&](const Shown& w) { return w.has("card") && w.has("project") && w.name == name; });
    };
    // Found by the search, as a row of cards holds only a few.
    ASSERT_TRUE(click_on("Search")) << seen();
    ASSERT_TRUE(type_seen("scene")) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return card(s, "Scene (a)") && card(s, "Scene (b)"); })) << seen();
    EXPECT_FALSE(state().window("Preferences Reset"));
    screenshot("home_screen_recent_apart");
    ASSERT_TRUE(keys_seen({"BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"})) << seen();
    ASSERT_TRUE(type_seen("caf")) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return card(s, "Caf\\xe9"); })) << seen();
    // Ctrl+Q quits while the search box has the keyboard.
    ASSERT_FALSE(state().focus.empty()) << seen();
    quit();
    check_file("the second start");

    // File > Recent Projects, newest first.
    start_program({project});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.panel("#node_graph") != nullptr; })) << seen();
    EXPECT_FALSE(state().window("Preferences Reset"));
    // The window system's title spells the name as the menus do.
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.title == "caf\\xe9.pyrel - Pyrelith"; })) << seen();
    ASSERT_TRUE(click_on("File")) << seen();
    ASSERT_TRUE(point_at("Recent Projects...", "File")) << seen();
    const auto entries = [](const Frame_State& s) {
        std::vector<const Shown*> out;
        for (const Shown& w : s.widgets)
            if (w.window == "Recent Projects..." && w.name.find(".pyrel") != std::string::npos) out.push_back(&w);
        std::sort(out.begin(), out.end(), [](const Shown* l, const Shown* r) { return l->rect.y < r->rect.y; });
        return out;
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return entries(s).size() == 4; })) << seen();
    const std::vector<const Shown*> listed = entries(last_);
    EXPECT_EQ(listed[0]->name, "caf\\xe9.pyrel");
    const std::string cut = listed[1]->name;
    EXPECT_TRUE(cut.starts_with("llll") && cut.ends_with("ll.pyrel") && cut.find("...") != std::string::npos) << cut;
    EXPECT_EQ(listed[2]->name, "scene.pyrel (b)");
    EXPECT_EQ(listed[3]->name, "scene.pyrel (a)");
    const Shown* menu = last_.window("Recent Projects...");
    ASSERT_TRUE(menu);
    EXPECT_LE(menu->rect.w, window_w / 2) << "the long name widens the menu";
    ASSERT_TRUE(point_at(cut, "Recent Projects...")) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.tooltip(long_name); }))
        << "no tooltip with the whole path\n" << seen();
    screenshot("recent_projects_apart");
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.window("Recent Projects..."); })) << seen();
    quit();
    check_file("the third start");
}

// The real program on a 1600 x 900 screen under openbox, which reparents
// the borderless window into a frame, under icewm, whose task bar takes the
// bottom of the screen, and with no window manager at all.
class Window_Place_Xvfb : public main_test::Window_Xvfb, public ::testing::WithParamInterface<const char*> {
protected:
    Window_Place_Xvfb() {
        launches_program_ = true;
        window_manager_ = *GetParam() ? GetParam() : nullptr;
        screen_w = 1600;
        screen_h = 900;
    }
    std::string x_output(std::vector<std::string> argv) {
        return pyr_test::run_program(argv, {"DISPLAY=" + xvfb_->display()}, tmp / "x_output.txt").output;
    }
    // Where the X server shows the window: the top-left corner of the frame
    // around it (the window's own corner less the frame's left and top as
    // the window manager gives them, none without one), and its size.
    std::array<int, 4> shown() {
        const std::string info = x_output({"/usr/bin/xwininfo", "-id", id_});
        const auto field = [&](const char* name) {
            const size_t at = info.find(name);
            return at == std::string::npos ? -100000 : std::atoi(info.c_str() + at + std::strlen(name));
        };
        int left = 0, right = 0, top = 0, bottom = 0;
        const std::string extents = x_output({"/usr/bin/xprop", "-id", id_, "_NET_FRAME_EXTENTS"});
        if (const size_t at = extents.find(" = "); at != std::string::npos)
            std::sscanf(extents.c_str() + at, " = %d, %d, %d, %d", &left, &right, &top, &bottom);
        return {field("Absolute upper-left X:") - left, field("Absolute upper-left Y:") - top, field("Width:"),
                field("Height:")};
    }
    // The value of `key` in the preferences' "Window" section; "" when absent.
    std::string stored(const std::string& key) {
        std::istringstream lines(pyr_test::read_file(config_file()));
        bool in_window = false;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] == '[') in_window = line == "[Window]";
            else if (in_window && line.starts_with(key + " = ")) return line.substr(key.size() + 3);
        }
        return {};
    }
    std::string stored_place() { return stored("x") + "," + stored("y") + " " + stored("width") + "x" + stored("height"); }
    static std::string text(const std::array<int, 4>& g) {
        return std::to_string(g[0]) + "," + std::to_string(g[1]) + " " + std::to_string(g[2]) + "x" + std::to_string(g[3]);
    }
    // For artefact names.
    std::string wm_name() const { return window_manager_ ? window_manager_ : "no_wm"; }
    // The area a maximised window takes, as the window manager says
    // (_NET_WORKAREA: the screen less its task bar); the screen without one.
    std::array<int, 4> work_area() {
        std::array<int, 4> area{0, 0, screen_w, screen_h};
        const std::string said = x_output({"/usr/bin/xprop", "-root", "_NET_WORKAREA"});
        if (const size_t at = said.find(" = "); at != std::string::npos)
            std::sscanf(said.c_str() + at, " = %d, %d, %d, %d", &area[0], &area[1], &area[2], &area[3]);
        return area;
    }
    // Maximises or restores the window by the strip's button, or by the
    // window manager's own action as another client (wmctrl) asks for it.
    void set_maximized(bool on, bool by_button) {
        if (by_button) {
            ASSERT_TRUE(click_on(on ? "##maximize" : "##restore")) << seen();
        } else {
            const std::string change = std::string(on ? "add" : "remove") + ",maximized_vert,maximized_horz";
            ASSERT_EQ(pyr_test::run_program({"/usr/bin/wmctrl", "-i", "-r", id_, "-b", change},
                                            {"DISPLAY=" + xvfb_->display()}, tmp / "wmctrl.txt")
                          .status,
                      0)
                << pyr_test::read_file(tmp / "wmctrl.txt");
        }
    }
    // The window is at `g` on the screen, and the program's frames are laid
    // out for its size.
    void expect_shown(const std::array<int, 4>& g, const std::string& what) {
        EXPECT_TRUE(main_test::wait_for([&] { return shown() == g; }, main_test::long_wait, 100ms))
            << what << ": shown at " << text(shown()) << ", not " << text(g);
        EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.size == std::array<int, 2>{g[2], g[3]}; }))
            << what << "\n" << seen();
    }
    // Ends the run as a user does (Ctrl+Q) or as a session's end does
    // (SIGTERM); both end it cleanly, storing the window's place.
    void end_run(bool by_signal) {
        if (by_signal) {
            ::kill(pid_, SIGTERM);
        } else {
            // Without a window manager the window took the keyboard itself.
            if (window_manager_) xdo({"windowactivate", "--sync", id_});
            keys({"ctrl+q"});
        }
        EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
    }
};

// A window stored at 100,60 opens there, at every start, whether the run
// ends by Ctrl+Q or by SIGTERM, and is stored there again: the place does
// not drift. Moved by the window manager (or, without one, by a client as
// a window manager would), it comes back where it was moved to.
TEST_P(Window_Place_Xvfb, TheWindowComesBackWhereItWasAtEveryStart) {
    const std::string manager = window_manager_ ? window_manager_ : "no window manager";
    write_config(100, 60, 1280, 720);
    std::array<int, 4> place{100, 60, 1280, 720};
    for (int run = 0; run < 5; ++run) {
        const bool by_signal = run % 2 == 1;
        SCOPED_TRACE(manager + ", start " + std::to_string(run + 1));
        start_program({});
        ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
        EXPECT_TRUE(main_test::wait_for([&] { return shown() == place; }, main_test::long_wait, 100ms))
            << "shown at " << text(shown()) << ", stored at " << text(place);
        EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.size == std::array<int, 2>{place[2], place[3]}; }))
            << seen();
        if (run == 0) screenshot("window_place_" + wm_name());
        if (run == 3) {
            place = {200, 100, 1280, 720};
            xdo({"windowmove", "--sync", id_, "200", "100"});
            EXPECT_TRUE(main_test::wait_for([&] { return shown() == place; }, main_test::long_wait, 100ms))
                << "moved to " << text(shown());
            // A frame drawn after the move.
            ASSERT_TRUE(frames_pass(2)) << seen();
        }
        end_run(by_signal);
        EXPECT_EQ(stored_place(), text(place)) << pyr_test::read_file(config_file());
    }
}

// A stored place that lies off the screen (where an earlier build's drift
// left it, at 1600,960 past the bottom right corner) is not used: the
// window opens inside the screen, and that place is stored.
TEST_P(Window_Place_Xvfb, AStoredPlaceOffTheScreenIsNotUsed) {
    write_config(1600, 960, 1280, 720);
    start_program({});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    std::array<int, 4> g{};
    EXPECT_TRUE(main_test::wait_for(
        [&] {
            g = shown();
            return g[2] >= 800 && g[3] >= 600 && g[0] >= 0 && g[1] >= 0 && g[0] + g[2] <= screen_w &&
                   g[1] + g[3] <= screen_h;
        },
        main_test::long_wait, 100ms))
        << "shown at " << text(g) << " on a " << screen_w << "x" << screen_h << " screen\n" << log();
    EXPECT_NE(log().find("The stored window place 1280x720+1600+960 lies off the screens"), std::string::npos) << log();
    screenshot("window_place_off_screen_" + wm_name());
    end_run(false);
    EXPECT_EQ(stored_place(), text(g)) << "the window's place is stored, not the one off the screen";
}

// A stored size below the window's least size (an edited file) opens at
// the least size, 800 x 600, and the editor lays itself out for the size
// the window has, not the one stored.
TEST_P(Window_Place_Xvfb, AStoredSizeBelowTheLeastOpensAtTheLeastAndIsLaidOutSo) {
    write_config(100, 60, 700, 500);
    start_program({});
    ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
    const std::array<int, 4> least{100, 60, 800, 600};
    EXPECT_TRUE(main_test::wait_for([&] { return shown() == least; }, main_test::long_wait, 100ms))
        << "shown at " << text(shown());
    // The editor's own root window covers the whole of it.
    EXPECT_TRUE(wait_state([&](const Frame_State& s) {
        const Shown* root = s.window("#root_window");
        return s.size == std::array<int, 2>{800, 600} && root && root->rect == qui::Rect{0, 0, 800, 600};
    })) << seen() << "\nroot window " << (last_.window("#root_window") ? last_.window("#root_window")->rect.h : -1);
    end_run(false);
    EXPECT_EQ(stored_place(), text(least)) << pyr_test::read_file(config_file());
}

// A window at 300,150 1000 x 700 is maximised (by the strip's button, or by
// the window manager as another client asks) and the run ended by Ctrl+Q:
// the next start opens maximised over the area a maximised window takes, and
// restored (the other way) the window is back at 300,150 1000 x 700, which
// is stored. Without a window manager the program fills the screen itself,
// and the state stored is the one shown, set and cleared.
TEST_P(Window_Place_Xvfb, AWindowStoredMaximisedRestoresToItsNormalPlace) {
    if (window_manager_ && !pyr_test::on_path("wmctrl")) GTEST_SKIP() << "needs wmctrl";
    const std::array<int, 4> normal{300, 150, 1000, 700};
    struct Way {
        bool maximise_by_button, restore_by_button;
    };
    const std::vector<Way> ways =
        window_manager_ ? std::vector<Way>{{true, false}, {false, true}} : std::vector<Way>{{true, true}};
    for (const Way& way : ways) {
        const std::string how = std::string("maximised by ") + (way.maximise_by_button ? "the button" : "wmctrl") +
                                ", restored by " + (way.restore_by_button ? "the button" : "wmctrl");
        SCOPED_TRACE(wm_name() + ", " + how);
        write_config(normal[0], normal[1], normal[2], normal[3]);
        start_program({});
        ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
        expect_shown(normal, "the stored place");
        const std::array<int, 4> full = work_area();
        set_maximized(true, way.maximise_by_button);
        ASSERT_FALSE(HasFatalFailure());
        expect_shown(full, "maximised");
        EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.widget("##restore") != nullptr; })) << seen();
        end_run(false);
        EXPECT_EQ(stored("maximized"), "true");
        EXPECT_EQ(stored_place(), text(normal)) << "the normal place is stored, not the maximised one";

        start_program({});
        ASSERT_FALSE(HasFatalFailure()) << "the program did not start";
        expect_shown(full, "started maximised");
        if (way.maximise_by_button) screenshot("window_started_maximised_" + wm_name());
        set_maximized(false, way.restore_by_button);
        ASSERT_FALSE(HasFatalFailure());
        expect_shown(normal, "restored after a start maximised");
        EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.widget("##maximize") != nullptr; })) << seen();
        if (way.maximise_by_button) screenshot("window_restored_after_start_" + wm_name());
        end_run(false);
        EXPECT_EQ(stored("maximized"), "false");
        EXPECT_EQ(stored_place(), text(normal));
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, Window_Place_Xvfb, ::testing::Values("openbox", "icewm", ""),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             const std::string name = i.param;
                             return name.empty() ? std::string("None") : char(std::toupper(name[0])) + name.substr(1);
                         });

}  // namespace window_state_xvfb_test
}  // namespace
