#pragma once
// The colour gradient editor of the Node Details panel: a strip with one
// draggable handle per key, a context menu (reset, equal spacing, reverse),
// the colour picker of the selected key, the saved gradients shared by every
// editor, and ".pyrelcg" text files and 512 x 16 PNG images.
//
// The editor writes straight into the gradient during the frame; the
// application's snapshot after user input records the change for undo.

#include "color_gradient/color_gradient.hpp"
#include "main/project/preferences.hpp"
#include "qui/context.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
}
namespace qam {
struct Context;
}
namespace qui {
struct Color_Presets;
}

namespace pyrelith::node_details {

// What the editor reaches beyond its gradient. Any of them may be null: the
// parts that need it do nothing.
struct Color_Gradient_Env {
    std::vector<color_gradient::Color_Gradient>* saved = nullptr;  // shared by every editor
    qui::Color_Presets* presets = nullptr;                           // the colour picker's swatches
    qio::Context* files = nullptr;
    qam::Context* assets = nullptr;
    std::array<std::string, last_directory_type_count>* last_directories = nullptr;
};
struct Parameters_Options;

// The saved gradients, last folders, files, assets and swatches the panel's
// options give; empty without them.
Color_Gradient_Env color_gradient_env(const Parameters_Options* options);

// The editor in the next cell of the current layout.
void ui_color_gradient(qui::Context& ctx, color_gradient::Color_Gradient& gradient, const Color_Gradient_Env& env);

// ---------------------------------------------------------------- editing

// The most keys a gradient may hold: the most its text form can carry.
inline constexpr size_t max_gradient_keys = color_gradient::max_text_keys;
// Saved gradients the add button accepts.
inline constexpr size_t max_saved_gradients = 128;

// Appends black at 0 and white at 1 when the gradient has no keys.
void ensure_default_keys(color_gradient::Color_Gradient& gradient);
// Appends a key at `t` with the colour the gradient already shows there;
// refused (false) when a key sits exactly at `t` or the gradient is full.
bool add_gradient_key(color_gradient::Color_Gradient& gradient, double t);
// Moves the last key into slot `index` and drops the last slot.
void delete_gradient_key(color_gradient::Color_Gradient& gradient, size_t index);
// The keys in position order, evenly spaced from 0 to 1.
void equally_distribute(color_gradient::Color_Gradient& gradient);
// Every position p becomes 1 - p.
void reverse_gradient(color_gradient::Color_Gradient& gradient);

// Replaces `gradient` by a gradient read from its text form; refused (false,
// gradient unchanged) for a text the reader refuses and for a colour space
// this system does not know.
bool replace_from_text(color_gradient::Color_Gradient& gradient, std::string_view text);

// ---------------------------------------------------------------- files

// The whole file is the text form. False (gradient unchanged) when the file
// cannot be read or its content is refused.
bool import_color_gradient(qio::Context& files, std::string_view path, color_gradient::Color_Gradient& gradient);
// False when the gradient has no text form (too many keys) or the write failed.
bool export_color_gradient(qio::Context& files, std::string_view path,
                           const color_gradient::Color_Gradient& gradient);

inline constexpr int32_t gradient_image_width = 512;
inline constexpr int32_t gradient_image_height = 16;
// The image's RGBA8 rows, every row the same.
std::vector<uint8_t> gradient_image_pixels(const color_gradient::Color_Gradient& gradient);
// Writes the image as PNG; false when the write failed.
bool export_color_gradient_png(qam::Context& assets, std::string_view path,
                               const color_gradient::Color_Gradient& gradient);

}  // namespace pyrelith::node_details
