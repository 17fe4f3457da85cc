#pragma once
// Streams: one open file on a mount, with a position for sequential access,
// a sticky ok flag and, for native files, a page cache.
//
// A stream has no lock of its own: one thread uses it at a time (it may move
// between threads). Reads, writes, size queries, flushes and truncates take
// no lock; opening, closing and removal take the mount's lock.

#include "qio/mount.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qio {

struct Context;
struct Stream;

// The page geometry callers pass when opening; only native files outside
// "/proc" use it.
struct Cache_Policy {
    uint64_t page_size = 4096;
    uint64_t page_count = 256;
};

struct Cache_Entry {
    uint32_t page = 0;   // the page starts at page * page_size
    uint32_t slot = 0;
    uint32_t hits = 0;   // lookups that found the page after it was taken in
    uint32_t dirty = 0;  // 1 while the slot holds bytes not yet written back
};

struct Aligned_Free {
    void operator()(void* p) const { std::free(p); }
};

// A fixed set of page slots over one stream.
struct Cache {
    Stream* stream = nullptr;
    uint64_t page_size = 0;
    uint64_t page_count = 0;
    uint64_t count = 0;  // pages cached now: entries[0 .. count), oldest insertion first
    std::unique_ptr<Cache_Entry[], Aligned_Free> entries;
    std::unique_ptr<uint8_t[], Aligned_Free> data;        // slot k at k * page_size
    std::unique_ptr<uint64_t[], Aligned_Free> used_slots;  // one bit per slot
    uint64_t backing_size = 0;  // how far the backend file reaches, as far as the cache knows
    uint64_t size = 0;          // the stream's size: the end for reads, raised by writes
};

struct Stream {
    File file = nullptr;
    Mount* mount = nullptr;
    File_Flags flags;
    std::string path;  // within the mount, forward slashes
    bool ok = true;    // cleared by any failed transfer, size query, flush or truncate
    // The system's error number of the first backend write, flush or
    // truncate that failed (0: none failed, or the backend gave no reason).
    int error = 0;
    uint64_t position = 0;
    Cache cache;  // used only with File_Flag::CACHED
};

// Closes and frees; a null stream is ignored. True when the cached pages
// were written back, the file cut to size and the backend's close succeeded.
// A failure during the write-back also clears the ok flag first, so a stream
// opened with REMOVE_ON_FAILURE removes its file.
bool stream_close(Stream* s);

struct Stream_Closer {
    void operator()(Stream* s) const { stream_close(s); }
};
using Stream_Ptr = std::unique_ptr<Stream, Stream_Closer>;

inline bool stream_close(Stream_Ptr& s) { return stream_close(s.release()); }
// The same, and `error` takes the stream's `error` as it stands after the
// last write-back, for a caller that reports why a file was not written.
bool stream_close(Stream* s, int& error);
inline bool stream_close(Stream_Ptr& s, int& error) { return stream_close(s.release(), error); }

// Resolves the virtual path and opens it; null when it does not resolve or
// the open fails (errno is then the backend's reason, or 0 when it gave none).
Stream_Ptr stream_open_file(Context& ctx, std::string_view path, File_Flags flags, Cache_Policy policy = {});
Stream_Ptr stream_open_file_on(Context& ctx, Mount& mount, std::string_view path, File_Flags flags,
                               Cache_Policy policy = {});
// A new temporary file on the "sys" mount, readable and writable, uncached,
// gone when the stream is closed. It has no name in the system's temporary
// folder ($TMPDIR, else /tmp), so a process that ends at any moment, however
// it ends, leaves nothing there.
Stream_Ptr stream_temp(Context& ctx);

// Positioned; they neither read nor move `position`. A count of 0 (also for
// an empty request) clears the ok flag.
uint64_t stream_read_at(Stream& s, void* dst, uint64_t size, uint64_t offset);
uint64_t stream_write_at(Stream& s, const void* src, uint64_t size, uint64_t offset);
inline uint64_t stream_read_at(Stream& s, std::span<uint8_t> dst, uint64_t offset) {
    return stream_read_at(s, dst.data(), dst.size(), offset);
}
inline uint64_t stream_write_at(Stream& s, std::span<const uint8_t> src, uint64_t offset) {
    return stream_write_at(s, src.data(), src.size(), offset);
}

// Sequential at `position`: all bytes or failure (position then unchanged).
bool stream_read(Stream& s, void* dst, uint64_t size);
bool stream_write(Stream& s, const void* src, uint64_t size);
inline bool stream_read(Stream& s, std::span<uint8_t> dst) { return stream_read(s, dst.data(), dst.size()); }
inline bool stream_write(Stream& s, std::span<const uint8_t> src) { return stream_write(s, src.data(), src.size()); }

std::optional<uint64_t> stream_size(Stream& s);
// Needs the ok flag and offset <= size; any offset on a stream that has no
// size to tell (files under /proc, devices), whose reads there say whether
// it holds bytes.
bool stream_seek(Stream& s, uint64_t offset);
inline uint64_t stream_tell(const Stream& s) { return s.position; }

bool stream_flush(Stream& s);
bool stream_truncate(Stream& s, uint64_t size);
void stream_reset(Stream& s);
bool stream_ready(Stream& s);

// The second half of a close: releases the backend file (auto-unmounting a
// mount whose last file this was), removes the file when asked and frees the
// record. Leaves the page cache alone. Returns the backend close's result.
bool stream_cleanup(Stream* s, bool remove);

// The most stream_read_all takes from a stream without a known size.
inline constexpr uint64_t STREAM_READ_ALL_UNSIZED_LIMIT = uint64_t(64) << 20;

// The whole stream; without a known size reads 4096-byte blocks until a read
// returns nothing, and fails when that goes past STREAM_READ_ALL_UNSIZED_LIMIT
// or when the backend reports the file's content as failed.
std::optional<std::vector<uint8_t>> stream_read_all(Stream& s);
// Seeks to 0 and writes all bytes; does not cut the file.
bool stream_write_all(Stream& s, std::span<const uint8_t> bytes);
// Copies n bytes from the source's position to the destination's position.
bool stream_copy(Stream& dst, Stream& src, uint64_t n);
// The CRC-32 of ZIP archives over the whole stream; needs a known size.
std::optional<uint32_t> stream_crc32(Stream& s);

// A fixed-size plain value in its in-memory (little-endian) byte order. A
// failed read leaves the value as far as it was filled (zero beyond).
template <class T>
bool stream_read_object(Stream& s, T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    value = T{};
    if (!s.ok) return false;
    return stream_read(s, &value, sizeof(T));
}
template <class T>
bool stream_write_object(Stream& s, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return stream_write(s, &value, sizeof(T));
}

// Page cache. cache_page returns the entry of the page, loading it (and
// evicting the entry with the fewest hits, oldest first on ties) as needed;
// null when a write-back or load fails.
bool cache_init(Cache& c, Stream& s, uint64_t page_size, uint64_t page_count);
Cache_Entry* cache_page(Cache& c, uint32_t page);
// Writes back dirty pages (with WRITE), drops them and cuts the file to the
// stream's size; true when all of it succeeded.
bool cache_fini(Cache& c);

}  // namespace qio
