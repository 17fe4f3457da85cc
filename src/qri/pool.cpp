/*
 * Hands out fixed-size slots from one block of memory, with one bitmap word for every 64 slots
 * recording which are in use. pool_init fills in the Pool, pool_take sets the lowest clear bit and
 * returns that slot's address, and pool_free works back from the address to the bit. pool_fini
 * leaves an empty Pool, from which pool_take returns null and pool_count zero.
 */
#include "qri/pool.hpp"

#include <cstdlib>

namespace qri {

bool pool_init(Pool& pool, uint64_t element_size, uint64_t capacity, const char* name) {
    const uint64_t words = (capacity + 63) / 64;
    // At least one word and one byte are requested, so a null result means a failed allocation
    // even for a pool of zero capacity.
    auto* occupied = static_cast<uint64_t*>(std::calloc(words ? words : 1, sizeof(uint64_t)));
    if (!occupied) return false;
    auto* memory = static_cast<uint8_t*>(std::calloc(capacity && element_size ? capacity * element_size : 1, 1));
    if (!memory) {
        std::free(occupied);
        return false;
    }
    pool.occupied = occupied;
    pool.memory = memory;
    pool.memory_size = capacity * element_size;
    pool.element_size = element_size;
    pool.capacity = capacity;
    pool.name = name;
    return true;
}

void pool_fini(Pool& pool, void (*release)(void* slot)) {
    if (release) pool_visit(pool, release);
    std::free(pool.occupied);
    std::free(pool.memory);
    pool = Pool{};
}

void* pool_take(Pool& pool) {
    if (!pool.occupied) return nullptr;
    const uint64_t words = pool_words(pool);
    for (uint64_t w = 0; w < words; ++w) {
        const uint64_t word = pool.occupied[w];
        if (word == ~uint64_t{0}) continue;
        // countr_one gives the position of the lowest clear bit: for a word ending in 0111 it is
        // 3, which in word 1 means slot 67.
        const uint64_t b = static_cast<uint64_t>(std::countr_one(word));
        const uint64_t index = w * 64 + b;
        // A clear bit past the capacity (only in the last word) means full;
        // later words are not searched.
        if (index * pool.element_size >= pool.memory_size) return nullptr;
        pool.occupied[w] = word | (uint64_t{1} << b);
        return pool.memory + index * pool.element_size;
    }
    return nullptr;
}

void pool_free(Pool& pool, const void* slot) {
    const uint64_t index =
        static_cast<uint64_t>(static_cast<const uint8_t*>(slot) - pool.memory) / pool.element_size;
    pool.occupied[index / 64] &= ~(uint64_t{1} << (index % 64));
}

uint64_t pool_count(const Pool& pool) {
    uint64_t n = 0;
    const uint64_t words = pool.occupied ? pool_words(pool) : 0;
    for (uint64_t w = 0; w < words; ++w) n += static_cast<uint64_t>(std::popcount(pool.occupied[w]));
    return n;
}

}  // namespace qri
