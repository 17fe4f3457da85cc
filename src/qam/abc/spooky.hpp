#pragma once
// SpookyHash V2, 128-bit form: the digest Ogawa archives store with every
// sample and object headers block.

#include <cstddef>
#include <cstdint>
#include <span>

namespace alembic {

struct Spooky_Hash {
    uint64_t hash1 = 0;
    uint64_t hash2 = 0;
};

// The hash of `bytes` with the two seeds; inputs below 192 bytes take the
// short form, longer ones the block form.
Spooky_Hash spooky_hash128(std::span<const uint8_t> bytes, uint64_t seed1 = 0, uint64_t seed2 = 0);

// The 16 stored bytes: hash1 then hash2, each little-endian.
void spooky_digest(std::span<const uint8_t> bytes, uint8_t out[16]);

}  // namespace alembic
