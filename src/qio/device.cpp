// The "dev" backend: two read-only pseudo-files. "null" reads as endless
// zero bytes; "random" reads the kernel's random device. Names are compared
// byte for byte, without a leading "/".
//
// Open files carry no state: the handle is a small number in the pointer's
// place (1 "null", 2 "random").

#include "qio/qio.hpp"

#include <cstring>

namespace qio {
namespace {

constexpr uintptr_t DEV_NULL = 1;
constexpr uintptr_t DEV_RANDOM = 2;

uintptr_t handle_of(File f) { return reinterpret_cast<uintptr_t>(f); }
File as_file(uintptr_t h) { return reinterpret_cast<File>(h); }

struct Device {
    Stream* random = nullptr;  // "/dev/random" on the "sys" mount
};

std::optional<void*> dev_init(Context& ctx, const Mount_Request&) {
    if (!ctx.sys_mount) return std::nullopt;
    // Uncached: every read must return fresh bytes, and reads from several
    // threads then go straight to the descriptor with nothing shared.
    Stream_Ptr random = stream_open_file_on(ctx, *ctx.sys_mount, "/dev/random", {File_Flag::READ}, Cache_Policy{0, 0});
    if (!random) return std::nullopt;
    return new Device{random.release()};
}

void dev_fini(Context&, void* instance) {
    auto* d = static_cast<Device*>(instance);
    stream_close(d->random);
    delete d;
}

std::optional<File> dev_open(Mount&, std::string_view path, File_Flags flags) {
    if (flags.has(File_Flag::WRITE) || flags.has(File_Flag::CREATE)) return std::nullopt;
    if (path == "random") return as_file(DEV_RANDOM);
    if (path == "null") return as_file(DEV_NULL);
    return std::nullopt;
}

bool dev_close(Mount&, File f) { return handle_of(f) != 0; }

uint64_t dev_read_at(Mount& m, File f, void* dst, uint64_t size, uint64_t offset) {
    switch (handle_of(f)) {
        case DEV_NULL:
            std::memset(dst, 0, size);
            return size;
        case DEV_RANDOM: {
            // The backend read of the native stream, not stream_read_at: the
            // stream is shared by every open "random" file and its ok flag
            // must not be written from several threads.
            Stream& random = *static_cast<Device*>(m.instance)->random;
            Mount& sys = *random.mount;
            return sys.operations->read_at(sys, random.file, dst, size, offset);
        }
        default:
            return 0;
    }
}

uint64_t dev_write_at(Mount&, File, const void*, uint64_t, uint64_t) { return 0; }

std::optional<uint64_t> dev_stat(Mount&, File) { return std::nullopt; }

bool dev_truncate(Mount&, File, uint64_t) { return false; }

bool dev_flush(Mount&, File) { return false; }

bool dev_ready(Mount&, File) { return true; }

bool dev_remove(Mount&, std::string_view) { return false; }

bool dev_rename(Mount&, std::string_view, std::string_view) { return false; }

std::optional<std::vector<Ent>> dev_list(Mount&, std::string_view) { return std::nullopt; }

bool dev_mkdir(Mount&, std::string_view) { return false; }

bool dev_rmdir(Mount&, std::string_view) { return false; }

std::optional<Ent_Kind> dev_query(Mount&, std::string_view path) {
    if (path == "null" || path == "random") return Ent_Kind::FILE;
    return std::nullopt;
}

// The cleaned path, only when cleaning left it as it was.
std::optional<std::string> dev_abspath(Mount&, std::string_view path) {
    std::string clean = path_clean(path);
    if (clean != path) return std::nullopt;
    return clean;
}

}  // namespace

const Mount_Operations MOUNT_DEV = {
    .name = "dev",
    .init = dev_init,
    .fini = dev_fini,
    .open = dev_open,
    .temp = nullptr,
    .close = dev_close,
    .read_at = dev_read_at,
    .write_at = dev_write_at,
    .stat = dev_stat,
    .truncate = dev_truncate,
    .flush = dev_flush,
    .ready = dev_ready,
    .reset = nullptr,
    .remove = dev_remove,
    .rename = dev_rename,
    .list = dev_list,
    .mkdir = dev_mkdir,
    .rmdir = dev_rmdir,
    .query = dev_query,
    .abspath = dev_abspath,
};

}  // namespace qio
