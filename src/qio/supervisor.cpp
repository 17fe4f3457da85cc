// The supervisor of a SUPERVISED child: a small process between this program
// and the child's process group. A group of its own lets the program end
// what a command started (a shell's children too), but only while the
// program runs: killed outright, it leaves the group running, re-parented to
// init. The supervisor asks the kernel for a signal when its parent dies and
// ends the group then.

#include "qio/process.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qio {
namespace {

constexpr int supervisor_bad_arguments = 125;
constexpr int supervisor_orphaned = 126;
constexpr int command_not_started = 127;

// Descriptor 3 is the report pipe to the parent, when the parent gave one.
constexpr int report_fd = 3;
bool reporting = false;

void report(std::string_view line) {
    if (!reporting) return;
    std::string text(line);
    text += '\n';
    // One short write: a pipe takes it whole.
    while (::write(report_fd, text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

// The supervisor ends as it meant to: the parent learns that it need not
// end the command's group itself.
int ending(int status) {
    report("ended");
    return status;
}

// Ends this process as the command ended: its exit status, or the same
// signal (without a core file of its own), so the parent's join tells the
// same story as if it had waited for the command itself.
int end_as(int status) {
    report("ended");
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (!WIFSIGNALED(status)) return 1;
    const int sig = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    return 128 + sig;  // a signal whose default is not to end the process
}

// Kills the command's group and reaps every child until none is left or the
// time is up (a descendant that left the group and still runs); the
// command's own status, or "killed" when it was not reaped.
int end_group(pid_t command) {
    ::kill(-command, SIGKILL);
    int command_status = SIGKILL;  // as waitpid reports "killed by SIGKILL"
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(supervisor_reap_ns);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, WNOHANG);
        if (done == command) command_status = status;
        if (done > 0) continue;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) break;  // no child left
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return command_status;
}

}  // namespace

int process_supervisor_main(std::span<const std::string_view> args) {
    // The report pipe stays with the supervisor: the command must not hold
    // it open after the supervisor is gone.
    reporting = ::fcntl(report_fd, F_SETFD, FD_CLOEXEC) == 0;
    // A parent gone before the last report must not end the supervisor
    // before it has ended the group (the command starts with every signal
    // at its default whatever this process does).
    ::signal(SIGPIPE, SIG_IGN);
    if (args.size() < 4 || args[1] != process_supervisor_flag) return ending(supervisor_bad_arguments);
    pid_t parent = 0;
    const std::string_view p = args[2];
    if (std::from_chars(p.data(), p.data() + p.size(), parent).ec != std::errc{} || parent <= 1)
        return ending(supervisor_bad_arguments);

    // Every signal that ends the group is taken from the queue below, never
    // by a handler: none can arrive between two steps and be lost.
    sigset_t watched;
    sigemptyset(&watched);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&watched, sig);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    // The parent's death becomes a SIGTERM here. A parent that died before
    // the request took effect has already left this process to another:
    // nothing is started then.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) return ending(supervisor_orphaned);
    // What the command leaves when it dies (a shell's children) comes here
    // to be reaped, rather than to init.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    std::vector<std::string> command(args.begin() + 3, args.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return ending(command_not_started);
    sigset_t defaults, none;
    sigfillset(&defaults);
    sigemptyset(&none);
    // A group of its own, every signal at its default, none blocked.
    const bool prepared = posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
                          posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                          posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                          posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                                    POSIX_SPAWN_SETSIGMASK) == 0;
    pid_t child = 0;
    const int spawned = prepared ? posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ) : EINVAL;
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        std::fprintf(stderr, "%s could not be started: %s\n", argv[0], std::strerror(spawned));
        return ending(command_not_started);
    }
    // The command leads its group: the group's id is its process id.
    report("group " + std::to_string(child));

    for (;;) {
        siginfo_t info{};
        const int sig = ::sigwaitinfo(&watched, &info);
        if (sig < 0) continue;
        if (sig != SIGCHLD) return end_as(end_group(child));
        // The command, or an orphan of it that came here, ended.
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(-1, &status, WNOHANG);
            if (done == child) return end_as(status);
            if (done > 0 || (done < 0 && errno == EINTR)) continue;
            break;
        }
    }
}

}  // namespace qio
