// The post-export command after the export: its output read as long as it
// runs (a command that writes after a pause is not cut off), and the waits
// of a command-line run: to its end, to a timeout that kills it, or to a
// cancel request.

#include "main/export/export.hpp"
#include "main/shell/export_host.hpp"

#include "shell_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace {
namespace post_export_test {

using namespace pyrelith;
namespace fs = std::filesystem;

class PostExport : public main_test::Shell_Test {};

TEST_F(PostExport, ACommandThatWritesAfterAPauseRunsToItsEnd) {
    const std::string dir = tmp / "cmd";
    fs::create_directories(dir);
    // Writes to its output after the pause: with nobody reading, the write
    // would end it with SIGPIPE before "B" exists.
    const std::shared_ptr<Post_Export_Command> command = run_post_export_command(
        export_session(*app), "sh -c 'echo started > " + dir + "/A; sleep 1; head -c 200000 /dev/zero | tr \"\\0\" x; echo; echo finished > " +
                  dir + "/B'");
    ASSERT_TRUE(command);
    EXPECT_EQ(wait_post_export_command(*command, int64_t(30) * 1'000'000'000), Post_Export_Wait::ENDED);
    EXPECT_TRUE(command->done.load());
    EXPECT_EQ(command->status, 0);
    EXPECT_EQ(pyr_test::read_file(dir + "/B"), "finished\n");

    // Shortcuts and unreadable commands start nothing.
    EXPECT_FALSE(run_post_export_command(export_session(*app), "$switch-tab-to-export"));
    EXPECT_FALSE(run_post_export_command(export_session(*app), "sh -c 'unclosed"));
}

TEST_F(PostExport, TheWaitEndsAtItsTimeoutOrACancelAndStopsTheCommand) {
    struct Case {
        const char* what;
        int64_t timeout_ns;
        bool (*cancelled)();
        Post_Export_Wait expected;
    };
    const Case cases[] = {
        {"timeout", 300'000'000, nullptr, Post_Export_Wait::TIMED_OUT},
        {"cancelled", int64_t(30) * 1'000'000'000, [] { return true; }, Post_Export_Wait::CANCELLED},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Post_Export_Command> command = run_post_export_command(export_session(*app), "sleep 60");
        ASSERT_TRUE(command) << c.what;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(wait_post_export_command(*command, c.timeout_ns, c.cancelled), c.expected) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
        EXPECT_TRUE(command->done.load()) << c.what;
        EXPECT_EQ(command->status, SIGKILL) << c.what;
    }
}

}  // namespace post_export_test
}  // namespace
