#pragma once
// Pictures the program carries: PNG files made at build time by our own
// image tool (art/make_images.cpp) and compiled into the program.

#include <cstdint>
#include <span>

namespace pyrelith {

// The guided-tours panel's header, 718 x 285.
std::span<const uint8_t> onboarding_header_png();
// The About window's picture, 1282 x 706.
std::span<const uint8_t> about_png();
// The window icon, 64 x 64.
std::span<const uint8_t> window_icon_png();
// The splash window's foreground over its animation, 640 x 440.
std::span<const uint8_t> splash_foreground_png();

}  // namespace pyrelith
