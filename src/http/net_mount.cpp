// The "net" backend: opening decides between the cache and the network,
// `ready` takes up revalidation answers, reads come from the stored body or
// the response in memory.

#include "http/net.hpp"
#include "qio/zip.hpp"
#include "qts/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace http {
namespace {

constexpr qio::Cache_Policy ARCHIVE_POLICY{4096, 256};

Net_Mount& net_of(qio::Mount& m) { return *static_cast<Net_Mount*>(m.instance); }
Net_File& file_of(qio::File f) { return *static_cast<Net_File*>(f); }

std::string_view header(const String_Map& headers, std::string_view name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string_view{} : std::string_view(it->second);
}

// The entry of a response: only the final response's own fields count, never
// those of a redirect on the way to it.
Net_Cache_Entry cache_info_of(const Net_Mount& nm, const Event_Response& r) {
    return parse_cache_info(parse_age(r.final_headers), header(r.final_headers, "cache-control"), nm.options.clock());
}

Future* get(Net_Mount& nm, const std::string& url, String_Map headers = {}) {
    Request r;
    r.method = Method::Get;
    r.url = url;
    r.headers = std::move(headers);
    return request(nm.client, r);
}

qio::Zip_Archive* archive_of(Net_Mount& nm) {
    qio::Mount* m = nm.cache.mount;
    if (!m || m->operations != &qio::MOUNT_ZIP) return nullptr;
    return static_cast<qio::Zip_Archive*>(m->instance);
}

// Whether the archive holds a body of the key that was stored for another
// URL: keys are short hashes that other URLs can share, so each body carries
// the URL it was downloaded for.
bool stored_for_other(Net_Mount& nm, const Net_Key& key, std::string_view url) {
    qio::Zip_Archive* a = archive_of(nm);
    if (!a) return false;
    qts::Mutex_Guard g(a->mutex);
    auto it = a->entries.find(net_body_name(key));
    return it != a->entries.end() && it->second.comment != url;
}

void drop_entry(Net_Mount& nm, const Net_Key& key) {
    qts::Mutex_Guard g(nm.cache.mutex);
    nm.cache.entries.erase(key);
}

// The stored body of the URL, opened read-only (reading it never rewrites
// the archive). Nothing when the body is missing, was stored for another
// URL, or its bytes no longer match the checksum stored with them; a body
// that fails its checksum loses its entry as well.
qio::Stream_Ptr open_body(Net_Mount& nm, const Net_Key& key, std::string_view url) {
    qio::Zip_Archive* a = archive_of(nm);
    if (!a) return nullptr;
    const std::string name = net_body_name(key);
    qio::Stream_Ptr s =
        qio::stream_open_file_on(*nm.cache.mount->ctx, *nm.cache.mount, name, {qio::File_Flag::READ}, ARCHIVE_POLICY);
    if (!s) return nullptr;
    std::optional<uint32_t> expected;
    bool same_url = false;
    {
        qts::Mutex_Guard g(a->mutex);
        if (auto it = a->entries.find(name); it != a->entries.end()) {
            expected = it->second.crc32;
            same_url = it->second.comment == url;
        }
    }
    if (!same_url) {
        qio::stream_close(s);
        return nullptr;
    }
    const std::optional<uint32_t> crc = qio::stream_crc32(*s);
    if (!expected || !crc || *crc != *expected) {
        qio::stream_close(s);
        drop_entry(nm, key);
        return nullptr;
    }
    return s;
}

// Keeps the archive within its byte bound before a body is added that makes
// the file `growth` bytes larger: when the file would outgrow the bound, the
// oldest bodies go and the archive is rebuilt down to three quarters of it,
// so that the rebuild is not repeated for every body that follows.
void make_room(Net_Mount& nm, uint64_t growth) {
    qio::Zip_Archive* a = archive_of(nm);
    if (!a) return;
    const uint64_t bound = nm.options.cache_max_bytes;
    std::optional<uint64_t> file_size;
    {
        qts::Mutex_Guard g(a->mutex);
        if (a->stream) file_size = qio::stream_size(*a->stream);
    }
    if (!file_size || *file_size + growth <= bound) return;
    const uint64_t target = bound / 4 * 3;
    net_cache_prune(nm.cache, target > growth ? target - growth : 0, nm.options.cache_max_entries);
}

// Stores the body as the key's entry, marked with its URL. True only once
// the archive holds it.
bool store_body(Net_Mount& nm, const Net_Key& key, std::string_view url, std::string_view body) {
    qio::Mount& cache = *nm.cache.mount;
    if (cache.operations != &qio::MOUNT_ZIP || url.size() > 0xFFFF) return false;
    // The body, its local header and its central record, both with the name,
    // and the record's URL.
    const std::string name = net_body_name(key);
    make_room(nm, body.size() + 30 + 46 + 2 * name.size() + url.size());
    const qio::File_Flags flags{qio::File_Flag::READ, qio::File_Flag::WRITE, qio::File_Flag::CREATE};
    qio::Stream_Ptr s = qio::stream_open_file_on(*cache.ctx, cache, name, flags, ARCHIVE_POLICY);
    if (!s) return false;
    auto& file = *static_cast<qio::Zip_File*>(s->file);
    file.comment = std::string(url);
    if (!qio::stream_write_all(*s, qio::as_bytes(body))) {
        // Nothing of a half-written body reaches the archive; an older body
        // of the key stays, matching the entry that stays too.
        file.discard = true;
        qio::stream_close(s);
        return false;
    }
    // The archive mount stores the entry when it is closed.
    return qio::stream_close(s);
}

void start_download(Net_Mount& nm, Net_File& f) {
    dispose(f.request);
    f.request = get(nm, f.url);
}

// A done revalidation: a 304 whose stored body opens serves that body and
// renews the entry; everything else downloads the URL again.
void take_revalidation(Net_Mount& nm, Net_File& f) {
    const Response& r = response(*f.revalidation);
    const auto* answer = std::get_if<Event_Response>(&r);
    bool served = false;
    if (answer && answer->code == 304) {
        const Net_Cache_Entry e = cache_info_of(nm, *answer);
        if (qio::Stream_Ptr s = open_body(nm, f.key, f.url)) {
            net_cache_update(nm.cache, f.key, e);
            f.stream = std::move(s);
            served = true;
        }
    }
    if (!served) start_download(nm, f);
    dispose(f.revalidation);
    f.revalidation = nullptr;
}

// Reads and size queries wait for a revalidation in flight and take it up,
// so they find either the stored body or a download.
void settle(Net_Mount& nm, Net_File& f) {
    if (f.revalidation) take_revalidation(nm, f);
}

// A stale temporary left beside the archive by a rebuild that never
// finished: "." + archive name + "." + twelve hexadecimal digits + ".tmp".
bool is_rebuild_leftover(std::string_view name, std::string_view archive) {
    if (name.size() != 1 + archive.size() + 1 + 12 + 4 || name[0] != '.') return false;
    if (name.substr(1, archive.size()) != archive || name[1 + archive.size()] != '.') return false;
    if (!name.ends_with(".tmp")) return false;
    const std::string_view digits = name.substr(2 + archive.size(), 12);
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Takes the archive for this process alone: an exclusive lock on a file
// beside it ("<archive>.lock"), held until the mount ends. Archives that are
// not native files cannot be shared and need none. Nothing when another
// process holds the lock.
std::optional<int> lock_archive(qio::Context& ctx, const std::string& archive, std::string& native) {
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        std::optional<qio::Resolved> r = qio::find_mount_for_path_unlocked(ctx, archive);
        if (!r || r->mount != ctx.sys_mount) return -1;
        native = r->path;
    }
    const std::string lock_path = native + ".lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;  // nothing to lock with: the archive is used as before
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// Removes what rebuilds of the archive killed half-way left behind. Only the
// holder of the lock may: another process's rebuild could be running.
void sweep_leftovers(const std::string& native) {
    std::string target = native;
    if (char* real = ::realpath(native.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (is_rebuild_leftover(e->d_name, base)) ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

// ---------------------------------------------------------------------------
// Slots

std::optional<void*> net_init(qio::Context& ctx, const qio::Mount_Request& request) {
    auto nm = std::make_unique<Net_Mount>();
    if (const auto* p = std::get_if<void*>(&request.source); p && *p) {
        nm->options = *static_cast<const Net_Options*>(*p);
    }
    if (!nm->options.clock) nm->options.clock = realtime_seconds;
    if (!init(nm->client, ctx.qts_ctx, nm->options.client)) return std::nullopt;

    // Two processes writing one archive would serve each other's bodies
    // under the wrong names: the second one goes without a cache.
    std::string native;
    const std::optional<int> lock = lock_archive(ctx, nm->options.archive, native);
    if (!lock) {
        qts::log_warn("The download cache {} is in use by another process; this one runs without it",
                      nm->options.archive);
        return nm.release();
    }
    nm->lock_fd = *lock;
    if (nm->lock_fd >= 0) sweep_leftovers(native);

    const qio::Mount_Flags mount_flags{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    auto mount_cache = [&](qio::File_Flags flags) {
        qts::Recursive_Guard g(ctx.mount_mutex);
        return qio::mount_unlocked(ctx, "net-cache", mount_flags, qio::MOUNT_ZIP,
                                   qio::Mount_Request{flags, nm->options.archive});
    };
    // A missing or unreadable archive is started afresh: it is only a cache.
    nm->cache.mount = mount_cache({qio::File_Flag::READ, qio::File_Flag::WRITE});
    if (!nm->cache.mount) {
        nm->cache.mount = mount_cache({qio::File_Flag::READ, qio::File_Flag::WRITE, qio::File_Flag::CREATE});
    }
    if (nm->cache.mount) net_cache_read(nm->cache);
    return nm.release();
}

void net_fini(qio::Context& ctx, void* instance) {
    std::unique_ptr<Net_Mount> nm(static_cast<Net_Mount*>(instance));
    fini(nm->client);
    if (nm->cache.mount) {
        net_cache_prune(nm->cache, nm->options.cache_max_bytes, nm->options.cache_max_entries);
        net_cache_write(nm->cache);
    }
    {
        qts::Mutex_Guard g(nm->cache.mutex);
        nm->cache.entries.clear();
    }
    if (nm->cache.mount) {
        qts::Recursive_Guard g(ctx.mount_mutex);
        qio::unmount_unlocked(ctx, *nm->cache.mount);
    }
    if (nm->lock_fd >= 0) ::close(nm->lock_fd);  // releases the lock
}

std::optional<qio::File> net_open(qio::Mount& m, std::string_view path, qio::File_Flags flags) {
    if (flags.has(qio::File_Flag::WRITE) || flags.has(qio::File_Flag::CREATE)) return std::nullopt;
    // Not even a stored body: whoever named the URL was not allowed to.
    if (m.ctx && !m.ctx->net_allowed.load()) {
        qts::log_error("Not connecting to {}: network paths are not allowed", qts::quoted(qio::net_host(path)));
        return std::nullopt;
    }
    Net_Mount& nm = net_of(m);
    auto f = std::make_unique<Net_File>();
    f->url = std::string(path);
    f->key = net_cache_key(path);

    std::optional<Net_Cache_Entry> entry;
    {
        qts::Mutex_Guard g(nm.cache.mutex);
        if (auto it = nm.cache.entries.find(f->key); it != nm.cache.entries.end()) entry = it->second;
    }
    // An entry whose body was stored for another URL of the same key is
    // no entry of this URL.
    if (entry && stored_for_other(nm, f->key, f->url)) entry.reset();
    bool revalidate = false;
    if (entry) {
        const int64_t now = nm.options.clock();
        int64_t expires = 0;
        const bool fresh = __builtin_add_overflow(entry->time, int64_t(entry->lifetime), &expires) || now < expires;
        const bool no_cache = entry->flags & Net_Cache_Flag::NO_CACHE;
        const bool must_revalidate = entry->flags & Net_Cache_Flag::MUST_REVALIDATE;
        if (fresh && !no_cache) {
            if (qio::Stream_Ptr s = open_body(nm, f->key, f->url)) {
                f->stream = std::move(s);
                return f.release();
            }
        } else if (fresh || must_revalidate) {
            revalidate = true;
        }
    }
    if (revalidate) {
        f->revalidation = get(nm, f->url, {{"If-Modified-Since", if_modified_since(entry->time)}});
    } else {
        f->request = get(nm, f->url);
    }
    return f.release();
}

bool net_close(qio::Mount&, qio::File file) {
    std::unique_ptr<Net_File> f(&file_of(file));
    dispose(f->request);
    dispose(f->revalidation);
    qio::stream_close(f->stream);
    return true;
}

bool net_ready(qio::Mount& m, qio::File file) {
    Net_File& f = file_of(file);
    if (f.revalidation && f.revalidation->done.load()) take_revalidation(net_of(m), f);
    if (f.stream) return true;
    if (f.request) return f.request->done.load();
    return false;
}

uint64_t net_read_at(qio::Mount& m, qio::File file, void* dst, uint64_t size, uint64_t offset) {
    if (size == 0) return 0;
    Net_File& f = file_of(file);
    settle(net_of(m), f);
    if (f.stream) return qio::stream_read_at(*f.stream, dst, size, offset);
    if (!f.request) return 0;
    const std::optional<std::string_view> body = read_response(net_of(m), f);
    if (!body || offset >= body->size()) return 0;
    const uint64_t n = std::min<uint64_t>(size, body->size() - offset);
    std::memcpy(dst, body->data() + offset, n);
    return n;
}

std::optional<uint64_t> net_stat(qio::Mount& m, qio::File file) {
    Net_File& f = file_of(file);
    settle(net_of(m), f);
    if (f.stream) return qio::stream_size(*f.stream);
    if (!f.request) return std::nullopt;
    const std::optional<std::string_view> body = read_response(net_of(m), f);
    if (!body) return std::nullopt;
    return body->size();
}

// A download that failed (an error, or any status but 200) has no content:
// reading it fails instead of reading as an empty file.
bool net_failed(qio::Mount& m, qio::File file) {
    Net_File& f = file_of(file);
    settle(net_of(m), f);
    if (f.stream) return false;
    if (!f.request) return true;
    return !read_response(net_of(m), f);
}

}  // namespace

std::optional<std::string_view> read_response(Net_Mount& nm, Net_File& f) {
    const auto* r = std::get_if<Event_Response>(&response(*f.request));
    // Redirects are followed, so the code is the final status; 304 and the
    // other 2xx codes carry no body to serve.
    if (!r || r->code != 200) return std::nullopt;
    const std::string_view body = r->data;
    if (!nm.cache.mount || f.stream) return body;
    const Net_Cache_Entry e = cache_info_of(nm, *r);
    if (e.flags & Net_Cache_Flag::NO_STORE) return body;
    if (body.size() > nm.options.cache_max_bytes) return body;
    // Only a body the archive really holds is recorded, so a failed store
    // can never pass for a fresh entry. The next call tries again.
    if (!store_body(nm, f.key, f.url, body)) return body;
    net_cache_update(nm.cache, f.key, e);
    f.stream = open_body(nm, f.key, f.url);
    return body;
}

const qio::Mount_Operations MOUNT_NET = {
    .name = "net",
    .init = net_init,
    .fini = net_fini,
    .open = net_open,
    .temp = nullptr,
    .close = net_close,
    .read_at = net_read_at,
    .write_at = [](qio::Mount&, qio::File, const void*, uint64_t, uint64_t) -> uint64_t { return 0; },
    .stat = net_stat,
    .truncate = [](qio::Mount&, qio::File, uint64_t) { return false; },
    .flush = [](qio::Mount&, qio::File) { return false; },
    .ready = net_ready,
    .reset = [](qio::Mount&, qio::File) {},
    .remove = [](qio::Mount&, std::string_view) { return false; },
    .rename = [](qio::Mount&, std::string_view, std::string_view) { return false; },
    .list = [](qio::Mount&, std::string_view) -> std::optional<std::vector<qio::Ent>> { return std::nullopt; },
    .mkdir = [](qio::Mount&, std::string_view) { return false; },
    .rmdir = [](qio::Mount&, std::string_view) { return false; },
    .query = [](qio::Mount&, std::string_view) -> std::optional<qio::Ent_Kind> { return std::nullopt; },
    .abspath = [](qio::Mount&, std::string_view path) -> std::optional<std::string> { return std::string(path); },
    .failed = net_failed,
};

void use_net_mount(qio::Context& ctx, const Net_Options* options) {
    ctx.net_operations = &MOUNT_NET;
    ctx.net_request = {};
    if (options) ctx.net_request.source = const_cast<void*>(static_cast<const void*>(options));
}

}  // namespace http
