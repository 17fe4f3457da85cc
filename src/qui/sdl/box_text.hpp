#pragma once
// The text of a modal message box laid out to fit the screen. SDL's X11 box
// breaks lines only where the text does and grows as wide as its longest
// line, so a long message would run off the screen: it is wrapped before it
// is shown, measured in the box's own font.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qui_sdl {

// The room a box's text may take, in the units `width_of` measures in.
struct Box_Text_Room {
    int32_t width = 0;
    // Lines that fit one under the other; at least 1.
    int32_t lines = 0;
};

// The width of a line of UTF-8 text.
using Text_Width = std::function<int32_t(std::string_view)>;

// The message in lines no wider than `room.width`: the message's own line
// breaks stay, each line breaks at the last space that keeps it inside
// (that space is dropped), and a word wider than the room alone is broken
// between characters. Every other character stays, in order. A message that
// then needs more than `room.lines` lines keeps the first lines and ends
// with a line of "...".
std::string fit_box_text(std::string_view message, const Box_Text_Room& room, const Text_Width& width_of);

}  // namespace qui_sdl
