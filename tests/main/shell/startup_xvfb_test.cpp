// What a user meets when the program starts, through a copy of the real
// program: "--help", "-h" and "--version" print and exit 0 with or without a
// display, starting nothing; a driver below OpenGL 4.5 ends a command-line
// run with status 4 naming what it lacks and offers; a fatal error at start
// or a driver short of what the program needs shows its "Fatal Error" box
// alone, in front, with the keyboard and inside the screen, and no process
// of the program outlives it, whether the box is answered (Return, Escape
// or its close button), the program is asked to end (SIGTERM, SIGINT) or
// killed outright.

#include "editor/window_xvfb_fixture.hpp"
#include "installed_program.hpp"
#include "main/project/version.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {
namespace startup_xvfb_test {

using namespace std::chrono_literals;
using main_test::long_wait;
using main_test::wait_for;

struct Printed {
    int status = -1;
    std::string out, err;
};

// Runs `argv` with exactly `env`, standard output and error apart; a run
// still going after two minutes is killed (status -1).
Printed run_apart(std::vector<std::string> argv, std::vector<std::string> env, const std::string& dir) {
    Printed p;
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (std::string& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return p;
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            p.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    p.out = pyr_test::read_file(out);
    p.err = pyr_test::read_file(err);
    return p;
}

// The installed program's environment for a command-line run as a user
// starts it: nothing answers its boxes, and with `x` it has that display.
std::vector<std::string> command_line_environment(const main_test::Installed& app, const pyr_test::Xvfb* x) {
    std::vector<std::string> env;
    for (const std::string& e : app.environment())
        if (!e.starts_with("XDG_SESSION_TYPE=") && !e.starts_with("PYRELITH_UNATTENDED=")) env.push_back(e);
    if (x) {
        env.push_back("DISPLAY=" + x->display());
        env.push_back("XDG_SESSION_TYPE=x11");
    }
    return env;
}

// "--help", "-h" and "--version", anywhere on the command line, print on
// standard output and exit 0 before anything starts: nothing on standard
// error, no log folder made, with or without a display. The usage holds the
// modes, options and exit statuses the README gives.
TEST(StartupCommandLine, HelpAndVersionPrintAndExitWithOrWithoutADisplay) {
    main_test::Installed app;
    std::unique_ptr<pyr_test::Xvfb> x;
    if (pyr_test::on_path("Xvfb")) x = std::make_unique<pyr_test::Xvfb>("800x600x24");
    const std::string version_line = "Pyrelith " + std::string(pyrelith::version_text) + "\n";
    const std::vector<std::string> usage_parts = {
        "--export <output directory> [--] <project.pyrel>", "ends the options", "--export-all", "--export-image", "--export-vdb",
        "--export-particles", "--convert-to-read-only <project.pyrel>...", "--allow-network", "--nosplash", "--help",
        "-h", "--version", "Exit status",
        "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "\n  4  ", "\n  5  "};
    struct Case {
        std::vector<std::string> args;
        bool usage;  // else the version
    };
    const Case cases[] = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"--version"}, false},
        {{"--export", "out", "--help"}, true},
        {{"--version", "-h"}, true},
    };
    for (const bool display : {false, true}) {
        // The last pass: the runs without a display are checked by then.
        if (display && (!x || !x->ok())) GTEST_SKIP() << "needs Xvfb for the runs with a display";
        const std::vector<std::string> env = command_line_environment(app, display ? x.get() : nullptr);
        for (const Case& c : cases) {
            std::string what = display ? "with a display:" : "without a display:";
            for (const std::string& a : c.args) what += " " + a;
            SCOPED_TRACE(what);
            std::vector<std::string> argv{app.program};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const Printed p = run_apart(argv, env, app.tmp / "");
            EXPECT_EQ(p.status, 0) << p.out << p.err;
            EXPECT_EQ(p.err, "");
            if (c.usage) {
                EXPECT_TRUE(p.out.starts_with(version_line.substr(0, version_line.size() - 1))) << p.out;
                for (const std::string& part : usage_parts)
                    EXPECT_NE(p.out.find(part), std::string::npos) << "\"" << part << "\" missing from\n" << p.out;
                EXPECT_EQ(p.out.find("No display server detected"), std::string::npos) << p.out;
            } else {
                EXPECT_EQ(p.out, version_line);
            }
            EXPECT_FALSE(std::filesystem::exists(app.user_data)) << "start-up ran: its data folder was made";
        }
        if (display) continue;
        // The README gives the exit statuses the usage gives, word for word.
        const Printed help = run_apart({app.program, "--help"}, env, app.tmp / "");
        const size_t statuses = help.out.find("Exit status:\n");
        ASSERT_NE(statuses, std::string::npos) << help.out;
        const std::string readme = pyr_test::read_file(PYR_SOURCE_ROOT "/README.md");
        EXPECT_NE(readme.find(help.out.substr(statuses)), std::string::npos)
            << "README.md lacks the usage's exit statuses as they stand:\n" << help.out.substr(statuses);
        // Every mode the statuses name is described in both.
        EXPECT_NE(readme.find("pyrelith --convert-to-read-only <project.pyrel>..."), std::string::npos);
        // The editor without a display does not start, says why in one line
        // on standard error (its log goes to standard output) and exits 2.
        const Printed editor = run_apart({app.program, "--nosplash"}, env, app.tmp / "");
        EXPECT_EQ(editor.status, 2) << editor.out << editor.err;
        EXPECT_TRUE(editor.err.starts_with("No display server detected")) << editor.err;
        EXPECT_EQ(std::count(editor.err.begin(), editor.err.end(), '\n'), 1) << editor.err;
        EXPECT_TRUE(editor.err.ends_with("\n")) << editor.err;
        EXPECT_NE(editor.out.find("No window could be opened; exiting"), std::string::npos) << editor.out;
        std::filesystem::remove_all(app.user_data);
    }
}

// A driver below OpenGL 4.5 (Mesa made to offer less) will not make the
// program's context. The command line then ends with status 4 and says on
// standard error what the driver lacks and what it does offer, read from a
// context of the newest version it makes; with a display as without one,
// and with a display no box waits for an answer (none is declared absent).
TEST(StartupCommandLine, ADriverBelowOpenGl45EndsTheRunWithStatusFourNamingWhatItOffers) {
    main_test::Installed app;
    app.make_example(1, 16);
    std::unique_ptr<pyr_test::Xvfb> x;
    if (pyr_test::on_path("Xvfb")) x = std::make_unique<pyr_test::Xvfb>("800x600x24");
    const std::string out = app.tmp / "out";
    const std::vector<std::string> export_args = {"--export", out, app.project};
    struct Case {
        const char* driver;
        std::string forced;
        std::vector<std::string> args;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"OpenGL 3.3", "MESA_GL_VERSION_OVERRIDE=3.3", export_args,
         {", which offers OpenGL 3.3 and GLSL 4.50) lacks what Pyrelith needs to run: OpenGL 4.5. Please update the "
          "driver or use another graphics card."}},
        {"GLSL 3.30", "MESA_GLSL_VERSION_OVERRIDE=330", export_args,
         {", which offers OpenGL 3.3 and GLSL 3.30) lacks what Pyrelith needs to run: OpenGL 4.5, GLSL 4.50."}},
        // No core profile at all: the context read is a compatibility one.
        {"OpenGL 2.1, an editor run", "MESA_GL_VERSION_OVERRIDE=2.1", {"--nosplash", app.project},
         {", which offers OpenGL 2.1 and GLSL ", ") lacks what Pyrelith needs to run: OpenGL 4.5"}},
    };
    for (const bool display : {false, true}) {
        if (display && (!x || !x->ok())) GTEST_SKIP() << "needs Xvfb for the runs with a display";
        const std::vector<std::string> env = command_line_environment(app, display ? x.get() : nullptr);
        for (const Case& c : cases) {
            // An editor run with a display shows its box: the driven test below.
            if (display && c.args != export_args) continue;
            SCOPED_TRACE(std::string(c.driver) + (display ? ", with a display" : ", without a display"));
            std::vector<std::string> argv{app.program};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            std::vector<std::string> run_env = env;
            run_env.push_back(c.forced);
            // An editor run without a display goes headless only when it ends by itself.
            if (c.args != export_args) run_env.push_back("PYRELITH_QUIT_AFTER_FRAMES=3");
            const Printed p = run_apart(argv, run_env, app.tmp / "");
            EXPECT_EQ(p.status, 4) << p.out << p.err;
            EXPECT_NE(p.err.find("The graphics driver ("), std::string::npos) << p.err;
            for (const std::string& part : c.said) EXPECT_NE(p.err.find(part), std::string::npos) << p.err;
            EXPECT_EQ(p.out.find("No window could be opened"), std::string::npos) << p.out;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(out) && !std::filesystem::is_empty(out)) << "the refused export wrote files";
}

// The real program on a display with a window manager, with its splash.
// A laptop's screen: a box as wide as its message would not fit.
class StartupFatalError : public main_test::Window_Xvfb {
protected:
    StartupFatalError() {
        launches_program_ = true;
        screen_h = 720;
    }
    std::string x_output(std::vector<std::string> argv) {
        return pyr_test::run_program(argv, {"DISPLAY=" + xvfb_->display()}, tmp / "x_output.txt").output;
    }
    // The id (decimal) of a viewable window of exactly that name, empty when
    // there is none. Read from the window tree: xdotool's search stops at
    // the first window that goes while it walks the tree.
    std::string viewable_window(const std::string& name) {
        // Lines read `     0x400007 "Fatal Error": (...)`.
        std::istringstream lines(x_output({"/usr/bin/xwininfo", "-root", "-tree"}));
        const std::string quoted = "\"" + name + "\":";
        for (std::string line; std::getline(lines, line);) {
            const size_t hex = line.find_first_not_of(' ');
            if (hex == std::string::npos || line.compare(hex, 2, "0x") != 0 || line.find(quoted) == std::string::npos)
                continue;
            const std::string id = std::to_string(std::stoul(line.substr(hex), nullptr, 16));
            if (x_output({"/usr/bin/xwininfo", "-id", id}).find("IsViewable") != std::string::npos) return id;
        }
        return {};
    }
    // The screen's top-level windows that are viewable and show on the
    // screen, top first as the X server stacks them, each with its place and
    // the ids of the windows inside it, its own first (the window manager's
    // frame holds the client). Off-screen helper windows of the window
    // manager are left out.
    struct Top_Level {
        std::vector<std::string> ids;
        int x = 0, y = 0, w = 0, h = 0;
    };
    std::vector<Top_Level> viewable_stack() {
        // `xwininfo -root -children` lists the root's children top first.
        std::vector<Top_Level> stack;
        std::istringstream lines(x_output({"/usr/bin/xwininfo", "-root", "-children"}));
        for (std::string line; std::getline(lines, line);) {
            const size_t hex = line.find_first_not_of(' ');
            if (hex == std::string::npos || hex < 2 || line.compare(hex, 2, "0x") != 0) continue;
            const std::string id = std::to_string(std::stoul(line.substr(hex), nullptr, 16));
            const std::string info = x_output({"/usr/bin/xwininfo", "-id", id});
            if (info.find("IsViewable") == std::string::npos) continue;
            const auto field = [&](const char* name) {
                const size_t at = info.find(name);
                return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + std::strlen(name));
            };
            Top_Level t{{id}, field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                        field("Height:")};
            if (t.x + t.w <= 0 || t.y + t.h <= 0 || t.x >= screen_w || t.y >= screen_h) continue;
            std::istringstream tree(x_output({"/usr/bin/xwininfo", "-id", id, "-tree"}));
            for (std::string l; std::getline(tree, l);)
                if (const size_t at = l.find_first_not_of(' '); at != std::string::npos && l.compare(at, 2, "0x") == 0)
                    t.ids.push_back(std::to_string(std::stoul(l.substr(at), nullptr, 16)));
            stack.push_back(std::move(t));
        }
        return stack;
    }
    std::string active_window() {
        return xdo_output({"getactivewindow"});
    }
    // The processes whose parent is `parent`.
    static std::vector<pid_t> children_of(pid_t parent) {
        std::vector<pid_t> out;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = pid_t(std::stol(name));
            const std::optional<pyr_test::Process_State> s = pyr_test::process_state(pid);
            if (s && s->parent == parent && s->state != 'Z') out.push_back(pid);
        }
        return out;
    }
};

// The kinds of "Fatal Error" box a start can end in, each made to happen by
// a test switch or by Mesa made to offer less, and what the log then says.
struct Box_Kind {
    const char* what;
    std::vector<std::string> env;
    bool splash;
    std::string logged;
    // The status once the box is answered; 0: any abnormal end (an abort).
    int answered;
};
const Box_Kind fatal_at_start{"a fatal error while the splash shows", {"PYRELITH_TEST_FATAL_AT_START=1"}, true,
                              "A test asked for a fatal error at start", 0};
const Box_Kind driver_without_extension{
    "a driver without an extension",
    {"PYRELITH_TEST_HIDE_GL_EXTENSION=GL_ARB_shader_viewport_layer_array"},
    false,
    "lacks what Pyrelith needs to run: GL_ARB_shader_viewport_layer_array. Please update the driver or use another "
    "graphics card.",
    4};
const Box_Kind driver_below_45{
    "a driver of OpenGL 3.3",
    {"MESA_GL_VERSION_OVERRIDE=3.3"},
    false,
    ", which offers OpenGL 3.3 and GLSL 4.50) lacks what Pyrelith needs to run: OpenGL 4.5. Please update the driver "
    "or use another graphics card.",
    4};
// No core profile at all: the shortfall is read from a compatibility context.
const Box_Kind driver_gl_21{"a driver of OpenGL 2.1",
                            {"MESA_GL_VERSION_OVERRIDE=2.1"},
                            false,
                            ") lacks what Pyrelith needs to run: OpenGL 4.5",
                            4};
const Box_Kind driver_below_glsl_450{
    "a driver of GLSL 3.30",
    {"MESA_GLSL_VERSION_OVERRIDE=330"},
    false,
    ", which offers OpenGL 3.3 and GLSL 3.30) lacks what Pyrelith needs to run: OpenGL 4.5, GLSL 4.50.",
    4};

// How the box's run ends: the box answered with Return or Escape (which
// reach it only with the keyboard) or by its window's close button, or a
// signal to the program.
enum class Ending { Answered, Escape, Close_Button, Sigterm, Sigint, Sigkill };

// A box shows: the splash (when there was one) has closed, the box is the
// only window on the screen, the top of the server's stack, has the
// keyboard and lies inside the screen, however long its message; its
// process goes with the program. Answered, by Return, by Escape or by the
// close button of its window manager's frame alike (it has one button), the
// program ends with the box's status; asked to end by SIGTERM or SIGINT, as
// a session's end, a service manager or `timeout` ask, it ends at once by
// that signal, the box with it; killed outright, the box goes too.
TEST_F(StartupFatalError, TheBoxIsAloneInFrontOnTheScreenAndNothingOutlivesTheProgram) {
    struct Case {
        const Box_Kind& kind;
        Ending ending;
    };
    const Case cases[] = {
        {fatal_at_start, Ending::Answered},          {fatal_at_start, Ending::Sigkill},
        {fatal_at_start, Ending::Sigterm},           {driver_without_extension, Ending::Sigterm},
        {driver_below_45, Ending::Answered},         {driver_below_45, Ending::Sigint},
        {driver_below_45, Ending::Sigterm},          {driver_below_glsl_450, Ending::Sigterm},
        {fatal_at_start, Ending::Escape},            {driver_without_extension, Ending::Escape},
        {driver_below_45, Ending::Escape},           {driver_gl_21, Ending::Escape},
        {driver_below_glsl_450, Ending::Escape},     {driver_gl_21, Ending::Close_Button},
        {fatal_at_start, Ending::Close_Button},
    };
    int shot = 0;
    for (const Case& c : cases) {
        const char* ending = c.ending == Ending::Answered       ? "answered"
                             : c.ending == Ending::Escape       ? "Escape"
                             : c.ending == Ending::Close_Button ? "the close button"
                             : c.ending == Ending::Sigterm      ? "SIGTERM"
                             : c.ending == Ending::Sigint       ? "SIGINT"
                                                                : "SIGKILL";
        SCOPED_TRACE(std::string(c.kind.what) + ", " + ending);
        pid_ = spawn_program({}, c.kind.env, log_path, {}, c.kind.splash);
        ASSERT_GT(pid_, 0);
        std::string box;
        ASSERT_TRUE(wait_for([&] { return !(box = viewable_window("Fatal Error")).empty() || !alive(); }, long_wait))
            << log();
        ASSERT_TRUE(alive()) << log();
        EXPECT_TRUE(wait_for([&] { return log().find(c.kind.logged) != std::string::npos; }, long_wait)) << log();
        // In front and alone: the top viewable window of the server's stack
        // holds the box, and nothing else shows (no splash, no main window).
        std::vector<Top_Level> stack;
        const bool on_top = wait_for(
            [&] {
                stack = viewable_stack();
                return stack.size() == 1 && std::find(stack[0].ids.begin(), stack[0].ids.end(), box) != stack[0].ids.end();
            },
            long_wait, 200ms);
        std::string stack_text;
        for (const Top_Level& w : stack)
            stack_text += " [" + w.ids.front() + " " + std::to_string(w.w) + "x" + std::to_string(w.h) + "+" +
                          std::to_string(w.x) + "+" + std::to_string(w.y) + "]";
        EXPECT_TRUE(on_top) << "box " << box << ", stack top first:" << stack_text;
        EXPECT_EQ(viewable_window("Pyrelith"), "") << "the splash or the main window shows";
        if (!stack.empty()) {
            const Top_Level& frame = stack[0];
            EXPECT_TRUE(frame.x >= 0 && frame.y >= 0 && frame.x + frame.w <= screen_w && frame.y + frame.h <= screen_h)
                << "the box's frame " << frame.w << "x" << frame.h << "+" << frame.x << "+" << frame.y
                << " leaves the screen " << screen_w << "x" << screen_h;
        }
        EXPECT_TRUE(wait_for([&] { return active_window() == box; }, long_wait, 200ms))
            << "box " << box << ", active " << active_window();
        screenshot("startup_fatal_error_box_" + std::to_string(shot++));

        const std::vector<pid_t> children = children_of(pid_);
        EXPECT_FALSE(children.empty()) << "the box's process was not seen";
        if (c.ending == Ending::Answered || c.ending == Ending::Escape || c.ending == Ending::Close_Button) {
            if (c.ending == Ending::Close_Button) {
                // The frame's last title bar button, at its right end, half
                // the title bar's height from the frame's top and right
                // border (openbox's default layout ends with the close
                // button).
                ASSERT_FALSE(stack.empty());
                int left = 0, right = 0, top = 0, bottom = 0;
                const std::string extents = x_output({"/usr/bin/xprop", "-id", box, "_NET_FRAME_EXTENTS"});
                const size_t at = extents.find(" = ");
                ASSERT_TRUE(at != std::string::npos &&
                            std::sscanf(extents.c_str() + at, " = %d, %d, %d, %d", &left, &right, &top, &bottom) == 4)
                    << extents;
                const Top_Level& frame = stack[0];
                const int x = frame.x + frame.w - right - top / 2, y = frame.y + top / 2;
                EXPECT_EQ(xdo({"mousemove", std::to_string(x), std::to_string(y)}), 0);
                screenshot("startup_fatal_error_close_button_" + std::to_string(shot - 1));
                EXPECT_EQ(xdo({"click", "1"}), 0);
            } else {
                // Sent to whichever window has the keyboard.
                EXPECT_EQ(xdo({"key", c.ending == Ending::Escape ? "Escape" : "Return"}), 0);
            }
            const int status = wait_exit(long_wait);
            EXPECT_NE(status, -1) << "the program did not end once the box was answered\n" << log();
            if (c.kind.answered != 0)
                EXPECT_EQ(status, c.kind.answered) << log();
            else
                EXPECT_NE(status, 0) << log();
        } else {
            const int signal = c.ending == Ending::Sigterm ? SIGTERM : c.ending == Ending::Sigint ? SIGINT : SIGKILL;
            ::kill(pid_, signal);
            // The fault this guards against left the program running with
            // its box, however long one waited; a loaded machine may take
            // seconds to schedule even a killed process's end, so the bound
            // is only there to end the test.
            EXPECT_EQ(wait_exit(long_wait), 128 + signal) << log();
        }
        for (const pid_t child : children)
            EXPECT_TRUE(wait_for([&] { return pyr_test::process_ended(child); }, long_wait))
                << "process " << child << " outlived the program";
        EXPECT_TRUE(wait_for([&] { return viewable_window("Fatal Error").empty(); }, long_wait)) << "the box stays";
        stop_program();
        for (const pid_t child : children)
            if (!pyr_test::process_ended(child)) ::kill(child, SIGKILL);
    }
}

}  // namespace startup_xvfb_test
}  // namespace
