// The "sys" backend: paths of the mount are native Linux paths, one to one.
// Every descriptor is opened close-on-exec so that child processes never
// inherit open files.

#include "qio/native.hpp"

#include "qio/qio.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace qio {
namespace {

constexpr long PROC_SUPER_MAGIC_VALUE = 0x9FA0;

int fd_of(File f) { return *static_cast<int*>(f); }

int open_cloexec(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens without waiting (a FIFO would otherwise block the open until a peer
// appears, with the mount's lock held), then makes the descriptor blocking
// again for the transfers, which run without the lock. A FIFO opened for
// writing without a reader fails (ENXIO) instead of waiting.
int open_nowait(const std::string& path, int flags, mode_t mode) {
    const int fd = open_cloexec(path, flags | O_NONBLOCK, mode);
    if (fd < 0) return fd;
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int64_t seconds_to_ns(time_t s) { return static_cast<int64_t>(s) * 1'000'000'000; }

// What `storage_activity` reports: the steps in progress and the time the
// last began or ended (steady clock, in its own ticks).
std::atomic<int> storage_steps{0};
std::atomic<std::chrono::steady_clock::rep> storage_changed{0};

// One step that waits on storage: counted from its start to its end.
class Storage_Step {
public:
    Storage_Step() {
        storage_steps.fetch_add(1);
        storage_changed.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    ~Storage_Step() {
        storage_changed.store(std::chrono::steady_clock::now().time_since_epoch().count());
        storage_steps.fetch_sub(1);
    }
    Storage_Step(const Storage_Step&) = delete;
    Storage_Step& operator=(const Storage_Step&) = delete;
};

// The system's temporary folder: $TMPDIR when it names an absolute path.
std::string temporary_folder(const Mount& m) {
    if (m.ctx) {
        const auto it = m.ctx->environment.find("TMPDIR");
        if (it != m.ctx->environment.end() && it->second.starts_with('/')) return it->second;
    }
    return "/tmp";
}

// No state: every open file is an independent descriptor.
std::optional<void*> sys_init(Context&, const Mount_Request&) { return std::optional<void*>(std::in_place, nullptr); }

void sys_fini(Context&, void*) {}

std::optional<File> sys_open(Mount&, std::string_view path, File_Flags flags) {
    if (flags.bits & ~FILE_FLAG_BACKEND_BITS) return std::nullopt;
    const File_Flags f = flags.without(File_Flag::APPEND);
    int oflags;
    if (f == File_Flags{File_Flag::READ}) {
        oflags = O_RDONLY;
    } else if (f == File_Flags{File_Flag::WRITE}) {
        oflags = O_WRONLY;
    } else if (f == File_Flags{File_Flag::READ, File_Flag::WRITE}) {
        oflags = O_RDWR;
    } else if (f == File_Flags{File_Flag::WRITE, File_Flag::CREATE}) {
        oflags = O_WRONLY | O_CREAT | O_TRUNC;
    } else if (f == File_Flags{File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE}) {
        oflags = O_RDWR | O_CREAT | O_TRUNC;
    } else {
        return std::nullopt;
    }
    const int fd = open_nowait(std::string(path), oflags, 0666);
    if (fd < 0) return std::nullopt;
    return new int(fd);
}

// An unnamed file where the file system makes one; otherwise a named one
// that loses its name at once. Either way no name is left for anyone to
// clean up, whenever the process ends.
std::optional<Temp_File> sys_temp(Mount& m) {
    const std::string folder = temporary_folder(m);
    int fd = open_cloexec(folder, O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) {
        std::string name = folder + "/qio_XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        ::unlink(name.c_str());
    }
    return Temp_File{new int(fd), {}};
}

bool sys_close(Mount&, File file) {
    auto* cell = static_cast<int*>(file);
    // Linux releases the descriptor even when close reports an error.
    ::close(*cell);
    delete cell;
    return true;
}

uint64_t sys_read_at(Mount&, File file, void* dst, uint64_t size, uint64_t offset) {
    if (size == 0) return 0;
    ssize_t n;
    do {
        n = ::pread(fd_of(file), dst, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

uint64_t sys_write_at(Mount&, File file, const void* src, uint64_t size, uint64_t offset) {
    if (size == 0) return 0;
    const Storage_Step step;
    ssize_t n;
    do {
        n = ::pwrite(fd_of(file), src, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

std::optional<uint64_t> sys_stat(Mount&, File file) {
    struct statfs fs;
    // Files under /proc report no usable size; callers then read to the end.
    if (::fstatfs(fd_of(file), &fs) == 0 && static_cast<long>(fs.f_type) == PROC_SUPER_MAGIC_VALUE) {
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool sys_truncate(Mount&, File file, uint64_t size) {
    const Storage_Step step;
    return ::ftruncate(fd_of(file), static_cast<off_t>(size)) == 0;
}

bool sys_flush(Mount&, File file) {
    const Storage_Step step;
    return ::fsync(fd_of(file)) == 0;
}

bool sys_ready(Mount&, File) { return true; }

void sys_reset(Mount&, File) {}

bool sys_remove(Mount&, std::string_view path) {
    const Storage_Step step;
    return std::remove(std::string(path).c_str()) == 0;
}

bool sys_rename(Mount&, std::string_view old_path, std::string_view new_path) {
    const Storage_Step step;
    return std::rename(std::string(old_path).c_str(), std::string(new_path).c_str()) == 0;
}

std::optional<std::vector<Ent>> sys_list(Mount&, std::string_view path) {
    const std::string dir(path);
    const int fd = open_cloexec(dir, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return std::nullopt;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Ent> out;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (e->d_type == DT_REG) {
            Ent ent{std::string(name), Ent_Kind::FILE, 0, 0};
            struct stat st;
            if (::stat(fmt::format("{}/{}", dir, name).c_str(), &st) == 0) {
                ent.mtime = seconds_to_ns(st.st_mtim.tv_sec);
                ent.atime = seconds_to_ns(st.st_atim.tv_sec);
            }
            out.push_back(std::move(ent));
        } else if (e->d_type == DT_DIR) {
            if (name == "." || name == "..") continue;
            out.push_back(Ent{std::string(name), Ent_Kind::DIRECTORY, 0, 0});
        }
        // Links, devices, pipes, sockets and untyped entries are left out.
    }
    ::closedir(d);
    return out;
}

bool sys_mkdir(Mount&, std::string_view path) {
    const Storage_Step step;
    const std::string p(path);
    if (::mkdir(p.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool sys_rmdir(Mount&, std::string_view path) { return ::rmdir(std::string(path).c_str()) == 0; }

std::optional<Ent_Kind> sys_query(Mount&, std::string_view path) {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
    return S_ISDIR(st.st_mode) ? Ent_Kind::DIRECTORY : Ent_Kind::FILE;
}

std::optional<std::string> sys_abspath(Mount&, std::string_view path) {
    char* real = ::realpath(std::string(path).c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

// ---------------------------------------------------------------------------
// Whole-file replacement

bool write_fully(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A name part that no other save picks at the same time; O_EXCL catches the rest.
std::string unique_suffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = (uint64_t(::getpid()) << 32) ^ counter.fetch_add(1) ^ uint64_t(qts::monotonic_raw_ns()) ^
                 (uint64_t(qts::current_tid()) << 16);
    // splitmix64 finaliser: spreads the bits over the whole word.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    return fmt::format("{:012x}", x & 0xffffffffffffull);
}

bool write_in_place(Mount& m, const std::string& path, std::span<const uint8_t> bytes) {
    const Storage_Step step;
    int fd;
    {
        qts::Recursive_Guard g(m.lock);
        fd = open_nowait(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
    if (fd < 0) return false;
    m.statistics.total_files.fetch_add(1);
    bool good = write_fully(fd, bytes.data(), bytes.size());
    if (good) m.statistics.wr_bytes.fetch_add(bytes.size());
    struct stat st;
    // Only regular files can be synced; devices and pipes refuse.
    if (good && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) != 0 && errno != EINVAL) good = false;
    if (::close(fd) != 0) good = false;
    return good;
}

// Temporaries of one target are "<dir>/.<base>.<12 hex digits>.tmp".
bool is_temporary_of(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
    const std::string_view hex = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (hex.size() != 12) return false;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A named temporary in `dir`, created exclusively and locked.
int create_named_temporary(Mount& m, const std::string& dir, const std::string& prefix, std::string& path) {
    qts::Recursive_Guard g(m.lock);
    for (int attempt = 0; attempt < 64; ++attempt) {
        path = fmt::format("{}/{}{}.tmp", dir, prefix, unique_suffix());
        const int fd = open_cloexec(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            (void)::flock(fd, LOCK_EX);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    path.clear();
    return -1;
}

// Gives the unnamed file `fd` a temporary name in `dir`, locked first.
bool link_temporary(Mount& m, int fd, const std::string& dir, const std::string& prefix, std::string& path) {
    (void)::flock(fd, LOCK_EX);
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    qts::Recursive_Guard g(m.lock);
    for (int attempt = 0; attempt < 64; ++attempt) {
        path = fmt::format("{}/{}{}.tmp", dir, prefix, unique_suffix());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) continue;
        // Without /proc, linking by descriptor needs a capability; try it.
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != EEXIST) break;
    }
    path.clear();
    return false;
}

// Removes the temporaries of this target that saves killed half-way left
// behind: a temporary whose lock can be taken belongs to no running save.
void sweep_stale_temporaries(const std::string& dir, const std::string& prefix) {
    const int dfd = open_cloexec(dir, O_RDONLY | O_DIRECTORY, 0);
    if (dfd < 0) return;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (!is_temporary_of(e->d_name, prefix)) continue;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat open_st, name_st;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &open_st) == 0 && S_ISREG(open_st.st_mode) &&
            ::fstatat(dfd, e->d_name, &name_st, AT_SYMLINK_NOFOLLOW) == 0 && name_st.st_ino == open_st.st_ino &&
            name_st.st_dev == open_st.st_dev) {
            ::unlinkat(dfd, e->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

bool native_save(Mount& m, std::string_view path_in, std::span<const uint8_t> bytes, int& error) {
    const Storage_Step step;
    error = 0;
    // The system's reason of the first step that failed, kept past the
    // clean-up that may set errno again.
    const auto fail = [&](int why) {
        if (error == 0) error = why != 0 ? why : EIO;
        return false;
    };
    const auto in_place = [&](const std::string& target) {
        return write_in_place(m, target, bytes) || fail(errno);
    };
    std::string target(path_in);
    if (target.empty()) return fail(ENOENT);
    struct stat st;
    bool exists = false;
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // Replace what the link points at, so the link stays a link.
            char* real = ::realpath(target.c_str(), nullptr);
            if (!real) return in_place(target);  // dangling: nothing to keep
            target = real;
            std::free(real);
            if (::stat(target.c_str(), &st) != 0) return fail(errno);
        }
        exists = true;
        if (!S_ISREG(st.st_mode)) return in_place(target);
    }
    if (target.starts_with("/proc")) return in_place(target);

    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return fail(EISDIR);

    const std::string prefix = fmt::format(".{}.", base.substr(0, 200));
    sweep_stale_temporaries(dir, prefix);

    // The new content is written into an unnamed file where the file system
    // offers one, so a save killed half-way leaves nothing behind; it gets a
    // name only for the moment between linking and renaming. Otherwise a
    // named temporary is used, locked for as long as it is in use so that a
    // later save can tell it from one a killed save left behind.
    auto fill = [&](int fd) {
        m.statistics.total_files.fetch_add(1);
        // Keep the permissions of the file being replaced; file systems that
        // cannot change them keep their own.
        if (exists) (void)::fchmod(fd, st.st_mode & 07777);
        bool good = write_fully(fd, bytes.data(), bytes.size());
        if (good) m.statistics.wr_bytes.fetch_add(bytes.size());
        good = good && ::fsync(fd) == 0;
        if (!good) fail(errno);
        return good;
    };
    std::string temp;
    bool good = false;
    int fd = open_cloexec(dir, O_TMPFILE | O_WRONLY, 0666);
    if (fd >= 0) {
        good = fill(fd);
        if (good && !link_temporary(m, fd, dir, prefix, temp)) {
            // Written but not linkable here: fall back to a named temporary.
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fd = create_named_temporary(m, dir, prefix, temp);
        if (fd < 0) return fail(errno);
        error = 0;  // the unnamed file's failure, if any, is not this one's
        good = fill(fd);
    }
    m.statistics.opened_files.fetch_add(1);

    bool renamed = false;
    {
        qts::Recursive_Guard g(m.lock);
        if (good) {
            renamed = ::rename(temp.c_str(), target.c_str()) == 0;
            if (!renamed) fail(errno);
        }
        if (!renamed && !temp.empty()) ::unlink(temp.c_str());
    }
    // Closed only now: the lock on the temporary lasts until it is renamed.
    if (::close(fd) != 0 && !renamed) good = fail(errno);
    m.statistics.opened_files.fetch_sub(1);
    if (!good || !renamed) return fail(EIO);
    // Make the rename itself durable. The new content is complete and in
    // place at this point, so a directory that cannot be synced does not
    // turn the save into a failure.
    const int dfd = open_cloexec(dir, O_RDONLY | O_DIRECTORY, 0);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

Storage_Activity storage_activity() {
    Storage_Activity a;
    a.in_progress = storage_steps.load();
    a.last_change = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(storage_changed.load()));
    return a;
}

const Mount_Operations MOUNT_SYS = {
    .name = "sys",
    .init = sys_init,
    .fini = sys_fini,
    .open = sys_open,
    .temp = sys_temp,
    .close = sys_close,
    .read_at = sys_read_at,
    .write_at = sys_write_at,
    .stat = sys_stat,
    .truncate = sys_truncate,
    .flush = sys_flush,
    .ready = sys_ready,
    .reset = sys_reset,
    .remove = sys_remove,
    .rename = sys_rename,
    .list = sys_list,
    .mkdir = sys_mkdir,
    .rmdir = sys_rmdir,
    .query = sys_query,
    .abspath = sys_abspath,
};

}  // namespace qio
