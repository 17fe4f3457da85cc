#pragma once
// The 3D-texture viewer on the viewport's Debug tab: one axis-aligned slice
// of one of the simulator's volume textures drawn as an image (rendered by
// the post-frame pass, shell/viewport.hpp), with a column of controls
// floating over its right edge: texture, slice axis and position, value
// range, scale, swizzles, markers, and the channels of the voxel under the
// mouse (or locked by a click) read back from the GPU.

#include "pyrelith_simulator/gpu/texture.hpp"
#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace pyrelith_simulator {
struct Context;
}

namespace pyrelith {

struct Viewport_Render_State;
struct Viewport_View;

struct Viewer_Texture_Entry {
    std::string_view label;
    pyrelith_simulator::Texture_Name texture;
};
// The "Active Texture" list, in its order.
extern const std::array<Viewer_Texture_Entry, 35> viewer_texture_entries;

// The name of an internal format ("RGBA16F"); "Invalid" outside the list.
std::string_view internal_format_name(pyrelith_simulator::Internal_Texture_Format f);

// "Memory Size" of a chain of `texture_count` textures holding `data_size`
// bytes in all: the bytes of one texture split into G, M, K and B, leading
// zero units left out ("2x 128M 0K 0B"). Written into `out`; the text.
std::string_view viewer_memory_size_text(int64_t data_size, int64_t texture_count, std::span<char> out);

// One read-back channel: for the integer formats (R8UI, R32UI) decimal,
// hexadecimal and binary ("255=0xFF=0b11111111"), else signed with seven
// decimals. Written into `out`; the text.
std::string_view viewer_readback_text(float value, bool integer_format, std::span<char> out);

// Width and height of a slice across `axis` (0 X, 1 Y, 2 Z) of a volume.
std::array<int64_t, 2> viewer_slice_size(int64_t axis, const std::array<int32_t, 3>& size);

// The voxel under the pointer at (u, v) over the image (from the top left)
// on the slice at `position` (0..1) across `axis`; each coordinate kept
// inside the volume, so the image's right or bottom edge (u or v = 1) and the
// last slice (position 1) name the last voxel rather than one past it.
std::array<int64_t, 3> viewer_voxel_under_cursor(int64_t axis, double u, double v, double position,
                                                 const std::array<int32_t, 3>& size);

// Channels a texture of `format` has: 1 for RI and R, up to 4 for RGBA; a
// format outside the list stops the program.
int viewer_channel_count(pyrelith_simulator::Texture_Format format);

// The rows of the floating column; each fills the next cell in the Widget
// colour and shows the label dimmed on the left, its control in a 150-pixel
// column on the right.
void floating_widget_label(qui::Context& ctx, std::string_view label, std::string_view value, qui::Color_Id color);
qui::Widget_Result floating_widget_slider(qui::Context& ctx, std::string_view label, double& value, double min,
                                          double max);
// `selected` indexes `items` (the caller keeps it inside).
qui::Widget_Result floating_widget_dropdown(qui::Context& ctx, std::string_view label,
                                            std::span<const std::string_view> items, int64_t& selected);
qui::Widget_Result floating_widget_checkbox_colorpicker(qui::Context& ctx, std::string_view label, bool& value,
                                                        std::array<double, 3>& color);

// The floating column over `ctx.last_rect` (the image area), editing the
// viewer's settings for the textures of `sim`.
void ui_debug_volume_viewer_floating_widgets(qui::Context& ctx, Viewport_Render_State& state,
                                             const pyrelith_simulator::Context& sim);

// The Debug tab: the View menu and scale controls in `bar`, the slice image
// in the current layout's body, then the floating column. With graph errors
// only the error list.
void ui_debug_volume_viewer_tab(qui::Context& ctx, const Viewport_View& view, qui::Rect bar);

// Where the Debug tab draws a slice of `source` pixels in `cell`: at
// `display_scale` percent, or as large as fits with `scale_to_fit`; centred.
qui::Rect viewer_image_rect(qui::Rect cell, std::array<int64_t, 2> source, bool scale_to_fit, double display_scale);

}  // namespace pyrelith
