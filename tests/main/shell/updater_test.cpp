// The update check against fake updaters beside a fake executable: only exit
// status 2 reports an update; a missing, group- or world-writable or hanging
// updater reports none, and a hanging one is killed at the time limit.

#include "main/shell/app.hpp"
#include "main/shell/updater.hpp"
#include "qio/process.hpp"
#include "qio/qio.hpp"
#include "qui/sdl/step.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace {
namespace updater_test {

namespace fs = std::filesystem;

// Runs the update check, the offer decision and the dialog's answers against small shell scripts
// that stand in for the updater. write_updater puts a script where updater_path expects it, and
// the tests then observe it through its exit status, the captured log or a file the script writes.
// Fake_App supplies the little application state that the check and the answers need. The scripts
// really run as processes, so the time bounds in the tests are part of what they check.
void write_updater(const std::string& path, const std::string& body, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is started. The separate chmod is not subject to the umask,
    // so modes such as 0775 keep their group write bit.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
}

TEST(Updater, OnlyStatusTwoOfATrustedUpdaterReportsAnUpdate) {
    struct Case {
        const char* what;
        const char* body;  // nullptr: no updater at all
        mode_t mode;
        bool update;
    };
    // Both writable scripts exit with 2, so a wrongly started one would show up as an update. The
    // hanging script uses exec to turn the shell itself into sleep, so killing that one process
    // leaves no child behind.
    const Case cases[] = {
        {"status 0", "exit 0", 0755, false},
        {"status 1", "exit 1", 0755, false},
        {"status 2", "exit 2", 0755, true},
        {"missing", nullptr, 0755, false},
        {"group-writable", "exit 2", 0775, false},
        {"world-writable", "exit 2", 0757, false},
        {"hanging", "exec /bin/sleep 30", 0755, false},
    };
    for (const Case& c : cases) {
        pyr_test::Temp_Dir dir;
        // The executable's directory may hold spaces: the path stays one argument.
        const std::string exe_dir = dir / "my apps";
        fs::create_directories(exe_dir);
        const std::string path = pyrelith::updater_path(exe_dir);
        EXPECT_EQ(path, exe_dir + "/wyUpdate");
        if (c.body) write_updater(path, c.body, c.mode);

        qio::Context files;
        files.process_provider = &qio::PROCESS_PROVIDER_POSIX;
        pyr_test::Log_Capture log;
        const auto start = std::chrono::steady_clock::now();
        // The limit is in nanoseconds: 300 * 1,000,000 is 300 ms. The hanging script sleeps 30 s,
        // so finishing within 5 s shows that it was cut off, with ample room for a slow machine.
        EXPECT_EQ(pyrelith::check_for_update(files, path, int64_t(300) * 1'000'000), c.update) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        // A writable updater is never started.
        if (c.mode != 0755) {
            // The false result alone can't tell a refusal from a run whose status was dropped, so
            // the log has to show that no process was spawned.
            EXPECT_FALSE(log.has("Spawning")) << c.what;
        }
    }
}

TEST(Updater, TheCheckPassesThePathAsOneArgumentWithTheTwoSwitches) {
    pyr_test::Temp_Dir dir;
    // The double space would shrink to one if a shell split the path and joined it again.
    const std::string exe_dir = dir / "a b  c";
    fs::create_directories(exe_dir);
    const std::string record = dir / "argv";
    // The script records its own path, the argument count and then the arguments, one per line. $#
    // leaves out $0, so the two switches give 2. It still exits with 2, so the check has to report
    // an update as well.
    write_updater(pyrelith::updater_path(exe_dir),
                  "printf '%s\\n' \"$0\" \"$#\" \"$@\" > '" + record + "'\nexit 2", 0755);
    qio::Context files;
    files.process_provider = &qio::PROCESS_PROVIDER_POSIX;
    EXPECT_TRUE(pyrelith::check_for_update(files, pyrelith::updater_path(exe_dir), int64_t(5) * 1'000'000'000));
    EXPECT_EQ(pyr_test::read_file(record), exe_dir + "/wyUpdate\n2\n/quickcheck\n/justcheck\n");
}

// An application state whose executable directory is `dir`.
struct Fake_App {
    pyrelith::App app;
    qui_sdl::Context window;
    explicit Fake_App(const std::string& dir) {
        app.services.files.process_provider = &qio::PROCESS_PROVIDER_POSIX;
        app.services.files.platform_paths[size_t(qio::Platform_Path::EXE)] = dir;
        app.gpu.window_ctx = &window;
    }
    // Members are destroyed in reverse order, window before app, so the pointer is cleared first
    // to keep app's destructor from seeing a dead window.
    ~Fake_App() { app.gpu.window_ctx = nullptr; }
};

TEST(Updater, TheDialogIsOfferedOnlyForAVersionNotOfferedBefore) {
    struct Case {
        const char* what;
        const char* stored_version;
        std::vector<std::string_view> args;
        bool unattended;
        bool available, offer;
    };
    // The first three rows differ in the stored version alone: an update is found each time, but
    // 1.1.2 has been offered already. The last three must skip the check itself, since the script
    // would report an update and the empty stored version would allow an offer.
    const Case cases[] = {
        {"never offered", "", {"pyrelith"}, false, true, true},
        {"offered for this version", "1.1.2", {"pyrelith"}, false, true, false},
        {"offered for an older one", "1.1.1", {"pyrelith"}, false, true, true},
        {"test run", "", {"pyrelith"}, true, false, false},
        {"command-line export", "", {"pyrelith", "a.pyrel", "--export-images"}, false, false, false},
        {"conversion", "", {"pyrelith", "--convert-to-read-only", "a.pyrel"}, false, false, false},
    };
    pyr_test::Temp_Dir dir;
    write_updater(pyrelith::updater_path(dir.str()), "exit 2", 0755);
    for (const Case& c : cases) {
        // A fresh state for each row keeps the flags of one check from reaching the next.
        Fake_App f(dir.str());
        f.app.preferences.last_update_available_version = c.stored_version;
        pyrelith::run_update_check(f.app, c.args, c.unattended);
        EXPECT_EQ(f.app.editor.update_available, c.available) << c.what;
        EXPECT_EQ(f.app.editor.offer_update, c.offer) << c.what;
    }
}

TEST(Updater, UpdateStartsTheUpdaterWithoutArgumentsAndEndsTheLoop) {
    pyr_test::Temp_Dir dir;
    const std::string ran = dir / "ran";
    write_updater(pyrelith::updater_path(dir.str()), "echo $# > '" + ran + "'", 0755);
    Fake_App f(dir.str());

    pyrelith::update_answer(f.app, 1);  // "Dismiss"
    EXPECT_FALSE(f.window.quit);
    EXPECT_EQ(f.app.preferences.last_update_available_version, "1.1.2");
    // Gives a wrongly started updater time to create its file before the test looks for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(ran));

    // Emptied so that the version found below must have been stored by the "Update" answer and not
    // left over from "Dismiss".
    f.app.preferences.last_update_available_version.clear();
    pyrelith::update_answer(f.app, 0);  // "Update"
    EXPECT_TRUE(f.window.quit);
    EXPECT_EQ(f.app.preferences.last_update_available_version, "1.1.2");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls the content, not the file's existence, because the shell creates the file empty before
    // echo writes to it. "0" is the script's argument count.
    while (pyr_test::read_file(ran) != "0\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pyr_test::read_file(ran), "0\n");
}

}  // namespace updater_test
}  // namespace
