/*
 * Blurs the velocity and voxel textures with Gaussians whose variance, in squared voxels, builds
 * up from step to step. Each step adds to per-quantity accumulators in the simulation context, and
 * a quantity is blurred only once its accumulator is large enough, which then empties it. The due
 * variance is split into passes, and each pass runs one-dimensional blurs along X, Y and Z that
 * share one kernel. The chain rotates after every axis, so each blur reads the result of the one
 * before. The due amounts are taken once per step and reused for the upscaled data.
 */
#include "pyrelith_simulator/solver/diffusion.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {

// Variance beyond this is dropped rather than carried to later steps.
constexpr float accumulated_variance_cap = 160.0f;
// Below this a blur changes too little to be worth its cost.
constexpr float due_variance = 0.0625f;
// Components with nothing left to apply blur with this floor of the
// variance: sigma 0.1 leaves them unchanged in effect.
constexpr float minimum_pass_variance = 0.01f;
constexpr int32_t largest_kernel_half_size = 40;

// Returns the whole accumulated variance once it reaches the threshold and leaves the accumulator
// at 0; until then it returns 0 and keeps the amount. With an increment of 0.02 the first three
// steps return 0 and the fourth returns 0.08.
float accumulate(float& accumulator, float increment) {
    accumulator = std::min(accumulator + increment, accumulated_variance_cap);
    if (accumulator < due_variance) return 0.0f;
    float due = accumulator;
    accumulator = std::max(0.0f, accumulator - due);
    return due;
}

float increment(float diffusion, const Simulation_Context& sim) {
    // A zero step rate or voxel size would make every accumulator NaN for good.
    if (!(sim.timestep > 0.0f) || !(sim.voxel_size > 0.0f)) return 0.0f;
    // `timestep` is a rate in steps per second, so dividing by it gives one step's share; the two
    // divisions by the voxel size turn the variance into squared voxels. A diffusion of 0.1 at 100
    // steps per second and a voxel size of 0.01 gives 1.
    return diffusion * diffusion / sim.timestep / sim.voxel_size / sim.voxel_size;
}

int32_t upscale_factor(Upscaler_Setting s) {
    switch (s) {
        case Upscaler_Setting::X2: return 2;
        case Upscaler_Setting::X3: return 3;
        case Upscaler_Setting::X4: return 4;
        default: return 1;
    }
}

// One blur of `chain` in place: X, Y and Z passes, each rotating the chain so
// the blurred texture becomes current.
void blur_pass(Context& ctx, Texture_Name chain, const std::array<float, 4>& variance) {
    // One kernel serves all three axes, because a three-dimensional Gaussian is the product of
    // three one-dimensional ones.
    const Diffusion_Kernel kernel = diffusion_kernel(variance);
    static constexpr std::array<std::string_view, 3> labels{"Sim: Diffusion Pass X", "Sim: Diffusion Pass Y",
                                                             "Sim: Diffusion Pass Z"};
    for (size_t axis = 0; axis < 3; ++axis) {
        BEGIN_OPENGL_BLOCK(labels[axis]);
        diffusion_axis_pass(ctx, diffusion_program(Diffusion_Walk::Line, axis, kernel.half_size), chain, axis, kernel);
        rotate_texture_chain(ctx, chain);
    }
}

// Blurs `chain` by `variance` per component, each component split into its
// own number of passes; the loop runs as many passes as the widest needs.
void blur(Context& ctx, Texture_Name chain, const std::array<float, 4>& variance, std::string_view label) {
    std::array<int32_t, 4> count{};
    std::array<float, 4> per_pass{}, remaining = variance;
    int32_t passes = 0;
    for (size_t c = 0; c < 4; ++c) {
        count[c] = diffusion_pass_count(variance[c]);
        // Variances of successive Gaussian blurs add up, so equal shares over the passes give the
        // full blur. The lower bound of 1 avoids dividing by zero for a component with no passes.
        per_pass[c] = variance[c] / static_cast<float>(std::max(1, count[c]));
        passes = std::max(passes, count[c]);
    }
    // With nothing due the chain is neither blurred nor rotated.
    if (passes == 0) return;
    BEGIN_OPENGL_BLOCK(label);
    for (int32_t i = 0; i < passes; ++i) {
        std::array<float, 4> v{};
        for (size_t c = 0; c < 4; ++c) {
            // A component that needs fewer passes than the widest runs out early: with 2 against 3
            // passes, its third share is about 0, which diffusion_kernel raises to its floor. The
            // minimum keeps rounding from taking more than remains.
            v[c] = std::min(remaining[c], per_pass[c]);
            remaining[c] -= v[c];
        }
        char text[32];
        auto end = fmt::format_to_n(text, sizeof text, "Sim: Diffusion Pass {}", i).out;
        BEGIN_OPENGL_BLOCK(std::string_view(text, static_cast<size_t>(end - text)));
        blur_pass(ctx, chain, v);
    }
}

}  // namespace

// Covers four sigma on each side, rounded up to a multiple of 4 because diffusion_program has one
// variant per such size. Sigma 1.3 gives 5.2, then 6, then 8; a sigma above 10 is cut off at 40
// voxels.
int32_t diffusion_kernel_half_size(float sigma) {
    auto c = static_cast<int32_t>(std::ceil(4.0f * sigma));
    int32_t k = (c + 3) / 4 * 4;
    return std::clamp(k, 4, largest_kernel_half_size);
}

// Builds a normalised Gaussian for each of the four components. They share the half size of the
// widest, since one program handles them all.
Diffusion_Kernel diffusion_kernel(const std::array<float, 4>& variance) {
    std::array<float, 4> sigma{};
    float sigma_max = 0.0f;
    for (size_t c = 0; c < 4; ++c) {
        sigma[c] = std::sqrt(std::max(minimum_pass_variance, variance[c]));
        sigma_max = std::max(sigma_max, sigma[c]);
    }
    Diffusion_Kernel kernel;
    kernel.half_size = diffusion_kernel_half_size(sigma_max);
    for (size_t c = 0; c < 4; ++c) {
        float total = 0.0f;
        // The weight at distance i is exp(i² · e). For sigma 1, e is -0.5, the weights sum to
        // about 2.507 and the reciprocal is about 0.399. The variance floor above keeps this
        // division finite.
        float e = -1.0f / (2.0f * sigma[c] * sigma[c]);
        for (int32_t i = -kernel.half_size; i <= kernel.half_size; ++i)
            total += std::exp(static_cast<float>(i * i) * e);
        // Normalising over the truncated window makes the weights sum to 1, so cutting off the
        // tails does not darken the data.
        kernel.reciprocal_total_weight[c] = 1.0f / total;
        kernel.exponent[c] = e;
    }
    return kernel;
}

Program_Type diffusion_program(Diffusion_Walk walk, size_t axis, int32_t half_size) {
    static constexpr std::array<Program_Type, 3> texel{Program_Type::DiffusionX_4, Program_Type::DiffusionY_4,
                                                       Program_Type::DiffusionZ_4};
    static constexpr std::array<Program_Type, 3> line{Program_Type::DiffusionX_Line_4, Program_Type::DiffusionY_Line_4,
                                                      Program_Type::DiffusionZ_Line_4};
    const Program_Type first = (walk == Diffusion_Walk::Line ? line : texel)[axis];
    // Relies on each axis's variants being consecutive enumerators in steps of 4: half size 4 adds
    // 0, 12 adds 2 and 40 adds 9. `half_size` must be a multiple of 4 in that range, and `axis`
    // below 3; neither is checked.
    return static_cast<Program_Type>(static_cast<int>(first) + half_size / 4 - 1);
}

// Blurs along one axis without rotating the chain; the caller has to rotate it before the next
// axis, as blur_pass does.
void diffusion_axis_pass(Context& ctx, Program_Type program, Texture_Name chain, size_t axis,
                         const Diffusion_Kernel& kernel) {
    const Texture_Swap_Chain& c = ctx.textures[static_cast<size_t>(chain)];
    set_uniform_f32x4(ctx, program, "u_reciprocal_total_weight", kernel.reciprocal_total_weight);
    set_uniform_f32x4(ctx, program, "u_negative_reciprocal_half_sigma_squared", kernel.exponent);
    set_uniform_i32(ctx, program, "upper_bound", c.size[axis]);
    // The per-texel programs sample unit 0, the line walks load from image unit 1.
    const Texture_Binding textures[] = {{chain, 0}};
    const Texture_Binding images[] = {{chain, 1}};
    bind_textures(ctx, textures, images);
    texture_bind_image_read_only(ctx, chain, 1, 0);
    std::array<uint32_t, 3> n{};
    for (size_t a = 0; a < 3; ++a) n[a] = static_cast<uint32_t>(c.size[a]);
    // A line program handles a run of voxels along its axis, so that count is divided by the run
    // length, rounded up to cover a partial last run. The range test needs the line enumerators of
    // all three axes to be contiguous.
    if (program >= Program_Type::DiffusionX_Line_4 && program <= Program_Type::DiffusionZ_Line_40)
        n[axis] = (n[axis] + diffusion_line_run - 1) / diffusion_line_run;
    execute_compute(ctx, program, n[0], n[1], n[2], true);
}

int32_t diffusion_pass_count(float variance) {
    // The negated comparison also sends a NaN to 0 passes, along with zero and negative variances.
    if (!(variance > 0.0f)) return 0;
    return static_cast<int32_t>(std::ceil(variance / diffusion_max_pass_variance));
}

// Changes the accumulators, so it must run once per simulation step; a second call would add
// another step's diffusion. All six advance in either mode, and due amounts that the mode's
// channel layout has no place for are dropped.
Diffusion_Due diffusion_accumulate(Simulation_Context& sim) {
    const Uniforms_Advect_Simulation& u = sim.advection_uniforms.sim;
    Diffusion_State& s = sim.diffusion_state;
    float smoke = accumulate(s.cumulative_smoke_variance, increment(u.smoke_diffusion, sim));
    float temperature = accumulate(s.cumulative_temperature_variance, increment(u.temperature_diffusion, sim));
    float fuel = accumulate(s.cumulative_fuel_variance, increment(u.fuel_diffusion, sim));
    float flames = accumulate(s.cumulative_flames_variance, increment(u.flames_diffusion, sim));
    float color = accumulate(s.cumulative_color_variance, increment(u.color_diffusion, sim));
    float viscosity = accumulate(s.cumulative_viscosity_variance, increment(u.force_diffusion, sim));
    Diffusion_Due due;
    if (sim.simulation_mode == Simulation_Mode::Colored_Smoke)
        due.voxel = {smoke, color, color, color};
    else
        due.voxel = {smoke, temperature, fuel, flames};
    due.velocity = viscosity;
    return due;
}

void do_diffusion(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Sim: Diffusion");
    Simulation_Context& sim = ctx.sim_ctx;
    Diffusion_Due due = diffusion_accumulate(sim);
    blur(ctx, Texture_Name::Velocity, {due.velocity, due.velocity, due.velocity, due.velocity},
         "Sim: Velocity Diffusion");
    blur(ctx, Texture_Name::Advection, due.voxel, "Sim: Voxel Diffusion");
    if (sim.upscaling != Upscaler_Setting::None && !sim.fast_upscaler) {
        auto u = static_cast<float>(upscale_factor(sim.upscaling));
        std::array<float, 4> v = due.voxel;
        // Variance is in squared voxels and upscaled voxels are `u` times smaller, so the same
        // physical blur needs u² times the variance: at factor 2, 0.5 becomes 2.
        for (float& c : v) c *= u * u;
        blur(ctx, Texture_Name::Advection_Upscaled, v, "Sim: Voxel Diffusion Upscaled");
    }
}

}  // namespace pyrelith_simulator
