#include "pyrelith_simulator/solver/advection.hpp"

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <array>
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

void extrapolate_collider_voxels(Context& ctx, Texture_Name data, int32_t upscale, float fudge) {
    constexpr Program_Type p = Program_Type::Extrapolate_Collider_Voxels;
    const Texture_Binding textures[] = {{data, 0}, {T::Collision0, 0}, {T::Workgroup_Mask_8, 0}};
    const Texture_Binding images[] = {{data, 1}};
    use_program(ctx, p);
    bind_textures(ctx, textures, images);
    set_uniform_i32(ctx, p, "u_upscale", upscale);
    set_uniform_f32(ctx, p, "u_fudge", fudge);
    dispatch_over(ctx, p, chain(ctx, data).size);
    rotate_texture_chain(ctx, data);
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

// One advection dispatch: velocity and `data` read at offset 0, written at
// offset 1; over the velocity grid, or over the upscaled data grid.
void advect_data(Context& ctx, Program_Type p, Texture_Name data, bool upscaled) {
    const Texture_Binding textures[] = {{T::Velocity, 0}, {data, 0}};
    const Texture_Binding images[] = {{T::Velocity, 1}, {data, 1}};
    use_program(ctx, p);
    set_advect_uniforms(ctx, p, advect_pass_uniforms(ctx.sim_ctx, upscaled), upscaled);
    bind_textures(ctx, textures, images);
    dispatch_over(ctx, p, chain(ctx, upscaled ? data : T::Velocity).size);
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
        u.dt_scaled[a] = static_cast<float>(100.0 * dt / n);
        u.uvw_scale[a] = static_cast<float>(1.0 / n);
        u.advection_offset_scaled[a] = static_cast<float>(o / n);
        u.advection_offset[a] = static_cast<float>(o * f);
    }
    u.dt = static_cast<float>(100.0 * dt);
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

    const Program_Type p = advection_program(sim.voxel_advection_mode, sim.velocity_advection_mode,
                                             sim.advection_accuracy);
    const Program_Type p_up = advection_program_upscaled(sim.voxel_advection_mode, sim.velocity_advection_mode,
                                                         sim.advection_accuracy);
    {
        BEGIN_OPENGL_BLOCK("Sim: Only Advection");
        {
            BEGIN_OPENGL_BLOCK("Sim: Advect Only Forwards");
            advect_data(ctx, p, T::Advection, false);
        }
        if (advect_upscaled) {
            BEGIN_OPENGL_BLOCK("Sim: Only Advect Upscale");
            advect_data(ctx, p_up, T::Advection_Upscaled, true);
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
    {
        BEGIN_OPENGL_BLOCK("Sim: Non Advect Forwards");
        use_program(ctx, inject);
        set_uniform_f32(ctx, inject, "time_in_seconds", time);
        set_uniform_i32(ctx, inject, "advectionMode", 3);
        f32x3 pressure_offset{};
        for (size_t a = 0; a < 3; ++a) pressure_offset[a] = sim.zero_position_in_units[a] / sim.voxel_size;
        set_uniform_f32x3(ctx, inject, "pressure_offset", pressure_offset);
        set_uniform_bool(ctx, inject, "u_colored_smoke_mode", sim.simulation_mode == Simulation_Mode::Colored_Smoke);
        do_update_uniforms_advect(ctx, inject, sim.advection_uniforms);
        upload_storage(0, sim.ssbo_distance_fields, sim.uniforms_distance_ops);
        upload_storage(1, sim.ssbo_forces, sim.uniforms_forces);
        upload_storage(2, sim.ssbo_particles, sim.uniforms_particles);
        const Texture_Binding images[] = {{T::Velocity, 0}, {T::Advection, 0}, {T::Extra_Divergence, 0}};
        bind_textures(ctx, textures, images);
        dispatch_over(ctx, inject, chain(ctx, T::Velocity).size);
    }
    if (advect_upscaled) {
        BEGIN_OPENGL_BLOCK("Sim: Non Advect Upscale");
        set_uniform_i32(ctx, inject, "advectionMode", 2);
        auto up_textures = textures;
        up_textures[1] = {T::Advection_Upscaled, 0};
        const Texture_Binding images[] = {{T::Velocity, 0}, {T::Advection_Upscaled, 0}, {T::Extra_Divergence, 0}};
        bind_textures(ctx, up_textures, images);
        std::array<int32_t, 3> size = chain(ctx, T::Velocity).size;
        for (int32_t& s : size) s *= factor;
        dispatch_over(ctx, inject, size);
    }
}

}  // namespace pyrelith_simulator
