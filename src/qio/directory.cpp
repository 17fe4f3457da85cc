// The "path" backend: one native directory seen as a file system of its own.
// A path within the mount is the root, "/" and the path; every operation
// works on the context's "sys" mount. The join is plain text: ".." walks out
// of the root as it would natively, so names from outside data must go
// through path_join_confined first.

#include "qio/qio.hpp"

namespace qio {
namespace {

struct Directory {
    std::string root;
};

std::string eval_path(const Mount& m, std::string_view path) {
    const auto* d = static_cast<const Directory*>(m.instance);
    std::string full = d->root;
    full += '/';
    full += path;
    if (full.back() == '/') full.pop_back();
    return full;
}

Mount* sys_of(Mount& m) { return m.ctx ? m.ctx->sys_mount : nullptr; }

Stream* stream_of(File f) { return static_cast<Stream*>(f); }

std::optional<void*> path_init(Context& ctx, const Mount_Request& request) {
    const auto* root = std::get_if<std::string>(&request.source);
    if (!root) return std::nullopt;
    // A root that cannot be created still mounts; its operations fail later.
    make_tree(ctx, *root);
    return new Directory{*root};
}

// As path_init, but a missing root stays missing: the mount lists nothing
// until someone makes the directory.
std::optional<void*> existing_path_init(Context&, const Mount_Request& request) {
    const auto* root = std::get_if<std::string>(&request.source);
    if (!root) return std::nullopt;
    return new Directory{*root};
}

void path_fini(Context&, void* instance) { delete static_cast<Directory*>(instance); }

std::optional<File> path_open(Mount& m, std::string_view path, File_Flags flags) {
    Mount* sys = sys_of(m);
    if (!sys) return std::nullopt;
    Stream_Ptr s = stream_open_file_on(*m.ctx, *sys, eval_path(m, path),
                                       File_Flags::from_bits(flags.bits & FILE_FLAG_BACKEND_BITS),
                                       Cache_Policy{4096, 256});
    if (!s) return std::nullopt;
    return s.release();
}

bool path_close(Mount&, File file) { return stream_close(stream_of(file)); }

uint64_t path_read_at(Mount&, File file, void* dst, uint64_t size, uint64_t offset) {
    return stream_read_at(*stream_of(file), dst, size, offset);
}

uint64_t path_write_at(Mount&, File file, const void* src, uint64_t size, uint64_t offset) {
    return stream_write_at(*stream_of(file), src, size, offset);
}

std::optional<uint64_t> path_stat(Mount&, File file) { return stream_size(*stream_of(file)); }

bool path_truncate(Mount&, File file, uint64_t size) { return stream_truncate(*stream_of(file), size); }

bool path_flush(Mount&, File file) { return stream_flush(*stream_of(file)); }

bool path_ready(Mount&, File) { return true; }

void path_reset(Mount&, File file) { stream_reset(*stream_of(file)); }

bool path_remove(Mount& m, std::string_view path) {
    Mount* sys = sys_of(m);
    return sys && mount_remove(*sys, eval_path(m, path));
}

bool path_rename(Mount& m, std::string_view old_path, std::string_view new_path) {
    Mount* sys = sys_of(m);
    return sys && mount_rename(*sys, eval_path(m, old_path), eval_path(m, new_path));
}

std::optional<std::vector<Ent>> path_list(Mount& m, std::string_view path) {
    Mount* sys = sys_of(m);
    if (!sys) return std::nullopt;
    return mount_list(*sys, eval_path(m, path));
}

bool path_mkdir(Mount& m, std::string_view path) {
    Mount* sys = sys_of(m);
    return sys && mount_mkdir(*sys, eval_path(m, path));
}

bool path_rmdir(Mount& m, std::string_view path) {
    Mount* sys = sys_of(m);
    return sys && mount_rmdir(*sys, eval_path(m, path));
}

std::optional<Ent_Kind> path_query(Mount& m, std::string_view path) {
    Mount* sys = sys_of(m);
    if (!sys) return std::nullopt;
    return mount_query(*sys, eval_path(m, path));
}

std::optional<std::string> path_abspath(Mount& m, std::string_view path) {
    Mount* sys = sys_of(m);
    if (!sys) return std::nullopt;
    return mount_abspath(*sys, eval_path(m, path));
}

// The two directory tables differ only in whether mounting creates the root.
constexpr Mount_Operations path_operations(std::optional<void*> (*init)(Context&, const Mount_Request&)) {
    return {
        .name = "path",
        .init = init,
        .fini = path_fini,
        .open = path_open,
        .temp = nullptr,
        .close = path_close,
        .read_at = path_read_at,
        .write_at = path_write_at,
        .stat = path_stat,
        .truncate = path_truncate,
        .flush = path_flush,
        .ready = path_ready,
        .reset = path_reset,
        .remove = path_remove,
        .rename = path_rename,
        .list = path_list,
        .mkdir = path_mkdir,
        .rmdir = path_rmdir,
        .query = path_query,
        .abspath = path_abspath,
    };
}

}  // namespace

const Mount_Operations MOUNT_PATH = path_operations(path_init);
const Mount_Operations MOUNT_PATH_EXISTING = path_operations(existing_path_init);

}  // namespace qio
