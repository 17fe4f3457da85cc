#pragma once
#include <cstdint>

namespace qui_renderer {

// Bytes r, g, b, a. Records hold it packed as r | g << 8 | b << 16 | a << 24,
// which the GPU unpacks as four normalised channels.
struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

constexpr uint32_t pack(Color c) {
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}
constexpr Color unpack(uint32_t w) {
    return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
}
// From 0xRRGGBBAA.
constexpr Color rgba(uint32_t hex) { return {uint8_t(hex >> 24), uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex)}; }

}  // namespace qui_renderer
