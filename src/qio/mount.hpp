#pragma once
// The backend side of the virtual file system: flag sets, directory entries,
// the mount record and the procedure table every mount backend fills in.
//
// A backend is a static `Mount_Operations` table. The core holds the mount's
// `lock` around open, temp, close and the path operations; calls on an open
// file (read_at, write_at, stat, truncate, flush, ready, reset) come without
// it, possibly from several threads at once on different files. Paths handed
// to a backend are paths within the mount with forward slashes. A slot a
// backend does not support stays empty and every call through the core then
// fails (false, nothing, or for `reset` no effect).

#include "qts/sync.hpp"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qio {

struct Context;
struct Mount;

// A set of flags of enumeration E, stored in 8 bits; the enumerators are bit numbers.
template <class E>
struct Bit_Set {
    uint8_t bits = 0;

    constexpr Bit_Set() = default;
    constexpr Bit_Set(std::initializer_list<E> flags) {
        for (E f : flags) bits = static_cast<uint8_t>(bits | mask(f));
    }
    static constexpr Bit_Set from_bits(uint8_t b) {
        Bit_Set s;
        s.bits = b;
        return s;
    }
    static constexpr uint8_t mask(E f) { return static_cast<uint8_t>(1u << static_cast<unsigned>(f)); }

    constexpr bool has(E f) const { return (bits & mask(f)) != 0; }
    constexpr Bit_Set with(E f) const { return from_bits(static_cast<uint8_t>(bits | mask(f))); }
    constexpr Bit_Set without(E f) const { return from_bits(static_cast<uint8_t>(bits & ~mask(f))); }
    constexpr bool operator==(const Bit_Set&) const = default;
};

// Open flags. Backends see only READ..APPEND; the three above are options the
// stream keeps for itself (TEMPORARY and CACHED are set by the stream layer).
enum class File_Flag : uint8_t {
    READ = 0,
    WRITE = 1,
    CREATE = 2,  // with WRITE: create the file, or empty it when it exists
    APPEND = 3,  // the stream starts at the file's size
    TEMPORARY = 4,          // remove the file whenever the stream is closed
    REMOVE_ON_FAILURE = 5,  // remove the file at close when the stream's ok flag is clear
    CACHED = 6,             // the stream has a page cache
};
using File_Flags = Bit_Set<File_Flag>;
// The four bits a backend's `open` receives.
inline constexpr uint8_t FILE_FLAG_BACKEND_BITS = 0x0f;

enum class Mount_Flag : uint8_t {
    READ = 0,
    WRITE = 1,
    AUTO_UNMOUNT = 2,  // unmounted when the last file open on it is closed
    RECURSIVE = 3,     // paths are made absolute through `abspath` and resolved again
};
using Mount_Flags = Bit_Set<Mount_Flag>;

enum class Ent_Kind : uint8_t { FILE = 0, DIRECTORY = 1 };

// One directory entry; times are nanoseconds since the Unix epoch.
struct Ent {
    std::string name;
    Ent_Kind kind = Ent_Kind::FILE;
    int64_t mtime = 0;
    int64_t atime = 0;
    bool operator==(const Ent&) const = default;
};

// The argument of a backend's `init`: a directory or archive path, an open
// stream or process record, or nothing.
struct Mount_Request {
    File_Flags flags;
    std::variant<std::monostate, std::string, void*> source;
};

struct Mount_Statistics {
    std::atomic<uint64_t> wr_bytes{0};      // bytes written through write_at
    std::atomic<uint64_t> rd_bytes{0};      // bytes read through read_at
    std::atomic<uint64_t> total_files{0};   // files opened so far
    std::atomic<uint64_t> opened_files{0};  // files open now
};

// A backend's handle of one open file. Its meaning is the backend's own: a
// pointer, or a small number stored in the pointer's place.
using File = void*;

struct Temp_File {
    File file = nullptr;
    std::string path;  // within the mount; empty when the file has no name
};

// The 19 slots, in this order, and the optional `failed`. Results that may
// fail are optional or bool.
struct Mount_Operations {
    std::string_view name;

    // Builds the backend state of one mount; nullopt refuses the mount. Runs
    // inside the mount operation with the table locked and may use the context
    // (resolve paths, open files, mount further file systems).
    std::optional<void*> (*init)(Context& ctx, const Mount_Request& request);
    // Releases the state; called once, after the mount left the table, with
    // the table and the mount's lock held.
    void (*fini)(Context& ctx, void* instance);
    std::optional<File> (*open)(Mount& m, std::string_view path, File_Flags flags);
    // A new file of its own open for reading and writing, gone once closed.
    std::optional<Temp_File> (*temp)(Mount& m);
    // The open count is lowered only when this returns true.
    bool (*close)(Mount& m, File file);
    // Up to `size` bytes at the absolute offset; 0 is end of data or failure.
    uint64_t (*read_at)(Mount& m, File file, void* dst, uint64_t size, uint64_t offset);
    // Up to `size` bytes at the absolute offset; 0 is failure.
    uint64_t (*write_at)(Mount& m, File file, const void* src, uint64_t size, uint64_t offset);
    // The file's current size; nullopt when it is unknown.
    std::optional<uint64_t> (*stat)(Mount& m, File file);
    bool (*truncate)(Mount& m, File file, uint64_t size);
    bool (*flush)(Mount& m, File file);
    // Whether the content is available now (false while a download runs).
    bool (*ready)(Mount& m, File file);
    // Clears the file's error state.
    void (*reset)(Mount& m, File file);
    bool (*remove)(Mount& m, std::string_view path);
    bool (*rename)(Mount& m, std::string_view old_path, std::string_view new_path);
    std::optional<std::vector<Ent>> (*list)(Mount& m, std::string_view path);
    bool (*mkdir)(Mount& m, std::string_view path);
    bool (*rmdir)(Mount& m, std::string_view path);
    // nullopt when nothing exists at the path.
    std::optional<Ent_Kind> (*query)(Mount& m, std::string_view path);
    // The absolute form of a path; for directory mounts a native path.
    std::optional<std::string> (*abspath)(Mount& m, std::string_view path);
    // Whether the file's content cannot be had at all (a download that
    // failed): a read that returns nothing is then a failure, not the end of
    // the data. Empty for backends whose files always have content.
    bool (*failed)(Mount& m, File file) = nullptr;
};

// One mounted file system. Lives from a successful mount until a successful unmount.
struct Mount {
    Context* ctx = nullptr;
    const Mount_Operations* operations = nullptr;
    Mount_Flags flags;
    void* instance = nullptr;  // the backend's state, as returned by its init
    std::string label;         // the mount's name
    qts::Recursive_Mutex lock;  // held around open, temp, close and path operations
    Mount_Statistics statistics;
};

// Native Linux files, one to one ("sys"); the only backend with `temp`.
extern const Mount_Operations MOUNT_SYS;
// A native directory seen as a file system of its own ("path"); the
// directory mounts "exe", "cwd" and "home" use it with RECURSIVE.
extern const Mount_Operations MOUNT_PATH;
// The same kind ("path") over a directory that mounting never creates.
extern const Mount_Operations MOUNT_PATH_EXISTING;
// Two read-only pseudo-files ("dev"): "null", endless zero bytes, and
// "random", the kernel's random device. Neither has a size.
extern const Mount_Operations MOUNT_DEV;
// Files in memory ("mem"), indexed by a path tree, and caller blocks linked
// in as "/tmp/N" (see `mem_fs_link`).
extern const Mount_Operations MOUNT_MEM;

// Path operations on one mount: each takes the mount's lock around the slot
// and fails when the slot is empty.
std::optional<Ent_Kind> mount_query(Mount& m, std::string_view path);
std::optional<std::string> mount_abspath(Mount& m, std::string_view path);
std::optional<std::vector<Ent>> mount_list(Mount& m, std::string_view path);
bool mount_remove(Mount& m, std::string_view path);
bool mount_rename(Mount& m, std::string_view old_path, std::string_view new_path);
bool mount_mkdir(Mount& m, std::string_view path);
bool mount_rmdir(Mount& m, std::string_view path);

}  // namespace qio
