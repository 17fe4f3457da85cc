#pragma once
// Staging memory: host memory in large chunks through which uploads and
// downloads pass. A transfer is one reservation in a chunk; it is freed by
// `execute` once its promise has been released. A new chunk is sized from a
// moving average of the chunk sizes made so far, grown by half until the
// request fits; empty chunks are given back every frame except the oldest.

#include "qri/arena.hpp"

#include <cstdint>

namespace qri {

struct Context;
struct Promise;
struct Buffer;

struct Staging_Chunk {
    Arena arena;  // capacity = size
    Staging_Chunk* next = nullptr;
    Staging_Chunk* prev = nullptr;
    uint8_t* memory = nullptr;  // 16-byte aligned, not zero-filled
    uint64_t size = 0;
};

struct Staging_Heap {
    Staging_Chunk* head = nullptr;  // oldest
    Staging_Chunk* tail = nullptr;
    double chunk_size = 0;  // moving average of chunk sizes
    double weight = 0;
};

struct Transfer {
    Promise* promise = nullptr;
    Context* context = nullptr;
    Staging_Chunk* chunk = nullptr;
    uint64_t offset = 0;
    uint64_t length = 0;

    uint8_t* data() const { return chunk->memory + offset; }
};

inline constexpr uint64_t STAGING_FIRST_CHUNK = uint64_t{32} << 20;

// The averages and the first 32 MiB chunk; false when it cannot be allocated.
bool staging_heap_init(Staging_Heap& heap);
bool staging_chunk_init(Staging_Chunk& chunk, Staging_Heap& heap, uint64_t size);
// Reserves `length` bytes; the caller holds the context's recording lock.
bool transfer_init(Transfer& transfer, uint64_t length, Context& ctx, const Location& location = Location::here());

struct Staged {
    Transfer* transfer = nullptr;
    uint8_t* pointer = nullptr;
    uint64_t length = 0;
};
// A transfer for the buffer's whole length, taken under the recording lock;
// all zero on failure.
Staged stage_buffer(Buffer& buffer, const Location& location = Location::here());
// Frees the chunks that hold no reservation; without `all` the oldest stays.
void staging_heap_gc(Staging_Heap& heap, bool all);
// Frees every chunk, reservations or not: at tear-down nothing can read
// them any more (a transfer staged but never recorded keeps its range).
void staging_heap_fini(Staging_Heap& heap);

}  // namespace qri
