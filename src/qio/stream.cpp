// Streams, the page cache and the whole-stream helpers.

#include "qio/qio.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace qio {
namespace {

constexpr uint64_t COPY_BUFFER_SIZE = 262'144;

uint64_t backend_read(Stream& s, void* dst, uint64_t size, uint64_t offset) {
    const Mount_Operations& ops = *s.mount->operations;
    if (!ops.read_at) return 0;
    const uint64_t n = ops.read_at(*s.mount, s.file, dst, size, offset);
    s.mount->statistics.rd_bytes.fetch_add(n);
    return n;
}

// Keeps the reason of the stream's first failed backend call. errno is
// cleared before each such call, so a backend that sets none leaves 0.
void note_failure(Stream& s, int error) {
    if (s.error == 0) s.error = error;
}

uint64_t backend_write(Stream& s, const void* src, uint64_t size, uint64_t offset) {
    const Mount_Operations& ops = *s.mount->operations;
    if (!ops.write_at) return 0;
    errno = 0;
    const uint64_t n = ops.write_at(*s.mount, s.file, src, size, offset);
    if (n == 0 && size > 0) note_failure(s, errno);
    s.mount->statistics.wr_bytes.fetch_add(n);
    return n;
}

bool backend_truncate(Stream& s, uint64_t size) {
    const Mount_Operations& ops = *s.mount->operations;
    errno = 0;
    if (ops.truncate && ops.truncate(*s.mount, s.file, size)) return true;
    note_failure(s, errno);
    return false;
}

std::optional<uint64_t> backend_stat(Stream& s) {
    const Mount_Operations& ops = *s.mount->operations;
    if (!ops.stat) return std::nullopt;
    return ops.stat(*s.mount, s.file);
}

template <class T>
std::unique_ptr<T[], Aligned_Free> aligned_array(uint64_t count, uint64_t alignment) {
    uint64_t bytes = count * sizeof(T);
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, bytes);
    return std::unique_ptr<T[], Aligned_Free>(static_cast<T*>(p));
}

bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint8_t* slot_data(Cache& c, const Cache_Entry& e) { return c.data.get() + uint64_t(e.slot) * c.page_size; }

void release_slot(Cache& c, uint32_t slot) { c.used_slots[slot / 64] &= ~(uint64_t(1) << (slot % 64)); }

// Takes entry i out of the list, keeping the order of the others.
void remove_entry(Cache& c, uint64_t i) {
    release_slot(c, c.entries[i].slot);
    std::memmove(&c.entries[i], &c.entries[i + 1], (c.count - i - 1) * sizeof(Cache_Entry));
    --c.count;
}

// Writes a dirty page back, up to the stream's size and no further: the
// slot's zeros past the end would otherwise lengthen the file until the
// flush or the close cuts it back, and a process killed in between would
// leave them behind (an archive whose end record is no longer last no
// longer opens). It succeeds only when every byte of the page below the
// stream's size reached the backend: a page that was cut short would
// otherwise lose data silently.
bool write_back(Cache& c, Cache_Entry& e) {
    Stream& s = *c.stream;
    const uint64_t start = uint64_t(e.page) * c.page_size;
    const uint8_t* src = slot_data(c, e);
    const uint64_t needed = c.size > start ? std::min(c.page_size, c.size - start) : 0;
    uint64_t written = 0;
    while (written < needed) {
        const uint64_t n = backend_write(s, src + written, needed - written, start + written);
        if (n == 0) break;
        written += n;
    }
    if (written < needed) return false;
    c.backing_size = std::max(c.backing_size, start + written);
    e.dirty = 0;
    return true;
}

void drop_all(Cache& c) {
    c.count = 0;
    std::fill_n(c.used_slots.get(), (c.page_count + 63) / 64, uint64_t(0));
}

// Positioned transfer through the cache; `write` selects the direction.
uint64_t cached_transfer(Stream& s, uint8_t* buffer, uint64_t size, uint64_t offset, bool write) {
    Cache& c = s.cache;
    const uint64_t ps = c.page_size;
    if (!write) {
        if (offset >= c.size) return 0;
        size = std::min(size, c.size - offset);
    }
    if (size == 0) return 0;
    const uint64_t first = offset / ps;
    const uint64_t last = (offset + size + ps - 1) / ps;  // exclusive
    if (last - 1 > std::numeric_limits<uint32_t>::max()) return 0;
    uint64_t moved = 0;
    for (uint64_t p = first; p < last && moved < size; ++p) {
        Cache_Entry* e = cache_page(c, static_cast<uint32_t>(p));
        if (!e) break;
        const uint64_t in_page = p == first ? offset % ps : 0;
        const uint64_t chunk = std::min(ps - in_page, size - moved);
        uint8_t* page = slot_data(c, *e) + in_page;
        if (write) {
            e->dirty = 1;
            std::memcpy(page, buffer + moved, chunk);
        } else {
            std::memcpy(buffer + moved, page, chunk);
        }
        moved += chunk;
        // Raised page by page, so a later eviction in this same transfer
        // knows how much of an earlier page holds data.
        c.size = std::max(c.size, offset + moved);
    }
    return moved;
}

}  // namespace

// ---------------------------------------------------------------------------
// Page cache

bool cache_init(Cache& c, Stream& s, uint64_t page_size, uint64_t page_count) {
    c.stream = &s;
    c.page_size = page_size;
    c.page_count = page_count;
    c.count = 0;
    c.backing_size = 0;
    c.size = 0;
    const uint64_t words = (page_count + 63) / 64;
    const uint64_t data_alignment = is_power_of_two(page_size) && page_size >= 64 ? page_size : 64;
    c.entries = aligned_array<Cache_Entry>(page_count, 64);
    c.data = aligned_array<uint8_t>(page_count * page_size, data_alignment);
    c.used_slots = aligned_array<uint64_t>(words, 64);
    if (!c.entries || !c.data || !c.used_slots) {
        c.entries.reset();
        c.data.reset();
        c.used_slots.reset();
        return false;
    }
    std::fill_n(c.used_slots.get(), words, uint64_t(0));
    return true;
}

Cache_Entry* cache_page(Cache& c, uint32_t page) {
    // A page is in the list at most once, so the search may run newest
    // first: sequential access then finds its page on the first compare.
    for (uint64_t i = c.count; i-- > 0;) {
        if (c.entries[i].page == page) {
            ++c.entries[i].hits;
            return &c.entries[i];
        }
    }
    Stream& s = *c.stream;
    if (c.count == c.page_count) {
        // The fewest hits goes; on ties the first in the list, the longest cached.
        uint64_t victim = 0;
        for (uint64_t i = 1; i < c.count; ++i) {
            if (c.entries[i].hits < c.entries[victim].hits) victim = i;
        }
        Cache_Entry& v = c.entries[victim];
        if (s.flags.has(File_Flag::WRITE) && v.dirty && !write_back(c, v)) return nullptr;
        remove_entry(c, victim);
    }
    uint32_t slot = 0;
    for (uint64_t w = 0;; ++w) {
        if (c.used_slots[w] != ~uint64_t(0)) {
            slot = static_cast<uint32_t>(w * 64 + static_cast<uint64_t>(std::countr_one(c.used_slots[w])));
            c.used_slots[w] |= uint64_t(1) << (slot % 64);
            break;
        }
    }
    Cache_Entry& e = c.entries[c.count++];
    e = Cache_Entry{page, slot, 0, 0};

    uint8_t* dst = slot_data(c, e);
    const uint64_t start = uint64_t(page) * c.page_size;
    uint64_t loaded = 0;
    if (s.flags.has(File_Flag::READ) && start < c.backing_size) {
        while (loaded < c.page_size) {
            const uint64_t n = backend_read(s, dst + loaded, c.page_size - loaded, start + loaded);
            if (n == 0) break;
            loaded += n;
        }
        if (loaded == 0) {
            remove_entry(c, c.count - 1);
            return nullptr;
        }
    }
    // A slot reads as zeros beyond what was loaded into it.
    std::memset(dst + loaded, 0, c.page_size - loaded);
    return &e;
}

bool cache_fini(Cache& c) {
    if (!c.data) return true;
    Stream& s = *c.stream;
    bool good = true;
    if (s.flags.has(File_Flag::WRITE)) {
        for (uint64_t i = 0; i < c.count; ++i) {
            if (c.entries[i].dirty && !write_back(c, c.entries[i])) good = false;
        }
        if (!backend_truncate(s, c.size)) good = false;
    }
    c.count = 0;
    c.entries.reset();
    c.data.reset();
    c.used_slots.reset();
    return good;
}

// ---------------------------------------------------------------------------
// Opening and closing

Stream_Ptr stream_open_file(Context& ctx, std::string_view path, File_Flags flags, Cache_Policy policy) {
    std::optional<Resolved> r;
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        r = find_mount_for_path_unlocked(ctx, path);
    }
    if (!r) return nullptr;
    return stream_open_file_on(ctx, *r->mount, r->path, flags, policy);
}

Stream_Ptr stream_open_file_on(Context& ctx, Mount& m, std::string_view path, File_Flags flags,
                               Cache_Policy policy) {
    std::string p = path_to_forward_slashes(path);
    flags = flags.without(File_Flag::CACHED);
    if (flags.has(File_Flag::APPEND) && !flags.has(File_Flag::WRITE)) return nullptr;
    if (!flags.has(File_Flag::READ) && !flags.has(File_Flag::WRITE)) return nullptr;
    // Files under /proc report no size, so they are read straight through.
    const bool cached = &m == ctx.sys_mount && !p.starts_with("/proc") && policy.page_size != 0 &&
                        policy.page_count != 0 && policy.page_count <= std::numeric_limits<uint32_t>::max();
    if (cached) flags = flags.with(File_Flag::READ);

    std::optional<File> file;
    int open_error = 0;
    {
        qts::Recursive_Guard g(m.lock);
        if (m.operations->open) {
            errno = 0;
            file = m.operations->open(m, p, File_Flags::from_bits(flags.bits & FILE_FLAG_BACKEND_BITS));
            open_error = errno;
        }
        if (file) {
            m.statistics.opened_files.fetch_add(1);
            m.statistics.total_files.fetch_add(1);
        }
    }
    if (!file) {
        // The caller may say why: the backend's reason outlives the unlock.
        errno = open_error;
        return nullptr;
    }
    auto* s = new Stream;
    s->file = *file;
    s->mount = &m;
    s->flags = flags;
    s->path = std::move(p);

    if (flags.has(File_Flag::APPEND)) {
        std::optional<uint64_t> size = backend_stat(*s);
        if (!size) {
            stream_cleanup(s, false);
            return nullptr;
        }
        s->position = *size;
    }
    if (cached) {
        if (!cache_init(s->cache, *s, policy.page_size, policy.page_count)) {
            stream_cleanup(s, false);
            return nullptr;
        }
        // A stream opened with CREATE treats the file as empty.
        if (flags.has(File_Flag::READ) && !flags.has(File_Flag::CREATE)) {
            std::optional<uint64_t> size = backend_stat(*s);
            if (!size) {
                stream_cleanup(s, false);
                return nullptr;
            }
            s->cache.backing_size = *size;
            s->cache.size = *size;
        }
        s->flags = s->flags.with(File_Flag::CACHED);
    }
    return Stream_Ptr(s);
}

Stream_Ptr stream_temp(Context& ctx) {
    Mount* m = ctx.sys_mount;
    if (!m) return nullptr;
    std::optional<Temp_File> t;
    {
        qts::Recursive_Guard g(m->lock);
        if (!m->operations->temp) return nullptr;
        t = m->operations->temp(*m);
        if (!t) return nullptr;
        m->statistics.opened_files.fetch_add(1);
        m->statistics.total_files.fetch_add(1);
    }
    auto* s = new Stream;
    s->file = t->file;
    s->mount = m;
    s->flags = {File_Flag::WRITE, File_Flag::CREATE, File_Flag::TEMPORARY};
    s->path = std::move(t->path);
    return Stream_Ptr(s);
}

bool stream_close(Stream* s) {
    int error = 0;
    return stream_close(s, error);
}

bool stream_close(Stream* s, int& error) {
    error = 0;
    if (!s) return true;
    bool good = true;
    if (s->flags.has(File_Flag::CACHED) && !cache_fini(s->cache)) {
        good = false;
        s->ok = false;
    }
    error = s->error;
    const bool remove = s->flags.has(File_Flag::TEMPORARY) || (s->flags.has(File_Flag::REMOVE_ON_FAILURE) && !s->ok);
    const bool closed = stream_cleanup(s, remove);
    return good && closed;
}

bool stream_cleanup(Stream* s, bool remove) {
    if (!s) return true;
    Mount& m = *s->mount;
    bool unmount = false;
    qts::recursive_mutex_lock(m.lock);
    const bool closed = m.operations->close && m.operations->close(m, s->file);
    // The handle is gone whatever the backend answered (a failed close, a
    // write-back that was refused): the file no longer counts as open, or the
    // mount could never be unmounted. The failure still reaches the caller.
    const uint64_t left = m.statistics.opened_files.fetch_sub(1) - 1;
    unmount = left == 0 && m.flags.has(Mount_Flag::AUTO_UNMOUNT);
    // Removal comes before a possible unmount, which would take the mount away.
    if (remove && !s->path.empty() && m.operations->remove) m.operations->remove(m, s->path);
    qts::recursive_mutex_unlock(m.lock);
    if (unmount) {
        Context& ctx = *m.ctx;
        qts::Recursive_Guard g(ctx.mount_mutex);
        unmount_unlocked(ctx, m);
    }
    delete s;
    return closed;
}

// ---------------------------------------------------------------------------
// Transfers

uint64_t stream_read_at(Stream& s, void* dst, uint64_t size, uint64_t offset) {
    const uint64_t n = s.flags.has(File_Flag::CACHED)
                           ? cached_transfer(s, static_cast<uint8_t*>(dst), size, offset, false)
                           : backend_read(s, dst, size, offset);
    if (n == 0) s.ok = false;
    return n;
}

uint64_t stream_write_at(Stream& s, const void* src, uint64_t size, uint64_t offset) {
    const uint64_t n =
        s.flags.has(File_Flag::CACHED)
            ? cached_transfer(s, static_cast<uint8_t*>(const_cast<void*>(src)), size, offset, true)
            : backend_write(s, src, size, offset);
    if (n == 0) s.ok = false;
    return n;
}

bool stream_read(Stream& s, void* dst, uint64_t size) {
    if (!s.ok) return false;
    auto* out = static_cast<uint8_t*>(dst);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t n = stream_read_at(s, out + done, size - done, s.position + done);
        if (n == 0) return false;
        done += n;
    }
    s.position += size;
    return true;
}

bool stream_write(Stream& s, const void* src, uint64_t size) {
    if (!s.ok) return false;
    const auto* in = static_cast<const uint8_t*>(src);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t n = stream_write_at(s, in + done, size - done, s.position + done);
        if (n == 0) return false;
        done += n;
    }
    s.position += size;
    return true;
}

std::optional<uint64_t> stream_size(Stream& s) {
    if (!s.ok) return std::nullopt;
    if (s.flags.has(File_Flag::CACHED)) return s.cache.size;
    std::optional<uint64_t> size = backend_stat(s);
    if (!size) s.ok = false;
    return size;
}

bool stream_seek(Stream& s, uint64_t offset) {
    if (!s.ok) return false;
    if (const std::optional<uint64_t> size = stream_size(s)) {
        if (offset > *size) return false;
    } else {
        // A file with no size to tell (under /proc, a device) still holds
        // what its reads give: any place may be sought, and the reads there
        // say whether it holds bytes. Asking for the size was no failure.
        s.ok = true;
    }
    s.position = offset;
    return true;
}

bool stream_flush(Stream& s) {
    if (!s.ok) return false;
    const Mount_Operations& ops = *s.mount->operations;
    if (!s.flags.has(File_Flag::CACHED)) {
        errno = 0;
        if (!ops.flush || !ops.flush(*s.mount, s.file)) {
            note_failure(s, errno);
            s.ok = false;
            return false;
        }
        return true;
    }
    Cache& c = s.cache;
    bool good = true;
    if (s.flags.has(File_Flag::WRITE)) {
        // Pages whose write-back failed stay cached and dirty, so their bytes
        // are not thrown away and the close reports them again.
        uint64_t kept = 0;
        for (uint64_t i = 0; i < c.count; ++i) {
            Cache_Entry& e = c.entries[i];
            if (e.dirty && !write_back(c, e)) {
                good = false;
                c.entries[kept++] = e;
            } else {
                release_slot(c, e.slot);
            }
        }
        c.count = kept;
        if (!backend_truncate(s, c.size)) good = false;
    } else {
        drop_all(c);
    }
    if (!good) s.ok = false;
    return good;
}

bool stream_truncate(Stream& s, uint64_t size) {
    if (!s.ok) return false;
    if (s.flags.has(File_Flag::CACHED)) {
        // Pages at or beyond the new end are dropped unwritten; the page that
        // holds the new end reads as zeros past it.
        Cache& c = s.cache;
        for (uint64_t i = 0; i < c.count;) {
            const uint64_t start = uint64_t(c.entries[i].page) * c.page_size;
            if (start >= size) {
                remove_entry(c, i);
                continue;
            }
            if (size - start < c.page_size) {
                std::memset(slot_data(c, c.entries[i]) + (size - start), 0, c.page_size - (size - start));
            }
            ++i;
        }
        c.size = size;
        if (!backend_truncate(s, size)) {
            s.ok = false;
            return false;
        }
        c.backing_size = size;
        return true;
    }
    if (!backend_truncate(s, size)) {
        s.ok = false;
        return false;
    }
    return true;
}

void stream_reset(Stream& s) {
    if (s.mount->operations->reset) s.mount->operations->reset(*s.mount, s.file);
    s.ok = true;
}

bool stream_ready(Stream& s) {
    const Mount_Operations& ops = *s.mount->operations;
    return ops.ready && ops.ready(*s.mount, s.file);
}

// ---------------------------------------------------------------------------
// Whole streams

std::optional<std::vector<uint8_t>> stream_read_all(Stream& s) {
    std::vector<uint8_t> out;
    if (std::optional<uint64_t> size = stream_size(s)) {
        try {
            out.resize(*size);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        } catch (const std::length_error&) {
            return std::nullopt;
        }
        if (!stream_seek(s, 0) || !stream_read(s, out.data(), out.size())) return std::nullopt;
        return out;
    }
    // No known size (files under /proc, pipes, devices): read until a read
    // returns nothing. A source that never runs dry ("dev://null") stops at
    // the limit and fails rather than filling memory forever.
    out.reserve(16);
    uint8_t block[4096];
    for (;;) {
        const uint64_t n = stream_read_at(s, block, sizeof block, out.size());
        if (n == 0) break;
        if (out.size() + n > STREAM_READ_ALL_UNSIZED_LIMIT) return std::nullopt;
        out.insert(out.end(), block, block + n);
    }
    // Running dry is the end only for a file that has content to give.
    const Mount_Operations& ops = *s.mount->operations;
    if (ops.failed && ops.failed(*s.mount, s.file)) return std::nullopt;
    return out;
}

bool stream_write_all(Stream& s, std::span<const uint8_t> bytes) {
    if (!s.ok) return false;
    if (!stream_seek(s, 0)) return false;
    return stream_write(s, bytes.data(), bytes.size());
}

bool stream_copy(Stream& dst, Stream& src, uint64_t n) {
    if (n == 0) return true;
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(COPY_BUFFER_SIZE);
    // Whole 256 KiB pieces first, then the powers of two that make up the rest.
    uint64_t remaining = n;
    for (int k = 0; k <= 18; ++k) {
        const uint64_t piece = COPY_BUFFER_SIZE >> k;
        while (remaining >= piece) {
            if (!stream_read(src, buffer.get(), piece)) return false;
            if (!stream_write(dst, buffer.get(), piece)) return false;
            remaining -= piece;
        }
    }
    return true;
}

std::optional<uint32_t> stream_crc32(Stream& s) {
    std::optional<uint64_t> size = stream_size(s);
    if (!size) return std::nullopt;
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(COPY_BUFFER_SIZE);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t offset = 0;
    while (offset < *size) {
        const uint64_t n = stream_read_at(s, buffer.get(), COPY_BUFFER_SIZE, offset);
        if (n == 0) return std::nullopt;
        crc = crc32(crc, buffer.get(), static_cast<uInt>(n));
        offset += n;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace qio
