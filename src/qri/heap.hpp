#pragma once
// GPU buffer memory in two levels: heaps (one GPU buffer object each, a
// power of two from 4 MiB to 2 GiB) and buffers (byte ranges placed in a
// heap by its arena). Heaps are shared between requests of one kind, made
// when none has room, destroyed when empty and compacted when under-filled,
// all behind the callers' backs: compaction rewrites buffer records in
// place, so callers read a buffer's heap and offset whenever they record.

#include "qri/arena.hpp"
#include "qri/resource.hpp"

#include <cstdint>

namespace qri {

struct Heap {
    Resource_Info info;
    uint8_t kind = 0;  // bit 1 (value 2) asks the backend for client-side storage
    uint64_t size = 0;
    Arena arena;  // capacity 2^31 whatever the heap's size
};

struct Buffer {
    Context* context = nullptr;
    Heap* heap = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;    // length rounded up to a multiple of 256
    uint64_t length = 0;  // as asked for
};

inline constexpr uint64_t HEAP_MIN_SIZE = uint64_t{4} << 20;
inline constexpr uint64_t HEAP_MAX_SIZE = uint64_t{1} << 31;
inline constexpr uint64_t HEAP_ARENA_CAPACITY = uint64_t{1} << 31;

// Creates a heap of at least `size` bytes (rounded up to a power of two) and
// records its INITIALIZE. Null over 2 GiB, with 32 heaps alive, with a full
// pool or a full command buffer.
Heap* create_heap(Context& ctx, uint8_t kind, uint64_t size, const Location& location = Location::here());
// Records a DESTROY for the heap; when it fits, marks it destroyed and queues
// it for release after the frame's submit.
bool destroy_heap(Heap& heap, const Location& location = Location::here());
// A buffer of `length` bytes in a heap of `kind` with room, or in a new heap.
Buffer* create_buffer(Context& ctx, uint8_t kind, uint64_t length, const Location& location = Location::here());
// Places a buffer of `size` bytes in `heap`.
Buffer* create_buffer_on(Context& ctx, Heap& heap, uint64_t length, uint64_t size);
// Returns the range at once; no command is recorded, so no command still to
// be submitted may use the buffer.
void destroy_buffer(Buffer& buffer);

// Once per frame: destroys heaps without used blocks and compacts each
// kind's under-filled heaps into as few new heaps as their bytes need.
void defragment_heaps(Context& ctx);

}  // namespace qri
