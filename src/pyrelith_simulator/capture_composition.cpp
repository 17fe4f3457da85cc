/*
 * The composition procedures for captures have empty bodies: each takes its context and texture
 * and returns at once, so a caller finds the texture exactly as it was before the call.
 */
#include "pyrelith_simulator/capture_composition.hpp"

namespace pyrelith_simulator {

void do_expand_borders(Context&, Texture_Name, std::array<int32_t, 2>) {}
void do_compose_shadow_rgb(Context&, Texture_Name, const Lighting_Options&) {}
void do_capture_copy(Context&, Texture_Name, int64_t, std::array<int32_t, 2>) {}
void do_straight_alpha(Context&, Texture_Name, bool, uint8_t, std::array<float, 3>, std::array<int32_t, 2>) {}
void do_alpha_only(Context&, Texture_Name, float, std::array<int32_t, 2>) {}
void do_assemble_sixpoints(Context&, Texture_Name, std::array<int32_t, 2>, bool, bool) {}

}  // namespace pyrelith_simulator
