/*
 * Makes the decisions around a raymarch on the CPU: whether the camera is usable, which program
 * the viewport runs, and how an image is cut into tiles. The answer of `raymarch_soit_active` is
 * meant for the `soit_active` argument of the program choice.
 */
#include "pyrelith_simulator/raymarch.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

bool am_i_going_to_crash(const Simulation_Context* sim_ctx) {
    const Uniforms_Raymarch& u = sim_ctx->uniforms_raymarch;
    // One sum tests all twelve values: a NaN or infinity carries through, and opposite infinities
    // add up to NaN. Finite values so large that the sum overflows are reported too.
    float sum = 0.0f;
    for (size_t axis = 0; axis < 3; ++axis) sum += u.cam_f[axis] + u.cam_r[axis] + u.cam_u[axis] + u.cam_pos[axis];
    return !std::isfinite(sum);
}

bool raymarch_soit_active(const Simulation_Context& sim_ctx, int64_t compact_particle_count) {
    return sim_ctx.particles_data.has_particles &&
           sim_ctx.particles_data.main_rendering_mode == Main_Rendering_Mode::Hybrid_Experimental &&
           compact_particle_count != 0;
}

Program_Type viewport_raymarch_program(const Simulation_Context& sim_ctx, bool soit_active) {
    const bool smoke = sim_ctx.simulation_mode == Simulation_Mode::Colored_Smoke;
    // Unlit mode is decided first, so `soit_active` has no effect on it.
    if (sim_ctx.unlit_mode)
        return smoke ? Program_Type::Raytrace_Raymarch_Unlit_LW_Colored_Smoke
                     : Program_Type::Raytrace_Raymarch_Unlit_LW_Combustion;
    if (smoke)
        return soit_active ? Program_Type::Raytrace_Raymarch_LW_Colored_Smoke_SOIT
                           : Program_Type::Raytrace_Raymarch_LW_Colored_Smoke;
    return soit_active ? Program_Type::Raytrace_Raymarch_LW_Combustion_SOIT : Program_Type::Raytrace_Raymarch_LW_Combustion;
}

void raymarch_tiles(uint32_t width, uint32_t height, std::vector<Raymarch_Tile>& tiles) {
    constexpr uint32_t tile = 256;
    tiles.clear();
    if (width == 0 || height == 0) return;
    // Tiles go row by row, with the last column and row cut to the image: 600 x 300 gives widths
    // 256, 256, 88 and heights 256, 44, six tiles.
    for (uint32_t y = 0; y < height; y += tile)
        for (uint32_t x = 0; x < width; x += tile)
            tiles.push_back({x, y, std::min(tile, width - x), std::min(tile, height - y)});
}

void do_raymarch_volume(Context&, Program_Type, Texture_Swap_Chain*, int64_t, int64_t, int32_t, std::array<float, 2>,
                        std::array<float, 2>, float, float, float, std::array<float, 4>, float, float, bool, float,
                        float, bool, bool, bool, bool) {}

}  // namespace pyrelith_simulator
