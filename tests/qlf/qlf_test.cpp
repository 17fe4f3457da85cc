#include "qlf/qlf.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

// 2026-12-13 09:05:03 UTC
constexpr int64_t kDay = 86'400LL * 1'000'000'000LL;
constexpr int64_t kTime = 1'797'152'703LL * 1'000'000'000LL;

qlf::Entry sample_entry(qts::Log_Level level = qts::Log_Level::Warning) {
    qlf::Entry e;
    e.level = level;
    e.text = "hello";
    e.location = {"/build/x/Pyrelith/src/qio/files.cpp", 42, 7, "qio::write_entire_file"};
    e.time = kTime;
    e.thread_id = 1234;
    return e;
}

TEST(QlfFormat, LinesByOption) {
    using O = qlf::Option;
    struct Case {
        qlf::Options options;
        const char* line;
    } cases[] = {
        {qlf::file_line_options,
         "[WARN ] --- [2026-12-13 09:05:03] [Pyrelith/src/qio/files.cpp:42:qio::write_entire_file()] hello\n"},
        {qlf::file_line_options.with(O::Terminal_Color),
         "\x1b[33m[WARN ] --- \x1b[0m[2026-12-13 09:05:03] "
         "[Pyrelith/src/qio/files.cpp:42:qio::write_entire_file()] hello\n"},
        {{}, "hello\n"},
        {{O::Date}, "[2026-12-13 ] hello\n"},
        {{O::Time}, "[09:05:03] hello\n"},
        {{O::Short_File_Path, O::Line}, "[files.cpp:42] hello\n"},
        {{O::Line, O::Procedure}, "[42:qio::write_entire_file()] hello\n"},
        {{O::Procedure}, "[qio::write_entire_file()] hello\n"},
        {{O::Thread_Id}, "[1234] hello\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(qlf::format(sample_entry(), c.options), c.line) << c.line;
}

TEST(QlfFormat, LevelHeadersAndColoursByBand) {
    struct Case {
        int level;
        const char* header;
        const char* color;
    } cases[] = {
        {0, "[DEBUG] --- ", "\x1b[90m"}, {9, "[DEBUG] --- ", "\x1b[90m"}, {10, "[INFO ] --- ", "\x1b[0m"},
        {20, "[WARN ] --- ", "\x1b[33m"}, {30, "[ERROR] --- ", "\x1b[31m"}, {40, "[FATAL] --- ", "\x1b[31m"},
    };
    for (const auto& c : cases) {
        auto e = sample_entry(static_cast<qts::Log_Level>(c.level));
        e.text = "";
        EXPECT_EQ(qlf::format(e, {qlf::Option::Level}), std::string(c.header) + "\n");
        EXPECT_EQ(qlf::format(e, {qlf::Option::Level, qlf::Option::Terminal_Color}),
                  std::string(c.color) + c.header + "\x1b[0m\n");
    }
}

TEST(QlfFormat, PathWithoutTheProductNameStaysWhole) {
    auto e = sample_entry();
    e.location.file = "/usr/src/other/file.cpp";
    EXPECT_EQ(qlf::format(e, {qlf::Option::Long_File_Path}), "[/usr/src/other/file.cpp] hello\n");
}

TEST(QlfNames, ProcedureNames) {
    struct Case {
        const char* signature;
        const char* name;
    } cases[] = {
        {"void qio::init(Context&, qts::Context*)", "qio::init"},
        {"int main()", "main"},
        {"void {anonymous}::f(int)", "{anonymous}::f"},
        {"void (anonymous namespace)::helper(int)", "helper"},
        {"pyrelith::main(int, char**)::<lambda()>", "pyrelith::main"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qlf::procedure_name(c.signature), c.name) << c.signature;
}

TEST(QlfNames, FileNamesThatReadAsDates) {
    const int64_t jan1 = 1'672'531'200LL * 1'000'000'000LL;  // 2023-01-01 UTC
    EXPECT_EQ(qlf::filename_to_time("2023-01-01.log"), jan1);
    EXPECT_EQ(qlf::filename_to_time("2023-01-02.txt"), jan1 + kDay);
    for (const char* bad : {"notes.txt", "2023-01-01", "2023-13-01.log", "2023-00-10.log", "2023-01-32.log",
                            "0-01-01.log", "2023-01-01.log.bak", "2023-a1-01.log", "-01-01.log", ""})
        EXPECT_EQ(qlf::filename_to_time(bad), std::nullopt) << bad;
    EXPECT_EQ(qlf::log_file_name({2026, 3, 7}), "2026-03-07.log");
    EXPECT_EQ(qlf::utc_date(kTime), (qlf::Date{2026, 12, 13}));
}

// ---------------------------------------------------------------------------
// The writer against real files.

std::atomic<int64_t> g_now{kTime};
int64_t test_clock() { return g_now.load(); }

std::mutex g_console_mutex;
std::string g_console;
void capture_console(std::string_view line) {
    std::lock_guard l(g_console_mutex);
    g_console.append(line);
}
bool not_a_terminal() { return false; }

class QlfFiles : public ::testing::Test {
protected:
    pyr_test::Temp_Dir tmp;
    qio::Context io;
    qts::Context tasks;
    qlf::Context log;
    qts::Logger saved;

    void SetUp() override {
        g_now = kTime;
        {
            std::lock_guard l(g_console_mutex);
            g_console.clear();
        }
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        io.sys_mount = qio::mount_unlocked(io, "sys", rw, qio::MOUNT_SYS, {});
        io.home_mount = qio::mount(io, "home", rw.with(qio::Mount_Flag::RECURSIVE), qio::MOUNT_PATH,
                                   {{qio::File_Flag::READ, qio::File_Flag::WRITE}, tmp / "home"});
        ASSERT_TRUE(io.sys_mount && io.home_mount);
        log.clock = test_clock;
        log.console_write = capture_console;
        log.console_is_terminal = not_a_terminal;
        saved = qts::thread_context().logger;
        qts::thread_context().logger = qlf::logger(log);
    }
    void TearDown() override {
        qts::thread_context().logger = saved;
        qlf::fini(log);
        qio::fini(io);
    }
    std::string logs_dir() const { return tmp / "home/logs"; }
    std::string file(const std::string& name) const { return pyr_test::read_file(logs_dir() + "/" + name); }
    // Bounded wait for the writer to have written `text` into `name`.
    bool wait_for(const std::string& name, const std::string& text) {
        for (int i = 0; i < 5000; ++i) {
            if (file(name).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(QlfFiles, EarlyMessagesReachTheFileInOrderWithTheirTimes) {
    g_now = kTime - 5'000'000'000;  // five seconds before init
    const int line = __LINE__ + 1;
    qts::log_info("early one");
    qts::log_warn("early {}", "two");
    g_now = kTime;
    qlf::init(log, io, tasks);
    qts::log_error("after init");
    qlf::fini(log);

    const std::string text = file("2026-12-13.log");
    const std::string where = "[Pyrelith/tests/qlf/qlf_test.cpp:" + std::to_string(line) + ":";
    EXPECT_EQ(text.find("[INFO ] --- [2026-12-13 09:04:58] " + where), 0u) << text;
    const size_t one = text.find("early one\n"), two = text.find("early two\n"), three = text.find("after init\n");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(three, std::string::npos);
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_NE(text.find("[ERROR] --- [2026-12-13 09:05:03]"), std::string::npos);
    // Standard output got the same lines, without colour (not a terminal).
    std::lock_guard l(g_console_mutex);
    EXPECT_NE(g_console.find("early two"), std::string::npos);
    EXPECT_EQ(g_console.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(QlfFiles, FiniReturnsOnlyAfterEveryMessageIsWritten) {
    qlf::init(log, io, tasks);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            qts::thread_context().logger = qlf::logger(log);
            for (int i = 0; i < 250; ++i) qts::log_info("thread {} message {}", t, i);
        });
    for (auto& th : threads) th.join();
    qlf::fini(log);
    const std::string text = file("2026-12-13.log");
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 1000u + 1u);  // plus "Initialized QLF in ..."
    // Logging after fini is dropped, not a crash.
    qts::log_info("too late");
}

TEST_F(QlfFiles, AppendsToTheDaysExistingFile) {
    fs::create_directories(logs_dir());
    pyr_test::write_file(logs_dir() + "/2026-12-13.log", "earlier run\n");
    qlf::init(log, io, tasks);
    qts::log_info("this run");
    qlf::fini(log);
    const std::string text = file("2026-12-13.log");
    EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
    EXPECT_NE(text.find("this run\n"), std::string::npos);
}

TEST_F(QlfFiles, SweepRemovesExpiredAndForeignFilesAndKeepsGoingPastFailures) {
    fs::create_directories(logs_dir() + "/2020-01-01.log");  // a directory: left alone
    for (const char* name : {"2023-01-01.log", "2023-01-02.log", "notes.txt", "bad\\name.txt", "2026-12-01.log"})
        pyr_test::write_file(logs_dir() + "/" + name, "x\n");
    // 2023-01-01 is exactly 182.5 days old; 2023-01-02 a day younger.
    const int64_t jan1 = 1'672'531'200LL * 1'000'000'000LL;
    g_now = jan1 + 15'768'000LL * 1'000'000'000LL;
    qlf::init(log, io, tasks);
    qts::log_info("swept");
    qlf::fini(log);

    EXPECT_FALSE(fs::exists(logs_dir() + "/2023-01-01.log"));
    EXPECT_TRUE(fs::exists(logs_dir() + "/2023-01-02.log"));
    EXPECT_FALSE(fs::exists(logs_dir() + "/notes.txt"));
    EXPECT_TRUE(fs::is_directory(logs_dir() + "/2020-01-01.log"));
    // "bad\name.txt" cannot be removed through the file system (its name
    // reads as a sub-directory there); the sweep went on past it and the
    // day's file still opened. 2026-12-01 lies in the future here: kept.
    EXPECT_TRUE(fs::exists(logs_dir() + "/bad\\name.txt"));
    EXPECT_TRUE(fs::exists(logs_dir() + "/2026-12-01.log"));
    const std::string today = file("2023-07-02.log");
    EXPECT_NE(today.find("Removing expired log home://logs/2023-01-01.log"), std::string::npos) << today;
    EXPECT_NE(today.find("swept"), std::string::npos);
}

TEST_F(QlfFiles, RotatesAfterTheFirstMessageWrittenPastMidnight) {
    g_now = kTime - (9 * 3600LL + 5 * 60 + 3) * 1'000'000'000LL + kDay - 1'000'000'000;  // 2026-12-13 23:59:59
    qlf::init(log, io, tasks);
    qts::log_info("before midnight");
    ASSERT_TRUE(wait_for("2026-12-13.log", "before midnight"));
    g_now = g_now.load() + 2'000'000'000;  // 2026-12-14 00:00:01
    qts::log_info("first after midnight");
    ASSERT_TRUE(wait_for("2026-12-14.log", "Rotating logs"));
    qts::log_info("second after midnight");
    qlf::fini(log);

    const std::string old_day = file("2026-12-13.log"), new_day = file("2026-12-14.log");
    EXPECT_NE(old_day.find("before midnight"), std::string::npos);
    EXPECT_NE(old_day.find("first after midnight"), std::string::npos);
    EXPECT_EQ(old_day.find("Rotating logs"), std::string::npos);
    EXPECT_NE(new_day.find("Rotating logs"), std::string::npos);
    EXPECT_NE(new_day.find("second after midnight"), std::string::npos);
    EXPECT_LT(new_day.find("Rotating logs"), new_day.find("second after midnight"));
}

TEST_F(QlfFiles, WithoutALogDirectoryNothingIsWrittenAndNothingBreaks) {
    // "home" is a file, so no log directory can be made below it.
    fs::remove_all(tmp / "home");
    pyr_test::write_file(tmp / "home", "not a directory");
    qlf::init(log, io, tasks);
    qts::log_info("nowhere");
    qlf::fini(log);
    std::lock_guard l(g_console_mutex);
    EXPECT_EQ(g_console, "");
}

}  // namespace
