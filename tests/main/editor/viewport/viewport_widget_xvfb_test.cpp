// The real program under Xvfb with openbox, driven by xdotool: the example
// project at 32³ with the default camera aimed at its emitter, entity icons
// on. A click on the emitter's icon selects it and its move gizmo shows in
// the window; the pointer over the gizmo's X arm turns the arm white; an
// orbit drag in small steps (the program warps the pointer back after each)
// changes the camera's yaw, as the orientation gizmo shows. Screenshots of
// the viewport with its gizmos land in the test artefact folder.
// Skipped when Xvfb, openbox, xdotool or ImageMagick is missing.

#include "graph/registry.hpp"
#include "main/project/project.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_types.hpp"
#include "qam/qam.hpp"
#include "qio/mount.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

int red(int64_t c) { return int(c >> 16 & 255); }
int green(int64_t c) { return int(c >> 8 & 255); }
int blue(int64_t c) { return int(c & 255); }

constexpr int screen_w = 1280, screen_h = 800, window_w = 800, window_h = 560;

// The project files the test reads and writes, through the project's own
// reader and writer.
class Project_Files {
public:
    Project_Files() {
        qts::init(tasks, {});
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
        files.mem_mount = qio::mount_unlocked(files, "mem", rw, qio::MOUNT_MEM, {});
        qam::init(assets, &tasks, &files);
        nodes::registry_init(registry);
        ctx.registry = &registry;
        ctx.files = &files;
        ctx.assets = &assets;
        ctx.variation_export_config = &variation;
    }
    ~Project_Files() {
        qam::fini(assets);
        qio::fini(files);
        qts::fini(tasks);
        graph::registry_fini(registry);
    }
    std::unique_ptr<pyrelith::Project> load(const std::string& path) {
        return pyrelith::load_project_from_file(ctx, path).project;
    }

    qts::Context tasks;
    qio::Context files;
    qam::Context assets;
    graph::Registry registry;
    pyrelith::Variation_Export_Config variation;
    pyrelith::Project_Context ctx;
};

class Viewport_Widget_Xvfb : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"Xvfb", "openbox", "xdotool", "convert"})
            if (!pyr_test::on_path(p)) GTEST_SKIP() << "needs " << p << ": the driven viewport test is skipped";
        xvfb_ = std::make_unique<pyr_test::Xvfb>(std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24");
        if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start: " << xvfb_->error();
        char* argv[] = {const_cast<char*>("openbox"), nullptr};
        ASSERT_EQ(posix_spawnp(&wm_, "openbox", nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(300ms);
        fs::create_directories(bin);
        fs::create_directories(data);
        fs::copy_file(PYRELITH_PROGRAM, program);
        const pyr_test::Child_Result made =
            pyr_test::run_program({PYRELITH_MAKE_EXAMPLE, scene, "32", "24", "64", "48"}, {}, tmp / "make.txt");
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

    void write_config() {
        const std::pair<int32_t, int32_t> mode{screen_w, screen_h};
        std::string ini = "[General]\nframe_limit = 30\nplay_on_load = false\n\n[Window]\n";
        ini += "display_config = " + std::to_string(qui_sdl::display_config_hash({&mode, 1})) + "\n";
        ini += "x = 40\ny = 40\nwidth = " + std::to_string(window_w) + "\nheight = " + std::to_string(window_h) + "\n";
        // The settings window would lie over the image's centre, where the
        // emitter's icon is, in the main window's small viewport.
        ini += "\n[Viewport]\nshow_viewport_icons = true\nshow_viewport_camera_gizmo = true\n"
               "show_viewport_settings = false\n";
        std::ofstream(bin + "/config.ini") << ini;
    }
    void start_program(const std::string& project) {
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
        ASSERT_TRUE(wait_for([&] { return !(window_ = find_window()).empty(); }, 120s)) << log();
        xdo({"windowactivate", "--sync", window_});
    }
    std::string log() const { return read_file(log_path); }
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
    std::string find_window() { return xdo_output({"search", "--onlyvisible", "--name", "Pyrelith"}); }
    std::array<int, 2> position() {
        xdo_output({"getwindowgeometry", window_});
        const std::string text = read_file(tmp / "xdotool.txt");
        std::smatch m;
        static const std::regex re("Position: (-?[0-9]+),(-?[0-9]+)");
        if (!std::regex_search(text, m, re)) return {0, 0};
        return {std::stoi(m[1]), std::stoi(m[2])};
    }
    // Window pixels (0xRRGGBB) of a w x h block, row by row.
    std::vector<int64_t> pixels(int x, int y, int w, int h) {
        const auto [wx, wy] = position();
        const std::string out =
            pyr_test::run_program({"/usr/bin/convert",
                                   "x:root[" + std::to_string(w) + "x" + std::to_string(h) + "+" +
                                       std::to_string(wx + x) + "+" + std::to_string(wy + y) + "]",
                                   "-depth", "8", "txt:-"},
                                  {"DISPLAY=" + xvfb_->display()}, tmp / "pixels.txt")
                .output;
        std::vector<int64_t> v;
        for (size_t at = out.find(" #"); at != std::string::npos; at = out.find(" #", at + 8))
            if (at + 8 <= out.size()) v.push_back(std::stoll(out.substr(at + 2, 6), nullptr, 16));
        return v;
    }
    int64_t pixel(int x, int y) {
        const std::vector<int64_t> v = pixels(x, y, 1, 1);
        return v.empty() ? -1 : v[0];
    }
    void move(int x, int y) { xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)}); }

    pyr_test::Temp_Dir tmp;
    std::string bin = tmp / "bin", program = bin + "/pyrelith", data = tmp / "data";
    std::string scene = tmp / "scene.pyrel", aimed = tmp / "aimed.pyrel";
    std::string log_path = tmp / "program.txt";
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1, pid_ = -1;
    std::string window_;
};

TEST_F(Viewport_Widget_Xvfb, IconSelectsGizmoHoversWhiteAndOrbitTurnsTheCamera) {
    // The default camera ten units in front of the emitter, looking at it:
    // the emitter sits at the centre of the viewport image.
    std::array<double, 3> emitter{};
    {
        Project_Files files;
        std::unique_ptr<pyrelith::Project> p = files.load(scene);
        ASSERT_TRUE(p);
        nodes::Node_Emitter* e = nullptr;
        for (graph::Node* n : p->graph->nodes)
            if (auto* x = graph::node_cast<nodes::Node_Emitter>(n); x && !e) e = x;
        ASSERT_TRUE(e);
        emitter = e->position;
        p->current_camera_id = 0;
        auto* c = graph::node_cast<nodes::Node_Camera>(p->default_camera);
        c->exposed.projection = nodes::Camera_Projection::Perspective;
        c->exposed.position = {emitter[0], emitter[1] - 10, emitter[2]};
        c->exposed.pitch = c->exposed.yaw = c->exposed.roll = 0;
        c->distance = 10;
        ASSERT_TRUE(pyrelith::dump_project(files.ctx, *p, aimed));
    }
    write_config();
    start_program(aimed);

    // The image: its size from the simulator's first resize in the log, its
    // top from the sky's brightness down the left column.
    // The window takes its configured size after the first frames: the
    // last resize counts.
    static const std::regex size_re("Changing Render from [0-9]+ [0-9]+ 0 to ([0-9]+) ([0-9]+) 0");
    int image_w = 0, image_h = 0;
    const auto last_size = [&] {
        const std::string t = log();
        for (auto it = std::sregex_iterator(t.begin(), t.end(), size_re); it != std::sregex_iterator(); ++it)
            image_w = std::stoi((*it)[1]), image_h = std::stoi((*it)[2]);
        return image_w > 0;
    };
    ASSERT_TRUE(wait_for(last_size, 120s)) << log();
    std::this_thread::sleep_for(5s);
    last_size();
    int image_y = -1;
    ASSERT_TRUE(wait_for(
        [&] {
            const std::vector<int64_t> column = pixels(4, 30, 1, 160);
            for (size_t i = 0; i < column.size(); ++i)
                if (blue(column[i]) > 150) {
                    image_y = 30 + int(i);
                    return true;
                }
            return false;
        },
        120s));
    const int cx = image_w / 2, cy = image_y + image_h / 2;
    xvfb_->screenshot("viewport_aimed");

    // A click on the emitter's icon makes it the active node: its move
    // gizmo's X arm (red) runs to the right of the centre. In the band right
    // of the centre, the row with the most red pixels is the arm's shaft;
    // its middle red pixel is a point on the arm. (A click that lands while
    // the program still builds its programs may be lost: it is repeated.)
    int arm_x = -1, arm_y = -1;
    const auto find_arm = [&] {
        const int w = 160, h = 9;
        const std::vector<int64_t> band = pixels(cx + 14, cy - 4, w, h);
        if (band.size() != size_t(w * h)) return false;
        size_t best = 0;
        for (int r = 0; r < h; ++r) {
            std::vector<int> xs;
            for (int x = 0; x < w; ++x) {
                const int64_t c = band[size_t(r * w + x)];
                if (red(c) > 150 && green(c) < 90 && blue(c) < 90) xs.push_back(x);
            }
            if (xs.size() > best && xs.size() >= 20) {
                best = xs.size();
                arm_x = cx + 14 + xs[xs.size() / 2];
                arm_y = cy - 4 + r;
            }
        }
        return arm_x > 0;
    };
    bool found = false;
    for (int attempt = 0; attempt < 4 && !found; ++attempt) {
        move(cx, cy);
        std::this_thread::sleep_for(1500ms);
        xdo({"mousedown", "1"});
        std::this_thread::sleep_for(500ms);
        xdo({"mouseup", "1"});
        std::this_thread::sleep_for(500ms);
        move(cx, image_y + 10);
        found = wait_for(find_arm, 30s);
    }
    xvfb_->screenshot("viewport_gizmo_selected");
    ASSERT_TRUE(found) << "no red arm right of the emitter\n" << log();

    // Over the arm it turns white; away from it, red again.
    const int probe = arm_x, cy_arm = arm_y;
    move(probe, cy_arm);
    EXPECT_TRUE(wait_for(
        [&] {
            const int64_t c = pixel(probe, cy_arm);
            return red(c) > 200 && green(c) > 200 && blue(c) > 200;
        },
        60s))
        << std::hex << pixel(probe, cy_arm);
    xvfb_->screenshot("viewport_gizmo_hovered");
    move(cx, image_y + 10);
    EXPECT_TRUE(wait_for([&] { const int64_t c = pixel(probe, cy_arm); return red(c) > 150 && green(c) < 90; }, 60s));

    // The orientation gizmo (u = 7 for the 12-pixel default font) shows the
    // yaw: the near -Y disc (bright green) sits on the centre while the
    // camera looks along +Y, and moves right as a drag to the right lowers
    // the yaw.
    const int gx = 42, gy = image_y + image_h - 42;
    const auto near_y_disc_x = [&] {
        const std::vector<int64_t> row = pixels(gx - 40, gy, 80, 1);
        int sum = 0, n = 0;
        for (size_t i = 0; i < row.size(); ++i)
            if (green(row[i]) > 200 && red(row[i]) < 60 && blue(row[i]) < 60) sum += int(i), ++n;
        return n ? gx - 40 + sum / n : -1000;
    };
    EXPECT_NEAR(near_y_disc_x(), gx, 2);

    // An orbit drag in the sky, a few pixels at a time: the program warps
    // the pointer back to where the drag began after each frame's movement.
    const int sx = image_w * 3 / 4, sy = image_y + image_h / 5;
    move(sx, sy);
    std::this_thread::sleep_for(1000ms);
    xdo({"mousedown", "1"});
    std::this_thread::sleep_for(1000ms);
    for (int i = 0; i < 12; ++i) {
        xdo({"mousemove_relative", "--", "8", "0"});
        std::this_thread::sleep_for(300ms);
    }
    xdo({"mouseup", "1"});
    EXPECT_TRUE(wait_for([&] { return near_y_disc_x() >= gx + 4; }, 120s)) << near_y_disc_x();
    xvfb_->screenshot("viewport_after_orbit");
    // Released: moving the pointer no longer orbits.
    std::this_thread::sleep_for(3s);
    const int settled = near_y_disc_x();
    for (int i = 0; i < 4; ++i) {
        move(sx + 10 * i, sy + 5);
        std::this_thread::sleep_for(500ms);
    }
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(near_y_disc_x(), settled);
    EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "the program ended\n" << log();
}

}  // namespace
