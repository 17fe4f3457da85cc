// The "mem" backend: files held in memory, indexed by a path tree, and
// caller blocks published as numbered files "/tmp/N" so that code which
// reads files can read a block of memory through an ordinary stream.
//
// One plain mutex per mount guards the file map, the tree and the number
// bitmap. Reads, writes, size queries and truncation touch only the file
// record: its open flag gives it to one stream at a time.

#include "qio/path_tree.hpp"
#include "qio/qio.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

namespace qio {
namespace {

struct Mem_FS_File {
    std::atomic<uint8_t> open{0};  // 1 while a stream has the file
    std::string path;
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
    bool owns = true;  // false: a caller's block, which cannot be written or grown
    uint64_t length = 0;
    std::optional<uint64_t> number;  // linked files only: the N of "/tmp/N"
    // Set without the mutex by the stream that owns the file and read by
    // listings under it.
    std::atomic<int64_t> mtime{0};
    std::atomic<int64_t> atime{0};
    std::unique_ptr<uint8_t[]> storage;  // data, when the file owns it
};

struct String_Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Mem_FS {
    qts::Mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<Mem_FS_File>, String_Hash, std::equal_to<>> files;
    Path_Tree tree;
    std::vector<uint64_t> numbers;  // bit b of word w: number 64 * w + b is in use

    Mem_FS() { files.reserve(8); }
};

Mem_FS& fs_of(Mount& m) { return *static_cast<Mem_FS*>(m.instance); }
Mem_FS_File& file_of(File f) { return *static_cast<Mem_FS_File*>(f); }

std::string mem_fs_normalize_path(std::string_view path) { return path_clean(path); }

Mem_FS_File* find_file(Mem_FS& fs, std::string_view path) {
    auto it = fs.files.find(path);
    return it == fs.files.end() ? nullptr : it->second.get();
}

void release_number(Mem_FS& fs, uint64_t number) {
    const uint64_t word = number / 64;
    if (word < fs.numbers.size()) fs.numbers[word] &= ~(uint64_t(1) << (number % 64));
}

// Takes the file out of the map and the tree and frees it; a linked file's
// number becomes free again.
void mem_fs_delete_unlocked(Mem_FS& fs, Mem_FS_File& file) {
    if (file.number) release_number(fs, *file.number);
    fs.tree.remove(file.path);
    auto it = fs.files.find(file.path);
    if (it != fs.files.end() && it->second.get() == &file) fs.files.erase(it);
}

// Sets the length, growing the storage by half again (plus one) as often as
// needed. Bytes between the old and the new length read as zeros, also when
// they lie in storage that a shrink left behind.
bool mem_fs_file_resize(Mem_FS_File& file, uint64_t size) {
    // A caller's block is neither cut nor grown: growing again after a cut
    // would write zeros into memory the mount does not own (and which may
    // be read-only).
    if (!file.owns) return size == file.length;
    if (size > file.capacity) {
        uint64_t capacity = file.capacity;
        while (capacity < size) {
            if (capacity > (std::numeric_limits<uint64_t>::max() - 3) / 3) {
                capacity = size;
                break;
            }
            capacity = (3 * capacity + 3) / 2;
        }
        if (capacity > std::numeric_limits<size_t>::max()) return false;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]());
        if (!grown) return false;
        if (file.length) std::memcpy(grown.get(), file.data, file.length);
        file.storage = std::move(grown);
        file.data = file.storage.get();
        file.capacity = capacity;
    } else if (size > file.length) {
        std::memset(file.data + file.length, 0, size - file.length);
    }
    file.length = size;
    return true;
}

// The lowest free number whose "/tmp/N" names nothing yet; the bitmap grows
// by a word when every number in it is taken.
uint64_t take_free_number(Mem_FS& fs, std::string& path) {
    for (uint64_t w = 0;; ++w) {
        if (w == fs.numbers.size()) fs.numbers.push_back(0);
        uint64_t free_bits = ~fs.numbers[w];
        while (free_bits) {
            const uint64_t b = static_cast<uint64_t>(std::countr_zero(free_bits));
            free_bits &= free_bits - 1;
            const uint64_t number = 64 * w + b;
            path = fmt::format("/tmp/{}", number);
            // A file or directory made through the mount may already use the name.
            if (fs.tree.find(path)) continue;
            fs.numbers[w] |= uint64_t(1) << b;
            return number;
        }
    }
}

std::optional<std::string> mem_fs_link_unlocked(Mem_FS& fs, const void* data, uint64_t size, bool copy) {
    if (size > std::numeric_limits<size_t>::max()) return std::nullopt;
    auto file = std::make_unique<Mem_FS_File>();
    if (data && !copy) {
        file->data = static_cast<uint8_t*>(const_cast<void*>(data));
        file->owns = false;
        file->length = size;
    } else {
        // A copy, or without a block fresh zeroed room for `size` bytes that
        // writes fill from an empty file.
        file->storage.reset(new (std::nothrow) uint8_t[size]());
        if (!file->storage && size) return std::nullopt;
        file->data = file->storage.get();
        if (data) {
            std::memcpy(file->data, data, size);
            file->length = size;
        }
    }
    file->capacity = size;
    const uint64_t number = take_free_number(fs, file->path);
    file->number = number;
    if (!fs.tree.add(file->path, false)) {
        release_number(fs, number);
        return std::nullopt;
    }
    std::string path = file->path;
    fs.files.emplace(path, std::move(file));
    return path;
}

// ---------------------------------------------------------------------------
// Slots

std::optional<void*> mem_init(Context&, const Mount_Request&) { return new Mem_FS; }

void mem_fini(Context&, void* instance) {
    auto* fs = static_cast<Mem_FS*>(instance);
    {
        qts::Mutex_Guard g(fs->mutex);
        // A file still open belongs to its stream; it is left to it.
        for (auto& [path, file] : fs->files) {
            if (file->open.load()) (void)file.release();
        }
        fs->files.clear();
    }
    delete fs;
}

std::optional<File> mem_open(Mount& m, std::string_view path, File_Flags flags) {
    Mem_FS& fs = fs_of(m);
    qts::Mutex_Guard g(fs.mutex);
    // The parent must exist; a file counts as a parent here.
    const size_t slash = path.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
    // A missing file is said as such (errno), as the native mount says it.
    const auto missing = [] {
        errno = ENOENT;
        return std::nullopt;
    };
    if (!fs.tree.find(mem_fs_normalize_path(parent))) return missing();

    Mem_FS_File* file = nullptr;
    if (flags.has(File_Flag::CREATE)) {
        // A directory keeps its name: a file made over it would be listed,
        // queried and removed as the directory.
        // (The root is a directory too: "" and "." name no file.)
        if (const Path_Tree_Node* node = fs.tree.find(path); node && node->directory) return std::nullopt;
        if (Mem_FS_File* old = find_file(fs, path)) {
            if (old->open.load()) return std::nullopt;
            mem_fs_delete_unlocked(fs, *old);
        }
        auto created = std::make_unique<Mem_FS_File>();
        created->path = std::string(path);
        if (!fs.tree.add(path, false)) return std::nullopt;
        file = created.get();
        fs.files.emplace(created->path, std::move(created));
    } else {
        file = find_file(fs, path);
        if (!file) return missing();
    }
    if (flags.has(File_Flag::WRITE) && !file->owns) return std::nullopt;
    if (file->open.exchange(1)) return std::nullopt;  // one stream at a time
    file->atime.store(qts::realtime_ns());
    return file;
}

bool mem_close(Mount& m, File f) {
    Mem_FS_File& file = file_of(f);
    if (!file.number && file.owns) {
        file.open.store(0);
        return true;
    }
    Mem_FS& fs = fs_of(m);
    qts::Mutex_Guard g(fs.mutex);
    mem_fs_delete_unlocked(fs, file);
    return true;
}

uint64_t mem_read_at(Mount&, File f, void* dst, uint64_t size, uint64_t offset) {
    const Mem_FS_File& file = file_of(f);
    if (size == 0 || offset >= file.length) return 0;
    const uint64_t n = std::min(size, file.length - offset);
    std::memcpy(dst, file.data + offset, n);
    return n;
}

uint64_t mem_write_at(Mount&, File f, const void* src, uint64_t size, uint64_t offset) {
    Mem_FS_File& file = file_of(f);
    if (size == 0) return 0;
    if (!file.owns) return 0;  // a caller's block is read-only through the mount
    file.mtime.store(qts::realtime_ns());
    if (offset > std::numeric_limits<uint64_t>::max() - size) return 0;
    if (offset + size > file.length && !mem_fs_file_resize(file, offset + size)) return 0;
    std::memcpy(file.data + offset, src, size);
    return size;
}

std::optional<uint64_t> mem_stat(Mount&, File f) { return file_of(f).length; }

bool mem_truncate(Mount&, File f, uint64_t size) {
    Mem_FS_File& file = file_of(f);
    file.mtime.store(qts::realtime_ns());
    return mem_fs_file_resize(file, size);
}

bool mem_flush(Mount&, File) { return true; }

bool mem_ready(Mount&, File) { return true; }

void mem_reset(Mount&, File) {}

bool mem_remove(Mount& m, std::string_view path) {
    Mem_FS& fs = fs_of(m);
    const std::string p = mem_fs_normalize_path(path);
    qts::Mutex_Guard g(fs.mutex);
    Mem_FS_File* file = find_file(fs, p);
    if (!file || file->open.load()) return false;
    mem_fs_delete_unlocked(fs, *file);
    return true;
}

// An existing closed file at the new path is replaced, as a native rename
// does; an open one, or a directory there, makes the rename fail. Missing
// parents of the new path appear as directories.
bool mem_rename(Mount& m, std::string_view old_path, std::string_view new_path) {
    Mem_FS& fs = fs_of(m);
    const std::string from = mem_fs_normalize_path(old_path);
    const std::string to = mem_fs_normalize_path(new_path);
    qts::Mutex_Guard g(fs.mutex);
    Mem_FS_File* file = find_file(fs, from);
    if (!file) return false;
    if (from == to) return !file->open.load();
    if (to == ".") return false;
    // Held "open" while it moves, so no stream can take it meanwhile.
    if (file->open.exchange(1)) return false;
    auto release = [&](bool result) {
        file->open.store(0);
        return result;
    };
    if (const Path_Tree_Node* node = fs.tree.find(to); node && node->directory) return release(false);
    if (Mem_FS_File* target = find_file(fs, to)) {
        if (target->open.load()) return release(false);
        mem_fs_delete_unlocked(fs, *target);
    }
    if (!fs.tree.remove(from)) return release(false);
    if (!fs.tree.add(to, false)) {
        fs.tree.add(from, false);
        return release(false);
    }
    auto node = fs.files.extract(from);
    node.key() = to;
    node.mapped()->path = to;
    fs.files.insert(std::move(node));
    return release(true);
}

std::optional<std::vector<Ent>> mem_list(Mount& m, std::string_view path) {
    Mem_FS& fs = fs_of(m);
    const std::string p = mem_fs_normalize_path(path);
    qts::Mutex_Guard g(fs.mutex);
    const Path_Tree_Node* dir = fs.tree.find(p);
    if (!dir || !dir->directory) return std::nullopt;
    std::vector<Ent> out;
    for (const Path_Tree_Node* c = dir->first_child; c; c = c->next_sibling) {
        Ent e{std::string(path_tree_node_name(*c)), c->directory ? Ent_Kind::DIRECTORY : Ent_Kind::FILE, 0, 0};
        if (!c->directory) {
            if (const Mem_FS_File* file = find_file(fs, c->path)) {
                e.mtime = file->mtime.load();
                e.atime = file->atime.load();
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool mem_mkdir(Mount& m, std::string_view path) {
    Mem_FS& fs = fs_of(m);
    const std::string p = mem_fs_normalize_path(path);
    qts::Mutex_Guard g(fs.mutex);
    if (const Path_Tree_Node* node = fs.tree.find(p)) return node->directory;
    return fs.tree.add(p, true) != nullptr;
}

bool mem_rmdir(Mount& m, std::string_view path) {
    Mem_FS& fs = fs_of(m);
    const std::string p = mem_fs_normalize_path(path);
    qts::Mutex_Guard g(fs.mutex);
    const Path_Tree_Node* node = fs.tree.find(p);
    if (!node || node == &fs.tree.root() || !node->directory || node->first_child) return false;
    return fs.tree.remove(p);
}

std::optional<Ent_Kind> mem_query(Mount& m, std::string_view path) {
    Mem_FS& fs = fs_of(m);
    const std::string p = mem_fs_normalize_path(path);
    qts::Mutex_Guard g(fs.mutex);
    const Path_Tree_Node* node = fs.tree.find(p);
    if (!node) return std::nullopt;
    return node->directory ? Ent_Kind::DIRECTORY : Ent_Kind::FILE;
}

// The path as the tree stores it; it is not cleaned first.
std::optional<std::string> mem_abspath(Mount& m, std::string_view path) {
    Mem_FS& fs = fs_of(m);
    qts::Mutex_Guard g(fs.mutex);
    const Path_Tree_Node* node = fs.tree.find(path);
    if (!node) return std::nullopt;
    return node->path;
}

}  // namespace

const Mount_Operations MOUNT_MEM = {
    .name = "mem",
    .init = mem_init,
    .fini = mem_fini,
    .open = mem_open,
    .temp = nullptr,
    .close = mem_close,
    .read_at = mem_read_at,
    .write_at = mem_write_at,
    .stat = mem_stat,
    .truncate = mem_truncate,
    .flush = mem_flush,
    .ready = mem_ready,
    .reset = mem_reset,
    .remove = mem_remove,
    .rename = mem_rename,
    .list = mem_list,
    .mkdir = mem_mkdir,
    .rmdir = mem_rmdir,
    .query = mem_query,
    .abspath = mem_abspath,
};

std::optional<std::string> mem_fs_link(Mount& m, const void* data, uint64_t size, bool copy) {
    if (m.operations != &MOUNT_MEM) return std::nullopt;
    Mem_FS& fs = fs_of(m);
    qts::Mutex_Guard g(fs.mutex);
    try {
        return mem_fs_link_unlocked(fs, data, size, copy);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace qio
