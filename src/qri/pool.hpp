#pragma once
// Fixed-capacity pools of resource records. A pool is made once at start-up
// with all its slots; taking a slot is a scan of the occupancy bitmap for the
// lowest clear bit, and a full pool is a failed result, never a new
// allocation. A slot holds the kind's common record followed, for kinds the
// backend extends, by the backend's own part.

#include <bit>
#include <cstdint>
#include <memory>

namespace qri {

struct Pool {
    uint8_t* memory = nullptr;  // capacity x element_size bytes, zero-filled at creation
    uint64_t memory_size = 0;
    uint64_t* occupied = nullptr;  // (capacity + 63) / 64 words; bit i set while slot i is in use
    uint64_t element_size = 0;
    uint64_t capacity = 0;
    const char* name = nullptr;
};

bool pool_init(Pool& pool, uint64_t element_size, uint64_t capacity, const char* name);
// Frees the bitmap and the slot memory whatever is still in use; `release`,
// when given, is called first for every occupied slot.
void pool_fini(Pool& pool, void (*release)(void* slot) = nullptr);
// The lowest free slot, marked in use, or null when the pool is full. The
// slot's bytes are left as they were.
void* pool_take(Pool& pool);
// Gives a slot back; its bytes are not touched.
void pool_free(Pool& pool, const void* slot);
uint64_t pool_count(const Pool& pool);
inline uint64_t pool_words(const Pool& pool) { return (pool.capacity + 63) / 64; }

// Takes a slot and clears the kind's common record `T` at its start (the
// backend's part behind it keeps its bytes).
template <class T>
T* pool_allocate(Pool& pool) {
    void* slot = pool_take(pool);
    return slot ? std::construct_at(static_cast<T*>(slot)) : nullptr;
}

// Calls f(slot) for every occupied slot in slot order. `f` may free the slot
// it is given.
template <class F>
void pool_visit(Pool& pool, F&& f) {
    const uint64_t words = pool.occupied ? pool_words(pool) : 0;
    for (uint64_t w = 0; w < words; ++w) {
        uint64_t bits = pool.occupied[w];
        while (bits) {
            const uint64_t b = static_cast<uint64_t>(std::countr_zero(bits));
            bits &= bits - 1;
            f(static_cast<void*>(pool.memory + (w * 64 + b) * pool.element_size));
        }
    }
}

// The backend's part of a pooled record: the bytes right behind `T`.
template <class T>
void* backend_part(T* record) {
    return reinterpret_cast<uint8_t*>(record) + sizeof(T);
}

}  // namespace qri
