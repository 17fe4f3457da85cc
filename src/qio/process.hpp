#pragma once
// Child processes with piped standard streams.
//
// A process provider starts a child from an argument vector (never through a
// shell; the program is looked up through the parent's PATH), exposes its
// standard input, output and error as streams and waits for it. The "posix"
// provider serves each child's pipes through a mount "pid:N" whose files
// "0", "1" and "2" are the three streams; the mount goes away by itself when
// the last of them is closed.
//
// A child inherits nothing but the pipes it was given: descriptors 0, 1 and 2
// are its pipes (or, detached, the parent's own standard streams) and every
// other descriptor is closed in it. It starts with every signal at its
// default action and none blocked, whatever this process ignores (SIGPIPE)
// or the spawning thread blocks.

#include "qio/mount.hpp"
#include "qio/stream.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qio {

struct Context;

enum class Process_Flag : uint8_t {
    COMBINE_OUTPUT = 0,       // standard error goes to the output pipe; there is no error stream
    INHERIT_ENVIRONMENT = 1,  // the environment starts from the context's `environment`
    DETACHED = 2,             // no pipes, no record: shares the parent's streams, cannot be joined
    DISCARD_ERROR = 3,        // standard error goes to /dev/null; there is no error stream
    // The child leads a process group of its own, which its children join:
    // `terminate` kills the whole group, not only the child.
    NEW_PROCESS_GROUP = 4,
    // As NEW_PROCESS_GROUP, and the group ends with this process however it
    // ends (SIGKILL included): the child is started by a supervisor, the
    // context's `process_supervisor` (`process_supervisor_main`), which
    // dies with the thread that spawned it, then kills the child's group
    // and reaps what it leaves. Spawn it from a thread that lives as long as
    // the child may run (the main thread). `terminate` asks the supervisor
    // to end the group. Without a supervisor program, NEW_PROCESS_GROUP alone.
    SUPERVISED = 5,
};
using Process_Flags = Bit_Set<Process_Flag>;

using Environment = std::map<std::string, std::string, std::less<>>;

// How a joined child ended. An exit status and a signal's number share
// `status`; `signal` tells them apart (a child that exits with 11 did not
// crash).
struct Process_End {
    int64_t status = -1;  // what `process_join` gives: exit status, signal number, or -1
    int32_t signal = 0;   // the signal that ended the child; 0 when it exited or waiting failed
};

// One running child. Its streams belong to the record: read and write them,
// but never close them; `join` does.
struct Process {
    Context* ctx = nullptr;  // its provider serves join and the stream accessors
    int32_t pid = 0;
    bool group_leader = false;  // started with NEW_PROCESS_GROUP: its group's id is `pid`
    bool supervised = false;    // `pid` is the supervisor of the command's group (SUPERVISED)
    // A supervised child's report pipe (the parent's end), and what it said:
    // the command's group, and whether the supervisor saw the command end.
    int32_t report_fd = -1;
    int32_t command_group = 0;
    bool report_read = false;
    bool command_ended = false;
    int32_t stdin_fd = -1;  // the parent's ends of the pipes; -1 when absent
    int32_t stdout_fd = -1;
    int32_t stderr_fd = -1;
    Stream* stdin = nullptr;
    Stream* stdout = nullptr;
    Stream* stderr = nullptr;  // null with COMBINE_OUTPUT or DISCARD_ERROR
};

struct Process_Provider {
    std::string_view name;
    // nullopt on failure; a null process for a detached child.
    std::optional<Process*> (*spawn)(Context& ctx, std::span<const std::string> command,
                                     const Environment& environment, Process_Flags flags);
    // Closes standard input, waits for the child and frees the record: the
    // exit status, the number of the signal that ended the child, or -1 when
    // waiting failed. Output the caller has not read is drained meanwhile,
    // so a child blocked on a full pipe cannot hold the join up.
    int64_t (*join)(Process* p);
    // Kills the child (SIGKILL), with its whole process group when it leads
    // one (a supervised child's supervisor does that, then ends as the
    // child did); the caller still joins it, which then returns 9. Only
    // before the join (until then the group's id cannot be taken by anyone
    // else).
    bool (*terminate)(Process* p);
    Stream* (*stdin)(Process* p);
    Stream* (*stdout)(Process* p);
    Stream* (*stderr)(Process* p);
    bool (*running)(Process* p);
    // As `join`, saying whether a signal ended the child; optional (without
    // it, a join says no signal).
    Process_End (*join_end)(Process* p);
};

extern const Process_Provider PROCESS_PROVIDER_POSIX;
// For a platform without child processes: spawning stops the program with
// "Missing process implementation", joining gives 1, there are no streams.
// Nothing installs it.
extern const Process_Provider PROCESS_PROVIDER_NULL;

// The backend "process" of the "pid:N" mounts. A request's source is the
// process record; each of "0", "1" and "2" opens once, and its stream then
// owns the descriptor.
extern const Mount_Operations MOUNT_OPERATIONS;

// The first argument after the program that makes it a supervisor, and the
// supervisor's whole process: arguments are the program, the flag, the
// parent's process id and the command (program and arguments). It asks to
// die with its parent, and gives up at once when that parent is gone
// already; it starts the command (looked up through PATH, never through a
// shell) in a process group of its own, with its own standard streams and
// environment. When the command ends it ends the same way (its exit status,
// or the signal that killed it). When its parent dies, or on SIGTERM, SIGINT
// or SIGHUP, it kills the command's whole group, reaps what is left (at
// most `supervisor_reap_ns`) and ends as the command did. A command that
// cannot be started: a line on standard error and status 127.
// Descriptor 3, when open, is its report pipe to the parent (kept from the
// command): "group <id>\n" once the command runs, "ended\n" just before the
// supervisor ends as it meant to. A pipe that closes without "ended" tells
// the parent that the supervisor itself was killed, and which group nobody
// ends any more.
inline constexpr std::string_view process_supervisor_flag = "--supervise-group";
inline constexpr int64_t supervisor_reap_ns = 2'000'000'000;
int process_supervisor_main(std::span<const std::string_view> args);

// Logs "Spawning: [...]" with the command list and starts it through the
// context's provider. The command is the program followed by its arguments.
std::optional<Process*> process_spawn(Context& ctx, std::span<const std::string> command,
                                      const Environment& environment, Process_Flags flags);
// Through the provider of the process's own context. A supervised child
// whose supervisor was killed (its report ends without "ended") has its
// command's group killed here (SIGKILL): nothing else would end it.
int64_t process_join(Process* p);
// As `process_join`, with whether a signal ended the child.
Process_End process_join_end(Process* p);
// For a supervised child whose supervisor has ended (after
// `process_read_until_exit` said so; it waits for the report pipe's end):
// whether the supervisor was killed while the command ran, in which case the
// command's group is killed here at once. `group` takes the group's id (0
// when the supervisor died before it could say). False for any other child.
bool process_supervisor_lost(Process& p, int32_t* group = nullptr);
bool process_terminate(Process* p);
// Whether the child ends within `limit` nanoseconds (it is not reaped: join
// it afterwards, after `process_terminate` when it did not end).
bool process_ends_within(const Process& p, int64_t limit);
// Hands what the child writes to its output (stream 1) and error (stream 2)
// pipes to `sink`, in the pieces the pipes deliver, until the child has ended (then what the
// pipes still hold as well) or the monotonic clock passes `deadline_ns`
// (0: no deadline). True when the child ended. It is not reaped: join it
// afterwards, after `process_terminate` when it did not end. A grandchild
// that keeps the pipes open does not hold it up.
using Output_Sink = void (*)(void* user, int stream, std::string_view bytes);
bool process_read_until_exit(Process& p, Output_Sink sink, void* user, int64_t deadline_ns = 0);
// Closes the child's standard input (it sees the end of its input) before
// the join, which would close it.
void process_close_input(Process& p);
Stream* process_stdin(Process* p);
Stream* process_stdout(Process* p);
Stream* process_stderr(Process* p);

}  // namespace qio
