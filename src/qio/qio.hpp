#pragma once
// The virtual file system: one context with a table of named mounts. A
// virtual path is a mount name, "://" and a path within that mount
// ("home://logs/", "exe://config.ini"); a path without "://" is a native
// path on the "sys" mount.
//
// Lock order: the mount table's `mount_mutex` before a mount's own `lock`.
// Operations that take a virtual path resolve it under `mount_mutex`,
// release it, and then work on the mount under the mount's lock.

#include "qio/dialog.hpp"
#include "qio/mount.hpp"
#include "qio/process.hpp"
#include "qio/stream.hpp"
#include "qts/qts.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qio {

enum class Platform_Path : uint8_t { EXE = 0, CWD = 1, HOME = 2 };
std::string_view platform_path_name(Platform_Path p);

// The backend the "net" mount uses until the network client provides its
// own: it mounts, and every open fails with a "not available" message.
extern const Mount_Operations MOUNT_NET_UNAVAILABLE;

struct Context {
    qts::Context* qts_ctx = nullptr;
    Environment environment;                                      // read once at start-up
    std::array<std::string, 3> platform_paths;                    // by Platform_Path
    qts::Recursive_Mutex mount_mutex;  // guards mounts and mount_aliases (and the dialog providers)
    std::vector<std::unique_ptr<Mount>> mounts;  // in mounting order
    std::map<std::string, std::string, std::less<>> mount_aliases;  // alias scheme -> mount name
    Mount* mem_mount = nullptr;
    Mount* dev_mount = nullptr;
    Mount* net_mount = nullptr;
    Mount* sys_mount = nullptr;
    Mount* exe_mount = nullptr;
    Mount* cwd_mount = nullptr;
    Mount* home_mount = nullptr;
    std::vector<Registered_Dialog_Provider> dialog_providers;  // registration order, "null" last
    int64_t dialog_provider = 0;                                 // index of the current one
    const Process_Provider* process_provider = nullptr;
    // The supervisor of SUPERVISED children: a program (with its first
    // arguments) that runs `process_supervisor_main` when given
    // `process_supervisor_flag`, such as this program itself
    // ("/proc/self/exe"). Empty: those children start without one.
    std::vector<std::string> process_supervisor;
    // The program (with its first arguments) that shows a GTK chooser when
    // given `file_chooser_flag` (`file_chooser_main`), such as this program
    // itself ("/proc/self/exe"). Empty: the "gtk3" provider shows nothing.
    std::vector<std::string> chooser_program;
    // What the program asks of every chooser (qio/dialog.hpp).
    Dialog_Hooks dialog_hooks;
    // What `mount_net` (and so `init`) mounts as "net", and the request its
    // `init` receives; the network client sets its own backend here before
    // `init`. Processes without it keep the placeholder.
    const Mount_Operations* net_operations = &MOUNT_NET_UNAVAILABLE;
    Mount_Request net_request;
    // Whether files on the "net" mount may be opened: a project's paths must
    // not make the program connect to hosts nobody allowed. The application
    // clears it unless the user allows network paths; the backend refuses
    // every open (naming the host) while it is clear.
    std::atomic<bool> net_allowed{true};
};

// Sets the context up: ignores SIGPIPE process-wide (a write into a closed
// pipe or socket fails instead of ending the program), mounts "sys", "dev"
// and "mem", reads the environment from /proc/self/environ and the platform
// paths, mounts the directory mounts "exe", "cwd" and "home", mounts "net"
// with the aliases "http" and "https", installs the "posix" process provider
// and registers the file-dialog providers. A failed mount tears the context
// down again and returns false, except "net": without it the rest works and
// an error is logged. Stops the process when neither XDG_DATA_HOME nor HOME
// is set.
bool init(Context& ctx, qts::Context* tasks);
// Unmounts everything in reverse mounting order (a mount with files still
// open stays, its refusal is printed, and the others go on), then releases
// the dialog providers, the aliases, the environment and the paths.
void fini(Context& ctx);

// Mounts `net_operations` as "net" (read-only) with `net_request`, stores it
// as `net_mount` and registers "http" and "https" as its aliases. When the
// backend refuses, logs that web paths cannot be opened and returns null.
Mount* mount_net(Context& ctx);

// The host a path on the "net" mount names (its first element, without a
// user name or password), when the path resolves to that mount and network
// paths are not allowed; nothing otherwise.
std::optional<std::string> net_path_refused(Context& ctx, std::string_view path);
// The host of a "net" mount path: up to the first "/", "?" or "#", after
// the last "@".
std::string_view net_host(std::string_view mount_path);

// Mounting. A refusal (alias name, duplicate name, failed or missing init)
// returns null and logs nothing.
Mount* mount(Context& ctx, std::string_view name, Mount_Flags flags, const Mount_Operations& ops,
             const Mount_Request& request);
Mount* mount_unlocked(Context& ctx, std::string_view name, Mount_Flags flags, const Mount_Operations& ops,
                      const Mount_Request& request);
// The caller holds mount_mutex. Refuses (printing why) while files are open.
void unmount_unlocked(Context& ctx, Mount& m);
// Publishes a block of memory as a new file "/tmp/N" of a "mem" mount (N the
// lowest free number) and returns that path. Without `copy` the file reads
// the caller's block in place: it must outlive the file and cannot be
// written through the mount. With `copy` (or without a block) the file owns
// its bytes; without a block it starts empty with room for `size` bytes.
// Open the path on the same mount, read it and close it: the close deletes
// the file and frees its number. Fails on a mount that is not "mem".
std::optional<std::string> mem_fs_link(Mount& mem, const void* data, uint64_t size, bool copy);

// Adds alias -> target only when the alias is new, the target is no alias
// and a mount labelled target exists.
void register_mount_alias(Context& ctx, std::string_view alias, std::string_view target);

struct Resolved {
    Mount* mount = nullptr;
    std::string path;  // within the mount
};
// The caller holds mount_mutex.
std::optional<Resolved> find_mount_for_path_unlocked(Context& ctx, std::string_view path);
std::string path_to_forward_slashes(std::string_view path);

// Whole files. Writing on the "sys" mount (and so on "exe", "cwd", "home")
// goes to a temporary file in the target's directory that is synced and then
// renamed over the target, so the old file survives any failure; devices and
// other special files are written in place. Every write, sync and close is
// checked.
// A path that names no file (`not_a_file`) is refused without being opened.
std::optional<std::vector<uint8_t>> read_entire_file(Context& ctx, std::string_view path);
// A failed write leaves the system's reason (an errno value, never 0) in
// `error` when one is given.
bool write_entire_file(Context& ctx, std::string_view path, std::span<const uint8_t> bytes, int* error = nullptr);
inline std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What the native files (the "sys" mount and every mount over it) are
// doing now, on any thread: how many writes, syncs, truncations, renames,
// removals and folder creations are in progress, and when the last of them
// began or ended. A sync on slow storage takes seconds; a watch over the
// process's end tells a write taking its time from a step that hangs.
struct Storage_Activity {
    int in_progress = 0;
    std::chrono::steady_clock::time_point last_change{};
};
Storage_Activity storage_activity();

// Directories and paths.
std::optional<std::vector<Ent>> list(Context& ctx, std::string_view path);
bool remove(Context& ctx, std::string_view path);
// Creates every directory level of the path; reports nothing.
void make_tree(Context& ctx, std::string_view path);
bool exists(Context& ctx, std::string_view path);
// What `path` names when it is something other than a file whose bytes can
// be read: "a directory", "a device", "a pipe (FIFO)", "a socket" or "a
// loop of symbolic links" (a native path is looked at without being opened:
// opening a pipe waits for a peer, and a device may never end or may act
// when opened). Empty for a file, for what does not exist (the open says so)
// and for mounts that hold only files and directories and name neither. The
// files of the "dev" mount are devices.
std::string_view not_a_file(Context& ctx, std::string_view path);
std::string path_basename(Context& ctx, std::string_view path);
std::string path_dirname(Context& ctx, std::string_view path);
std::optional<std::string> path_absname(Context& ctx, std::string_view path);

// Lexical clean of a slash-separated path: runs of "/" fold, "." elements go,
// an element followed by ".." goes with it, ".." right after the root goes,
// a trailing "/" goes except for the root, and an empty result is ".".
std::string path_clean(std::string_view path);

// Joins a name that comes from outside data (an archive entry, a cache key,
// a label in an export name) below `base`, a virtual or native directory.
// The name is cleaned lexically with "\" read as "/"; it is refused when it
// is absolute, climbs above `base` with "..", names nothing, holds a NUL
// byte or holds "://". Symbolic links inside `base` are not looked at.
std::optional<std::string> path_join_confined(std::string_view base, std::string_view name);

}  // namespace qio
