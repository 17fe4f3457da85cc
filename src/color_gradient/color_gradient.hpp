#pragma once
// Colour gradients: colour keys at positions 0..1 and the colour space in
// which neighbouring keys are blended.
//
// Key colours are stored as displayed (gamma-encoded). The RGB and OKLab
// blends linearise them with the power 2.2, which stands in for the sRGB
// transfer curve.
//
// Text form (preferences, gradient files): base64 of the little-endian bytes
//     u8 colour space, u8 0, u16 key count n,
//     n x {half position, half red, half green, half blue, half alpha}
// with the keys in stored order; 4 + 10 n bytes, at most `max_text_keys` keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qse/enum_names.hpp"

namespace color_gradient {

// Stored as one byte. A byte read from a text form is kept even when it names
// no colour space; such a gradient blends to transparent black.
enum class Color_Space : uint8_t {
    sRGB = 0,      // blend the stored values directly
    RGB = 1,       // blend in linear light
    HSV = 2,       // hue the short way round, saturation and value linearly
    Constant = 3,  // each key's colour holds until the next key
    OKLab = 4,     // blend in the perceptual OKLab space
};

// Stored by enumerator name ("sRGB", "RGB", "HSV", "Constant", "OKLab").
QSE_ENUM_NAMES(Color_Space, sRGB, RGB, HSV, Constant, OKLab)
// Empty when the value names no colour space.
std::string_view color_space_name(Color_Space space);
// Exact, case-sensitive match.
std::optional<Color_Space> color_space_from_name(std::string_view name);

// Red, green, blue, alpha.
using Color = std::array<double, 4>;

struct Key {
    Color color{};          // nominally 0..1 each, as displayed
    double position = 0;    // nominally 0..1
    friend bool operator==(const Key&, const Key&) = default;
};

struct Color_Gradient {
    Color_Space color_space = Color_Space::sRGB;
    std::vector<Key> keys;  // in the order they were created, not necessarily sorted
    friend bool operator==(const Color_Gradient&, const Color_Gradient&) = default;
};

// A copy of the keys sorted by position, ascending. Keys at equal positions
// come in no defined order; keys whose position is not a number come last.
std::vector<Key> get_keys_sorted(const Color_Gradient& gradient);
// The same into a caller's vector, reusing its storage.
void get_keys_sorted(const Color_Gradient& gradient, std::vector<Key>& out);

// The colour at position x. Without keys: the grey ramp (x, x, x, 1); at or
// before the first key, or at or after the last, that key's colour unchanged;
// in between, the blend of the neighbouring keys in the gradient's colour
// space, or (0, 0, 0, 0) for a colour-space value that names none.
Color get_color(const Color_Gradient& gradient, double x);
// The same with the keys already sorted (`get_keys_sorted`), for callers that
// evaluate many positions.
Color get_color(const Color_Gradient& gradient, double x, std::span<const Key> sorted_keys);

// Fills the table with the colours at evenly spaced positions from 0 to 1
// (table.size() of them; nothing for an empty table, position 0 for a table
// of one). The position advances by repeated addition of 1/(size - 1), so the
// last one falls a hair short of 1. The keys are sorted once, into a
// per-thread scratch copy that keeps its storage between calls.
void calculate_gradient_colors(const Color_Gradient& gradient, std::span<Color> table);

// 64-bit FNV-1 hash of what the colours depend on: the colour-space byte, then
// for each key in stored order its red, green, blue, alpha and position as
// little-endian f64. Bakers re-sample when it changes.
uint64_t hash_gradient(const Color_Gradient& gradient);

inline constexpr size_t max_text_keys = 1024;

// The text form; nothing when the gradient has more than `max_text_keys` keys.
std::optional<std::string> to_string(const Color_Gradient& gradient);

// Replaces the colour space and keys by those of a text form (the key array
// keeps its storage). A text that is not canonical base64, holds more than
// `max_text_keys` keys, whose length does not match its key count or that
// holds a number that is not finite is refused: the result is false and the
// gradient is left as it was.
bool from_string(Color_Gradient& gradient, std::string_view text);

// The colour conversions behind the blends, on r, g, b (alpha is not involved).
struct Hsv {
    double h, s, v;  // hue in [0, 1)
};
Hsv rgb_to_hsv(double r, double g, double b);
std::array<double, 3> hsv_to_rgb(Hsv hsv);
// Linear-light RGB to OKLab (L, a, b) and back.
std::array<double, 3> linear_rgb_to_oklab(std::array<double, 3> rgb);
std::array<double, 3> oklab_to_linear_rgb(std::array<double, 3> lab);

}  // namespace color_gradient
