// The application's start-up and shutdown, run in a child copy of this test
// program whose data home is a temporary directory (the file system reads
// HOME from /proc/self/environ).

#include "main/shell/app.hpp"
#include "main/shell/lifecycle.hpp"
#include "main/shell/shutdown_watch.hpp"
#include "qio/qio.hpp"
#include "qio/fixture.hpp"
#include "qio/zip.hpp"
#include "server.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>
#include <filesystem>
#include <fstream>

namespace {
namespace app_test {

namespace fs = std::filesystem;
using http_test::read_when_ready;
using qio_test::labels_of;
using http_test::Server;

TEST(AppChild, DISABLED_WebPathsReachTheNetworkClient) {
    const char* marker = std::getenv("APP_TEST_MARKER");
    ASSERT_NE(marker, nullptr);
    Server& server = Server::get();
    pyrelith::App app;
    app.services.net_options.client.ca_file = server.ca_file();
    pyrelith::start(app);

    // "net" is the network client's mount, started after "home" with its
    // cache archive, and "http" and "https" lead to it; "config" is the
    // user's configuration folder, without XDG_CONFIG_HOME under HOME.
    ASSERT_NE(app.services.files.net_mount, nullptr);
    EXPECT_EQ(app.services.files.net_mount->operations, &http::MOUNT_NET);
    EXPECT_EQ(labels_of(app.services.files),
              (std::vector<std::string>{"sys", "dev", "mem", "exe", "cwd", "home", "net-cache", "net", "config"}));
    EXPECT_TRUE(qio::write_entire_file(app.services.files, "config://config.ini", qio::as_bytes("[General]\n")));
    EXPECT_EQ(pyr_test::read_file(std::string(std::getenv("HOME")) + "/.config/Quorvax/pyrelith/config.ini"),
              "[General]\n");
    EXPECT_EQ(app.services.files.mount_aliases,
              (std::map<std::string, std::string, std::less<>>{{"http", "net"}, {"https", "net"}}));

    // Three spellings of one resource over TLS: one download, then the cache.
    const std::string route = "/r/app-start-up?cc=max-age%3D100";
    const std::string mount_path = server.host(true) + route;
    EXPECT_EQ(read_when_ready(app.services.files, "https://" + mount_path), "app-start-up#0");
    EXPECT_EQ(read_when_ready(app.services.files, "http://" + mount_path), "app-start-up#0");
    EXPECT_EQ(read_when_ready(app.services.files, "net://" + mount_path), "app-start-up#0");
    EXPECT_EQ(server.log("/r/app-start-up?").size(), 1u);

    // The application's own client runs on the task system.
    http::Future* f = http::request(app.services.http, {.url = server.url("/status/200")});
    const auto* answer = std::get_if<http::Event_Response>(&http::response(*f));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->code, 200);
    http::dispose(f);

    const std::string home = app.services.files.platform_paths[static_cast<size_t>(qio::Platform_Path::HOME)];
    pyrelith::stop(app);
    qts::thread_context().logger = {};
    EXPECT_TRUE(app.services.files.mounts.empty());

    // The index written at shutdown lists the stored body.
    qio::Context check;
    check.sys_mount = qio::mount(check, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
    ASSERT_TRUE(qio::mount_zip_from_path(check, home + "/Quorvax/pyrelith/net-cache.zip", "cache", {}));
    const std::optional<std::vector<uint8_t>> index = qio::read_entire_file(check, "cache://.metadata");
    ASSERT_TRUE(index);
    const std::optional<http::Net_Cache_Entries> entries = http::net_cache_decode(*index);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->count(http::net_cache_key(mount_path)), 1u);
    const std::string body = "cache://" + http::net_body_name(http::net_cache_key(mount_path));
    EXPECT_EQ(read_when_ready(check, body), "app-start-up#0");
    qio::fini(check);
    std::ofstream(marker) << "ran";
}

// Writes 1 MiB through the file system into a pipe whose reader takes it
// only after `hold` (never, when it is zero), as a write waits on slow
// storage; then ends the process with status 0.
[[noreturn]] void write_held_up(std::chrono::milliseconds hold) {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(3);
    constexpr size_t size = size_t(1) << 20;
    std::thread reader([&] {
        if (hold.count() == 0)
            for (;;) ::pause();
        std::this_thread::sleep_for(hold);
        std::vector<char> buffer(size_t(1) << 16);
        for (size_t got = 0; got < size;) {
            const ssize_t n = ::read(ends[0], buffer.data(), buffer.size());
            if (n <= 0) ::_exit(4);
            got += size_t(n);
        }
    });
    qio::Context io;
    io.sys_mount = qio::mount(io, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
    const bool written = qio::write_entire_file(io, "/proc/self/fd/" + std::to_string(ends[1]),
                                                std::vector<uint8_t>(size, 0x5a));
    reader.join();
    ::_exit(written ? 0 : 5);
}

// A shut-down that makes no progress within its bound is cut short: the
// process ends by itself with the status that says so, and standard error
// says why (the log may be closed by then). A write in progress is progress
// given up to its own bound, and the time the program waits for the user's
// answer is not counted at all; once the answer came the bound runs again.
// One that ends in time goes on as it would have.
TEST(ShutdownWatch, AShutDownThatHangsIsCutShortAndOneThatWaitsOnStorageOrTheUserIsNot) {
    using namespace std::chrono_literals;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const pyrelith::Shutdown_Limits limits{300ms, 1500ms};
    const std::string cut = "The shut-down did not end within 0.3 s; the process ends now";
    EXPECT_EXIT(
        {
            pyrelith::App hung;
            const pyrelith::Shutdown_Watch watch(hung, limits);
            for (;;) ::pause();
        },
        ::testing::ExitedWithCode(pyrelith::exit_shut_down_cut_short), cut);
    EXPECT_EXIT(
        {
            pyrelith::App asking;
            const pyrelith::Shutdown_Watch watch(asking, limits);
            {
                const pyrelith::Awaiting_User answer;
                std::this_thread::sleep_for(1000ms);
            }
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            pyrelith::App answered;
            const pyrelith::Shutdown_Watch watch(answered, limits);
            { const pyrelith::Awaiting_User answer; }
            for (;;) ::pause();
        },
        ::testing::ExitedWithCode(pyrelith::exit_shut_down_cut_short), cut);
    EXPECT_EXIT(
        {
            pyrelith::App slow;
            const pyrelith::Shutdown_Watch watch(slow, limits);
            write_held_up(700ms);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            pyrelith::App stuck;
            const pyrelith::Shutdown_Watch watch(stuck, limits);
            write_held_up(0ms);
        },
        ::testing::ExitedWithCode(pyrelith::exit_shut_down_cut_short),
        "The shut-down did not end within 1.5 s of a write to storage that has not finished; the process ends now");
    pyrelith::App quick;
    { const pyrelith::Shutdown_Watch watch(quick, limits); }
    std::this_thread::sleep_for(400ms);
    SUCCEED() << "still running";
}

// The preferences go to the user's configuration folder, never beside the
// program, whichever variables the session sets.
TEST(App, TheUserConfigurationFolder) {
    struct Case {
        qio::Environment environment;
        std::string folder;
    };
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config"},
        {{{"HOME", "/home/u"}}, "/home/u/.config"},
        {{}, "/data"},
    };
    for (const Case& c : cases) EXPECT_EQ(pyrelith::user_config_home(c.environment, "/data"), c.folder);
}

TEST(App, StartUpMountsTheNetworkClientForWebPaths) {
    pyr_test::Temp_Dir tmp;
    fs::create_directories(tmp / "home");
    const std::string marker = tmp / "marker";
    const char* path = std::getenv("PATH");
    const pyr_test::Child_Result r =
        pyr_test::run_self("AppChild.DISABLED_WebPathsReachTheNetworkClient",
                           {"HOME=" + (tmp / "home"), "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                            "APP_TEST_MARKER=" + marker},
                           tmp / "out");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(pyr_test::read_file(marker), "ran") << r.output;
    // The day's log file was written under the temporary data home.
    EXPECT_FALSE(fs::is_empty(tmp / "home/.local/share/Quorvax/pyrelith/logs")) << r.output;
}

}  // namespace app_test
}  // namespace
