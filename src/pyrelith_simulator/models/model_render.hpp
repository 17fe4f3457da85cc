#pragma once
// The imported models drawn as opaque, volume-lit triangles into the
// opaque-geometry target, with the camera distance in voxels in alpha so the
// shape display can merge them by depth.

#include "pyrelith_simulator/gpu/context.hpp"

namespace pyrelith_simulator {

struct Geometry_Render_Options {
    bool force_volumetric_shading = false;
    bool unlit_black = false;
    bool lit = true;
    bool occlusion_pass = false;
    bool white_albedo = false;
    bool dark_outside = false;
};

// Draws every visible model. The first call of a frame (`*opaque_cleared`
// false) clears the target and sets the flag.
void do_render_geometry(Context& ctx, const Geometry_Render_Options& options, bool* opaque_cleared);

}  // namespace pyrelith_simulator
