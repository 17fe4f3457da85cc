#pragma once
// The toolkit's three font faces. Their bytes come from the system's font
// packages (Roboto from fonts-roboto-unhinted, the monospace face from
// fonts-dejavu-core) and are read once; the fonts keep the face keys
// "fonts/Roboto-Medium.ttf", "fonts/Roboto-Bold.ttf" and
// "fonts/RobotoMono-Medium.ttf" whichever file supplies them.

#include "qui/renderer/font.hpp"
#include "qui/types.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qui_renderer {

inline constexpr std::string_view builtin_font_path = "fonts";

struct Builtin_Font {
    std::string_view name;         // file name in the face key
    std::string_view system_file;  // where the package installs the face
    std::string_view package;
};

// The face of each style font slot.
const Builtin_Font& builtin_font(qui::Font_Id id);
// The face's bytes, read on first use and kept for the program's life;
// nullopt (with an error logged naming the file and package) when absent.
std::optional<std::span<const uint8_t>> builtin_font_bytes(const Builtin_Font& font);

// Loads every style font at its style size (the first frame, and whenever a
// style size changes). Stops the program with a message naming the missing
// file and package when a face is absent.
void load_style_fonts(Renderer& r, qui::Style& style);

}  // namespace qui_renderer
