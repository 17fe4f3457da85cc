/*
 * Hands out ranges of a linear space and takes them back by editing a sorted list of blocks. An
 * allocation first reuses a free block, splitting off what it does not need, and only then extends
 * the list at its end, where the capacity is checked. A deallocation finds its block by offset and
 * folds it into free neighbours. A freed tail therefore stays listed, and a later extension grows
 * it in place.
 */
#include "qri/arena.hpp"

#include <algorithm>

namespace qri {

void arena_init(Arena& arena, uint64_t capacity) {
    arena.capacity = capacity;
    arena.blocks.clear();
    arena.blocks.reserve(16);
}

void arena_fini(Arena& arena) { std::vector<Arena_Block>().swap(arena.blocks); }

bool arena_push(Arena& arena, const Arena_Block& block) {
    if (arena.blocks.size() == arena.blocks.capacity()) arena.blocks.reserve(2 * arena.blocks.capacity() + 8);
    arena.blocks.push_back(block);
    return true;
}

std::optional<uint64_t> arena_allocate(Arena& arena, uint64_t size, const Location& location) {
    auto& blocks = arena.blocks;
    for (size_t i = 0; i < blocks.size(); ++i) {
        Arena_Block& b = blocks[i];
        if (!b.free || b.size < size) continue;
        const uint64_t rest = b.size - size;
        b.free = 0;
        b.location = location;
        b.size = size;
        // Copied out now because the reserve and insert below can move the blocks and leave b
        // dangling.
        const uint64_t offset = b.offset;
        // Free 0..100 asked for 30 becomes used 0..30 and free 30..100.
        if (rest > 0) {
            if (blocks.size() == blocks.capacity()) blocks.reserve(2 * blocks.capacity() + 8);
            blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1, Arena_Block{offset + size, rest, 1, {}});
        }
        return offset;
    }
    if (blocks.empty()) {
        if (size > arena.capacity) return std::nullopt;
        arena_push(arena, {0, size, 0, location});
        return 0;
    }
    Arena_Block& last = blocks.back();
    // The scan has already found a free tail too small, so it is enlarged: with capacity 100, a
    // free tail of 10 at 80 can grow to 20 but not to 21.
    if (last.free) {
        if (last.offset > arena.capacity || size > arena.capacity - last.offset) return std::nullopt;
        last.size = size;
        last.free = 0;
        last.location = location;
        return last.offset;
    }
    const uint64_t end = last.offset + last.size;
    if (end > arena.capacity || size > arena.capacity - end) return std::nullopt;
    arena_push(arena, {end, size, 0, location});
    return end;
}

void arena_deallocate(Arena& arena, uint64_t offset) {
    auto& blocks = arena.blocks;
    auto it = std::lower_bound(blocks.begin(), blocks.end(), offset,
                               [](const Arena_Block& b, uint64_t o) { return b.offset < o; });
    if (it == blocks.end() || it->offset != offset) return;
    size_t i = static_cast<size_t>(it - blocks.begin());
    blocks[i].free = 1;
    while (i > 0 && blocks[i - 1].free) {
        blocks[i - 1].size += blocks[i].size;
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
        --i;
    }
    // The right neighbour survives this merge, so it must take over the lower offset or the list
    // would have a gap.
    if (i + 1 < blocks.size() && blocks[i + 1].free) {
        blocks[i + 1].offset = blocks[i].offset;
        blocks[i + 1].size += blocks[i].size;
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

uint64_t arena_used_bytes(const Arena& arena) {
    uint64_t used = 0;
    for (const auto& b : arena.blocks)
        if (!b.free) used += b.size;
    return used;
}

}  // namespace qri
