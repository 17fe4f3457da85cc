// The request engine: submission, futures, one attempt per worker, sharing by
// content key, release and shutdown.
//
// Locks, outermost first: a future's mutex (held by the worker for a whole
// attempt), then `asset_mutex`; `mutex` (queue and pools); `dispose_mutex`;
// `retry_mutex`; `request_mutex`. A worker publishes a final status by
// storing it, signalling and unlocking the future, and only then clearing
// `pinned`, which is its last touch of the request: a release spins on
// `pinned`, so it can never free a future or record that a worker still uses.

#include "qam/qam.hpp"

#include "qam/registry.hpp"
#include "qts/utf8.hpp"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <utility>
#include <unistd.h>

namespace qam {
namespace {

constexpr size_t hash_block = 262144;
constexpr int64_t retry_first_delay_ns = 1'000'000;   // 1 ms
constexpr int64_t retry_longest_delay_ns = 50'000'000;  // 50 ms

Resource_Private* priv(Resource* r) { return static_cast<Resource_Private*>(r); }
const Resource_Private* priv(const Resource* r) { return static_cast<const Resource_Private*>(r); }
Context& context_of(Resource_Private& r) { return *r.future->pool->ctx; }

void request_finished(Context& ctx) {
    qts::mutex_lock(ctx.request_mutex);
    ctx.request_count.fetch_sub(1);
    qts::cond_broadcast(ctx.request_cond);
    qts::mutex_unlock(ctx.request_mutex);
}

void pass_finished(Context& ctx) {
    qts::mutex_lock(ctx.request_mutex);
    ctx.pass_count.fetch_sub(1);
    qts::cond_broadcast(ctx.request_cond);
    qts::mutex_unlock(ctx.request_mutex);
}

void dispose_worker_proc(void* data, int64_t);

// `dispose_mutex` held.
void queue_dispose_pass_locked(Context& ctx) {
    if (ctx.dispose_pass_queued || ctx.disposed.empty()) return;
    ctx.dispose_pass_queued = true;
    ctx.pass_count.fetch_add(1);
    qts::queue(*ctx.qts_ctx, dispose_worker_proc, &ctx);
}

void handle_resource(Context& ctx, Resource_Private& r);

void request_worker_proc(void* data, int64_t) {
    Context& ctx = *static_cast<Context*>(data);
    qts::mutex_lock(ctx.mutex);
    if (ctx.queue.empty()) {  // its request was withdrawn
        qts::mutex_unlock(ctx.mutex);
        return;
    }
    Resource_Private* r = ctx.queue.front();
    ctx.queue.erase(ctx.queue.begin());
    r->future->pinned.store(1);
    qts::mutex_unlock(ctx.mutex);
    handle_resource(ctx, *r);
}

// A retry entry whose delay has passed; still pinned by its earlier attempt.
void retry_attempt_proc(void* data, int64_t) {
    auto* r = static_cast<Resource_Private*>(data);
    handle_resource(context_of(*r), *r);
}

// Hands the due entries to workers, then sleeps until the next one is due and
// queues itself again; ends when the list is empty. Only one pass exists at a
// time, so a stream that is never ready costs one short sleep per delay.
void retry_worker_proc(void* data, int64_t) {
    Context& ctx = *static_cast<Context*>(data);
    qts::mutex_lock(ctx.retry_mutex);
    const int64_t now = qts::monotonic_raw_ns();
    const bool abandon = ctx.abandon_unready.load();
    int64_t next_due = INT64_MAX;
    for (size_t i = 0; i < ctx.retry.size();) {
        Resource_Private* r = ctx.retry[i];
        if (abandon || r->cancelled.load() || r->retry_due_ns <= now) {
            ctx.retry.erase(ctx.retry.begin() + static_cast<ptrdiff_t>(i));
            qts::queue(*ctx.qts_ctx, retry_attempt_proc, r);
        } else {
            next_due = std::min(next_due, r->retry_due_ns);
            ++i;
        }
    }
    if (ctx.retry.empty()) {
        ctx.retry_pass_queued = false;
        qts::mutex_unlock(ctx.retry_mutex);
        pass_finished(ctx);
        return;
    }
    const int64_t wait = std::clamp<int64_t>(next_due - now, 0, retry_longest_delay_ns);
    qts::cond_wait_with_timeout_regular(ctx.retry_cond, ctx.retry_mutex, wait);
    qts::mutex_unlock(ctx.retry_mutex);
    qts::queue(*ctx.qts_ctx, retry_worker_proc, &ctx);
}

void schedule_retry(Context& ctx, Resource_Private& r) {
    r.retry_delay_ns = r.retry_delay_ns == 0 ? retry_first_delay_ns
                                              : std::min(r.retry_delay_ns * 2, retry_longest_delay_ns);
    r.retry_due_ns = qts::monotonic_raw_ns() + r.retry_delay_ns;
    qts::mutex_lock(ctx.retry_mutex);
    ctx.retry.push_back(&r);
    if (!ctx.retry_pass_queued) {
        ctx.retry_pass_queued = true;
        ctx.pass_count.fetch_add(1);
        qts::queue(*ctx.qts_ctx, retry_worker_proc, &ctx);
    }
    qts::mutex_unlock(ctx.retry_mutex);
}

// The content key: XXH3-128 of the file's bytes, the 8 bytes of the options
// word and the reader's name. The name keeps the same bytes read under two
// formats apart: each reader's result is its own kind of object.
void key_suffix(XXH3_state_t* state, bool& good, uint64_t flags, std::string_view reader) {
    uint8_t option_bytes[8];
    for (int i = 0; i < 8; ++i) option_bytes[i] = static_cast<uint8_t>(flags >> (8 * i));
    if (good && XXH3_128bits_update(state, option_bytes, 8) != XXH_OK) good = false;
    if (good && XXH3_128bits_update(state, reader.data(), reader.size()) != XXH_OK) good = false;
}

std::optional<Key128> key_digest(XXH3_state_t* state, bool good) {
    std::optional<Key128> key;
    if (good) {
        const XXH128_hash_t h = XXH3_128bits_digest(state);
        key = Key128{h.low64, h.high64};
    }
    XXH3_freeState(state);
    return key;
}

// The key of bytes already in memory.
std::optional<Key128> content_key(std::span<const uint8_t> bytes, uint64_t flags, std::string_view reader) {
    XXH3_state_t* state = XXH3_createState();
    if (!state) return std::nullopt;
    bool good = XXH3_128bits_reset(state) == XXH_OK;
    if (good && XXH3_128bits_update(state, bytes.data(), bytes.size()) != XXH_OK) good = false;
    key_suffix(state, good, flags, reader);
    return key_digest(state, good);
}

// The key of a stream read block by block. Empty when the size cannot be had
// or hashing fails.
std::optional<Key128> content_key(qio::Stream& s, uint64_t flags, std::string_view reader) {
    std::optional<uint64_t> size = qio::stream_size(s);
    if (!size) return std::nullopt;
    XXH3_state_t* state = XXH3_createState();
    if (!state) return std::nullopt;
    bool good = XXH3_128bits_reset(state) == XXH_OK;
    // One block per worker thread, reused by every attempt it runs.
    thread_local std::unique_ptr<uint8_t[]> block;
    if (good && !block) block.reset(new (std::nothrow) uint8_t[hash_block]);
    if (!block) good = false;
    for (uint64_t offset = 0; good && offset < *size;) {
        const uint64_t n = read_bulk_at(s, block.get(), std::min<uint64_t>(hash_block, *size - offset), offset);
        if (n == 0) {
            // The file shrank or failed under us: the key cannot stand for its content.
            good = false;
            break;
        }
        if (XXH3_128bits_update(state, block.get(), n) != XXH_OK) good = false;
        offset += n;
    }
    key_suffix(state, good, flags, reader);
    // A hashing read that failed may have cleared the ok flag; the reader
    // still gets a healthy stream.
    if (!good) qio::stream_reset(s);
    return key_digest(state, good);
}

// What the reader running on this thread may ask of its attempt: the whole
// file the attempt read for its key (offered to `read_whole` of the same
// stream), and whether the read is still wanted (`read_abandoned`). A reader
// may run a nested request on its thread (waits run queued work), so each
// attempt saves and restores the record around its reader.
struct Whole_File {
    const qio::Stream* stream = nullptr;
    std::vector<uint8_t>* bytes = nullptr;
    const Resource_Private* request = nullptr;
};
thread_local Whole_File* offered_file = nullptr;

// What the reader running on this thread said about its failure.
thread_local Status reader_failure = Status::MALFORMED;
thread_local std::string reader_failure_text;

// Drops one reference; the last one frees the data with the reader's free
// procedure and takes the asset out of the map. `asset_mutex` held.
void asset_release_locked(Context& ctx, Asset* asset) {
    if (asset->references.fetch_sub(1) != 1) return;
    if (asset->shared) {
        auto it = ctx.assets.find(asset->hash);
        if (it != ctx.assets.end() && it->second == asset) ctx.assets.erase(it);
    }
    if (asset->data && asset->free) asset->free(ctx, asset->data);
    delete asset;
}

struct Outcome {
    Status status = Status::UNSUPPORTED;
    Asset* asset = nullptr;
    bool parked = false;  // waiting for another request's load of the same key
    std::string why;      // the reader's words for a failure
};

const std::string& request_path(const Request& request) {
    static const std::string none;
    if (auto* r = std::get_if<Read>(&request)) return r->path;
    if (auto* r = std::get_if<Read_Again>(&request)) return r->result;
    if (auto* w = std::get_if<Write>(&request)) return w->path;
    return none;
}

// Queues one more attempt of each request parked on the asset. `asset_mutex`
// is not held: the attempts may run at once on other workers.
void requeue_waiting(Context& ctx, Resource_Private* list) {
    // Parked last-first: reverse, so they run in the order they came.
    Resource_Private* ordered = nullptr;
    while (list) {
        Resource_Private* next = list->next_waiting;
        list->next_waiting = ordered;
        ordered = list;
        list = next;
    }
    while (ordered) {
        Resource_Private* next = ordered->next_waiting;
        ordered->next_waiting = nullptr;
        qts::queue(*ctx.qts_ctx, retry_attempt_proc, ordered);
        ordered = next;
    }
}

// The per-thread buffer that whole-file readers' bytes pass through; let go
// of once it held a huge file.
std::vector<uint8_t>& whole_file_buffer() {
    thread_local std::vector<uint8_t> bytes;
    return bytes;
}

// Sharing and decoding of a read whose reader has been chosen.
Outcome read_shared(Context& ctx, Resource_Private& r, qio::Stream& s, const Reader& reader) {
    // Whole-file readers: the file is read once, here; the key is the hash
    // of those bytes and the reader takes them over through `read_whole`.
    // A request run nested in another's reader (a wait runs queued work)
    // must not take the buffer the outer reader may still be offered.
    std::vector<uint8_t> nested;
    std::vector<uint8_t>& whole = offered_file ? nested : whole_file_buffer();
    struct Trim {
        std::vector<uint8_t>& bytes;
        ~Trim() {
            if (bytes.capacity() > (size_t(64) << 20)) bytes = {};
        }
    } trim{whole};
    bool have_whole = false;
    std::optional<Key128> key;
    if (reader.whole_file && read_whole(s, whole)) {
        have_whole = true;
        key = content_key(whole, r.flags, reader.name);
    } else {
        if (reader.whole_file) qio::stream_reset(s);
        key = content_key(s, r.flags, reader.name);
    }
    Asset* asset = nullptr;
    if (key) {
        qts::mutex_lock(ctx.asset_mutex);
        if (auto it = ctx.assets.find(*key); it != ctx.assets.end()) {
            Asset* found = it->second;
            if (found->loading) {
                // Never wait here: the loader may be this very thread, which
                // runs queued work (this request) while it waits for its own
                // tasks. The load's end queues this request again.
                r.next_waiting = found->waiting;
                found->waiting = &r;
                qts::mutex_unlock(ctx.asset_mutex);
                return {Status::PENDING, nullptr, true};
            }
            // A failed load leaves the map at once, so this one is loaded.
            found->references.fetch_add(1);
            qts::mutex_unlock(ctx.asset_mutex);
            return {Status::COMPLETED, found};
        }
        // Claim the key before decoding, so concurrent reads of the same
        // content wait for this one instead of decoding it again.
        asset = new (std::nothrow) Asset;
        if (asset) {
            asset->references.store(1);
            asset->hash = *key;
            asset->loading = true;
            try {
                ctx.assets.emplace(*key, asset);
            } catch (const std::bad_alloc&) {
                asset->shared = false;
            }
        }
        qts::mutex_unlock(ctx.asset_mutex);
    } else {
        asset = new (std::nothrow) Asset;
        if (asset) {
            asset->references.store(1);
            asset->shared = false;
        }
    }
    if (!asset) return {Status::OUT_OF_MEMORY, nullptr};

    Whole_File offer{&s, have_whole ? &whole : nullptr, &r};
    Whole_File* const outer = offered_file;
    offered_file = &offer;
    const Status outer_failure = std::exchange(reader_failure, Status::MALFORMED);
    std::string outer_text = std::exchange(reader_failure_text, {});
    void* data = reader.read(ctx, s, r.flags);
    const Status failure = std::exchange(reader_failure, outer_failure);
    std::string failure_text = std::exchange(reader_failure_text, std::move(outer_text));
    offered_file = outer;
    bool path_ok = true;
    try {
        asset->path = request_path(r.request);
    } catch (const std::bad_alloc&) {
        path_ok = false;
    }
    qts::mutex_lock(ctx.asset_mutex);
    Outcome out;
    if (data && path_ok) {
        asset->data = data;
        asset->free = reader.free;
        asset->reader = &reader;
        out = {Status::COMPLETED, asset};
    } else {
        if (data && reader.free) reader.free(ctx, data);
        // Out of the map at once, so the parked requests, which load it
        // themselves now, claim a fresh entry instead of finding this one.
        if (asset->shared) {
            auto it = ctx.assets.find(asset->hash);
            if (it != ctx.assets.end() && it->second == asset) ctx.assets.erase(it);
        }
        out = {data ? Status::OUT_OF_MEMORY : failure, nullptr};
        if (!data) out.why = std::move(failure_text);
    }
    asset->loading = false;
    Resource_Private* waiting = asset->waiting;
    asset->waiting = nullptr;
    if (!out.asset) asset_release_locked(ctx, asset);
    qts::mutex_unlock(ctx.asset_mutex);
    requeue_waiting(ctx, waiting);
    return out;
}

// A unique sibling of the target for the bytes of a write in progress.
std::string temporary_sibling(std::string_view path) {
    static std::atomic<uint64_t> counter{0};
    const size_t slash = path.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return fmt::format("{}.{}.{}-{}.tmp", dir, base.substr(0, 200), ::getpid(), counter.fetch_add(1));
}

// Writes through a temporary sibling renamed over the target only once every
// byte is on the mount, so a failed write never leaves a cut file behind.
// Mounts that cannot rename are written in place.
Status attempt_write(Context& ctx, Resource_Private& r, const Write& w, bool& not_ready) {
    const Writer* writer = find_writer(ctx, r.handler);
    if (!writer || !writer->write) return Status::UNSUPPORTED;
    if (!r.data) return Status::MALFORMED;  // the writer's clone gave nothing to write

    std::optional<qio::Resolved> target;
    {
        qts::Recursive_Guard g(ctx.qio_ctx->mount_mutex);
        target = qio::find_mount_for_path_unlocked(*ctx.qio_ctx, w.path);
    }
    if (!target || target->path.empty()) return Status::UNSUPPORTED;
    qio::Mount& mount = *target->mount;
    const bool via_temporary = mount.operations->rename != nullptr;
    const std::string temporary = via_temporary ? temporary_sibling(target->path) : target->path;
    // Each step keeps the system's reason of its failure, so the caller can
    // say why the file is not there ("Not a directory", "No space left").
    qio::Stream_Ptr s = qio::stream_open_file_on(
        *ctx.qio_ctx, mount, temporary,
        {qio::File_Flag::WRITE, qio::File_Flag::CREATE, qio::File_Flag::REMOVE_ON_FAILURE}, r.cache_policy);
    if (!s) {
        r.error = errno;
        return Status::UNSUPPORTED;
    }
    if (!qio::stream_ready(*s)) {
        s->ok = false;  // removes the temporary file
        qio::stream_close(s);
        not_ready = true;
        return Status::PENDING;
    }
    const bool written = writer->write(ctx, *s, r.data, r.flags);
    if (!written) s->ok = false;
    int error = 0;
    const bool closed = qio::stream_close(s, error) && written;
    if (!closed) {
        r.error = error;
        return Status::MALFORMED;
    }
    errno = 0;
    if (via_temporary && !qio::mount_rename(mount, temporary, target->path)) {
        r.error = errno;
        qio::mount_remove(mount, temporary);
        return Status::MALFORMED;
    }
    return Status::COMPLETED;
}

// One attempt of one request, on a worker. The future's mutex is held for
// the whole attempt, except on the not-ready path.
void handle_resource(Context& ctx, Resource_Private& r) {
    Future& future = *r.future;
    qts::mutex_lock(future.mutex);
    Outcome out;
    bool not_ready = false;

    if (auto* w = std::get_if<Write>(&r.request)) {
        out.status = attempt_write(ctx, r, *w, not_ready);
    } else {
        qio::Stream* s = nullptr;
        if (auto* rd = std::get_if<Read>(&r.request)) {
            // A path that names no file is said as what it is and never
            // opened: a pipe would wait for a writer, a device would never
            // end, a directory holds no bytes.
            if (const std::string_view kind = qio::not_a_file(*ctx.qio_ctx, rd->path); !kind.empty()) {
                out.why = fmt::format("it is {}, not a file", kind);
            } else {
                errno = 0;
                s = qio::stream_open_file(*ctx.qio_ctx, rd->path, {qio::File_Flag::READ}, r.cache_policy).release();
                // The mount's own reason: a file that does not exist is said
                // as such, on a mounted path as on a plain one; any other
                // failure to open (no such mount, no permission) stays
                // UNSUPPORTED.
                if (!s && errno == ENOENT) out.status = Status::NOT_FOUND;
            }
        } else if (auto* again = std::get_if<Read_Again>(&r.request)) {
            s = again->stream;
        }
        if (s && !qio::stream_ready(*s)) {
            not_ready = true;
            if (auto* rd = std::get_if<Read>(&r.request)) {
                std::string path = std::move(rd->path);
                r.request = Read_Again{std::move(path), s};
            }
        } else if (s) {
            const Reader* reader = nullptr;
            if (r.scene) {
                const Scene_Reader_Choice choice = select_scene_reader(ctx, *s, r.handler);
                reader = choice.reader;
                if (!choice.other.empty())
                    out.why = fmt::format("it is {}, not an FBX, Alembic or OBJ file", format_file_words(choice.other));
                else if (reader && !r.handler.empty() && reader->name != r.handler)
                    qts::log_info("{} holds {} data, whatever its name says: it is read as such",
                                  qts::quoted(request_path(r.request)), reader->name);
            } else {
                reader = select_reader(ctx, *s, r.handler);
                // Only a probe's choice says what the file holds; a model
                // in text, which no probe takes, is still told by its words.
                if (r.handler.empty()) r.content = reader ? reader : text_scene_reader(ctx, *s);
            }
            if (!reader || !reader->read) {
                out.status = Status::UNSUPPORTED;
            } else {
                out = read_shared(ctx, r, *s, *reader);
            }
            // A file of no bytes that nothing took, and whose reader did not
            // say why, is said as empty rather than as a format nothing
            // recognised or as damage. (A stream of no known size may still
            // give bytes.)
            if (!out.parked && out.status != Status::COMPLETED && out.status != Status::OUT_OF_MEMORY &&
                out.status != Status::TIMED_OUT && out.why.empty() &&
                qio::stream_size(*s) == std::optional<uint64_t>(0)) {
                out.status = Status::UNSUPPORTED;
                out.why = "the file is empty";
            }
        }
        if (s && !not_ready) {
            qio::stream_close(s);
            if (auto* again = std::get_if<Read_Again>(&r.request)) again->stream = nullptr;
        }
    }

    if (out.parked) {
        // Parked on an asset another request is loading: its next attempt
        // opens the file afresh. The attempt may already be queued (and wait
        // for this mutex), so the request is not touched after the unlock.
        if (auto* again = std::get_if<Read_Again>(&r.request)) {
            std::string path = std::move(again->result);
            r.request = Read{std::move(path)};
        }
        qts::mutex_unlock(future.mutex);
        return;
    }

    if (not_ready) {
        if (!ctx.abandon_unready.load() && !r.cancelled.load()) {
            qts::mutex_unlock(future.mutex);
            schedule_retry(ctx, r);
            return;
        }
        // Shutting down (or released) while the stream is still not ready: give up.
        if (auto* again = std::get_if<Read_Again>(&r.request)) {
            qio::stream_close(again->stream);
            again->stream = nullptr;
        }
        out.status = Status::UNSUPPORTED;
    }

    // Finish: the writer's copy goes now that the write is over.
    if (std::holds_alternative<Write>(r.request) && r.free) {
        r.free(ctx, r.data);
        r.free = nullptr;
    }
    r.data = out.status == Status::COMPLETED ? static_cast<void*>(out.asset) : nullptr;
    r.failure = std::move(out.why);

    // Publish: status, signal, unlock, and only then give up the claim.
    future.status.store(out.status);
    qts::cond_signal(future.cond);
    qts::mutex_unlock(future.mutex);
    future.pinned.store(0);
    // From here on the request may be freed by a release; only the context is touched.

    qts::mutex_lock(ctx.dispose_mutex);
    queue_dispose_pass_locked(ctx);  // a release that waited for this request
    qts::mutex_unlock(ctx.dispose_mutex);
    request_finished(ctx);
}

void request_fini(Request& request) { request = std::monostate{}; }

bool queue_request(Context& ctx, Resource_Private* r) {
    qts::mutex_lock(ctx.mutex);
    r->future = future_allocate(ctx);
    if (!r->future) {
        qts::mutex_unlock(ctx.mutex);
        return false;
    }
    try {
        ctx.queue.push_back(r);
    } catch (const std::bad_alloc&) {
        future_free(r->future);
        qts::mutex_unlock(ctx.mutex);
        return false;
    }
    ctx.request_count.fetch_add(1);
    qts::queue(*ctx.qts_ctx, request_worker_proc, &ctx);
    qts::mutex_unlock(ctx.mutex);
    return true;
}

// One dispose pass: frees every released handle no worker holds. Handles
// still held are freed by the pass their worker queues when it finishes.
void dispose_walk_locked(Context& ctx) {
    for (size_t i = 0; i < ctx.disposed.size();) {
        if (resource_dispose(ctx, ctx.disposed[i])) {
            ctx.disposed.erase(ctx.disposed.begin() + static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void dispose_worker_proc(void* data, int64_t) {
    Context& ctx = *static_cast<Context*>(data);
    qts::mutex_lock(ctx.dispose_mutex);
    ctx.dispose_pass_queued = false;
    dispose_walk_locked(ctx);
    qts::mutex_unlock(ctx.dispose_mutex);
    pass_finished(ctx);
}

}  // namespace

// ---------------------------------------------------------------- whole-file reads

uint64_t read_bulk_at(qio::Stream& s, void* dst, uint64_t size, uint64_t offset) {
    const bool clean_cache = s.flags.has(qio::File_Flag::CACHED) && !s.flags.has(qio::File_Flag::WRITE);
    const qio::Mount_Operations& ops = *s.mount->operations;
    if (!clean_cache || !s.ok || !ops.read_at) return qio::stream_read_at(s, dst, size, offset);
    const uint64_t n = ops.read_at(*s.mount, s.file, dst, size, offset);
    s.mount->statistics.rd_bytes.fetch_add(n);
    if (n == 0) s.ok = false;
    return n;
}

void reader_failed(Status status, std::string_view why) {
    reader_failure = status;
    try {
        // What a reader says quotes its file (names of meshes and objects,
        // a character): none of it may end the line the reason joins.
        if (!why.empty()) reader_failure_text = qts::printable_text(why);
    } catch (const std::bad_alloc&) {
    }
}

// A request parked on this load meanwhile loads the content itself once
// the abandoned load has failed.
bool read_abandoned(const Context& ctx) {
    const Whole_File* call = offered_file;
    return ctx.stopping.load() || (call && call->request && call->request->cancelled.load());
}

bool read_whole(qio::Stream& s, std::vector<uint8_t>& out) {
    if (Whole_File* offer = offered_file; offer && offer->stream == &s && offer->bytes) {
        out.swap(*offer->bytes);
        offer->bytes = nullptr;  // taken
        s.position = out.size();
        return true;
    }
    const std::optional<uint64_t> size = qio::stream_size(s);
    if (!size) {
        std::optional<std::vector<uint8_t>> all = qio::stream_read_all(s);
        if (!all) return false;
        out = std::move(*all);
        return true;
    }
    try {
        out.resize(*size);
    } catch (const std::exception&) {
        return false;
    }
    for (uint64_t done = 0; done < *size;) {
        const uint64_t n = read_bulk_at(s, out.data() + done, *size - done, done);
        if (n == 0) return false;
        done += n;
    }
    s.position = *size;
    return true;
}

// ---------------------------------------------------------------- futures

Future* future_allocate(Context& ctx) {
    Future_Pool* pool = nullptr;
    for (Future_Pool* p : ctx.future_pools) {
        if (p->count != static_cast<int64_t>(FUTURES_PER_POOL)) {
            pool = p;
            break;
        }
    }
    if (!pool) {
        pool = new (std::nothrow) Future_Pool();
        if (!pool) return nullptr;
        pool->ctx = &ctx;
        try {
            ctx.future_pools.push_back(pool);
        } catch (const std::bad_alloc&) {
            delete pool;
            return nullptr;
        }
    }
    for (size_t w = 0; w < FUTURES_PER_POOL / 32; ++w) {
        if (pool->occupied[w] == UINT32_MAX) continue;
        const int bit = __builtin_ctz(~pool->occupied[w]);
        pool->occupied[w] |= 1u << bit;
        ++pool->count;
        Future& f = pool->futures[w * 32 + static_cast<size_t>(bit)];
        f.pinned.store(0);
        f.status.store(Status::PENDING);
        f.pool = pool;
        return &f;
    }
    return nullptr;  // unreachable: the pool's count said it had room
}

void future_free(Future* future) {
    Future_Pool* pool = future->pool;
    const size_t i = static_cast<size_t>(future - pool->futures);
    pool->occupied[i / 32] &= ~(1u << (i % 32));
    --pool->count;
    future->pool = nullptr;
    future->mutex.word.store(0);
    future->cond.word.store(0);
    future->pinned.store(0);
    future->status.store(Status::PENDING);
    if (pool->count == 0) {
        Context& ctx = *pool->ctx;
        auto it = std::find(ctx.future_pools.begin(), ctx.future_pools.end(), pool);
        if (it != ctx.future_pools.end()) ctx.future_pools.erase(it);
        delete pool;
    }
}

// ---------------------------------------------------------------- requests

namespace {
// A fresh record for a request; null when out of memory.
Resource_Private* new_resource(Request request, std::string_view format, uint64_t options,
                               qio::Cache_Policy cache_policy) {
    auto* r = new (std::nothrow) Resource_Private;
    if (!r) return nullptr;
    try {
        r->request = std::move(request);
        r->handler.assign(format);
    } catch (const std::bad_alloc&) {
        delete r;
        return nullptr;
    }
    r->flags = options;
    r->cache_policy = cache_policy;
    return r;
}
}  // namespace

namespace {
// A read request queued; null when out of memory or refused. `scene` chooses
// the reader by what a model file holds.
Resource* queue_read(Context& ctx, std::string_view path, std::string_view format, uint64_t options,
                     qio::Cache_Policy cache_policy, bool scene) {
    if (path.empty()) return nullptr;
    Resource_Private* r;
    try {
        r = new_resource(Read{std::string(path)}, format, options, cache_policy);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!r) return nullptr;
    r->scene = scene;
    if (!queue_request(ctx, r)) {
        delete r;
        return nullptr;
    }
    return r;
}
}  // namespace

Resource* read_file(Context& ctx, std::string_view path, std::string_view format, uint64_t options,
                    qio::Cache_Policy cache_policy) {
    return queue_read(ctx, path, format, options, cache_policy, false);
}

Resource* read_scene_file(Context& ctx, std::string_view path, std::string_view format, uint64_t options,
                          qio::Cache_Policy cache_policy) {
    return queue_read(ctx, path, format, options, cache_policy, true);
}

Resource* write_file(Context& ctx, std::string_view path, void* data, std::string_view format, uint64_t options,
                     uint64_t clone_flags, qio::Cache_Policy cache_policy) {
    Resource_Private* r;
    try {
        r = new_resource(Write{std::string(path)}, format, options, cache_policy);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!r) return nullptr;
    if (const Writer* w = find_writer(ctx, format); w && w->clone) {
        r->data = w->clone(ctx, data, clone_flags);
        r->free = r->data ? w->free : nullptr;
    }
    if (!queue_request(ctx, r)) {
        if (r->free) r->free(ctx, r->data);
        delete r;
        return nullptr;
    }
    return r;
}

namespace {
Status wait_final(Resource_Private& r, void** data) {
    Future& f = *r.future;
    qts::mutex_lock(f.mutex);
    while (f.status.load() == Status::PENDING) qts::cond_wait(f.cond, f.mutex);
    const Status st = f.status.load();
    if (data) *data = st == Status::COMPLETED && r.data ? static_cast<Asset*>(r.data)->data : nullptr;
    qts::mutex_unlock(f.mutex);
    return st;
}
}  // namespace

// A read that its owner blocks on before any worker has taken it runs on the
// owner's thread: the owner would wait at least that long anyway, and the
// hop to a worker (and back) only adds to it, the more so on a busy
// machine. The work item its submission queued then finds another request,
// or none, to run.
void run_here_if_queued(Resource_Private& r) {
    Context& ctx = context_of(r);
    qts::mutex_lock(ctx.mutex);
    auto it = std::find(ctx.queue.begin(), ctx.queue.end(), &r);
    const bool queued = it != ctx.queue.end();
    if (queued) {
        ctx.queue.erase(it);
        r.future->pinned.store(1);
    }
    qts::mutex_unlock(ctx.mutex);
    if (queued) handle_resource(ctx, r);
}

void* read(Resource* resource) {
    if (!resource) return nullptr;
    Resource_Private& r = *priv(resource);
    if (r.future->status.load() == Status::PENDING) run_here_if_queued(r);
    void* data = nullptr;
    wait_final(r, &data);
    return data;
}

bool write(Resource* resource) {
    if (!resource) return false;
    return wait_final(*priv(resource), nullptr) == Status::COMPLETED;
}

Status status(const Resource* resource) {
    if (!resource) return Status::UNSUPPORTED;
    return priv(resource)->future->status.load();
}

int write_error(const Resource* resource) {
    if (!resource) return 0;
    const Resource_Private& r = *priv(resource);
    // The error is written before the final status is published.
    const Status st = r.future->status.load();
    return st == Status::PENDING || st == Status::COMPLETED || !std::holds_alternative<Write>(r.request) ? 0 : r.error;
}

const Reader* read_reader(const Resource* resource) {
    if (!resource) return nullptr;
    const Resource_Private& r = *priv(resource);
    // `data` is set before the final status is published.
    if (r.future->status.load() != Status::COMPLETED || std::holds_alternative<Write>(r.request) || !r.data)
        return nullptr;
    return static_cast<const Asset*>(r.data)->reader;
}

const Reader* content_reader(const Resource* resource) {
    if (!resource) return nullptr;
    const Resource_Private& r = *priv(resource);
    // Written before the final status is published.
    const Status st = r.future->status.load();
    return st == Status::PENDING || std::holds_alternative<Write>(r.request) ? nullptr : r.content;
}

std::string_view read_failure(const Resource* resource) {
    if (!resource) return {};
    const Resource_Private& r = *priv(resource);
    // Written before the final status is published.
    const Status st = r.future->status.load();
    return st == Status::PENDING || st == Status::COMPLETED || std::holds_alternative<Write>(r.request)
               ? std::string_view()
               : std::string_view(r.failure);
}

std::string_view request_path(const Resource* resource) {
    return resource ? std::string_view(request_path(priv(resource)->request)) : std::string_view();
}

// ---------------------------------------------------------------- release

void dispose(Resource* resource) {
    if (!resource) return;
    Resource_Private* r = priv(resource);
    Context& ctx = context_of(*r);
    r->cancelled.store(true);
    qts::mutex_lock(ctx.mutex);
    auto it = std::find(ctx.queue.begin(), ctx.queue.end(), r);
    const bool withdrawn = it != ctx.queue.end();
    if (withdrawn) ctx.queue.erase(it);
    qts::mutex_unlock(ctx.mutex);
    if (withdrawn) request_finished(ctx);

    qts::mutex_lock(ctx.dispose_mutex);
    bool appended = true;
    try {
        ctx.disposed.push_back(r);
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    if (appended) queue_dispose_pass_locked(ctx);
    qts::mutex_unlock(ctx.dispose_mutex);
    // Without room in the list the handle is freed here once no worker holds it.
    if (!appended) {
        while (!resource_dispose(ctx, r)) ::usleep(1000);
    }
}

bool resource_dispose(Context& ctx, Resource_Private* r) {
    if (r->future->pinned.exchange(1) != 0) return false;
    request_fini(r->request);
    if (r->free) {
        r->free(ctx, r->data);  // a write withdrawn before it ran
        r->free = nullptr;
    } else if (r->data) {
        qts::mutex_lock(ctx.asset_mutex);
        asset_release_locked(ctx, static_cast<Asset*>(r->data));
        qts::mutex_unlock(ctx.asset_mutex);
    }
    r->data = nullptr;
    r->future->pinned.store(0);
    qts::mutex_lock(ctx.mutex);
    future_free(r->future);
    qts::mutex_unlock(ctx.mutex);
    delete r;
    return true;
}

// ---------------------------------------------------------------- lifecycle

bool init(Context& ctx, qts::Context* tasks, qio::Context* files) {
    const int64_t start = qts::monotonic_raw_ns();
    ctx.qts_ctx = tasks;
    ctx.qio_ctx = files;
    ctx.request_count.store(0);
    for (const Reader& r : builtin_readers()) {
        if (!register_reader_unlocked(ctx, r)) {
            fini(ctx);
            return false;
        }
    }
    for (const Writer& w : builtin_writers()) {
        if (!register_writer_unlocked(ctx, w)) {
            fini(ctx);
            return false;
        }
    }
    qts::log_debug("Initialized QAM in {}", qts::format_duration(qts::monotonic_raw_ns() - start));
    return true;
}

void fini(Context& ctx) {
    // Every outstanding request finishes on the workers. A stream that is
    // still not ready after `unready_wait_ns` is given up on, and readers
    // that can stop early (`read_abandoned`) do.
    ctx.stopping.store(true);
    const int64_t start = qts::monotonic_raw_ns();
    qts::mutex_lock(ctx.request_mutex);
    while (ctx.request_count.load() != 0 || ctx.pass_count.load() != 0) {
        if (!ctx.abandon_unready.load() && qts::monotonic_raw_ns() - start >= ctx.unready_wait_ns) {
            ctx.abandon_unready.store(true);
            qts::mutex_lock(ctx.retry_mutex);
            qts::cond_broadcast(ctx.retry_cond);
            qts::mutex_unlock(ctx.retry_mutex);
        }
        qts::cond_wait_with_timeout_regular(ctx.request_cond, ctx.request_mutex, 16'000'000);
    }
    qts::mutex_unlock(ctx.request_mutex);

    qts::mutex_lock(ctx.dispose_mutex);
    dispose_walk_locked(ctx);
    qts::mutex_unlock(ctx.dispose_mutex);
    ctx.disposed = {};

    qts::mutex_lock(ctx.asset_mutex);
    if (!ctx.assets.empty()) {
        std::printf("Leaked %d assets", static_cast<int>(ctx.assets.size()));
        for (const auto& [key, asset] : ctx.assets) {
            std::printf("  %016" PRIx64 "%016" PRIx64 " (has %d references) %s", key.high, key.low,
                        static_cast<int>(asset->references.load()), asset->path.c_str());
            ctx.leaked.push_back(asset);
        }
        std::fflush(stdout);
    }
    ctx.assets = {};
    qts::mutex_unlock(ctx.asset_mutex);

    qts::mutex_lock(ctx.mutex);
    for (Future_Pool* p : ctx.future_pools) delete p;
    ctx.future_pools = {};
    ctx.queue = {};
    qts::mutex_unlock(ctx.mutex);
    ctx.readers = {};
    ctx.writers = {};
    ctx.retry = {};
    ctx.abandon_unready.store(false);
    ctx.stopping.store(false);
}

}  // namespace qam
