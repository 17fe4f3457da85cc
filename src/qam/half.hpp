#pragma once
// Fast IEEE 754 binary16 <-> binary32 conversion for per-voxel loops: no
// table, no library call. f32_to_half rounds to nearest, ties to even, keeps
// the sign of zeros, infinities and not-a-numbers (which become 0x7E00).

#include <bit>
#include <cstdint>

namespace qam {

inline float half_to_f32(uint16_t h) {
    constexpr uint32_t shifted_exp = 0x7C00u << 13;
    uint32_t o = (h & 0x7FFFu) << 13;
    const uint32_t exp = shifted_exp & o;
    o += uint32_t{127 - 15} << 23;
    if (exp == shifted_exp) {
        o += uint32_t{128 - 16} << 23;  // infinity or not-a-number
    } else if (exp == 0) {
        // Subnormal: renormalise through one exact float subtraction.
        o += uint32_t{1} << 23;
        o = std::bit_cast<uint32_t>(std::bit_cast<float>(o) - std::bit_cast<float>(uint32_t{113} << 23));
    }
    o |= uint32_t{h & 0x8000u} << 16;
    return std::bit_cast<float>(o);
}

inline uint16_t f32_to_half(float f) {
    constexpr uint32_t f32_infinity = uint32_t{255} << 23;
    constexpr uint32_t f16_overflow = uint32_t{127 + 16} << 23;
    constexpr uint32_t denorm_magic = uint32_t{(127 - 15) + (23 - 10) + 1} << 23;
    uint32_t x = std::bit_cast<uint32_t>(f);
    const uint32_t sign = x & 0x80000000u;
    x ^= sign;
    uint32_t o;
    if (x >= f16_overflow) {
        o = x > f32_infinity ? 0x7E00u : 0x7C00u;
    } else if (x < (uint32_t{113} << 23)) {
        // Subnormal or zero: one float addition rounds at the right bit.
        o = std::bit_cast<uint32_t>(std::bit_cast<float>(x) + std::bit_cast<float>(denorm_magic)) - denorm_magic;
    } else {
        const uint32_t odd = (x >> 13) & 1;
        x += (uint32_t(15 - 127) << 23) + 0xFFFu;  // rebias, then round half up ...
        x += odd;                                  // ... or to even on a tie
        o = x >> 13;
    }
    return static_cast<uint16_t>(o | (sign >> 16));
}

}  // namespace qam
