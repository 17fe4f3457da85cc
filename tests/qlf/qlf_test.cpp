/*
 * Checks the formatting and naming functions on fixed values, then runs the writer against real
 * files in a temporary directory. A message goes from the qts::log_* calls through the logger in
 * the calling thread's context to a qlf::Context, waits there until qlf::init has run, and ends up
 * in the file named after the current day. Most tests call qlf::fini before they read that file
 * back, because only then is everything written. The in-process tests share global hooks for the
 * time and the captured output, and the fixture resets the time and the text. The last tests start
 * qlf_child instead, for a second writer on one file and for a standard output that is closed or
 * never read.
 */
#include "qlf/qlf.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. spawn_child hands it on, so a child gets the
// test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// 2026-12-13 09:05:03 UTC
constexpr int64_t kDay = 86'400LL * 1'000'000'000LL;
// 20800 whole days after the epoch plus 32703 seconds, which are 9 h, 5 min and 3 s. The child
// uses the same instant, so both write to the same file name.
constexpr int64_t kTime = 1'797'152'703LL * 1'000'000'000LL;

// The entry behind the format tests. Its path is absolute and has directories in front of
// "Pyrelith", so that a test can see where the long form is cut.
qlf::Entry sample_entry(qts::Log_Level level = qts::Log_Level::Warning) {
    qlf::Entry e;
    e.level = level;
    e.text = "hello";
    e.location = {"/build/x/Pyrelith/src/qio/files.cpp", 42, 7, "qio::write_entire_file"};
    e.time = kTime;
    e.thread_id = 1234;
    return e;
}

// Each option adds its own part, and the brackets appear only when something stands in them: no
// options leave the bare text and its line feed. Date alone keeps the space that would separate it
// from the time, hence "[2026-12-13 ]". The long path starts at "Pyrelith", the short one is just
// the file name.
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

// A message's text reaches a file or a terminal without any control byte but
// its line feeds, whatever it quotes: escape sequences, carriage returns,
// NUL, tabs, bytes that are not UTF-8 and the invisible format and direction
// controls (never a message's own) are written by their codes; printable
// UTF-8 stays as it is.
TEST(QlfFormat, MessagesCarryNoControlBytesButLineFeeds) {
    struct Case {
        std::string text;
        const char* line;
    } cases[] = {
        {"two\nlines", "two\nlines\n"},
        {"unexpected character '\x1b' in a face", "unexpected character '\\x1b' in a face\n"},
        {std::string("a\0b\rc\td\x07", 8), "a\\x00b\\x0dc\\x09d\\x07\n"},
        {"\xC3\xA9t\xC3\xA9 \xFF", "\xC3\xA9t\xC3\xA9 \\xff\n"},
        {"\"a\xE2\x80\xAEtxt.obj\": could not be read", "\"a\\u202etxt.obj\": could not be read\n"},
        {"\xE2\x80\x8B\xE2\x80\x8F\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xEF\xBB\xBF\xE2\x80\xA8",
         "\\u200b\\u200f\\u202a\\u2066\\u2069\\ufeff\\u2028\n"},
    };
    for (const Case& c : cases) {
        qlf::Entry e = sample_entry();
        e.text = c.text;
        // Colour belongs to the level header. With Terminal_Color but without Level no escape
        // sequence may appear, so both option sets must give the same line.
        for (const qlf::Options o : {qlf::Options{}, qlf::Options{qlf::Option::Terminal_Color}}) {
            EXPECT_EQ(qlf::format(e, o), c.line) << c.line;
        }
    }
}

// Levels are numbers and each band starts at a multiple of ten: 9 is still DEBUG while 10 is INFO.
// FATAL has its own header but shares the colour of ERROR.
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
        // With no text the line is just the header and the line feed, so the expected strings show
        // exactly where the colour starts and where it is reset.
        e.text = "";
        EXPECT_EQ(qlf::format(e, {qlf::Option::Level}), std::string(c.header) + "\n");
        EXPECT_EQ(qlf::format(e, {qlf::Option::Level, qlf::Option::Terminal_Color}),
                  std::string(c.color) + c.header + "\x1b[0m\n");
    }
}

// Without "Pyrelith" in the path there is no place to cut, and the long form must fall back to the
// full path instead of an empty one.
TEST(QlfFormat, PathWithoutTheProductNameStaysWhole) {
    auto e = sample_entry();
    e.location.file = "/usr/src/other/file.cpp";
    EXPECT_EQ(qlf::format(e, {qlf::Option::Long_File_Path}), "[/usr/src/other/file.cpp] hello\n");
}

// The return type, the parameters and a trailing lambda part are dropped. The two spellings of an
// unnamed namespace differ: "{anonymous}::" stays in the name, "(anonymous namespace)::" does not.
// An empty signature gives an empty name.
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

// The sweep depends on this reading, so the limits matter. Some extension must follow the date,
// but not a particular one: ".txt" passes, no extension or a second one does not. Month 0, month
// 13, day 32 and year 0 are refused.
TEST(QlfNames, FileNamesThatReadAsDates) {
    const int64_t jan1 = 1'672'531'200LL * 1'000'000'000LL;  // 2023-01-01 UTC
    EXPECT_EQ(qlf::filename_to_time("2023-01-01.log"), jan1);
    EXPECT_EQ(qlf::filename_to_time("2023-01-02.txt"), jan1 + kDay);
    for (const char* bad : {"notes.txt", "2023-01-01", "2023-13-01.log", "2023-00-10.log", "2023-01-32.log",
                            "0-01-01.log", "2023-01-01.log.bak", "2023-a1-01.log", "-01-01.log", ""})
        EXPECT_EQ(qlf::filename_to_time(bad), std::nullopt) << bad;
    // Dates too far away for nanoseconds saturate instead of wrapping.
    EXPECT_EQ(qlf::filename_to_time("999999999-12-31.log"), INT64_MAX);
    // Year 1 lies about 6.2e19 ns before the epoch, while an int64_t reaches back only about
    // 9.2e18 ns.
    EXPECT_EQ(qlf::filename_to_time("1-01-01.log"), INT64_MIN);
    EXPECT_EQ(qlf::log_file_name({2026, 3, 7}), "2026-03-07.log");
    EXPECT_EQ(qlf::utc_date(kTime), (qlf::Date{2026, 12, 13}));
}

// ---------------------------------------------------------------------------
// The writer against real files.

std::atomic<int64_t> g_now{kTime};
// Clock reads by threads other than the test's own: in a test without other
// threads, those of the writer.
std::atomic<uint32_t> g_test_tid{0};
std::atomic<int> g_writer_clock_reads{0};
// Called from the test's thread and from the writer's, so everything it touches is atomic. While
// g_test_tid is 0 it counts the reads of every thread; only the rotation test sets the id, and
// that test clears the counter before use.
int64_t test_clock() {
    if (qts::current_tid() != g_test_tid.load()) ++g_writer_clock_reads;
    return g_now.load();
}

// Guards both strings below, which the hooks may extend from a thread other than the test's.
std::mutex g_console_mutex;
std::string g_console;
std::string g_errors;
bool capture_console(std::string_view line) {
    std::lock_guard l(g_console_mutex);
    g_console.append(line);
    return true;
}
void capture_errors(std::string_view line) {
    std::lock_guard l(g_console_mutex);
    g_errors.append(line);
}
// Makes the console lines plain wherever the tests run, even when they are started from a real
// terminal.
bool not_a_terminal() { return false; }

// Gives each test a fresh home directory and a logger that is installed but not yet initialised.
// Tests call qlf::init themselves, because some need messages, files or a clock setting in place
// before it. The directory is declared first and so is destroyed last, after the contexts that use
// it.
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
            g_errors.clear();
        }
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        io.sys_mount = qio::mount_unlocked(io, "sys", rw, qio::MOUNT_SYS, {});
        io.home_mount = qio::mount(io, "home", rw.with(qio::Mount_Flag::RECURSIVE), qio::MOUNT_PATH,
                                   {{qio::File_Flag::READ, qio::File_Flag::WRITE}, tmp / "home"});
        ASSERT_TRUE(io.sys_mount && io.home_mount);
        // The hooks go in before the logger is installed, so that even the first early message
        // gets its time from the test's clock.
        log.clock = test_clock;
        log.console_write = capture_console;
        log.console_is_terminal = not_a_terminal;
        log.error_write = capture_errors;
        saved = qts::thread_context().logger;
        qts::thread_context().logger = qlf::logger(log);
    }
    // The old logger comes back first, so that nothing logs into a context that is shutting down.
    // The log ends before io, because its writer still needs the mounts to write what is pending.
    // Many tests have called qlf::fini already and one never initialises this context, so fini
    // must accept both.
    void TearDown() override {
        qts::thread_context().logger = saved;
        qlf::fini(log);
        qio::fini(io);
    }
    std::string logs_dir() const { return tmp / "home/logs"; }
    std::string file(const std::string& name) const { return pyr_test::read_file(logs_dir() + "/" + name); }
    // Bounded wait for the writer to have written `text` into `name`.
    bool wait_for(const std::string& name, const std::string& text) {
        // At least 5000 sleeps of 1 ms, so a text that never arrives fails the test after some
        // seconds instead of hanging it. The file is read anew each time.
        for (int i = 0; i < 5000; ++i) {
            if (file(name).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// Early messages must keep the time and source position of their own call, not those of qlf::init.
TEST_F(QlfFiles, EarlyMessagesReachTheFileInOrderWithTheirTimes) {
    g_now = kTime - 5'000'000'000;  // five seconds before init
    // Holds the number of the line below it, which the expected header contains. The two lines
    // must stay next to each other.
    const int line = __LINE__ + 1;
    qts::log_info("early one");
    qts::log_warn("early {}", "two");
    g_now = kTime;
    qlf::init(log, io, tasks);
    qts::log_error("after init");
    qlf::fini(log);

    const std::string text = file("2026-12-13.log");
    const std::string where = "[Pyrelith/tests/qlf/qlf_test.cpp:" + std::to_string(line) + ":";
    // Position 0 means that the early message is the very first thing in the file, ahead of the
    // line that init logs itself. Its time is 09:04:58, five seconds before the 09:05:03 at which
    // init ran.
    EXPECT_EQ(text.find("[INFO ] --- [2026-12-13 09:04:58] " + where), 0u) << text.substr(0, 300);
    const size_t one = text.find("early one\n"), two = text.find("early two\n"), three = text.find("after init\n");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(three, std::string::npos);
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_NE(text.find("[ERROR] --- [2026-12-13 09:05:03]"), std::string::npos);
    // Standard output got the same lines, without colour (not a terminal).
    std::lock_guard l(g_console_mutex);
    // The capture hook was set before init, so the console sees the early messages as well as the
    // later ones.
    EXPECT_NE(g_console.find("early two"), std::string::npos);
    EXPECT_EQ(g_console.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(QlfFiles, FiniReturnsOnlyAfterEveryMessageIsWritten) {
    qlf::init(log, io, tasks);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The logger belongs to the thread's context, so the one installed by SetUp does not
            // reach new threads and each must install its own.
            qts::thread_context().logger = qlf::logger(log);
            for (int i = 0; i < 250; ++i) qts::log_info("thread {} message {}", t, i);
        });
    for (auto& th : threads) th.join();
    qlf::fini(log);
    const std::string text = file("2026-12-13.log");
    size_t lines = 0;
    // Counting line feeds is enough here, because no message contains one of its own: 4 threads
    // with 250 messages each make 1000 lines.
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 1000u + 1u);  // plus "Initialized QLF in ..."
    // Logging after fini is dropped, not a crash.
    qts::log_info("too late");
}

// With no worker, the writer itself runs queued work while it waits: the
// lines that work logs are written too.
TEST_F(QlfFiles, LinesOfWorkTheWriterRunsAreWritten) {
    qlf::init(log, io, tasks);
    std::atomic<bool> ran{false};
    qts::queue_fn(tasks, [&] {
        qts::log_info("logged by queued work");
        ran = true;
    });
    // Waits for the work before calling qlf::fini, so that it runs while the writer is idle and
    // not as part of the shutdown.
    for (int i = 0; i < 5000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ran);
    qlf::fini(log);
    EXPECT_NE(file("2026-12-13.log").find("logged by queued work\n"), std::string::npos);
}

TEST_F(QlfFiles, AppendsToTheDaysExistingFile) {
    fs::create_directories(logs_dir());
    pyr_test::write_file(logs_dir() + "/2026-12-13.log", "earlier run\n");
    qlf::init(log, io, tasks);
    qts::log_info("this run");
    qlf::fini(log);
    const std::string text = file("2026-12-13.log");
    // rfind with position 0 can match only at the start, so this says that the old content is
    // still there and still comes first.
    EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
    EXPECT_NE(text.find("this run\n"), std::string::npos);
}

// Four kinds of names meet the sweep: dates past the limit, dates within it, names that are no
// dates, and one that cannot be removed. A failure on one entry must not end the loop or keep the
// day's file from opening.
TEST_F(QlfFiles, SweepRemovesExpiredAndForeignFilesAndKeepsGoingPastFailures) {
    fs::create_directories(logs_dir() + "/2020-01-01.log");  // a directory: left alone
    for (const char* name : {"2023-01-01.log", "2023-01-02.log", "notes.txt", "bad\\name.txt", "2026-12-01.log"})
        pyr_test::write_file(logs_dir() + "/" + name, "x\n");
    // 2023-01-01 is exactly 182.5 days old; 2023-01-02 a day younger.
    const int64_t jan1 = 1'672'531'200LL * 1'000'000'000LL;
    // Adds 182.5 days in seconds, which gives noon on 2023-07-02. That is why the day's file below
    // has that name.
    g_now = jan1 + 15'768'000LL * 1'000'000'000LL;
    qlf::init(log, io, tasks);
    qts::log_info("swept");
    qlf::fini(log);

    // An age of exactly 182.5 days already counts as expired, while the file that is 181.5 days
    // old stays. This pins the limit to the second.
    EXPECT_FALSE(fs::exists(logs_dir() + "/2023-01-01.log"));
    EXPECT_TRUE(fs::exists(logs_dir() + "/2023-01-02.log"));
    EXPECT_FALSE(fs::exists(logs_dir() + "/notes.txt"));
    // The name reads as a date far past the limit, so only its being a directory can have saved
    // it.
    EXPECT_TRUE(fs::is_directory(logs_dir() + "/2020-01-01.log"));
    // "bad\name.txt" cannot be removed through the file system (its name
    // reads as a sub-directory there); the sweep went on past it and the
    // day's file still opened. 2026-12-01 lies in the future here: kept.
    EXPECT_TRUE(fs::exists(logs_dir() + "/bad\\name.txt"));
    EXPECT_TRUE(fs::exists(logs_dir() + "/2026-12-01.log"));
    const std::string today = file("2023-07-02.log");
    // The removal is logged like any other message and lands in the new day's file.
    EXPECT_NE(today.find("Removing expired log home://logs/2023-01-01.log"), std::string::npos) << today;
    EXPECT_NE(today.find("swept"), std::string::npos);
}

TEST_F(QlfFiles, RotatesAfterTheFirstMessageWrittenPastMidnight) {
    // Takes off the 9 h, 5 min and 3 s since midnight, then adds a day less one second.
    g_now = kTime - (9 * 3600LL + 5 * 60 + 3) * 1'000'000'000LL + kDay - 1'000'000'000;  // 2026-12-13 23:59:59
    // The test's thread reads the clock too, when it logs. Without its id those reads would be
    // counted as the writer's and the wait below would end too early.
    g_test_tid = qts::current_tid();
    g_writer_clock_reads = 0;
    qlf::init(log, io, tasks);
    qts::log_info("before midnight");
    // The writer reads the clock once when it opens the file and once after
    // each entry it writes ("Initialized QLF ..." and "before midnight"): only
    // after the third read may the day change, or the writer would rotate
    // right after "before midnight".
    for (int i = 0; i < 5000 && g_writer_clock_reads.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly three, not at least three: a further read would mean that the writer checks the day
    // at other moments than described above, and the steps that follow would prove nothing.
    ASSERT_EQ(g_writer_clock_reads.load(), 3);
    ASSERT_TRUE(wait_for("2026-12-13.log", "before midnight"));
    g_now = g_now.load() + 2'000'000'000;  // 2026-12-14 00:00:01
    // Stamped with the new day but still written to the old file, because the writer looks at the
    // day only after it has written an entry.
    qts::log_info("first after midnight");
    // The next message must not be logged before the rotation is done, or it could not show that
    // later lines go to the new file.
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

TEST_F(QlfFiles, WithoutALogDirectoryLinesStillReachStandardOutputAfterOneWarning) {
    // "home" is a file, so no log directory can be made below it.
    fs::remove_all(tmp / "home");
    // SetUp has already mounted this path as a directory, so the trouble comes up only when
    // qlf::init tries to make "logs" in it.
    pyr_test::write_file(tmp / "home", "not a directory");
    qts::log_info("early");
    qlf::init(log, io, tasks);
    qts::log_info("nowhere else");
    qts::log_info("still here");
    qlf::fini(log);
    std::lock_guard l(g_console_mutex);
    EXPECT_NE(g_console.find("early\n"), std::string::npos) << g_console;
    EXPECT_NE(g_console.find("nowhere else\n"), std::string::npos) << g_console;
    EXPECT_NE(g_console.find("still here\n"), std::string::npos) << g_console;
    // Compares the whole captured text, so a second warning, for instance one per message, would
    // fail as well.
    EXPECT_EQ(g_errors, "Could not create the log directory home://logs/: logging to standard output only\n");
}

// These names read as INT64_MIN and INT64_MAX. Taking INT64_MIN from a time in 2026 does not fit
// an int64_t, so an age computed by plain subtraction would overflow and could make the oldest
// file look new.
TEST_F(QlfFiles, SweepCopesWithDatesFarInThePastAndFuture) {
    fs::create_directories(logs_dir());
    for (const char* name : {"1-01-01.log", "999999999-12-31.log"}) pyr_test::write_file(logs_dir() + "/" + name, "x\n");
    qlf::init(log, io, tasks);
    qlf::fini(log);
    EXPECT_FALSE(fs::exists(logs_dir() + "/1-01-01.log"));        // ages past every retention
    EXPECT_TRUE(fs::exists(logs_dir() + "/999999999-12-31.log"));  // lies in the future: kept
}

TEST_F(QlfFiles, MessagesLoggedWhileInitRunsAreAllWritten) {
    // Threads keep logging while init moves the early messages over; none
    // may fall between the early list and the pending list.
    for (int run = 0; run < 10; ++run) {
        // Each run needs a context that has not been initialised yet, so the fixture's own log
        // stays unused here. The directory is emptied as well, or lines of the previous run would
        // be counted again.
        qlf::Context ctx;
        ctx.clock = test_clock;
        ctx.console_write = capture_console;
        ctx.console_is_terminal = not_a_terminal;
        fs::remove_all(logs_dir());
        std::atomic<bool> stop{false};
        std::atomic<int> logged{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                qts::thread_context().logger = qlf::logger(ctx);
                while (!stop.load()) {
                    qts::log_info("racing");
                    // Counts after the call has returned, so once the threads are joined the
                    // number equals the messages handed over.
                    logged.fetch_add(1);
                }
            });
        while (logged.load() < 100) std::this_thread::yield();
        qlf::init(ctx, io, tasks);
        // At least 100 messages came before init and 200 more follow it, so the threads are known
        // to have logged on both sides of the switch.
        const int at_init = logged.load();
        while (logged.load() < at_init + 200) std::this_thread::yield();
        stop = true;
        for (auto& th : threads) th.join();
        qlf::fini(ctx);
        const std::string text = file("2026-12-13.log");
        size_t racing = 0;
        for (size_t at = 0; (at = text.find("racing\n", at)) != std::string::npos; ++at) ++racing;
        // Equality catches both errors: a message that fell between the lists makes the count too
        // small, one that was moved twice makes it too large.
        ASSERT_EQ(racing, static_cast<size_t>(logged.load())) << "run " << run;
    }
}

// ---------------------------------------------------------------------------
// Other processes: a second logger on the same file, and standard outputs
// that are closed or never read.

pid_t spawn_child(const std::vector<std::string>& args, int stdout_fd) {
    // The array only borrows the strings of `args`, which live until the spawn call has returned.
    // The casts are needed for the parameter's type; posix_spawn does not write to the strings.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QLF_CHILD));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 does not inherit the close-on-exec flag. So the child keeps it as
    // standard output, while the pipe or file descriptor it came from is closed by exec when it
    // was opened with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    // The test runner may ignore SIGPIPE; the child must start with the default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without this flag the signal set above is ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns an error number and leaves the pid unspecified on failure, so it is set
    // back to -1, which callers test for.
    if (posix_spawn(&pid, QLF_CHILD, &actions, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// The child's wait status, or -1 when it had to be killed after `seconds`.
int wait_bounded(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG gives 0 while the child still runs. The status is returned as waitpid stored it,
        // so callers must use WIFEXITED and WEXITSTATUS on it.
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // The child has been reaped by now. WIFEXITED is false for -1, so a timeout fails the same
    // check as a crash.
    return -1;
}

// Counts the lines "<tag> <thread> <n>" of the file, checking that every
// line is whole.
std::map<std::string, size_t> count_child_lines(const std::string& text, size_t& bad) {
    std::map<std::string, size_t> counts;
    bad = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without its line feed is still looked at, so a cut-off ending does not go
        // unnoticed.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // The logger's own start line is no child message and counts neither way.
        if (line.find("Initialized QLF") != std::string::npos) continue;
        const size_t body = line.find("main()] ");
        // Two lines that ran into each other or a torn one usually lose this fixed beginning. A
        // NUL byte would come from a gap in the file, left by a write beyond its end.
        if (line.rfind("[INFO ] --- [2026-12-13 09:05:03] [", 0) != 0 || body == std::string::npos ||
            line.find('\0') != std::string::npos) {
            ++bad;
            continue;
        }
        // "main()] " has 8 characters, so the key is the plain message, such as "A 3 17".
        ++counts[line.substr(body + 8)];
    }
    return counts;
}

// Logs nothing in the test's own process. It only provides the home directory for the children and
// reads the one file that their fixed clock makes them write.
class QlfProcesses : public ::testing::Test {
protected:
    pyr_test::Temp_Dir tmp;
    std::string home() const { return tmp / "home"; }
    std::string day_file() const { return pyr_test::read_file(tmp / "home/logs/2026-12-13.log"); }
};

TEST_F(QlfProcesses, TwoProcessesAppendToTheSameDayWithoutLosingLines) {
    fs::create_directories(home());
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    const pid_t a = spawn_child({home(), "A", "8", "3000"}, null_fd);
    const pid_t b = spawn_child({home(), "B", "8", "3000"}, null_fd);
    ::close(null_fd);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const int sa = wait_bounded(a, 240), sb = wait_bounded(b, 240);
    ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << sa;
    ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << sb;

    size_t bad = 0;
    const auto counts = count_child_lines(day_file(), bad);
    EXPECT_EQ(bad, 0u);
    // 2 processes with 8 threads and 3000 messages each make 48000 different texts, as the tag
    // keeps the processes apart. A lost line lowers this number; a repeated one shows in the loop
    // below.
    EXPECT_EQ(counts.size(), 2u * 8u * 3000u);
    for (const auto& [text, n] : counts) ASSERT_EQ(n, 1u) << text;
}

TEST_F(QlfProcesses, ClosedStandardOutputNeitherKillsTheProcessNorStopsTheFile) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);  // nobody will ever read: writes raise SIGPIPE / EPIPE
    const pid_t pid = spawn_child({home(), "C", "1", "2000"}, fds[1]);
    ::close(fds[1]);
    ASSERT_GT(pid, 0);
    const int status = wait_bounded(pid, 120);
    // The child starts with the default action for SIGPIPE, which ends a process. Exit code 0
    // therefore shows that the logger itself keeps the signal from striking.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << (WIFSIGNALED(status) ? " signal " + std::to_string(WTERMSIG(status)) : "");
    size_t bad = 0;
    EXPECT_EQ(count_child_lines(day_file(), bad).size(), 2000u);
    EXPECT_EQ(bad, 0u);
}

// The read end stays open until the child has ended. Closing it earlier would turn the full pipe
// into a broken one, which is the case of the test above.
TEST_F(QlfProcesses, UnreadStandardOutputStallsNeitherTheFileNorFini) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Far more than a pipe holds, and the test never reads.
    const pid_t pid = spawn_child({home(), "D", "1", "20000"}, fds[1]);
    ::close(fds[1]);
    ASSERT_GT(pid, 0);
    const int status = wait_bounded(pid, 120);
    ::close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    size_t bad = 0;
    EXPECT_EQ(count_child_lines(day_file(), bad).size(), 20000u);
    EXPECT_EQ(bad, 0u);
}

}  // namespace
