#pragma once
// Stylisation filters of the final image (edge detection, chromatic
// aberration, Kuwahara, and the flow-guided family: anisotropic Kuwahara,
// line integral convolution, flow-based difference of Gaussians), chosen by
// the scene's rendering style.

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace pyrelith_simulator {

// Filters `image` at offset 1 in place, through the scratch chain `scratch`
// (offsets 0, 1, 2). The Realistic and Pixelized styles leave it untouched.
void do_raymarch_postprocess_extra(Context& ctx, const Texture_Swap_Chain& image, const Texture_Swap_Chain& scratch);

// The anisotropic Kuwahara sector table: 32 x 32 RGBA texels (x fastest);
// channel k (0 .. 3) is 1 inside the 45-degree sector turned by k x 45
// degrees and within radius 16 of the centre, else 0.
std::vector<float> kuwahara_sector_table();

}  // namespace pyrelith_simulator
