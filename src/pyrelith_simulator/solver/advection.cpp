#include "pyrelith_simulator/solver/advection.hpp"

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace pyrelith_simulator {

namespace {

using T = Texture_Name;

constexpr std::array<double, 4> upscale_factors{1.0, 2.0, 3.0, 4.0};

const Texture_Swap_Chain& chain(const Context& ctx, Texture_Name name) {
    return ctx.textures[static_cast<size_t>(name)];
}

void dispatch_over(Context& ctx, Program_Type program, const std::array<int32_t, 3>& size) {
    execute_compute(ctx, program, static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1]),
                    static_cast<uint32_t>(size[2]), true);
}

// Grows `buffer` (0: none yet) to hold at least `bytes`.
void ensure_storage_buffer(Context& ctx, uint32_t& buffer, int64_t& size, int64_t bytes, const char* what) {
    if (buffer == 0) {
        buffer = make_storage_buffer(ctx, bytes, what);
        size = bytes;
    } else if (size < bytes) {
        respecify_storage_buffer(ctx, buffer, bytes, what);
        size = bytes;
    }
}

// Fills, in place, the voxels of `data` that touch a collider in the blocks
// the collider mask marks: the GPU lists those blocks, then one indirect
// dispatch runs a work group per listed block. Every other voxel keeps its
// data, so the chain does not turn.
void extrapolate_collider_voxels(Context& ctx, Texture_Name data, int32_t upscale, float fudge) {
    const std::array<int32_t, 3>& size = chain(ctx, data).size;
    std::array<int32_t, 3> blocks{};
    for (size_t a = 0; a < 3; ++a) blocks[a] = (std::max(size[a], 0) + 7) / 8;
    if (blocks[0] == 0 || blocks[1] == 0 || blocks[2] == 0) return;
    // The indirect work-group counts and the number listed, then one word a
    // block.
    const int64_t bytes = 16 + int64_t{4} * blocks[0] * blocks[1] * blocks[2];
    Simulation_Context& sim = ctx.sim_ctx;
    ensure_storage_buffer(ctx, sim.ssbo_extrapolation_blocks, sim.ssbo_extrapolation_blocks_size, bytes,
                          "ssbo_extrapolation_blocks");
    static constexpr std::array<uint32_t, 4> empty_list{0, 0, 1, 0};
    glNamedBufferSubData(sim.ssbo_extrapolation_blocks, 0, sizeof empty_list, empty_list.data());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_extrapolation_blocks);

    constexpr Program_Type list = Program_Type::Extrapolate_Collider_Blocks;
    use_program(ctx, list);
    texture_bind_texture(ctx, T::Workgroup_Mask_8, 2, 0);
    set_uniform_i32x3(ctx, list, "u_blocks", blocks);
    set_uniform_i32(ctx, list, "u_upscale", upscale);
    execute_compute(ctx, list, static_cast<uint32_t>(blocks[0]), static_cast<uint32_t>(blocks[1]),
                    static_cast<uint32_t>(blocks[2]), false);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);

    constexpr Program_Type fill = Program_Type::Extrapolate_Collider_Voxels;
    const Texture_Binding textures[] = {{data, 0}, {T::Collision0, 0}};
    const Texture_Binding images[] = {{data, 0}};
    use_program(ctx, fill);
    bind_textures(ctx, textures, images);
    set_uniform_i32x3(ctx, fill, "u_blocks", blocks);
    set_uniform_i32(ctx, fill, "u_upscale", upscale);
    set_uniform_f32(ctx, fill, "u_fudge", fudge);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, sim.ssbo_extrapolation_blocks);
    glDispatchComputeIndirect(0);
    glBindBuffer(GL_DISPATCH_INDIRECT_BUFFER, 0);
    glMemoryBarrier(dispatch_barrier_bits);
}

void set_advect_uniforms(Context& ctx, Program_Type p, const Advect_Pass_Uniforms& u, bool upscaled) {
    set_uniform_i32x3(ctx, p, "u_num_velocity_voxels", u.num_velocity_voxels);
    set_uniform_i32x3(ctx, p, "u_num_voxel_voxels", u.num_voxel_voxels);
    set_uniform_f32x3(ctx, p, "u_dt_scaled", u.dt_scaled);
    set_uniform_f32x3(ctx, p, "u_uvw_scale", u.uvw_scale);
    set_uniform_f32x3(ctx, p, "u_advection_offset_scaled", u.advection_offset_scaled);
    set_uniform_f32x3(ctx, p, "u_advection_offset", u.advection_offset);
    set_uniform_f32(ctx, p, "u_dt", u.dt);
    set_uniform_f32(ctx, p, "u_upscale_scale", u.upscale_scale);
    set_uniform_f32(ctx, p, "u_inverse_upscale_scale", u.inverse_upscale_scale);
    set_uniform_bool(ctx, p, "u_colored_smoke_mode", u.colored_smoke_mode);
    set_uniform_bool(ctx, p, "u_limit_voxels", u.limit_voxels);
    // The upscaling variants never resample velocity.
    if (!upscaled) set_uniform_bool(ctx, p, "u_limit_velocity", u.limit_velocity);
}

// The 8x8x8 work groups [first, first + count) of an advection or injection
// program.
void dispatch_groups(Context& ctx, Program_Type p, std::array<uint32_t, 3> first, std::array<uint32_t, 3> count) {
    if (count[0] == 0 || count[1] == 0 || count[2] == 0) return;
    use_program(ctx, p);
    set_uniform_u32x3(ctx, p, "group_offset", first);
    const auto& limit = ctx.limits.max_work_group_count;
    for (uint32_t oz = 0; oz < count[2]; oz += limit[2])
        for (uint32_t oy = 0; oy < count[1]; oy += limit[1])
            for (uint32_t ox = 0; ox < count[0]; ox += limit[0]) {
                set_uniform_u32x3(ctx, p, "group_offset", {first[0] + ox, first[1] + oy, first[2] + oz});
                glDispatchCompute(std::min<uint32_t>(count[0] - ox, limit[0]), std::min<uint32_t>(count[1] - oy, limit[1]),
                                  std::min<uint32_t>(count[2] - oz, limit[2]));
            }
}

// Bytes of the trace-bounds buffer at most (24 a work group): larger grids
// are advected in slabs of work-group layers, or of rows of one layer.
constexpr int64_t max_bounds_bytes = int64_t{24} << 18;

// One advection dispatch: velocity and `data` read at offset 0, written at
// offset 1; over the velocity grid, or over the upscaled data grid. The cubic
// variants first gather each work group's trace bounds, a slab at a time.
void advect_data(Context& ctx, Program_Type p, Program_Type bounds, Texture_Name data, bool upscaled) {
    const Texture_Binding textures[] = {{T::Velocity, 0}, {data, 0}};
    const Texture_Binding images[] = {{T::Velocity, 1}, {data, 1}};
    const Advect_Pass_Uniforms u = advect_pass_uniforms(ctx.sim_ctx, upscaled);
    const std::array<int32_t, 3> size = chain(ctx, upscaled ? data : T::Velocity).size;
    bind_textures(ctx, textures, images);
    // The texels the passes read one at a time (trace start, cubic taps).
    texture_bind_image_read_only(ctx, T::Velocity, 2, 0);
    texture_bind_image_read_only(ctx, data, 3, 0);
    for (Program_Type q : {bounds, p}) {
        if (q == Program_Type::Invalid) continue;
        use_program(ctx, q);
        set_advect_uniforms(ctx, q, u, upscaled);
    }
    if (bounds == Program_Type::Invalid) {
        dispatch_over(ctx, p, size);
        return;
    }
    std::array<uint32_t, 3> groups{};
    for (size_t a = 0; a < 3; ++a) groups[a] = (static_cast<uint32_t>(std::max(size[a], 0)) + 7) / 8;
    if (groups[0] == 0 || groups[1] == 0 || groups[2] == 0) return;
    // Whole layers when one fits, else rows of one layer; at least one row.
    const int64_t room = ctx.options.max_buffer_bytes > 0 ? std::min(max_bounds_bytes, ctx.options.max_buffer_bytes)
                                                          : max_bounds_bytes;
    const int64_t room_groups = std::max<int64_t>(room / 24, groups[0]);
    const auto rows = static_cast<uint32_t>(std::min<int64_t>(room_groups / groups[0], groups[1]));
    const auto layers = rows < groups[1] ? 1u
                                         : static_cast<uint32_t>(std::clamp<int64_t>(
                                               room_groups / (int64_t{groups[0]} * groups[1]), 1, groups[2]));
    const int64_t bytes = int64_t{24} * groups[0] * rows * layers;
    Simulation_Context& sim = ctx.sim_ctx;
    ensure_storage_buffer(ctx, sim.ssbo_advect_group_bounds, sim.ssbo_advect_group_bounds_size, bytes,
                          "ssbo_advect_group_bounds");
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_advect_group_bounds);
    const int32_t cleared = std::numeric_limits<int32_t>::max();
    for (uint32_t z = 0; z < groups[2]; z += layers)
        for (uint32_t y = 0; y < groups[1]; y += rows) {
            const std::array<uint32_t, 3> count{groups[0], std::min(rows, groups[1] - y), std::min(layers, groups[2] - z)};
            glClearNamedBufferSubData(sim.ssbo_advect_group_bounds, GL_R32I, 0,
                                      int64_t{24} * count[0] * count[1] * count[2], GL_RED_INTEGER, GL_INT, &cleared);
            glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
            for (Program_Type q : {bounds, p}) {
                use_program(ctx, q);
                set_uniform_u32x3(ctx, q, "u_bounds_slab", {y, z, count[1]});
                dispatch_groups(ctx, q, {0, y, z}, count);
                glMemoryBarrier(dispatch_barrier_bits);
            }
        }
}

// `inside` over the work groups covering `box`, `outside` over the others of
// a grid of `size` voxels (the slabs below and above the box in z, then in y,
// then in x). Each voxel is injected once, by one program.
template <class Prepare_Outside>
void dispatch_box_split(Context& ctx, Program_Type inside, Program_Type outside, const Voxel_Box& box,
                        std::array<int32_t, 3> size, Prepare_Outside&& prepare_outside) {
    std::array<uint32_t, 3> groups{}, lo{}, hi{};
    for (size_t a = 0; a < 3; ++a) {
        groups[a] = (static_cast<uint32_t>(std::max(size[a], 0)) + 7) / 8;
        lo[a] = std::min(static_cast<uint32_t>(std::max(box.lo[a], 0)) / 8, groups[a]);
        hi[a] = std::clamp((static_cast<uint32_t>(std::max(box.hi[a], 0)) + 7) / 8, lo[a], groups[a]);
    }
    if (!box.empty()) {
        BEGIN_OPENGL_BLOCK("Inject Within Emitters' Reach");
        dispatch_groups(ctx, inside, lo, {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    }
    if (box.empty()) lo = hi = {};
    BEGIN_OPENGL_BLOCK("Inject Beyond Emitters' Reach");
    prepare_outside();
    dispatch_groups(ctx, outside, {0, 0, 0}, {groups[0], groups[1], lo[2]});
    dispatch_groups(ctx, outside, {0, 0, hi[2]}, {groups[0], groups[1], groups[2] - hi[2]});
    dispatch_groups(ctx, outside, {0, 0, lo[2]}, {groups[0], lo[1], hi[2] - lo[2]});
    dispatch_groups(ctx, outside, {0, hi[1], lo[2]}, {groups[0], groups[1] - hi[1], hi[2] - lo[2]});
    dispatch_groups(ctx, outside, {0, lo[1], lo[2]}, {lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    dispatch_groups(ctx, outside, {hi[0], lo[1], lo[2]}, {groups[0] - hi[0], hi[1] - lo[1], hi[2] - lo[2]});
    glMemoryBarrier(dispatch_barrier_bits);
}

// Binds `handle` to the storage binding and overwrites its beginning with as
// much of the list as it holds; an empty list leaves the buffer as it is.
template <class Element>
void upload_storage(uint32_t binding, uint32_t handle, const std::vector<Element>& list) {
    upload_storage_records(binding, handle, list.data(), list.size(), sizeof(Element));
}

}  // namespace

double upscale_factor(Upscaler_Setting upscaling) {
    auto i = static_cast<size_t>(upscaling);
    return i < upscale_factors.size() ? upscale_factors[i] : 1.0;
}

int32_t upscale_factor_int(Upscaler_Setting upscaling) {
    auto i = static_cast<int32_t>(upscaling);
    return i >= 0 && i < 4 ? i + 1 : 1;
}

Program_Type advection_program(Advection_Mode voxel_mode, Advection_Mode velocity_mode,
                               Advection_Accuracy accuracy) {
    auto voxel = static_cast<int>(voxel_mode);
    auto velocity = static_cast<int>(velocity_mode);
    auto order = static_cast<int>(accuracy);
    if (voxel > 1 || velocity > 1 || order > 2) return Program_Type::Invalid;
    return static_cast<Program_Type>(1 + 2 * order + 6 * voxel + 12 * velocity);
}

Program_Type advection_program_upscaled(Advection_Mode voxel_mode, Advection_Mode velocity_mode,
                                        Advection_Accuracy accuracy) {
    Program_Type p = advection_program(voxel_mode, velocity_mode, accuracy);
    if (p == Program_Type::Invalid) return p;
    return static_cast<Program_Type>(static_cast<int>(p) + 1);
}

Program_Type advection_program_for_mode(Program_Type program, Simulation_Mode mode) {
    if (mode != Simulation_Mode::Combustion) return program;
    // Both families of cubic voxel resampling (linear, then cubic velocity),
    // six programs each, in the order of the combustion variants.
    const auto v = static_cast<int>(program);
    const auto combustion = static_cast<int>(Program_Type::Advect_Cubic_Linear_First_NoUpscale_Combustion);
    for (const auto& [first, index] : {std::pair{Program_Type::Advect_Cubic_Linear_First_NoUpscale, 0},
                                       std::pair{Program_Type::Advect_Cubic_Cubic_First_NoUpscale, 6}}) {
        const auto f = static_cast<int>(first);
        if (v >= f && v < f + 6) return static_cast<Program_Type>(combustion + index + (v - f));
    }
    return program;
}

Program_Type advection_trace_bounds_program(Advection_Mode voxel_mode, Advection_Mode velocity_mode,
                                            Advection_Accuracy accuracy, bool upscaled) {
    // The upscaled pass resamples the voxel data alone.
    const bool cubic = voxel_mode == Advection_Mode::Cubic || (!upscaled && velocity_mode == Advection_Mode::Cubic);
    if (!cubic || advection_program(voxel_mode, velocity_mode, accuracy) == Program_Type::Invalid)
        return Program_Type::Invalid;
    const int first = static_cast<int>(Program_Type::Advect_Trace_Bounds_First_NoUpscale);
    return static_cast<Program_Type>(first + 2 * static_cast<int>(accuracy) + (upscaled ? 1 : 0));
}

Program_Type injection_program(Simulation_Mode mode, int64_t max_stack_depth) {
    static constexpr Program_Type combustion[] = {Program_Type::Inject_Combustion_2, Program_Type::Inject_Combustion_4,
                                                  Program_Type::Inject_Combustion_8,
                                                  Program_Type::Inject_Combustion_16};
    static constexpr Program_Type colored[] = {Program_Type::Inject_Colored_Smoke_2,
                                               Program_Type::Inject_Colored_Smoke_4,
                                               Program_Type::Inject_Colored_Smoke_8,
                                               Program_Type::Inject_Colored_Smoke_16};
    const Program_Type* family = nullptr;
    if (mode == Simulation_Mode::Combustion) family = combustion;
    else if (mode == Simulation_Mode::Colored_Smoke) family = colored;
    else return Program_Type::Invalid;
    switch (shape_stack_tier(max_stack_depth)) {
        case 2: return family[0];
        case 4: return family[1];
        case 8: return family[2];
        case 16: return family[3];
        default: return Program_Type::Invalid;
    }
}

Program_Type injection_program_without_emitters(Program_Type injection) {
    switch (injection) {
        case Program_Type::Inject_Combustion_2:
        case Program_Type::Inject_Combustion_4:
        case Program_Type::Inject_Combustion_8:
        case Program_Type::Inject_Combustion_16: return Program_Type::Inject_Combustion_Without_Emitters;
        case Program_Type::Inject_Colored_Smoke_2:
        case Program_Type::Inject_Colored_Smoke_4:
        case Program_Type::Inject_Colored_Smoke_8:
        case Program_Type::Inject_Colored_Smoke_16: return Program_Type::Inject_Colored_Smoke_Without_Emitters;
        default: return Program_Type::Invalid;
    }
}

Injection_Features injection_features(const Simulation_Context& sim, Injection_Pass pass) {
    // The same tests as the program's, on the same single-precision values.
    const Uniforms_Advect& u = sim.advection_uniforms;
    const Uniforms_Advect_Simulation& s = u.sim;
    const int count = std::clamp(u.emitterCount, 0, max_uniform_emitters);
    Injection_Features f{false, s.mask_intensity > 0.0f, false};
    // The walker reads every record of a used emitter's range (past the
    // uploaded list, whatever the buffer holds there).
    const std::vector<Distance_Op>& ops = sim.uniforms_distance_ops;
    const auto walks_a_mesh = [&](const Uniforms_Advect_Emitter& em) {
        if (em.num_shapes <= 0) return false;
        if (em.start_shapes < 0 || static_cast<size_t>(em.start_shapes) + static_cast<size_t>(em.num_shapes) > ops.size())
            return true;
        const auto first = ops.begin() + em.start_shapes;
        return std::any_of(first, first + em.num_shapes,
                           [](const Distance_Op& op) { return op.type == distance_op_code::voxelized_mesh; });
    };
    for (int e = 0; e < count; ++e) f.models = f.models || walks_a_mesh(u.emitter[static_cast<size_t>(e)]);
    if (pass == Injection_Pass::Upscaled) return f;
    f.forces = s.num_forces > 0;
    f.field_effects = f.field_effects || s.wind_speed + s.wind_chaos > 0.0f ||
                      (sim.simulation_mode == Simulation_Mode::Combustion && s.shredding_intensity != 0.0f);
    // Without the emitter loop an emitter's forces and divergence noise would
    // only cost their masked-off code (the wind noise, say, for an emitter's
    // divergence noise).
    if (pass == Injection_Pass::Without_Emitters) return f;
    for (int e = 0; e < count; ++e) {
        const Uniforms_Advect_Emitter& em = u.emitter[static_cast<size_t>(e)];
        f.forces = f.forces || em.num_forces > 0;
        f.field_effects = f.field_effects || em.divergence_rnd_intensity > 0.0f;
    }
    return f;
}

Program_Type injection_program_variant(Program_Type injection, Injection_Features features) {
    using P = Program_Type;
    // In the order of each variant family in the program table.
    static constexpr std::array<P, 10> full{
        P::Inject_Combustion_2,    P::Inject_Combustion_4,    P::Inject_Combustion_8,
        P::Inject_Combustion_16,   P::Inject_Combustion_Without_Emitters,
        P::Inject_Colored_Smoke_2, P::Inject_Colored_Smoke_4, P::Inject_Colored_Smoke_8,
        P::Inject_Colored_Smoke_16, P::Inject_Colored_Smoke_Without_Emitters};
    const auto* it = std::find(full.begin(), full.end(), injection);
    if (it == full.end()) return P::Invalid;
    const int index = static_cast<int>(it - full.begin());
    const bool without_emitters = index % 5 == 4;
    if (features.models || without_emitters) {
        if (features.forces) return injection;
        const P first = features.field_effects ? P::Inject_Combustion_2_No_Forces : P::Inject_Combustion_2_No_Forces_No_Effects;
        return static_cast<P>(static_cast<int>(first) + index);
    }
    // The families without the models hold the eight tiers alone.
    const P first = features.forces          ? P::Inject_Combustion_2_No_Models
                    : features.field_effects ? P::Inject_Combustion_2_No_Forces_No_Models
                                             : P::Inject_Combustion_2_No_Forces_No_Effects_No_Models;
    return static_cast<P>(static_cast<int>(first) + index - index / 5);
}

namespace {

// The radius of a ball around a primitive's position, in its own units
// (before the scale), that holds the shape: outside the ball the shape's
// distance is at least the distance to the ball. Every bound distance grows
// with the sign of its sizes flipped, so their magnitudes bound them too.
// nullopt for the shapes not bounded here.
std::optional<double> primitive_ball_radius(const Distance_Op& op) {
    const auto p = [&](size_t i) { return static_cast<double>(op.params[i]); };
    switch (op.type) {
        case 0: return p(0);                                    // sphere, radius
        case 1: return 0.5 * std::hypot(p(0), p(1), p(2));      // box, full sizes
        case 2: {                                               // rounded box, full sizes and bevel
            const double b = p(3) * std::numbers::sqrt2;
            return 0.5 * std::hypot(p(0) - b, p(1) - b, p(2) - b) + std::max(p(3), 0.0);
        }
        case 3: return 0.5 * std::abs(p(0)) + p(1);            // capsule, length and radius
        case 4: return std::abs(p(0)) + p(1);                  // torus, major and minor radius
        case 5: return std::hypot(p(0), p(1));                 // cylinder, radius and half height
        case 6: return std::hypot(p(0) - p(3), p(1) - p(3)) + std::max(p(3), 0.0);  // rounded cylinder
        default: return std::nullopt;
    }
}

}  // namespace

Voxel_Box emitter_reach(const Simulation_Context& sim) {
    const Uniforms_Advect_Limited& u = sim.advection_uniforms;
    const std::array<int32_t, 3> n{static_cast<int32_t>(sim.num_voxels[0]), static_cast<int32_t>(sim.num_voxels[1]),
                                   static_cast<int32_t>(sim.num_voxels[2])};
    const Voxel_Box whole{{0, 0, 0}, n};
    Voxel_Box box{{n[0], n[1], n[2]}, {0, 0, 0}};
    const auto& ops = sim.uniforms_distance_ops;
    const int count = std::clamp(u.emitterCount, 0, max_uniform_emitters);
    for (int e = 0; e < count; ++e) {
        const Uniforms_Advect_Emitter& em = u.emitter[static_cast<size_t>(e)];
        if (em.num_shapes <= 0) continue;  // no shape: the mask is 0 everywhere
        if (em.start_shapes < 0 || static_cast<size_t>(em.start_shapes) + static_cast<size_t>(em.num_shapes) > ops.size())
            return whole;
        // The mask is above 0 where the stack's distance is below half the
        // edge ramp, 0.5 (1 + smoothness) voxels; smooth unions lower the
        // distance by at most their range.
        double reach = 0.5 * (1.0 + std::max(static_cast<double>(em.emission_smoothness), 0.0));
        for (int k = 0; k < em.num_shapes; ++k) {
            const Distance_Op& op = ops[static_cast<size_t>(em.start_shapes + k)];
            if (op.type == 201) reach += std::max(static_cast<double>(op.params[0]), 0.0);
        }
        for (int k = 0; k < em.num_shapes; ++k) {
            const Distance_Op& op = ops[static_cast<size_t>(em.start_shapes + k)];
            if (op.type == 200 || op.type == 201) continue;  // union, smooth union
            // A sphere of radius r (times the scale), swept from its previous
            // position when traced (a cone to radius params[2] for word 1);
            // the other bounded primitives by a ball around their centre.
            const uint32_t word = op.type == 0 ? std::bit_cast<uint32_t>(op.params[1]) : 0u;
            const double scale = op.scale;
            const std::optional<double> ball = primitive_ball_radius(op);
            if (!ball) return whole;
            double radius = *ball;
            if (word == 1u) radius = std::max(radius, static_cast<double>(op.params[2]));
            radius = std::max(radius, 0.0) * scale;
            const double r = radius + reach;
            if (!(scale > 1e-6) || !std::isfinite(r)) return whole;
            for (const f32x3& c : {op.pos, word != 0u ? op.previous_pos : op.pos}) {
                for (size_t a = 0; a < 3; ++a) {
                    // Voxel o has its centre at o + 0.5; one voxel of margin.
                    const double lo = std::floor(static_cast<double>(c[a]) - r - 0.5) - 1.0;
                    const double hi = std::ceil(static_cast<double>(c[a]) + r - 0.5) + 2.0;
                    if (!std::isfinite(lo) || !std::isfinite(hi)) return whole;
                    box.lo[a] = std::min(box.lo[a], static_cast<int32_t>(std::clamp(lo, 0.0, double(n[a]))));
                    box.hi[a] = std::max(box.hi[a], static_cast<int32_t>(std::clamp(hi, 0.0, double(n[a]))));
                }
            }
        }
    }
    return box;
}

double velocity_metres_per_second(const Simulation_Context& sim) {
    return velocity_step_scale * double(sim.advection_uniforms.sim.dt) * double(sim.timestep) *
           double(sim.voxel_size);
}

Advect_Pass_Uniforms advect_pass_uniforms(const Simulation_Context& sim, bool upscaled) {
    const Uniforms_Advect_Simulation& s = sim.advection_uniforms.sim;
    const double f = upscaled ? upscale_factor(sim.upscaling) : 1.0;
    const double dt = s.dt;
    Advect_Pass_Uniforms u;
    for (size_t a = 0; a < 3; ++a) {
        const double n = s.num_voxels[a];
        // The grid's own motion in voxels per step, sampled as an offset.
        const double o = static_cast<double>(s.advection_offset[a]) * dt / static_cast<double>(sim.voxel_size);
        u.num_velocity_voxels[a] = s.num_voxels[a];
        u.num_voxel_voxels[a] = static_cast<int32_t>(n * f);
        u.dt_scaled[a] = static_cast<float>(velocity_step_scale * dt / n);
        u.uvw_scale[a] = static_cast<float>(1.0 / n);
        u.advection_offset_scaled[a] = static_cast<float>(o / n);
        u.advection_offset[a] = static_cast<float>(o * f);
    }
    u.dt = static_cast<float>(velocity_step_scale * dt);
    u.upscale_scale = static_cast<float>(f);
    u.inverse_upscale_scale = static_cast<float>(1.0 / f);
    u.colored_smoke_mode = sim.simulation_mode == Simulation_Mode::Colored_Smoke;
    u.limit_voxels = sim.voxel_advection_mode == Advection_Mode::Cubic && sim.voxel_limiting;
    u.limit_velocity = sim.velocity_advection_mode == Advection_Mode::Cubic && sim.velocity_limiting;
    return u;
}

void do_advect(Context& ctx, float time) {
    Simulation_Context& sim = ctx.sim_ctx;
    const bool upscaling = sim.upscaling != Upscaler_Setting::None;
    const bool advect_upscaled = upscaling && !sim.fast_upscaler;
    const int32_t factor = upscale_factor_int(sim.upscaling);

    BEGIN_OPENGL_BLOCK("Sim: Advection");
    {
        BEGIN_OPENGL_BLOCK("Extrapolate Collider Voxel Data");
        extrapolate_collider_voxels(ctx, T::Advection, 1, sim.collision_fudge);
    }
    if (upscaling) {
        BEGIN_OPENGL_BLOCK("Extrapolate UpscaledCollider Voxel Data");
        extrapolate_collider_voxels(ctx, T::Advection_Upscaled, factor, sim.collision_fudge);
    }

    const Program_Type p = advection_program_for_mode(
        advection_program(sim.voxel_advection_mode, sim.velocity_advection_mode, sim.advection_accuracy),
        sim.simulation_mode);
    const Program_Type p_up = advection_program_for_mode(
        advection_program_upscaled(sim.voxel_advection_mode, sim.velocity_advection_mode, sim.advection_accuracy),
        sim.simulation_mode);
    {
        BEGIN_OPENGL_BLOCK("Sim: Only Advection");
        {
            BEGIN_OPENGL_BLOCK("Sim: Advect Only Forwards");
            advect_data(ctx, p, advection_trace_bounds_program(sim.voxel_advection_mode, sim.velocity_advection_mode,
                                                               sim.advection_accuracy, false),
                        T::Advection, false);
        }
        if (advect_upscaled) {
            BEGIN_OPENGL_BLOCK("Sim: Only Advect Upscale");
            advect_data(ctx, p_up, advection_trace_bounds_program(sim.voxel_advection_mode, sim.velocity_advection_mode,
                                                                  sim.advection_accuracy, true),
                        T::Advection_Upscaled, true);
        }
        rotate_texture_chain(ctx, T::Velocity);
        rotate_texture_chain(ctx, T::Advection);
        if (advect_upscaled) rotate_texture_chain(ctx, T::Advection_Upscaled);
    }

    BEGIN_OPENGL_BLOCK("Sim: Non Advection");
    const Program_Type inject = injection_program(sim.simulation_mode, sim.uniforms_distance_ops_max_depth);
    if (inject == Program_Type::Invalid) {
        // No injection this step: a divergence left from an earlier step would
        // keep pushing the fluid apart where nothing emits any more.
        Texture_Swap_Chain& divergence = ctx.textures[static_cast<size_t>(T::Extra_Divergence)];
        texture_chain_clear(&divergence, 0);
        return;
    }

    const std::array<Texture_Binding, 13> textures{{
        {T::Velocity, 0},
        {T::Advection, 0},
        {T::Vector_Field, 0},
        {T::Invalid, 0},
        {T::Invalid, 0},
        {T::Animation_SDF_Velocity0, 0},
        {T::Animation_SDF_Velocity1, 0},
        {T::Animation_SDF_Velocity2, 0},
        {T::Animation_SDF_Velocity3, 0},
        {T::Animation_Mask0, 0},
        {T::Animation_Mask1, 0},
        {T::Animation_Mask2, 0},
        {T::Animation_Mask3, 0},
    }};
    auto set_injection_uniforms = [&](Program_Type p) {
        use_program(ctx, p);
        set_uniform_f32(ctx, p, "time_in_seconds", time);
        set_uniform_i32(ctx, p, "advectionMode", 3);
        f32x3 pressure_offset{};
        for (size_t a = 0; a < 3; ++a) pressure_offset[a] = sim.zero_position_in_units[a] / sim.voxel_size;
        set_uniform_f32x3(ctx, p, "pressure_offset", pressure_offset);
        set_uniform_bool(ctx, p, "u_colored_smoke_mode", sim.simulation_mode == Simulation_Mode::Colored_Smoke);
        do_update_uniforms_advect(ctx, p, sim.advection_uniforms);
    };
    {
        BEGIN_OPENGL_BLOCK("Sim: Non Advect Forwards");
        upload_storage(0, sim.ssbo_distance_fields, sim.uniforms_distance_ops);
        upload_storage(1, sim.ssbo_forces, sim.uniforms_forces);
        upload_storage(2, sim.ssbo_particles, sim.uniforms_particles);
        const Texture_Binding images[] = {{T::Velocity, 0}, {T::Advection, 0}, {T::Extra_Divergence, 0}};
        bind_textures(ctx, textures, images);
        const std::array<int32_t, 3> size = chain(ctx, T::Velocity).size;
        // Features the settings switch off are left out of the program, which
        // a CPU driver would otherwise run for every voxel with its lanes
        // masked off; so is the emitter loop where no emitter reaches.
        const Program_Type near = injection_program_variant(inject, injection_features(sim, Injection_Pass::Emitters));
        const Program_Type far = injection_program_variant(injection_program_without_emitters(inject),
                                                           injection_features(sim, Injection_Pass::Without_Emitters));
        const Voxel_Box reach = emitter_reach(sim);
        set_injection_uniforms(near);
        if (far == Program_Type::Invalid || (reach.lo == std::array<int32_t, 3>{} && reach.hi == size)) {
            BEGIN_OPENGL_BLOCK("Inject Within Emitters' Reach");
            dispatch_over(ctx, near, size);
        } else {
            dispatch_box_split(ctx, near, far, reach, size, [&] {
                set_injection_uniforms(far);
                texture_bind_image_read_only(ctx, T::Velocity, 3, 0);
                texture_bind_image_read_only(ctx, T::Advection, 4, 0);
            });
        }
    }
    if (advect_upscaled) {
        BEGIN_OPENGL_BLOCK("Sim: Non Advect Upscale");
        const Program_Type up = injection_program_variant(inject, injection_features(sim, Injection_Pass::Upscaled));
        set_injection_uniforms(up);
        set_uniform_i32(ctx, up, "advectionMode", 2);
        auto up_textures = textures;
        up_textures[1] = {T::Advection_Upscaled, 0};
        const Texture_Binding images[] = {{T::Velocity, 0}, {T::Advection_Upscaled, 0}, {T::Extra_Divergence, 0}};
        bind_textures(ctx, up_textures, images);
        std::array<int32_t, 3> size = chain(ctx, T::Velocity).size;
        for (int32_t& s : size) s *= factor;
        dispatch_over(ctx, up, size);
    }
}

}  // namespace pyrelith_simulator
