/*
 * Integrates the particle pool on the GPU and supplies the helpers that the lighting pass shares
 * with it. Shape stack depths are mapped to one of four shader variants, and the grid box and
 * camera distance range are derived from the voxel grid and the camera. The physics pass combines
 * these with the trail settings, binds the velocity, animation, field and curve textures, uploads
 * the emitter, shape, particle and force records, and dispatches over trail groups. The binding
 * numbers set here are a contract with the shaders, so a change has to be made on both sides.
 */
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {

using N = Texture_Name;

// The order matters: program_for_tier picks by position, so the entries must stand for tiers 2, 4,
// 8 and 16 in turn, here and in the lighting table.
constexpr Program_Type physics_programs[] = {Program_Type::Particles_Physics_2, Program_Type::Particles_Physics_4,
                                             Program_Type::Particles_Physics_8, Program_Type::Particles_Physics_16};
constexpr Program_Type lighting_programs[] = {Program_Type::Particles_Lighting_2, Program_Type::Particles_Lighting_4,
                                              Program_Type::Particles_Lighting_8,
                                              Program_Type::Particles_Lighting_16};

// Taking the table by reference to an array of four keeps its length in the type, so a table of
// another length does not compile. Tier 8 takes the third entry; a tier outside the four gives
// nullopt, on which the passes return without dispatching.
std::optional<Program_Type> program_for_tier(int64_t depth, const Program_Type (&programs)[4]) {
    switch (shape_stack_tier(depth)) {
    case 2: return programs[0];
    case 4: return programs[1];
    case 8: return programs[2];
    case 16: return programs[3];
    default: return std::nullopt;
    }
}

// Side lengths of the grid in world units: 128 voxels of size 0.5 give 64.
std::array<float, 3> grid_extent(const Simulation_Context& sim) {
    std::array<float, 3> e{};
    for (size_t a = 0; a < 3; ++a) e[a] = static_cast<float>(sim.num_voxels[a]) * sim.voxel_size;
    return e;
}

}  // namespace

std::optional<Program_Type> particles_physics_program(int64_t depth) { return program_for_tier(depth, physics_programs); }

std::optional<Program_Type> particles_lighting_program(int64_t depth) {
    return program_for_tier(depth, lighting_programs);
}

Grid_Box grid_box(const Simulation_Context& sim) {
    const std::array<float, 3> e = grid_extent(sim);
    Grid_Box box;
    for (size_t a = 0; a < 3; ++a) {
        // The half extents cancel out, so the box runs from minus the zero position to the extent
        // minus the zero position. With an extent of 10 and a zero position of 2 the centre is 3
        // and the bounds are -2 and 8.
        const float centre = e[a] / 2.0f - sim.zero_position_in_units[a];
        box.min_bounds[a] = centre - e[a] / 2.0f;
        box.max_bounds[a] = centre + e[a] / 2.0f;
    }
    return box;
}

Distance_Key_Range distance_key_range(const Simulation_Context& sim) {
    const std::array<float, 3> e = grid_extent(sim);
    Distance_Key_Range r;
    float d2 = 0;
    for (size_t a = 0; a < 3; ++a) {
        // `cam` is measured from the box centre, and the next line adds that centre to place the
        // camera in the same space as the grid box. The squared sum uses `cam` before the shift,
        // so `d` becomes the distance from the camera to the box centre.
        const float cam = sim.cam_pos[a] * sim.voxel_size;
        r.camera_position[a] = cam + (e[a] / 2.0f - sim.zero_position_in_units[a]);
        d2 += cam * cam;
    }
    const float d = std::sqrt(d2);
    // Half the longest side serves as the radius of the range around the centre.
    const float h = std::max({e[0], e[1], e[2]}) / 2.0f;
    // With d = 20 and h = 5 the range starts at 15 and spans 10, so the factor is 0.1 and a
    // distance of 18 maps to 0.3. With the camera inside, at d = 2, the start is held at 0 and the
    // span is 7. The grid must have a non-zero extent, or the span is zero.
    r.min_dist = std::max(d - h, 0.0f);
    r.inv_range_dist = 1.0f / ((d + h) - r.min_dist);
    return r;
}

void do_GPU_particles_physics(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Particles: Physics");
    const Simulation_Context& sim = ctx.sim_ctx;
    const GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    const std::optional<Program_Type> chosen = particles_physics_program(sim.uniforms_distance_ops_colliders_max_depth);
    // An unsupported collider depth or an empty pool leaves the particles as they are; no texture
    // or buffer has been bound yet at this point.
    if (!chosen || p.pool_size <= 0) return;
    const Program_Type program = *chosen;
    const Particles_Data& pd = sim.particles_data;

    texture_bind_texture(ctx, N::Velocity, 0, 0);
    const Texture_Name models[] = {N::Animation_SDF_Velocity0, N::Animation_SDF_Velocity1, N::Animation_SDF_Velocity2,
                                   N::Animation_SDF_Velocity3, N::Animation_Mask0,          N::Animation_Mask1,
                                   N::Animation_Mask2,          N::Animation_Mask3};
    // The array order fixes the units: the four velocity textures take 2 to 5 and the four masks 6
    // to 9, just below the vector field on 10.
    for (uint32_t i = 0; i < 8; ++i) texture_bind_texture(ctx, models[i], 2 + i, 0);
    texture_bind_texture(ctx, N::Vector_Field, 10, 0);
    texture_bind_texture(ctx, N::Curve_Array_Texture, 11, 0);

    const Grid_Box box = grid_box(sim);
    const Distance_Key_Range keys = distance_key_range(sim);
    set_uniform_f32x3(ctx, program, "min_bounds", box.min_bounds);
    set_uniform_f32x3(ctx, program, "max_bounds", box.max_bounds);
    // For a voxel size of 0.01 the shader gets a scale of 1.
    set_uniform_f32(ctx, program, "units_scale", sim.voxel_size * 100.0f);
    set_uniform_i32(ctx, program, "part_trail_group", static_cast<int32_t>(std::max<int64_t>(pd.part_trail_group, 1)));
    set_uniform_i32(ctx, program, "part_trail_folding", static_cast<int32_t>(pd.part_trail_folding));
    set_uniform_f32(ctx, program, "part_trail_inertia", pd.part_trail_inertia);
    set_uniform_f32(ctx, program, "part_trail_inverted_ramp", pd.part_trail_inverted_ramp);
    set_uniform_f32(ctx, program, "part_trail_sphere_radius", pd.part_trail_sphere_radius);
    set_uniform_f32(ctx, program, "part_trail_sphere_stretch", pd.part_trail_sphere_stretch);
    set_uniform_i32(ctx, program, "part_trail_type", static_cast<int32_t>(pd.part_trail_type));
    set_uniform_f32(ctx, program, "part_simulation_connected", pd.part_simulation_connected);
    // The count comes from the same vector that is uploaded to binding 7 below, so the shader's
    // loop bound and the records stay in step.
    set_uniform_i32(ctx, program, "forces_count", static_cast<int32_t>(sim.uniforms_particles_forces.size()));
    set_uniform_f32(ctx, program, "delta_time", sim.timestep > 0 ? 1.0f / sim.timestep : 0.0f);
    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    set_uniform_f32x3(ctx, program, "camera_position_fixed", keys.camera_position);
    set_uniform_f32(ctx, program, "min_dist", keys.min_dist);
    set_uniform_f32(ctx, program, "inv_range_dist", keys.inv_range_dist);
    set_uniform_u32(ctx, program, "pool_size", static_cast<uint32_t>(p.pool_size));

    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_limited);
    upload_storage_records(2, p.ssbo_emitter, sim.gpu_particles_emitters_data.data(),
                           sim.gpu_particles_emitters_data.size(), sizeof(GPU_Particle_Emitter));
    upload_storage_records(3, sim.ssbo_distance_fields_particles, sim.uniforms_distance_ops_particles.data(),
                           sim.uniforms_distance_ops_particles.size(), sizeof(Distance_Op));
    upload_storage_records(4, sim.ssbo_distance_fields, sim.uniforms_distance_ops.data(),
                           sim.uniforms_distance_ops.size(), sizeof(Distance_Op));
    upload_storage_records(5, sim.ssbo_distance_fields_collider, sim.uniforms_distance_ops_colliders.data(),
                           sim.uniforms_distance_ops_colliders.size(), sizeof(Distance_Op));
    upload_storage_records(6, sim.ssbo_particles, sim.uniforms_particles.data(), sim.uniforms_particles.size(),
                           sizeof(Particle_GPU));
    upload_storage_records(7, sim.ssbo_forces, sim.uniforms_particles_forces.data(),
                           sim.uniforms_particles_forces.size(), sizeof(Force));

    do_update_uniforms_colliders(ctx, program, sim.collision_uniforms);
    // The divisor has the same floor of 1 as the `part_trail_group` uniform, which also prevents a
    // division by zero. A remainder smaller than one group is not dispatched.
    const int64_t groups = p.pool_size / std::max<int64_t>(pd.part_trail_group, 1);
    execute_compute(ctx, program, static_cast<uint32_t>(groups), 1, 1, true);
}

}  // namespace pyrelith_simulator
