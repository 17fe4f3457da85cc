#pragma once
// The "net" mount: web resources as read-only files, with a download cache.
//
// Opening a file starts an HTTP GET of the mount path on the mount's own
// client, or finds the body in the cache and needs no network. The path is
// what follows "://" in "net://", "http://" or "https://" (aliases of "net"),
// so all three name one file; a path without a scheme is fetched over https.
// Reading returns the body of a 200 response; for every other outcome
// (an error, another status) reads return nothing, the size cannot be had
// and the backend reports the file as failed, so a whole-file read fails.
// `ready` never blocks; `read_at` and `stat` wait for the response (and for
// a revalidation in flight).
//
// Bodies are entries of the ZIP archive "home://net-cache.zip", mounted as
// "net-cache" and named by the URL's cache key in hexadecimal. The key is a
// short hash that other URLs can share, so each body entry carries the mount
// path it was downloaded for as its ZIP file comment; a body whose comment
// is another URL, or whose bytes fail the CRC-32 stored with them, is a
// miss. One process at a time uses the archive: it holds an exclusive lock
// on "<archive>.lock" while the mount lives, and a second process runs
// without a cache. The index entry ".metadata" carries, from one run to the
// next, when each body was stored, how long it stays fresh and its
// Cache-Control directives:
//
//   u32 version (1), u32 count, then count records of 32 bytes:
//   u128 key (low half first), i64 time, u32 lifetime, u32 flags
//
// all little-endian. Freshness comes from the final response's own fields,
// never from a redirect's. A fresh body is served without a request; a
// stale one with "must-revalidate", or a fresh one with "no-cache", is
// revalidated with If-Modified-Since and a 304 serves the stored bytes;
// anything else is downloaded again. "no-store" bodies are never stored.
// The archive is kept within its size bound as bodies are stored (the oldest
// go when it would outgrow it), within both bounds and compacted when the
// mount ends, and temporaries of rebuilds killed half-way are removed when
// it is mounted.

#include "http/http.hpp"
#include "qio/qio.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace http {

// The 128-bit cache key of a mount path.
struct Net_Key {
    uint64_t lo = 0;  // lanes h0 (low 32 bits) and h1
    uint64_t hi = 0;  // lanes h2 and h3
    bool operator==(const Net_Key&) const = default;
};
struct Net_Key_Hash {
    size_t operator()(const Net_Key& k) const { return static_cast<size_t>(k.lo ^ (k.hi * 0x9e3779b97f4a7c15ull)); }
};

// Four djbx33a lanes over the path's bytes, byte i into lane i mod 4.
Net_Key net_cache_key(std::string_view path);
// The archive entry of a key's body: lower-case hexadecimal without leading zeros.
std::string net_body_name(const Net_Key& key);

struct Net_Cache_Flag {
    enum : uint32_t { NO_STORE = 1, NO_CACHE = 2, MUST_REVALIDATE = 4 };
};

struct Net_Cache_Entry {
    int64_t time = 0;       // Unix seconds when the body was stored or last revalidated
    uint32_t lifetime = 0;  // seconds after `time` during which the body is fresh
    uint32_t flags = 0;     // Net_Cache_Flag bits
    bool operator==(const Net_Cache_Entry&) const = default;
};

using Net_Cache_Entries = std::unordered_map<Net_Key, Net_Cache_Entry, Net_Key_Hash>;

// Unix time in whole seconds.
using Clock = int64_t (*)();
int64_t realtime_seconds();

struct Net_Cache {
    qts::Mutex mutex;  // guards `entries`
    Net_Cache_Entries entries;
    qio::Mount* mount = nullptr;  // "net-cache"; null: nothing is cached
};

struct Net_Options {
    Options client;
    std::string archive = "home://net-cache.zip";
    Clock clock = realtime_seconds;
    // Bounds of what the archive keeps across runs; a larger body is served
    // but not stored.
    uint64_t cache_max_bytes = uint64_t(1) << 30;
    uint64_t cache_max_entries = 20000;
};

// The instance of the net mount.
struct Net_Mount {
    Client client;
    Net_Cache cache;
    Net_Options options;
    int lock_fd = -1;  // holds the archive's lock; -1 when there is none to hold
};

// One open file. While `revalidation` is set, `request` and `stream` are null.
struct Net_File {
    Future* request = nullptr;       // the unconditional GET of `url`
    Future* revalidation = nullptr;  // the conditional GET with If-Modified-Since
    qio::Stream_Ptr stream;          // the stored body, read-only
    std::string url;
    Net_Key key;
};

extern const qio::Mount_Operations MOUNT_NET;

// Makes the context mount this backend as "net" (`qio::init`,
// `qio::mount_net`) in place of the placeholder, with `options` (null: the
// defaults). The options are copied when the mount starts and must live
// until then.
void use_net_mount(qio::Context& ctx, const Net_Options* options = nullptr);

// --- The index -----------------------------------------------------------

// 8 + 32 * n bytes, records in the map's order.
std::vector<uint8_t> net_cache_encode(const Net_Cache_Entries& entries);
// The whole index, or nothing when the version is not 1 or a counted record
// is missing; bytes after the last record are ignored; a later record of a
// key replaces an earlier one.
std::optional<Net_Cache_Entries> net_cache_decode(std::span<const uint8_t> bytes);
// Replaces `entries` with the archive's valid index; otherwise leaves them.
void net_cache_read(Net_Cache& cache);
// Writes `entries` as ".metadata"; a failed write leaves no index behind.
void net_cache_write(Net_Cache& cache);
// Drops entries whose body is gone and the oldest ones beyond the bounds,
// then rebuilds the archive without unlisted bodies when anything was
// dropped, replaced bodies left too much dead space, or the file is larger
// than `max_bytes`.
void net_cache_prune(Net_Cache& cache, uint64_t max_bytes, uint64_t max_entries);
// Inserts or replaces the key's entry.
void net_cache_update(Net_Cache& cache, const Net_Key& key, const Net_Cache_Entry& entry);

// --- Freshness -----------------------------------------------------------

// The "age" header as a positive number of seconds, else -1.
int64_t parse_age(const String_Map& headers);
// The entry for a response with age `age` (-1: none) and Cache-Control
// `cache_control`, stored at `now`.
Net_Cache_Entry parse_cache_info(int64_t age, std::string_view cache_control, int64_t now);
// `time` as an IMF-fixdate: "Wed, 01 Mar 2000 00:00:00 GMT".
std::string if_modified_since(int64_t time);
// Waits for the file's unconditional response and yields its body (a view
// of the future's bytes), storing it in the cache when allowed; nothing for
// an error or any status but 200.
std::optional<std::string_view> read_response(Net_Mount& mount, Net_File& file);

}  // namespace http
