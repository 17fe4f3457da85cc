// The real program under Xvfb with openbox, driven by xdotool as a user
// would, while a small project plays: its 16³ step is slowed by the test
// hook PYRELITH_TEST_STEP_SLEEP_MS so that the window's nested frames run
// inside every step. A recent project opened from the menu while playing
// (no crash, opened once), menu titles clicked 50 ms after the pointer
// entered the strip (the menu opens, the window stays put), series of five
// key presses and five menu clicks while playing and paused (five files
// each), the window size kept in the preferences, and the unsaved-changes
// prompt while playing (it shows, stays, "Cancel" works; SIGTERM does not
// ask, keeping the changes in the recovery file). Menus, entries, the divider and the prompt's buttons
// are found in the state the program writes after each frame. Screenshots
// land in the test artefact folder. Skipped when Xvfb or openbox is missing.

#include "window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace {
namespace playing_window_xvfb_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::Frame_State;
using main_test::Shown;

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
    bool playing_as(const std::string& title) {
        return wait_state([&](const Frame_State& s) { return s.title == title && s.play == "playing" && s.position > 0; });
    }
    // The File menu's title clicked 50 ms after the pointer came to it from
    // the strip's empty middle (right of the last title), as a quick hand
    // does; then the menu is awaited.
    void click_file_title_quickly() {
        std::optional<std::array<int, 2>> file, middle;
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            const Shown* f = s.widget("File");
            const Shown* h = s.widget("Help");
            if (!f || !h) return false;
            file = f->centre();
            middle = std::array<int, 2>{h->rect.x + h->rect.w + 150, f->centre()[1]};
            return true;
        })) << seen();
        ASSERT_TRUE(point_to(*middle)) << seen();
        move((*file)[0], (*file)[1]);
        std::this_thread::sleep_for(50ms);
        click();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.window("File") && s.widget("Save", "File"); }))
            << "the File menu did not open\n" << seen();
    }
    size_t numbered_files(const std::string& stem) {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(projects)) {
            const std::string name = e.path().filename();
            if (name.rfind(stem + "_", 0) == 0 && name.ends_with(".pyrel")) ++n;
        }
        return n;
    }
    // `n` numbered copies of `stem` ("stem_2" to "stem_<n+1>"), the last
    // one written: its name is the title, which follows the save.
    bool saved_copies(const std::string& stem, size_t n) {
        return wait_state([&](const Frame_State& s) {
            char name[64];
            std::snprintf(name, sizeof name, "%s_%zu.pyrel - Pyrelith", stem.c_str(), n + 1);
            return numbered_files(stem) == n && s.title == name;
        });
    }
    // The divider between the left and right sections of the lower row.
    static const Shown* lower_divider(const Frame_State& s) {
        const Shown* best = nullptr;
        for (const Shown* d : s.all("#column divider"))
            if (!best || d->rect.y + d->rect.h > best->rect.y + best->rect.h) best = d;
        return best;
    }

    std::string projects = tmp / "projects";
    std::string fast = projects + "/fast.pyrel", other = projects + "/other.pyrel";
};

TEST_F(Playing_Window_Xvfb, MenusKeysAndRecentProjectsWhilePlaying) {
    write_config({other});
    start_program({fast});
    ASSERT_TRUE(playing_as("fast.pyrel - Pyrelith")) << seen();

    // File > Recent Projects > other.pyrel (newest first: fast, other), the
    // title clicked 50 ms after the pointer entered it; the window stays put.
    const std::array<int, 2> placed = position();
    click_file_title_quickly();
    ASSERT_FALSE(HasFatalFailure());
    screenshot("main_window_playing_file_menu");
    ASSERT_TRUE(point_at("Recent Projects...", "File"));
    ASSERT_TRUE(click_on("other.pyrel", "Recent Projects...")) << seen();
    screenshot("main_window_playing_recent_projects");
    EXPECT_TRUE(playing_as("other.pyrel - Pyrelith")) << seen();
    EXPECT_EQ(position(), placed) << "the click opened the menu instead of dragging the window";
    ASSERT_TRUE(frames_pass(3)) << seen();
    ASSERT_TRUE(alive()) << log();
    EXPECT_EQ(count_of(log(), "Opened project " + other), 1u) << log();

    // Five presses 40 ms apart while playing, five inside one frame while
    // paused: five files each.
    ASSERT_TRUE(keys_seen({"alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s"}, 40)) << seen();
    EXPECT_TRUE(saved_copies("other", 5)) << numbered_files("other") << "\n" << seen();
    // The presses wait for the pause, not to reach a playing frame together
    // with it on a busy machine.
    ASSERT_TRUE(keys_seen({"space"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.play == "paused"; })) << "the pause did not show\n"
                                                                                       << seen();
    ASSERT_TRUE(keys_seen({"alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s"}, 2)) << seen();
    EXPECT_TRUE(saved_copies("other", 10)) << numbered_files("other") << "\n" << seen();
    ASSERT_TRUE(keys_seen({"space"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.play == "playing"; })) << seen();

    // File > Increment and Save five times by mouse while playing, each
    // save awaited.
    for (size_t i = 0; i < 5; ++i) {
        click_file_title_quickly();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(click_on("Increment and Save", "File")) << seen();
        EXPECT_TRUE(saved_copies("other", 11 + i)) << numbered_files("other") << "\n" << seen();
    }
    EXPECT_EQ(numbered_files("other"), 15u);
    EXPECT_EQ(position(), placed);
    ASSERT_TRUE(alive()) << log();

    // The divider between the left and right sections, dragged far past its
    // limit (95 % of the width), keeps the limit: dragged back 200 pixels it
    // ends 200 pixels from where it was drawn, under the pointer.
    std::optional<std::array<int, 2>> start;
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        const Shown* d = lower_divider(s);
        return d && (start = s.free_point(*d));
    })) << seen();
    EXPECT_TRUE(drag(*start, {window_w + 200, (*start)[1]}, 4)) << seen();
    int limit = -1;
    EXPECT_TRUE(wait_state([&](const Frame_State& s) {
        const Shown* d = lower_divider(s);
        limit = d ? d->centre()[0] : -1;
        return std::abs(limit - window_w * 95 / 100) <= 3;
    })) << limit << "\n" << seen();
    ASSERT_GT(limit, 0) << "no divider after the drag";
    EXPECT_TRUE(drag({limit, (*start)[1]}, {limit - 200, (*start)[1]}, 4)) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) {
        const Shown* d = lower_divider(s);
        return d && std::abs(d->centre()[0] - (limit - 200)) <= 3;
    })) << "a dead zone\n" << seen();
    screenshot("main_window_playing");

    // Resized, then quit with nothing unsaved: the size is kept.
    xdo({"windowsize", id_, std::to_string(window_w + 40), std::to_string(window_h + 30)});
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.size == std::array<int, 2>{window_w + 40, window_h + 30}; }))
        << seen();
    keys({"ctrl+q"});
    EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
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
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget("Load"); })) << "no recovery prompt\n" << seen();
    ASSERT_TRUE(keys_seen({"Return"})) << seen();
    ASSERT_TRUE(playing_as("Untitled (Edited) - Pyrelith")) << seen();

    // The modal prompt; it stays while the project plays on.
    const auto prompt = [](const Frame_State& s) -> const Shown* {
        for (const Shown& w : s.windows)
            if (w.has("modal") && s.widget("Cancel", w.name)) return &w;
        return nullptr;
    };
    ASSERT_TRUE(keys_seen({"ctrl+q"})) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return prompt(s); })) << "no prompt\n" << seen();
    const std::string name = prompt(last_)->name;
    const double asked_at = last_.position;
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return !prompt(s) || s.position > asked_at + 0.5; }))
        << seen();
    EXPECT_TRUE(prompt(last_)) << "the prompt stays while the project plays\n" << seen();
    screenshot("main_window_unsaved_prompt_playing");
    ASSERT_TRUE(alive()) << log();

    // "Cancel": the prompt closes and the program goes on.
    ASSERT_TRUE(click_on("Cancel", name)) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return !prompt(s); })) << seen();
    ASSERT_TRUE(frames_pass(2)) << seen();
    ASSERT_TRUE(alive()) << log();

    // SIGTERM does not ask (nobody may be there to answer): the program
    // ends, the unsaved changes kept in the recovery file.
    ::kill(pid_, SIGTERM);
    EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
    EXPECT_NE(log().find("The project's unsaved changes are kept in the recovery file"), std::string::npos) << log();
    EXPECT_TRUE(fs::exists(user_data() + "/recovery.pyrel-recover"));
    EXPECT_EQ(log().find("was replaced by"), std::string::npos) << log();
    expect_nested_frames();
}

}  // namespace playing_window_xvfb_test
}  // namespace
