// The real program under Xvfb with openbox, driven by xdotool: the example
// project at 32³ is exported from the command line, its frames are put
// where the project's Render node writes them, and the viewport's Export
// tab plays them back (screenshots are left in the test artefact folder).
// Skipped when Xvfb, openbox or xdotool is missing.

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

void keep_artifact(const std::string& file, const std::string& name) {
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    fs::copy_file(file, std::string(PYR_SOURCE_ROOT "/build/test-artifacts/") + name, fs::copy_options::overwrite_existing);
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

constexpr int screen_w = 1280, screen_h = 800, window_w = 1100, window_h = 700;

class Export_Tab_Xvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pyr_test::on_path("Xvfb") || !pyr_test::on_path("openbox") || !pyr_test::on_path("xdotool"))
            GTEST_SKIP() << "needs Xvfb, openbox and xdotool: the driven Export tab test is skipped";
        xvfb_ = std::make_unique<pyr_test::Xvfb>(std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24");
        if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start: " << xvfb_->error();
        char* argv[] = {const_cast<char*>("openbox"), nullptr};
        ASSERT_EQ(posix_spawnp(&wm_, "openbox", nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(300ms);
        fs::create_directories(bin);
        fs::create_directories(data);
        fs::copy_file(PYRELITH_PROGRAM, program);
        const pyr_test::Child_Result made =
            pyr_test::run_program({PYRELITH_MAKE_EXAMPLE, project, "32", "12", "96", "64"}, {}, tmp / "make.txt");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (wm_ > 0) {
            ::kill(wm_, SIGTERM);
            ::waitpid(wm_, nullptr, 0);
        }
        xvfb_.reset();
    }

    void start_program() {
        const std::pair<int32_t, int32_t> mode{screen_w, screen_h};
        std::string ini = "[General]\nframe_limit = 30\n\n[Window]\n";
        ini += "display_config = " + std::to_string(qui_sdl::display_config_hash({&mode, 1})) + "\n";
        ini += "x = 60\ny = 40\nwidth = " + std::to_string(window_w) + "\nheight = " + std::to_string(window_h) + "\n";
        // The Export tab is reached by the command an editor export performs
        // when it ends, bound to a key here.
        ini += "\n[Shortcuts]\nf9 = switch-tab-to-export\n";
        std::ofstream(bin + "/config.ini") << ini;

        std::vector<std::string> env = {"DISPLAY=" + xvfb_->display(), "XDG_SESSION_TYPE=x11", "XDG_DATA_HOME=" + data,
                                        "HOME=" + data, "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2",
                                        "MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460"};
        for (const char* name : {"PATH", "XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        if (!std::getenv("XDG_CACHE_HOME") && !std::getenv("MESA_SHADER_CACHE_DIR"))
            if (const char* home = std::getenv("HOME")) env.push_back(std::string("XDG_CACHE_HOME=") + home + "/.cache");
        std::vector<std::string> argv{program, "--nosplash", project};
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
        ASSERT_TRUE(wait_for([&] { return !(window_ = xdo_output({"search", "--onlyvisible", "--name", "Pyrelith"})).empty() || !alive(); }, 120s))
            << read_file(log_path);
        ASSERT_TRUE(alive()) << read_file(log_path);
        xdo({"windowactivate", "--sync", window_});
        std::this_thread::sleep_for(500ms);
    }
    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    std::string xdo_output(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        std::string out = pyr_test::run_program(args, {"DISPLAY=" + xvfb_->display()}, tmp / "xdotool.txt").output;
        const size_t nl = out.find('\n');
        return nl == std::string::npos ? out : out.substr(0, nl);
    }
    int xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return xvfb_->run(args);
    }

    pyr_test::Temp_Dir tmp;
    std::string bin = tmp / "bin", program = bin + "/pyrelith", data = tmp / "data";
    std::string project = tmp / "example.pyrel", log_path = tmp / "program.txt";
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1, pid_ = -1;
    int exit_status_ = -1;
    std::string window_;
};

TEST_F(Export_Tab_Xvfb, PlaysBackTheFramesOfARealExport) {
    // The command-line export writes the example's Render node frames.
    const std::string out = tmp / "out";
    const pyr_test::Child_Result exported =
        pyr_test::run_program({program, "--export-image", out, project},
                              {"LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2", "MESA_GL_VERSION_OVERRIDE=4.6",
                               "MESA_GLSL_VERSION_OVERRIDE=460", "HOME=" + data, "XDG_DATA_HOME=" + data},
                              tmp / "export.txt");
    ASSERT_EQ(exported.status, 0) << exported.output;
    // ...into the folder the project's Render node names, under its names.
    const std::string images = tmp / "export/images";
    fs::create_directories(images);
    int copied = 0;
    for (const auto& e : fs::directory_iterator(out + "/ExportImage_0")) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("output_")) continue;
        fs::copy_file(e.path(), images + "/example_" + name.substr(7));
        ++copied;
    }
    ASSERT_EQ(copied, 12);
    keep_artifact(images + "/example_00005.png", "export_tab_source_5.png");

    start_program();
    std::string title;
    ASSERT_TRUE(wait_for([&] { return (title = xdo_output({"getwindowname", window_})) == "example.pyrel - Pyrelith"; }, 30s))
        << title;
    std::this_thread::sleep_for(2s);
    xdo({"mousemove", "--window", window_, "10", "10"});
    xdo({"key", "F9"});
    std::this_thread::sleep_for(3s);
    // Frame 5: step with the full stop key from the start.
    xdo({"key", "shift+comma"});
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 5; ++i) {
        xdo({"key", "period"});
        std::this_thread::sleep_for(400ms);
    }
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(xvfb_->screenshot("export_tab_frame_5").empty());
    // Playing back.
    xdo({"key", "space"});
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(xvfb_->screenshot("export_tab_playing").empty());
    ASSERT_TRUE(alive()) << read_file(log_path);
    xdo({"key", "ctrl+q"});
    ASSERT_TRUE(wait_for([&] { return !alive(); }, 60s)) << read_file(log_path);
    EXPECT_EQ(exit_status_, 0) << read_file(log_path);
}

}  // namespace
