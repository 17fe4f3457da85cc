// Child processes through the "posix" provider, with real programs.

#include "fixture.hpp"
#include "support/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace {
namespace process_test {

using namespace qio_test;
using qio::Process;
using qio::Process_Flag;
using qio::Process_Flags;

namespace fs = std::filesystem;

size_t open_descriptor_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Polls a condition for up to ten seconds; for effects of a child that
// cannot be waited for (a detached one).
template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class Proc : public Fs {
protected:
    void SetUp() override {
        Fs::SetUp();
        ctx.process_provider = &qio::PROCESS_PROVIDER_POSIX;
    }

    Process* spawn(std::vector<std::string> command, Process_Flags flags = {}, const qio::Environment& env = {}) {
        std::optional<Process*> p = qio::process_spawn(ctx, command, env, flags);
        EXPECT_TRUE(p.has_value()) << command[0];
        return p.value_or(nullptr);
    }
    static std::string read_all(qio::Stream* s) {
        if (!s) return "<no stream>";
        auto bytes = qio::stream_read_all(*s);
        return bytes ? text_of(*bytes) : "<failed>";
    }
    static std::string read_line(qio::Stream* s) {
        std::string line;
        char c;
        while (qio::stream_read(*s, &c, 1) && c != '\n') line += c;
        return line;
    }
    qio::Mount* find_mount(std::string_view label) {
        qts::Recursive_Guard g(ctx.mount_mutex);
        for (const auto& m : ctx.mounts) {
            if (m->label == label) return m.get();
        }
        return nullptr;
    }
    size_t mount_count() {
        qts::Recursive_Guard g(ctx.mount_mutex);
        return ctx.mounts.size();
    }
};

TEST_F(Proc, JoinReportsTheExitStatusOrTheSignal) {
    struct Case {
        std::vector<std::string> command;
        int64_t code;
        int32_t signal;  // what the ending join says ended the child
    } cases[] = {
        {{"true"}, 0, 0},
        {{"false"}, 1, 0},
        {{"/bin/sh", "-c", "exit 2"}, 2, 0},
        {{"sh", "-c", "exit 255"}, 255, 0},
        {{"sh", "-c", "kill -9 $$"}, 9, 9},
        {{"sh", "-c", "kill -TERM $$"}, 15, 15},
        // The same numbers as an exit status and as a signal: only the
        // ending join tells them apart.
        {{"sh", "-c", "exit 11"}, 11, 0},
        {{"sh", "-c", "ulimit -c 0; kill -SEGV $$"}, 11, 11},
    };
    for (const bool ending : {false, true}) {
        for (const Case& c : cases) {
            Process* p = spawn(c.command);
            ASSERT_NE(p, nullptr);
            if (!ending) {
                EXPECT_EQ(qio::process_join(p), c.code) << c.command.back();
                continue;
            }
            const qio::Process_End end = qio::process_join_end(p);
            EXPECT_EQ(end.status, c.code) << c.command.back();
            EXPECT_EQ(end.signal, c.signal) << c.command.back();
        }
    }
    EXPECT_EQ(qio::process_join_end(nullptr).status, -1);
    EXPECT_EQ(qio::process_join(nullptr), -1);
    EXPECT_EQ(qio::process_stdout(nullptr), nullptr);
}

TEST_F(Proc, InputComesBackThroughCatBeyondAPipeBuffer) {
    std::string data(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4096);
    Process* p = spawn({"cat"});
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(qio::process_stdin(p) && qio::process_stdout(p) && qio::process_stderr(p));
    // Both directions at once: cat stops reading while its output is full.
    bool written = false;
    std::thread writer([&] { written = qio::stream_write(*qio::process_stdin(p), qio::as_bytes(data)); });
    std::string echoed(data.size(), '\0');
    const bool read = qio::stream_read(*qio::process_stdout(p), echoed.data(), echoed.size());
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(read);
    EXPECT_TRUE(echoed == data);
    EXPECT_EQ(qio::process_join(p), 0);  // the join closes the input, so cat ends
}

TEST_F(Proc, ErrorHasItsOwnStreamUnlessCombined) {
    const std::vector<std::string> command{"sh", "-c", "echo out; echo err >&2; echo more; exit 3"};
    Process* p = spawn(command);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_all(qio::process_stdout(p)), "out\nmore\n");
    EXPECT_EQ(read_all(qio::process_stderr(p)), "err\n");
    EXPECT_EQ(qio::process_join(p), 3);

    p = spawn(command, {Process_Flag::COMBINE_OUTPUT});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qio::process_stderr(p), nullptr);
    EXPECT_EQ(p->stderr_fd, -1);
    EXPECT_EQ(read_all(qio::process_stdout(p)), "out\nerr\nmore\n");
    EXPECT_EQ(qio::process_join(p), 3);
}

TEST_F(Proc, JoinCannotDeadlockOnOutputNobodyReads) {
    // A megabyte on each stream: far beyond what the pipes hold.
    Process* p = spawn({"sh", "-c", "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; exit 5"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qio::process_join(p), 5);

    p = spawn({"sh", "-c", "head -c 1048576 /dev/zero; echo done >&2"}, {Process_Flag::COMBINE_OUTPUT});
    ASSERT_NE(p, nullptr);
    char first[10];
    ASSERT_TRUE(qio::stream_read(*qio::process_stdout(p), first, sizeof first));  // reads only a little
    EXPECT_EQ(qio::process_join(p), 0);
}

TEST_F(Proc, JoinEndsWithTheChildEvenWhileAGrandchildHoldsItsPipes) {
    Process* p = spawn({"sh", "-c", "sleep 60 & echo $!; exit 4"});
    ASSERT_NE(p, nullptr);
    const pid_t sleeper = static_cast<pid_t>(std::stol(read_line(qio::process_stdout(p))));
    EXPECT_EQ(qio::process_join(p), 4);
    // The grandchild still runs, holding the pipes: the join did not wait for it.
    EXPECT_EQ(::kill(sleeper, 0), 0);
    ::kill(sleeper, SIGKILL);
}

// Output handed to a reader as it comes: both streams told apart, all of
// it (a megabyte, and what the pipes still hold at the end), the child's
// end deciding even while a grandchild holds the pipes, and a deadline.
TEST_F(Proc, OutputGoesToAReaderUntilTheChildEnds) {
    struct Seen {
        std::string out, err;
    } seen;
    const qio::Output_Sink sink = [](void* user, int stream, std::string_view bytes) {
        auto& s = *static_cast<Seen*>(user);
        (stream == 1 ? s.out : s.err).append(bytes);
    };
    Process* p = spawn({"sh", "-c", "head -c 1048576 /dev/zero | tr '\\0' x; echo oops >&2; printf last"});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(qio::process_read_until_exit(*p, sink, &seen));
    EXPECT_EQ(qio::process_join(p), 0);
    EXPECT_EQ(seen.out, std::string(1048576, 'x') + "last");
    EXPECT_EQ(seen.err, "oops\n");

    seen = {};
    p = spawn({"sh", "-c", "sleep 60 & echo $!; exit 4"});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(qio::process_read_until_exit(*p, sink, &seen));
    EXPECT_EQ(qio::process_join(p), 4);
    ::kill(static_cast<pid_t>(std::stol(seen.out)), SIGKILL);

    seen = {};
    p = spawn({"sh", "-c", "echo started; exec sleep 60"});
    ASSERT_NE(p, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(qio::process_read_until_exit(*p, sink, &seen, qts::monotonic_raw_ns() + 300'000'000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(seen.out, "started\n");
    EXPECT_TRUE(qio::process_terminate(p));
    EXPECT_EQ(qio::process_join(p), SIGKILL);
}

TEST_F(Proc, ChildrenInheritOnlyTheirPipes) {
    // A descriptor opened without close-on-exec, as other code may do.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const int high = ::dup2(stray, 60);
    ASSERT_EQ(high, 60);

    Process* p = spawn({"ls", "/proc/self/fd"});
    ASSERT_NE(p, nullptr);
    for (int fd : {p->stdin_fd, p->stdout_fd, p->stderr_fd}) {
        EXPECT_GE(fd, 3);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
    // 0, 1 and 2 are the pipes; 3 is the directory ls itself reads.
    EXPECT_EQ(read_all(qio::process_stdout(p)), "0\n1\n2\n3\n");
    EXPECT_EQ(read_all(qio::process_stderr(p)), "");
    EXPECT_EQ(qio::process_join(p), 0);
    ::close(stray);
    ::close(high);
}

TEST_F(Proc, DetachedChildrenRunOnTheirOwnAndLeaveNothingBehind) {
    const std::string pid_file = tmp / "pid";
    const std::string fd_file = tmp / "fds";
    const int stray = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(stray, 0);
    const size_t mounts = mount_count();
    std::optional<Process*> p =
        qio::process_spawn(ctx, std::vector<std::string>{"sh", "-c", R"(echo $$ > "$1.part"; mv "$1.part" "$1"; exec ls /proc/self/fd > "$2")", "sh", pid_file, fd_file},
                           {}, {Process_Flag::DETACHED});
    ::close(stray);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, nullptr);
    EXPECT_EQ(mount_count(), mounts);  // no pipes, no mount

    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }));
    const std::string pid = pyr_test::read_file(pid_file).substr(0, pyr_test::read_file(pid_file).find('\n'));
    // Once it ends it is reaped: no zombie stays in the process table.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + pid); })) << pid;
    EXPECT_EQ(pyr_test::read_file(fd_file), "0\n1\n2\n3\n");
}

TEST_F(Proc, TheEnvironmentIsExactlyWhatWasAskedFor) {
    // Found through this process's PATH although the child has none.
    Process* p = spawn({"env"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_all(qio::process_stdout(p)), "");
    EXPECT_EQ(qio::process_join(p), 0);

    ctx.environment = {{"A", "1"}, {"B", "2"}};
    p = spawn({"env"}, {}, {{"X", "y"}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_all(qio::process_stdout(p)), "X=y\n");
    EXPECT_EQ(qio::process_join(p), 0);

    p = spawn({"env"}, {Process_Flag::INHERIT_ENVIRONMENT}, {{"B", "3"}, {"C", "has = and spaces"}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_all(qio::process_stdout(p)), "A=1\nB=3\nC=has = and spaces\n");
    EXPECT_EQ(qio::process_join(p), 0);
}

TEST_F(Proc, ArgumentsReachTheProgramUnchanged) {
    // No shell between: quotes, globs and separators arrive as written.
    Process* p = spawn({"printf", "%s|", "a b", "*", "$(id)", "'q'", ";x"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_all(qio::process_stdout(p)), "a b|*|$(id)|'q'|;x|");
    EXPECT_EQ(qio::process_join(p), 0);
}

TEST_F(Proc, AFailedSpawnLeavesNoMountAndNoDescriptor) {
    const size_t fds = open_descriptor_count();
    const size_t mounts = mount_count();
    EXPECT_FALSE(qio::process_spawn(ctx, std::vector<std::string>{"pyrelith-no-such-program"}, {}, {}).has_value());
    EXPECT_FALSE(qio::process_spawn(ctx, std::vector<std::string>{tmp / "missing"}, {}, {}).has_value());
    EXPECT_FALSE(qio::process_spawn(ctx, std::vector<std::string>{}, {}, {}).has_value());
    EXPECT_EQ(open_descriptor_count(), fds);
    EXPECT_EQ(mount_count(), mounts);

    qio::Context bare;  // no provider installed
    EXPECT_FALSE(qio::process_spawn(bare, std::vector<std::string>{"true"}, {}, {}).has_value());
}

TEST_F(Proc, EachChildHasAMountUntilItIsJoined) {
    const size_t fds = open_descriptor_count();
    Process* p = spawn({"cat"});
    ASSERT_NE(p, nullptr);
    const std::string label = fmt::format("pid:{}", p->pid);
    qio::Mount* m = find_mount(label);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->operations, &qio::MOUNT_OPERATIONS);
    EXPECT_TRUE(m->flags.has(qio::Mount_Flag::AUTO_UNMOUNT));
    EXPECT_EQ(m->statistics.opened_files.load(), 3u);
    EXPECT_EQ(qio::process_stdout(p)->mount, m);
    EXPECT_EQ(qio::process_stdout(p)->path, "1");
    // The streams own the descriptors: nobody else can open them again.
    EXPECT_FALSE(qio::stream_open_file(ctx, label + "://1", {qio::File_Flag::READ}));
    EXPECT_FALSE(qio::stream_open_file(ctx, label + "://7", {qio::File_Flag::READ}));

    ASSERT_TRUE(qio::stream_write(*qio::process_stdin(p), qio::as_bytes("ping\n")));
    EXPECT_EQ(read_line(qio::process_stdout(p)), "ping");
    EXPECT_EQ(qio::process_join(p), 0);
    EXPECT_EQ(find_mount(label), nullptr);
    EXPECT_EQ(open_descriptor_count(), fds);
}

TEST_F(Proc, TerminateKillsAndTheJoinReportsTheSignal) {
    Process* p = spawn({"cat"});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(qio::process_terminate(p));
    EXPECT_EQ(qio::process_join(p), 9);

    p = spawn({"sleep", "60"}, {Process_Flag::COMBINE_OUTPUT});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(qio::process_terminate(p));
    EXPECT_EQ(qio::process_join(p), 9);
    EXPECT_FALSE(qio::process_terminate(nullptr));
}

// A shell that waits for a program it started, as a script run after an
// export does: killed alone, it leaves the program running; leading a
// group of its own, the group goes with it.
TEST_F(Proc, TerminateEndsTheWholeGroupOfAChildThatLeadsOne) {
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "own group" : "this process's group");
        Process* p = spawn({"sh", "-c", "sleep 60 & echo $!; wait"},
                           group ? Process_Flags{Process_Flag::NEW_PROCESS_GROUP} : Process_Flags{});
        ASSERT_NE(p, nullptr);
        const pid_t sleeper = static_cast<pid_t>(std::stol(read_line(qio::process_stdout(p))));
        EXPECT_EQ(::getpgid(p->pid) == p->pid, group);
        EXPECT_EQ(::getpgid(sleeper), ::getpgid(p->pid)) << "the shell's program is in its group";
        EXPECT_TRUE(qio::process_terminate(p));
        EXPECT_EQ(qio::process_join(p), 9);
        if (group) {
            EXPECT_TRUE(eventually([&] { return pyr_test::process_ended(sleeper); }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(pyr_test::process_ended(sleeper));
            ::kill(sleeper, SIGKILL);
        }
    }
}

// The live processes of a process group.
std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<pyr_test::Process_State> s = pyr_test::process_state(pid_t(std::stol(name)));
        if (s && s->group == group && s->state != 'Z') out.push_back(pid_t(std::stol(name)));
    }
    return out;
}

// A supervised command ends the supervisor as it ends itself (its status, the
// signal that killed it); one that cannot start says so, with 127; it runs in
// a group of its own, which terminate ends as a whole.
TEST_F(Proc, ASupervisedCommandEndsAsItsCommandDoes) {
    ctx.process_supervisor = {QIO_CHILD};
    struct Case {
        std::vector<std::string> command;
        int64_t status;
        std::string output;
    };
    const Case cases[] = {
        {{"sh", "-c", "echo out; exit 3"}, 3, "out\n"},
        {{"sh", "-c", "kill -TERM $$"}, SIGTERM, ""},
        {{"no-such-program-here"}, 127, "no-such-program-here could not be started: " + std::string(std::strerror(ENOENT)) + "\n"},
    };
    for (const Case& c : cases) {
        Process* p = spawn(c.command, {Process_Flag::COMBINE_OUTPUT, Process_Flag::SUPERVISED});
        ASSERT_NE(p, nullptr) << c.command[0];
        EXPECT_EQ(read_all(qio::process_stdout(p)), c.output) << c.command.back();
        EXPECT_EQ(qio::process_join(p), c.status) << c.command.back();
    }

    Process* p = spawn({"sh", "-c", "sleep 60 & echo $!; wait"}, {Process_Flag::SUPERVISED});
    ASSERT_NE(p, nullptr);
    const pid_t sleeper = static_cast<pid_t>(std::stol(read_line(qio::process_stdout(p))));
    const pid_t group = ::getpgid(sleeper);
    EXPECT_NE(group, ::getpgid(p->pid)) << "not the supervisor's group";
    EXPECT_NE(group, ::getpgid(0)) << "not this process's group";
    EXPECT_TRUE(qio::process_terminate(p));
    EXPECT_EQ(qio::process_join(p), 9);
    EXPECT_TRUE(eventually([&] { return group_members(group).empty(); }));
}

// The supervisor's parent dies outright (SIGKILL): the command's whole group
// goes with it. A supervisor whose parent is gone before it asked to die
// with it starts nothing.
TEST_F(Proc, ASupervisedGroupEndsWithAParentThatIsKilled) {
    const std::string marker = tmp / "group", never = tmp / "never";
    Process* parent = spawn({QIO_CHILD, "supervised", "/bin/sh", "-c",
                             "echo $$ > " + marker + "; sleep 60; echo never > " + never});
    ASSERT_NE(parent, nullptr);
    pid_t group = 0;
    ASSERT_TRUE(eventually([&] {
        const std::string text = pyr_test::read_file(marker);
        if (!text.ends_with("\n")) return false;
        group = pid_t(std::stol(text));
        return group_members(group).size() == 2;  // the shell and its sleep
    }));
    EXPECT_TRUE(qio::process_terminate(parent));
    EXPECT_EQ(qio::process_join(parent), 9);
    EXPECT_TRUE(eventually([&] { return group_members(group).empty(); }));
    EXPECT_FALSE(fs::exists(never));

    // Started for a parent that is not its parent: nothing runs.
    const std::string started = tmp / "started";
    Process* orphan = spawn({QIO_CHILD, std::string(qio::process_supervisor_flag), std::to_string(::getppid()), "/bin/sh",
                             "-c", "echo started > " + started});
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(qio::process_join(orphan), 126);
    EXPECT_FALSE(fs::exists(started));
}

TEST_F(Proc, WritingToAChildThatStoppedReadingFailsQuietly) {
    Process* p = spawn({"sh", "-c", "exec 0<&-; echo closed"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read_line(qio::process_stdout(p)), "closed");  // its input is gone now
    // Without care the write would raise SIGPIPE and end this test program.
    std::string data(1 << 20, 'x');
    EXPECT_FALSE(qio::stream_write(*qio::process_stdin(p), qio::as_bytes(data)));
    EXPECT_FALSE(qio::process_stdin(p)->ok);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    EXPECT_EQ(qio::process_join(p), 0);
}

TEST_F(Proc, SpawnLogsTheCommandList) {
    Process* p = spawn({"sh", "-c", "exit 0"});
    ASSERT_NE(p, nullptr);
    qio::process_join(p);
    EXPECT_NE(std::find(logs.lines.begin(), logs.lines.end(), R"(Spawning: ["sh", "-c", "exit 0"])"),
              logs.lines.end());
}

TEST_F(Proc, ThreadsSpawnAndJoinAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < 8; ++r) {
                const std::string word = fmt::format("t{}r{}", t, r);
                std::optional<Process*> p =
                    qio::process_spawn(ctx, std::vector<std::string>{"sh", "-c", "cat; echo \"$0\"", word}, {}, {});
                if (!p || !*p) {
                    ++failures;
                    continue;
                }
                Process* proc = *p;
                if (!qio::stream_write(*qio::process_stdin(proc), qio::as_bytes(word + "\n"))) ++failures;
                if (read_line(qio::process_stdout(proc)) != word) ++failures;
                if (qio::process_join(proc) != 0) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (const auto& m : ctx.mounts) EXPECT_FALSE(m->label.starts_with("pid:")) << m->label;
}

TEST_F(Proc, DiscardedErrorNeitherMixesInNorBlocksTheChild) {
    // Far more on standard error than a pipe holds, before the one output line.
    Process* p = spawn({"sh", "-c", "head -c 1048576 /dev/zero >&2; echo out; exit 4"},
                       {Process_Flag::DISCARD_ERROR});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qio::process_stderr(p), nullptr);
    EXPECT_EQ(p->stderr_fd, -1);
    EXPECT_EQ(read_all(qio::process_stdout(p)), "out\n");
    EXPECT_EQ(qio::process_join(p), 4);
}

TEST_F(Proc, ChildrenGetSigpipeBackEvenWhenThisProcessIgnoresIt) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved{};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
    // A shell cannot undo a signal it was started with ignored, so the
    // child only dies of it when the spawn restored the default action.
    Process* p = spawn({"sh", "-c", "kill -PIPE $$; exit 0"});
    const int64_t code = p ? qio::process_join(p) : -2;
    sigaction(SIGPIPE, &saved, nullptr);
    EXPECT_EQ(code, SIGPIPE);
}

TEST_F(Proc, ChildrenStartWithNoSignalBlockedOrIgnored) {
    // This thread blocks one signal and the process ignores two: none of it
    // reaches the child, which reports its own state.
    sigset_t block, saved_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved_mask), 0);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved_hup{}, saved_pipe{};
    sigaction(SIGHUP, &ignore, &saved_hup);
    sigaction(SIGPIPE, &ignore, &saved_pipe);
    Process* p = spawn({"cat", "/proc/self/status"});
    const std::string status = read_all(p ? qio::process_stdout(p) : nullptr);
    if (p) qio::process_join(p);
    sigaction(SIGHUP, &saved_hup, nullptr);
    sigaction(SIGPIPE, &saved_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    // The C library's own real-time signals (32 and 33) are its business.
    auto standard_signals = [&](std::string_view field) -> uint64_t {
        const size_t at = status.find(std::string(field) + ":\t");
        if (at == std::string::npos) return ~uint64_t(0);
        return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16) & 0x7fffffffu;
    };
    EXPECT_EQ(standard_signals("SigBlk"), 0u) << status;
    EXPECT_EQ(standard_signals("SigIgn"), 0u) << status;
}

// The provider of a platform without child processes: a spawn is a
// programming error, not a failure to report.
TEST_F(Proc, TheNullProviderStopsOnSpawnAndHasNoStreams) {
    const qio::Process_Provider& null = qio::PROCESS_PROVIDER_NULL;
    EXPECT_EQ(null.name, "null");
    EXPECT_EQ(null.join(nullptr), 1);
    EXPECT_EQ(null.stdin(nullptr), nullptr);
    EXPECT_EQ(null.stdout(nullptr), nullptr);
    EXPECT_EQ(null.stderr(nullptr), nullptr);
    EXPECT_EQ(null.terminate, nullptr);
    EXPECT_EQ(null.running, nullptr);
    ctx.process_provider = &null;
    const std::vector<std::string> command = {"true"};
    EXPECT_DEATH(qio::process_spawn(ctx, command, {}, {}), "Missing process implementation");
}

}  // namespace process_test
}  // namespace
