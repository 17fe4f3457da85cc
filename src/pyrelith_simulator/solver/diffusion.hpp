#pragma once
// Diffusion: separable Gaussian blurs of velocity (viscosity) and the four
// voxel channels, with variance accumulated across steps until a blur is
// worth running.

#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

// The largest variance one blur pass applies. A larger variance is split
// into several passes so that the Gaussian's 4-sigma reach always fits the
// widest compiled kernel (half-size 40).
inline constexpr float diffusion_max_pass_variance = 100.0f;

// The kernel half-size for a pass whose largest standard deviation is
// `sigma`: the smallest multiple of 4 not below ceil(4 sigma), within 4..40.
int32_t diffusion_kernel_half_size(float sigma);

// Number of passes a variance needs (0 for 0).
int32_t diffusion_pass_count(float variance);

// Updates the accumulated variances of `sim.diffusion_state` for one step and
// returns the due variances: voxel channels (x, y, z, w) and velocity.
struct Diffusion_Due {
    std::array<float, 4> voxel{};
    float velocity = 0.0f;
};
Diffusion_Due diffusion_accumulate(Simulation_Context& sim);

// Runs the step's blurs (velocity, voxel channels, upscaled voxel channels).
void do_diffusion(Context& ctx);

}  // namespace pyrelith_simulator
