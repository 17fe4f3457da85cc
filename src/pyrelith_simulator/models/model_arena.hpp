#pragma once
// The book of byte ranges of the model buffer (`Simulation_Context.ssbo_model`)
// and the buffer's growth. Ranges are handed out first-fit and given back with
// their free neighbours merged; the book never touches the GPU. When a range
// would reach the end of the buffer, `model_buffer_reserve` doubles the buffer
// and copies every range in use to the same offset, so offsets stay valid and
// only the buffer handle changes (users bind `ssbo_model` afresh at each use).

#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pyrelith_simulator {

struct Context;

// The model buffer's size when the context starts (128 MiB).
inline constexpr int64_t model_buffer_initial_bytes = 134217728;

struct Arena_Allocation {
    uint64_t offset = 0;
    bool ok = false;
};

// The most entries the region list may hold. Growing past it fails like an
// out-of-memory growth of the list; tests lower it to reach that failure.
extern size_t arena_max_regions;

void arena_init(Arena& arena);  // empty, room for 16 regions
void arena_fini(Arena& arena);

// Appends one region; false when the list cannot grow (nothing appended).
bool arena_push(Arena& arena, const Arena_Region& region);

// First fit. On failure the book is unchanged and the result is {0, false}:
// a caller must not write anywhere on a failed allocation.
Arena_Allocation arena_allocate(Arena& arena, uint64_t size);

// Gives back the range that starts at `offset` (an unknown offset changes
// nothing) and merges it with free neighbours.
void arena_release(Arena& arena, uint64_t offset);

// `arena_allocate` on the context's arena, then grows the model buffer so the
// new range fits (growth happens also when the range ends exactly at the
// buffer's end). Empty when the allocation failed; the buffer is then left
// alone.
std::optional<uint64_t> model_buffer_reserve(Context& ctx, uint64_t size);

}  // namespace pyrelith_simulator
