// The real program on a fresh desktop under Xvfb, observed from outside:
// on a 1280 x 720 screen its first window lies inside the screen, and a
// window maximised, quit and started again twice stays maximised and then
// restores to its earlier place; the mouse preferences turned over in the
// Preferences window show as saved after a restart; and two instances on
// one project each autosave into a recovery file of their own, the second
// save over the file asks first, and the second instance keeps autosaving
// after the first has quit. Screenshots land in the test artefact folder.
// Skipped when Xvfb, openbox or xdotool is missing.

#include "window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::wait_for;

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
        EXPECT_EQ(wait_exit(60s), 0) << log();
    }

    // A second instance, started as `start_program` starts the first; its
    // window is found by its process.
    void start_second(const std::vector<std::string>& args) {
        second_pid = spawn_program(args, {}, second_log);
        ASSERT_GT(second_pid, 0);
        ASSERT_TRUE(wait_for(
            [&] {
                xdo_output({"search", "--onlyvisible", "--pid", std::to_string(second_pid)});
                std::istringstream lines(pyr_test::read_file(tmp / "xdotool.txt"));
                for (std::string line; std::getline(lines, line);)
                    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) second_id = line;
                return !second_id.empty();
            },
            120s))
            << pyr_test::read_file(second_log);
    }
    void stop_second() {
        if (second_pid <= 0) return;
        ::kill(second_pid, SIGKILL);
        ::waitpid(second_pid, nullptr, 0);
        second_pid = -1;
    }
    std::string window_title(const std::string& id) { return xdo_output({"getwindowname", id}); }

    pid_t second_pid = -1;
    std::string second_id;
    std::string second_log = tmp / "second.txt";

    // The editor's window in the tests that open a project.
    static constexpr int window_x = 60, window_y = 10, window_w = 1100, window_h = 700;
    // Preferences > General at scale 1 in that window: the check boxes of
    // "Mouse Compatibility Mode", "Middle-Click Emulation" and
    // "Scroll-Wheel Emulation", one row each (window pixels).
    static constexpr int box_x = 620, box_w = 16, rows_y = 430, row_h = 30, rows_h = 3 * row_h;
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
    ASSERT_EQ(click(first[2] - 96 + 24, 19), 0);
    ASSERT_TRUE(wait_for([&] { return geometry() == full; }, 10s));
    quit();
    EXPECT_TRUE(has_line("maximized = true"));
    EXPECT_TRUE(has_line("width = " + std::to_string(first[2]))) << pyr_test::read_file(config_file());

    // Twice started maximised and quit: the state and the normal place stay.
    for (int run = 0; run < 2; ++run) {
        start_program({});
        EXPECT_TRUE(wait_for([&] { return geometry() == full; }, 10s)) << run;
        if (run == 1) break;
        quit();
        EXPECT_TRUE(has_line("maximized = true")) << run;
        for (const auto& [key, value] : {std::pair{"x", first[0]}, std::pair{"y", first[1]},
                                         std::pair{"width", first[2]}, std::pair{"height", first[3]}})
            EXPECT_TRUE(has_line(std::string(key) + " = " + std::to_string(value))) << pyr_test::read_file(config_file());
    }
    // Restored by the same button: the earlier place and size.
    ASSERT_EQ(click(screen_w - 96 + 24, 19), 0);
    EXPECT_TRUE(wait_for([&] { return geometry() == first; }, 10s));
    screenshot("first_window_restored");
    quit();
    EXPECT_TRUE(has_line("maximized = false"));
    EXPECT_TRUE(has_line("width = " + std::to_string(first[2])));
    // Four runs with the user's folders elsewhere wrote nothing beside the
    // program: no preferences, no recovery file, no lock.
    std::vector<std::string> beside;
    for (const fs::directory_entry& e : fs::directory_iterator(bin)) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"pyrelith"});
}

// The three mouse rows of Preferences > General, turned over and the program
// restarted: the file holds the new values and the rows show them (the same
// pixels as right after the clicks). The rows show the toolkit's own flags,
// so what they show is also what the input handling uses.
TEST_F(Window_State_Xvfb, MousePreferencesShowAsSavedAfterARestart) {
    const std::string project = tmp / "small.pyrel";
    make_example(project, 16, 4, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(window_x, window_y, window_w, window_h, "play_on_load = false\n");
    const auto open_preferences = [&] {
        xdo({"windowactivate", "--sync", id_});
        keys({"ctrl+comma"});
        std::this_thread::sleep_for(1s);
        move(10, window_h - 10);  // nothing hovered, no tooltip
        std::this_thread::sleep_for(500ms);
    };
    const auto boxes = [&] { return pixels(box_x, rows_y, box_w, rows_h); };

    start_program({project});
    ASSERT_TRUE(wait_for([&] { return title() == "small.pyrel - Pyrelith"; }, 30s)) << title();
    open_preferences();
    const std::vector<int64_t> before = boxes();
    screenshot("preferences_mouse_rows_before");
    for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(click(box_x + box_w / 2, rows_y + row * row_h + row_h / 2), 0);
        std::this_thread::sleep_for(300ms);
    }
    move(10, window_h - 10);
    std::this_thread::sleep_for(500ms);
    const std::vector<int64_t> toggled = boxes();
    screenshot("preferences_mouse_rows_toggled");
    EXPECT_NE(toggled, before) << "the clicks turned the boxes over";
    quit();
    for (const char* line : {"use_mouse_compatibility_mode = true", "use_middle_click_emulation = false",
                             "use_scroll_wheel_emulation = true"})
        EXPECT_TRUE(has_line(line)) << line << "\n" << pyr_test::read_file(config_file());

    start_program({project});
    ASSERT_TRUE(wait_for([&] { return title() == "small.pyrel - Pyrelith"; }, 30s)) << title();
    open_preferences();
    EXPECT_EQ(boxes(), toggled) << "the rows show what was saved";
    screenshot("preferences_mouse_rows_restarted");
    quit();
}

// Two instances on one project: each autosaves into a recovery file of its
// own; the first saves, and the second's save asks instead of replacing the
// first one's work; after the first has quit the second still autosaves,
// and killed it leaves its recovery file.
TEST_F(Window_State_Xvfb, TwoInstancesOnOneProjectAutosaveApartAndTheSecondSaveAsks) {
    const std::string project = tmp / "shared.pyrel";
    make_example(project, 16, 4, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(window_x, window_y, window_w, window_h, "play_on_load = false\nrecovery_autosave_interval = 1\n");
    const std::string mine = user_data() + "/recovery.pyrel-recover";
    const std::string theirs = user_data() + "/recovery-2.pyrel-recover";

    start_program({project});
    const std::string first_id = id_;
    ASSERT_TRUE(wait_for([&] { return title() == "shared.pyrel - Pyrelith"; }, 30s)) << title();
    start_second({project});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_for([&] { return fs::exists(mine) && fs::exists(theirs); }, 30s)) << "each instance autosaves";

    // Every node of the graph deleted (a click on the graph editor's empty
    // canvas, top right, gives it the keys), then saved.
    const auto empty_graph_and_save = [&](const std::string& id) {
        xdo({"windowactivate", "--sync", id});
        xdo({"mousemove", "--window", id, "660", "220"});
        std::this_thread::sleep_for(300ms);
        xdo({"click", "1"});
        std::this_thread::sleep_for(300ms);
        keys({"ctrl+a"});
        std::this_thread::sleep_for(300ms);
        // Held as a hand holds it, so a frame sees it down: the edit is
        // committed to the history then.
        xdo({"keydown", "Delete"});
        std::this_thread::sleep_for(150ms);
        xdo({"keyup", "Delete"});
        EXPECT_TRUE(wait_for([&] { return window_title(id) == "shared.pyrel (Edited) - Pyrelith"; }, 10s))
            << window_title(id);
        keys({"ctrl+s"});
    };
    empty_graph_and_save(first_id);
    EXPECT_TRUE(wait_for([&] { return window_title(first_id) == "shared.pyrel - Pyrelith"; }, 10s))
        << window_title(first_id);
    const std::string saved_by_first = pyr_test::read_file(project);

    empty_graph_and_save(second_id);
    EXPECT_TRUE(wait_for(
        [&] { return pyr_test::read_file(second_log).find("changed on disk since this project") != std::string::npos; },
        10s))
        << pyr_test::read_file(second_log);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(window_title(second_id), "shared.pyrel (Edited) - Pyrelith") << "not saved while it asks";
    EXPECT_EQ(pyr_test::read_file(project), saved_by_first) << "the first instance's save is not replaced";
    screenshot("second_instance_asks_before_saving");

    // The first quits; the second goes on autosaving into its own file.
    id_ = first_id;
    quit();
    EXPECT_FALSE(fs::exists(mine)) << "a clean exit removes its own autosave";
    const auto changed = fs::last_write_time(theirs);
    EXPECT_TRUE(wait_for([&] { return fs::exists(theirs) && fs::last_write_time(theirs) != changed; }, 15s))
        << "the second instance still autosaves";
    stop_second();
    ASSERT_TRUE(fs::exists(theirs)) << "a killed instance leaves its edits";
    EXPECT_EQ(pyr_test::read_file(theirs).substr(0, 8), "Pyrelith");
}

}  // namespace
