// The "net" backend: opening decides between the cache and the network,
// `ready` takes up revalidation answers, reads come from the stored body or
// the response in memory.

#include "http/net.hpp"
#include "qio/zip.hpp"

#include <cstring>
#include <memory>

namespace http {
namespace {

constexpr qio::Cache_Policy ARCHIVE_POLICY{4096, 256};

Net_Mount& net_of(qio::Mount& m) { return *static_cast<Net_Mount*>(m.instance); }
Net_File& file_of(qio::File f) { return *static_cast<Net_File*>(f); }

std::string_view header(const Event_Response& r, std::string_view name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string_view{} : std::string_view(it->second);
}

Future* get(Net_Mount& nm, const std::string& url, String_Map headers = {}) {
    Request r;
    r.method = Method::Get;
    r.url = url;
    r.headers = std::move(headers);
    return request(nm.client, r);
}

// The stored body, opened read-only: reading it never rewrites the archive.
qio::Stream_Ptr open_body(Net_Mount& nm, const Net_Key& key) {
    if (!nm.cache.mount) return nullptr;
    return qio::stream_open_file_on(*nm.cache.mount->ctx, *nm.cache.mount, net_body_name(key), {qio::File_Flag::READ},
                                    ARCHIVE_POLICY);
}

// Stores the body as the key's entry. True only once the archive holds it.
bool store_body(Net_Mount& nm, const Net_Key& key, std::string_view body) {
    qio::Mount& cache = *nm.cache.mount;
    const qio::File_Flags flags{qio::File_Flag::READ, qio::File_Flag::WRITE, qio::File_Flag::CREATE};
    qio::Stream_Ptr s = qio::stream_open_file_on(*cache.ctx, cache, net_body_name(key), flags, ARCHIVE_POLICY);
    if (!s) return false;
    if (!qio::stream_write_all(*s, qio::as_bytes(body))) {
        // Nothing of a half-written body reaches the archive; an older body
        // of the key stays, matching the entry that stays too.
        if (cache.operations == &qio::MOUNT_ZIP) static_cast<qio::Zip_File*>(s->file)->discard = true;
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
        const Net_Cache_Entry e =
            parse_cache_info(parse_age(answer->headers), header(*answer, "cache-control"), nm.options.clock());
        if (qio::Stream_Ptr s = open_body(nm, f.key)) {
            net_cache_update(nm.cache, f.key, e);
            f.stream = std::move(s);
            served = true;
        }
    }
    if (!served) start_download(nm, f);
    dispose(f.revalidation);
    f.revalidation = nullptr;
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
}

std::optional<qio::File> net_open(qio::Mount& m, std::string_view path, qio::File_Flags flags) {
    if (flags.has(qio::File_Flag::WRITE) || flags.has(qio::File_Flag::CREATE)) return std::nullopt;
    Net_Mount& nm = net_of(m);
    auto f = std::make_unique<Net_File>();
    f->url = std::string(path);
    f->key = net_cache_key(path);

    std::optional<Net_Cache_Entry> entry;
    {
        qts::Mutex_Guard g(nm.cache.mutex);
        if (auto it = nm.cache.entries.find(f->key); it != nm.cache.entries.end()) entry = it->second;
    }
    bool revalidate = false;
    if (entry) {
        const int64_t now = nm.options.clock();
        int64_t expires = 0;
        const bool fresh = __builtin_add_overflow(entry->time, int64_t(entry->lifetime), &expires) || now < expires;
        const bool no_cache = entry->flags & Net_Cache_Flag::NO_CACHE;
        const bool must_revalidate = entry->flags & Net_Cache_Flag::MUST_REVALIDATE;
        if (fresh && !no_cache) {
            if (qio::Stream_Ptr s = open_body(nm, f->key)) {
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
    if (f.stream) return qio::stream_read_at(*f.stream, dst, size, offset);
    // While only a revalidation is in flight there is nothing to read yet.
    if (!f.request) return 0;
    const std::optional<std::string_view> body = read_response(net_of(m), f);
    if (!body || offset >= body->size()) return 0;
    const uint64_t n = std::min<uint64_t>(size, body->size() - offset);
    std::memcpy(dst, body->data() + offset, n);
    return n;
}

std::optional<uint64_t> net_stat(qio::Mount& m, qio::File file) {
    Net_File& f = file_of(file);
    if (f.stream) return qio::stream_size(*f.stream);
    if (!f.request) return std::nullopt;
    const std::optional<std::string_view> body = read_response(net_of(m), f);
    if (!body) return std::nullopt;
    return body->size();
}

}  // namespace

std::optional<std::string_view> read_response(Net_Mount& nm, Net_File& f) {
    const auto* r = std::get_if<Event_Response>(&response(*f.request));
    // Redirects are followed, so the code is the final status; 304 and the
    // other 2xx codes carry no body to serve.
    if (!r || r->code != 200) return std::nullopt;
    const std::string_view body = r->data;
    if (!nm.cache.mount) return body;
    const Net_Cache_Entry e = parse_cache_info(parse_age(r->headers), header(*r, "cache-control"), nm.options.clock());
    if (e.flags & Net_Cache_Flag::NO_STORE) return body;
    if (body.size() > nm.options.cache_max_bytes) return body;
    // Only a body the archive really holds is recorded, so a failed store
    // can never pass for a fresh entry. The next call tries again.
    if (!store_body(nm, f.key, body)) return body;
    net_cache_update(nm.cache, f.key, e);
    f.stream = open_body(nm, f.key);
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
};

void use_net_mount(qio::Context& ctx, const Net_Options* options) {
    ctx.net_operations = &MOUNT_NET;
    ctx.net_request = {};
    if (options) ctx.net_request.source = const_cast<void*>(static_cast<const void*>(options));
}

}  // namespace http
