#pragma once
// Loading the Export tab's current frame: the file the export wrote for the
// frame and render pass is read by the reader of the node's file type on a
// worker (never waited for on the UI thread), its layer uploaded into the
// source texture, and every frame the conversion pass turns it into the
// displayed image with the channel choice, the panel background behind
// transparency and the node's alpha mode. Main thread only.

#include "qam/image.hpp"
#include "qui/context.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nodes {
struct Node_Render;
}

namespace pyrelith {

struct Viewport_View;
struct Export_Preview_State;

// The reader of each exported file type (Png, Tga, Exr).
inline constexpr std::array<std::string_view, 3> export_codec_lut = {"PNG", "TGA", "EXR"};

// The texture format a layer is uploaded as; none for the formats that
// have no display path here (16-bit unorm and integer layers).
std::optional<pyrelith_simulator::Internal_Texture_Format> export_layer_texture_format(qam::Image_Format format);
// Whether a source of that texture format holds gamma-compressed values.
bool export_format_gamma_compressed(pyrelith_simulator::Internal_Texture_Format format);
// The conversion pass's "channels": one bit shows that channel as grey on an
// opaque image; otherwise each set bit keeps its own channel.
std::array<int32_t, 4> export_channels_uniform(int32_t channel_mask);
// 64-bit FNV-1 over the path's bytes and the 8 little-endian bytes of the
// last export's end time: a new export of the same files changes it.
uint64_t export_cache_key(std::string_view path, double last_export_end_time);
// The file number of frame index `frame` (the export's first frame when it
// numbers files absolutely).
int64_t export_file_number(const nodes::Node_Render& node, int64_t frame);
// Checks a decoded layer before it reaches the GPU: a size within the
// driver's limit and exactly the bytes its format and size need.
bool export_layer_usable(const qam::Image_Layer& layer, int32_t max_texture_size);

// Uploads tightly packed rows into a 2D texture chain whatever the current
// unpack state (rows of odd byte width are not 4-byte aligned).
void export_upload_packed(pyrelith_simulator::Context& gpu, pyrelith_simulator::Texture_Swap_Chain& chain,
                          const void* pixels);

// Takes the finished read `state.pending`: on success it becomes the
// loaded file and its layer (the only one, else the one named for the
// shown pass) is uploaded; a failed read or a layer that cannot be shown
// leaves nothing loaded; a file without the pass's layer keeps the image.
// False when nothing could be loaded.
bool export_adopt_read(pyrelith_simulator::Context& gpu, const nodes::Node_Render& node, Export_Preview_State& state);

// Brings frame `frame` (already clamped to the export's frames) onto the
// GPU and converts it for display.
void ui_export_preview_update_texture(qui::Context& ctx, const Viewport_View& view, nodes::Node_Render& node,
                                      Export_Preview_State& state, int64_t frame);

// The conversion pass alone: source to display with the given mask and
// background (bytes), as the tab runs it every frame.
void export_convert(pyrelith_simulator::Context& gpu, Export_Preview_State& state, bool straight_alpha,
                    std::array<uint8_t, 3> background);

}  // namespace pyrelith
