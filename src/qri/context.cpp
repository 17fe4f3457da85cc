/*
 * Builds, runs and tears down the render context. init_steps goes from mounts through staging,
 * backend, pools, swap-chain pair, belt and shaders to the debug state, and stops at the first
 * failure, whereupon init lets fini undo whatever exists. execute is one frame: it sweeps
 * promises, submits the recorded commands, presents if a promise is pending, then releases the
 * resources whose destruction was carried out. fini drives execute a few more times, because GPU
 * objects are destroyed through the same command stream. Recording threads and the hot-reload job
 * share the context, so the command buffer, the destroy list and the promise sweeps are handled
 * under record_lock.
 */
#include "qri/context.hpp"

#include "qio/qio.hpp"
#include "qio/zip.hpp"
#include "qri/shaders/module.hpp"
#include "qri/shaders/program.hpp"
#include "qri/shaders/registry.hpp"
#include "qri/shaders/technique.hpp"
#include "qts/qts.hpp"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace qri {

namespace {

// An archive holding only its end-of-central-directory record: the product
// archive is empty by design. The built-in one holds the technique files of
// "programs/", packed at build time.
constexpr uint8_t EMPTY_ARCHIVE[22] = {'P', 'K', 5, 6};

// Only the first four bytes are given; the other 18 are zero, so the record counts no entries and
// has no trailing comment.
std::span<const uint8_t> product_builtin_archive() { return EMPTY_ARCHIVE; }

}  // namespace

// Declared outside the unnamed namespace: inside it the names would have internal linkage and not
// refer to the packed data defined elsewhere.
extern const unsigned char builtin_archive_data[];
extern const std::size_t builtin_archive_data_size;

namespace {

std::span<const uint8_t> builtin_archive() { return {builtin_archive_data, builtin_archive_data_size}; }

// Rounds up to a multiple of 16: 0 stays 0, 1 becomes 16, 16 stays 16 and 17 becomes 32.
constexpr uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// One slot has room for the common record and the backend's own bytes for that kind. A 100-byte
// record with a 20-byte backend part needs 120 bytes and gets 128.
template <class T>
uint64_t slot_size(uint32_t backend_part) {
    return round16(sizeof(T) + backend_part);
}

// The pool is named by `index`, not by its place in the table, because the two orders differ: the
// heap pool is the tenth row but has the enum value 6.
struct Pool_Spec {
    Pool_Index index;
    const char* name;
    uint64_t capacity;
};

// In creation order.
constexpr Pool_Spec POOLS[] = {
    {POOL_TEXTURE_1D, "1D texture", 512},     {POOL_TEXTURE_2D, "2D texture", 512},
    {POOL_TEXTURE_3D, "3D texture", 512},     {POOL_TEXTURE_CM, "Cubemap texture", 512},
    {POOL_TIMER, "Timer", 16384},             {POOL_TARGET, "Target", 512},
    {POOL_PROGRAM, "Program", 16384},         {POOL_RECORDER, "Recorder", 32},
    {POOL_REPLAYER, "Replayer", 32},          {POOL_HEAP, "Heap", 64},
    {POOL_PROMISE, "Promise", 8192},          {POOL_TRANSFER, "Transfer", 4096},
    {POOL_BUFFER, "Buffer", 512},             {POOL_LABEL, "Label", 524288},
};

// Depends on the sizes the backend reports, so it gives right answers only after
// query_resource_sizes. Promises, transfers, buffers and labels have no backend part and take
// their plain size.
uint64_t element_size(Pool_Index index, const Resource_Sizes& s) {
    switch (index) {
        case POOL_TEXTURE_1D:
        case POOL_TEXTURE_2D:
        case POOL_TEXTURE_3D:
        case POOL_TEXTURE_CM: return slot_size<Texture>(s.texture);
        case POOL_TIMER: return slot_size<Timer>(s.timer);
        case POOL_TARGET: return slot_size<Target>(s.target);
        case POOL_PROGRAM: return slot_size<Program>(s.program);
        case POOL_RECORDER: return slot_size<Recorder>(s.recorder);
        case POOL_REPLAYER: return slot_size<Replayer>(s.replayer);
        case POOL_HEAP: return slot_size<Heap>(s.heap);
        case POOL_PROMISE: return sizeof(Promise);
        case POOL_TRANSFER: return sizeof(Transfer);
        case POOL_BUFFER: return sizeof(Buffer);
        case POOL_LABEL: return sizeof(Label);
        default: return 0;
    }
}

// Releases the slots `fini` finds still in use whose records own memory.
void release_heap_slot(void* slot) { arena_fini(static_cast<Heap*>(slot)->arena); }
void release_label_slot(void* slot) { free_text(static_cast<Label*>(slot)->text); }
// The slot is raw pool memory, so the destructor of the two sample vectors has to be called by
// hand.
void release_timer_slot(void* slot) { std::destroy_at(static_cast<Timer*>(slot)); }
// Used both for a program released during a frame and for one still in its pool at tear-down. It
// does not free the slot; that is left to the caller or to pool_fini.
void release_program_slot(void* slot) {
    auto* p = static_cast<Program*>(slot);
    program_fini(*p);
    std::destroy_at(p);
}

// Takes the result of a mount call directly, null meaning failure. The mount is listed at once, so
// fini unmounts it even if the very next step fails.
bool mount_append(Context& ctx, qio::Mount* m) {
    if (!m) return false;
    ctx.mounts.push_back(m);
    return true;
}

// Each step may rely on those before it, and a false return cleans up almost nothing here: fini
// judges from the fields what was reached. A new step must therefore leave its fields in a state
// fini can read, even when it fails.
bool init_steps(Context& ctx, std::string_view backend_name, const Descriptor& descriptor, int64_t start) {
    qio::Context* fs = descriptor.file_system;
    if (!fs) return false;
    if (!mount_append(ctx, qio::mount_zip_from_data(*fs, "qri-builtin", builtin_archive()))) return false;
    if (!mount_append(ctx, qio::mount_zip_from_data(*fs, "qri-product-builtin", product_builtin_archive())))
        return false;
    // A directory given by the caller wins; the path of the build's source file is used only if
    // that is empty and the macro is defined. With neither, the two archives are the only mounts
    // and reload_mounts stays false.
    std::string d = descriptor.source_directory;
#ifdef PYR_QRI_SOURCE_FILE
    if (d.empty()) d = qio::path_dirname(*fs, PYR_QRI_SOURCE_FILE);
#endif
    if (!d.empty()) {
        if (!mount_append(ctx, mount_source_directory(*fs, "qri", d + "/programs"))) return false;
        if (!mount_append(ctx, mount_source_directory(*fs, "qri-product", d + "/../" + "pyrelith2" + "/programs")))
            return false;
        ctx.reload_mounts = true;
    }

    if (!staging_heap_init(ctx.staging)) return false;

    const std::map<std::string_view, const Backend*> backends = {
        {"qri-null", &BACKEND_NULL},
        {"qri-debug", &BACKEND_DEBUG},
        {"qri-gl", &BACKEND_GL},
    };
    const auto found = backends.find(backend_name);
    if (found == backends.end()) {
        qts::log_error("Unknown rendering backend: {}", backend_name);
        ctx.backend = BACKEND_NULL;  // so that the tear-down has procedures to call
        return false;
    }
    ctx.backend = *found->second;

    // This query takes no state, since its answer decides how much state to allocate. A size of 0
    // leaves backend_state null, and the backend's procedures are then given null.
    ctx.sizes = ctx.backend.query_resource_sizes();
    if (ctx.sizes.state != 0) {
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: a
        // state of 40 bytes gets 48, and all 48 are cleared.
        ctx.backend_state = std::aligned_alloc(16, round16(ctx.sizes.state));
        if (!ctx.backend_state) return false;
        std::memset(ctx.backend_state, 0, round16(ctx.sizes.state));
    }
    if (!ctx.backend.init(ctx.backend_state, descriptor)) return false;
    ctx.device = ctx.backend.query_device(ctx.backend_state);
    ctx.api = ctx.backend.query_api(ctx.backend_state);

    // "nvml" is tried on NVIDIA devices only. Any other vendor, or a failure of "nvml", falls
    // through to "null", and start-up fails only if that one fails too.
    if (ctx.device.vendor != Device_Vendor::NVIDIA || !device_info_init(ctx.device_info, ctx.task_system, "nvml"))
        if (!device_info_init(ctx.device_info, ctx.task_system, "null")) return false;
    if (!identify_device(ctx.device, ctx.api.name, ctx.api.major, ctx.api.minor, query_power_state())) return false;

    for (const Pool_Spec& p : POOLS)
        if (!pool_init(ctx.pools[p.index], element_size(p.index, ctx.sizes), p.capacity, p.name)) return false;

    if (!command_buffer_init(ctx.commands)) return false;

    // Without a window the size stays 0 by 0, and the swap-chain records are still made.
    int width = 0, height = 0;
    if (descriptor.window) SDL_GetWindowSize(static_cast<SDL_Window*>(descriptor.window), &width, &height);
    ctx.swapchain_texture = pool_allocate<Texture>(ctx.pools[POOL_TEXTURE_2D]);
    if (!ctx.swapchain_texture) return false;
    // A window too large for a texture leaves the record empty; the frame
    // still goes to the window's own framebuffer.
    (void)texture_init(*ctx.swapchain_texture, ctx,
                       {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)), 1},
                       Texture_Format::RGBA_UNORM8, "Swapchain");
    ctx.swapchain_target = pool_allocate<Target>(ctx.pools[POOL_TARGET]);
    if (!ctx.swapchain_target) return false;
    const Target_Attachment color{ctx.swapchain_texture, 0, std::nullopt};
    target_init(*ctx.swapchain_target, ctx, {&color, 1});

    ctx.belt_size = BELT_SIZE;
    ctx.belt_frame = 0;
    ctx.belt_offset = 0;
    ctx.belt_heap = create_heap(ctx, 0, ctx.belt_size);
    if (!ctx.belt_heap) return false;
    ctx.belt_buffer = pool_allocate<Buffer>(ctx.pools[POOL_BUFFER]);
    if (!ctx.belt_buffer) return false;
    // A single allocation takes the whole heap; execute divides it among frames by offset alone.
    const auto offset = arena_allocate(ctx.belt_heap->arena, ctx.belt_size);
    if (!offset) {
        // The slot has not been filled in yet. Left in belt_buffer, it would make fini read an
        // offset and a size that were never set.
        pool_free(ctx.pools[POOL_BUFFER], ctx.belt_buffer);
        ctx.belt_buffer = nullptr;
        return false;
    }
    *ctx.belt_buffer = {&ctx, ctx.belt_heap, *offset, ctx.belt_size, ctx.belt_size};
    ctx.statistics.buffer_bytes.current += ctx.belt_size;

    {
        // The belt heap's INITIALIZE; the swap-chain pair stands for the
        // window's own framebuffer and is never created on the GPU.
        auto lock = qts::mutex_guard(ctx.record_lock);
        ctx.backend.submit(ctx.backend_state, ctx.commands, ctx);
        ctx.commands.length = 0;
    }
    // Asked only after the submit above, because the belt heap does not exist on the backend until
    // its INITIALIZE has been carried out. The mapping stays null for a backend without this
    // procedure.
    if (ctx.backend.query_belt) ctx.belt_mapping = ctx.backend.query_belt(ctx.backend_state);
    ctx.destroy_list.reserve(16);
    ctx.releasing.reserve(16);
    frame_timer_init(ctx.frame_timer);

    ctx.modules = std::make_unique<Module_Map>();
    ctx.techniques = std::make_unique<Technique_Map>();
    int64_t step = qts::monotonic_raw_ns();
    // Modules of all mounts are loaded before the techniques of any, and both passes visit the
    // mounts in the order they were made: built-in archives first, directories after.
    for (qio::Mount* m : ctx.mounts)
        if (!load_modules(ctx, *m)) return false;
    qts::log_info("Loaded {} modules in {}", ctx.modules->size(), qts::format_duration(qts::monotonic_raw_ns() - step));
    step = qts::monotonic_raw_ns();
    for (qio::Mount* m : ctx.mounts)
        if (!load_techniques(ctx, *m)) return false;
    qts::log_info("Loaded {} techniques in {}", ctx.techniques->size(),
                  qts::format_duration(qts::monotonic_raw_ns() - step));

    if (!debug_init(ctx.debug, ctx)) return false;

    qts::log_debug("Initialized QRI in {}", qts::format_duration(qts::monotonic_raw_ns() - start));
    return true;
}

// Gives a resource whose DESTROY has been carried out back to its pool.
void release(Context& ctx, const Resource& r) {
    // The handle's real type follows from the tag alone. Statistics are lowered before pool_free,
    // while the record's size can still be read.
    switch (r.tag) {
        case Resource_Tag::TEXTURE: {
            auto* t = static_cast<Texture*>(r.handle);
            resource_info_fini(t->info);
            ctx.statistics.texture_bytes[static_cast<size_t>(t->kind)].current -= t->bytes;
            pool_free(texture_pool(ctx, t->kind), t);
            break;
        }
        case Resource_Tag::TIMER: {
            auto* t = static_cast<Timer*>(r.handle);
            resource_info_fini(t->info);
            // Swapping with an empty temporary frees the storage; clear() would keep the capacity
            // allocated in a slot that is going back to the pool.
            std::vector<Frame_Sample>().swap(t->history);
            std::vector<Frame_Sample>().swap(t->sorted);
            t->active = 0;
            pool_free(ctx.pools[POOL_TIMER], t);
            break;
        }
        case Resource_Tag::PROGRAM: {
            auto* p = static_cast<Program*>(r.handle);
            release_program_slot(p);
            // The hot-reload job takes program slots too.
            auto lock = qts::mutex_guard(ctx.record_lock);
            pool_free(ctx.pools[POOL_PROGRAM], p);
            break;
        }
        case Resource_Tag::TARGET:
        case Resource_Tag::RECORDER:
        case Resource_Tag::REPLAYER: {
            // The handle is read as a Resource_Info and the slot is freed by that same address.
            // This holds only while `info` is the first member of these records, as it is in
            // Recorder and Replayer.
            auto* info = static_cast<Resource_Info*>(r.handle);
            resource_info_fini(*info);
            const Pool_Index pool = r.tag == Resource_Tag::TARGET     ? POOL_TARGET
                                    : r.tag == Resource_Tag::RECORDER ? POOL_RECORDER
                                                                      : POOL_REPLAYER;
            pool_free(ctx.pools[pool], info);
            break;
        }
        case Resource_Tag::HEAP: {
            auto* h = static_cast<Heap*>(r.handle);
            destroy_label(h->info.label);
            h->info.label = nullptr;
            arena_fini(h->arena);
            ctx.statistics.heap_bytes.current -= h->size;
            pool_free(ctx.pools[POOL_HEAP], h);
            break;
        }
        // A string sits in no pool: the destroy list owns its text until this point.
        case Resource_Tag::STRING: free_text(static_cast<char*>(r.handle)); break;
        case Resource_Tag::NONE: break;
    }
}

// Frees released promises with the staging range of their transfer.
uint64_t sweep_promises(Context& ctx) {
    // The caller holds record_lock. Transfers go first because they read the state through their
    // promise, which must still be in its slot; the second pass then frees the promises. With one
    // promise released and two pending, one is freed and the result is 2, which execute uses to
    // decide whether to present.
    Pool& promises = ctx.pools[POOL_PROMISE];
    Pool& transfers = ctx.pools[POOL_TRANSFER];
    // A promise names one transfer, so one pass over the transfers finds
    // each released promise's transfer.
    pool_visit(transfers, [&](void* slot) {
        auto* t = static_cast<Transfer*>(slot);
        if (!t->promise || t->promise->state.load() != Promise_State::RELEASED) return;
        arena_deallocate(t->chunk->arena, t->offset);
        *t = {};
        pool_free(transfers, t);
    });
    uint64_t pending = 0;
    pool_visit(promises, [&](void* slot) {
        auto* p = static_cast<Promise*>(slot);
        const Promise_State s = p->state.load();
        if (s == Promise_State::PENDING) ++pending;
        if (s == Promise_State::RELEASED) pool_free(promises, p);
    });
    return pending;
}

// Takes back transfers whose length has dropped to 0, along with their staging range and their
// promise. One whose promise is already released is left to sweep_promises in the next frame, so
// that the promise is not freed by both. The caller holds record_lock.
void sweep_transfers(Context& ctx) {
    Pool& transfers = ctx.pools[POOL_TRANSFER];
    pool_visit(transfers, [&](void* slot) {
        auto* t = static_cast<Transfer*>(slot);
        if (t->length != 0) return;
        if (t->promise && t->promise->state.load() == Promise_State::RELEASED) return;
        if (t->promise) pool_free(ctx.pools[POOL_PROMISE], t->promise);
        if (t->chunk) arena_deallocate(t->chunk->arena, t->offset);
        *t = {};
        pool_free(transfers, t);
    });
}

}  // namespace

// mount_unlocked leaves the locking to its caller, so the guard is held until the mount is made.
qio::Mount* mount_source_directory(qio::Context& fs, std::string_view name, const std::string& path) {
    qts::Recursive_Guard lock(fs.mount_mutex);
    qio::Mount_Request request;
    request.flags = {qio::File_Flag::READ};
    request.source = path;
    return qio::mount_unlocked(fs, name, {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE},
                               qio::MOUNT_PATH_EXISTING, request);
}

// The task system and the event's context are set before the first step that can fail, because
// fini looks at them to decide whether there is a reload job to wait for. After a failure the
// storage is zero again.
bool init(Context& ctx, std::string_view backend, const Descriptor& descriptor) {
    const int64_t start = qts::monotonic_raw_ns();
    ctx.task_system = descriptor.task_system;
    ctx.file_system = descriptor.file_system;
    ctx.reload_enabled = true;
    ctx.reload_event.ctx = descriptor.task_system;
    if (init_steps(ctx, backend, descriptor, start)) return true;
    fini(&ctx);
    return false;
}

bool execute(Context& ctx) {
    debug_update(ctx.debug);
    device_info_poll(ctx.device_info, qts::realtime_ns());
    const bool window_ended = frame_timer_update(ctx.frame_timer);

    uint64_t pending;
    {
        // The pending count is taken before the submit, so a promise settled by this very submit
        // still leads to a present.
        auto lock = qts::mutex_guard(ctx.record_lock);
        pending = sweep_promises(ctx);
    }

    if (ctx.backend.begin) ctx.backend.begin(ctx.backend_state);
    {
        // Held from the submit until the buffer is empty and the carried-out
        // destructions are taken: a record another thread appends meanwhile
        // waits for the lock instead of being emptied away unseen.
        auto lock = qts::mutex_guard(ctx.record_lock);
        if (ctx.backend.submit) ctx.backend.submit(ctx.backend_state, ctx.commands, ctx);
        ctx.statistics.command_bytes.current += static_cast<uint64_t>(ctx.commands.length);
        ctx.commands.length = 0;
        // `releasing` was cleared at the end of the last frame, so the swap hands recorders an
        // empty list that keeps its capacity.
        std::swap(ctx.destroy_list, ctx.releasing);
        sweep_transfers(ctx);
    }

    bool result = false;
    bool present_failed = false;
    if (pending > 0 && ctx.backend.present) {
        result = ctx.backend.present(ctx.backend_state);
        present_failed = !result;
    }
    ctx.present_failed = present_failed;

    // Runs after the recording lock is given up, since release takes that lock itself for a
    // program.
    for (const Resource& r : ctx.releasing) release(ctx, r);
    ctx.releasing.clear();

    // Whatever compaction records here waits for the next frame's submit, as this frame's buffer
    // has already been emptied.
    defragment_heaps(ctx);
    statistics_roll_over(ctx.statistics, window_ended);

    // At most once a second, and only where a directory mount can change.
    if (window_ended && !present_failed && ctx.reload_mounts && ctx.task_system) {
        qts::mutex_lock(ctx.reload_event.mutex);
        if (ctx.reload_enabled && !ctx.reload_running) {
            // Set before the job is queued and under the event's mutex, so a second job is not
            // queued while one is outstanding and fini knows it has to wait.
            ctx.reload_running = true;
            qts::queue(*ctx.task_system, hot_reload_job, &ctx);
        }
        qts::mutex_unlock(ctx.reload_event.mutex);
    }

    // Moves on to the next third, so a third is written again only three frames later. The offsets
    // run 0, 67108864, 134217728 and then 0 again.
    ctx.belt_frame = (ctx.belt_frame + 1) % 3;
    ctx.belt_offset = ctx.belt_size / 3 * ctx.belt_frame;
    {
        auto lock = qts::mutex_guard(ctx.record_lock);
        staging_heap_gc(ctx.staging, false);
    }
    return result;
}

void fini(Context* ctx_pointer) {
    if (!ctx_pointer) return;
    Context& ctx = *ctx_pointer;

    // Switching reload off does more than end the current job: the execute calls below would
    // otherwise queue a new one against a context being torn down. The event has no context in a
    // zero context or when no task system was given, and then no job can have been queued.
    if (ctx.reload_event.ctx) {
        qts::mutex_lock(ctx.reload_event.mutex);
        ctx.reload_enabled = false;
        while (ctx.reload_running) qts::event_wait(ctx.reload_event);
        qts::mutex_unlock(ctx.reload_event.mutex);
    }

    // The items' records (the counter buffer goes back to its heap) run in
    // the frame that follows.
    debug_fini(ctx.debug);
    // A start-up that failed before the command buffer was made has nothing to submit, so the
    // frames below are skipped and only CPU-side records are released.
    const bool running = ctx.commands.data && ctx.backend.submit;
    if (running) execute(ctx);

    // Gives up every promise on behalf of its holder. The sweep in the next execute then frees
    // them with their staging ranges, and with none pending that frame presents nothing.
    pool_visit(ctx.pools[POOL_PROMISE],
               [](void* slot) { static_cast<Promise*>(slot)->state.exchange(Promise_State::RELEASED); });

    // The maps hold plain pointers and would not free the records themselves, so each record is
    // deleted before its map is reset.
    if (ctx.modules)
        for (auto& [name, module] : *ctx.modules) delete module;
    ctx.modules.reset();
    if (ctx.techniques)
        for (auto& [name, technique] : *ctx.techniques) {
            technique_fini(*technique);
            delete technique;
        }
    ctx.techniques.reset();

    // The belt buffer goes back directly, without a command, and must do so while its heap still
    // exists: the heap is destroyed a few lines below.
    if (ctx.belt_buffer) {
        arena_deallocate(ctx.belt_heap->arena, ctx.belt_buffer->offset);
        ctx.statistics.buffer_bytes.current -= ctx.belt_buffer->size;
        pool_free(ctx.pools[POOL_BUFFER], ctx.belt_buffer);
        ctx.belt_buffer = nullptr;
    }
    if (running) {
        execute(ctx);
        // A heap the last frame's compaction already queued has its DESTROY:
        // a second one would release it twice.
        pool_visit(ctx.pools[POOL_HEAP], [&](void* slot) {
            auto* heap = static_cast<Heap*>(slot);
            if (!heap->info.destroyed) destroy_heap(*heap);
        });
        // Carries out the heap DESTROYs recorded just above and releases the heap slots. A frame
        // with no pending promise returns false, so the loop then ends after one pass.
        while (ctx.commands.length > 0)
            if (!execute(ctx)) break;
    }

    // This pair was never created on the GPU, so it needs no DESTROY and is released by hand, the
    // target before the texture it is attached to.
    if (ctx.swapchain_target) {
        resource_info_fini(ctx.swapchain_target->info);
        pool_free(ctx.pools[POOL_TARGET], ctx.swapchain_target);
    }
    if (ctx.swapchain_texture) {
        resource_info_fini(ctx.swapchain_texture->info);
        ctx.statistics.texture_bytes[static_cast<size_t>(ctx.swapchain_texture->kind)].current -=
            ctx.swapchain_texture->bytes;
        pool_free(ctx.pools[POOL_TEXTURE_2D], ctx.swapchain_texture);
    }

    command_buffer_fini(ctx.commands);
    for (int i = 0; i < POOL_COUNT; ++i) {
        // Heaps, labels, timers and programs own memory outside their slot and get a callback for
        // slots still in use; for the other kinds it is null.
        void (*release_slot)(void*) = i == POOL_HEAP      ? release_heap_slot
                                      : i == POOL_LABEL   ? release_label_slot
                                      : i == POOL_TIMER   ? release_timer_slot
                                      : i == POOL_PROGRAM ? release_program_slot
                                                          : nullptr;
        pool_fini(ctx.pools[static_cast<size_t>(i)], release_slot);
    }
    // Entries no frame got round to releasing. Their other handles point into the pools just
    // closed and must not be touched, but string texts live outside the pools and would leak.
    for (auto* list : {&ctx.destroy_list, &ctx.releasing})
        for (const Resource& r : *list)
            if (r.tag == Resource_Tag::STRING) free_text(static_cast<char*>(r.handle));
    ctx.labels.reset();
    frame_timer_fini(ctx.frame_timer);

    // The procedure is null if start-up failed before a backend was chosen; the state is then null
    // as well, which free accepts. The state is freed last because the backend's fini still uses
    // it.
    if (ctx.backend.fini) ctx.backend.fini(ctx.backend_state);
    std::free(ctx.backend_state);

    staging_heap_gc(ctx.staging, true);
    staging_heap_fini(ctx.staging);

    // The file system belongs to the caller: only the mounts made by this context are taken out of
    // it, under its own lock.
    if (ctx.file_system) {
        for (qio::Mount* m : ctx.mounts) {
            qts::Recursive_Guard lock(ctx.file_system->mount_mutex);
            qio::unmount_unlocked(*ctx.file_system, *m);
        }
    }

    device_info_fini(ctx.device_info);

    // The destructor frees what the members still own, the memset clears the bytes including
    // padding, and a fresh object is then built in place. The order matters: clearing first would
    // lose the pointers the destructor has to free.
    std::destroy_at(&ctx);
    std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
    std::construct_at(&ctx);
}

}  // namespace qri
