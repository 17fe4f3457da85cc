// The window closed from outside under Xvfb: another client destroys it
// (as a forced close does) while the program runs its frames. The program
// ends through its normal shut-down, with no X error reaching Xlib's own
// handlers (which end the process from inside Xlib) and nothing of a
// sanitizer or of the C library's heap checks in its output.

#include "installed_program.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {
namespace x_connection_xvfb_test {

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
    std::vector<std::string> env;
    for (const std::string& e : app.environment())
        if (!e.starts_with("XDG_SESSION_TYPE=")) env.push_back(e);
    env.push_back("DISPLAY=" + x.display());
    env.push_back("XDG_SESSION_TYPE=x11");
    // Bounded: a program that outlives its window is stopped (status 124).
    pyr_test::Child_Result run;
    std::thread runner([&] {
        run = pyr_test::run_program({"/usr/bin/timeout", "180", app.program, "--nosplash"}, env, app.tmp / "run.txt");
    });

    // The window shows after its first frame; a few more frames, then it goes.
    const int found = x.run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Pyrelith$"},
                            std::chrono::milliseconds(120000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    x.screenshot("x_connection_before_close");
    const int closed = x.run({"xdotool", "search", "--onlyvisible", "--name", "^Pyrelith$", "windowclose"});
    runner.join();
    const std::string& output = run.output;
    ASSERT_EQ(found, 0) << output;
    ASSERT_EQ(closed, 0) << output;
    EXPECT_EQ(run.status, 0) << output;
    const size_t lost = output.find("The window was destroyed by another program; shutting down");
    ASSERT_NE(lost, std::string::npos) << output;
    EXPECT_NE(output.find("Saving to config file: config://config.ini", lost), std::string::npos) << output;
    EXPECT_NE(last_line(output).find("Exiting ..."), std::string::npos) << output;
    for (const char* fault : {"X Error of failed request", "X connection to", "Sanitizer", "runtime error:",
                              "malloc(): ", "free(): ", "double free", "not registered", "FATAL"})
        EXPECT_EQ(output.find(fault), std::string::npos) << fault << "\n" << output;
}

// The X server goes away under the program (its connection lost, as when
// the session ends or the server crashes): the program ends by itself at
// once with status 2, having said so; with nothing edited there is nothing
// to keep, and no recovery file is left.
TEST(XConnection, ALostConnectionEndsTheRunAtOnce) {
    std::optional<pyr_test::Xvfb> x(std::in_place, "1280x1024x24");
    if (!x->ok()) GTEST_SKIP() << x->error();
    if (x->run({"xdotool", "version"}) != 0) GTEST_SKIP() << "no xdotool";
    Installed app;
    std::vector<std::string> env;
    for (const std::string& e : app.environment())
        if (!e.starts_with("XDG_SESSION_TYPE=")) env.push_back(e);
    env.push_back("DISPLAY=" + x->display());
    env.push_back("XDG_SESSION_TYPE=x11");
    pyr_test::Child_Result run;
    std::thread runner([&] {
        run = pyr_test::run_program({"/usr/bin/timeout", "180", app.program, "--nosplash"}, env, app.tmp / "run.txt");
    });
    const int found = x->run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Pyrelith$"},
                             std::chrono::milliseconds(120000));
    x.reset();
    runner.join();
    const std::string& output = run.output;
    ASSERT_EQ(found, 0) << output;
    EXPECT_EQ(run.status, 2) << output;
    const size_t lost = output.find("The connection to the X server was lost; exiting");
    ASSERT_NE(lost, std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(app.user_data + "/recovery.pyrel-recover")) << output;
    for (const char* fault : {"Sanitizer", "runtime error:", "FATAL"})
        EXPECT_EQ(output.find(fault), std::string::npos) << fault << "\n" << output;
}

}  // namespace x_connection_xvfb_test
}  // namespace
