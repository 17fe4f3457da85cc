#include "pyrelith_simulator/render/lighting_mips.hpp"

#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {

using N = Texture_Name;
using P = Program_Type;

// The variant of a family whose _2, _4, _8 and _16 programs are consecutive.
std::optional<P> tier_variant(P first, int64_t depth) {
    switch (shape_stack_tier(depth)) {
        case 2: return first;
        case 4: return static_cast<P>(static_cast<int>(first) + 1);
        case 8: return static_cast<P>(static_cast<int>(first) + 2);
        case 16: return static_cast<P>(static_cast<int>(first) + 3);
        default: return std::nullopt;
    }
}

int64_t shape_depth(const Simulation_Context& sim) {
    return std::max(sim.uniforms_distance_ops_max_depth, sim.uniforms_distance_ops_colliders_max_depth);
}

std::array<uint32_t, 3> chain_size(const Context& ctx, N name) {
    const auto& s = ctx.textures[static_cast<size_t>(name)].size;
    return {static_cast<uint32_t>(std::max(s[0], 0)), static_cast<uint32_t>(std::max(s[1], 0)),
            static_cast<uint32_t>(std::max(s[2], 0))};
}

void dispatch_over(Context& ctx, P program, N size_of) {
    const auto n = chain_size(ctx, size_of);
    execute_compute(ctx, program, n[0], n[1], n[2], true);
}

// The colliders, the emitters below their count and "emitterCount".
void upload_shape_uniforms(Context& ctx, P program) {
    const Simulation_Context& sim = ctx.sim_ctx;
    do_update_uniforms_shapes(ctx, program, sim.collision_uniforms, sim.advection_uniforms_limited);
}

// Storage bindings 0 .. 3: emitter and collider shape records, shape
// particles (refilled from the simulation context) and the particle
// accumulation grid (read as the particle passes left it).
void bind_shape_buffers(const Simulation_Context& sim, const GPU_Particles_Context& particles) {
    upload_shape_records(sim);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, particles.ssbo_accumulation);
}

void set_accumulation_size(Context& ctx, P program, const GPU_Particles_Context& particles) {
    const auto& a = particles.ssbo_accumulation_size;
    set_uniform_i32x3(ctx, program, "voxel_size", a);
    const int64_t count = static_cast<int64_t>(std::max(a[0], 0)) * std::max(a[1], 0) * std::max(a[2], 0);
    set_uniform_u32(ctx, program, "voxel_count", static_cast<uint32_t>(std::min<int64_t>(count, UINT32_MAX)));
}

bool lit_particles_inject_occlusion(const Simulation_Context& sim) {
    return std::any_of(sim.particles_emitters_data.begin(), sim.particles_emitters_data.end(), [](const auto& e) {
        return e.part_inject_occlusion && e.part_type == Particle_Type::Lit;
    });
}

// The fire colour settings of the ray-march block, and the smoke colours as
// the simulation context holds them.
void set_volume_colour_uniforms(Context& ctx, P program) {
    const Simulation_Context& sim = ctx.sim_ctx;
    do_update_uniforms_raymarch(ctx, program, sim.uniforms_raymarch);
    set_uniform_f32x4(ctx, program, "color_thin_smoke", sim.color_thin_smoke);
    set_uniform_f32x4(ctx, program, "color_dense_smoke", sim.color_dense_smoke);
    set_uniform_i32(ctx, program, "smoke_coloring_source", sim.smoke_coloring_source);
    set_uniform_f32(ctx, program, "smoke_remap_offset", sim.smoke_remap_offset);
    set_uniform_f32(ctx, program, "smoke_remap_scale", sim.smoke_remap_scale);
    set_uniform_f32(ctx, program, "smoke_remap_ramp", sim.smoke_remap_ramp);
    set_uniform_f32(ctx, program, "smoke_remap_offset_temp", sim.smoke_remap_offset_temp);
    set_uniform_f32(ctx, program, "smoke_remap_scale_temp", sim.smoke_remap_scale_temp);
    set_uniform_bool(ctx, program, "smoke_remap_by_temp", sim.smoke_remap_by_temp);
    set_uniform_f32(ctx, program, "smoke_R_ramp", sim.smoke_R_ramp);
    set_uniform_f32(ctx, program, "smoke_G_ramp", sim.smoke_G_ramp);
    set_uniform_f32(ctx, program, "smoke_B_ramp", sim.smoke_B_ramp);
    set_uniform_u32(ctx, program, "gradient_flags", sim.uniforms_gradients.gradient_flags);
}

// Texture units first .. first + 7: the imported models' distance fields and
// masks, as the shape walkers sample them.
void bind_model_textures(Context& ctx, uint32_t first) {
    for (uint32_t i = 0; i < 4; ++i) {
        texture_bind_texture(ctx, animation_sdf_velocity_textures[i], first + i, 0);
        texture_bind_texture(ctx, animation_mask_textures[i], first + 4 + i, 0);
    }
}

// 2 x 2 x 2 average of `source` into `target`, over the target's size.
void reduce(Context& ctx, N source, N target) {
    const Texture_Binding textures[] = {{source, 0}};
    const Texture_Binding images[] = {{target, 0}};
    bind_textures(ctx, textures, images);
    dispatch_over(ctx, P::Mip_Reduction, target);
}

// Whether a filtered tap of the texture at `offset` beyond its edge repeats the
// edge texel (clamp to edge) rather than reading the zero border.
bool texture_repeats_edge(const Context& ctx, N name, int64_t offset) {
    GLint wrap = 0;
    glGetTextureParameteriv(static_cast<GLuint>(chain_handle_at(ctx.textures[static_cast<size_t>(name)], offset)),
                            GL_TEXTURE_WRAP_S, &wrap);
    return wrap == GL_CLAMP_TO_EDGE;
}

}  // namespace

float scattering_blur_radius(float radius) {
    if (!(radius > 0.0f)) return 0.0f;  // also NaN
    return std::min(radius, max_scattering_blur_radius);
}

bool shadow_casters_present(const Simulation_Context& sim) {
    const int colliders = std::clamp(sim.collision_uniforms.colliderCount, 0, max_uniform_colliders);
    for (int i = 0; i < colliders; ++i)
        if (has_flag(sim.collision_uniforms.collider[static_cast<size_t>(i)].flags, Advect_Collider_Flags::SHADOW_CASTER))
            return true;
    const int emitters = std::clamp(sim.advection_uniforms_limited.emitterCount, 0, max_uniform_emitters);
    for (int n = 0; n < emitters; ++n)
        if (has_flag(sim.advection_uniforms_limited.emitter[static_cast<size_t>(n)].flags,
                     Advect_Emitter_Flags::SHADOW_CASTER))
            return true;
    return false;
}

bool occlusion_mip_may_hold_shape_shadow(const Simulation_Context& sim) {
    // A stack too deep leaves the mip as it was, whatever it holds.
    return shadow_casters_present(sim) || lit_particles_inject_occlusion(sim) ||
           !mip_reduction_convert_program(shape_depth(sim));
}

std::optional<Program_Type> mip_reduction_convert_program(int64_t depth) {
    return tier_variant(P::Mip_Reduction_Convert_2, depth);
}

std::optional<Program_Type> mip_inject_colliders_program(int64_t depth) {
    return tier_variant(P::Mip_Inject_Colliders_2, depth);
}

bool mip_injection_changes_light(const Simulation_Context& sim, float shadowing_intensity, float particle_light) {
    if (shadowing_intensity != 1.0f || particle_light != 0.0f) return true;
    const auto lit = [](const f32x3& c) { return c[0] != 0.0f || c[1] != 0.0f || c[2] != 0.0f; };
    const int colliders = std::clamp(sim.collision_uniforms.colliderCount, 0, max_uniform_colliders);
    for (int i = 0; i < colliders; ++i) {
        const Uniforms_Advect_Collider& c = sim.collision_uniforms.collider[static_cast<size_t>(i)];
        if (has_flag(c.flags, Advect_Collider_Flags::SHADOW_CASTER)) return true;
        if (has_flag(c.flags, Advect_Collider_Flags::COLLIDER_EMIT_LIGHT) && lit(c.collider_emissive)) return true;
    }
    const int emitters = std::clamp(sim.advection_uniforms_limited.emitterCount, 0, max_uniform_emitters);
    for (int n = 0; n < emitters; ++n) {
        const Uniforms_Advect_Emitter& e = sim.advection_uniforms_limited.emitter[static_cast<size_t>(n)];
        if (has_flag(e.flags, Advect_Emitter_Flags::SHADOW_CASTER) || lit(e.emitter_emissive)) return true;
    }
    return false;
}

namespace {

// The mask's filtered taps once per block corner of Mip0 (one more than Mip0
// per axis) into `Context::accelerator_corners`, bound as read-only image 4.
void build_accelerator_corners(Context& ctx) {
    const auto& m = ctx.textures[static_cast<size_t>(N::Mip0)].size;
    const std::array<int32_t, 3> size{m[0] + 1, m[1] + 1, m[2] + 1};
    if (ctx.accelerator_corners == 0 || ctx.accelerator_corners_size != size) {
        if (ctx.accelerator_corners != 0) glDeleteTextures(1, &ctx.accelerator_corners);
        glCreateTextures(GL_TEXTURE_3D, 1, &ctx.accelerator_corners);
        glTextureStorage3D(ctx.accelerator_corners, 1, GL_R32F, size[0], size[1], size[2]);
        ctx.accelerator_corners_size = size;
    }
    const Texture_Binding textures[] = {{N::Advection, 1}};
    bind_textures(ctx, textures, {});
    glBindImageTexture(0, ctx.accelerator_corners, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R32F);
    ctx.current_image_unit_handle[0] = 0;  // bound outside the chains' bookkeeping
    execute_compute(ctx, P::Mip_Accelerator_Corners, static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1]),
                    static_cast<uint32_t>(size[2]), true);
    glBindImageTexture(4, ctx.accelerator_corners, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R32F);
    ctx.current_image_unit_handle[4] = 0;
}

// The first mip; with `accelerator` (occlusion mode only) the occlusion build
// that also fills the empty-space mask.
void mip0_pass(Context& ctx, bool occlusion_mode, bool six_point_mode, bool no_flame_light, bool accelerator) {
    BEGIN_OPENGL_BLOCK(occlusion_mode ? "Render: Mip0" : "Render: Mip0 Scatter");
    const Simulation_Context& sim = ctx.sim_ctx;
    const std::optional<P> chosen = mip_reduction_convert_program(shape_depth(sim));
    if (!chosen) return;
    // The scatter modes evaluate no shape: one program of their own serves
    // every stack depth; so does the occlusion mode when nothing casts a
    // shadow into it.
    const bool shadowed = shadow_casters_present(sim) || lit_particles_inject_occlusion(sim);
    const P program = !occlusion_mode ? P::Mip_Reduction_Convert_Scatter
                      : shadowed      ? *chosen
                                      : P::Mip_Reduction_Convert_Unshadowed;
    if (occlusion_mode) {
        // Picked before any uniform is set on it.
        const int64_t build[] = {default_program_mapping[static_cast<size_t>(program)].consts[0], accelerator ? 1 : 0};
        select_program_consts(ctx, program, build);
        upload_shape_uniforms(ctx, program);
        set_uniform_bool(ctx, program, "any_shadow_caster", shadow_casters_present(sim));
    }
    const int32_t convert_mode = occlusion_mode ? 1 : six_point_mode ? 3 : 2;
    set_uniform_i32(ctx, program, "convert_mode", convert_mode);
    const GPU_Particles_Context& particles = ctx.gpu_particles_ctx;
    bind_shape_buffers(sim, particles);

    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    set_volume_colour_uniforms(ctx, program);
    set_uniform_i32(ctx, program, "simulation_mode", static_cast<int32_t>(sim.simulation_mode));
    set_uniform_bool(ctx, program, "inject_occlusion", lit_particles_inject_occlusion(sim));
    set_accumulation_size(ctx, program, particles);
    set_uniform_f32(ctx, program, "flames_contribution_scattering",
                    no_flame_light ? 0.0f : sim.flames_contribution_to_scattering);
    set_uniform_f32(ctx, program, "direct_contribution_scattering", sim.direct_contribution_to_scattering);
    set_uniform_i32(ctx, program, "lighting_quality_multiplier", sim.lighting_quality_multiplier);

    // The volume is read through read-only image unit 3; the mask's taps
    // through image unit 4.
    if (accelerator) build_accelerator_corners(ctx);
    const Texture_Binding textures[] = {{N::Invalid, 1}, {N::Shadow, 0}, {N::Gradient_Array_Texture, 0}};
    const Texture_Binding images[] = {{N::Mip0, 0}, {N::Mip0_Adv, 0}, {N::Mip0_Ext, 0}};
    bind_textures(ctx, textures, images);
    texture_bind_image_read_only(ctx, N::Advection, 3, 1);
    bind_model_textures(ctx, 3);
    dispatch_over(ctx, program, N::Mip0);
}

}  // namespace

void do_mip0(Context& ctx, bool occlusion_mode, bool six_point_mode, bool no_flame_light) {
    mip0_pass(ctx, occlusion_mode, six_point_mode, no_flame_light, false);
}

void do_mip0_with_accelerator(Context& ctx, bool no_flame_light) {
    // One pass when the mask is Mip0_Adv at Mip0's size and Mip0 is built;
    // the two passes otherwise.
    const bool upscaled = ctx.sim_ctx.upscaling != Upscaler_Setting::None;
    const bool built = mip_reduction_convert_program(shape_depth(ctx.sim_ctx)).has_value();
    if (!upscaled && built && chain_size(ctx, N::Mip0_Adv) == chain_size(ctx, N::Mip0)) {
        mip0_pass(ctx, true, false, no_flame_light, true);
        return;
    }
    do_mip0(ctx, true, false, no_flame_light);
    do_mip_fill_accelerator(ctx);
}

void do_mip_fill_accelerator(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Mip Accelerator Fill");
    const bool upscaled = ctx.sim_ctx.upscaling != Upscaler_Setting::None;
    const Texture_Binding textures[] = {{upscaled ? N::Advection_Upscaled : N::Advection, 1}};
    const Texture_Binding images[] = {{upscaled ? N::Mip_Adv_Upscale : N::Mip0_Adv, 0}};
    bind_textures(ctx, textures, images);
    dispatch_over(ctx, P::Mip_Fill_Accelerator, upscaled ? N::Mip_Adv_Upscale : N::Mip0);
}

void do_mip1(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Render: Mip1");
    reduce(ctx, N::Mip0, N::Mip1);
}

void do_mip2(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Render: Mip2");
    reduce(ctx, N::Mip1, N::Mip2);
}

void do_mip_inject_colliders(Context& ctx, bool no_shape_emission, bool no_particle_light,
                             GPU_Particles_Context& particles) {
    const Shading_Context& shading = ctx.shading_ctx;
    if (!shading.has_shading) return;
    BEGIN_OPENGL_BLOCK("Render: Mip Inject Colliders");
    const Simulation_Context& sim = ctx.sim_ctx;
    const std::optional<P> chosen = mip_inject_colliders_program(shape_depth(sim));
    if (!chosen) return;
    const P program = *chosen;
    const float shadowing = shading.shadowing_intensity * 0.01f;
    const bool particle_light = sim.particles_data.has_particles && !no_particle_light;
    const float particle_contribution = particle_light ? sim.particles_contribution_to_scattering : 0.0f;
    if (!mip_injection_changes_light(sim, shadowing, particle_contribution)) return;
    upload_shape_uniforms(ctx, program);
    bind_shape_buffers(sim, particles);

    const Texture_Binding textures[] = {{N::Mip0, 0}};
    const Texture_Binding images[] = {{N::Mip0, 0}};
    bind_textures(ctx, textures, images);
    bind_model_textures(ctx, 1);

    set_uniform_i32(ctx, program, "level", 0);
    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    set_uniform_f32(ctx, program, "shapes_shadowing_intensity",
                    sim.capture_data.shapes_cast_shadows ? shading.shapes_shadowing_intensity * 0.01f : 0.0f);
    set_uniform_f32(ctx, program, "shadowing_intensity", shadowing);
    set_uniform_f32(ctx, program, "shapes_emissive_intensity", no_shape_emission ? 0.0f : 1.0f);
    set_uniform_f32(ctx, program, "particles_contribution_to_scattering", particle_contribution);
    set_uniform_i32(ctx, program, "simulation_mode", static_cast<int32_t>(sim.simulation_mode));
    set_uniform_i32x3(ctx, program, "voxel_size", particles.ssbo_accumulation_size);
    dispatch_over(ctx, program, N::Mip0);
}

void do_mip_bloom(Context& ctx) {
    const Shading_Context& shading = ctx.shading_ctx;
    static constexpr N levels[] = {N::Mip0, N::Mip1, N::Mip2, N::Mip3};
    {
        BEGIN_OPENGL_BLOCK("Render: Mip Bloom Blur");
        const float radius = scattering_blur_radius(shading.scattering_radius);
        const float attenuation = 1.0f - shading.scattering_attenuation;
        const f32x3 occlusion{(1.0f - shading.scattering_tinting[0]) * shading.scattering_occlusion,
                              (1.0f - shading.scattering_tinting[1]) * shading.scattering_occlusion,
                              (1.0f - shading.scattering_tinting[2]) * shading.scattering_occlusion};
        // One dispatch per axis blurs the four levels: their 8 x 8 x 8 work
        // groups in one list, each level's after the previous one's.
        int32_t groups = 0;
        std::array<int32_t, 3> first_group{};
        for (size_t l = 0; l < 4; ++l) {
            if (l > 0) first_group[l - 1] = groups;
            const auto n = chain_size(ctx, levels[l]);
            groups += static_cast<int32_t>(((n[0] + 7) / 8) * ((n[1] + 7) / 8) * ((n[2] + 7) / 8));
        }
        // X reads each level's current texture and writes the other one, Y
        // writes back, Z writes the other one again: each level ends blurred
        // in its offset-1 texture.
        struct Axis {
            P program;
            int64_t from, to;
        };
        static constexpr Axis axes[] = {{P::Mip_Blur_Levels_X, 0, 1}, {P::Mip_Blur_Levels_Y, 1, 0}, {P::Mip_Blur_Levels_Z, 0, 1}};
        for (const Axis& a : axes) {
            set_uniform_f32(ctx, a.program, "radius", radius);
            set_uniform_f32(ctx, a.program, "distance_attenuation", attenuation);
            set_uniform_f32x3(ctx, a.program, "occlusion", occlusion);
            set_uniform_i32x3(ctx, a.program, "level_first_group", first_group);
            for (uint32_t l = 0; l < 4; ++l) {
                texture_bind_image(ctx, levels[l], l, a.to);
                texture_bind_image_read_only(ctx, levels[l], 4 + l, a.from);
            }
            if (a.program == P::Mip_Blur_Levels_Z) texture_bind_texture(ctx, N::Mip0_Ext, 2, 0);
            execute_compute(ctx, a.program, static_cast<uint32_t>(groups) * 8, 8, 8, true);
        }
    }
    BEGIN_OPENGL_BLOCK("Render: Mip Bloom Mixing");
    // The blurred levels (offset 1) through read-only images 1 .. 4; the
    // program repeats a level's edge beyond it where the level's filter would.
    // Where every coarser level is at most half the first's size, the work
    // group shares the coarser levels' rows.
    const auto first = chain_size(ctx, N::Mip0);
    bool halved = true;
    for (size_t l = 1; l < 4; ++l) {
        const auto n = chain_size(ctx, levels[l]);
        for (size_t a = 0; a < 3; ++a) halved = halved && 2 * n[a] <= first[a];
    }
    const P program = halved ? P::Mip_Mixing_Shared : P::Mip_Mixing;
    std::array<int32_t, 4> edge_repeats{};
    for (uint32_t l = 0; l < 4; ++l) {
        texture_bind_image_read_only(ctx, levels[l], 1 + l, 1);
        edge_repeats[l] = texture_repeats_edge(ctx, levels[l], 1) ? 1 : 0;
    }
    set_uniform_i32x4(ctx, program, "level_edge_repeats", edge_repeats);
    const Texture_Binding images[] = {{N::Mip0, 0}};
    bind_textures(ctx, {}, images);
    dispatch_over(ctx, program, N::Mip0);
}

void do_set_value(Context& ctx, Texture_Name name, int64_t offset, float value) {
    // Formatted on the stack: the fill runs every frame in some modes.
    std::array<char, 64> text{};
    const auto written = fmt::format_to_n(text.data(), text.size(), "Sim: Set Value Texture {}", texture_name_text(name));
    const std::string_view label(text.data(), std::min(written.size, text.size()));
    BEGIN_OPENGL_BLOCK(label);
    const Texture_Binding images[] = {{name, offset}};
    bind_textures(ctx, {}, images);
    set_uniform_f32x4(ctx, P::Init, "init_value", {value, value, value, value});
    dispatch_over(ctx, P::Init, name);
}

}  // namespace pyrelith_simulator
