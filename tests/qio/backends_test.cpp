// The native "sys" backend and the directory backend, slot by slot.

#include "fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

// Checks two backends at different levels. The native tests call the slots of the sys operation
// table directly, so byte counts and refusals are seen without a stream in between. The directory
// tests go through streams and mount functions, where an open file is itself a stream on the sys
// mount, and compare the outcome with the real file system. Files opened through a slot must be
// closed through the same table. The environment declared here is passed on to the shells that
// check descriptor inheritance.
extern char** environ;

namespace {
namespace backends_test {

using namespace qio_test;
namespace fs = std::filesystem;
using qio::File_Flag;
using qio::File_Flags;

// A file is an opaque pointer, and the native backend's points to an int descriptor. The cast
// holds only for files from that backend, and only before they are closed; a directory mount's
// file points to a stream instead.
int fd_of(qio::File f) { return *static_cast<int*>(f); }

class Native : public Fs {
protected:
    qio::Mount& sys() { return *ctx.sys_mount; }
    const qio::Mount_Operations& ops() { return qio::MOUNT_SYS; }
};

// Runs a shell command line and returns its exit status.
int run_shell(const std::string& command) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid;
    // posix_spawn returns an error number instead of setting errno, and after a failure there is
    // no child to wait for.
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait before the child ends; retrying on EINTR keeps the status
    // from being read unset and the child from being left unreaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status, and -1 cannot be confused with one, as those
    // run from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An open needs READ or WRITE, and CREATE counts only together with WRITE. A combination outside
// these rules is refused, not adjusted.
TEST_F(Native, OpenFlagsMapOntoNativeModes) {
    const std::string path = tmp / "file";
    struct Case {
        File_Flags flags;
        bool opens;
        int access;  // O_ACCMODE bits when it opens
    } cases[] = {
        {{File_Flag::READ}, true, O_RDONLY},
        {{File_Flag::WRITE}, true, O_WRONLY},
        {{File_Flag::READ, File_Flag::WRITE}, true, O_RDWR},
        {{File_Flag::WRITE, File_Flag::APPEND}, true, O_WRONLY},
        {{File_Flag::WRITE, File_Flag::CREATE}, true, O_WRONLY},
        {{File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE}, true, O_RDWR},
        {{}, false, 0},
        {{File_Flag::CREATE}, false, 0},
        {{File_Flag::READ, File_Flag::CREATE}, false, 0},
        {{File_Flag::APPEND}, false, 0},
        {{File_Flag::READ, File_Flag::TEMPORARY}, false, 0},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, because a CREATE case before it leaves the file empty.
        pyr_test::write_file(path, "content");
        auto f = ops().open(sys(), path, c.flags);
        ASSERT_EQ(f.has_value(), c.opens) << int(c.flags.bits);
        if (!f) continue;
        const int fl = fcntl(fd_of(*f), F_GETFL);
        EXPECT_EQ(fl & O_ACCMODE, c.access) << int(c.flags.bits);
        // APPEND does not reach the descriptor as O_APPEND. On Linux that mode makes positioned
        // writes go to the end whatever their offset, which would break write_at.
        EXPECT_EQ(fl & O_APPEND, 0);
        EXPECT_TRUE(fcntl(fd_of(*f), F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(ops().close(sys(), *f));
        // CREATE also truncates: the 7 bytes of "content" drop to 0, while the other modes leave
        // them.
        const bool creates = c.flags.has(File_Flag::CREATE);
        EXPECT_EQ(fs::file_size(path), creates ? 0u : 7u) << int(c.flags.bits);
    }
    EXPECT_FALSE(ops().open(sys(), tmp / "missing", {File_Flag::READ}).has_value());
}

TEST_F(Native, ChildProcessesInheritNoDescriptor) {
    pyr_test::write_file(tmp / "f", "x");
    auto file = ops().open(sys(), tmp / "f", {File_Flag::READ});
    auto temp = ops().temp(sys());
    ASSERT_TRUE(file && temp);
    for (int fd : {fd_of(*file), fd_of(temp->file)}) {
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        // Checked by a real child: the descriptor number is absent there.
        EXPECT_EQ(run_shell("test -e /proc/self/fd/" + std::to_string(fd)), 1) << fd;
    }
    // Control: a descriptor without close-on-exec does reach the child.
    const int inherited = ::open((tmp / "f").c_str(), O_RDONLY);
    ASSERT_GE(inherited, 0);
    // Shows that the command can return 0 at all; otherwise a check that always failed would pass
    // the loop above.
    EXPECT_EQ(run_shell("test -e /proc/self/fd/" + std::to_string(inherited)), 0);
    ::close(inherited);
    ops().close(sys(), *file);
    ops().close(sys(), temp->file);
    EXPECT_EQ(temp->path, "") << "a temporary has no name to leave behind";
}

TEST_F(Native, ProcFilesHaveNoSizeButCanBeRead) {
    auto f = ops().open(sys(), "/proc/self/status", {File_Flag::READ});
    ASSERT_TRUE(f);
    // Linux reports a size of 0 for such files although they have content. Returning no value
    // keeps a caller from taking the file for an empty one.
    EXPECT_FALSE(ops().stat(sys(), *f).has_value());
    char buf[64];
    EXPECT_GT(ops().read_at(sys(), *f, buf, sizeof buf, 0), 0u);
    ops().close(sys(), *f);
}

TEST_F(Native, TransfersSizesAndSync) {
    const std::string path = tmp / "rw";
    auto f = ops().open(sys(), path, {File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE});
    ASSERT_TRUE(f);
    EXPECT_EQ(ops().write_at(sys(), *f, "hello", 0, 0), 0u);
    // Five bytes at offset 3 make the size 3 + 5 = 8, and the skipped bytes 0 to 2 read as zeros.
    EXPECT_EQ(ops().write_at(sys(), *f, "hello", 5, 3), 5u);
    EXPECT_EQ(ops().stat(sys(), *f), 8u);
    char buf[16] = {};
    // A read that meets the end returns what is there: 16 asked at offset 3 of 8 gives 5, and at
    // offset 8 gives 0.
    EXPECT_EQ(ops().read_at(sys(), *f, buf, 16, 3), 5u);
    EXPECT_EQ(ops().read_at(sys(), *f, buf, 16, 8), 0u);
    EXPECT_TRUE(ops().truncate(sys(), *f, 4));
    EXPECT_EQ(ops().stat(sys(), *f), 4u);
    EXPECT_TRUE(ops().flush(sys(), *f));
    EXPECT_TRUE(ops().ready(sys(), *f));
    ops().close(sys(), *f);
    // The length is passed because the text starts with zero bytes; without it the string would
    // end at the first one. Truncating to 4 kept three zeros and the "h".
    EXPECT_EQ(pyr_test::read_file(path), std::string("\0\0\0h", 4));
}

TEST_F(Native, DirectoriesQueriesAndNames) {
    const std::string d = tmp / "d";
    EXPECT_TRUE(ops().mkdir(sys(), d));
    EXPECT_TRUE(ops().mkdir(sys(), d));  // existing directory
    pyr_test::write_file(d + "/file", "x");
    EXPECT_FALSE(ops().mkdir(sys(), d + "/file"));  // existing file
    // Only the last component is created, unlike mounting a directory, which makes the missing
    // parents too.
    EXPECT_FALSE(ops().mkdir(sys(), tmp / "no/parent"));
    EXPECT_FALSE(ops().rmdir(sys(), d));  // not empty
    EXPECT_TRUE(ops().mkdir(sys(), d + "/empty"));
    EXPECT_TRUE(ops().remove(sys(), d + "/empty"));  // remove takes empty directories too

    fs::create_directory_symlink(d, tmp / "dlink");
    // The query follows the link and reports its target's kind.
    EXPECT_EQ(ops().query(sys(), tmp / "dlink"), qio::Ent_Kind::DIRECTORY);
    EXPECT_EQ(ops().query(sys(), d + "/file"), qio::Ent_Kind::FILE);
    EXPECT_FALSE(ops().query(sys(), d + "/missing").has_value());
    // The result has links and "." resolved, so the expected path is built on the resolved
    // directory as well.
    EXPECT_EQ(ops().abspath(sys(), (tmp / "dlink") + "/./file"), real(d) + "/file");
    EXPECT_FALSE(ops().abspath(sys(), d + "/missing").has_value());

    pyr_test::write_file(d + "/other", "y");
    EXPECT_TRUE(ops().rename(sys(), d + "/file", d + "/other"));  // replaces
    EXPECT_EQ(pyr_test::read_file(d + "/other"), "x");
    // The source went away with the rename before, so there is nothing left to move.
    EXPECT_FALSE(ops().rename(sys(), d + "/file", d + "/again"));
    EXPECT_TRUE(ops().remove(sys(), d + "/other"));
    EXPECT_TRUE(ops().rmdir(sys(), d));
    // A directory that is gone gives no value, which differs from the empty list of an empty one.
    EXPECT_FALSE(ops().list(sys(), d).has_value());
}

class Directory : public Fs {};

TEST_F(Directory, PathsJoinTheRootAndStreamsLiveOnSys) {
    qio::Mount& home = *ctx.home_mount;
    const std::string r = tmp / "home";
    fs::create_directories(r + "/sub");
    pyr_test::write_file(r + "/x", "xx");

    qio::Stream_Ptr s = qio::stream_open_file_on(ctx, home, "x", {File_Flag::READ, File_Flag::WRITE});
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->flags.has(File_Flag::CACHED));  // the cache lives in the inner stream
    // The outer stream's file is the inner stream on sys. Each request passes through both, and
    // closing the outer one closes the inner, which brings the sys count back to 0.
    auto* inner = static_cast<qio::Stream*>(s->file);
    EXPECT_EQ(inner->mount, ctx.sys_mount);
    EXPECT_EQ(inner->path, r + "/x");
    EXPECT_TRUE(inner->flags.has(File_Flag::CACHED));
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 1u);
    EXPECT_EQ(qio::stream_size(*s), 2u);
    EXPECT_TRUE(qio::stream_write(*s, qio::as_bytes("abcdef")));
    // The six bytes written from the start replace "xx", and the cut to 4 leaves "abcd".
    EXPECT_TRUE(qio::stream_truncate(*s, 4));
    EXPECT_TRUE(qio::stream_flush(*s));
    EXPECT_TRUE(qio::stream_ready(*s));
    EXPECT_TRUE(qio::stream_close(s));
    EXPECT_EQ(pyr_test::read_file(r + "/x"), "abcd");
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 0u);

    // The trailing slash is dropped in the join, and an empty path gives the root without one.
    // Directories open here because a native read-only open accepts them.
    qio::Stream_Ptr dir = qio::stream_open_file_on(ctx, home, "sub/", {File_Flag::READ});
    ASSERT_TRUE(dir);
    EXPECT_EQ(static_cast<qio::Stream*>(dir->file)->path, r + "/sub");
    qio::stream_close(dir);
    qio::Stream_Ptr self = qio::stream_open_file_on(ctx, home, "", {File_Flag::READ});
    ASSERT_TRUE(self);
    EXPECT_EQ(static_cast<qio::Stream*>(self->file)->path, r);
    qio::stream_close(self);

    // The join is plain text: ".." leaves the root, as a native path would.
    pyr_test::write_file(tmp / "outside", "o");
    EXPECT_EQ(qio::mount_query(home, "../outside"), qio::Ent_Kind::FILE);
}

TEST_F(Directory, PathOperationsGoThroughSys) {
    qio::Mount& home = *ctx.home_mount;
    const std::string r = tmp / "home";
    EXPECT_TRUE(qio::mount_mkdir(home, "d"));
    EXPECT_TRUE(fs::is_directory(r + "/d"));
    pyr_test::write_file(r + "/d/a", "a");
    EXPECT_EQ(qio::mount_query(home, "d"), qio::Ent_Kind::DIRECTORY);
    EXPECT_FALSE(qio::mount_query(home, "d/missing").has_value());
    EXPECT_EQ(qio::mount_abspath(home, "d/a"), root("home") + "/d/a");
    EXPECT_FALSE(qio::mount_abspath(home, "d/missing").has_value());
    EXPECT_TRUE(qio::mount_rename(home, "d/a", "d/b"));
    auto entries = qio::mount_list(home, "d/");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    // Entries carry the bare name, without the directory that was listed.
    EXPECT_EQ((*entries)[0].name, "b");
    EXPECT_FALSE(qio::mount_rmdir(home, "d"));
    EXPECT_TRUE(qio::mount_remove(home, "d/b"));
    EXPECT_TRUE(qio::mount_rmdir(home, "d"));
    EXPECT_FALSE(fs::exists(r + "/d"));
    // The slot is empty, so code using the table has to test it before calling.
    EXPECT_FALSE(qio::MOUNT_PATH.temp);
}

TEST_F(Directory, MountingCreatesTheRootAndNeedsATextSource) {
    const std::string deep = tmp / "new/deeper/root";
    qio::Mount* m = mount_directory("deep", deep);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(qio::write_entire_file(ctx, "deep://f", qio::as_bytes("f")));
    EXPECT_EQ(pyr_test::read_file(deep + "/f"), "f");

    int dummy = 0;
    // The pointer is valid and not null, so the refusal is due to the kind of source, not to its
    // value.
    EXPECT_EQ(qio::mount(ctx, "bad", DIR_FLAGS, qio::MOUNT_PATH, {{}, static_cast<void*>(&dummy)}), nullptr);
    EXPECT_EQ(qio::mount(ctx, "none", DIR_FLAGS, qio::MOUNT_PATH, {}), nullptr);
}

}  // namespace backends_test
}  // namespace
