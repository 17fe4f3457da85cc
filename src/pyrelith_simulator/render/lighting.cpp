#include "pyrelith_simulator/render/lighting.hpp"

#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"
#include "pyrelith_simulator/render/lighting_mips.hpp"
#include "pyrelith_simulator/render/sky_ground.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace pyrelith_simulator {

namespace {

using N = Texture_Name;

constexpr float pi = 3.1415927f;
// Barriers after each particle colour dispatch: texture fetches, buffer
// updates, shader storage and query buffers.
constexpr GLbitfield injection_barrier_bits = 0xA208;
// The narrowest penumbra, in cosine units, between a spot's outer and inner
// cone.
constexpr float min_spot_edge = 1e-4f;
// More octaves than the lighting program evaluates.
constexpr int64_t max_octaves = 32;

std::array<uint32_t, 3> lit_extent(const Context& ctx) {
    const auto& s = ctx.textures[static_cast<size_t>(N::Shadow)].size;
    const auto q = static_cast<uint32_t>(std::max(ctx.sim_ctx.lighting_quality_multiplier, 1));
    return {static_cast<uint32_t>(std::max(s[0], 0)) / q, static_cast<uint32_t>(std::max(s[1], 0)) / q,
            static_cast<uint32_t>(std::max(s[2], 0)) / q};
}

bool same_light(const Directional_Light_Data& a, const Directional_Light_Data& b) {
    return a.azimuth == b.azimuth && a.elevation == b.elevation && a.intensity == b.intensity && a.color == b.color &&
           a.inherit_sun == b.inherit_sun;
}

std::array<float, 3> scaled(const std::array<float, 3>& v, float k) { return {v[0] * k, v[1] * k, v[2] * k}; }

void set_common_uniforms(Context& ctx, Program_Type p, const Lighting_Common_Uniforms& u) {
    set_uniform_f32(ctx, p, "shadowing_intensity", u.shadowing_intensity);
    set_uniform_f32(ctx, p, "shapes_shadowing_intensity", u.shapes_shadowing_intensity);
    set_uniform_i32(ctx, p, "simulation_mode", u.simulation_mode);
    set_uniform_f32(ctx, p, "spread", u.spread);
    set_uniform_i32(ctx, p, "quality_multiplier", u.quality_multiplier);
    set_uniform_f32(ctx, p, "upscale", u.upscale);
    set_uniform_f32(ctx, p, "inverse_upscale", u.inverse_upscale);
    set_uniform_bool(ctx, p, "force_complete_lighting", u.force_complete_lighting);
    set_uniform_f32(ctx, p, "max_shadow_density", u.max_shadow_density);
    set_uniform_f32x3(ctx, p, "viewdir", u.viewdir);
    set_uniform_f32x3(ctx, p, "viewpos", u.viewpos);
    set_uniform_f32x3(ctx, p, "extinction_color", u.extinction_color);
    set_uniform_f32(ctx, p, "powder_intensity", u.powder_intensity);
    set_uniform_f32(ctx, p, "mopf_attenuation", u.mopf_attenuation);
    set_uniform_f32(ctx, p, "mopf_contribution", u.mopf_contribution);
    set_uniform_f32(ctx, p, "mopf_phase_attenuation", u.mopf_phase_attenuation);
    set_uniform_f32(ctx, p, "mopf_phase_excentricity", u.mopf_phase_excentricity);
    set_uniform_i32(ctx, p, "mopf_octaves", u.mopf_octaves);
    set_uniform_f32(ctx, p, "masking_low_freq", u.masking_low_freq);
    set_uniform_f32(ctx, p, "masking_med_freq", u.masking_med_freq);
    set_uniform_f32(ctx, p, "masking_hi_freq", u.masking_hi_freq);
    set_uniform_f32(ctx, p, "masking_normalization", u.masking_normalization);
}

void set_light_uniforms(Context& ctx, Program_Type p, const Light_Uniforms& u) {
    set_uniform_i32(ctx, p, "light_mode", u.light_mode);
    switch (u.light_mode) {
        case 3:
            set_uniform_f32x3(ctx, p, "ambient_color", u.ambient_color);
            set_uniform_f32(ctx, p, "ambient_shadowing", u.ambient_shadowing);
            set_uniform_f32x3(ctx, p, "ambient_occlusion_color", u.ambient_occlusion_color);
            set_uniform_f32(ctx, p, "ambient_inherit_sky", u.ambient_inherit_sky);
            break;
        case 2:
            set_uniform_f32(ctx, p, "light_cone_ramp", u.light_cone_ramp);
            set_uniform_f32(ctx, p, "opening_angle", u.opening_angle);
            set_uniform_f32(ctx, p, "opening_angle_pen", u.opening_angle_pen);
            set_uniform_f32x3(ctx, p, "dir", u.dir);
            [[fallthrough]];
        case 1:
            set_uniform_f32x3(ctx, p, "light_position", u.light_position);
            set_uniform_f32x3(ctx, p, "light_color", u.light_color);
            set_uniform_f32(ctx, p, "light_bulb_size", u.light_bulb_size);
            break;
        case 0:
            set_uniform_f32x3(ctx, p, "light_color", u.light_color);
            set_uniform_f32x3(ctx, p, "dir", u.dir);
            break;
        default: break;
    }
    set_uniform_f32(ctx, p, "light_inherit_sun", u.light_inherit_sun);
}

void set_pass_uniforms(Context& ctx, Program_Type p, const Lighting_Options& options, bool initial) {
    set_uniform_bool(ctx, p, "initial_pass", initial);
    set_uniform_bool(ctx, p, "pure_shadow", options.pure_shadow);
    set_uniform_bool(ctx, p, "occlusion_cache", options.occlusion_cache);
    set_uniform_i32(ctx, p, "quality_multiplier", std::max(ctx.sim_ctx.lighting_quality_multiplier, 1));
}

// The uniforms of one pass on its program. `Lighting_Simple` gets them too,
// whichever program runs: the six-point relight dispatches it with the values
// the last lighting pass left for what it does not set itself.
void set_lighting_uniforms(Context& ctx, Program_Type p, const Lighting_Common_Uniforms& common,
                           const Light_Uniforms* light, const Lighting_Options& options, bool initial) {
    for (Program_Type target : {p, Program_Type::Lighting_Simple}) {
        set_common_uniforms(ctx, target, common);
        if (light)
            set_light_uniforms(ctx, target, *light);
        else
            set_uniform_i32(ctx, target, "light_mode", 4);
        set_pass_uniforms(ctx, target, options, initial);
        if (p == Program_Type::Lighting_Simple) break;
    }
}

// A light variant built for this frame's shape shadow: without one (shapes
// cast no shadow, or the occlusion mip that was just built holds none) the
// march near the voxel takes no shape tap, a loop the software rasteriser
// would run once even with a count of 0. Picked before any uniform is set.
void select_light_build(Context& ctx, Program_Type p, const Lighting_Common_Uniforms& common) {
    if (p == Program_Type::Lighting_Simple) return;
    const Program_Template& t = default_program_mapping[static_cast<size_t>(p)];
    const bool shape_shadow_read =
        common.shapes_shadowing_intensity != 0.0f && occlusion_mip_may_hold_shape_shadow(ctx.sim_ctx);
    const int64_t shape_shadow = !ctx.options.specialised_programs ? -1 : shape_shadow_read ? 1 : 0;
    const int64_t build[] = {t.consts[0], t.consts[1], shape_shadow};
    select_program_consts(ctx, p, build);
}

// The lattice's step is 2 ^ shift voxels.
int32_t lattice_shift(int32_t q) { return q % 2 == 0 ? 1 : 0; }

// Larger lattices (RGBA32F) are not made: the light passes filter their own
// taps instead.
constexpr int64_t max_lattice_texels = int64_t{1} << 22;

// The occupancy taps of this frame's view at every lattice point; false when
// the lattice would be too large.
bool build_occupancy_lattice(Context& ctx, const std::array<float, 3>& viewdir) {
    BEGIN_OPENGL_BLOCK("Render: Occupancy Lattice");
    const int32_t q = std::max(ctx.sim_ctx.lighting_quality_multiplier, 1);
    const std::array<int32_t, 3> size = occupancy_lattice_size(lit_extent(ctx), q);
    if (static_cast<int64_t>(size[0]) * size[1] * size[2] > max_lattice_texels) return false;
    if (ctx.occupancy_lattice == 0 || ctx.occupancy_lattice_size != size) {
        if (ctx.occupancy_lattice != 0) glDeleteTextures(1, &ctx.occupancy_lattice);
        glCreateTextures(GL_TEXTURE_3D, 1, &ctx.occupancy_lattice);
        glTextureStorage3D(ctx.occupancy_lattice, 1, GL_RGBA32F, size[0], size[1], size[2]);
        ctx.occupancy_lattice_size = size;
    }
    constexpr Program_Type p = Program_Type::Lighting_Occupancy;
    texture_bind_texture(ctx, N::Advection, 0, 1);
    glBindImageTexture(0, ctx.occupancy_lattice, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA32F);
    ctx.current_image_unit_handle[0] = 0;  // bound outside the chains' bookkeeping
    set_uniform_f32x3(ctx, p, "viewdir", viewdir);
    const auto& s = ctx.textures[static_cast<size_t>(N::Shadow)].size;
    set_uniform_i32x3(ctx, p, "grid", {s[0], s[1], s[2]});
    set_uniform_i32(ctx, p, "lattice_shift", lattice_shift(q));
    execute_compute(ctx, p, static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1]),
                    static_cast<uint32_t>(size[2]), true);
    return true;
}

constexpr N march_mip_levels[] = {N::Mip0, N::Mip1, N::Mip2, N::Mip3};

// The first two channels of the four mips (density and shape shadow) into
// `light_march_mips` 0 .. 3: the light march's mip taps read nothing else.
// Mip1's w alone (density plus shape shadow) into `light_march_mips` 4, for
// the neighbourhood test's taps: the copy reads Mip1 with its red channel
// swizzled to alpha for the one dispatch.
void copy_light_march_mips(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Render: Light March Mips");
    for (size_t l = 0; l < 4; ++l)
        copy_first_channel(ctx, ctx.textures[static_cast<size_t>(march_mip_levels[l])], 0, march_mip_levels[l],
                           ctx.light_march_mips[l], Internal_Texture_Format::RG16F);
    const Texture_Swap_Chain& mip1 = ctx.textures[static_cast<size_t>(N::Mip1)];
    const auto h = static_cast<GLuint>(chain_handle_at(mip1, 0));
    glTextureParameteri(h, GL_TEXTURE_SWIZZLE_R, GL_ALPHA);
    copy_first_channel(ctx, mip1, 0, N::Mip1, ctx.light_march_mips[4], Internal_Texture_Format::R16F);
    glTextureParameteri(h, GL_TEXTURE_SWIZZLE_R, GL_RED);
}

// The bindings of the lighting volume and one dispatch over the lit corner.
// The variants march over the two-channel mip copies (units 1 .. 4 but 2,
// and 5 for Mip1); their neighbourhood test reads the copy of Mip1's w on
// unit 2.
void dispatch_light_pass(Context& ctx, Program_Type p) {
    static constexpr Texture_Binding textures[] = {
        {N::Advection, 1}, {N::Mip0, 0}, {N::Mip1, 0},   {N::Mip2, 0},
        {N::Mip3, 0},      {N::Advection, 1}, {N::Shadow, 0}, {N::Render_Sky_Palette, 0},
    };
    static constexpr Texture_Binding images[] = {{N::Shadow, 0}};
    bind_textures(ctx, textures, images);
    if (p != Program_Type::Lighting_Simple) {
        static constexpr uint32_t copy_units[] = {1, 5, 3, 4, 2};
        for (size_t l = 0; l < 5; ++l) texture_chain_bind_texture(ctx, &ctx.light_march_mips[l], copy_units[l], 0);
        glBindImageTexture(1, ctx.occupancy_lattice, 0, GL_TRUE, 0, GL_READ_ONLY, GL_RGBA32F);
        ctx.current_image_unit_handle[1] = 0;  // bound outside the chains' bookkeeping
        texture_bind_image_read_only(ctx, N::Advection, 2, 1);
        set_uniform_i32(ctx, p, "lattice_shift", lattice_shift(std::max(ctx.sim_ctx.lighting_quality_multiplier, 1)));
    }
    const auto e = lit_extent(ctx);
    execute_compute(ctx, p, e[0], e[1], e[2], true);
}

// Zeroes one texture of a chain through the driver, which fills the memory
// directly: on the software rasteriser the fill program costs a dispatch with
// an image store per texel, several times longer.
void clear_texture(Context& ctx, std::string_view scope, Texture_Name name, int64_t offset) {
    BEGIN_OPENGL_BLOCK(scope);
    Texture_Swap_Chain& chain = ctx.textures[static_cast<size_t>(name)];
    const Handle h = chain_handle_at(chain, offset);
    if (Pass_Reuse* reuse = ctx.recording_reuse()) {
        constexpr uint64_t clear_tag = 0x636c656172;  // "clear"
        reuse->add_value(std::array<uint64_t, 2>{clear_tag, static_cast<uint64_t>(h)});
        reuse->note_write(h);
        return;
    }
    ctx.written_outside(h);
    // Image stores to the texture land before the clear.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    texture_chain_clear(&chain, offset);
}

void blur_lighting(Context& ctx, float radius) {
    BEGIN_OPENGL_BLOCK("Render: Blur Lighting Pass");
    const auto e = lit_extent(ctx);
    const auto fits = [&](Texture_Name name) {
        const auto& s = ctx.textures[static_cast<size_t>(name)].size;
        return static_cast<int64_t>(e[0]) <= s[0] && static_cast<int64_t>(e[1]) <= s[1] &&
               static_cast<int64_t>(e[2]) <= s[2];
    };
    const auto& scratch = ctx.textures[static_cast<size_t>(N::Velocity)].size;
    const bool whole = static_cast<int64_t>(e[0]) >= scratch[0] && static_cast<int64_t>(e[1]) >= scratch[1] &&
                       static_cast<int64_t>(e[2]) >= scratch[2];
    // With a reduced lit corner (quality multiplier 2 or more) the Y axis
    // goes into Mip0's second texture, free until the scattering mips
    // overwrite it, and the Z axis ends in the lighting volume itself, cleared
    // first: no copy of the whole volume back. Otherwise the axes go through
    // Velocity's second texture and it is copied back whole, so what lies
    // beyond the lit corner must be zero there; when the corner is the whole
    // volume the first blur writes every texel and the clear would only be
    // overwritten.
    const bool in_place = !whole && fits(N::Mip0);
    if (!whole && !in_place) clear_texture(ctx, "Render: Clear Blur Scratch", N::Velocity, 1);
    {
        BEGIN_OPENGL_BLOCK("Render: Blur Lighting");
        const std::array<int32_t, 3> extent{static_cast<int32_t>(e[0]), static_cast<int32_t>(e[1]),
                                            static_cast<int32_t>(e[2])};
        struct Step {
            Program_Type program;
            Texture_Binding from, to;
        };
        static constexpr Step through_scratch[] = {
            {Program_Type::Lighting_X_Blur, {N::Shadow, 0}, {N::Velocity, 1}},
            {Program_Type::Lighting_Y_Blur, {N::Velocity, 1}, {N::Shadow, 0}},
            {Program_Type::Lighting_Z_Blur, {N::Shadow, 0}, {N::Velocity, 1}},
        };
        static constexpr Step into_volume[] = {
            {Program_Type::Lighting_X_Blur, {N::Shadow, 0}, {N::Velocity, 1}},
            {Program_Type::Lighting_Y_Blur, {N::Velocity, 1}, {N::Mip0, 1}},
            {Program_Type::Lighting_Z_Blur, {N::Mip0, 1}, {N::Shadow, 0}},
        };
        const std::span<const Step> steps = in_place ? std::span<const Step>(into_volume) : std::span<const Step>(through_scratch);
        for (const Step& s : steps) {
            set_uniform_f32(ctx, s.program, "radius", radius);
            // Texels beyond the lit corner hold nothing of this frame.
            set_uniform_i32x3(ctx, s.program, "extent", extent);
        }
        for (const Step& s : steps) {
            // Nothing but the lit corner of this frame stays in the volume.
            if (in_place && s.program == Program_Type::Lighting_Z_Blur)
                clear_texture(ctx, "Render: Clear Lighting Volume", N::Shadow, 0);
            // The source through read-only image unit 1.
            bind_textures(ctx, {}, std::span(&s.to, 1));
            texture_bind_image_read_only(ctx, s.from.name, 1, s.from.offset);
            execute_compute(ctx, s.program, e[0], e[1], e[2], true);
        }
    }
    if (!in_place) texture_copy3D(ctx, N::Velocity, 1, N::Shadow, 0);
}

// A 2 x 2 x 2 mean of the texture on unit 0 into the whole of `target`.
void reduce_into(Context& ctx, std::span<const Texture_Binding> textures, Texture_Name target) {
    const Texture_Binding images[] = {{target, 0}};
    bind_textures(ctx, textures, images);
    const auto& s = ctx.textures[static_cast<size_t>(target)].size;
    execute_compute(ctx, Program_Type::Mip_Reduction, static_cast<uint32_t>(std::max(s[0], 0)),
                    static_cast<uint32_t>(std::max(s[1], 0)), static_cast<uint32_t>(std::max(s[2], 0)), true);
}

}  // namespace

std::array<float, 3> light_direction(float azimuth, float elevation) {
    const float a = azimuth * pi / 180.0f, e = elevation * pi / 180.0f;
    return {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)};
}

float lighting_blur_radius(float shadowing_scattering, int32_t quality_multiplier, float voxel_size) {
    const float r = shadowing_scattering / (static_cast<float>(std::max(quality_multiplier, 1)) * voxel_size);
    // NaN fails the comparison; an infinity (voxel size 0) is clamped.
    if (!(r > 0.0f)) return 0.0f;
    return std::min(r, max_lighting_blur_radius);
}

Lighting_Common_Uniforms lighting_common_uniforms(const Simulation_Context& sim, const Shading_Context& sh) {
    Lighting_Common_Uniforms u;
    u.shadowing_intensity = sh.shadowing_intensity * 0.01f;
    u.shapes_shadowing_intensity = sim.capture_data.shapes_cast_shadows ? sh.shapes_shadowing_intensity * 0.01f : 0.0f;
    u.simulation_mode = static_cast<int32_t>(sim.simulation_mode);
    u.spread = sh.shadow_softness * 0.01f;
    u.quality_multiplier = std::max(sim.lighting_quality_multiplier, 1);
    const bool any_model = std::any_of(sim.models.begin(), sim.models.end(),
                                       [](const Model* m) { return m != nullptr && m->uploaded; });
    u.force_complete_lighting = sim.particles_data.has_particles || any_model;
    u.max_shadow_density = sh.max_shadow_density;
    u.viewdir = sim.cam_f;
    for (size_t a = 0; a < 3; ++a) {
        u.viewpos[a] = static_cast<float>(sim.num_voxels[a]) * 0.5f + sim.cam_pos[a];
        u.extinction_color[a] = 1.0f - sh.extinction_color[a];
    }
    u.powder_intensity = sh.powder_intensity * 0.01f;
    u.mopf_attenuation = sh.mopf_attenuation * 0.01f;
    u.mopf_contribution = sh.mopf_contribution * 0.01f;
    u.mopf_phase_attenuation = sh.mopf_phase_attenuation * 0.01f;
    u.mopf_phase_excentricity = sh.mopf_phase_excentricity * 0.01f * 0.995f;
    u.mopf_octaves = static_cast<int32_t>(std::clamp<int64_t>(sh.mopf_octaves, 0, max_octaves));
    u.masking_low_freq = sh.masking_low_freq * 0.01f;
    u.masking_med_freq = sh.masking_med_freq * 0.01f;
    u.masking_hi_freq = sh.masking_hi_freq * 0.01f;
    u.masking_normalization =
        1.0f / ((sh.masking_low_freq + sh.masking_med_freq + sh.masking_hi_freq) * 0.01f + 0.001f);
    return u;
}

Light_Uniforms light_uniforms(const Light_Data& light, const Simulation_Context& sim, const Shading_Context& sh) {
    Light_Uniforms u;
    auto position = [&](const std::array<float, 3>& p) {
        std::array<float, 3> out{};
        for (size_t a = 0; a < 3; ++a) out[a] = (p[a] + sim.zero_position_in_units[a]) / sim.voxel_size;
        return out;
    };
    std::visit(
        [&](const auto& l) {
            using T = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<T, Ambient_Light_Data>) {
                u.light_mode = 3;
                u.ambient_color = scaled(l.color, l.light_intensity);
                u.ambient_shadowing = l.shadowing * 0.01f;
                for (size_t a = 0; a < 3; ++a)
                    u.ambient_occlusion_color[a] = l.occlusion_color[a] * l.color[a] * l.light_intensity;
                const bool sky = sh.skybox_data.has_sun && sh.skybox_data.background_style != Background_Style::None;
                u.ambient_inherit_sky = sky ? l.inherit_sky * 0.01f : 0.0f;
            } else if constexpr (std::is_same_v<T, Point_Light_Data>) {
                u.light_mode = 1;
                u.light_position = position(l.position);
                u.light_color = scaled(l.color, l.intensity);
                u.light_bulb_size = l.bulb_size;
            } else if constexpr (std::is_same_v<T, Spot_Light_Data>) {
                u.light_mode = 2;
                u.light_position = position(l.position);
                u.light_color = scaled(l.color, l.intensity);
                u.light_cone_ramp = l.penumbra_ramp;
                u.light_bulb_size = l.bulb_size;
                u.opening_angle = std::cos(l.cone_angle * pi / 180.0f * 0.5f);
                const float d = l.cone_angle - l.penumbra_angle;
                u.opening_angle_pen = d < 0.0f ? 1.0f : std::cos(d * pi / 180.0f * 0.5f);
                // Without penumbra both cones coincide: widen the outer one
                // by a hair so the edge is hard instead of a division by zero.
                if (!(u.opening_angle_pen - u.opening_angle >= min_spot_edge))
                    u.opening_angle = u.opening_angle_pen - min_spot_edge;
                u.dir = light_direction(l.azimuth, l.elevation);
            } else {
                u.light_mode = 0;
                u.light_color = scaled(l.color, l.intensity);
                u.dir = light_direction(l.azimuth, l.elevation);
                const bool sun = sh.skybox_data.has_sun && same_light(l, sh.skybox_data.sun_light_data);
                u.light_inherit_sun = sun ? l.inherit_sun * 0.01f : 0.0f;
            }
        },
        light);
    return u;
}

std::array<int32_t, 3> occupancy_lattice_size(std::array<uint32_t, 3> extent, int32_t q) {
    q = std::max(q, 1);
    std::array<int32_t, 3> size{};
    for (size_t a = 0; a < 3; ++a) {
        const int64_t last = (static_cast<int64_t>(std::max<uint32_t>(extent[a], 1)) - 1) * q;
        size[a] = static_cast<int32_t>(std::min<int64_t>(((last + 16) >> lattice_shift(q)) + 1, INT32_MAX));
    }
    return size;
}

Program_Type lighting_program(int32_t light_mode, bool first, bool occlusion_cache, bool lattice) {
    using P = Program_Type;
    if (occlusion_cache || !lattice) return P::Lighting_Simple;
    switch (light_mode) {
        case 0: return first ? P::Lighting_Directional_First : P::Lighting_Directional;
        case 1:
        case 2: return first ? P::Lighting_Local_First : P::Lighting_Local;
        case 3: return first ? P::Lighting_Ambient_First : P::Lighting_Ambient;
        default: return P::Lighting_Simple;
    }
}

bool light_dispatched(const Light_Data& light, const Lighting_Options& options) {
    if (std::holds_alternative<Ambient_Light_Data>(light)) return !(options.skip_ambient || options.occlusion_cache);
    return !options.skip_direct;
}

void do_lighting(Context& ctx, const Lighting_Options& options) {
    BEGIN_OPENGL_BLOCK("Render: Lighting");
    const Simulation_Context& sim = ctx.sim_ctx;
    const Shading_Context& sh = ctx.shading_ctx;
    const Lighting_Common_Uniforms common = lighting_common_uniforms(sim, sh);
    // Only the variants read the lattice, and the occlusion cache runs none.
    const bool any_light = std::any_of(sh.lights_data.begin(), sh.lights_data.end(),
                                       [&](const Light_Data& l) { return light_dispatched(l, options); });
    const bool lattice = any_light && !options.occlusion_cache && build_occupancy_lattice(ctx, common.viewdir);
    const bool any_march = std::any_of(sh.lights_data.begin(), sh.lights_data.end(), [&](const Light_Data& l) {
        return light_dispatched(l, options) && !std::holds_alternative<Ambient_Light_Data>(l);
    });
    if (lattice && any_march) copy_light_march_mips(ctx);

    bool first = true;
    for (size_t i = 0; i < sh.lights_data.size(); ++i) {
        char label[32];
        const auto end = fmt::format_to_n(label, sizeof label, "Render: Light {}", i).out;
        BEGIN_OPENGL_BLOCK(std::string_view(label, static_cast<size_t>(end - label)));
        const Light_Data& light = sh.lights_data[i];
        if (!light_dispatched(light, options)) continue;
        const Light_Uniforms u = light_uniforms(light, sim, sh);
        const Program_Type p = lighting_program(u.light_mode, first, options.occlusion_cache, lattice);
        select_light_build(ctx, p, common);
        set_lighting_uniforms(ctx, p, common, &u, options, first);
        dispatch_light_pass(ctx, p);
        first = false;
    }
    if (first) {
        // No light at all: one pass still clears the volume and writes the
        // ambient-occlusion density.
        set_lighting_uniforms(ctx, Program_Type::Lighting_Simple, common, nullptr, options, true);
        dispatch_light_pass(ctx, Program_Type::Lighting_Simple);
    }

    if (sh.shadowing_scattering > 0.0f)
        blur_lighting(ctx, lighting_blur_radius(sh.shadowing_scattering, sim.lighting_quality_multiplier, sim.voxel_size));
}

namespace {

// The lighting volume, the light march's mips and the scattering mips.
void lighting_and_scattering_passes(Context& ctx, const Lighting_Options& options) {
    const Simulation_Context& sim = ctx.sim_ctx;
    GPU_Particles_Context& particles = ctx.gpu_particles_ctx;
    {
        BEGIN_OPENGL_BLOCK("Render: Lighting");
        if (sim.particles_data.has_particles) do_inject_particles_color(ctx);
        do_inject_shadow_particles(ctx);
        do_mip0_with_accelerator(ctx, options.no_flames_scattering);
        if (!options.scattering_only) {
            do_mip1(ctx);
            do_mip2(ctx);
            do_mip3(ctx);
            if (sim.unlit_mode)
                do_set_value(ctx, N::Shadow, 0, 5.0f);
            else
                do_lighting(ctx, options);
        }
    }
    BEGIN_OPENGL_BLOCK("Render: Scattering");
    do_mip0(ctx, false, false, options.no_flames_scattering);
    do_mip_inject_colliders(ctx, options.no_shapes_emissive, options.no_particles_scattering, particles);
    if (!options.scattering_only) {
        do_mip1(ctx);
        do_mip2(ctx);
        do_mip3(ctx);
        if (!sim.unlit_mode) do_mip_bloom(ctx);
    }
}

template <class T>
void add_records(Pass_Reuse& r, const std::vector<T>& v) {
    r.add_value(v.size());
    if (!v.empty()) r.add(v.data(), v.size() * sizeof(T));
}

// Reuse needs every input in a texture or a uniform: particles and models
// feed the lighting through buffers and textures of their own.
bool lighting_reusable(const Context& ctx) {
    const Simulation_Context& sim = ctx.sim_ctx;
    const bool any_model = std::any_of(sim.models.begin(), sim.models.end(),
                                       [](const Model* m) { return m != nullptr && m->uploaded; });
    return ctx.lighting_reuse.enabled && !sim.particles_data.has_particles && sim.particles_emitters_data.empty() &&
           !any_model;
}

}  // namespace

void do_lighting_and_scattering(Context& ctx, const Lighting_Options& options) {
    // The sun and ambient lights take their colour from the sky palette: it
    // must hold this frame's sky before they read it, not last frame's (or
    // nothing, on the first frame). It eases toward the sky over frames, so
    // it runs every time; what it holds is one of the inputs below.
    if (ctx.shading_ctx.has_skybox) do_update_sky_palette(ctx);
    Pass_Reuse& r = ctx.lighting_reuse;
    const bool stepped = ctx.sim_ctx.simulation_time != r.last_simulation_time;
    r.last_simulation_time = ctx.sim_ctx.simulation_time;
    if (!lighting_reusable(ctx) || stepped) {
        r.valid = false;
        lighting_and_scattering_passes(ctx, options);
        return;
    }
    // The dry run: what the passes would set, bind and dispatch.
    r.begin_recording();
    lighting_and_scattering_passes(ctx, options);
    r.recording = false;
    const Simulation_Context& sim = ctx.sim_ctx;
    // The shape records the mips' shape walkers read from storage buffers.
    add_records(r, sim.uniforms_distance_ops);
    add_records(r, sim.uniforms_distance_ops_colliders);
    add_records(r, sim.uniforms_particles);
    add_input_contents(r);
    if (r.valid && r.fingerprint == r.key) {
        ++r.reused;
        return;
    }
    r.valid = false;
    r.running = true;
    lighting_and_scattering_passes(ctx, options);
    r.running = false;
    ++r.computed;
    r.store_key();
}

void do_mip3(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Render: Mip3");
    // Mip0_Adv on unit 1 is bound for the program's declared set, not read.
    static constexpr Texture_Binding textures[] = {{N::Mip2, 0}, {N::Mip0_Adv, 0}};
    reduce_into(ctx, textures, N::Mip3);
}

void do_inject_particles_color(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Particles: Inject values color");
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    adjust_accumulation_buffer(p, ctx);
    if (p.ssbo_accumulation == 0) return;
    const auto& n = p.ssbo_accumulation_size;
    const int64_t voxels = static_cast<int64_t>(std::max(n[0], 0)) * std::max(n[1], 0) * std::max(n[2], 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_accumulation);
    set_uniform_i32(ctx, Program_Type::Particles_Injection_Init, "voxel_count", static_cast<int32_t>(voxels));
    execute_compute(ctx, Program_Type::Particles_Injection_Init, static_cast<uint32_t>(voxels), 1, 1, false);
    glMemoryBarrier(injection_barrier_bits);

    constexpr Program_Type program = Program_Type::Particles_Injection_Color_Update;
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_accumulation);
    set_accumulation_update_uniforms(ctx, program, n);
    // Bounds the program's writes by the buffer it was sized for.
    set_uniform_i32(ctx, program, "voxel_count", static_cast<int32_t>(voxels));
    execute_compute(ctx, program, static_cast<uint32_t>(std::max<int64_t>(p.pool_size, 0)), 1, 1, false);
    glMemoryBarrier(injection_barrier_bits);
}

}  // namespace pyrelith_simulator
