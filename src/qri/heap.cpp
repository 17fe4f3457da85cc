/*
 * Places GPU buffers inside shared heaps and keeps the number of heaps low. A buffer request tries
 * the existing heaps of its kind, then a new one, and both ways end in create_buffer_on, which
 * pairs an arena range with a pool slot. defragment_heaps first destroys empty heaps, then gathers
 * the under-filled ones and hands them to compact_kind one kind at a time. Compaction empties the
 * old arenas but leaves the heaps alive, so a later pass finds them without used blocks and
 * destroys them.
 */
#include "qri/context.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace qri {

namespace {

// Where a buffer of `size` bytes would go in the arena: the first free block
// large enough, else the end of the block list; nullopt past the capacity.
std::optional<uint64_t> heap_place(const Heap& heap, uint64_t size) {
    const auto& blocks = heap.arena.blocks;
    for (const auto& b : blocks)
        if (b.free && b.size >= size) return b.offset;
    uint64_t end = 0;
    // A free last block does not count as occupied: with a last block free at 768, a request too
    // big for it still starts at 768.
    if (!blocks.empty()) end = blocks.back().free ? blocks.back().offset : blocks.back().offset + blocks.back().size;
    // Testing `end` first keeps the subtraction from wrapping, and comparing against the remainder
    // avoids an overflowing `end + size`.
    if (end > heap.arena.capacity || size > heap.arena.capacity - end) return std::nullopt;
    return end;
}

std::optional<uint64_t> heap_allocate(Heap& heap, uint64_t size) {
    return arena_allocate(heap.arena, size, Location::here());
}

}  // namespace

Heap* create_heap(Context& ctx, uint8_t kind, uint64_t size, const Location& location) {
    // Doubles from the minimum, so 5 MiB gives 8 MiB. An oversized request leaves the loop at 4
    // GiB and is refused below.
    uint64_t heap_size = HEAP_MIN_SIZE;
    while (heap_size < size && heap_size <= HEAP_MAX_SIZE) heap_size *= 2;
    if (heap_size > HEAP_MAX_SIZE) return nullptr;
    Pool& pool = ctx.pools[POOL_HEAP];
    if (pool_count(pool) >= pool.capacity / 2) return nullptr;
    Heap* heap = pool_allocate<Heap>(pool);
    if (!heap) return nullptr;
    heap->kind = kind;
    heap->size = heap_size;
    heap->info.context = &ctx;
    heap->info.label = create_label(ctx, "", Resource_Tag::HEAP);
    heap->info.location = location;
    arena_init(heap->arena, HEAP_ARENA_CAPACITY);
    ctx.statistics.heap_bytes.current += heap_size;
    bool recorded;
    {
        // The lock covers only the recording; it is released before the rollback below.
        auto lock = qts::mutex_guard(ctx.record_lock);
        recorded = record_initialize_locked(ctx, resource_of(heap), nullptr, location);
    }
    if (!recorded) {
        // Undoes the steps above. The slot goes back last because the other lines still read the
        // heap's fields.
        destroy_label(heap->info.label);
        arena_fini(heap->arena);
        ctx.statistics.heap_bytes.current -= heap_size;
        pool_free(pool, heap);
        return nullptr;
    }
    return heap;
}

bool destroy_heap(Heap& heap, const Location& location) {
    return record_destroy(*heap.info.context, resource_of(&heap), location);
}

Buffer* create_buffer_on(Context& ctx, Heap& heap, uint64_t length, uint64_t size) {
    // The arena spans 2 GiB even in a smaller heap, so success here does not prove that the range
    // ends within heap.size. The caller has to make sure of that, as create_buffer does.
    const auto offset = heap_allocate(heap, size);
    if (!offset) return nullptr;
    Buffer* buffer = pool_allocate<Buffer>(ctx.pools[POOL_BUFFER]);
    if (!buffer) {
        // The range is already taken, so it must be given back when no record can own it.
        arena_deallocate(heap.arena, *offset);
        return nullptr;
    }
    *buffer = {heap.info.context, &heap, *offset, size, length};
    ctx.statistics.buffer_bytes.current += size;
    return buffer;
}

Buffer* create_buffer(Context& ctx, uint8_t kind, uint64_t length, const Location& location) {
    if (length > HEAP_MAX_SIZE) return nullptr;  // no heap can hold it
    // Rounds up to 256: 1 gives 256, 256 stays, 257 gives 512. The length check above also keeps
    // the addition from wrapping.
    const uint64_t size = (length + 255) & ~uint64_t{255};
    std::vector<Heap*> candidates;
    pool_visit(ctx.pools[POOL_HEAP], [&](void* slot) {
        auto* heap = static_cast<Heap*>(slot);
        if (heap->kind == kind && !heap->info.destroyed && heap != ctx.belt_heap && heap_place(*heap, size))
            candidates.push_back(heap);
    });
    for (Heap* heap : candidates) {
        const auto place = heap_place(*heap, size);
        // heap_place knows only the arena's capacity. In a 4 MiB heap filled up to 3 MiB, a 2 MiB
        // buffer gets place 3 MiB, but would end at 5 MiB, so the heap is passed over.
        if (place && *place + size <= heap->size) return create_buffer_on(ctx, *heap, length, size);
    }
    Heap* heap = create_heap(ctx, kind, size, location);
    if (!heap) return nullptr;
    if (Buffer* buffer = create_buffer_on(ctx, *heap, length, size)) return buffer;
    destroy_heap(*heap);
    return nullptr;
}

void destroy_buffer(Buffer& buffer) {
    Context& ctx = *buffer.context;
    arena_deallocate(buffer.heap->arena, buffer.offset);
    ctx.statistics.buffer_bytes.current -= buffer.size;
    pool_free(ctx.pools[POOL_BUFFER], &buffer);
}

namespace {

// Compared with used bytes, not with the heap's own size, so even a completely filled 4 MiB heap
// is a candidate for merging.
constexpr uint64_t FULL_ENOUGH = uint64_t{1'610'612'736};  // three quarters of the arena capacity

struct Kind_Candidates {
    std::vector<Heap*> heaps;
    uint64_t used = 0;
};

struct Move {
    uint64_t offset;
    Heap* heap;
};

// Moves every live block of `old_heaps` into new heaps. Nothing is rewritten
// until every block of the kind has its place and its BLIT: a pass that
// stops leaves every buffer where it was, and the new heaps it made are
// emptied for the next pass to destroy.
bool compact_kind(Context& ctx, uint8_t kind, const Kind_Candidates& c) {
    std::vector<Heap*> made;
    auto abandon = [&] {
        for (Heap* h : made) h->arena.blocks.clear();
        return false;
    };
    // Division by 2 GiB, rounded up: 3 GiB of used blocks need two heaps, asked for as 2 GiB and 1
    // GiB.
    const uint64_t needed = (c.used + (HEAP_MAX_SIZE - 1)) >> 31;
    uint64_t remaining = c.used;
    for (uint64_t i = 0; i < needed; ++i) {
        const uint64_t ask = std::min(remaining, HEAP_MAX_SIZE);
        Heap* h = create_heap(ctx, kind, ask, Location::here());
        if (!h) return abandon();
        made.push_back(h);
        remaining -= ask;
    }
    // One map per old heap, keyed by old offset, because the same offset can occur in several
    // heaps.
    std::vector<std::unordered_map<uint64_t, Move>> moves(c.heaps.size());
    uint64_t cumulative = 0;
    for (size_t i = 0; i < c.heaps.size(); ++i) {
        Heap* old = c.heaps[i];
        for (const Arena_Block& b : old->arena.blocks) {
            if (b.free) continue;
            // Picks the heap by the 2 GiB window in which the block starts: with 2.5 GiB already
            // placed, the index is 1. A block crossing a window's end is still aimed at the heap
            // where it starts.
            Heap* dest = made[std::min<size_t>(cumulative >> 31, made.size() - 1)];
            const auto at = heap_allocate(*dest, b.size);
            if (!at) return abandon();
            auto lock = qts::mutex_guard(ctx.record_lock);
            if (!record_blit_locked(ctx, resource_of(old), resource_of(dest), Heap_Subregion{b.offset, 0, b.size},
                                    Heap_Subregion{*at, 0, b.size}, std::nullopt, Location::here()))
                return abandon();
            moves[i][b.offset] = {*at, dest};
            cumulative += b.size;
        }
    }
    // From here on no step can abandon the pass. A buffer already moved points to a new heap,
    // which is not in c.heaps, so a later round cannot move it twice.
    for (size_t i = 0; i < c.heaps.size(); ++i) {
        Heap* old = c.heaps[i];
        pool_visit(ctx.pools[POOL_BUFFER], [&](void* slot) {
            auto* buffer = static_cast<Buffer*>(slot);
            if (buffer->heap != old) return;
            auto it = moves[i].find(buffer->offset);
            if (it == moves[i].end()) return;
            buffer->heap = it->second.heap;
            buffer->offset = it->second.offset;
        });
        old->arena.blocks.clear();
    }
    return true;
}

}  // namespace

void defragment_heaps(Context& ctx) {
    Pool& pool = ctx.pools[POOL_HEAP];
    pool_visit(pool, [&](void* slot) {
        auto* heap = static_cast<Heap*>(slot);
        if (heap->info.destroyed || heap == ctx.belt_heap) return;
        const auto& blocks = heap->arena.blocks;
        // Also true for an empty block list, which is how heaps cleared by compact_kind get
        // destroyed.
        if (std::none_of(blocks.begin(), blocks.end(), [](const Arena_Block& b) { return !b.free; }))
            destroy_heap(*heap);
    });
    // Runs every frame: the candidates go into fixed storage (the pool holds
    // at most 64 heaps) and only an actual compaction allocates.
    std::array<Heap*, 64> candidates{};
    std::array<uint64_t, 64> used{};
    size_t count = 0;
    pool_visit(pool, [&](void* slot) {
        auto* heap = static_cast<Heap*>(slot);
        if (heap->info.destroyed || heap == ctx.belt_heap || count == candidates.size()) return;
        const uint64_t u = arena_used_bytes(heap->arena);
        if (u >= FULL_ENOUGH) return;
        candidates[count] = heap;
        used[count++] = u;
    });
    // A wider counter than the 8-bit kind, which could never reach 256 to end the loop.
    for (unsigned kind = 0; kind < 256; ++kind) {
        uint64_t total = 0;
        size_t heaps = 0;
        for (size_t i = 0; i < count; ++i)
            if (candidates[i]->kind == kind) total += used[i], ++heaps;
        if (heaps == 0) continue;
        const uint64_t needed = (total + (HEAP_MAX_SIZE - 1)) >> 31;
        // Each candidate uses under 1.5 GiB, so `needed` never exceeds `heaps`, and a difference
        // means fewer heaps. Two with 1 GiB each merge into one; two with 1.25 GiB each still need
        // two and stay.
        if (total == 0 || needed == heaps) continue;
        Kind_Candidates c;
        c.used = total;
        for (size_t i = 0; i < count; ++i)
            if (candidates[i]->kind == kind) c.heaps.push_back(candidates[i]);
        // One failed kind ends the pass; the kinds after it wait for the next call.
        if (!compact_kind(ctx, static_cast<uint8_t>(kind), c)) return;
    }
}

}  // namespace qri
