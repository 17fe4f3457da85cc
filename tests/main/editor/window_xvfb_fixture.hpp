#pragma once
// Driven runs on a private X server (Xvfb) with a window manager (openbox),
// xdotool moving, clicking and typing as a user would, drawn by llvmpipe.
// Two ways to run the editor:
// - in this process (the default): the shell's frame procedure in a real SDL
//   window, stepped by the test, which reads the App directly;
// - the real program (`launches_program_` set in the fixture's constructor),
//   copied into a folder of its own with its own data folder and
//   preferences, started with `start_program` and observed from outside:
//   its window title, its log, screen pixels and the files it writes.
// Screenshots land in the test artefact folder. Skipped when Xvfb, openbox
// or (for the real program) xdotool is missing.

#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/project/version.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/draw.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/widget_draw.hpp"
#include "support/child.hpp"
#include "support/program_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <cstdio>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace main_test {

using namespace std::chrono_literals;

inline bool always(qui_sdl::Context&, void*) { return true; }

// Polls `done` until it holds or `limit` has passed; its last answer.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit,
                     std::chrono::milliseconds poll = 50ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(poll);
    }
    return done();
}

class Window_Xvfb : public ::testing::Test {
protected:
    // The screen's size; a test may choose another in its constructor.
    int screen_w = 1280, screen_h = 800;

    void SetUp() override {
        if (!pyr_test::on_path("Xvfb") || !pyr_test::on_path("openbox")) GTEST_SKIP() << "needs Xvfb and openbox";
        if (launches_program_ && !pyr_test::on_path("xdotool")) GTEST_SKIP() << "needs xdotool to drive the program";
        unsetenv("XDG_SESSION_TYPE");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        xvfb_ = std::make_unique<pyr_test::Xvfb>(std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24");
        if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start: " << xvfb_->error();
        char* argv[] = {const_cast<char*>("openbox"), nullptr};
        ASSERT_EQ(posix_spawnp(&wm_, "openbox", nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(launches_program_ ? 300ms : 500ms);
        if (launches_program_)
            install_program();
        else
            open_window();
    }
    void TearDown() override {
        stop_program();
        if (ctx_) qui_sdl::fini(ctx_);
        ctx_ = nullptr;
        app.gpu.window_ctx = nullptr;
        if (started_) main_test::stop_services(app);
        if (wm_ > 0) {
            ::kill(wm_, SIGTERM);
            ::waitpid(wm_, nullptr, 0);
        }
        xvfb_.reset();
    }

    // --- The editor in this process ---

    void open_window() {
        static void* const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        (void)driver;
        std::filesystem::create_directories(tmp / "exe");
        std::filesystem::create_directories(tmp / "home");
        main_test::start_services(app, tmp / "exe", tmp / "home");
        started_ = true;
        qui_sdl::Init_Options o;
        o.width = 1100;
        o.height = 700;
        o.borderless = true;
        o.qts_ctx = &app.services.tasks;
        o.qio_ctx = &app.services.files;
        o.qam_ctx = &app.services.assets;
        o.user_data = &app;
        o.frame_proc = pyrelith::frame;
        ctx_ = qui_sdl::init(o);
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
        ctx_->wants_update = always;
        app.gpu.window_ctx = ctx_;
        pyrelith::init_shortcuts(*ctx_->ui);
        pyrelith::new_project_internal(app, with_template_);
        if (with_template_) app.session.project->playing = false;
        app.editor.show_home_screen = false;
        id_ = std::to_string(qui_sdl::native_window(*ctx_));
        SDL_RaiseWindow(static_cast<SDL_Window*>(ctx_->window));
        steps_for(500ms);
        run({"xdotool", "windowactivate", "--sync", id_});
        steps_for(200ms);
    }
    // Runs a program against the display; the in-process window keeps
    // stepping meanwhile, so it answers what the program does.
    int run(std::vector<std::string> argv) {
        if (!ctx_) return xvfb_->run(argv);
        auto f = std::async(std::launch::async, [&] { return xvfb_->run(argv); });
        while (f.wait_for(5ms) != std::future_status::ready) step();
        return f.get();
    }
    void step() {
        if (ctx_ && !ctx_->quit) qui_sdl::step(*ctx_);
    }
    // Opens the in-process editor's window titled `title` as a menu does and
    // waits until it is drawn; its rectangle, all zero when it did not open.
    qui::Rect show_window(const std::string& title) {
        const uint64_t id = qui::hash_label(title, qui::fnv1a64_offset_basis);
        app.preferences.open_window = title;
        const auto shown = [&] {
            auto it = ctx_->ui->window_state.find(id);
            return it != ctx_->ui->window_state.end() && it->second->open && it->second->rect.w > 0;
        };
        if (!steps_until(shown)) return {};
        steps_for(std::chrono::milliseconds(300));
        return ctx_->ui->window_state.at(id)->rect;
    }
    // Steps the in-process window for a while; with the real program it
    // gives the program that time.
    void steps_for(std::chrono::milliseconds t) {
        if (!ctx_) {
            std::this_thread::sleep_for(t);
            return;
        }
        const auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            step();
            SDL_Delay(5);
        }
    }
    template <class F>
    bool steps_until(F done, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            step();
            if (done()) return true;
            SDL_Delay(5);
        }
        return false;
    }

    // --- xdotool and the screen, for both ---

    int xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run(std::move(args));
    }
    // xdotool's first line of output for these arguments (its whole output
    // is left in tmp/xdotool.txt).
    std::string xdo_output(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        const std::string out = pyr_test::run_program(args, {"DISPLAY=" + xvfb_->display()}, tmp / "xdotool.txt").output;
        const size_t nl = out.find('\n');
        return nl == std::string::npos ? out : out.substr(0, nl);
    }
    int move(int x, int y) { return xdo({"mousemove", "--window", id_, std::to_string(x), std::to_string(y)}); }
    // The pointer rests over the point for a few frames first: the strip
    // is the window's caption (a drag area for the window manager) wherever
    // the last frame saw no widget under the pointer.
    int click(int x, int y) {
        if (const int moved = move(x, y); moved != 0) return moved;
        steps_for(100ms);
        return click();
    }
    // A click where the pointer is.
    int click() { return xdo({"click", "1"}); }
    // Key strokes `delay_ms` apart, sent to the focused window.
    int keys(const std::vector<std::string>& strokes, int delay_ms = 0) {
        std::vector<std::string> args{"key", "--delay", std::to_string(delay_ms)};
        args.insert(args.end(), strokes.begin(), strokes.end());
        return xdo(std::move(args));
    }
    std::string title() { return xdo_output({"getwindowname", id_}); }
    // The window's top-left corner on the screen; {-1, -1} when unknown.
    std::array<int, 2> position() {
        xdo_output({"getwindowgeometry", id_});
        const std::string text = pyr_test::read_file(tmp / "xdotool.txt");
        // "Position: X,Y (screen: 0)"; parsed by hand: <regex> costs each
        // test file that includes this fixture more to compile than the rest.
        const size_t at = text.find("Position: ");
        if (at == std::string::npos) return {-1, -1};
        int x = 0, y = 0;
        if (std::sscanf(text.c_str() + at, "Position: %d,%d", &x, &y) != 2) return {-1, -1};
        return {x, y};
    }
    // Window pixels (0xRRGGBB) of a w x h block, row by row, read from the
    // screen by ImageMagick.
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
        // After the "# ImageMagick pixel enumeration" header: "x,y: (...)  #RRGGBB ...".
        for (size_t at = out.find(" #"); at != std::string::npos; at = out.find(" #", at + 8))
            if (at + 8 <= out.size()) v.push_back(std::stoll(out.substr(at + 2, 6), nullptr, 16));
        return v;
    }
    // One window pixel as 0xRRGGBB, -1 when it could not be read.
    int64_t pixel(int x, int y) {
        const std::vector<int64_t> v = pixels(x, y, 1, 1);
        return v.empty() ? -1 : v[0];
    }
    std::string screenshot(const std::string& name) const { return xvfb_->screenshot(name); }
    // A digest of the whole screen (ImageMagick's signature of its pixels;
    // the pointer is not part of them), empty when it could not be read.
    std::string screen_digest() {
        const pyr_test::Child_Result r = pyr_test::run_program(
            {"/usr/bin/convert", "x:root", "-format", "%#", "info:"}, {"DISPLAY=" + xvfb_->display()}, tmp / "digest.txt");
        return r.status == 0 ? r.output : std::string();
    }
    // Waits until the window has run `n` whole frames after this call, so
    // that input sent before it has been seen by a frame and input sent
    // after it reaches a later one: the steps of a gesture (press, moves,
    // release) that would merge into one slow frame of a busy machine, and
    // no longer than the frames take on an idle one. The real program must
    // draw something new in every frame (a playing project): the screen then
    // changes n + 1 times, the first change possibly coming from a frame that
    // read its input before the call. False when the screen stood still for
    // `limit`.
    bool frames_pass(int n = 1, std::chrono::milliseconds limit = 20s) {
        if (ctx_) {
            for (int i = 0; i <= n; ++i) step();
            return true;
        }
        std::string last = screen_digest();
        for (int changes = 0; changes <= n; ++changes) {
            const bool changed = wait_for(
                [&] {
                    std::string now = screen_digest();
                    if (now.empty() || now == last) return false;
                    last = std::move(now);
                    return true;
                },
                limit, 50ms);
            if (!changed) return false;
        }
        return true;
    }

    // --- The real program ---

    void install_program() {
#ifdef PYRELITH_PROGRAM
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(config_dir + "/Quorvax/pyrelith");
        pyr_test::copy_program_folder(PYRELITH_PROGRAM, bin);
#else
        FAIL() << "this test program is built without the path of the real program";
#endif
    }
    // The example project (pyrelith_make_example) at `grid`³ over `frames`
    // frames of `w` x `h`.
    void make_example(const std::string& path, int grid, int frames, int w, int h) {
#ifdef PYRELITH_MAKE_EXAMPLE
        const pyr_test::Child_Result made = pyr_test::run_program(
            {PYRELITH_MAKE_EXAMPLE, path, std::to_string(grid), std::to_string(frames), std::to_string(w), std::to_string(h)},
            {}, tmp / "make.txt");
        ASSERT_EQ(made.status, 0) << made.output;
#else
        FAIL() << "this test program is built without the example maker (" << path << grid << frames << w << h << ")";
#endif
    }
    // The preferences the program starts with: its window at (x, y) on this
    // screen at w x h, at most 30 frames a second, written by this version
    // (so no release notes cover the editor), then `more` (further
    // [General] lines first, then sections).
    void write_config(int x, int y, int w, int h, const std::string& general = {}, const std::string& sections = {}) {
        const std::pair<int32_t, int32_t> mode{screen_w, screen_h};
        std::string ini = "[General]\nframe_limit = 30\nversion = " + std::string(pyrelith::version_text) + "\n" +
                          general + "\n[Window]\n";
        ini += "display_config = " + std::to_string(qui_sdl::display_config_hash({&mode, 1})) + "\n";
        ini += "x = " + std::to_string(x) + "\ny = " + std::to_string(y) + "\nwidth = " + std::to_string(w) +
               "\nheight = " + std::to_string(h) + "\n";
        if (!sections.empty()) ini += "\n" + sections;
        pyr_test::write_file(config_file(), ini);
    }
    // The environment of the program on this display (llvmpipe on two
    // threads); the shader cache of the user running the tests stays warm.
    std::vector<std::string> program_environment() const {
        std::vector<std::string> env = {"DISPLAY=" + xvfb_->display(), "XDG_SESSION_TYPE=x11", "XDG_DATA_HOME=" + data,
                                        "XDG_CONFIG_HOME=" + config_dir, "HOME=" + data, "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2",
                                        "MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460"};
        for (const char* name : {"PATH", "XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        if (!std::getenv("XDG_CACHE_HOME") && !std::getenv("MESA_SHADER_CACHE_DIR"))
            if (const char* home = std::getenv("HOME")) env.push_back(std::string("XDG_CACHE_HOME=") + home + "/.cache");
        return env;
    }
    // Starts the program (no splash) with `args`, its output going to the
    // log, and waits for its window, which it then activates.
    void start_program(const std::vector<std::string>& args, const std::vector<std::string>& more_env = {}) {
        pid_ = spawn_program(args, more_env, log_path);
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(wait_for([&] { return !(id_ = find_window()).empty() || !alive(); }, 120s))
            << "xdotool's last search said: " << pyr_test::read_file(tmp / "xdotool.txt") << "\n"
            << log();
        ASSERT_TRUE(alive()) << log();
        xdo({"windowactivate", "--sync", id_});
        std::this_thread::sleep_for(500ms);
    }
    // Starts a copy of the program (no splash) with `args` on this display,
    // its output going to `log`; its process id, 0 when it could not start.
    pid_t spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& more_env,
                        const std::string& log) const {
        std::vector<std::string> env = program_environment();
        env.insert(env.end(), more_env.begin(), more_env.end());
        std::vector<std::string> argv{program, "--nosplash"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, a.data(), e.data()) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // The program's window id, empty until there is one. xdotool's search
    // dies with an X error when a window it walks is gone or odd (openbox's
    // own come and go at start-up), printing the error instead of, or before,
    // the ids: only a line that is a number counts, and when the search
    // gives none the window tree is read with xwininfo instead (a window
    // named "Pyrelith" or "... - Pyrelith" that is viewable).
    std::string find_window() {
        xdo_output({"search", "--onlyvisible", "--name", "Pyrelith"});
        const auto is_number = [](std::string_view line) {
            return !line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos;
        };
        std::istringstream lines(pyr_test::read_file(tmp / "xdotool.txt"));
        for (std::string line; std::getline(lines, line);)
            if (is_number(line)) return line;
        const std::string tree = pyr_test::run_program({"/usr/bin/xwininfo", "-root", "-tree"},
                                                       {"DISPLAY=" + xvfb_->display()}, tmp / "xwininfo.txt")
                                     .output;
        // Lines read `0x400007 "example.pyrel - Pyrelith": (...)`.
        std::istringstream tree_lines(tree);
        for (std::string line; std::getline(tree_lines, line);) {
            const size_t hex = line.find("0x"), open = line.find('"');
            if (hex == std::string::npos || open == std::string::npos || open < hex) continue;
            const size_t close = line.find('"', open + 1);
            if (close == std::string::npos) continue;
            const std::string_view name(line.data() + open + 1, close - open - 1);
            if (name != "Pyrelith" && !name.ends_with(" - Pyrelith")) continue;
            const std::string id = std::to_string(std::stoul(line.substr(hex), nullptr, 16));
            const std::string state = pyr_test::run_program({"/usr/bin/xwininfo", "-id", id},
                                                            {"DISPLAY=" + xvfb_->display()}, tmp / "xwininfo.txt")
                                          .output;
            if (state.find("IsViewable") != std::string::npos) return id;
        }
        return {};
    }
    void stop_program() {
        if (pid_ <= 0) return;
        if (alive()) ::kill(pid_, SIGKILL);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    // Waits for the program to end by itself; its exit status, -1 if it did not.
    int wait_exit(std::chrono::milliseconds limit) {
        if (!wait_for([&] { return !alive(); }, limit)) return -1;
        return exit_status_;
    }
    std::string log() const { return pyr_test::read_file(log_path); }

    // The new in-process project is the built-in template (else an empty
    // graph), paused.
    bool with_template_ = false;
    // The test starts the real program instead of a window in this process.
    bool launches_program_ = false;
    pyr_test::Temp_Dir tmp;
    pyrelith::App app;
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1;
    bool started_ = false;
    qui_sdl::Context* ctx_ = nullptr;
    // The window xdotool drives: the in-process one, or the program's.
    std::string id_;

    std::string bin = tmp / "bin", program = bin + "/pyrelith", data = tmp / "data";
    // The program's user folders: its preferences and its data (recovery
    // files, logs).
    std::string config_dir = tmp / "config";
    std::string config_file() const { return config_dir + "/Quorvax/pyrelith/config.ini"; }
    std::string user_data() const { return data + "/Quorvax/pyrelith"; }
    std::string log_path = tmp / "program.txt";
    pid_t pid_ = -1;
    int exit_status_ = -1;
};

}  // namespace main_test
