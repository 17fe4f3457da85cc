#pragma once
// Named icons. The built-in set is a table of files "name.alias.scale.png"
// (scale "100" or "250") plus "aliases.txt", which names the three style
// colours (normal, hover, active) each alias tints with. init_icons registers
// the set without copying the PNG bytes; the first frame bakes every icon of
// both scales into one atlas (bake_icons) and fills `texture_data`, which
// get_icon_texture_data reads for the current UI scale.

#include "qui/types.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qui_renderer {
struct Texture;
}

namespace qui {

struct Context;

enum class Icon_Scale : uint8_t { x100 = 0, x250 = 1 };
inline constexpr size_t icon_scale_count = 2;
enum class Icon_State : uint8_t { Normal, Hover, Active, Locked };

struct Icon {
    std::string id;
    std::span<const uint8_t> png_data;
    std::array<int32_t, 2> offset{};
    std::array<int32_t, 2> size{};
    std::array<double, 2> uv1{};
    std::array<double, 2> uv2{};
};

// Maps keyed by name that look up by string_view without allocating.
struct Name_Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using Name_Map = std::unordered_map<std::string, V, Name_Hash, std::equal_to<>>;

struct Icons {
    std::array<Name_Map<Icon>, icon_scale_count> texture_data;
    std::array<Name_Map<std::span<const uint8_t>>, icon_scale_count> png_data;
    Name_Map<std::string> layer2;
    Name_Map<std::array<Color_Id, 3>> colors;
};

// One file of an icon set: its name and bytes.
struct Icon_File {
    std::string_view name;
    std::span<const uint8_t> bytes;
};

// The program's built-in set (generated at build time) and the two images
// the first frame adds: the 12 x 12 placeholder and the window shadow.
std::span<const Icon_File> builtin_icon_files();
std::span<const uint8_t> placeholder_icon_png();
std::span<const uint8_t> shadow_png();
inline constexpr std::string_view placeholder_icon_name = "qui_placeholder";

// Registers a set. Broken built-in data stops the program with its message
// (duplicate names, a missing or malformed "aliases.txt", an unknown alias,
// colour name or scale).
void init_icons(Icons& icons, std::span<const Icon_File> files);
void register_icon(Icons& icons, std::string_view name, Icon_Scale scale, std::span<const uint8_t> png,
                   std::string_view layer2, const std::array<Color_Id, 3>& colors);
Color_Id color_string_to_id(std::string_view name);

struct Icon_Lookup {
    const Icon* icon = nullptr;  // the baked entry; null when missing
    std::array<int32_t, 2> size{};  // at the current UI scale
    bool found = false;
};
// The icon at the style's scale: the 100 image at scale 1 (scaled down
// below 1), the 250 image scaled by scale / 2.5 above 1.
Icon_Lookup get_icon_texture_data(const Context& ctx, std::string_view name);

// Atlas packing of the bake: shelves 2049 pixels wide, tallest first, one
// empty pixel between icons; the first row starts at (1, 1), later rows at
// x = 0. Returns the atlas height and writes each offset.
inline constexpr int32_t icon_atlas_width = 2049;
int32_t pack_icon_atlas(std::span<const std::array<int32_t, 2>> sizes, std::span<std::array<int32_t, 2>> offsets);

// Decodes every registered icon of both scales (the placeholder added under
// "qui_placeholder"), packs them into one RGBA atlas, fills `texture_data`
// and creates the texture "QUI: Icons". Undecodable icons are drawn as the
// placeholder. Null when the renderer cannot create the texture.
qui_renderer::Texture* bake_icons(Context& ctx);

// Draws an icon centred in `rect` at its own size, tinted. A missing name
// draws the placeholder. Returns whether the name was found.
bool draw_icon(Context& ctx, std::string_view name, Rect rect, qui_renderer::Color tint);

}  // namespace qui
