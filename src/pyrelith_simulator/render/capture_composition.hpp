#pragma once
// The 2-D steps that turn a rendered capture into what an export writes:
// motion vectors with grown borders, the shapes' coloured shadows composed
// into one image, straight alpha with clean edges and a filled background,
// the alpha channel alone. Each runs on the capture's output chain, whose
// current index must be 0.

#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

struct Lighting_Options;

// Five border-growing passes over offsets 1 and 2; the result is at offset 2.
void do_expand_borders(Context& ctx, Texture_Name output, std::array<int32_t, 2> output_size);

// The shadow composition of a shapes-shadow capture (relights with the
// occlusion cache, renders the occlusion image into offset 1 and composes it
// with offset 0).
void do_compose_shadow_rgb(Context& ctx, Texture_Name output, const Lighting_Options& options);

// Its last step, "Render: Compose Shadow RGB": the occlusion image at
// offset 1 composed with the colour at offset 0, in place, over the render size.
void do_compose_shadow_rgb_image(Context& ctx, Texture_Name output);

// Copies offset `source_offset` into offset 0.
void do_capture_copy(Context& ctx, Texture_Name output, int64_t source_offset, std::array<int32_t, 2> output_size);

// "Render: Straight Alpha Postproc": unmultiply, defringe, fill the
// background, solidify and (unless hdr) gamma-compress offset 0.
void do_straight_alpha(Context& ctx, Texture_Name output, bool hdr, uint8_t emissive_alpha_mode,
                       std::array<float, 3> background_color, std::array<int32_t, 2> output_size);

// "Render: Alpha Only": offset 0 becomes its (optionally inverted) alpha in grey.
void do_alpha_only(Context& ctx, Texture_Name output, float invert_alpha, std::array<int32_t, 2> output_size);

// Six-point assembly: offsets 1 to 6 (right, left, up, down, forward, back)
// into offset 0: the TLR or BBF packing with the capture's colour curves, or
// the normal map.
void do_assemble_sixpoints(Context& ctx, Texture_Name output, std::array<int32_t, 2> output_size, bool normal_map,
                           bool bbf);

}  // namespace pyrelith_simulator
