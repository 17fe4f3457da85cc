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

// Takes a slot of `pool` for `value`, labels it and records its
// INITIALIZE.
template <class T>
T* create_streaming(Context& ctx, Pool_Index index, Resource_Tag tag, const T& value, std::string_view name,
                    const Location& location) {
    if (value.frame_size <= 0) return nullptr;  // a buffer needs a size
    Pool& pool = ctx.pools[index];
    T* record = pool_allocate<T>(pool);
    if (!record) return nullptr;
    *record = value;
    // The copy above overwrote the whole record, leaving an empty info, so the header is filled in
    // after it. create_label may take record_lock itself, so it has to run before the lock below
    // is taken.
    record->info = {&ctx, create_label(ctx, name, tag), location, false};
    bool recorded = false;
    if (record->info.label) {
        auto lock = qts::mutex_guard(ctx.record_lock);
        recorded = record_initialize_locked(ctx, {tag, record, 0}, nullptr, location);
    }
    // A full label pool and a failed recording both end here. The label is released first because
    // info lives in the slot being given back; resource_info_fini accepts a null label.
    if (!recorded) {
        resource_info_fini(record->info);
        pool_free(pool, record);
        return nullptr;
    }
    return record;
}

// Pushes a command whose payload is the record's address as 64 bits, and returns false when the
// push yields null. The lock is held until the payload is written, so no other holder of it meets
// the command half filled.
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
    // The empty first member is the info that create_streaming fills in; the other values follow
    // the field order of Recorder.
    const Recorder value{{}, frame_size, source, level, deliver, user};
    return create_streaming(ctx, POOL_RECORDER, Resource_Tag::RECORDER, value, name, location);
}

Replayer* create_replayer(Context& ctx, Resource destination, uint64_t level, int64_t frame_size,
                          bool (*fill)(void*, uint8_t*, int64_t, bool, Context&), void* user, std::string_view name,
                          const Location& location) {
    const Replayer value{{}, frame_size, destination, level, fill, user};
    return create_streaming(ctx, POOL_REPLAYER, Resource_Tag::REPLAYER, value, name, location);
}

bool record_record(Context& ctx, Recorder& recorder, const Location& location) {
    return record_handle(ctx, Command_Kind::RECORD, &recorder, location);
}

bool record_replay(Context& ctx, Replayer& replayer, const Location& location) {
    return record_handle(ctx, Command_Kind::REPLAY, &replayer, location);
}

}  // namespace qri
