// Whole files (including safe replacement), directories, path helpers and
// the confined join.

#include "fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

// Runs qio's file calls against real directories under a temporary root and against an in-memory
// mount, then checks the outcome from outside with std::filesystem and plain reads, so an error
// shared by qio's reading and writing would still show. The fixture sets up the mounts before a
// test body runs, and the tests work through its context. Several tests create the trouble
// themselves: a file-size limit, a locked leftover, a killed child process or a FIFO with no peer.
// Process-wide settings changed on the way are put back within the same test. The environment
// declared here is handed to the spawned child.
extern char** environ;

namespace {
namespace files_test {

using namespace qio_test;
namespace fs = std::filesystem;

// Adds the in-memory mount "fake", and "alias" as a second name for it, to what Fs prepares.
// Fs::SetUp has to come first because mounting needs its context.
class Files : public Fs {
protected:
    // A reference to the same state the mount is given, so a test can switch on a failure here and
    // read back the files and calls the mount recorded.
    Fake_State& fake = fake_state();
    void SetUp() override {
        Fs::SetUp();
        fake.abspath_prefix = "/abs/";
        ASSERT_NE(qio::mount(ctx, "fake", RW, fake_operations(), fake_request(fake)), nullptr);
        qio::register_mount_alias(ctx, "alias", "fake");
    }
    // Directory iteration has no fixed order, so the names are sorted before comparing. Dot files
    // are included, which is how a leftover temporary gets noticed.
    std::vector<std::string> names_in(const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Files, WholeFilesRoundTripAndReplaceExactly) {
    EXPECT_TRUE(qio::write_entire_file(ctx, "home://empty", {}));
    auto empty = qio::read_entire_file(ctx, "home://empty");
    // An empty file gives a present but empty result, while a missing one gives no value. Callers
    // can tell the two apart.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(fs::file_size(root("home") + "/empty"), 0u);

    pyr_test::write_file(tmp / "home/doc", "a considerably longer old document");
    // The new content is shorter than the old, so any tail of the old document that survived would
    // show.
    EXPECT_TRUE(qio::write_entire_file(ctx, "home://doc", qio::as_bytes("new")));
    EXPECT_EQ(pyr_test::read_file(tmp / "home/doc"), "new");
    EXPECT_EQ(qio::read_entire_file(ctx, tmp / "home/doc"), bytes_of("new"));

    EXPECT_FALSE(qio::read_entire_file(ctx, "home://missing").has_value());
    EXPECT_FALSE(qio::write_entire_file(ctx, "nomount://x", qio::as_bytes("x")));
    // Saving does not create missing parent directories; it fails and leaves nothing of the path
    // behind.
    EXPECT_FALSE(qio::write_entire_file(ctx, "home://no/such/dir/file", qio::as_bytes("x")));
    EXPECT_FALSE(fs::exists(tmp / "home/no"));

    // Other mounts write through a stream; their close counts.
    EXPECT_TRUE(qio::write_entire_file(ctx, "alias://f", qio::as_bytes("in memory")));
    EXPECT_EQ(fake.files["f"], bytes_of("in memory"));
    fake.fail_close = true;
    EXPECT_FALSE(qio::write_entire_file(ctx, "fake://g", qio::as_bytes("x")));
    fake.fail_close = false;
    // The stream is gone either way, so a refused close does not leave the
    // file counted as open (the mount could never be unmounted).
    qio::Mount& fm = *ctx.mounts.back();
    EXPECT_EQ(fm.statistics.opened_files.load(), 0u);
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 0u);
}

TEST_F(Files, AFailedSaveLeavesTheOldFileAndNoLeftovers) {
    const std::string dir = tmp / "home";
    pyr_test::write_file(dir + "/project", "old content");
    // A file-size limit makes the write fail part-way, also for root.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // the write call returns an error instead and the save can report it.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers just the soft limit. The hard one stays, so even an unprivileged process can raise
    // the limit again afterwards. With 1000 bytes to write, at most 64 fit.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(1000, 'n');
    // The result is kept and checked after the limit and handler are restored, so that neither the
    // checks nor the test's own output run under the limit.
    const bool saved_ok = qio::write_entire_file(ctx, "home://project", qio::as_bytes(big));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(pyr_test::read_file(dir + "/project"), "old content");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"project"});
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 0u);
}

TEST_F(Files, SavesSweepTheTemporariesThatKilledSavesOfTheSameFileLeft) {
    const std::string dir = tmp / "home";
    pyr_test::write_file(dir + "/project", "old");
    // One leftover for each outcome: the first belongs to this file and is swept, the second
    // belongs to another file, the third lacks the twelve-character middle part, and the last is
    // locked below.
    for (const char* name : {".project.0123456789ab.tmp", ".other.0123456789ab.tmp", ".project.xyz.tmp",
                             ".project.aaaaaaaaaaaa.tmp"})
        pyr_test::write_file(dir + "/" + name, "left over");
    // A save still running elsewhere holds the lock on its temporary.
    const int busy = ::open((dir + "/.project.aaaaaaaaaaaa.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    // flock belongs to the open file description, so the lock also holds against a separate open
    // in this same process. It must stay held until the save has returned.
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    ASSERT_TRUE(qio::write_entire_file(ctx, "home://project", qio::as_bytes("new")));
    ::close(busy);
    EXPECT_EQ(pyr_test::read_file(dir + "/project"), "new");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{".other.0123456789ab.tmp", ".project.aaaaaaaaaaaa.tmp",
                                                       ".project.xyz.tmp", "project"}));
}

TEST_F(Files, SavesKilledHalfWayLeaveNoTemporaryBehind) {
    const std::string dir = tmp / "home";
    const std::string path = dir + "/big.bin";
    for (int round = 0; round < 3; ++round) {
        char* argv[] = {const_cast<char*>(QIO_CHILD), const_cast<char*>("save"), const_cast<char*>(path.c_str()),
                        nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, QIO_CHILD, nullptr, nullptr, argv, environ), 0);
        // Waits up to about 10 seconds (20,000 times 0.5 ms) for the target to appear, which shows
        // the child has got as far as putting a file in place.
        for (int i = 0; i < 20'000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
        // Waits 5, 12 and 19 ms in the three rounds, so the kill lands at different moments.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Confirms the child was still running when killed. Had it exited by itself, the round
        // would say nothing about interrupted saves.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ASSERT_TRUE(qio::write_entire_file(ctx, path, qio::as_bytes("after")));
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"big.bin"}) << "round " << round;
        // The next round waits for this path to appear, so a file left from this round would end
        // that wait at once.
        fs::remove(path);
    }
}

TEST_F(Files, FifosOpenWithoutWaitingForAPeer) {
    const std::string fifo = tmp / "home/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without a writer, opening to read must not wait (with the mount's lock
    // held): it opens, and reads find the end at once.
    auto opened = std::async(std::launch::async, [&] {
        qio::Stream_Ptr s = qio::stream_open_file(ctx, fifo, {qio::File_Flag::READ});
        const bool ok = s != nullptr;
        qio::stream_close(s);
        return ok;
    });
    // The open runs on another thread, so a hang becomes a reported failure after five seconds.
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "opening a FIFO waited for a writer";
        // Opening the other end lets the stuck open finish. Without it the wait below, and the
        // future's destructor, would block forever.
        const int release = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        opened.wait();
        ::close(release);
    } else {
        EXPECT_TRUE(opened.get());
    }
    // Without a reader, a whole-file write fails instead of waiting.
    auto written = std::async(std::launch::async,
                              [&] { return qio::write_entire_file(ctx, fifo, qio::as_bytes("nobody reads")); });
    if (written.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "writing a FIFO waited for a reader";
        // O_NONBLOCK lets this read end open at once whether or not a writer is there, and its
        // presence releases the blocked writer.
        const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        written.wait();
        ::close(release);
    } else {
        EXPECT_FALSE(written.get());
    }
}

TEST_F(Files, ASaveReplacesTheFileAsAWhole) {
    const std::string path = tmp / "home/doc";
    pyr_test::write_file(path, "version 1");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::ifstream reader(path, std::ios::binary);  // opened before the save
    // The reader has fetched nothing yet, so what it reads next comes from the file it opened.
    // Both versions are equally long, and an overwrite in place would read as "version 2".
    ASSERT_TRUE(qio::write_entire_file(ctx, "home://doc", qio::as_bytes("version 2")));
    std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "version 1");  // the old file was never written over
    EXPECT_EQ(pyr_test::read_file(path), "version 2");
    // The replacement takes over the old file's mode instead of the default for new files.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
    EXPECT_EQ(names_in(tmp / "home"), std::vector<std::string>{"doc"});

    // A new file gets the usual permissions under the process umask.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(qio::write_entire_file(ctx, "home://fresh", qio::as_bytes("x")));
    // With a umask of 022, for example, this expects 0644.
    EXPECT_EQ(fs::status(tmp / "home/fresh").permissions(), fs::perms(0666 & ~mask));

    // A symbolic link stays a link; what it points at is replaced.
    fs::create_symlink(path, tmp / "home/link");
    ASSERT_TRUE(qio::write_entire_file(ctx, "home://link", qio::as_bytes("version 3")));
    EXPECT_TRUE(fs::is_symlink(tmp / "home/link"));
    EXPECT_EQ(pyr_test::read_file(path), "version 3");
}

TEST_F(Files, DevicesAreWrittenInPlaceAndTheirErrorsReported) {
    if (!fs::exists("/dev/full") || !fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/full or /dev/null";
    // Every write to /dev/full fails for lack of space, so success here would mean an error was
    // swallowed. The type checks below would catch a device replaced by a regular file.
    EXPECT_FALSE(qio::write_entire_file(ctx, "/dev/full", qio::as_bytes("data")));
    EXPECT_TRUE(qio::write_entire_file(ctx, "/dev/null", qio::as_bytes("data")));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Files, ListingShowsFilesAndDirectoriesOnly) {
    const std::string dir = tmp / "home/listing";
    fs::create_directories(dir + "/sub");
    pyr_test::write_file(dir + "/a.txt", "a");
    pyr_test::write_file(dir + "/b.bin", "bb");
    fs::create_symlink(dir + "/a.txt", dir + "/link");
    struct stat st;
    ASSERT_EQ(::stat((dir + "/a.txt").c_str(), &st), 0);

    auto entries = qio::list(ctx, "home://listing");
    ASSERT_TRUE(entries.has_value());
    std::sort(entries->begin(), entries->end(), [](const auto& x, const auto& y) { return x.name < y.name; });
    // Four names exist in the directory, but the symbolic link is left out, even though it points
    // at a regular file.
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "a.txt");
    EXPECT_EQ((*entries)[0].kind, qio::Ent_Kind::FILE);
    // Times are nanoseconds cut to whole seconds: 12.7 s is reported as 12,000,000,000.
    // Directories carry zero for both times, as the last entry shows.
    EXPECT_EQ((*entries)[0].mtime, int64_t(st.st_mtim.tv_sec) * 1'000'000'000);
    EXPECT_EQ((*entries)[0].atime, int64_t(st.st_atim.tv_sec) * 1'000'000'000);
    EXPECT_EQ((*entries)[1].name, "b.bin");
    EXPECT_EQ((*entries)[2], (qio::Ent{"sub", qio::Ent_Kind::DIRECTORY, 0, 0}));

    EXPECT_FALSE(qio::list(ctx, "home://nothing-here").has_value());
    EXPECT_FALSE(qio::list(ctx, "nomount://").has_value());
}

TEST_F(Files, TreesExistenceAndRemoval) {
    qio::make_tree(ctx, "home://a/b/c");
    EXPECT_TRUE(fs::is_directory(tmp / "home/a/b/c"));
    qio::make_tree(ctx, "home://a/b/c");  // again: quietly nothing
    qio::make_tree(ctx, "nomount://a");
    EXPECT_TRUE(qio::exists(ctx, "home://a/b"));
    // Mount names are case-sensitive, so "HOME" does not find "home".
    EXPECT_FALSE(qio::exists(ctx, "HOME://a"));
    EXPECT_FALSE(qio::exists(ctx, "home://a/x"));

    // One mkdir per level on the mount itself, a leading "/" skipped.
    qio::make_tree(ctx, "fake:///x/y");
    // The list is compared whole, so an extra mkdir for "/" itself would fail the test.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"mkdir /x", "mkdir /x/y"}));

    pyr_test::write_file(tmp / "home/a/f", "f");
    EXPECT_TRUE(qio::remove(ctx, "home://a/f"));
    EXPECT_FALSE(qio::remove(ctx, "home://a/f"));
    EXPECT_FALSE(qio::remove(ctx, "home://a/b"));  // not empty
    EXPECT_TRUE(qio::remove(ctx, "home://a/b/c"));  // an empty directory goes
    EXPECT_FALSE(qio::remove(ctx, "nomount://a"));
}

TEST_F(Files, PathHelpers) {
    pyr_test::write_file(tmp / "home/existing", "x");
    const std::string home = root("home");
    // Directory mounts answer with real paths, while the in-memory mount keeps its URL form and an
    // alias resolves to the mount's own name. For a plain path the directory is what precedes the
    // last slash, then cleaned: "/a/b//" gives "/a/b", though its basename is "b". With an unknown
    // mount the basename is "." and the directory stays a URL.
    struct Case {
        std::string path;
        std::string basename;
        std::string dirname;
    } cases[] = {
        {"exe://config.ini", "config.ini", root("exe")},
        {"home://existing", "existing", home},
        {"home://deep/er/file.txt", "file.txt", home + "/deep/er"},
        {"fake://top", "top", "fake://."},
        {"fake://a/b/c", "c", "fake://a/b"},
        {"alias://a/b", "b", "fake://a"},
        {"fake://dir/", "dir", "fake://."},
        {"fake:///", "/", "fake:///"},
        {"fake://", ".", "fake://."},
        {"/a//b/../c/d", "d", "/a/c"},
        {"/a/b//", "b", "/a/b"},
        {"/", "/", "/"},
        {"/file", "file", "/"},
        {"rel", "rel", "."},
        {"../x/y", "y", "../x"},
        {"nomount://a/b", ".", "nomount://a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qio::path_basename(ctx, c.path), c.basename) << c.path;
        EXPECT_EQ(qio::path_dirname(ctx, c.path), c.dirname) << c.path;
    }
    EXPECT_EQ(qio::path_absname(ctx, "home://existing"), home + "/existing");
    EXPECT_EQ(qio::path_absname(ctx, "home://./existing"), home + "/existing");
    // On a directory mount the file has to exist to get an absolute name.
    EXPECT_FALSE(qio::path_absname(ctx, "home://missing").has_value());
    EXPECT_EQ(qio::path_absname(ctx, "alias://x"), "fake:///abs/x");
    EXPECT_FALSE(qio::path_absname(ctx, "nomount://x").has_value());
}

TEST(QioPathClean, FoldsDotsAndSlashes) {
    // A ".." cancels the name before it, is dropped at the root, and is kept at the start of a
    // relative path. In "a/../../b" the first ".." removes "a" and the second stays, giving
    // "../b". A path folded to nothing becomes ".".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "."},         {".", "."},          {"/", "/"},         {"//", "/"},         {"a/", "a"},
        {"a//b", "a/b"},   {"./a/./b/", "a/b"}, {"a/../b", "b"},    {"a/..", "."},       {"/..", "/"},
        {"/../a", "/a"},   {"../a", "../a"},    {"../../a", "../../a"}, {"a/../../b", "../b"}, {"/a/b/../../..", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(qio::path_clean(c.in), c.out) << c.in;
}

TEST_F(Files, ConfinedJoinKeepsOutsideNamesBelowTheBase) {
    // Backslashes count as separators, so "a\b" joins as "a/b" and cannot hide a climb. Names are
    // refused when they are absolute, carry a mount prefix, climb above the base, contain a NUL,
    // or fold to the base itself, as "a/.." does. A lone colon is accepted.
    struct Case {
        // A std::string, so that the entry built with an explicit length keeps its embedded NUL.
        // Read as a C string it would be just "a", an acceptable name.
        std::string name;
        const char* joined;  // null: refused
    } cases[] = {
        {"file.png", "home://cache/file.png"},
        {"a/b/c", "home://cache/a/b/c"},
        {"a/./b//c/", "home://cache/a/b/c"},
        {"a/../b", "home://cache/b"},
        {"a\\b", "home://cache/a/b"},
        {"12:30 take", "home://cache/12:30 take"},
        {"..", nullptr},
        {"../secret", nullptr},
        {"a/../../secret", nullptr},
        {"..\\..\\secret", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc\\passwd", nullptr},
        {"sys://etc/passwd", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"a/..", nullptr},
        {std::string("a\0b", 3), nullptr},
    };
    for (const Case& c : cases) {
        auto joined = qio::path_join_confined("home://cache", c.name);
        if (!c.joined) {
            EXPECT_FALSE(joined.has_value()) << c.name;
        } else {
            EXPECT_EQ(joined, c.joined) << c.name;
        }
    }
    // A base that already ends in a slash gets no second one.
    EXPECT_EQ(qio::path_join_confined("home://", "x"), "home://x");
    EXPECT_EQ(qio::path_join_confined("/data/", "x/y"), "/data/x/y");

    // A joined name lands inside the directory mount's root.
    qio::make_tree(ctx, "home://cache");
    // The name folds to "entry.bin" before joining, so "sub" never needs to exist.
    auto path = qio::path_join_confined("home://cache", "sub/../entry.bin");
    ASSERT_TRUE(path.has_value());
    qio::make_tree(ctx, qio::path_dirname(ctx, *path));
    ASSERT_TRUE(qio::write_entire_file(ctx, *path, qio::as_bytes("entry")));
    EXPECT_EQ(pyr_test::read_file(tmp / "home/cache/entry.bin"), "entry");
}

}  // namespace files_test
}  // namespace
