/*
 * Packs half-float pairs into words, flips the frame alternation and folds the settings records
 * into a running change hash that ignores that alternation.
 */
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include "pyrelith_simulator/gpu/settings_hash.hpp"
#include "qam/half.hpp"

namespace pyrelith_simulator {

// For example, (1.0, 2.0) gives the halves 0x3C00 and 0x4000, so the word is 0x40003C00.
uint32_t pack_half2(float low, float high) {
    return uint32_t{qam::f32_to_half(low)} | (uint32_t{qam::f32_to_half(high)} << 16);
}

std::array<float, 2> unpack_half2(uint32_t word) {
    return {qam::half_to_f32(static_cast<uint16_t>(word & 0xffff)), qam::half_to_f32(static_cast<uint16_t>(word >> 16))};
}

void advance_frame_oddness(Simulation_Context& sim) {
    // Alternates between 0 and 1 only if it starts as one of them.
    sim.frame_oddness = 1 - sim.frame_oddness;
    sim.uniforms_raymarch.frame_oddness = static_cast<int32_t>(sim.frame_oddness);
    sim.uniforms_postprocess.frame_oddness = static_cast<int32_t>(sim.frame_oddness);
}

void fold_simulation_settings(uint64_t& h, Simulation_Context& sim) {
    const int64_t oddness = sim.frame_oddness;
    const int32_t raymarch_oddness = sim.uniforms_raymarch.frame_oddness;
    const int32_t postprocess_oddness = sim.uniforms_postprocess.frame_oddness;
    // All three copies are zeroed for the fold, or frames with equal settings would hash
    // differently on parity alone.
    sim.frame_oddness = 0;
    sim.uniforms_raymarch.frame_oddness = 0;
    sim.uniforms_postprocess.frame_oddness = 0;
    fold_settings(h, static_cast<const Simulation_Context&>(sim));
    // The record was changed in place, so the saved values go back for the passes.
    sim.frame_oddness = oddness;
    sim.uniforms_raymarch.frame_oddness = raymarch_oddness;
    sim.uniforms_postprocess.frame_oddness = postprocess_oddness;
}

void fold_shading_settings(uint64_t& h, const Shading_Context& shading) { fold_settings(h, shading); }

}  // namespace pyrelith_simulator
