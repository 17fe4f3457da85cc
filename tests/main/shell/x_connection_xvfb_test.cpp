// The window closed from outside under Xvfb: another client destroys it
// (as a forced close does) while the program runs its frames. The program
// ends through its normal shut-down, with no X error reaching Xlib's own
// handlers (which end the process from inside Xlib) and nothing of a
// sanitizer or of the C library's heap checks in its output.

#include "installed_program.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace {

using main_test::Installed;

std::string last_line(std::string t) {
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

TEST(XConnection, AWindowDestroyedFromOutsideEndsInTheNormalShutdown) {
    pyr_test::Xvfb x("1280x1024x24");
    if (!x.ok()) GTEST_SKIP() << x.error();
    if (x.run({"xdotool", "version"}) != 0) GTEST_SKIP() << "no xdotool";
    Installed app;
    const std::string log = app.tmp / "run.txt";
    std::vector<std::string> args{app.program, "--nosplash"};
    std::vector<std::string> env;
    for (const std::string& e : app.environment())
        if (!e.starts_with("XDG_SESSION_TYPE=")) env.push_back(e);
    env.push_back("DISPLAY=" + x.display());
    env.push_back("XDG_SESSION_TYPE=x11");
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The window shows after its first frame; a few more frames, then it goes.
    const int found = x.run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Pyrelith$"},
                            std::chrono::milliseconds(120000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    x.screenshot("x_connection_before_close");
    const int closed = x.run({"xdotool", "search", "--onlyvisible", "--name", "^Pyrelith$", "windowclose"});

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t r = 0;
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (r == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const std::string output = pyr_test::read_file(log);
    ASSERT_EQ(found, 0) << output;
    ASSERT_EQ(closed, 0) << output;
    ASSERT_NE(r, 0) << "still running a minute after its window went\n" << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    const size_t lost = output.find("The window was destroyed by another program; shutting down");
    ASSERT_NE(lost, std::string::npos) << output;
    EXPECT_NE(output.find("Saving to config file: exe://config.ini", lost), std::string::npos) << output;
    EXPECT_NE(last_line(output).find("Exiting ..."), std::string::npos) << output;
    for (const char* fault : {"X Error of failed request", "X connection to", "Sanitizer", "runtime error:",
                              "malloc(): ", "free(): ", "double free", "not registered", "FATAL"})
        EXPECT_EQ(output.find(fault), std::string::npos) << fault << "\n" << output;
}

}  // namespace
