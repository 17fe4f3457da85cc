#include "pyrelith_simulator/solver/collision_preparation.hpp"

#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "pyrelith_simulator/solver/masking.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>

namespace pyrelith_simulator {

namespace {

constexpr std::array<Texture_Name, 5> collision_levels{Texture_Name::Collision0, Texture_Name::Collision1,
                                                       Texture_Name::Collision2, Texture_Name::Collision3,
                                                       Texture_Name::Collision4};

const Texture_Swap_Chain& chain(const Context& ctx, Texture_Name name) {
    return ctx.textures[static_cast<size_t>(name)];
}

std::array<uint32_t, 3> chain_size(const Context& ctx, Texture_Name name) {
    const auto& s = chain(ctx, name).size;
    return {static_cast<uint32_t>(s[0]), static_cast<uint32_t>(s[1]), static_cast<uint32_t>(s[2])};
}

// The collider stacks and shape particles at the start of their buffers;
// an empty list leaves its buffer as it is.
void upload_collider_buffers(const Simulation_Context& sim) {
    upload_storage_records(0, sim.ssbo_distance_fields_collider, sim.uniforms_distance_ops_colliders.data(),
                           sim.uniforms_distance_ops_colliders.size(), sizeof(Distance_Op));
    upload_storage_records(2, sim.ssbo_particles, sim.uniforms_particles.data(), sim.uniforms_particles.size(),
                           sizeof(Particle_GPU));
}

void clear_workgroup_masks(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Clear Workgroup Collision Mask");
    texture_chain_clear(&ctx.textures[static_cast<size_t>(Texture_Name::Workgroup_Mask_8)], 0);
    texture_chain_clear(&ctx.textures[static_cast<size_t>(Texture_Name::Workgroup_Mask_16)], 0);
}

// What both collider passes read: the collider uniforms and stacks, the
// shape particles, the time and the grid size.
void set_collider_inputs(Context& ctx, Program_Type program) {
    const Simulation_Context& sim = ctx.sim_ctx;
    do_update_uniforms_colliders(ctx, program, sim.collision_uniforms);
    upload_collider_buffers(sim);
    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    set_uniform_i32x3_from_u32x3(ctx, program, chain_size(ctx, Texture_Name::Velocity));
}

void mark_collider_workgroups(Context& ctx, uint32_t bbox_mask, std::string_view label) {
    BEGIN_OPENGL_BLOCK(label);
    const auto program = Program_Type::Workgroup_Collision_Mask;
    set_collider_inputs(ctx, program);
    set_uniform_i32(ctx, program, "bbox_collision_mask", static_cast<int32_t>(bbox_mask));
    texture_bind_texture(ctx, Texture_Name::JFA_8x8x8_Combined_Collision_Mask, 0, 0);
    texture_bind_image(ctx, Texture_Name::Workgroup_Mask_8, 0, 0);
    // The 16-block mask is OR-ed into atomically, so it is bound for reading
    // and writing.
    glBindImageTexture(1, static_cast<GLuint>(chain(ctx, Texture_Name::Workgroup_Mask_16).current_handle), 0, GL_TRUE,
                       0, GL_READ_WRITE, GL_R32UI);
    auto n = chain_size(ctx, Texture_Name::Workgroup_Mask_8);
    execute_compute(ctx, program, n[0], n[1], n[2], true);
}

void prepare_corner_masks(Context& ctx, std::string_view label) {
    BEGIN_OPENGL_BLOCK(label);
    if (ctx.sim_ctx.collision_uniforms.colliderCount <= 0) {
        // No collider: every voxel is open and no velocity is written, all
        // the program would do. A clear does it without evaluating the
        // (empty) collider loop per block, which a CPU driver runs masked
        // for every block whatever the block mask says.
        static constexpr uint8_t open = 255;
        glClearTexImage(static_cast<GLuint>(chain(ctx, Texture_Name::Collision0).current_handle), 0, GL_RED_INTEGER,
                        GL_UNSIGNED_BYTE, &open);
        return;
    }
    const auto program = Program_Type::Prepare_Collision;
    set_collider_inputs(ctx, program);
    // The step rate (steps per second), the inverse of the step's duration.
    set_uniform_f32(ctx, program, "reciprocal_timestep", ctx.sim_ctx.timestep);
    for (uint32_t i = 0; i < 4; ++i) {
        texture_bind_texture(ctx, animation_sdf_velocity_textures[i], i, 0);
        texture_bind_texture(ctx, animation_mask_textures[i], 4 + i, 0);
    }
    texture_bind_texture(ctx, Texture_Name::Workgroup_Mask_8, 8, 0);
    texture_bind_image(ctx, Texture_Name::Velocity, 0, 0);
    texture_bind_image(ctx, Texture_Name::Collision0, 1, 0);
    auto n = chain_size(ctx, Texture_Name::Collision0);
    execute_compute(ctx, program, n[0], n[1], n[2], true);
}

// The blocked sides on every level: the finest level's face cells in one
// dispatch, then each coarse level whole in one dispatch that fills it from
// the finer level and masks its sides. A pass reads only the level before
// it (or, on the finest level, the cell it rewrites), so one barrier a level
// orders them.
void prepare_boundaries(Context& ctx, uint32_t bbox_mask) {
    BEGIN_OPENGL_BLOCK("Prepare Collision Boundaries");
    const auto program = Program_Type::Prepare_Collisions_Boundaries;
    use_program(ctx, program);
    set_uniform_i32(ctx, program, "u_blocked_sides", static_cast<int32_t>(bbox_mask));
    for (size_t k = 0; k < collision_levels.size(); ++k) {
        char text[48];
        auto end = fmt::format_to_n(text, sizeof text, "Prepare Collision Boundaries {}", k).out;
        BEGIN_OPENGL_BLOCK(std::string_view(text, static_cast<size_t>(end - text)));
        const Texture_Name level = collision_levels[k];
        const auto s = chain_size(ctx, level);
        if (k == 0 && bbox_mask == 0) continue;
        texture_bind_texture(ctx, k == 0 ? level : collision_levels[k - 1], 0, 0);
        texture_bind_image(ctx, level, 0, 0);
        texture_bind_image(ctx, Texture_Name::Velocity, 1, 0);
        set_uniform_bool(ctx, program, "u_fill_from_finer", k > 0);
        if (k > 0) {
            execute_compute(ctx, program, s[0], s[1], s[2], true);
        } else {
            // Work-group z picks the side; x and y cover the largest face.
            const uint32_t face = std::max({s[0], s[1], s[2]});
            execute_compute(ctx, program, face, face, 6, true);
        }
    }
}

}  // namespace

uint32_t bbox_collision_mask(const Simulation_Context& sim) {
    return (sim.blocking_floor ? 1u : 0u) | (sim.blocking_ceiling ? 2u : 0u) | (sim.blocking_minus_x ? 4u : 0u) |
           (sim.blocking_plus_x ? 8u : 0u) | (sim.blocking_minus_y ? 16u : 0u) | (sim.blocking_plus_y ? 32u : 0u);
}

void do_prepare_collision(Context& ctx) {
    const Simulation_Context& sim = ctx.sim_ctx;
    clear_workgroup_masks(ctx);
    const uint32_t mask = bbox_collision_mask(sim);
    ctx.every_voxel_open = sim.collision_uniforms.colliderCount <= 0 && mask == 0;
    char label[48];
    auto end = fmt::format_to_n(label, sizeof label, "Mask Collider Workgroups Depth {}",
                                sim.uniforms_distance_ops_colliders_max_depth).out;
    mark_collider_workgroups(ctx, mask, std::string_view(label, static_cast<size_t>(end - label)));
    end = fmt::format_to_n(label, sizeof label, "Prepare Collision Depth {}",
                           sim.uniforms_distance_ops_colliders_max_depth).out;
    prepare_corner_masks(ctx, std::string_view(label, static_cast<size_t>(end - label)));
    prepare_boundaries(ctx, mask);
}

}  // namespace pyrelith_simulator
