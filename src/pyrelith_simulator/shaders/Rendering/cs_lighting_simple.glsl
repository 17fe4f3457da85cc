#version 440 core
// The light of one scene light at every lit voxel of the lighting volume.
// One invocation per lit voxel: invocation id lights the voxel
// id * quality_multiplier and stores at id, so the lit data fills the lower
// 1/q corner of the volume. A directional, point or spot light marches a
// shadow ray from the voxel towards the light (or from the light towards the
// voxel) through the voxel data near the voxel and through ever coarser mip
// volumes further away, integrates the optical depth with the trapezoid rule
// and turns it into light with a multiple-octave scattering model; an ambient
// light takes six samples around the voxel. Each pass adds its light to what
// the previous light stored; the first pass ("initial_pass") starts from zero
// and stores the ambient-occlusion density in alpha.
//
// light_mode: 0 directional, 1 point, 2 spot, 3 ambient, 4 initial pass only.
//
// The program is built in variants that leave out what a pass cannot use:
// the software rasteriser runs every side of a branch for all lanes, uniform
// conditions included, and a loop whose count is 0 at run time still runs its
// body once, so work a uniform switches off costs full price.
//   LIGHT_KIND  -1 any light ("light_mode" decides), 0 directional, 1 point
//               or spot ("light_mode" 1 or 2), 3 ambient;
//   FIRST_PASS  -1 either ("initial_pass" decides), 0 a later light, 1 the
//               first;
//   SHAPE_SHADOW -1 "shapes_shadowing_intensity" decides whether the march
//               near the voxel takes the shapes' shadow tap, 0 never, 1
//               always (the host passes 0 when the intensity is 0 or Mip0
//               was built without a shape or particle shadow in y);
// a variant with a kind or a pass of its own has no occlusion-cache form
// ("occlusion_cache" is left out and taken as false) and reads the density
// occupancy from the lattice of cs_lighting_occupancy.glsl (read-only image
// 1 "occupancy_lattice", "lattice_shift") instead of filtering its 27 taps;
// the host binds them two-channel copies of the mips (x and y, all the march
// reads) on units 1, 3, 4 and 5, and a one-channel copy of Mip1's w on unit 2
// for the neighbourhood test (a filtered tap costs per channel).
//
// Bindings: textures 0 "voxel_sampler" (x density, z second density),
// 1-4 "mip0_sampler" .. "mip3_sampler" (x volume density, y shape density;
// Mip1 w in the neighbourhood test), 5 "mip1_march_sampler" (the variants'
// Mip1 for the march, x and y; unused by the others),
// 6 "shadow_sampler" (the lighting volume as the previous light stored it),
// 7 "sky_palette" (texel (0,0) the sun colour, (1,0) the sky colour);
// image 0 "shadow_image" (the lighting volume); the variants also read-only
// images 1 "occupancy_lattice" and 2 "voxel_taps" (the volume of unit 0).
//
// Positions are in full-resolution voxel units; a volume is sampled at
// (position + offset) / size with size the full grid, whatever its own
// resolution. Texel fetches outside the grid read as zero.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#define LIGHT_KIND COOL_COMPILE_TIME_CONSTANT0
#define FIRST_PASS COOL_COMPILE_TIME_CONSTANT1
#define SHAPE_SHADOW COOL_COMPILE_TIME_CONSTANT2

#include "shaders/Common/spread_groups.glinc"

layout(binding = 0) uniform sampler3D voxel_sampler;
layout(binding = 1) uniform sampler3D mip0_sampler;
layout(binding = 2) uniform sampler3D mip1_sampler;
layout(binding = 3) uniform sampler3D mip2_sampler;
layout(binding = 4) uniform sampler3D mip3_sampler;
layout(binding = 5) uniform sampler3D mip1_march_sampler;
layout(binding = 6) uniform sampler3D shadow_sampler;
layout(binding = 7) uniform sampler2D sky_palette;
layout(binding = 0) writeonly uniform image3D shadow_image;

uniform vec3 dir;
uniform float spread;
uniform int light_mode;
uniform int quality_multiplier;
uniform int simulation_mode;
uniform float inverse_upscale;
uniform float upscale;
uniform bool force_complete_lighting;
uniform float max_shadow_density;
uniform bool pure_shadow;
uniform bool occlusion_cache;
uniform vec3 viewdir;
uniform vec3 viewpos;
uniform vec3 extinction_color;
uniform vec3 light_color;
uniform vec3 ambient_color;
uniform float ambient_shadowing;
uniform vec3 ambient_occlusion_color;
uniform vec3 light_position;
uniform bool initial_pass;
uniform float opening_angle;
uniform float opening_angle_pen;
uniform float light_cone_ramp;
uniform float light_bulb_size;
uniform float ambient_inherit_sky;
uniform float light_inherit_sun;
uniform float shadowing_intensity;
uniform float shapes_shadowing_intensity;
uniform float masking_low_freq;
uniform float masking_med_freq;
uniform float masking_hi_freq;
uniform float masking_normalization;
uniform float mopf_attenuation;
uniform float mopf_contribution;
uniform float mopf_phase_attenuation;
uniform int mopf_octaves;
uniform float mopf_phase_excentricity;
uniform float powder_intensity;
uniform uvec3 group_offset;

const float PI = 3.14159265359;
// Scattering octaves beyond this add nothing visible and would only let a
// bad setting stall the pass.
const int max_octaves = 32;
// Each march stage ends at a bounded distance, but a step that does not
// grow (point and spot lights) over a long stage would still be many
// samples; no stage takes more than this.
const int max_stage_steps = 4096;

// Set by main before any sample; initialised so the compiler sees no read first.
vec3 grid_size = vec3(1.0);

vec4 sample_at(sampler3D s, vec3 p) { return textureLod(s, p / grid_size, 0.0); }

// A voxel of "voxel_sampler"'s volume, zero outside it. The variants read it
// through read-only image 2 ("voxel_taps", the same volume): the software
// rasteriser inlines an image load, where texelFetch looks the level up lane
// by lane.
#if LIGHT_KIND >= 0
layout(binding = 2, rgba16f) readonly uniform image3D voxel_taps;

vec4 voxel_or_zero(ivec3 p) {
    if (any(lessThan(p, ivec3(0))) || any(greaterThanEqual(p, imageSize(voxel_taps)))) return vec4(0.0);
    return imageLoad(voxel_taps, p);
}
#else
vec4 voxel_or_zero(ivec3 p) {
    if (any(lessThan(p, ivec3(0))) || any(greaterThanEqual(p, textureSize(voxel_sampler, 0)))) return vec4(0.0);
    return texelFetch(voxel_sampler, p, 0);
}
#endif

// Density occupancy around the voxel at radius r = 2 << k (k = 0, 1, 2): the
// mean of the clamped occupancy over a 3 x 3 x 3 lattice of spacing r,
// shifted a little towards the viewer.
#if LIGHT_KIND >= 0
layout(binding = 1, rgba32f) readonly uniform image3D occupancy_lattice;
uniform int lattice_shift;

float occupancy(vec3 index, int k) {
    int r = 2 << k;
    ivec3 at = ivec3(index) + 8;
    float sum = 0.0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sum += imageLoad(occupancy_lattice, (at + ivec3(dx, dy, dz) * r) >> lattice_shift)[k];
    return smoothstep(0.2, 1.0, sum / 27.0);
}
#else
float occupancy(vec3 index, int k) {
    float r = float(2 << k);
    float sum = 0.0;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // The lattice point first, then the shift: the taps round as
                // the lattice's do.
                vec3 at = index + vec3(dx, dy, dz) * r;
                vec4 v = sample_at(voxel_sampler, at + 0.5 + viewdir * r * 0.25);
                sum += clamp(4.0 * (v.x + v.z), 0.0, 1.0);
            }
    return smoothstep(0.2, 1.0, sum / 27.0);
}
#endif

// The state of the shadow march, carried from one stage to the next. Each march sets
// it before reading it; the initialisers only say so to the compiler.
vec3 g_pos = vec3(0.0), g_step_dir = vec3(0.0);
float g_stepped = 0.0, g_step_length = 0.0, g_multiplier = 0.0, g_integrated = 0.0, g_old = 0.0, g_accel = 0.0;

// One trapezoid step with the extinction s of this position.
void march_advance(float s) {
    s *= g_multiplier * inverse_upscale;
    g_integrated += (g_old + s) / 2.0;
    g_old = s;
    g_pos += g_step_dir;
    g_stepped += g_step_length;
    g_step_length *= g_accel;
    g_step_dir *= g_accel;
    g_multiplier *= g_accel;
}

// Each stage is a loop of its own that reads only its own volume: the
// software rasteriser runs every side of a branch for all lanes, so one loop
// choosing its volume by stage would pay for every volume at every step.
void march_voxels(float limit, float end) {
#if SHAPE_SHADOW < 0
    int shape_taps = shapes_shadowing_intensity != 0.0 ? 1 : 0;
#else
    const int shape_taps = SHAPE_SHADOW;
#endif
    float drop = 2.0;
    for (int n = 0; n < max_stage_steps && g_stepped < min(limit, end) + g_step_length; ++n) {
        float d = min(max_shadow_density, sample_at(voxel_sampler, g_pos + 0.5).x);
        // The shapes' shadow only where shapes cast one: a tap fewer per
        // step otherwise (0 * h is 0, the mip holds no NaN).
        float h = 0.0;
        for (int t = 0; t < shape_taps; ++t) h = sample_at(mip0_sampler, g_pos + 1.0).y;
        march_advance(max(d * shadowing_intensity, drop * h * shapes_shadowing_intensity));
        drop = max(1.0, 0.9 * drop);
    }
}

void march_mip(sampler3D volume, float offset, float limit, float end) {
    for (int n = 0; n < max_stage_steps && g_stepped < min(limit, end) + g_step_length; ++n) {
        vec4 v = sample_at(volume, g_pos + offset);
        march_advance(max(min(max_shadow_density, v.x) * shadowing_intensity, v.y * shapes_shadowing_intensity));
    }
}

// `t15` is pow(clamp(cos_theta, 0, 1), 1.5), the same for every octave.
float phase_hg(float g, float t15) {
    float g2 = g * g;
    return (PI / 4.0) * (1.0 - g2) / (1.0 + g2 - 2.0 * g * t15);
}

// NaN is stored as 0 and infinities as the largest value the volume holds,
// so no later pass multiplies an infinity by zero.
vec4 sanitised(vec4 v) { return clamp(mix(v, vec4(0.0), isnan(v)), -65504.0, 65504.0); }

void main() {
#if LIGHT_KIND >= 0
    // The variants take their work groups in order: measured on the software
    // rasteriser, the spread order (spread_groups.glinc) cost them more than
    // its balance between threads gained, in wall and in CPU time.
    uvec3 group = gl_WorkGroupID;
#else
    uvec3 group = spread_work_group_3d();
#endif
    ivec3 id = ivec3((group + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 isize = imageSize(shadow_image);
    int q = max(quality_multiplier, 1);
    if (any(greaterThanEqual(id, isize / q))) return;
    grid_size = vec3(isize);
    float maxD = max_shadow_density;
#if LIGHT_KIND < 0
    bool local_light = light_mode == 1 || light_mode == 2;
    bool marched = light_mode == 0 || local_light;
    bool ambient = light_mode == 3;
#else
    const bool local_light = LIGHT_KIND == 1;
    const bool marched = LIGHT_KIND == 0 || LIGHT_KIND == 1;
    const bool ambient = LIGHT_KIND == 3;
#endif
#if FIRST_PASS < 0
    bool first = initial_pass;
#else
    const bool first = FIRST_PASS == 1;
#endif
#if LIGHT_KIND < 0 && FIRST_PASS < 0
    bool cache = occlusion_cache;
#else
    const bool cache = false;
#endif

    // 1. Where the march starts and how it steps.
    vec3 index = vec3(id * q);
    vec3 pos = index;
    vec3 step_dir = 2.0 * dir;
    float multiplier = 2.0;
    float distance_to_box;
    float accel;
    vec3 light_dir;
    float distance_to_light;
    if (local_light) {
        vec3 delta = light_position - index * inverse_upscale;
        float l = length(delta);
        light_dir = delta / (l + 0.001);
        distance_to_light = l;
        distance_to_box = max(1.0, l);
        step_dir = -2.0 * delta / max(1.0, l);
        pos = light_position;
        accel = 1.0;
    } else {
        // Where the ray from the voxel along dir leaves the grid's box.
        vec3 o = pos - grid_size / 2.0;
        vec3 h = (grid_size + 1.0) / 2.0;
        float t_near = -1e30, t_far = 1e30;
        for (int a = 0; a < 3; ++a) {
            float t1 = -999999.0, t2 = 999999.0;
            if (abs(dir[a]) >= 1e-12) {
                t1 = (-h[a] - o[a]) / dir[a];
                t2 = (h[a] - o[a]) / dir[a];
            }
            t_near = max(t_near, min(t1, t2));
            t_far = min(t_far, max(t1, t2));
        }
        distance_to_box = t_near > 0.0 ? t_near : t_far;
        accel = 1.05;
        light_dir = dir;
        distance_to_light = 0.0;
    }
    float step_length = max(length(step_dir), 0.01);
    float stepped = step_length * 4.0 * inverse_upscale * (local_light ? 0.18 : 1.0);
    float m = min(grid_size.x, min(grid_size.y, grid_size.z));
    float range = mix(0.350 * m, 0.075 * m, spread / 2.5);

    // 5. The starting colour and optical depth.
    vec4 colour;
    float integrated;
    // The widest occupancy serves both passes; the two finer ones only the
    // first, in a loop that the later passes run zero times.
    float d2 = occupancy(index, 2);
    float finer[2] = float[2](0.0, 0.0);
    for (int k = 0; k < (first ? 2 : 0); ++k) finer[k] = occupancy(index, k);
    if (first) {
        colour = vec4(0.0);
        float d0 = finer[0], d1 = finer[1];
        colour.a = max(0.0, (d2 * masking_low_freq + d1 * masking_med_freq + d0 * masking_hi_freq) *
                                masking_normalization);
        integrated = 0.25 * d2;
        if (cache) imageStore(shadow_image, id, vec4(0.0));
    } else {
        colour = texelFetch(shadow_sampler, id, 0);
        integrated = 0.0;
    }

    if (marched) {
        // 6.1 Is there density near the voxel?
        ivec3 iindex = id * q;
        vec4 c = voxel_or_zero(iindex);
        for (int k = 0; k < 8; ++k) {
            ivec3 o = ivec3((k & 1) != 0 ? 1 : -1, (k & 2) != 0 ? 1 : -1, (k & 4) != 0 ? 1 : -1) * q;
            c = max(c, voxel_or_zero(iindex + o));
        }
        c.x = max(min(maxD, c.x), 100.0 * sample_at(mip0_sampler, index + 1.0).x);
#if LIGHT_KIND >= 0
        // Mip1's x from the march's copy, its w from the copy on unit 2.
        float local_density = min(maxD, c.x) + min(1.0, c.z) + min(maxD, sample_at(mip1_march_sampler, index + 2.5).x);
#define MIP1_W(p) sample_at(mip1_sampler, p).x
#else
        float local_density = min(maxD, c.x) + min(1.0, c.z) + min(maxD, sample_at(mip1_sampler, index + 2.5).x);
#define MIP1_W(p) sample_at(mip1_sampler, p).w
#endif
        for (int a = 0; a < 3; ++a) {
            vec3 e = vec3(0.0);
            e[a] = 4.0;
            local_density += min(maxD, MIP1_W(index + e + 2.5));
            local_density += min(maxD, MIP1_W(index - e + 2.5));
        }

        // 6.2 The shadow march.
        if (local_density > 0.0 || force_complete_lighting) {
            if (!first) integrated += 0.25 * d2;
            if (local_light) {
                step_dir *= upscale;
                pos *= upscale;
                range *= upscale;
                multiplier *= upscale;
            }
            pos -= step_dir;
            g_pos = pos;
            g_step_dir = step_dir;
            g_stepped = stepped;
            g_step_length = step_length;
            g_multiplier = multiplier;
            g_integrated = integrated;
            g_old = 0.0;
            g_accel = accel;
            march_voxels(range, distance_to_box);
            march_mip(mip0_sampler, 1.0, range * 2.0, distance_to_box);
#if LIGHT_KIND >= 0
            march_mip(mip1_march_sampler, 2.0, range * 4.0, distance_to_box);
#else
            march_mip(mip1_sampler, 2.0, range * 4.0, distance_to_box);
#endif
            march_mip(mip2_sampler, 4.0, range * 8.0, distance_to_box);
            march_mip(mip3_sampler, 8.0, 1000.0, distance_to_box);
            pos = g_pos;
            step_dir = g_step_dir;
            stepped = g_stepped;
            step_length = g_step_length;
            multiplier = g_multiplier;
            integrated = g_integrated;
        } else {
            integrated = 10.0;
        }

        // 6.3 Phase angle and shadow term.
        vec3 view = -normalize(viewpos - pos * inverse_upscale);
        float cos_theta = dot(view, light_dir);
        float shadow = sqrt(0.1 * max(integrated, 0.0));

        // 6.4, 6.5 Multiple-octave scattering.
        vec3 lc = max(vec3(0.0), mix(vec3(1.0), texelFetch(sky_palette, ivec2(0, 0), 0).rgb, light_inherit_sun)) *
                  light_color;
        float g = mopf_phase_excentricity;
        float powder = clamp(mix(1.0, 1.0 - exp(-2.0 * integrated), powder_intensity), 0.0, 1.0);
        float oa = 1.0, ob = 1.0, oc = 1.0;
        float t15 = pow(clamp(cos_theta, 0.0, 1.0), 1.5);
        vec3 light = vec3(0.0);
        int octaves = clamp(mopf_octaves, 0, max_octaves);
        for (int n = 0; n < octaves; ++n) {
            light += ob * lc * phase_hg(g * oc, t15) * exp(-integrated * oa * extinction_color) * powder;
            oa *= mopf_attenuation;
            ob *= mopf_contribution;
            oc *= 1.0 - mopf_phase_attenuation;
        }

        // 6.6 Falloff with distance from the bulb's surface.
        if (local_light) {
            float dd = max(0.0, distance_to_light - light_bulb_size);
            float sq = dd * dd + light_bulb_size * light_bulb_size;
            // A voxel at the centre of a point-sized bulb: the brightest
            // finite value rather than an infinity.
            light *= 2000.0 / max(sq + dd * sqrt(sq), 1e-4);
        }
        // 6.7 The spot's cone with its penumbra.
        if (local_light && light_mode == 2) {
            float sl = length(step_dir);
            float t = sl > 0.0 ? dot(-step_dir / sl, dir) : 1.0;
            float edge = opening_angle_pen - opening_angle;
            // No penumbra: a hard edge instead of a division by zero.
            float f = abs(edge) > 1e-6 ? clamp((t - opening_angle) / edge, 0.0, 1.0) : (t >= opening_angle ? 1.0 : 0.0);
            light *= f > 0.0 ? pow(f, max(light_cone_ramp, 0.0)) : 0.0;
        }
        // 6.8, 6.9 Shadow-only variants.
        if (pure_shadow) light = vec3(clamp(shadow, 0.0, 1.0));
        if (cache) {
            float p = first ? 0.0 : texelFetch(shadow_sampler, id, 0).x;
            imageStore(shadow_image, id, sanitised(vec4(max(p, shadow))));
            return;
        }
        colour.rgb += light;
    } else if (ambient) {
        // 7. Ambient light, shadowed by the density around the voxel.
        float dm[3], dp[3];
        float occlusion = 0.0;
        for (int a = 0; a < 3; ++a) {
            vec3 e = vec3(0.0);
            e[a] = 8.0;
            dm[a] = min(1000.0 * maxD, sample_at(voxel_sampler, index - e + 0.5).x);
            dp[a] = min(1000.0 * maxD, sample_at(voxel_sampler, index + e + 0.5).x);
            occlusion += min(maxD, dm[a]) + min(maxD, dp[a]);
        }
        vec3 n = vec3(dm[0] - dp[0], dm[1] - dp[1], dm[2] - dp[2]);
        n /= length(n) + 0.001;
        vec4 sky = max(vec4(0.0), mix(vec4(1.0), texelFetch(sky_palette, ivec2(1, 0), 0), ambient_inherit_sky));
        float intensity = 2.0 * exp(-occlusion * ambient_shadowing);
        colour.rgb += mix(ambient_color, ambient_occlusion_color, acos(clamp(n.z, -1.0, 1.0)) / 3.1415) * intensity *
                      sky.rgb;
    }

    // 8.
    imageStore(shadow_image, id, sanitised(colour));
}
