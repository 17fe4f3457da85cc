#pragma once
// The recent and saved colours every colour picker shows: one record the
// application keeps with its preferences and hands to each picker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qui {

using Rgba = std::array<double, 4>;

// A picker closing with a new colour drops the oldest beyond this many.
inline constexpr size_t max_recent_colors = 9;

struct Color_Presets {
    std::vector<Rgba> recent;  // oldest first, at most max_recent_colors
    std::vector<Rgba> saved;   // in the order added
    int64_t show_saved = 0;    // 0 "Recent Colors", 1 "Saved Colors"
    friend bool operator==(const Color_Presets&, const Color_Presets&) = default;
};

}  // namespace qui
