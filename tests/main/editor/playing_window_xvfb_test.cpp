// The real program under Xvfb with openbox, driven by xdotool as a user
// would, while a small project plays: its 16³ step is slowed by the test
// hook PYRELITH_TEST_STEP_SLEEP_MS so that the window's nested frames run
// inside every step. A recent project opened from the menu while playing
// (no crash, opened once), menu titles clicked 50 ms after the pointer
// entered the strip (the menu opens, the window stays put), series of five
// key presses and five menu clicks while playing and paused (five files
// each), the window size kept in the preferences, and the unsaved-changes
// prompt while playing (it shows, stays, "Cancel" and "Don't Save" work,
// SIGTERM asks too). Screenshots land in the test artefact folder. Skipped
// when Xvfb or openbox is missing.

#include "window_xvfb_fixture.hpp"

#include "qui/context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::wait_for;

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Window geometry of the test, chosen so that llvmpipe draws little.
constexpr int window_w = 960, window_h = 640;

class Playing_Window_Xvfb : public main_test::Window_Xvfb {
protected:
    Playing_Window_Xvfb() { launches_program_ = true; }
    void SetUp() override {
        main_test::Window_Xvfb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(projects);
        // The example project at 16³ with small pictures: enough smoke for
        // the viewport to draw while the window's frames nest in its steps.
        make_example(fast, 16, 24, 64, 48);
        ASSERT_FALSE(HasFatalFailure());
        fs::copy_file(fast, other);

        // The toolkit's sizes at scale 1 place the pointer on the strip.
        auto ui = qui::create_context();
        const qui::Style& s = ui->style;
        px_ = s.size(qui::Size_Id::Padding_X);
        sx_ = s.size(qui::Size_Id::Spacing_X);
        py_ = s.size(qui::Size_Id::Padding_Y);
        item_h_ = s.size(qui::Size_Id::Menu_Item_Height);
        divider_ = s.size(qui::Size_Id::Divider);
    }

    // The preferences the program starts with: its window on this screen at
    // the test's size, the given recent projects.
    void write_config(const std::vector<std::string>& recent) {
        std::string list = "[Recent Projects]\n";
        for (size_t i = 0; i < recent.size(); ++i) list += "project" + std::to_string(i) + " = " + recent[i] + "\n";
        Window_Xvfb::write_config(100, 60, window_w, window_h, {}, list);
    }
    // The project's step is slowed so that the window's frames nest in it.
    void start_program(const std::vector<std::string>& args) {
        Window_Xvfb::start_program(args, {"PYRELITH_TEST_STEP_SLEEP_MS=60"});
    }
    // The run's last line about frames: the step was slowed enough for the
    // window to run frames nested in it, all along.
    void expect_nested_frames() {
        static const std::regex re("Frames: ([0-9]+) top-level, ([0-9]+) nested");
        const std::string text = log();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, re)) << text;
        EXPECT_GT(std::stoll(m[2]), std::stoll(m[1]) / 2) << m[0];
    }
    // The x (window pixels) of the vertical divider on row `y`: the column
    // in [from, to) whose colour differs from both neighbours', each side
    // flat for three pixels (a one-pixel line between two section
    // backgrounds, which may differ); -1 when there is none.
    // The first x in [from, to) where a one-pixel line stands out of its
    // neighbours in the header strip row `y` and, between flat runs, near the
    // bottom of the lower sections: the divider runs through both, while
    // header icons (one sits right beside it) and the timeline's own
    // splitter and playhead show in one row only.
    int divider_at(int y, int from, int to) {
        const std::vector<int64_t> header = pixels(from, y, to - from, 1);
        const std::vector<int64_t> body = pixels(from, window_h - 40, to - from, 1);
        for (size_t i = 3; i + 3 < body.size(); ++i) {
            const bool flat_left = body[i - 3] == body[i - 1] && body[i - 2] == body[i - 1];
            const bool flat_right = body[i + 3] == body[i + 1] && body[i + 2] == body[i + 1];
            const bool body_line = flat_left && flat_right && body[i] != body[i - 1] && body[i] != body[i + 1];
            const bool header_line = header[i] != header[i - 1] && header[i] != header[i + 1];
            if (body_line && header_line) return from + int(i);
        }
        return -1;
    }
    // Each step of a drag (the pointer over the divider, the press, four
    // moves, the release) reaches a frame of its own: a frame takes a press
    // with everything queued after it, so steps that wait together through
    // one slow frame (seconds on a busy machine) make a click, not a drag.
    // False when the playing window stopped drawing.
    bool drag(int x0, int y, int x1) {
        bool drawn = true;
        move(x0, y);
        drawn = frames_pass() && drawn;
        xdo({"mousedown", "1"});
        drawn = frames_pass() && drawn;
        for (int k = 1; k <= 4; ++k) {
            move(x0 + (x1 - x0) * k / 4, y);
            drawn = frames_pass() && drawn;
        }
        xdo({"mouseup", "1"});
        return frames_pass() && drawn;
    }
    // The timeline's play/pause button (the fourth of its toolbar, under
    // the lower sections' header strip): its picture changes with the state.
    std::vector<int64_t> play_button() {
        const int header = lower_header_y(window_w / 3);
        return header < 0 ? std::vector<int64_t>{} : pixels(58, header + 31 - 9, 22, 18);
    }
    static int brightness(int64_t rgb) { return rgb < 0 ? -1 : int((rgb >> 16 & 255) + (rgb >> 8 & 255) + (rgb & 255)); }

    // The strip's cells, as the menu bar lays them out.
    int file_title_x() const { return px_ + 26 + sx_ + 26 + sx_ + px_ + 6; }
    int menu_top() const { return 38 - py_ + divider_; }
    int menu_row_y(int row, int dividers) const { return menu_top() + row * item_h_ + dividers * 6 + item_h_ / 2; }
    // A title clicked 50 ms after the pointer came from the strip's empty
    // middle; the frames that open the menu are awaited.
    void click_file_title_quickly() {
        move(window_w / 2 + 150, 19);
        std::this_thread::sleep_for(300ms);
        move(file_title_x(), 19);
        std::this_thread::sleep_for(50ms);
        click();
        frames_pass();
    }
    size_t numbered_files(const std::string& stem) {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(projects)) {
            const std::string name = e.path().filename();
            if (name.rfind(stem + "_", 0) == 0 && name.ends_with(".pyrel")) ++n;
        }
        return n;
    }

    std::string projects = tmp / "projects";
    std::string fast = projects + "/fast.pyrel", other = projects + "/other.pyrel";
    int px_ = 0, sx_ = 0, py_ = 0, item_h_ = 0, divider_ = 0;
    // The middle of the lower sections' header strip (window pixels): just
    // under the first one-pixel line below the middle of column x, the
    // divider between the upper and lower sections.
    int lower_header_y(int x) {
        constexpr int strip_h = 24;  // a section's header strip at scale 1
        const int top = window_h / 2;
        const std::vector<int64_t> column = pixels(x, top, 1, window_h / 2 - 4);
        for (size_t i = 1; i + 1 < column.size(); ++i)
            if (column[i] != column[i - 1] && column[i] != column[i + 1] && column[i - 1] != column[i + 1])
                return top + int(i) + 1 + strip_h / 2;
        return -1;
    }
};

TEST_F(Playing_Window_Xvfb, MenusKeysAndRecentProjectsWhilePlaying) {
    write_config({other});
    start_program({fast});
    ASSERT_TRUE(wait_for([&] { return title() == "fast.pyrel - Pyrelith"; }, 10s)) << title();
    std::this_thread::sleep_for(2s);  // playing, with nested frames in every step

    // File > Recent Projects > other.pyrel (newest first: fast, other), the
    // title clicked 50 ms after the pointer entered it; the window stays put.
    const std::array<int, 2> placed = position();
    click_file_title_quickly();
    screenshot("main_window_playing_file_menu");
    move(file_title_x() + 40, menu_row_y(2, 0));
    frames_pass(2);  // the submenu opens over two frames
    move(file_title_x() + 300, menu_row_y(2, 0));
    frames_pass();
    move(file_title_x() + 300, menu_row_y(3, 0));
    frames_pass();
    screenshot("main_window_playing_recent_projects");
    click();
    EXPECT_TRUE(wait_for([&] { return title() == "other.pyrel - Pyrelith"; }, 10s)) << title() << "\n" << log();
    EXPECT_EQ(position(), placed) << "the click opened the menu instead of dragging the window";
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(alive()) << log();
    EXPECT_EQ(count_of(log(), "Opened project " + other), 1u) << log();

    // Five presses 40 ms apart while playing, five inside one frame while
    // paused: five files each.
    keys({"alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s"}, 40);
    EXPECT_TRUE(wait_for([&] { return numbered_files("other") == 5; }, 30s)) << numbered_files("other");
    // The presses wait for the pause to show (the timeline's play button),
    // not to reach a playing frame together with it on a busy machine.
    const std::vector<int64_t> playing_button = play_button();
    keys({"space"}, 0);
    EXPECT_TRUE(wait_for([&] { return play_button() != playing_button; }, 30s)) << "the pause did not show";
    keys({"alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s"}, 2);
    EXPECT_TRUE(wait_for([&] { return numbered_files("other") == 10; }, 30s)) << numbered_files("other") << log();
    keys({"space"}, 0);
    std::this_thread::sleep_for(1s);

    // File > Increment and Save five times by mouse while playing. Each save
    // is awaited, and its menu opened again should the first try's presses
    // still have reached one frame together, where only one of them counts.
    for (size_t i = 0; i < 5; ++i) {
        const size_t want = 11 + i;
        for (int attempt = 0; attempt < 3 && numbered_files("other") < want; ++attempt) {
            click_file_title_quickly();
            move(file_title_x() + 40, menu_row_y(5, 1));
            frames_pass();
            click();
            wait_for([&] { return numbered_files("other") >= want; }, 5s);
        }
    }
    EXPECT_TRUE(wait_for([&] { return numbered_files("other") == 15; }, 10s)) << numbered_files("other");
    EXPECT_EQ(position(), placed);
    ASSERT_TRUE(alive()) << log();

    // The divider between the left and right sections, dragged far past its
    // limit (95 % of the width), keeps the limit: dragged back 200 pixels it
    // ends 200 pixels from where it was drawn, under the pointer. Measured
    // across the lower sections' header strip, which is flat beside the
    // titles (the viewport above shows the scene, the timeline below its
    // own columns).
    const int row = lower_header_y(window_w / 3);
    ASSERT_GT(row, 0);
    const int start = divider_at(row, window_w / 4, window_w * 3 / 4);
    ASSERT_GT(start, 0);
    EXPECT_TRUE(drag(start, row, window_w + 200)) << "the playing window stood still";
    const int limit = divider_at(row, window_w / 2, window_w - 4);
    EXPECT_NEAR(limit, window_w * 95 / 100, 3);
    ASSERT_GT(limit, 0) << "no divider after the drag";
    EXPECT_TRUE(drag(limit, row, limit - 200)) << "the playing window stood still";
    EXPECT_NEAR(divider_at(row, window_w / 4, window_w - 4), limit - 200, 3) << "no dead zone";
    screenshot("main_window_playing");

    // Resized, then quit with nothing unsaved: the size is kept.
    xdo({"windowsize", id_, std::to_string(window_w + 40), std::to_string(window_h + 30)});
    frames_pass(2);
    keys({"ctrl+q"}, 0);
    EXPECT_EQ(wait_exit(60s), 0) << log();
    expect_nested_frames();
    const std::string config = pyr_test::read_file(config_file());
    EXPECT_NE(config.find("width = " + std::to_string(window_w + 40) + "\n"), std::string::npos) << config;
    EXPECT_NE(config.find("height = " + std::to_string(window_h + 30) + "\n"), std::string::npos) << config;
}

TEST_F(Playing_Window_Xvfb, UnsavedChangesPromptWhilePlaying) {
    write_config({});
    // A recovery file: "Load" (Return) makes an untitled project with unsaved
    // changes, playing.
    fs::create_directories(user_data());
    fs::copy_file(fast, user_data() + "/recovery.pyrel-recover");
    start_program({fast});
    std::this_thread::sleep_for(1500ms);
    keys({"Return"}, 0);
    ASSERT_TRUE(wait_for([&] { return title() == "Untitled (Edited) - Pyrelith"; }, 10s)) << title();
    std::this_thread::sleep_for(1s);

    // The curtain of the modal prompt darkens the editor; the prompt stays.
    const int probe_x = 40, probe_y = window_h - 60;
    const int before = brightness(pixel(probe_x, probe_y));
    keys({"ctrl+q"}, 0);
    EXPECT_TRUE(wait_for([&] { return brightness(pixel(probe_x, probe_y)) < before - 30; }, 5s)) << before;
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(brightness(pixel(probe_x, probe_y)), before - 30) << "the prompt stays while the project plays";
    screenshot("main_window_unsaved_prompt_playing");
    ASSERT_TRUE(alive()) << log();

    // "Cancel": the prompt closes and the program goes on.
    const int cx = window_w / 2, cy = window_h / 2;
    move(cx + 18, cy + 67);
    std::this_thread::sleep_for(200ms);
    click();
    EXPECT_TRUE(wait_for([&] { return brightness(pixel(probe_x, probe_y)) >= before - 10; }, 5s));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(alive()) << log();

    // SIGTERM asks too; "Don't Save" ends the program.
    ::kill(pid_, SIGTERM);
    EXPECT_TRUE(wait_for([&] { return brightness(pixel(probe_x, probe_y)) < before - 30; }, 5s));
    std::this_thread::sleep_for(300ms);
    move(cx - 166, cy + 67);
    std::this_thread::sleep_for(200ms);
    click();
    EXPECT_EQ(wait_exit(20s), 0) << log();
    EXPECT_EQ(log().find("was replaced by"), std::string::npos) << log();
    expect_nested_frames();
}

}  // namespace
