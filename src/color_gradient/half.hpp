#pragma once
// IEEE 754 binary16 ("half") conversion.
//
// Half numbers are only a storage form here: values are rounded straight from
// f64 (never through f32, which would round twice) and widen back to f64
// exactly.

#include <cstdint>

namespace color_gradient {

// The nearest half to `value`, ties to even. Magnitudes of 65520 and above
// become infinity, magnitudes of 2^-25 and below zero (keeping the sign); a
// not-a-number becomes the quiet not-a-number 0x7E00 with the input's sign.
uint16_t f64_to_half(double value);

// The exact f64 value of a half.
double half_to_f64(uint16_t half);

}  // namespace color_gradient
