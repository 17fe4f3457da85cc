/*
 * Renders a capture image lit from one direction at a time, either three of the six directions of
 * a six-point map or all six for a normal map. For each direction it refreshes the density mips,
 * relights the Shadow volume with a single white light, marches the volume into its own image of
 * the output chain and merges the particles. When the loop is done the per-direction images are
 * assembled into the final one. The render settings are borrowed and overridden for the duration
 * of the call, and Shadow is relit by each direction, so the directions cannot be reordered within
 * a step or run side by side.
 */
#include "pyrelith_simulator/render/capture_render.hpp"

#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"
#include "pyrelith_simulator/particles/particles_render.hpp"
#include "pyrelith_simulator/render/capture_composition.hpp"
#include "pyrelith_simulator/render/lighting.hpp"
#include "pyrelith_simulator/render/lighting_mips.hpp"
#include "pyrelith_simulator/render/raymarch.hpp"
#include "pyrelith_simulator/render/shape_display.hpp"
#include "pyrelith_simulator/solver/masking.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <cmath>

namespace pyrelith_simulator {

namespace {

// The negated test catches a NaN length as well as a zero one, and both give the zero vector
// instead of a division that spreads NaNs. (3, 0, 4) has length 5 and gives (0.6, 0, 0.8).
std::array<float, 3> normalised(const f32x3& v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0f)) return {0, 0, 0};
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Null entries in the list are skipped, and a model counts only once its data is uploaded.
bool any_model_uploaded(const Simulation_Context& sim) {
    for (const Model* m : sim.models)
        if (m && m->uploaded) return true;
    return false;
}

// The one white directional light of a direction. The uniforms the relight
// does not choose itself take the values the lighting pass gives them for the
// current settings, so a map rendered before any viewport frame (a headless
// export) is lit like one rendered after it; the shadow-only modes a shape
// shadow capture may have left switched on are switched off.
void set_sixpoint_light(Context& ctx, std::array<float, 3> dir, float attenuation) {
    const Simulation_Context& sim = ctx.sim_ctx;
    constexpr Program_Type p = Program_Type::Lighting_Simple;
    const Lighting_Common_Uniforms common = lighting_common_uniforms(sim, ctx.shading_ctx);
    set_uniform_i32(ctx, p, "simulation_mode", common.simulation_mode);
    set_uniform_f32(ctx, p, "spread", common.spread);
    set_uniform_f32x3(ctx, p, "extinction_color", common.extinction_color);
    set_uniform_f32(ctx, p, "powder_intensity", common.powder_intensity);
    set_uniform_f32(ctx, p, "mopf_attenuation", common.mopf_attenuation);
    set_uniform_f32(ctx, p, "mopf_contribution", common.mopf_contribution);
    set_uniform_f32(ctx, p, "mopf_phase_attenuation", common.mopf_phase_attenuation);
    set_uniform_f32(ctx, p, "mopf_phase_excentricity", common.mopf_phase_excentricity);
    set_uniform_i32(ctx, p, "mopf_octaves", common.mopf_octaves);
    set_uniform_f32(ctx, p, "masking_low_freq", common.masking_low_freq);
    set_uniform_f32(ctx, p, "masking_med_freq", common.masking_med_freq);
    set_uniform_f32(ctx, p, "masking_hi_freq", common.masking_hi_freq);
    set_uniform_f32(ctx, p, "masking_normalization", common.masking_normalization);
    set_uniform_bool(ctx, p, "pure_shadow", false);
    set_uniform_bool(ctx, p, "occlusion_cache", false);
    set_uniform_f32x3(ctx, p, "dir", dir);
    set_uniform_bool(ctx, p, "initial_pass", true);
    set_uniform_i32(ctx, p, "light_mode", 0);
    set_uniform_f32x3(ctx, p, "light_position", {0, 0, 0});
    // A fraction, not a percentage: sixpoint_attenuation has already multiplied the setting by
    // 0.01.
    set_uniform_f32(ctx, p, "shadowing_intensity", attenuation);
    set_uniform_f32(ctx, p, "shapes_shadowing_intensity", 1.0f);
    set_uniform_f32(ctx, p, "max_shadow_density", ctx.shading_ctx.max_shadow_density);
    set_uniform_f32x3(ctx, p, "viewdir", {sim.cam_f[0], sim.cam_f[1], sim.cam_f[2]});
    // The camera position is measured from the centre of the box, so half the voxel count moves it
    // to an origin at the corner: with 64 voxels, a position of 10 becomes 42.
    set_uniform_f32x3(ctx, p, "viewpos",
                      {static_cast<float>(sim.num_voxels[0]) * 0.5f + sim.cam_pos[0],
                       static_cast<float>(sim.num_voxels[1]) * 0.5f + sim.cam_pos[1],
                       static_cast<float>(sim.num_voxels[2]) * 0.5f + sim.cam_pos[2]});
    set_uniform_f32x3(ctx, p, "light_color", {0.5f, 0.5f, 0.5f});
    set_uniform_bool(ctx, p, "force_complete_lighting", sim.particles_data.has_particles || any_model_uploaded(sim));
    set_uniform_f32(ctx, p, "light_inherit_sun", 0.0f);
    // Matches the lighting_quality_multiplier of 1 that render_sixpoint_image sets for the
    // marches; one must not change without the other.
    set_uniform_i32(ctx, p, "quality_multiplier", 1);
    // This factor and the next are reciprocals and have to stay so if either is changed.
    set_uniform_f32(ctx, p, "upscale", 1.0f);
    set_uniform_f32(ctx, p, "inverse_upscale", 1.0f);
}

}  // namespace

// The index must lie in 0 to 5 and is not checked. Pairs share an axis, the even index pointing
// along it and the odd one against it: x, y and z in world space, otherwise the camera's right, up
// and forward.
std::array<float, 3> sixpoint_light_direction(int index, const Uniforms_Raymarch& block, bool world_space) {
    if (world_space) {
        static constexpr std::array<std::array<float, 3>, 6> world{
            {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
        return world[static_cast<size_t>(index)];
    }
    // Index 3, for example, picks cam_u here and is negated below because it is odd, which gives
    // the camera's down direction.
    const f32x3& axis = index < 2 ? block.cam_r : index < 4 ? block.cam_u : block.cam_f;
    std::array<float, 3> d = normalised(axis);
    if (index % 2 == 1)
        for (float& c : d) c = -c;
    return d;
}

// A normal map has its own single setting and ignores the per-direction ones. The settings are
// percentages, so 60 becomes 0.6.
float sixpoint_attenuation(int index, const Capture_Data& capture, bool normal_map) {
    if (normal_map) return capture.normal_global_att_pc * 0.01f;
    if (!capture.six_points_per_direction_params) return capture.six_points_global_att_pc * 0.01f;
    // The order has to match the indices of sixpoint_light_direction: right, left, up, down,
    // front, back.
    const std::array<float, 6> per_direction{capture.six_points_global_att_pc_rg, capture.six_points_global_att_pc_lt,
                                             capture.six_points_global_att_pc_up, capture.six_points_global_att_pc_dn,
                                             capture.six_points_global_att_pc_fr, capture.six_points_global_att_pc_bk};
    return per_direction[static_cast<size_t>(index)] * 0.01f;
}

// First and last index, both inclusive. The six-point directions are split over two images of
// three, and a normal map needs all six at once.
Sixpoint_Directions sixpoint_directions(bool normal_map, bool bbf) {
    if (normal_map) return {0, 5};
    return bbf ? Sixpoint_Directions{3, 5} : Sixpoint_Directions{0, 2};
}

// Returns Shape_Stack_Too_Deep from inside the loop, before anything is assembled; the output must
// then be discarded, as it may hold some directions only.
Render_Status render_sixpoint_image(Context& ctx, Texture_Name output, std::array<int32_t, 2> output_size,
                                    bool normal_map, bool bbf, std::array<float, 2> image_size,
                                    std::array<float, 2> camera_pixel_offset) {
    using N = Texture_Name;
    Simulation_Context& sim = ctx.sim_ctx;
    const Capture_Data& cap = sim.capture_data;
    const bool has_particles = sim.particles_data.has_particles;
    BEGIN_OPENGL_BLOCK("Export: Render Sixpoint Image");

    const Render_Layer layer =
        normal_map ? Render_Layer::Normal : (bbf ? Render_Layer::SixPoints2 : Render_Layer::SixPoints1);
    const Program_Type volume_program = capture_volume_program(sim.simulation_mode, has_particles, true);
    const float density_boost = normal_map ? cap.normal_density_boost : cap.six_points_density_boost;

    // Constructed before the overrides and the quality change below, and held until the function
    // returns, the early return included.
    const Borrowed_Render_Uniforms borrowed(sim);
    raymarch_overrides_for_sixpoint(sim.uniforms_raymarch, layer, sim.raymarch_accelerator_mip);
    // Each direction relights Shadow at full resolution; the ray marches must
    // read it at the same resolution, not at the viewport's reduced one.
    sim.lighting_quality_multiplier = 1;

    do_mip0(ctx, false, true, false);
    do_mip_fill_accelerator(ctx);
    do_mip_inject_colliders(ctx, false, false, ctx.gpu_particles_ctx);
    do_mip1(ctx);
    do_mip2(ctx);
    do_mip3(ctx);
    do_mip_bloom(ctx);

    Texture_Swap_Chain& out = ctx.textures[static_cast<size_t>(output)];
    const Sixpoint_Directions directions = sixpoint_directions(normal_map, bbf);
    const bool world_space = cap.six_points_world_space && !normal_map;
    for (int index = directions.first; index <= directions.last; ++index) {
        // The directions take offsets 1 to 6 of the output chain. Offset 0 stays free for the
        // image that the marches below read as the shapes and background.
        const int64_t image_offset = index + 1;
        const std::array<float, 3> dir = sixpoint_light_direction(index, sim.uniforms_raymarch, world_space);
        const float attenuation = sixpoint_attenuation(index, cap, normal_map);

        // The particle shadow is injected and mip0 to mip3 are refilled anew for each direction,
        // before the light dispatch further down reads those mips.
        do_inject_shadow_particles(ctx);
        do_mip0(ctx, true, false, true);
        do_mip1(ctx);
        do_mip2(ctx);
        do_mip3(ctx);

        set_sixpoint_light(ctx, dir, attenuation);
        do_mask(ctx, true, static_cast<float>(sim.simulation_time), density_boost);

        {
            BEGIN_OPENGL_BLOCK("Render: Sixpoint Light");
            const Texture_Binding textures[] = {{N::Advection, 1}, {N::Mip0, 0},   {N::Mip1, 0},   {N::Mip2, 0},
                                                {N::Mip3, 0},      {N::Advection, 1}, {N::Shadow, 0}, {N::Render_Sky_Palette, 0}};
            const Texture_Binding images[] = {{N::Shadow, 0}};
            bind_textures(ctx, textures, images);
            // One invocation per texel of Shadow, so the light's resolution follows that texture's
            // current size.
            const auto& s = ctx.textures[static_cast<size_t>(N::Shadow)].size;
            execute_compute(ctx, Program_Type::Lighting_Simple, static_cast<uint32_t>(s[0]),
                            static_cast<uint32_t>(s[1]), static_cast<uint32_t>(s[2]), true);
        }

        const bool soit = raymarch_soit_active(sim, ctx.gpu_particles_ctx.compact_particle_count);
        if (has_particles) {
            do_GPU_particles_lighting(ctx, cap.capture_type);
            // With the switch off, shapes_displayed is false: do_preraymarch_sdf dispatches
            // nothing and do_raymarch_sdf just copies the background to offset 0. The switch stays
            // off for the final march of this direction and for the directions that follow.
            sim.uniforms_raymarch.show_shapes = false;
            const std::optional<Program_Type> shapes = shape_display_program(sim, 0);
            // Checked even though the copy needs no shape program, so a stack that is too deep
            // fails the capture.
            if (!shapes) return Render_Status::Shape_Stack_Too_Deep;
            do_preraymarch_sdf(ctx);
            Raymarch_SDF_Options o;
            o.render_emissive = 0.0f;
            o.render_scattering = 0.0f;
            do_raymarch_sdf(ctx, *shapes, output, 1, 0, o);
            ctx.gpu_particles_ctx.soit_cooldown = 10;
            // This march has six_points and enable_rendering off and comes before the particles
            // are drawn. The march after this block targets the same offset with both switched on.
            do_raymarch_volume(ctx, volume_program, &out, 0, image_offset, 0, image_size, camera_pixel_offset, 0.0f,
                               0.0f, 0.0f, {0, 0, 0, 0}, 0.0f, 1.0f, sim.debug_data.show_masking, 1.0f, 0.0f, false,
                               false, false, soit);
            Particles_Render_Switches sw;
            sw.is_capture = true;
            sw.shapes_shown = false;
            sw.do_soit = true;
            sw.lowres_soit = false;
            sw.force_hq = true;
            sw.soit_occluded = cap.volume_occludes_particles;
            sw.render_volume = cap.volume_rendered;
            sw.render_particles = cap.particles_rendered;
            do_render_translucent_particles(cap.capture_type, ctx, output, N::Render_Particles, 0, 0, sw);
        }

        // A holdout keeps the shapes in the march but gives them an alpha of 0, so they leave a
        // gap in the image.
        const float sdf_alpha = cap.shapes_rendering == Shape_Rendering_Mode::Holdout ? 0.0f : 1.0f;
        do_raymarch_volume(ctx, volume_program, &out, 0, image_offset, 0, image_size, camera_pixel_offset, 0.0f, 0.0f,
                           0.0f, {0, 0, 0, 0}, sdf_alpha, 1.0f, false, 1.0f, 0.0f, true, true, false, soit);

        if (has_particles) {
            do_GPU_particles_merge(ctx, true, output, output, image_offset, image_offset);
            Texture_Swap_Chain& particles = ctx.textures[static_cast<size_t>(N::Render_Particles)];
            // The clear belongs between the two merges: the first call runs with the particles
            // just rendered, the second with that image emptied, so moving it changes what each of
            // them gets.
            texture_chain_clear(&particles, particles.current_index);
            do_GPU_particles_merge(ctx, false, output, output, image_offset, image_offset);
        }
    }

    // Runs after the last direction and gets the same two flags that chose the directions, so it
    // can tell which offsets were filled.
    do_assemble_sixpoints(ctx, output, output_size, normal_map, bbf);
    return Render_Status::Rendered;
}

}  // namespace pyrelith_simulator
