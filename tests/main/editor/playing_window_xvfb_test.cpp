// The real program under Xvfb with openbox, driven by xdotool as a user
// would, while a small project plays: its 32³ step is slowed by the test
// hook PYRELITH_TEST_STEP_SLEEP_MS so that the window's nested frames run
// inside every step. A recent project opened from the menu while playing
// (no crash, opened once), menu titles clicked 50 ms after the pointer
// entered the strip (the menu opens, the window stays put), series of five
// key presses and five menu clicks while playing and paused (five files
// each), the window size kept in the preferences, and the unsaved-changes
// prompt while playing (it shows, stays, "Cancel" and "Don't Save" work,
// SIGTERM asks too). Screenshots land in the test artefact folder. Skipped
// when Xvfb or openbox is missing.

#include "qui/context.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// Window geometry of the test, chosen so that llvmpipe draws little.
// Long enough for a frame of the playing window, viewport render included,
// on a busy machine.
constexpr std::chrono::milliseconds frame_time{1000};
constexpr int screen_w = 1280, screen_h = 800, window_w = 960, window_h = 640;

class Playing_Window_Xvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pyr_test::on_path("Xvfb") || !pyr_test::on_path("openbox") || !pyr_test::on_path("xdotool"))
            GTEST_SKIP() << "needs Xvfb, openbox and xdotool: the driven window test is skipped";
        xvfb_ = std::make_unique<pyr_test::Xvfb>(std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24");
        if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start: " << xvfb_->error();
        char* argv[] = {const_cast<char*>("openbox"), nullptr};
        ASSERT_EQ(posix_spawnp(&wm_, "openbox", nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(300ms);

        fs::create_directories(bin);
        fs::create_directories(data);
        fs::create_directories(projects);
        fs::copy_file(PYRELITH_PROGRAM, program);
        // The example project at 32³ with small pictures.
        const pyr_test::Child_Result made =
            pyr_test::run_program({PYRELITH_MAKE_EXAMPLE, fast, "32", "24", "64", "48"}, {}, tmp / "make.txt");
        ASSERT_EQ(made.status, 0) << made.output;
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
    void TearDown() override {
        stop_program();
        if (wm_ > 0) {
            ::kill(wm_, SIGTERM);
            ::waitpid(wm_, nullptr, 0);
        }
        xvfb_.reset();
    }

    // The preferences the program starts with: its window on this screen at
    // the test's size, the given recent projects.
    void write_config(const std::vector<std::string>& recent) {
        const std::pair<int32_t, int32_t> mode{screen_w, screen_h};
        std::string ini = "[General]\nframe_limit = 30\n\n[Window]\n";
        ini += "display_config = " + std::to_string(qui_sdl::display_config_hash({&mode, 1})) + "\n";
        ini += "x = 100\ny = 60\nwidth = " + std::to_string(window_w) + "\nheight = " + std::to_string(window_h) + "\n";
        ini += "\n[Recent Projects]\n";
        for (size_t i = 0; i < recent.size(); ++i) ini += "project" + std::to_string(i) + " = " + recent[i] + "\n";
        std::ofstream(bin + "/config.ini") << ini;
    }

    void start_program(const std::vector<std::string>& args) {
        std::vector<std::string> env = {
            "DISPLAY=" + xvfb_->display(), "XDG_SESSION_TYPE=x11", "XDG_DATA_HOME=" + data, "HOME=" + data,
            "PYRELITH_TEST_STEP_SLEEP_MS=60", "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2",
            "MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460"};
        // The shader cache of the user running the tests stays warm.
        for (const char* name : {"PATH", "XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        if (!std::getenv("XDG_CACHE_HOME") && !std::getenv("MESA_SHADER_CACHE_DIR"))
            if (const char* home = std::getenv("HOME")) env.push_back(std::string("XDG_CACHE_HOME=") + home + "/.cache");
        std::vector<std::string> argv{program, "--nosplash"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(wait_for([&] { return !(window_ = find_window()).empty() || !alive(); }, 120s)) << log();
        ASSERT_TRUE(alive()) << log();
        xdo({"windowactivate", "--sync", window_});
        std::this_thread::sleep_for(500ms);
    }
    void stop_program() {
        if (pid_ <= 0) return;
        if (alive()) ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    // Waits for the program to end by itself; its exit status, -1 if it did not.
    int wait_exit(std::chrono::milliseconds limit) {
        if (!wait_for([&] { return !alive(); }, limit)) return -1;
        return exit_status_;
    }
    std::string log() const { return read_file(log_path); }
    // The run's last line about frames: the step was slowed enough for the
    // window to run frames nested in it, all along.
    void expect_nested_frames() {
        static const std::regex re("Frames: ([0-9]+) top-level, ([0-9]+) nested");
        const std::string text = log();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, re)) << text;
        EXPECT_GT(std::stoll(m[2]), std::stoll(m[1]) / 2) << m[0];
    }

    // xdotool's first line of output for these arguments.
    std::string xdo_output(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        std::vector<std::string> env{"DISPLAY=" + xvfb_->display()};
        std::string out = pyr_test::run_program(args, env, tmp / "xdotool.txt").output;
        const size_t nl = out.find('\n');
        return nl == std::string::npos ? out : out.substr(0, nl);
    }
    int xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return xvfb_->run(args);
    }
    std::string find_window() { return xdo_output({"search", "--onlyvisible", "--name", "Pyrelith"}); }
    std::string title() { return xdo_output({"getwindowname", window_}); }
    std::array<int, 2> position() {
        const std::string g = xdo_output({"getwindowgeometry", window_});
        std::smatch m;
        const std::string text = read_file(tmp / "xdotool.txt");
        static const std::regex re("Position: (-?[0-9]+),(-?[0-9]+)");
        if (!std::regex_search(text, m, re)) return {-1, -1};
        return {std::stoi(m[1]), std::stoi(m[2])};
    }
    void move(int x, int y) { xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)}); }
    void click() { xdo({"click", "1"}); }
    void keys(const std::vector<std::string>& strokes, int delay_ms) {
        std::vector<std::string> args{"key", "--delay", std::to_string(delay_ms)};
        args.insert(args.end(), strokes.begin(), strokes.end());
        xdo(args);
    }
    // One screen pixel as 0xRRGGBB, -1 when it could not be read.
    int64_t pixel(int x, int y) {
        const auto [wx, wy] = position();
        const std::string out =
            pyr_test::run_program({"/usr/bin/convert", "x:root[1x1+" + std::to_string(wx + x) + "+" + std::to_string(wy + y) + "]",
                                   "-depth", "8", "txt:-"},
                                  {"DISPLAY=" + xvfb_->display()}, tmp / "pixel.txt")
                .output;
        // After the "# ImageMagick pixel enumeration" header: "0,0: (...)  #RRGGBB ...".
        const size_t hash = out.find(" #");
        if (hash == std::string::npos || hash + 8 > out.size()) return -1;
        return std::stoll(out.substr(hash + 2, 6), nullptr, 16);
    }
    // The x (window pixels) of the vertical divider on row `y`: the column
    // in [from, to) whose colour differs from both neighbours' (a one-pixel
    // line on a flat section background); -1 when there is none.
    int divider_at(int y, int from, int to) {
        const auto [wx, wy] = position();
        const std::string out =
            pyr_test::run_program({"/usr/bin/convert", "x:root[" + std::to_string(to - from) + "x1+" +
                                       std::to_string(wx + from) + "+" + std::to_string(wy + y) + "]",
                                   "-depth", "8", "txt:-"},
                                  {"DISPLAY=" + xvfb_->display()}, tmp / "row.txt")
                .output;
        std::vector<int64_t> row;
        for (size_t at = out.find('#'); at != std::string::npos; at = out.find('#', at + 7))
            if (at + 7 <= out.size() && out[at - 1] == ' ') row.push_back(std::stoll(out.substr(at + 1, 6), nullptr, 16));
        for (size_t i = 1; i + 1 < row.size(); ++i)
            if (row[i] != row[i - 1] && row[i] != row[i + 1] && row[i - 1] == row[i + 1]) return from + int(i);
        return -1;
    }
    // The viewport renders the playing scene in every frame, so a frame on
    // llvmpipe may take a good part of a second: each step of a drag gets
    // time for a frame of its own.
    void drag(int x0, int y, int x1) {
        move(x0, y);
        std::this_thread::sleep_for(frame_time);
        xdo({"mousedown", "1"});
        std::this_thread::sleep_for(frame_time);
        for (int k = 1; k <= 4; ++k) {
            move(x0 + (x1 - x0) * k / 4, y);
            std::this_thread::sleep_for(frame_time);
        }
        xdo({"mouseup", "1"});
        std::this_thread::sleep_for(frame_time);
    }
    static int brightness(int64_t rgb) { return rgb < 0 ? -1 : int((rgb >> 16 & 255) + (rgb >> 8 & 255) + (rgb & 255)); }

    // The strip's cells, as the menu bar lays them out.
    int file_title_x() const { return px_ + 26 + sx_ + 26 + sx_ + px_ + 6; }
    int menu_top() const { return 38 - py_ + divider_; }
    int menu_row_y(int row, int dividers) const { return menu_top() + row * item_h_ + dividers * 6 + item_h_ / 2; }
    // A title clicked 50 ms after the pointer came from the strip's empty middle.
    void click_file_title_quickly() {
        move(window_w / 2 + 150, 19);
        std::this_thread::sleep_for(300ms);
        move(file_title_x(), 19);
        std::this_thread::sleep_for(50ms);
        click();
        std::this_thread::sleep_for(frame_time);
    }
    size_t numbered_files(const std::string& stem) {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(projects)) {
            const std::string name = e.path().filename();
            if (name.rfind(stem + "_", 0) == 0 && name.ends_with(".pyrel")) ++n;
        }
        return n;
    }

    pyr_test::Temp_Dir tmp;
    std::string bin = tmp / "bin", program = bin + "/pyrelith", data = tmp / "data", projects = tmp / "projects";
    std::string fast = projects + "/fast.pyrel", other = projects + "/other.pyrel";
    std::string log_path = tmp / "program.txt";
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1, pid_ = -1;
    int exit_status_ = -1;
    std::string window_;
    int px_ = 0, sx_ = 0, py_ = 0, item_h_ = 0, divider_ = 0;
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
    xvfb_->screenshot("main_window_playing_file_menu");
    move(file_title_x() + 40, menu_row_y(2, 0));
    std::this_thread::sleep_for(2 * frame_time);  // the submenu opens over two frames
    move(file_title_x() + 300, menu_row_y(2, 0));
    std::this_thread::sleep_for(frame_time);
    move(file_title_x() + 300, menu_row_y(3, 0));
    std::this_thread::sleep_for(frame_time);
    xvfb_->screenshot("main_window_playing_recent_projects");
    click();
    EXPECT_TRUE(wait_for([&] { return title() == "other.pyrel - Pyrelith"; }, 10s)) << title() << "\n" << log();
    EXPECT_EQ(position(), placed) << "the click opened the menu instead of dragging the window";
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(alive()) << log();
    EXPECT_EQ(count_of(log(), "Opened project " + other), 1u) << log();

    // Five presses 40 ms apart while playing, five inside one frame while
    // paused: five files each.
    keys({"alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s"}, 40);
    EXPECT_TRUE(wait_for([&] { return numbered_files("other") == 5; }, 10s)) << numbered_files("other");
    keys({"space"}, 0);
    std::this_thread::sleep_for(500ms);
    keys({"alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s", "alt+shift+s"}, 2);
    EXPECT_TRUE(wait_for([&] { return numbered_files("other") == 10; }, 10s)) << numbered_files("other") << log();
    keys({"space"}, 0);
    std::this_thread::sleep_for(1s);

    // File > Increment and Save five times by mouse while playing.
    for (int i = 0; i < 5; ++i) {
        click_file_title_quickly();
        move(file_title_x() + 40, menu_row_y(5, 1));
        std::this_thread::sleep_for(frame_time);
        click();
        std::this_thread::sleep_for(frame_time);
    }
    EXPECT_TRUE(wait_for([&] { return numbered_files("other") == 15; }, 10s)) << numbered_files("other");
    EXPECT_EQ(position(), placed);
    ASSERT_TRUE(alive()) << log();

    // The divider between the left and right sections, dragged far past its
    // limit (95 % of the width), keeps the limit: dragged back 200 pixels it
    // ends 200 pixels from where it was drawn, under the pointer. Measured
    // beside the lower sections, whose backgrounds are flat (the viewport
    // above shows the scene).
    const int row = window_h * 3 / 4;
    const int start = divider_at(row, window_w / 4, window_w * 3 / 4);
    ASSERT_GT(start, 0);
    drag(start, row, window_w + 200);
    const int limit = divider_at(row, window_w / 2, window_w - 4);
    EXPECT_NEAR(limit, window_w * 95 / 100, 3);
    drag(limit, row, limit - 200);
    EXPECT_NEAR(divider_at(row, window_w / 4, window_w - 4), limit - 200, 3) << "no dead zone";
    xvfb_->screenshot("main_window_playing");

    // Resized, then quit with nothing unsaved: the size is kept.
    xdo({"windowsize", window_, std::to_string(window_w + 40), std::to_string(window_h + 30)});
    std::this_thread::sleep_for(1s);
    keys({"ctrl+q"}, 0);
    EXPECT_EQ(wait_exit(20s), 0) << log();
    expect_nested_frames();
    const std::string config = read_file(bin + "/config.ini");
    EXPECT_NE(config.find("width = " + std::to_string(window_w + 40) + "\n"), std::string::npos) << config;
    EXPECT_NE(config.find("height = " + std::to_string(window_h + 30) + "\n"), std::string::npos) << config;
}

TEST_F(Playing_Window_Xvfb, UnsavedChangesPromptWhilePlaying) {
    write_config({});
    // A recovery file: "Load" (Return) makes an untitled project with unsaved
    // changes, playing.
    fs::copy_file(fast, bin + "/recovery.pyrel-recover");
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
    xvfb_->screenshot("main_window_unsaved_prompt_playing");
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
