#pragma once
// Bookkeeping of byte ranges in a linear space the arena does not own (a GPU
// heap, a staging chunk): blocks sorted by offset tile the space from 0 to
// the end of the last block, each used or free. Placement is first fit and
// freeing merges free neighbours. No alignment and no locking: callers round
// sizes and serialise access.

#include "qri/location.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qri {

struct Arena_Block {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t free = 0;  // 1 free, 0 used
    Location location;  // of the call that took the block; empty in free blocks made by a split
};

struct Arena {
    std::vector<Arena_Block> blocks;  // strictly increasing offsets
    uint64_t capacity = 0;
};

void arena_init(Arena& arena, uint64_t capacity);
// Frees the block list; the managed space is not touched.
void arena_fini(Arena& arena);
// First fit; nullopt (and the arena unchanged) when no range fits below capacity.
std::optional<uint64_t> arena_allocate(Arena& arena, uint64_t size, const Location& location = Location::here());
// Frees the block starting at `offset`; other offsets are ignored.
void arena_deallocate(Arena& arena, uint64_t offset);
// Appends a block at the end, growing the list to 2 x room + 8 when full.
bool arena_push(Arena& arena, const Arena_Block& block);
// The sum of the used blocks' sizes.
uint64_t arena_used_bytes(const Arena& arena);

}  // namespace qri
