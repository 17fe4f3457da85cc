// SpookyHash V2 as published: the short form for inputs below 192 bytes and
// the block form (twelve 64-bit lanes over 96-byte blocks) above. Input words
// are read little-endian byte by byte, so alignment does not matter.

#include "qam/abc/spooky.hpp"

#include <cstring>

namespace alembic {
namespace {

// Computes a 128-bit hash by one of two routes chosen on input length. Short input runs through
// four 64-bit words that are mixed every 32 bytes and then finalised; longer input is folded block
// by block into twelve lanes, followed by a padded last block and three finishing rounds. The
// digest function runs the same hash with its default seeds and lays the two result words out as
// bytes. Nothing is kept between calls. Each rotation count, constant and statement order shapes
// the result, so changing one changes the digests.
constexpr uint64_t SC_CONST = 0xdeadbeefdeadbeefull;
constexpr size_t NUM_VARS = 12;
constexpr size_t BLOCK_SIZE = NUM_VARS * 8;  // 96
constexpr size_t BUF_SIZE = 2 * BLOCK_SIZE;  // 192

// k must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
inline uint64_t rot(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Starts at the highest byte, so p[0] ends up in the low eight bits on a host of either byte
// order.
inline uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
// Each byte is widened before its shift, so the upper half of the result is zero and can be added
// to a lane without disturbing it.
inline uint64_t load32(const uint8_t* p) { return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24; }

inline void short_mix(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3) {
    h2 = rot(h2, 50); h2 += h3; h0 ^= h2;
    h3 = rot(h3, 52); h3 += h0; h1 ^= h3;
    h0 = rot(h0, 30); h0 += h1; h2 ^= h0;
    h1 = rot(h1, 41); h1 += h2; h3 ^= h1;
    h2 = rot(h2, 54); h2 += h3; h0 ^= h2;
    h3 = rot(h3, 48); h3 += h0; h1 ^= h3;
    h0 = rot(h0, 38); h0 += h1; h2 ^= h0;
    h1 = rot(h1, 37); h1 += h2; h3 ^= h1;
    h2 = rot(h2, 62); h2 += h3; h0 ^= h2;
    h3 = rot(h3, 34); h3 += h0; h1 ^= h3;
    h0 = rot(h0, 5);  h0 += h1; h2 ^= h0;
    h1 = rot(h1, 36); h1 += h2; h3 ^= h1;
}

inline void short_end(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3) {
    h3 ^= h2; h2 = rot(h2, 15); h3 += h2;
    h0 ^= h3; h3 = rot(h3, 52); h0 += h3;
    h1 ^= h0; h0 = rot(h0, 26); h1 += h0;
    h2 ^= h1; h1 = rot(h1, 51); h2 += h1;
    h3 ^= h2; h2 = rot(h2, 28); h3 += h2;
    h0 ^= h3; h3 = rot(h3, 9);  h0 += h3;
    h1 ^= h0; h0 = rot(h0, 47); h1 += h0;
    h2 ^= h1; h1 = rot(h1, 54); h2 += h1;
    h3 ^= h2; h2 = rot(h2, 32); h3 += h2;
    h0 ^= h3; h3 = rot(h3, 25); h0 += h3;
    h1 ^= h0; h0 = rot(h0, 63); h1 += h0;
}

Spooky_Hash short_hash(const uint8_t* p, size_t length, uint64_t seed1, uint64_t seed2) {
    uint64_t a = seed1, b = seed2, c = SC_CONST, d = SC_CONST;
    size_t remainder = length % 32;
    // Below 16 bytes nothing is mixed here, and the switch takes the whole input. Of 50 bytes, the
    // loop takes 32, the branch after it 16, and the switch the last 2.
    if (length > 15) {
        const uint8_t* end = p + (length / 32) * 32;
        for (; p < end; p += 32) {
            c += load64(p);
            d += load64(p + 8);
            short_mix(a, b, c, d);
            // These two words go in after the mix, so the next short_mix or short_end is what
            // spreads them.
            a += load64(p + 16);
            b += load64(p + 24);
        }
        if (remainder >= 16) {
            c += load64(p);
            d += load64(p + 8);
            short_mix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }
    // The length is below 192 here and fits the top byte of d. The tail bytes reach bit 55 at
    // most, so the two do not overlap.
    d += uint64_t(length) << 56;
    // Bytes 0 to 7 of the tail go into c and bytes 8 to 14 into d. Cases fall through down to the
    // one that loads the remaining bytes as a whole word.
    switch (remainder) {
        case 15: d += uint64_t(p[14]) << 48; [[fallthrough]];
        case 14: d += uint64_t(p[13]) << 40; [[fallthrough]];
        case 13: d += uint64_t(p[12]) << 32; [[fallthrough]];
        case 12: d += load32(p + 8); c += load64(p); break;
        case 11: d += uint64_t(p[10]) << 16; [[fallthrough]];
        case 10: d += uint64_t(p[9]) << 8; [[fallthrough]];
        case 9: d += uint64_t(p[8]); [[fallthrough]];
        case 8: c += load64(p); break;
        case 7: c += uint64_t(p[6]) << 48; [[fallthrough]];
        case 6: c += uint64_t(p[5]) << 40; [[fallthrough]];
        case 5: c += uint64_t(p[4]) << 32; [[fallthrough]];
        case 4: c += load32(p); break;
        case 3: c += uint64_t(p[2]) << 16; [[fallthrough]];
        case 2: c += uint64_t(p[1]) << 8; [[fallthrough]];
        case 1: c += uint64_t(p[0]); break;
        // Reached for empty input and for lengths that are multiples of 16; p is not read.
        case 0: c += SC_CONST; d += SC_CONST; break;
    }
    short_end(a, b, c, d);
    return {a, b};
}

inline void mix(const uint8_t* data, uint64_t (&s)[NUM_VARS]) {
    // One round per lane: lane i takes word i, and its neighbours stir it.
    static constexpr int R[NUM_VARS] = {11, 32, 43, 31, 17, 28, 39, 57, 55, 54, 22, 46};
    // The rounds depend on each other: a round changes lanes that later rounds read, so they
    // cannot be reordered or run in parallel.
    for (size_t i = 0; i < NUM_VARS; ++i) {
        s[i] += load64(data + 8 * i);
        s[(i + 2) % NUM_VARS] ^= s[(i + 10) % NUM_VARS];
        s[(i + 11) % NUM_VARS] ^= s[i];
        s[i] = rot(s[i], R[i]);
        s[(i + 11) % NUM_VARS] += s[(i + 1) % NUM_VARS];
    }
}

inline void end_partial(uint64_t (&h)[NUM_VARS]) {
    static constexpr int R[NUM_VARS] = {44, 15, 34, 21, 38, 33, 10, 13, 38, 53, 42, 54};
    for (size_t i = 0; i < NUM_VARS; ++i) {
        h[(i + 11) % NUM_VARS] += h[(i + 1) % NUM_VARS];
        h[(i + 2) % NUM_VARS] ^= h[(i + 11) % NUM_VARS];
        h[(i + 1) % NUM_VARS] = rot(h[(i + 1) % NUM_VARS], R[i]);
    }
}

}  // namespace

Spooky_Hash spooky_hash128(std::span<const uint8_t> bytes, uint64_t seed1, uint64_t seed2) {
    const uint8_t* p = bytes.data();
    const size_t length = bytes.size();
    if (length < BUF_SIZE) return short_hash(p, length, seed1, seed2);
    uint64_t h[NUM_VARS];
    // The lanes repeat the pattern seed1, seed2, constant four times.
    for (size_t i = 0; i < NUM_VARS; ++i) h[i] = i % 3 == 0 ? seed1 : i % 3 == 1 ? seed2 : SC_CONST;
    const size_t whole = (length / BLOCK_SIZE) * BLOCK_SIZE;
    for (size_t o = 0; o < whole; o += BLOCK_SIZE) mix(p + o, h);
    uint8_t last[BLOCK_SIZE] = {};
    const size_t remainder = length - whole;
    if (remainder) std::memcpy(last, p + whole, remainder);
    // The remainder is at most 95, so the last byte is still free for it. With 200 bytes, 192 go
    // through mix, 8 are copied, and this byte becomes 8.
    last[BLOCK_SIZE - 1] = uint8_t(remainder);
    for (size_t i = 0; i < NUM_VARS; ++i) h[i] += load64(last + 8 * i);
    end_partial(h);
    end_partial(h);
    end_partial(h);
    return {h[0], h[1]};
}

void spooky_digest(std::span<const uint8_t> bytes, uint8_t out[16]) {
    const Spooky_Hash h = spooky_hash128(bytes);
    for (int i = 0; i < 8; ++i) {
        out[i] = uint8_t(h.hash1 >> (8 * i));
        out[8 + i] = uint8_t(h.hash2 >> (8 * i));
    }
}

}  // namespace alembic
