#pragma once
// Diffusion: separable Gaussian blurs of velocity (viscosity) and the four
// voxel channels, with variance accumulated across steps until a blur is
// worth running.

#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pyrelith_simulator {

// The largest variance one blur pass applies. A larger variance is split
// into several passes so that the Gaussian's 4-sigma reach always fits the
// widest compiled kernel (half-size 40).
inline constexpr float diffusion_max_pass_variance = 100.0f;

// The kernel half-size for a pass whose largest standard deviation is
// `sigma`: the smallest multiple of 4 not below ceil(4 sigma), within 4..40.
int32_t diffusion_kernel_half_size(float sigma);

// The kernel of one blur pass of `variance` per component: the half-size for
// the widest component and, per component, the reciprocal of the weights'
// sum and -1 / (2 sigma^2); the programs weigh offset i by
// reciprocal_total_weight * exp(i^2 * exponent).
struct Diffusion_Kernel {
    int32_t half_size = 4;
    std::array<float, 4> reciprocal_total_weight{}, exponent{};
};
Diffusion_Kernel diffusion_kernel(const std::array<float, 4>& variance);

// How an axis pass walks the grid: one output per invocation, or a line of
// `diffusion_line_run` consecutive outputs along the axis per invocation,
// each input texel of their window fetched once. Both write the same bits;
// the step runs the line walk.
enum class Diffusion_Walk { Texel, Line };
inline constexpr uint32_t diffusion_line_run = 8;
Program_Type diffusion_program(Diffusion_Walk walk, size_t axis, int32_t half_size);

// One axis pass of `program` (from `diffusion_program`) from `chain`'s
// current texture into its next one; the chain is not rotated.
void diffusion_axis_pass(Context& ctx, Program_Type program, Texture_Name chain, size_t axis,
                         const Diffusion_Kernel& kernel);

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
