// The real program under Xvfb with openbox playing a small version of the
// example whose sphere is animated (its radius and height keyed over 1.5 s),
// so the timeline shows lanes with keys, the moving playhead and the ruler.
// The screenshot "timeline_panel.png" lands in the test artefact folder.
// Skipped when Xvfb, openbox or xdotool is missing.

#include "graph/automation.hpp"
#include "main/example/example_graph.hpp"
#include "nodes/node_types.hpp"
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

constexpr int screen_w = 1280, screen_h = 800, window_w = 1100, window_h = 700;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

int64_t parameter_index(const graph::Node& node, std::string_view name) {
    const auto& params = node.info->parameters;
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name) return int64_t(i);
    return -1;
}

// The example at 16³ with tiny pictures; the sphere's radius and height keyed.
bool write_keyed_example(const std::string& path) {
    graph::Registry registry;
    nodes::registry_init(registry);
    auto g = std::make_unique<graph::Graph_Context>(&registry);
    pyrelith::example::Graph_Builder b{registry, *g};
    const pyrelith::example::Example_Nodes e = b.ok ? pyrelith::example::build_example_graph(b, {16, 24, 32, 24, 1})
                                                    : pyrelith::example::Example_Nodes{};
    if (!b.ok || !e.sphere) return false;
    nodes::Node_Shape_Primitive& s = *e.sphere;
    const int64_t radius = parameter_index(s, "sphere_radius"), position = parameter_index(s, "position");
    if (radius < 0 || position < 0) return false;
    graph::add_parameter_automation(s, radius);
    graph::add_parameter_automation(s, position);
    const double base_y = s.position[1];
    const double base_r = s.sphere_radius;
    const std::array<std::array<double, 3>, 4> keys = {{{0, 1.0, 0}, {0.5, 1.6, 0.4}, {1.0, 0.8, 0.8}, {1.5, 1.2, 0.2}}};
    for (const auto& [t, r, y] : keys) {
        s.sphere_radius = base_r * r;
        s.position[1] = base_y + y;
        if (!graph::commit_current_parameter_value_to_automation(s, radius, 0, t)) return false;
        if (!graph::commit_current_parameter_value_to_automation(s, position, 1, t)) return false;
    }
    const auto bytes = pyrelith::example::project_file_bytes(registry, std::move(g));
    if (!bytes) return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return true;
}

class Timeline_Panel_Xvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pyr_test::on_path("Xvfb") || !pyr_test::on_path("openbox") || !pyr_test::on_path("xdotool"))
            GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
        xvfb_ = std::make_unique<pyr_test::Xvfb>(std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24");
        if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start: " << xvfb_->error();
        char* argv[] = {const_cast<char*>("openbox"), nullptr};
        ASSERT_EQ(posix_spawnp(&wm_, "openbox", nullptr, nullptr, argv, environ), 0);
        fs::create_directories(bin);
        fs::create_directories(data);
        fs::copy_file(PYRELITH_PROGRAM, program);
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
    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }
    std::string xdo_output(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        std::string out = pyr_test::run_program(args, {"DISPLAY=" + xvfb_->display()}, tmp / "xdotool.txt").output;
        const size_t nl = out.find('\n');
        return nl == std::string::npos ? out : out.substr(0, nl);
    }
    void start(const std::string& project) {
        const std::pair<int32_t, int32_t> mode{screen_w, screen_h};
        std::string ini = "[General]\nframe_limit = 30\n\n[Window]\n";
        ini += "display_config = " + std::to_string(qui_sdl::display_config_hash({&mode, 1})) + "\n";
        ini += "x = 40\ny = 40\nwidth = " + std::to_string(window_w) + "\nheight = " + std::to_string(window_h) + "\n";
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
        ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, a.data(), e.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::string window;
        ASSERT_TRUE(wait_for(
            [&] { return !(window = xdo_output({"search", "--onlyvisible", "--name", "Pyrelith"})).empty() || !alive(); },
            120s))
            << read_file(log_path);
        ASSERT_TRUE(alive()) << read_file(log_path);
        xvfb_->run({"xdotool", "windowactivate", "--sync", window});
    }

    pyr_test::Temp_Dir tmp;
    std::string bin = tmp / "bin", program = bin + "/pyrelith", data = tmp / "data";
    std::string log_path = tmp / "program.txt";
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1, pid_ = -1;
};

TEST_F(Timeline_Panel_Xvfb, PlayingExampleWithKeyedLanes) {
    const std::string project = tmp / "keyed.pyrel";
    ASSERT_TRUE(write_keyed_example(project));
    start(project);
    // A few seconds of play: the playhead moves on, the keys stay.
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(alive()) << read_file(log_path);
    const std::string shot = xvfb_->screenshot("timeline_panel");
    ASSERT_FALSE(shot.empty());
    EXPECT_GT(fs::file_size(shot), 1000u);
    ASSERT_TRUE(alive()) << read_file(log_path);
}

}  // namespace
