/*
 * Turns encoded images into GPU textures in stages, so that drawing need not wait for a decode.
 * The creating functions put a record on `thumbnails` and `pending` and start a read; `update`
 * walks `pending`, turns finished reads into textures and takes each record off the list as READY
 * or FAILED. A project path needs one stage more, because a worker first reads the preview out of
 * the file. Cached records are also found through `by_path`, and `dispose` takes a record out of
 * all three before freeing it.
 */
#include "main/editor/home/thumbnail.hpp"

#include "main/project/project.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/qio.hpp"
#include "qui/renderer/backend.hpp"
#include "qts/qts.hpp"
#include "qts/sync.hpp"
#include "qui/renderer/image.hpp"
#include "serialize/preview.hpp"

#include <atomic>

#include <algorithm>
#include <cmath>
#include <new>

namespace qui_thumbnail {

// The handover from the worker to the context: `update` polls `loading` without the lock and
// touches `preview` only once it is false, while `dispose` waits on `event`.
struct Project_Load {
    qts::Event event;
    std::atomic<bool> loading{true};
    // Written by the worker under event.mutex before `loading` clears.
    serialize::Thumbnail_Preview preview;
    bool taken = false;  // the preview was turned into a read
};

namespace {

constexpr qio::Cache_Policy read_cache{4096, 256};

// Builds the record in place in memory from `alloc`, which must outlive it: `dispose` runs the
// destructor by hand and returns the memory there.
Thumbnail* new_thumbnail(Context& ctx, Thumbnail_Kind kind, std::pmr::memory_resource& alloc) {
    void* p = alloc.allocate(sizeof(Thumbnail), alignof(Thumbnail));
    auto* t = new (p) Thumbnail{};
    t->owner = &ctx;
    t->allocator = &alloc;
    t->kind = kind;
    t->renderer = ctx.renderer;
    ctx.thumbnails.push_back(t);
    ctx.pending.push_back(t);
    return t;
}

// Copies the bytes into a file of the memory mount, named once per
// thumbnail, and reads it; `dispose` removes the file. Leaves `request`
// empty when that is impossible.
void read_bytes(Context& ctx, Thumbnail& t, std::span<const uint8_t> bytes) {
    if (!ctx.io || !ctx.io->mem_mount || !ctx.assets || bytes.empty()) return;
    static std::atomic<uint64_t> serial{0};
    std::string path = ctx.io->mem_mount->label + "://thumbnail_" + std::to_string(++serial);
    if (!qio::write_entire_file(*ctx.io, path, bytes)) return;
    t.memory_file = std::move(path);
    t.request = qam::read_file(*ctx.assets, t.memory_file, "", qam::IMAGE_TO_GPU, read_cache);
}

template <class T>
void erase_kept_order(std::vector<T*>& list, T* item) {
    // A missing item is normal: a READY or FAILED thumbnail has already left `pending` when
    // `dispose` comes to remove it.
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

}  // namespace

Thumbnail* file(Context& ctx, std::string_view path, bool cache, std::pmr::memory_resource& alloc) {
    if (cache) {
        // The request is stamped even when null is returned, which keeps a record still being read
        // from eviction. A FAILED path gives null too and is not read again while its record stays
        // cached.
        if (const auto it = ctx.by_path.find(path); it != ctx.by_path.end()) {
            it->second->requested_at = ctx.updates;
            return (it->second->flags & READY) ? it->second : nullptr;
        }
    }
    Thumbnail* t = new_thumbnail(ctx, Thumbnail_Kind::File, alloc);
    t->path = std::string(path);
    t->requested_at = ctx.updates;
    if (ctx.assets) t->request = qam::read_file(*ctx.assets, t->path, "", qam::IMAGE_TO_GPU, read_cache);
    if (cache) {
        t->flags |= CACHED;
        // The key is a view into the record's own `path`, not the caller's text, so `path` must
        // not change while the entry exists.
        ctx.by_path.emplace(std::string_view(t->path), t);
    }
    return t;
}

namespace {

// Runs on a worker and reads `owner->io` and `path` without a lock, so both must stay as they are
// until `loading` clears. The slow file read comes before the mutex is taken.
void load_worker_proc(void* data, int64_t) {
    auto* t = static_cast<Thumbnail*>(data);
    serialize::Thumbnail_Preview preview = serialize::thumbnail_preview_read_from_file(*t->owner->io, t->path);
    Project_Load& load = *t->load;
    qts::mutex_lock(load.event.mutex);
    load.preview = std::move(preview);
    load.loading.store(false);
    qts::event_signal_pop(load.event);
}

}  // namespace

Thumbnail* project(Context& ctx, std::string_view path, std::pmr::memory_resource& alloc) {
    if (const auto it = ctx.by_path.find(path); it != ctx.by_path.end()) {
        it->second->requested_at = ctx.updates;
        return (it->second->flags & READY) ? it->second : nullptr;
    }
    Thumbnail* t = new_thumbnail(ctx, Thumbnail_Kind::Project, alloc);
    t->path = std::string(path);
    t->requested_at = ctx.updates;
    t->load = new Project_Load;
    t->load->event.ctx = ctx.tasks;
    t->flags |= CACHED;
    ctx.by_path.emplace(std::string_view(t->path), t);
    if (ctx.tasks && ctx.io)
        qts::queue(*ctx.tasks, load_worker_proc, t);
    else
        t->load->loading.store(false);  // nothing to read with: fails at the next update
    return t;
}

Thumbnail* custom(Context& ctx, std::span<const uint8_t> bytes, std::pmr::memory_resource& alloc) {
    Thumbnail* t = new_thumbnail(ctx, Thumbnail_Kind::Custom, alloc);
    read_bytes(ctx, *t, bytes);
    return t;
}

Thumbnail* project_thumbnail(Context& ctx, const pyrelith::Project_Thumbnail& stored,
                             std::pmr::memory_resource& alloc) {
    if (stored.file_bytes.empty()) return nullptr;
    Thumbnail* t = new_thumbnail(ctx, Thumbnail_Kind::Project, alloc);
    if (stored.flags & pyrelith::thumbnail_flipbook) {
        t->frame_count = stored.frame_count;
        t->frames_per_second = stored.frame_rate;
        t->columns = stored.columns;
        t->rows = stored.rows;
    }
    read_bytes(ctx, *t, stored.file_bytes);
    return t;
}

void sanitize_grid(Thumbnail& t) {
    // The product is formed only after both factors are bounded by the image size. For a 512 x 256
    // image, 4 x 2 with 8 frames passes; 9 frames exceed 8, and the whole grid is reset, not just
    // the count.
    const bool sound = t.columns >= 1 && t.columns <= std::max<int64_t>(t.width, 1) && t.rows >= 1 &&
                       t.rows <= std::max<int64_t>(t.height, 1) && t.frame_count >= 1 &&
                       t.frame_count <= t.columns * t.rows && std::isfinite(t.frames_per_second) &&
                       t.frames_per_second > 0 && t.frames_per_second <= 240;
    if (sound) return;
    t.columns = t.rows = t.frame_count = 1;
    t.frames_per_second = 60.0;
}

int32_t frame_at(const Thumbnail& t, double seconds) {
    const int64_t n = std::min(t.columns * t.rows, t.frame_count);
    if (n < 2 || !std::isfinite(seconds) || !std::isfinite(t.frames_per_second)) return 0;
    const double f = std::floor(seconds * t.frames_per_second);
    // With n = 6 at 10 frames per second, 0.75 s gives f = 7 and m = 7 - 6 = 1; -0.05 s gives f =
    // -1 and m = -1 + 6 = 5.
    const double m = f - std::floor(f / double(n)) * double(n);
    return int32_t(std::clamp<int64_t>(int64_t(m), 0, n - 1));
}

void update(Context& ctx) {
    int made = 0;
    // `i` moves on only past entries that still wait. Erasing one shifts the next into its place,
    // so those branches leave `i` alone.
    for (size_t i = 0; i < ctx.pending.size();) {
        Thumbnail& t = *ctx.pending[i];
        if (made >= textures_per_update) break;
        // `taken` lets a preview be used once: it is destroyed below, while the record may stay
        // pending for many more passes.
        if (t.load && !t.load->taken) {
            if (t.load->loading.load()) {
                ++i;
                continue;
            }
            serialize::Thumbnail_Preview& p = t.load->preview;
            t.frame_count = p.frame_count;
            t.columns = p.columns;
            t.rows = p.rows;
            t.frames_per_second = p.frames_per_second;
            if (p.status == serialize::Reader_Error::None) read_bytes(ctx, t, p.image);
            if (p.flag & 1) t.flags |= MANUAL;
            serialize::thumbnail_preview_destroy(p);
            t.load->taken = true;
        }
        if (t.request && qam::status(t.request) == qam::Status::PENDING) {
            ++i;
            continue;
        }
        const auto* decoded = t.request ? qam::read_as<qam::Image>(t.request) : nullptr;
        qui_renderer::Renderer* r = t.renderer;
        if (!decoded || !r || !r->backend) {
            t.flags |= FAILED;
            ctx.pending.erase(ctx.pending.begin() + std::ptrdiff_t(i));
            continue;
        }
        qui_renderer::Image image = qui_renderer::create_image_from_qam_image(decoded);
        if (image.width < 1 || image.height < 1) {
            qui_renderer::destroy_image(image);
            t.flags |= FAILED;
            ctx.pending.erase(ctx.pending.begin() + std::ptrdiff_t(i));
            continue;
        }
        t.texture = r->backend->texture_create(r->ctx, image, qui_renderer::Texture_Filter::LINEAR,
                                               qui_renderer::Texture_Wrap::CLAMP, "Thumbnail");
        t.width = image.width;
        t.height = image.height;
        qui_renderer::destroy_image(image);
        // Has to follow the two size assignments, since the grid is checked against them.
        sanitize_grid(t);
        t.flags |= t.texture ? READY : FAILED;
        ctx.pending.erase(ctx.pending.begin() + std::ptrdiff_t(i));
        ++made;
    }

    // Evicts the oldest cached thumbnails not asked for since the last
    // update; the ones on screen stay even when more than fit are shown.
    while (ctx.by_path.size() >= cache_limit) {
        // Creation order makes the first match the oldest. Each round searches afresh because
        // `dispose` erases from this list; with 96 paths, one eviction leaves 95 and ends the
        // loop.
        const auto it = std::find_if(ctx.thumbnails.begin(), ctx.thumbnails.end(), [&](const Thumbnail* t) {
            return (t->flags & CACHED) && t->requested_at != ctx.updates;
        });
        if (it == ctx.thumbnails.end()) break;
        dispose(*it);
    }
    // Stepped last: requests since the previous update carry the current count, and stepping
    // before the eviction would make all of them look stale.
    ++ctx.updates;
}

void dispose(Thumbnail* t) {
    if (!t) return;
    Context& ctx = *t->owner;
    // Searched by record, not by path, because an uncached thumbnail may share its path with a
    // cached one whose entry must stay.
    if (const auto it = std::find_if(ctx.by_path.begin(), ctx.by_path.end(),
                                     [&](const auto& entry) { return entry.second == t; });
        it != ctx.by_path.end())
        ctx.by_path.erase(it);
    erase_kept_order(ctx.pending, t);
    if (t->load) {
        // A worker never writes into a freed record.
        qts::mutex_lock(t->load->event.mutex);
        while (t->load->loading.load()) qts::event_wait(t->load->event);
        qts::mutex_unlock(t->load->event.mutex);
        delete t->load;
        t->load = nullptr;
    }
    if (t->request) qam::dispose(t->request);
    if (!t->memory_file.empty()) qio::remove(*ctx.io, t->memory_file);
    if (t->texture && t->renderer && t->renderer->backend)
        t->renderer->backend->texture_destroy(t->renderer->ctx, t->texture);
    erase_kept_order(ctx.thumbnails, t);
    std::pmr::memory_resource& alloc = *t->allocator;
    t->~Thumbnail();
    alloc.deallocate(t, sizeof(Thumbnail), alignof(Thumbnail));
}

void clear(Context& ctx) {
    // Gathered first because `dispose` erases from `thumbnails`, which would break a loop running
    // over it.
    std::vector<Thumbnail*> cached;
    for (Thumbnail* t : ctx.thumbnails)
        if (t->flags & CACHED) cached.push_back(t);
    for (Thumbnail* t : cached) dispose(t);
    ctx.by_path.clear();
}

void fini(Context& ctx) {
    clear(ctx);
    // Swapping with an empty container also releases its capacity. Thumbnails owned by callers are
    // not freed here.
    std::vector<Thumbnail*>().swap(ctx.thumbnails);
    std::vector<Thumbnail*>().swap(ctx.pending);
    std::unordered_map<std::string_view, Thumbnail*>().swap(ctx.by_path);
}

}  // namespace qui_thumbnail
