/*
 * Adds swirl to the velocity texture in two independent ways, confinement and vorticles, through a
 * fixed sequence of compute dispatches. When a confinement strength is positive, the velocity is
 * first reduced into a coarse chain, and the curls of both chains go into their second textures.
 * The confinement pass then combines curls and velocities and writes the current velocity texture
 * in place. Vorticles live in a storage buffer: they are updated from the velocity before
 * confinement changes it and injected after it. No step swaps the velocity chain here, so each one
 * finds the latest velocity at offset 0.
 */
#include "pyrelith_simulator/solver/vorticity.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <cmath>

namespace pyrelith_simulator {

namespace {

using N = Texture_Name;

const Texture_Swap_Chain& chain_of(const Context& ctx, Texture_Name name) {
    return ctx.textures[static_cast<size_t>(name)];
}

// One invocation per voxel of the named chain, so the grid a pass covers follows from the texture
// it writes and not from the simulation's voxel count.
void dispatch_over(Context& ctx, Program_Type program, Texture_Name name) {
    const std::array<int32_t, 3> s = chain_of(ctx, name).size;
    execute_compute(ctx, program, static_cast<uint32_t>(s[0]), static_cast<uint32_t>(s[1]),
                    static_cast<uint32_t>(s[2]), true);
}

// The column programs: one invocation per z column of 16 voxels.
constexpr uint32_t column_length = 16;
void dispatch_columns_over(Context& ctx, Program_Type program, Texture_Name name) {
    const std::array<int32_t, 3> s = chain_of(ctx, name).size;
    // The z count rounds up so that a partial last column still gets an invocation: a depth of 40
    // gives (40 + 15) / 16 = 3, the third column holding only 8 voxels.
    execute_compute(ctx, program, static_cast<uint32_t>(s[0]), static_cast<uint32_t>(s[1]),
                    (static_cast<uint32_t>(s[2]) + column_length - 1) / column_length, true);
}

void velocity_reduction(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Sim: Velocity Reduction");
    const i64x3& n = ctx.sim_ctx.num_voxels;
    constexpr Program_Type program = Program_Type::Velocity_Reduction;
    // The reciprocal is that of the full grid, though the dispatch runs over the smaller target:
    // the program samples the fine velocity to fill each coarse voxel.
    set_uniform_f32x3(ctx, program, "u_reciprocal_size",
                      {1.0f / static_cast<float>(n[0]), 1.0f / static_cast<float>(n[1]),
                       1.0f / static_cast<float>(n[2])});
    const Texture_Binding textures[] = {{N::Velocity, 0}};
    const Texture_Binding images[] = {{N::Velocity_Coarse, 0}};
    bind_textures(ctx, textures, images);
    dispatch_over(ctx, program, N::Velocity_Coarse);
}

// The curl of `name`'s current texture into its second texture.
void vorticity_field(Context& ctx, Texture_Name name, const char* label, Vorticity_Walk walk) {
    BEGIN_OPENGL_BLOCK(label);
    const Texture_Binding textures[] = {{name, 0}};
    const Texture_Binding images[] = {{name, 1}};
    bind_textures(ctx, textures, images);
    // The sampled input and the output image bound above are all the voxel program needs, so this
    // path returns before the extra image binding.
    if (walk == Vorticity_Walk::Voxel) {
        dispatch_over(ctx, Program_Type::Vorticity, name);
        return;
    }
    // Image unit 0 already holds the curl output, so the current texture goes to unit 1 for the
    // column program.
    texture_bind_image_read_only(ctx, name, 1, 0);
    dispatch_columns_over(ctx, Program_Type::Vorticity_Column, name);
}

void vorticles_update(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Sim: Vorticles Update");
    const Simulation_Context& s = ctx.sim_ctx;
    constexpr Program_Type p = Program_Type::Vorticles_Update;
    // Binding point 0 carries the vorticle pool in this pass, in the injection and in the glyph
    // drawing, so the shaders of all three must agree on it.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.ssbo_vorticles);
    texture_bind_texture(ctx, N::Velocity, 0, 0);
    set_uniform_f32x3(ctx, p, "sim_size",
                      {static_cast<float>(s.num_voxels[0]), static_cast<float>(s.num_voxels[1]),
                       static_cast<float>(s.num_voxels[2])});
    // Vorticles age by one frame at 60 per second whatever the step's length.
    set_uniform_f32(ctx, p, "frame_duration", 0.016666668f);
    // The sum changes with every frame and with the seed. Seed 100 at frame 7 gives 107, the same
    // number as seed 101 at frame 6, so neighbouring seeds give the same sequence shifted by a
    // frame.
    set_uniform_i32(ctx, p, "frame_count", static_cast<int32_t>(s.vorticles_seed + s.frameID));
    set_uniform_i32(ctx, p, "vorticles_count", s.vorticles_count);
    set_uniform_f32(ctx, p, "vorticles_min_size", s.vorticles_min_size);
    set_uniform_f32(ctx, p, "vorticles_max_size", s.vorticles_max_size);
    set_uniform_f32(ctx, p, "vorticles_min_velocity", s.vorticles_min_velocity);
    set_uniform_f32(ctx, p, "vorticles_max_velocity", s.vorticles_max_velocity);
    set_uniform_f32(ctx, p, "vorticles_min_push_velocity", s.vorticles_min_push_velocity);
    set_uniform_f32(ctx, p, "vorticles_max_push_velocity", s.vorticles_max_push_velocity);
    set_uniform_f32(ctx, p, "vorticles_min_life", s.vorticles_min_life);
    set_uniform_f32(ctx, p, "vorticles_max_life", s.vorticles_max_life);
    set_uniform_f32(ctx, p, "vorticles_advection", s.vorticles_advection);
    set_uniform_f32(ctx, p, "vorticles_damping", s.vorticles_damping);
    set_uniform_i32(ctx, p, "vorticles_spawn_position_type", s.vorticles_spawn_position_type);
    set_uniform_i32(ctx, p, "vorticles_spawn_rotation_type", s.vorticles_spawn_rotation_type);
    set_uniform_i32(ctx, p, "vorticles_spawn_rotation_axis", s.vorticles_spawn_rotation_axis);
    set_uniform_f32x3(ctx, p, "vorticles_orientation_const", s.vorticles_orientation_const);
    set_uniform_bool(ctx, p, "vorticles_invert_rotation_axis", s.vorticles_invert_rotation_axis);
    set_uniform_bool(ctx, p, "vorticles_randomize_rotation_axis", s.vorticles_randomize_rotation_axis);
    set_uniform_f32x3(ctx, p, "vorticles_randomize_position", s.vorticles_randomize_position);
    set_uniform_f32(ctx, p, "vorticles_randomize_orientation", s.vorticles_randomize_orientation);
    set_uniform_i32(ctx, p, "vorticles_size_spreading", s.vorticles_size_spreading);
    set_uniform_f32(ctx, p, "vorticles_param0", s.vorticles_param0);
    set_uniform_f32(ctx, p, "vorticles_param1", s.vorticles_param1);
    set_uniform_f32(ctx, p, "vorticles_param2", s.vorticles_param2);
    set_uniform_f32(ctx, p, "vorticles_param3", s.vorticles_param3);
    set_uniform_f32x3(ctx, p, "vorticles_position", s.vorticles_position);
    set_uniform_f32x4(ctx, p, "vorticles_rotation", s.vorticles_rotation);
    set_uniform_bool(ctx, p, "vorticles_surface", s.vorticles_surface);
    // One invocation per record of the pool. The dispatch depends on the pool size alone, while
    // vorticles_count reaches the program only as a uniform.
    execute_compute(ctx, p, static_cast<uint32_t>(s.vorticles_pool_size), 1, 1, true);
}

void vorticity_confinement(Context& ctx, Vorticity_Walk walk) {
    BEGIN_OPENGL_BLOCK("Sim: Vorticity Confinement");
    const Simulation_Context& s = ctx.sim_ctx;
    const float fine = s.vorticity, large = s.large_vorticity;
    // The column programs come with only the terms whose strength is above 0.
    Program_Type p = Program_Type::Vorticity_Confinement;
    // With a fine strength of 0.3 and a large one of 0 this picks the fine-only program, with 0
    // and 0.5 the large-only one, and with both positive the full one. If neither is positive the
    // voxel program stays selected, though do_vorticity does not call in that case.
    if (walk == Vorticity_Walk::Column && (fine > 0 || large > 0))
        p = large > 0 ? (fine > 0 ? Program_Type::Vorticity_Confinement_Column
                                  : Program_Type::Vorticity_Confinement_Column_Large)
                      : Program_Type::Vorticity_Confinement_Column_Fine;
    // Taken from the chosen program and not from `walk`, so bindings and dispatch size match the
    // program even when a column walk fell back to the voxel one.
    const bool columns = p != Program_Type::Vorticity_Confinement;
    // Every setting of the list (nodes/solver_settings.hpp) as it stands:
    // set-up converted it already.
#define PYS_UPLOAD_SETTING(at, name, row, type, field, convert, check, uniform) set_uniform(ctx, p, uniform, s.field);
    // Expands to one set_uniform per listed setting, all on `p`; uniforms belong to a program, so
    // the choice above has to come first.
    NODES_VORTICITY_SETTINGS(PYS_UPLOAD_SETTING, PYS_NO_SETTING)
#undef PYS_UPLOAD_SETTING
    set_uniform_f32(ctx, p, "u_dt", s.advection_uniforms.sim.dt);
    set_uniform_i32x3(ctx, p, "size",
                      {static_cast<int32_t>(s.num_voxels[0]), static_cast<int32_t>(s.num_voxels[1]),
                       static_cast<int32_t>(s.num_voxels[2])});
    // Offset 1 is the curl that vorticity_field left in a chain and offset 0 the velocity it came
    // from, for the fine and the coarse grid alike. Both curl passes must therefore have run in
    // this step.
    const Texture_Binding textures[] = {
        {N::Velocity, 1}, {N::Velocity, 0}, {N::Advection, 0}, {N::Velocity_Coarse, 1}, {N::Velocity_Coarse, 0}};
    // The result lands in the current velocity texture, which is where the injection looks for it.
    const Texture_Binding images[] = {{N::Velocity, 0}};
    bind_textures(ctx, textures, images);
    if (!columns) {
        dispatch_over(ctx, p, N::Velocity);
        return;
    }
    // The column programs read their single texels through read-only images.
    texture_bind_image_read_only(ctx, N::Velocity, 1, 1);
    texture_bind_image_read_only(ctx, N::Velocity, 2, 0);
    texture_bind_image_read_only(ctx, N::Advection, 3, 0);
    dispatch_columns_over(ctx, p, N::Velocity);
}

void vorticles_injection(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Sim: Vorticles Injection");
    const Simulation_Context& s = ctx.sim_ctx;
    constexpr Program_Type p = Program_Type::Vorticles_Injection;
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.ssbo_vorticles);
    set_uniform_i32(ctx, p, "u_vorticles_count", s.vorticles_count);
    set_uniform_f32(ctx, p, "u_vorticles_ramp", s.vorticles_ramp);
    const Texture_Binding textures[] = {{N::Velocity, 0}};
    // The same list serves as sampled input and as image output: the pass adds to the current
    // velocity in place.
    bind_textures(ctx, textures, textures);
    dispatch_over(ctx, p, N::Velocity);
}

}  // namespace

void do_vorticity(Context& ctx, Vorticity_Walk walk) {
    BEGIN_OPENGL_BLOCK("Sim: Vorticity + Vorticles");
    const Simulation_Context& s = ctx.sim_ctx;
    // Negative strengths count as off.
    const bool confine = s.large_vorticity > 0 || s.vorticity > 0;
    // The flag alone is not enough: buffer name 0 means that no pool exists to bind.
    const bool vorticles = s.vorticles_active && s.ssbo_vorticles != 0;
    if (confine) {
        // The reduction must come before the large vorticity, which takes the curl of the coarse
        // velocity written here.
        velocity_reduction(ctx);
        vorticity_field(ctx, N::Velocity_Coarse, "Sim: Calculate Large Vorticity", walk);
        vorticity_field(ctx, N::Velocity, "Sim: Calculate Vorticity", walk);
    }
    // Running before the confinement lets the vorticles move with the velocity as it entered this
    // phase; their own push follows last, on top of the confined field.
    if (vorticles) vorticles_update(ctx);
    if (confine) vorticity_confinement(ctx, walk);
    if (vorticles) vorticles_injection(ctx);
}

}  // namespace pyrelith_simulator
