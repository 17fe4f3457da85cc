/*
 * Chooses the ray-march programs that display distance shapes, and the size of their accelerator
 * image. The larger of the two shape stack depths is mapped to a tier, and a tier other than 2, 4,
 * 8 or 16 selects no program, which callers must handle.
 */
#include "pyrelith_simulator/shape_display.hpp"

#include <algorithm>

namespace pyrelith_simulator {

int64_t shape_display_depth(const Simulation_Context& sim) {
    return std::max(sim.uniforms_distance_ops_max_depth, sim.uniforms_distance_ops_colliders_max_depth);
}

std::optional<Program_Type> shape_display_pre_program(const Simulation_Context& sim) {
    switch (shape_stack_tier(shape_display_depth(sim))) {
        case 2: return Program_Type::Raytrace_Pre_Raymarch_SDF_2;
        case 4: return Program_Type::Raytrace_Pre_Raymarch_SDF_4;
        case 8: return Program_Type::Raytrace_Pre_Raymarch_SDF_8;
        case 16: return Program_Type::Raytrace_Pre_Raymarch_SDF_16;
        default: return std::nullopt;
    }
}

std::optional<Program_Type> shape_display_program(const Simulation_Context& sim, int level) {
    if (level < 0 || level > 3) return std::nullopt;
    // The cast below relies on the enumerators being consecutive, levels within tiers, from L0_2
    // on. Tier 8 at level 1 is 4 * 2 + 1 = 9 places after it.
    int tier_index = 0;
    switch (shape_stack_tier(shape_display_depth(sim))) {
        case 2: tier_index = 0; break;
        case 4: tier_index = 1; break;
        case 8: tier_index = 2; break;
        case 16: tier_index = 3; break;
        default: return std::nullopt;
    }
    // Four levels per tier, in level order.
    return static_cast<Program_Type>(static_cast<int>(Program_Type::Raytrace_Raymarch_SDF_L0_2) + 4 * tier_index + level);
}

// A quarter of the render size per axis, rounded down but at least 4: 1920 by 1080 gives 480 by
// 270.
std::array<int32_t, 2> shape_accelerator_size(std::array<int32_t, 2> render_size) {
    return {std::max(render_size[0] / 4, 4), std::max(render_size[1] / 4, 4)};
}

void do_preraymarch_sdf(Context&) {}

void do_raymarch_sdf(Context&, Program_Type, Texture_Name, int64_t, int64_t, const Raymarch_SDF_Options&) {}

}  // namespace pyrelith_simulator
