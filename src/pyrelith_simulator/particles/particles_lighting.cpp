/*
 * Runs two compute passes at render time: one lights the particles of the GPU pool, the other
 * composites the drawn particle layer with a ray-marched image. Lighting picks a shader variant by
 * shape stack depth, fills its uniforms from the simulation context, binds the pool buffers and
 * dispatches over trail groups. It takes the grid box and the distance key range from the same
 * helpers as the physics pass, so both describe the box and the camera to their shaders in the
 * same way. The merge takes Render_Particles as an input, so the particles have to be drawn before
 * it runs.
 */
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>

namespace pyrelith_simulator {

namespace {

using N = Texture_Name;

// Normal counts as one of the set, so the merge picks the background for it in the same way as for
// the two six-point layers.
bool six_point_layer(Render_Layer layer) {
    return layer == Render_Layer::Normal || layer == Render_Layer::SixPoints1 || layer == Render_Layer::SixPoints2;
}

}  // namespace

void do_GPU_particles_lighting(Context& ctx, Capture_Type capture_type) {
    // The shading set goes to every lighting tier, each declaring what it reads.
    const Shared_Uniforms shared;
    const Simulation_Context& sim = ctx.sim_ctx;
    const Particles_Data& pd = sim.particles_data;
    // This exit comes before the profiling block opens, so a purely volumetric scene or one
    // without particles records no lighting entry.
    if (!pd.has_particles || pd.main_rendering_mode == Main_Rendering_Mode::Volumetric) return;
    BEGIN_OPENGL_BLOCK("Particles: Lighting");
    const GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    texture_bind_texture(ctx, N::Shadow, 0, 0);
    texture_bind_texture(ctx, N::Gradient_Array_Texture, 1, 0);
    texture_bind_texture(ctx, N::Mip0, 2, 0);
    // The depth is that of the particles' shape list. The physics pass chooses by the colliders'
    // depth, so the two passes can run different tiers in the same frame.
    const std::optional<Program_Type> chosen = particles_lighting_program(sim.uniforms_distance_ops_particles_max_depth);
    // With no variant for the depth or an empty pool nothing is dispatched, and the particle
    // buffers keep what they held. The test has to come before `chosen` is dereferenced.
    if (!chosen || p.pool_size <= 0) return;
    const Program_Type program = *chosen;
    const Uniforms_Raymarch& rm = sim.uniforms_raymarch;
    const Grid_Box box = grid_box(sim);

    set_uniform_u32(ctx, program, "gradient_flags", sim.uniforms_gradients.gradient_flags);
    set_uniform_f32x3(ctx, program, "min_bounds", box.min_bounds);
    set_uniform_f32x3(ctx, program, "max_bounds", box.max_bounds);
    set_uniform_i32(ctx, program, "frame_count", static_cast<int32_t>(sim.frameID));
    set_uniform_i32(ctx, program, "frame_oddness", static_cast<int32_t>(sim.frame_oddness));
    // The shader gets the reciprocal: a multiplier of 2 arrives as 0.5, so the setting must not be
    // zero.
    set_uniform_f32(ctx, program, "lighting_quality_multiplier",
                    1.0f / static_cast<float>(sim.lighting_quality_multiplier));
    set_uniform_f32x4(ctx, program, "particles_modulation_color", sim.particles_modulation_color);
    set_uniform_f32x3(ctx, program, "color_fuel", rm.color_fuel);
    set_uniform_f32x4(ctx, program, "color_dense_smoke", rm.color_dense_smoke);
    set_uniform_f32x4(ctx, program, "color_thin_smoke", rm.color_thin_smoke);
    set_uniform_i32(ctx, program, "smoke_coloring_source", sim.smoke_coloring_source);
    set_uniform_f32(ctx, program, "smoke_remap_offset", sim.smoke_remap_offset);
    set_uniform_f32(ctx, program, "smoke_remap_scale", sim.smoke_remap_scale);
    set_uniform_f32(ctx, program, "smoke_remap_ramp", sim.smoke_remap_ramp);
    set_uniform_f32(ctx, program, "smoke_R_ramp", sim.smoke_R_ramp);
    set_uniform_f32(ctx, program, "smoke_G_ramp", sim.smoke_G_ramp);
    set_uniform_f32(ctx, program, "smoke_B_ramp", sim.smoke_B_ramp);
    set_uniform_f32(ctx, program, "scattering_intensity", rm.scattering_intensity);
    // The setting is scaled down by a hundred for the shader: 50 arrives as 0.5.
    set_uniform_f32(ctx, program, "powder_intensity", ctx.shading_ctx.powder_intensity * 0.01f);
    set_uniform_f32(ctx, program, "flames_alpha", rm.flames_alpha);
    for (const char* level : {"element_fuel_level", "element_smoke_level", "element_flames_level"})
        set_uniform_f32(ctx, program, level, 1.0f);
    // Captures of direct or ambient light must hold no emission, so the emissive share is switched
    // off for these two and stays at 1 for the rest.
    const bool light_only = capture_type == Capture_Type::Direct_Light || capture_type == Capture_Type::Ambient_Light;
    set_uniform_f32(ctx, program, "emissive_injection", light_only ? 0.0f : 1.0f);
    // A group size of 0 is raised to 1. The dispatch count below applies the same floor, and the
    // two must agree or the shader would split the pool differently from the dispatch.
    set_uniform_i32(ctx, program, "part_trail_group", static_cast<int32_t>(std::max<int64_t>(pd.part_trail_group, 1)));
    set_uniform_i32(ctx, program, "part_trail_folding", static_cast<int32_t>(pd.part_trail_folding));
    set_uniform_f32(ctx, program, "part_trail_inverted_ramp", pd.part_trail_inverted_ramp);
    set_uniform_f32(ctx, program, "part_trail_color_attenuation", pd.part_trail_color_attenuation);
    set_uniform_f32(ctx, program, "flames_remap_offset", rm.flames_remap_offset);
    set_uniform_f32(ctx, program, "flames_remap_scale", rm.flames_remap_scale);
    set_uniform_f32(ctx, program, "flames_remap_ramp", rm.flames_remap_ramp);
    set_uniform_bool(ctx, program, "flames_remap_clamp", rm.flames_remap_clamp);
    set_uniform_f32x4(ctx, program, "flames_Ramp_color", rm.flames_Ramp_color);
    set_uniform_i32(ctx, program, "flames_coloring_source", rm.flames_coloring_source);
    set_uniform_f32(ctx, program, "flames_masking_by_flames", rm.flames_masking_by_flames);
    set_uniform_f32(ctx, program, "flames_masking_by_density", rm.flames_masking_by_density);
    set_uniform_f32(ctx, program, "flames_R_ramp", rm.flames_R_ramp);
    set_uniform_f32(ctx, program, "flames_G_ramp", rm.flames_G_ramp);
    set_uniform_f32(ctx, program, "flames_B_ramp", rm.flames_B_ramp);
    set_uniform_f32(ctx, program, "blackbody_scale", rm.blackbody_scale);
    set_uniform_i32(ctx, program, "part_trail_type", static_cast<int32_t>(pd.part_trail_type));
    set_uniform_f32(ctx, program, "translucency_min", rm.translucency_min);
    set_uniform_f32(ctx, program, "translucency_scale", rm.translucency_scale);
    // `timestep` is used as a rate: 60 gives a delta of about 0.0167. Zero or a negative value
    // sends 0 instead of dividing by it.
    set_uniform_f32(ctx, program, "delta_time", sim.timestep > 0 ? 1.0f / sim.timestep : 0.0f);
    set_uniform_u32(ctx, program, "pool_size", static_cast<uint32_t>(p.pool_size));

    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_limited);
    upload_storage_records(2, p.ssbo_emitter, sim.gpu_particles_emitters_data.data(),
                           sim.gpu_particles_emitters_data.size(), sizeof(GPU_Particle_Emitter));

    // The sort at draw time depends on distance keys, so the range is worked out from the current
    // camera here and not carried over from the physics pass.
    const Distance_Key_Range keys = distance_key_range(sim);
    set_uniform_f32x3(ctx, program, "camera_position_fixed", keys.camera_position);
    set_uniform_f32x3(ctx, program, "camera_forward", sim.cam_f);
    set_uniform_f32(ctx, program, "min_dist", keys.min_dist);
    set_uniform_f32(ctx, program, "inv_range_dist", keys.inv_range_dist);
    // Only whole trail groups are counted: a pool of 1000 records in groups of 8 gives 125, and a
    // pool of 1003 still gives 125.
    const int64_t groups = p.pool_size / std::max<int64_t>(pd.part_trail_group, 1);
    execute_compute(ctx, program, static_cast<uint32_t>(groups), 1, 1, true);
}

void do_GPU_particles_merge(Context& ctx, bool over_fluid, Texture_Name source, Texture_Name target,
                            int64_t source_offset, int64_t target_offset, float enforce_blank_alpha) {
    BEGIN_OPENGL_BLOCK(over_fluid ? "Render: Merging particles with raytracer"
                                  : "Render: Merging particles+raytracer with background");
    const Simulation_Context& sim = ctx.sim_ctx;
    texture_bind_texture(ctx, source, 0, source_offset);
    texture_bind_texture(ctx, N::Render_Particles, 1, 0);
    texture_bind_image(ctx, target, 0, target_offset);
    // The particle layer is bound twice, as a sampled texture on unit 1 and as an image on unit 1;
    // texture and image units are numbered separately, so the two do not collide.
    texture_bind_image(ctx, N::Render_Particles, 1, 0);
    constexpr Program_Type program = Program_Type::Particles_Soit_Merge;
    do_update_uniforms_raymarch(ctx, program, sim.uniforms_raymarch);
    do_update_uniforms_postprocess(ctx, program, sim.uniforms_postprocess);
    set_uniform_i32(ctx, program, "mode", over_fluid ? 0 : 1);
    set_uniform_bool(ctx, program, "alpha_blend", true);
    // Over the fluid the caller's value is ignored and 0 is sent; it counts only when merging with
    // the background.
    set_uniform_f32(ctx, program, "enforce_blank_alpha", over_fluid ? 0.0f : enforce_blank_alpha);
    const Render_Layer layer = sim.uniforms_raymarch.render_layer;
    set_uniform_bool(ctx, program, "rendering_depth", layer == Render_Layer::Depth);
    // White is asked for only when the layer is in the six-point set and the capture did not
    // choose a black background.
    set_uniform_bool(ctx, program, "sixpoint_white_background",
                     six_point_layer(layer) && !sim.capture_data.six_points_black_background);
    // Negative sizes are raised to 0 before the unsigned cast, since -1 would otherwise turn into
    // 4294967295.
    execute_compute(ctx, program, static_cast<uint32_t>(std::max<int64_t>(sim.render_size[0], 0)),
                    static_cast<uint32_t>(std::max<int64_t>(sim.render_size[1], 0)), 1, true);
}

}  // namespace pyrelith_simulator
