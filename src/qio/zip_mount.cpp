// The "zip" backend: mounting, the archive directory, opening and closing
// entries and the slots on open files and paths.

#include "qio/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <vector>

namespace qio {
namespace {

constexpr Cache_Policy ARCHIVE_CACHE{4096, 256};
constexpr uint64_t INFLATE_CHUNK = 65536;

Zip_Archive& archive_of(Mount& m) { return *static_cast<Zip_Archive*>(m.instance); }
Zip_File& file_of(File f) { return *static_cast<Zip_File*>(f); }

// Changes need a mount made with WRITE over an archive opened for writing.
// The caller holds the archive's mutex (a removal replaces the stream).
bool writable_unlocked(Mount& m) {
    const Zip_Archive& a = archive_of(m);
    return m.flags.has(Mount_Flag::WRITE) && a.stream && a.stream->flags.has(File_Flag::WRITE);
}

// A failed read or write clears the stream's sticky ok flag. Every use of
// the archive stream seeks first, so clearing it again keeps one bad entry
// from failing every later operation of the mount.
void recover(Stream& s) { stream_reset(s); }

// Decodes raw DEFLATE data of `compressed` bytes at the source's position
// into the destination, in bounded chunks. Output beyond `limit` bytes (the
// size the archive declares) fails, as does data that ends early.
bool inflate_entry(Stream& src, Stream& dst, uint64_t compressed, uint64_t limit) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[INFLATE_CHUNK]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[INFLATE_CHUNK]);
    if (!in || !out) return false;
    uint64_t remaining = compressed;
    uint64_t produced = 0;
    // A call that filled the whole output buffer may hold more output back
    // even when it consumed every input byte, so the loop goes on without
    // new input as long as the previous call filled the buffer.
    bool filled = false;
    for (;;) {
        if (z.avail_in == 0 && remaining > 0) {
            const uint64_t n = std::min(remaining, INFLATE_CHUNK);
            if (!stream_read(src, in.get(), n)) return false;
            remaining -= n;
            z.next_in = in.get();
            z.avail_in = static_cast<uInt>(n);
        } else if (z.avail_in == 0 && !filled) {
            return false;  // all input consumed, no output pending: the stream never ended
        }
        z.next_out = out.get();
        z.avail_out = static_cast<uInt>(INFLATE_CHUNK);
        const int ret = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR: no progress was possible, so the data is cut short.
        if (ret != Z_OK && ret != Z_STREAM_END) return false;
        const uint64_t have = INFLATE_CHUNK - z.avail_out;
        if (have > limit - produced) return false;
        produced += have;
        if (have != 0 && !stream_write(dst, out.get(), have)) return false;
        if (ret == Z_STREAM_END) return true;
        filled = z.avail_out == 0;
    }
}

// Fills `dst` (empty, at position 0) with the decoded content of the entry.
bool zip_read_unlocked(Zip_Archive& a, const Zip_Entry& e, Stream& dst) {
    Stream& src = *a.stream;
    bool good = stream_seek(src, static_cast<uint64_t>(e.offset));
    // Some writers store an empty file as DEFLATE without any data.
    const bool empty = e.compressed_size == 0 && e.uncompressed_size == 0;
    if (good && !empty) {
        good = e.deflated ? inflate_entry(src, dst, static_cast<uint64_t>(e.compressed_size),
                                          static_cast<uint64_t>(e.uncompressed_size))
                          : stream_copy(dst, src, static_cast<uint64_t>(e.uncompressed_size));
    }
    if (!good) recover(src);
    return good;
}

// Reads the central directory of the archive stream into `entries` and
// `tree`. Besides the record checks, every entry's data must lie before the
// central directory and every central record before the end record, so
// later reads and rewrites never run off the archive.
bool read_directory(Stream& s, Zip_Entries& entries, Path_Tree& tree) {
    const std::optional<Zip_Footer> footer = find_central_directory_footer(s);
    if (!footer) return false;
    const Zip_End_Record& end = footer->record;
    if (end.disk_records != end.total_records) return false;
    if (end.total_records == 0xFFFF || end.central_size == 0xFFFFFFFF || end.central_offset == 0xFFFFFFFF) {
        return false;  // ZIP64
    }
    const uint64_t cd_offset = end.central_offset;
    const uint64_t cd_end_limit = footer->offset;
    if (cd_offset > cd_end_limit || !stream_seek(s, cd_offset)) return false;

    entries.reserve(end.total_records);
    std::string name;
    uint64_t next = cd_offset;
    for (uint32_t i = 0; i < end.total_records; ++i) {
        Zip_Central_Record c;
        if (!stream_seek(s, next) || !zip_read_central(s, c)) return false;
        if (c.signature != ZIP_CENTRAL_SIGNATURE) return false;
        if (c.method != ZIP_METHOD_STORED && c.method != ZIP_METHOD_DEFLATE) return false;
        if (c.name_length > ZIP_MAX_NAME) return false;
        if (c.flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_DATA_DESCRIPTOR)) return false;
        if (c.compressed_size == 0xFFFFFFFF || c.uncompressed_size == 0xFFFFFFFF || c.local_offset == 0xFFFFFFFF) {
            return false;  // ZIP64
        }
        if (c.method == ZIP_METHOD_STORED && c.compressed_size != c.uncompressed_size) return false;
        name.resize(c.name_length);
        if (!stream_read(s, name.data(), name.size())) return false;
        const uint64_t comment_at = stream_tell(s) + c.extra_length;
        next = comment_at + c.comment_length;
        if (next > cd_end_limit) return false;
        std::string comment(c.comment_length, '\0');
        if (!comment.empty() && (!stream_seek(s, comment_at) || !stream_read(s, comment.data(), comment.size()))) {
            return false;
        }

        Zip_Local_Header l;
        if (uint64_t(c.local_offset) + ZIP_LOCAL_SIZE > cd_offset) return false;
        if (!stream_seek(s, c.local_offset) || !zip_read_local(s, l)) return false;
        if (l.signature != ZIP_LOCAL_SIGNATURE || l.crc32 != c.crc32 || l.compressed_size != c.compressed_size ||
            l.uncompressed_size != c.uncompressed_size || l.name_length != c.name_length || l.method != c.method) {
            return false;
        }
        const uint64_t data_offset = uint64_t(c.local_offset) + ZIP_LOCAL_SIZE + l.name_length + l.extra_length;
        if (data_offset + l.data_size() > cd_offset) return false;

        // Names that could climb out of a directory, or that no cleaned
        // path can reach, stay in the archive but are not shown.
        if (!zip_name_is_safe(name)) continue;
        if (name.back() == '/') {
            if (!tree.add(std::string_view(name).substr(0, name.size() - 1), true)) return false;
            continue;
        }
        Zip_Entry e;
        e.offset = static_cast<int64_t>(data_offset);
        e.compressed_size = l.compressed_size;
        e.uncompressed_size = l.uncompressed_size;
        e.deflated = l.method == ZIP_METHOD_DEFLATE;
        e.mtime = zip_time_to_time(c.time, c.date);
        e.crc32 = c.crc32;
        e.comment = std::move(comment);
        entries.insert_or_assign(name, std::move(e));
        if (!tree.add(name, false)) return false;
    }
    return true;
}

std::string directory_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    return zip_normalize_path(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1));
}

std::optional<File> zip_open_unlocked(Zip_Archive& a, const std::string& path, File_Flags flags) {
    if (!a.stream) return std::nullopt;
    if (flags.has(File_Flag::WRITE)) {
        // A name that could not be stored or shown again is refused here,
        // rather than dropped when the file is closed.
        if (path.size() > ZIP_MAX_NAME || !zip_name_is_safe(path)) return std::nullopt;
        const Path_Tree_Node* node = a.tree.find(path);
        if (node && node->directory && a.entries.find(path) == a.entries.end()) return std::nullopt;
    }
    // A missing entry is said as such (errno), as the native mount says it.
    const auto missing = [] {
        errno = ENOENT;
        return std::nullopt;
    };
    const std::string dir = directory_of(path);
    if (dir != "." && !a.tree.find(dir)) return missing();

    Stream_Ptr temp = stream_temp(*a.ctx);
    if (!temp) return std::nullopt;
    auto file = std::make_unique<Zip_File>();
    file->flags = flags;
    file->path = path;
    file->mtime = qts::realtime_ns();
    if (flags.has(File_Flag::READ) && !flags.has(File_Flag::CREATE)) {
        auto it = a.entries.find(path);
        if (it == a.entries.end()) {
            stream_close(temp);
            return missing();
        }
        if (!zip_read_unlocked(a, it->second, *temp)) {
            stream_close(temp);
            return std::nullopt;
        }
        file->mtime = it->second.mtime;
        file->loaded = true;
    }
    file->stream = std::move(temp);
    return file.release();
}

// ---------------------------------------------------------------------------
// Slots

std::optional<void*> zip_init(Context& ctx, const Mount_Request& request) {
    auto archive = std::make_unique<Zip_Archive>();
    Stream_Ptr stream;
    if (const auto* path = std::get_if<std::string>(&request.source)) {
        const File_Flags open_flags = File_Flags::from_bits(
            request.flags.bits & File_Flags{File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE}.bits);
        stream = stream_open_file(ctx, *path, open_flags, ARCHIVE_CACHE);
    } else if (const auto* p = std::get_if<void*>(&request.source)) {
        stream.reset(static_cast<Stream*>(*p));  // the archive owns it from here
    }
    if (!stream) return std::nullopt;
    if (!zip_open_stream(*archive, ctx, std::move(stream), request.flags)) return std::nullopt;
    return archive.release();
}

void zip_fini(Context&, void* instance) {
    auto* a = static_cast<Zip_Archive*>(instance);
    {
        qts::Mutex_Guard g(a->mutex);
        zip_close_unlocked(*a);
    }
    delete a;
}

std::optional<File> zip_open(Mount& m, std::string_view path, File_Flags flags) {
    Zip_Archive& a = archive_of(m);
    const std::string p = zip_normalize_path(path);
    qts::Mutex_Guard g(a.mutex);
    if (flags.has(File_Flag::WRITE) && !writable_unlocked(m)) return std::nullopt;
    return zip_open_unlocked(a, p, flags);
}

bool zip_close(Mount& m, File f) {
    std::unique_ptr<Zip_File> file(&file_of(f));
    // A file filled from its entry and never changed has nothing new to store.
    bool stored = true;
    if (file->flags.has(File_Flag::WRITE) && !file->discard && !(file->loaded && !file->modified)) {
        Zip_Archive& a = archive_of(m);
        qts::Mutex_Guard g(a.mutex);
        stored = zip_write_unlocked(a, file->path, *file->stream, file->mtime, file->comment);
    }
    const bool closed = stream_close(file->stream);
    return stored && closed;
}

uint64_t zip_read_at(Mount&, File f, void* dst, uint64_t size, uint64_t offset) {
    if (size == 0) return 0;
    return stream_read_at(*file_of(f).stream, dst, size, offset);
}

uint64_t zip_write_at(Mount&, File f, const void* src, uint64_t size, uint64_t offset) {
    Zip_File& file = file_of(f);
    file.mtime = qts::realtime_ns();
    file.modified = true;
    if (size == 0) return 0;
    return stream_write_at(*file.stream, src, size, offset);
}

std::optional<uint64_t> zip_stat(Mount&, File f) { return stream_size(*file_of(f).stream); }

bool zip_truncate(Mount&, File f, uint64_t size) {
    Zip_File& file = file_of(f);
    file.mtime = qts::realtime_ns();
    file.modified = true;
    return stream_truncate(*file.stream, size);
}

bool zip_flush(Mount&, File f) { return stream_flush(*file_of(f).stream); }

bool zip_ready(Mount&, File) { return true; }

void zip_reset(Mount&, File) {}

bool zip_remove(Mount& m, std::string_view path) {
    Zip_Archive& a = archive_of(m);
    const std::string p = zip_normalize_path(path);
    qts::Mutex_Guard g(a.mutex);
    if (!writable_unlocked(m)) return false;
    return zip_remove_unlocked(a, p);
}

bool zip_rename_slot(Mount& m, std::string_view old_path, std::string_view new_path) {
    Zip_Archive& a = archive_of(m);
    {
        qts::Mutex_Guard g(a.mutex);
        if (!writable_unlocked(m)) return false;
    }
    return zip_rename(a, m, zip_normalize_path(old_path), zip_normalize_path(new_path));
}

std::optional<std::vector<Ent>> zip_list(Mount& m, std::string_view path) {
    Zip_Archive& a = archive_of(m);
    const std::string p = zip_normalize_path(path);
    qts::Mutex_Guard g(a.mutex);
    const Path_Tree_Node* dir = a.tree.find(p);
    if (!dir || !dir->directory) return std::nullopt;
    std::vector<Ent> out;
    for (const Path_Tree_Node* child = dir->first_child; child; child = child->next_sibling) {
        Ent e;
        e.name = std::string(path_tree_node_name(*child));
        e.kind = child->directory ? Ent_Kind::DIRECTORY : Ent_Kind::FILE;
        if (!child->directory) {
            if (auto it = a.entries.find(child->path); it != a.entries.end()) e.mtime = e.atime = it->second.mtime;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Directories made here live only in memory until a file is written below them.
bool zip_mkdir(Mount& m, std::string_view path) {
    Zip_Archive& a = archive_of(m);
    const std::string p = zip_normalize_path(path);
    qts::Mutex_Guard g(a.mutex);
    if (!writable_unlocked(m)) return false;
    if (p == "." || a.tree.find(p)) return false;
    if (!zip_name_is_safe(p)) return false;
    return a.tree.add(p, true) != nullptr;
}

bool zip_rmdir(Mount& m, std::string_view path) {
    Zip_Archive& a = archive_of(m);
    const std::string p = zip_normalize_path(path);
    qts::Mutex_Guard g(a.mutex);
    if (!writable_unlocked(m)) return false;
    const Path_Tree_Node* node = a.tree.find(p);
    if (!node || !node->directory || node->first_child) return false;
    return a.tree.remove(p);
}

std::optional<Ent_Kind> zip_query(Mount& m, std::string_view path) {
    Zip_Archive& a = archive_of(m);
    const std::string p = zip_normalize_path(path);
    qts::Mutex_Guard g(a.mutex);
    const Path_Tree_Node* node = a.tree.find(p);
    if (!node) return std::nullopt;
    return node->directory ? Ent_Kind::DIRECTORY : Ent_Kind::FILE;
}

std::optional<std::string> zip_abspath(Mount& m, std::string_view path) {
    Zip_Archive& a = archive_of(m);
    const std::string p = zip_normalize_path(path);
    qts::Mutex_Guard g(a.mutex);
    const Path_Tree_Node* node = a.tree.find(p);
    if (!node) return std::nullopt;
    return node->path;
}

}  // namespace

const Mount_Operations MOUNT_ZIP = {
    .name = "zip",
    .init = zip_init,
    .fini = zip_fini,
    .open = zip_open,
    .temp = nullptr,
    .close = zip_close,
    .read_at = zip_read_at,
    .write_at = zip_write_at,
    .stat = zip_stat,
    .truncate = zip_truncate,
    .flush = zip_flush,
    .ready = zip_ready,
    .reset = zip_reset,
    .remove = zip_remove,
    .rename = zip_rename_slot,
    .list = zip_list,
    .mkdir = zip_mkdir,
    .rmdir = zip_rmdir,
    .query = zip_query,
    .abspath = zip_abspath,
};

// ---------------------------------------------------------------------------
// The archive directory

std::string zip_normalize_path(std::string_view path) { return path_clean(path); }

bool zip_open_stream(Zip_Archive& a, Context& ctx, Stream_Ptr stream, File_Flags flags) {
    a.ctx = &ctx;
    a.stream = std::move(stream);
    a.entries.clear();
    a.tree = Path_Tree();
    if (!a.stream) return false;
    bool good;
    if (flags.has(File_Flag::CREATE)) {
        const auto empty = Zip_End_Record{}.encode();
        good = stream_write(*a.stream, empty.data(), empty.size());
    } else {
        good = read_directory(*a.stream, a.entries, a.tree);
    }
    if (!good) zip_close_unlocked(a);
    return good;
}

void zip_close_unlocked(Zip_Archive& a) {
    a.entries.clear();
    stream_close(a.stream);
    a.tree = Path_Tree();
}

bool zip_read_directory(Stream& s, Zip_Entries& entries, Path_Tree& tree) { return read_directory(s, entries, tree); }

// ---------------------------------------------------------------------------
// Mounting

Mount* mount_zip_from_path(Context& ctx, std::string_view path, std::string_view name, File_Flags flags) {
    const File_Flags open_flags = flags.with(File_Flag::READ);
    // Only an archive opened for writing can take changes.
    Mount_Flags mount_flags{Mount_Flag::READ};
    if (open_flags.has(File_Flag::WRITE)) mount_flags = mount_flags.with(Mount_Flag::WRITE);
    qts::Recursive_Guard g(ctx.mount_mutex);
    return mount_unlocked(ctx, name, mount_flags, MOUNT_ZIP, Mount_Request{open_flags, std::string(path)});
}

Mount* mount_zip_from_data(Context& ctx, std::string_view name, std::span<const uint8_t> data) {
    qts::Recursive_Guard g(ctx.mount_mutex);
    if (!ctx.mem_mount) return nullptr;
    // Refused names are caught here, before the memory file exists, so the
    // stream handed to init is always taken by it.
    if (ctx.mount_aliases.find(name) != ctx.mount_aliases.end()) return nullptr;
    for (const auto& m : ctx.mounts) {
        if (m->label == name) return nullptr;
    }
    Mount& mem = *ctx.mem_mount;
    const std::optional<std::string> path = mem_fs_link(mem, data.data(), data.size(), false);
    if (!path) return nullptr;
    // Closing a linked memory file removes it, so the stream needs no
    // remove-on-close option (which could hit a file linked meanwhile under
    // the freed number).
    Stream_Ptr stream = stream_open_file_on(ctx, mem, *path, {File_Flag::READ}, ARCHIVE_CACHE);
    if (!stream) {
        mount_remove(mem, *path);
        return nullptr;
    }
    return mount_unlocked(ctx, name, {Mount_Flag::READ}, MOUNT_ZIP,
                          Mount_Request{{File_Flag::READ}, static_cast<void*>(stream.release())});
}

}  // namespace qio
