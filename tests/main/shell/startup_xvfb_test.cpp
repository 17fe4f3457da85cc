// What a user meets when the program starts, through a copy of the real
// program: "--help", "-h" and "--version" print and exit 0 with or without a
// display, starting nothing; a fatal error at start closes the splash and
// shows its "Fatal Error" box in front with the keyboard, and no process of
// the program outlives it, whether the box is answered or the program is
// killed outright.

#include "editor/window_xvfb_fixture.hpp"
#include "installed_program.hpp"
#include "main/project/version.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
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
        "--export <output directory> <project.pyrel>", "--export-all", "--export-image", "--export-vdb",
        "--export-particles", "--allow-network", "--nosplash", "--help", "-h", "--version", "Exit status",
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
        std::vector<std::string> env;
        for (const std::string& e : app.environment())
            if (!e.starts_with("XDG_SESSION_TYPE=") && !e.starts_with("PYRELITH_UNATTENDED=")) env.push_back(e);
        if (display) {
            env.push_back("DISPLAY=" + x->display());
            env.push_back("XDG_SESSION_TYPE=x11");
        }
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
    }
}

// The real program on a display with a window manager, with its splash.
class StartupFatalError : public main_test::Window_Xvfb {
protected:
    StartupFatalError() { launches_program_ = true; }

    // Starts the program as a user does (with the splash), made to stop with
    // a fatal error at start; nobody is declared absent, so its box shows.
    void start_failing_program() {
        pid_ = spawn_program({}, {"PYRELITH_TEST_FATAL_AT_START=1"}, log_path, {}, /*splash=*/true);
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
    // screen, top first as the X server stacks them, each as its id and the
    // ids of the windows inside it (the window manager's frame holds the
    // client). Off-screen helper windows of the window manager are left out.
    std::vector<std::vector<std::string>> viewable_stack() {
        // `xwininfo -root -children` lists the root's children top first.
        std::vector<std::vector<std::string>> stack;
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
            const int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
            const int w = field("Width:"), h = field("Height:");
            if (x + w <= 0 || y + h <= 0 || x >= screen_w || y >= screen_h) continue;
            std::vector<std::string> inside{id};
            std::istringstream tree(x_output({"/usr/bin/xwininfo", "-id", id, "-tree"}));
            for (std::string t; std::getline(tree, t);)
                if (const size_t at = t.find_first_not_of(' '); at != std::string::npos && t.compare(at, 2, "0x") == 0)
                    inside.push_back(std::to_string(std::stoul(t.substr(at), nullptr, 16)));
            stack.push_back(std::move(inside));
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

// A fatal error while the splash shows: the splash closes, the "Fatal Error"
// box is the top window of the screen and has the keyboard, and the box's
// process goes with the program. Answered (Return, which reaches it only
// with the keyboard), the program ends abnormally; killed outright, the box
// goes too.
TEST_F(StartupFatalError, TheBoxIsInFrontAndNothingOutlivesTheProgram) {
    for (const bool kill_it : {false, true}) {
        SCOPED_TRACE(kill_it ? "the program killed" : "the box answered");
        start_failing_program();
        ASSERT_GT(pid_, 0);
        std::string box;
        ASSERT_TRUE(wait_for([&] { return !(box = viewable_window("Fatal Error")).empty() || !alive(); }, long_wait))
            << log();
        ASSERT_TRUE(alive()) << log();
        EXPECT_NE(log().find("A test asked for a fatal error at start"), std::string::npos) << log();
        // In front: the top viewable window of the server's stack holds the
        // box, and no splash ("Pyrelith", borderless) is viewable anywhere.
        std::vector<std::vector<std::string>> stack;
        const bool on_top = wait_for(
            [&] {
                stack = viewable_stack();
                return !stack.empty() && std::find(stack.front().begin(), stack.front().end(), box) != stack.front().end();
            },
            long_wait, 200ms);
        std::string stack_text;
        for (const auto& w : stack) stack_text += " [" + w.front() + "]";
        EXPECT_TRUE(on_top) << "box " << box << ", stack top first:" << stack_text;
        EXPECT_EQ(viewable_window("Pyrelith"), "") << "the splash is still up";
        EXPECT_TRUE(wait_for([&] { return active_window() == box; }, long_wait, 200ms))
            << "box " << box << ", active " << active_window();
        screenshot(kill_it ? "startup_fatal_error_box_killed" : "startup_fatal_error_box");

        const std::vector<pid_t> children = children_of(pid_);
        EXPECT_FALSE(children.empty()) << "the box's process was not seen";
        if (kill_it) {
            ::kill(pid_, SIGKILL);
            EXPECT_EQ(wait_exit(long_wait), 128 + SIGKILL);
        } else {
            // Sent to whichever window has the keyboard.
            EXPECT_EQ(xdo({"key", "Return"}), 0);
            const int status = wait_exit(long_wait);
            EXPECT_NE(status, 0) << log();
            EXPECT_NE(status, -1) << "the program did not end once the box was answered\n" << log();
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
