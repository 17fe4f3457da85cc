#include "color_gradient/half.hpp"

#include <bit>
#include <cmath>

namespace color_gradient {

uint16_t f64_to_half(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const auto sign = static_cast<uint16_t>((bits >> 48) & 0x8000u);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FFu);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);

    if (biased == 0x7FF) return static_cast<uint16_t>(sign | (fraction != 0 ? 0x7E00u : 0x7C00u));
    // Zero and f64 subnormals lie far below half the smallest half subnormal.
    if (biased == 0) return sign;

    const int e = biased - 1023;
    if (e > 15) return static_cast<uint16_t>(sign | 0x7C00u);
    // Below 2^-25 (half of the smallest half subnormal, 2^-24) everything
    // rounds to zero; 2^-25 itself is a tie that goes to the even zero.
    if (e < -25) return sign;

    // The 53-bit significand, shifted down to the half's 11 significant bits
    // (normal) or to a multiple of 2^-24 (subnormal).
    const uint64_t significand = fraction | (uint64_t{1} << 52);
    const int shift = e >= -14 ? 42 : 28 - e;
    uint64_t kept = significand >> shift;
    const uint64_t rest = significand & ((uint64_t{1} << shift) - 1);
    const uint64_t halfway = uint64_t{1} << (shift - 1);
    if (rest > halfway || (rest == halfway && (kept & 1) != 0)) ++kept;

    // For normal numbers `kept` includes the implicit bit (1024 <= kept <=
    // 2048), so adding it to the exponent field below carries a rounding
    // overflow into the exponent, up to infinity (0x7C00) at the top.
    const uint64_t exponent_field = e >= -14 ? static_cast<uint64_t>(e + 14) << 10 : 0;
    return static_cast<uint16_t>(sign | (exponent_field + kept));
}

double half_to_f64(uint16_t half) {
    const bool negative = (half & 0x8000u) != 0;
    const int biased = (half >> 10) & 0x1F;
    const int fraction = half & 0x3FF;
    double magnitude;
    if (biased == 0x1F) {
        magnitude = fraction != 0 ? std::nan("") : INFINITY;
    } else if (biased == 0) {
        magnitude = std::ldexp(static_cast<double>(fraction), -24);
    } else {
        magnitude = std::ldexp(static_cast<double>(fraction | 0x400), biased - 25);
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace color_gradient
