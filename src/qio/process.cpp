// The "posix" process provider and the "process" mount backend that serves a
// child's pipes as the files "0", "1" and "2" of its mount "pid:N".

#include "qio/process.hpp"

#include "qio/qio.hpp"
#include "qse/fatal.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

namespace qio {
namespace {

// ---------------------------------------------------------------------------
// Descriptors

class Unique_Fd {
public:
    Unique_Fd() = default;
    explicit Unique_Fd(int fd) : fd_(fd) {}
    ~Unique_Fd() { reset(); }
    Unique_Fd(Unique_Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Unique_Fd& operator=(Unique_Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Unique_Fd read;
    Unique_Fd write;
};

// Moves a descriptor to 3 or above, so that it never collides with the
// child's 0, 1 and 2 while they are being set up (a parent whose own
// standard streams are closed gets those numbers from pipe2), and never
// reads as a null handle.
bool lift(Unique_Fd& fd) {
    if (fd.get() >= 3) return true;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    fd = Unique_Fd(moved);
    return true;
}

bool lift_past(Unique_Fd& fd, int lowest) {
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, lowest);
    if (moved < 0) return false;
    fd = Unique_Fd(moved);
    return true;
}

bool make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read = Unique_Fd(fds[0]);
    p.write = Unique_Fd(fds[1]);
    return lift(p.read) && lift(p.write);
}

class Spawn_Actions {
public:
    Spawn_Actions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~Spawn_Actions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    Spawn_Actions(const Spawn_Actions&) = delete;
    Spawn_Actions& operator=(const Spawn_Actions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// Spawn attributes that start the child as a fresh program would: every
// signal at its default action (this process ignores SIGPIPE, and ignored
// signals would otherwise stay ignored across exec) and none blocked (the
// spawning thread may block some, and the mask would otherwise be inherited).
// With `new_group` the child also leads a process group of its own.
class Spawn_Attributes {
public:
    explicit Spawn_Attributes(bool new_group) {
        if (posix_spawnattr_init(&attributes_) != 0) return;
        initialised_ = true;
        sigset_t defaults, mask;
        sigfillset(&defaults);
        sigemptyset(&mask);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (new_group) flags |= POSIX_SPAWN_SETPGROUP;
        ok_ = posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
              posix_spawnattr_setsigmask(&attributes_, &mask) == 0 &&
              (!new_group || posix_spawnattr_setpgroup(&attributes_, 0) == 0) &&
              posix_spawnattr_setflags(&attributes_, flags) == 0;
    }
    ~Spawn_Attributes() {
        if (initialised_) posix_spawnattr_destroy(&attributes_);
    }
    Spawn_Attributes(const Spawn_Attributes&) = delete;
    Spawn_Attributes& operator=(const Spawn_Attributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool initialised_ = false;
    bool ok_ = false;
};

// ---------------------------------------------------------------------------
// The process mount

File handle_of_fd(int fd) { return reinterpret_cast<File>(static_cast<intptr_t>(fd)); }
int fd_of(File f) { return static_cast<int>(reinterpret_cast<intptr_t>(f)); }

struct Process_Mount {
    int fds[3] = {-1, -1, -1};  // standard input, output, error; -1 once handed to a stream
};

std::optional<void*> process_mount_init(Context&, const Mount_Request& request) {
    void* const* source = std::get_if<void*>(&request.source);
    if (!source || !*source) return std::nullopt;
    const auto* p = static_cast<const Process*>(*source);
    return new Process_Mount{{p->stdin_fd, p->stdout_fd, p->stderr_fd}};
}

void process_mount_fini(Context&, void* instance) { delete static_cast<Process_Mount*>(instance); }

// Each descriptor opens once: the stream that gets it closes it, and a
// second owner would close a number the system may have handed out again.
std::optional<File> process_mount_open(Mount& m, std::string_view path, File_Flags) {
    if (path.empty() || path[0] < '0' || path[0] > '2') return std::nullopt;
    int& slot = static_cast<Process_Mount*>(m.instance)->fds[path[0] - '0'];
    if (slot < 0) return std::nullopt;
    return handle_of_fd(std::exchange(slot, -1));
}

bool process_mount_close(Mount&, File f) {
    const int fd = fd_of(f);
    if (fd < 0) return false;
    // Linux releases the descriptor even when close is interrupted.
    return ::close(fd) == 0 || errno == EINTR;
}

uint64_t process_mount_read_at(Mount&, File f, void* dst, uint64_t size, uint64_t) {
    if (size == 0) return 0;
    ssize_t n;
    do {
        n = ::read(fd_of(f), dst, size);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// A child that has stopped reading makes the write fail with EPIPE; the
// SIGPIPE that comes with it would end this whole process, so it is blocked
// for the write and taken back if the write raised it.
uint64_t process_mount_write_at(Mount&, File f, const void* src, uint64_t size, uint64_t) {
    if (size == 0) return 0;
    sigset_t pipe_set;
    sigset_t saved;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &saved);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
        n = ::write(fd_of(f), src, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EPIPE && !was_pending) {
        const timespec zero{};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

std::optional<uint64_t> process_mount_stat(Mount&, File) { return std::nullopt; }
bool process_mount_truncate(Mount&, File, uint64_t) { return false; }
bool process_mount_flush(Mount&, File) { return false; }
bool process_mount_ready(Mount&, File f) { return f != nullptr; }
void process_mount_reset(Mount&, File) {}
bool process_mount_remove(Mount&, std::string_view) { return false; }
bool process_mount_rename(Mount&, std::string_view, std::string_view) { return false; }
std::optional<std::vector<Ent>> process_mount_list(Mount&, std::string_view) { return std::nullopt; }
bool process_mount_mkdir(Mount&, std::string_view) { return false; }
bool process_mount_rmdir(Mount&, std::string_view) { return false; }

// ---------------------------------------------------------------------------
// The posix provider

int64_t exit_code_of(int status) {
    if ((status & 0x7f) == 0) return (status >> 8) & 0xff;
    return status & 0x7f;
}

void reap(pid_t pid) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A detached child is never joined; a thread of its own waits for it, so
// that it does not linger as a zombie once it ends.
void reap_in_background(pid_t pid) {
    try {
        std::thread(reap, pid).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this process ends.
    }
}

// What the child writes to its output and error pipes goes to `sink` (or is
// discarded) until it has ended or the deadline passes, so that a child
// blocked on a full pipe that nobody reads can finish. The end of the child,
// not the end of the pipes, decides: a grandchild may keep the pipes open
// long after. What the pipes hold when the child has ended is read as well.
bool read_until_exit(Process& p, Output_Sink sink, void* user, int64_t deadline_ns) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
    bool open_pipes[2] = {p.stdout_fd >= 0, p.stderr_fd >= 0};
    const int pipes[2] = {p.stdout_fd, p.stderr_fd};
    char buffer[16384];
    bool ended = false;
    const auto read_ready = [&](bool ending) {
        for (;;) {
            pollfd fds[2];
            int count = 0;
            int pipe_of[2] = {-1, -1};
            for (int k = 0; k < 2; ++k) {
                if (!open_pipes[k]) continue;
                pipe_of[count] = k;
                fds[count++] = {pipes[k], POLLIN, 0};
            }
            if (count == 0 || ::poll(fds, static_cast<nfds_t>(count), 0) <= 0) return;
            bool any = false;
            for (int i = 0; i < count; ++i) {
                if (fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    any = true;
                    if (sink) sink(user, pipe_of[i] + 1, std::string_view(buffer, static_cast<size_t>(n)));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    open_pipes[pipe_of[i]] = false;
                }
            }
            if (!any || !ending) return;
        }
    };
    for (;;) {
        pollfd fds[3];
        int count = 0;
        if (pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
        for (int k = 0; k < 2; ++k)
            if (open_pipes[k]) fds[count++] = {pipes[k], POLLIN, 0};
        int timeout = pidfd >= 0 ? -1 : 20;
        if (deadline_ns > 0) {
            const int64_t left = deadline_ns - qts::monotonic_raw_ns();
            if (left <= 0) break;
            const int left_ms = static_cast<int>(std::min<int64_t>(left / 1'000'000 + 1, 1'000'000));
            timeout = timeout < 0 ? left_ms : std::min(timeout, left_ms);
        }
        // Without a pidfd (old kernels) the child's end is checked between
        // short polls instead.
        const int r = count > 0 ? ::poll(fds, static_cast<nfds_t>(count), timeout) : 0;
        if (r < 0 && errno != EINTR) break;
        if (pidfd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ended = true;
            break;
        }
        if (pidfd < 0) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != 0) {
                ended = true;
                break;
            }
            if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (r > 0) read_ready(false);
        // Nothing can block the child any more and nobody wants its output.
        if (!open_pipes[0] && !open_pipes[1] && !sink && deadline_ns == 0) break;
    }
    if (ended) read_ready(true);
    if (pidfd >= 0) ::close(pidfd);
    return ended;
}

void drain_until_exit(Process& p) {
    if (p.stdout_fd < 0 && p.stderr_fd < 0) return;  // nothing can block the child
    read_until_exit(p, nullptr, nullptr, 0);
}

// After a failure past the start: the child is ended and reaped, so nothing
// of it stays behind. A supervisor is asked to end (it then ends its
// command's group); killed outright it would leave that group running.
void abandon_child(pid_t pid, bool supervised) {
    ::kill(pid, supervised ? SIGTERM : SIGKILL);
    reap(pid);
}

std::optional<Process*> posix_spawn_process(Context& ctx, std::span<const std::string> command,
                                            const Environment& environment, Process_Flags flags) {
    if (command.empty()) return std::nullopt;
    // A supervised command is started by its supervisor, which leads a group
    // of its own (terminal signals meant for this program pass it by) and
    // puts the command in another.
    const bool supervised = flags.has(Process_Flag::SUPERVISED) && !ctx.process_supervisor.empty() &&
                            !flags.has(Process_Flag::DETACHED);
    std::vector<std::string> supervising;
    if (supervised) {
        supervising = ctx.process_supervisor;
        supervising.emplace_back(process_supervisor_flag);
        supervising.push_back(std::to_string(::getpid()));
        supervising.insert(supervising.end(), command.begin(), command.end());
        command = supervising;
    }
    const bool detached = flags.has(Process_Flag::DETACHED);
    const bool combine = flags.has(Process_Flag::COMBINE_OUTPUT);
    const bool discard_error = !combine && flags.has(Process_Flag::DISCARD_ERROR);

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    Environment env;
    if (flags.has(Process_Flag::INHERIT_ENVIRONMENT)) env = ctx.environment;
    for (const auto& [name, value] : environment) env.insert_or_assign(name, value);

    Pipe in, out, err, report;
    if (!detached) {
        if (!make_pipe(in) || !make_pipe(out)) return std::nullopt;
        if (!combine && !discard_error && !make_pipe(err)) return std::nullopt;
    }
    // The supervisor's report goes to its descriptor 3; the write end is
    // moved past 3 so that the duplicate below always clears close-on-exec.
    if (supervised && (!make_pipe(report) || (report.write.get() == 3 && !lift_past(report.write, 4))))
        return std::nullopt;

    std::vector<std::string> env_texts;
    env_texts.reserve(env.size());
    for (const auto& [name, value] : env) env_texts.push_back(fmt::format("{}={}", name, value));
    std::vector<char*> envp;
    envp.reserve(env_texts.size() + 1);
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    Spawn_Actions actions;
    if (!actions.ok()) return std::nullopt;
    // The pipes are close-on-exec, so only the duplicates on 0, 1 and 2
    // reach the child; closing everything from 3 up also keeps out any
    // descriptor that some other code opened without close-on-exec.
    if (!detached) {
        if (posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), 0) != 0 ||
            posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1) != 0 ||
            (discard_error
                 ? posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0)
                 : posix_spawn_file_actions_adddup2(actions.get(), combine ? 1 : err.write.get(), 2)) != 0) {
            return std::nullopt;
        }
    }
    if (supervised && posix_spawn_file_actions_adddup2(actions.get(), report.write.get(), 3) != 0)
        return std::nullopt;
    if (posix_spawn_file_actions_addclosefrom_np(actions.get(), supervised ? 4 : 3) != 0) return std::nullopt;

    // Default dispositions and an empty mask, as programs expect to start.
    const bool new_group = flags.has(Process_Flag::NEW_PROCESS_GROUP) || flags.has(Process_Flag::SUPERVISED);
    Spawn_Attributes attributes(new_group);
    if (!attributes.ok()) return std::nullopt;

    pid_t pid = 0;
    if (const int failed = posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
        failed != 0) {
        errno = failed;  // the caller may say why
        return std::nullopt;
    }

    if (detached) {
        reap_in_background(pid);
        return std::optional<Process*>(std::in_place, nullptr);
    }

    // The child's ends belong to the child now.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    report.write.reset();

    auto record = std::make_unique<Process>();
    record->ctx = &ctx;
    record->pid = pid;
    record->group_leader = new_group;
    record->supervised = supervised;
    record->stdin_fd = in.write.get();
    record->stdout_fd = out.read.get();
    record->stderr_fd = err.read.get();

    Mount* m = mount(ctx, fmt::format("pid:{}", pid), {Mount_Flag::READ, Mount_Flag::WRITE, Mount_Flag::AUTO_UNMOUNT},
                     MOUNT_OPERATIONS, Mount_Request{{File_Flag::READ, File_Flag::WRITE}, record.get()});
    if (!m) {
        abandon_child(pid, supervised);
        return std::nullopt;  // the pipes close with their holders
    }
    // From here the mount's streams own the descriptors they open.
    in.write.release();
    out.read.release();
    err.read.release();
    auto* instance = static_cast<Process_Mount*>(m->instance);
    record->stdin = stream_open_file_on(ctx, *m, "0", {File_Flag::WRITE}).release();
    record->stdout = stream_open_file_on(ctx, *m, "1", {File_Flag::READ}).release();
    const bool error_pipe = !combine && !discard_error;
    if (error_pipe) record->stderr = stream_open_file_on(ctx, *m, "2", {File_Flag::READ}).release();
    if (!record->stdin || !record->stdout || (error_pipe && !record->stderr)) {
        abandon_child(pid, supervised);
        // Descriptors no stream took are closed here; the streams close
        // theirs, and the last one takes the mount away.
        for (int& fd : instance->fds) {
            if (fd >= 0) ::close(std::exchange(fd, -1));
        }
        const bool any_stream = record->stdin || record->stdout || record->stderr;
        stream_close(record->stdin);
        stream_close(record->stdout);
        stream_close(record->stderr);
        if (!any_stream) {
            qts::Recursive_Guard g(ctx.mount_mutex);
            unmount_unlocked(ctx, *m);
        }
        return std::nullopt;
    }
    // Until here a failure closes it with its holder.
    record->report_fd = report.read.release();
    return record.release();
}

Process_End posix_join_end(Process* p) {
    if (!p) return {};
    stream_close(std::exchange(p->stdin, nullptr));  // the child sees the end of its input
    p->stdin_fd = -1;
    drain_until_exit(*p);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(p->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    const Process_End end{r < 0 ? -1 : exit_code_of(status), r >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    // A supervisor that was killed leaves its command's group to this
    // process; the report has ended with it.
    process_supervisor_lost(*p);
    if (p->report_fd >= 0) ::close(std::exchange(p->report_fd, -1));
    // Closing the last stream unmounts "pid:N".
    stream_close(std::exchange(p->stdout, nullptr));
    stream_close(std::exchange(p->stderr, nullptr));
    delete p;
    return end;
}

int64_t posix_join(Process* p) { return posix_join_end(p).status; }

// The child is not reaped before the join, so its id (and its group's) is
// still its own here.
bool posix_terminate(Process* p) {
    if (!p) return false;
    // The supervisor ends the command's group, reaps it and then itself.
    if (p->supervised) return ::kill(p->pid, SIGTERM) == 0;
    if (p->group_leader && ::kill(-p->pid, SIGKILL) == 0) return true;
    return ::kill(p->pid, SIGKILL) == 0;
}

Stream* posix_stdin(Process* p) { return p ? p->stdin : nullptr; }
Stream* posix_stdout(Process* p) { return p ? p->stdout : nullptr; }
Stream* posix_stderr(Process* p) { return p ? p->stderr : nullptr; }

const Process_Provider* provider_of(Process* p) { return p && p->ctx ? p->ctx->process_provider : nullptr; }

}  // namespace

const Mount_Operations MOUNT_OPERATIONS = {
    .name = "process",
    .init = process_mount_init,
    .fini = process_mount_fini,
    .open = process_mount_open,
    .temp = nullptr,
    .close = process_mount_close,
    .read_at = process_mount_read_at,
    .write_at = process_mount_write_at,
    .stat = process_mount_stat,
    .truncate = process_mount_truncate,
    .flush = process_mount_flush,
    .ready = process_mount_ready,
    .reset = process_mount_reset,
    .remove = process_mount_remove,
    .rename = process_mount_rename,
    .list = process_mount_list,
    .mkdir = process_mount_mkdir,
    .rmdir = process_mount_rmdir,
    .query = nullptr,
    .abspath = nullptr,
};

const Process_Provider PROCESS_PROVIDER_POSIX = {
    .name = "posix",
    .spawn = posix_spawn_process,
    .join = posix_join,
    .terminate = posix_terminate,
    .stdin = posix_stdin,
    .stdout = posix_stdout,
    .stderr = posix_stderr,
    .running = nullptr,
    .join_end = posix_join_end,
};

namespace {

[[noreturn]] std::optional<Process*> null_spawn(Context&, std::span<const std::string>, const Environment&,
                                                Process_Flags) {
    qse::fatal_message("Missing process implementation");
}
int64_t null_join(Process*) { return 1; }
Stream* null_stream(Process*) { return nullptr; }

}  // namespace

const Process_Provider PROCESS_PROVIDER_NULL = {
    .name = "null",
    .spawn = null_spawn,
    .join = null_join,
    .terminate = nullptr,
    .stdin = null_stream,
    .stdout = null_stream,
    .stderr = null_stream,
    .running = nullptr,
};

std::optional<Process*> process_spawn(Context& ctx, std::span<const std::string> command,
                                      const Environment& environment, Process_Flags flags) {
    qts::log_info("Spawning: {}", command);
    const Process_Provider* provider = ctx.process_provider;
    if (!provider || !provider->spawn) return std::nullopt;
    return provider->spawn(ctx, command, environment, flags);
}

int64_t process_join(Process* p) {
    const Process_Provider* provider = provider_of(p);
    return provider && provider->join ? provider->join(p) : -1;
}

Process_End process_join_end(Process* p) {
    const Process_Provider* provider = provider_of(p);
    if (provider && provider->join_end) return provider->join_end(p);
    return {process_join(p), 0};
}

bool process_supervisor_lost(Process& p, int32_t* group) {
    if (group) *group = 0;
    if (!p.supervised) return false;
    if (!p.report_read && p.report_fd >= 0) {
        // A few short lines, written before the supervisor ends: read to the
        // pipe's end, which comes with the supervisor's.
        std::string text;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(p.report_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || text.size() > 4096) break;
            text.append(buffer, size_t(n));
        }
        p.report_read = true;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) break;  // a line cut short by the supervisor's death
            const std::string_view line = std::string_view(text).substr(at, end - at);
            at = end + 1;
            if (line == "ended") p.command_ended = true;
            if (line.starts_with("group ")) {
                int32_t id = 0;
                const std::string_view v = line.substr(6);
                if (std::from_chars(v.data(), v.data() + v.size(), id).ec == std::errc{} && id > 1)
                    p.command_group = id;
            }
        }
        // Nobody else ends this group now: its supervisor is gone without
        // having ended it. (The group's processes keep its id until the last
        // of them is gone, so the kill cannot reach anyone else.)
        if (!p.command_ended && p.command_group > 1) ::kill(-p.command_group, SIGKILL);
    }
    if (group) *group = p.command_group;
    return p.report_read && !p.command_ended;
}

bool process_terminate(Process* p) {
    const Process_Provider* provider = provider_of(p);
    return provider && provider->terminate && provider->terminate(p);
}

Stream* process_stdin(Process* p) {
    const Process_Provider* provider = provider_of(p);
    return provider && provider->stdin ? provider->stdin(p) : nullptr;
}

Stream* process_stdout(Process* p) {
    const Process_Provider* provider = provider_of(p);
    return provider && provider->stdout ? provider->stdout(p) : nullptr;
}

Stream* process_stderr(Process* p) {
    const Process_Provider* provider = provider_of(p);
    return provider && provider->stderr ? provider->stderr(p) : nullptr;
}

bool process_read_until_exit(Process& p, Output_Sink sink, void* user, int64_t deadline_ns) {
    return read_until_exit(p, sink, user, deadline_ns);
}

void process_close_input(Process& p) {
    if (!p.stdin) return;
    stream_close(std::exchange(p.stdin, nullptr));
    p.stdin_fd = -1;
}

bool process_ends_within(const Process& p, int64_t limit) {
    const int64_t deadline = qts::monotonic_raw_ns() + limit;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
    for (;;) {
        const int64_t left = deadline - qts::monotonic_raw_ns();
        if (pidfd >= 0) {
            pollfd fd{pidfd, POLLIN, 0};
            const int r = ::poll(&fd, 1, static_cast<int>(std::max<int64_t>(left, 0) / 1'000'000));
            if (r < 0 && errno == EINTR) continue;
            ::close(pidfd);
            return r > 0;
        }
        // Without a pidfd (old kernels) the end is checked between short sleeps.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
        if (info.si_pid != 0) return true;
        if (left <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace qio
