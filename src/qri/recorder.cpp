// Recorders and replayers: the common records behind the RECORD and REPLAY
// commands. The backend makes their rings of pixel buffers when it carries
// out their INITIALIZE.

#include "qri/command.hpp"
#include "qri/context.hpp"
#include "qri/pool.hpp"
#include "qts/sync.hpp"

#include <cstring>

namespace qri {

namespace {

// Takes a slot of `pool`, labels it and records its INITIALIZE; the caller
// fills the rest of the record first through `fill`.
template <class T, class Fill>
T* create_streaming(Context& ctx, Pool_Index index, Resource_Tag tag, int64_t frame_size, std::string_view name,
                    const Location& location, Fill&& fill) {
    if (frame_size <= 0) return nullptr;  // a buffer needs a size
    Pool& pool = ctx.pools[index];
    T* record = pool_allocate<T>(pool);
    if (!record) return nullptr;
    record->info.context = &ctx;
    record->info.location = location;
    record->info.label = create_label(ctx, name, tag);
    fill(*record);
    bool recorded = false;
    if (record->info.label) {
        auto lock = qts::mutex_guard(ctx.record_lock);
        recorded = record_initialize_locked(ctx, {tag, record, 0}, nullptr, location);
    }
    if (!recorded) {
        resource_info_fini(record->info);
        pool_free(pool, record);
        return nullptr;
    }
    return record;
}

bool record_handle(Context& ctx, Command_Kind kind, const void* handle, const Location& location) {
    auto lock = qts::mutex_guard(ctx.record_lock);
    uint8_t* p = command_buffer_push(ctx, kind, PAYLOAD_HANDLE, location);
    if (!p) return false;
    const auto pointer = reinterpret_cast<uint64_t>(handle);
    std::memcpy(p, &pointer, sizeof pointer);
    return true;
}

}  // namespace

Recorder* create_recorder(Context& ctx, Resource source, uint64_t level, int64_t frame_size,
                          void (*deliver)(void*, const uint8_t*, int64_t, Context&), void* user, std::string_view name,
                          const Location& location) {
    return create_streaming<Recorder>(ctx, POOL_RECORDER, Resource_Tag::RECORDER, frame_size, name, location,
                                      [&](Recorder& r) {
                                          r.frame_size = frame_size;
                                          r.source = source;
                                          r.level = level;
                                          r.deliver = deliver;
                                          r.user = user;
                                      });
}

Replayer* create_replayer(Context& ctx, Resource destination, uint64_t level, int64_t frame_size,
                          bool (*fill)(void*, uint8_t*, int64_t, bool, Context&), void* user, std::string_view name,
                          const Location& location) {
    return create_streaming<Replayer>(ctx, POOL_REPLAYER, Resource_Tag::REPLAYER, frame_size, name, location,
                                      [&](Replayer& r) {
                                          r.frame_size = frame_size;
                                          r.destination = destination;
                                          r.level = level;
                                          r.fill = fill;
                                          r.user = user;
                                      });
}

bool record_record(Context& ctx, Recorder& recorder, const Location& location) {
    return record_handle(ctx, Command_Kind::RECORD, &recorder, location);
}

bool record_replay(Context& ctx, Replayer& replayer, const Location& location) {
    return record_handle(ctx, Command_Kind::REPLAY, &replayer, location);
}

}  // namespace qri
