#pragma once
// SDL's key codes and mouse button numbers translated into the toolkit's keys
// and buttons. The two maps are the whole translation: a code that is in
// neither changes nothing in the input state.
//
// Both are built by `init_input_maps` during start-up and again, if start-up
// did not, by the SDL layer's `init`, before the first event is read; they
// are only looked up afterwards.

#include "qui/types.hpp"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace qui_sdl {

// SDL key code (the layout-dependent `sym` of a key event, not the scancode)
// to toolkit key: one entry for every key except Invalid and Apostrophe.
extern std::unordered_map<int32_t, qui::Key> keyboard_key_map;
// SDL button number to toolkit button: 1 Left, 2 Middle, 3 Right. The extra
// buttons 4 and 5 are not in it.
extern std::unordered_map<uint8_t, qui::Mouse_Button> mouse_button_map;

// The rows the maps are built from, in the toolkit's key order.
extern const std::array<std::pair<int32_t, qui::Key>, 96> keyboard_key_rows;
extern const std::array<std::pair<uint8_t, qui::Mouse_Button>, 3> mouse_button_rows;

// Fills both maps unless they are already built.
void init_input_maps();

}  // namespace qui_sdl
