/*
 * Serves staging requests first-fit from a linked list of chunks, oldest first, and appends a
 * chunk when none has room. stage_buffer takes a Transfer slot from its pool and lets
 * transfer_init reserve the range; a later collection frees chunks whose arena is empty. The list
 * and the size average in Staging_Heap are shared state, which staging_heap_init has to seed
 * before the first transfer.
 */
#include "qri/context.hpp"

#include <cmath>
#include <cstdlib>

namespace qri {

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;

// A missing neighbour means the chunk sits at that end, so the heap's head or tail is rewritten
// instead.
void unlink_chunk(Staging_Heap& heap, Staging_Chunk* c) {
    (c->prev ? c->prev->next : heap.head) = c->next;
    (c->next ? c->next->prev : heap.tail) = c->prev;
}

void free_chunk(Staging_Chunk* c) {
    arena_fini(c->arena);
    std::free(c->memory);
    delete c;
}

}  // namespace

bool staging_chunk_init(Staging_Chunk& chunk, Staging_Heap& heap, uint64_t size) {
    // aligned_alloc wants a multiple of the alignment, so 100 bytes become 112 while chunk.size
    // keeps the 100. A failure here returns before the chunk is linked, so the caller can just
    // delete it.
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(16, (size + 15) & ~uint64_t{15}));
    if (!memory) return false;
    arena_init(chunk.arena, size);
    chunk.memory = memory;
    chunk.size = size;
    chunk.prev = heap.tail;
    chunk.next = nullptr;
    (heap.tail ? heap.tail->next : heap.head) = &chunk;
    heap.tail = &chunk;
    // With a weight of 0.1, an average of 32 MiB and a new 64 MiB chunk give 35.2 MiB.
    heap.chunk_size = (1.0 - heap.weight) * heap.chunk_size + heap.weight * static_cast<double>(size);
    return true;
}

bool staging_heap_init(Staging_Heap& heap) {
    heap.chunk_size = static_cast<double>(STAGING_FIRST_CHUNK);
    heap.weight = 0.1;
    auto* chunk = new Staging_Chunk();
    if (!staging_chunk_init(*chunk, heap, STAGING_FIRST_CHUNK)) {
        delete chunk;
        return false;
    }
    return true;
}

bool transfer_init(Transfer& transfer, uint64_t length, Context& ctx, const Location& location) {
    Staging_Heap& heap = ctx.staging;
    Staging_Chunk* chunk = nullptr;
    std::optional<uint64_t> offset;
    for (Staging_Chunk* c = heap.head; c; c = c->next) {
        offset = arena_allocate(c->arena, length, location);
        if (!offset) continue;
        // A range ending exactly at the chunk's end is not taken.
        if (*offset + length < c->size) {
            chunk = c;
            break;
        }
        // The refused range must go back, or the arena would count it as used and keep the chunk
        // from being collected.
        arena_deallocate(c->arena, *offset);
        offset.reset();
    }
    if (!chunk) {
        // An average of 35.2 MiB rounds up to 36; a 50 MiB request then grows it once, to 54. A
        // zero average could not grow at all.
        uint64_t size = (static_cast<uint64_t>(std::ceil(heap.chunk_size)) + MIB - 1) / MIB * MIB;
        while (size < length) size = size * 3 / 2;
        auto* made = new Staging_Chunk();
        if (!staging_chunk_init(*made, heap, size)) {
            delete made;
            return false;
        }
        offset = arena_allocate(made->arena, length, location);
        if (!offset) return false;  // the empty chunk goes at the next collection
        chunk = made;
    }
    transfer = {nullptr, &ctx, chunk, *offset, length};
    return true;
}

Staged stage_buffer(Buffer& buffer, const Location& location) {
    Context& ctx = *buffer.context;
    auto lock = qts::mutex_guard(ctx.record_lock);
    Pool& pool = ctx.pools[POOL_TRANSFER];
    Transfer* t = pool_allocate<Transfer>(pool);
    if (!t) return {};
    if (!transfer_init(*t, buffer.length, ctx, location)) {
        pool_free(pool, t);
        return {};
    }
    return {t, t->data(), t->length};
}

void staging_heap_gc(Staging_Heap& heap, bool all) {
    // Walking from the tail makes the head the last chunk reached, so stopping there skips no
    // other.
    for (Staging_Chunk* c = heap.tail; c;) {
        if (!all && c == heap.head) break;
        Staging_Chunk* prev = c->prev;
        if (arena_used_bytes(c->arena) == 0) {
            unlink_chunk(heap, c);
            free_chunk(c);
        }
        c = prev;
    }
}

void staging_heap_fini(Staging_Heap& heap) {
    for (Staging_Chunk* c = heap.head; c;) {
        Staging_Chunk* next = c->next;
        free_chunk(c);
        c = next;
    }
    heap.head = heap.tail = nullptr;
}

}  // namespace qri
