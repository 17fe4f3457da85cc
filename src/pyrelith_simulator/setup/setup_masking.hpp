#pragma once
// Uniform names of uniform-array elements, and the uniforms every masking
// program shares (borders, motion blur, volume post-processing weights,
// density remapping, the four modulation slots).

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace pyrelith_simulator {

// "emitter[3].start_shapes" and "collider[3].start_shapes".
std::string advect_emitter_uniform_name(int32_t index, std::string_view field);
std::string advect_collider_uniform_name(int32_t index, std::string_view field);

// The post-processing weight vectors, per component (smoke or density,
// temperature or colour, fuel or colour, flames or colour).
struct Mask_Weights {
    f32x4 box{}, gaussian{}, max{}, sharpen{}, dilate{};
};
Mask_Weights mask_post_process_weights(const Uniforms_Masking& m, bool colored_smoke);

// In coloured-smoke mode, slots that read or write combustion-only
// components get the target 1000 (modulates nothing), in place.
void disable_combustion_modulations(Uniforms_Masking& m);

// Sets the shared masking uniforms on `program`; `density_offset` is a
// percentage added to the smoke density scale.
void set_common_mask_uniforms(Context& ctx, Program_Type program, float time_in_seconds, float density_offset);

}  // namespace pyrelith_simulator
