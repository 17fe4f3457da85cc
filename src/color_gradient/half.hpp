#pragma once
// IEEE 754 binary16 ("half") conversion.
//
// Half numbers are only a storage form here: values are rounded straight from
// f64 (never through f32, which would round twice) and widen back to f64
// exactly. An f32 widens to f64 exactly, so rounding an f32 through
// f64_to_half is a single rounding as well.

#include <cstdint>

namespace color_gradient {

// The nearest half to `value`, ties to even. Magnitudes of 65520 and above
// become infinity, magnitudes of 2^-25 and below zero (keeping the sign); a
// not-a-number becomes the quiet not-a-number 0x7E00 with the input's sign.
uint16_t f64_to_half(double value);

// The exact f64 value of a half.
double half_to_f64(uint16_t half);

inline uint16_t f32_to_half(float value) { return f64_to_half(value); }
inline float half_to_f32(uint16_t half) { return static_cast<float>(half_to_f64(half)); }

}  // namespace color_gradient
