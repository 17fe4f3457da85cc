#version 440 core
// The ground: an infinite horizontal plane below the simulation box, shaded
// with a grid, checkerboard, noise or uniform pattern. The pass runs once
// with "light_mode" 99 (the light scattered out of the volume onto the
// ground replaces the image where the plane is hit), then once per light,
// adding that light with its shadow marched through the coarse density.
//   texture units: 0 voxels, 1 mip0 (scattered light in yzw), 2 mip1
//   (coarse density in x; in the passes of lights that cast shadows a copy
//   of that channel alone), 3 the image accumulated so far, 4 sky palette
//   image unit 0: the output
// "shadow_pass": 0 normal, 1 shadow catcher (1 - transmittance, grey),
// 2 white ground for the shapes' shadow layers, 3 transparent, 4 ground
// emission only.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

// A program may be built for one state of the pass: GROUND_STATE, at 0 or
// more, fixes the pattern, the light kind, the shadow pass and the unlit
// switch (ground_state computes it on the CPU from the same values) and the
// compiler drops what that state does not draw. The software rasteriser runs
// every side of a branch for all lanes, uniform conditions included, so every
// pattern, both shadow marches and the emission's cubic taps would otherwise
// cost their price on every pixel. At -1 the uniforms decide.
//   bits 0-2 the pattern (ground_style), bits 3-5 the light kind (0-3 as
//   light_mode numbers them, 4 the first pass), bits 6-8 shadow_pass, bit 9
//   unlit.
#define GROUND_STATE COOL_COMPILE_TIME_CONSTANT0

#include "shaders/Rendering/Includes/skybox.glinc"
#include "shaders/Common/sample_tricubic.glinc"
#include "shaders/Common/library_noise.glinc"

layout(binding = 0) uniform sampler3D voxel_sampler;
layout(binding = 1) uniform sampler3D mip0_sampler;
layout(binding = 2) uniform sampler3D mip1_sampler;
layout(binding = 3) uniform sampler2D previous_sampler;
layout(binding = 4) uniform sampler2D sky_palette_sampler;
layout(binding = 0) writeonly uniform image2D ground_image;

uniform float ground_distance, ground_scale, ground_lit_radius, ground_shadow;
uniform int ground_style;
uniform vec3 ground_grid_color, ground_primary, ground_secondary, ground_major_grid, ground_minor_grid;
uniform vec3 ground_axis_x, ground_axis_y;
uniform float ground_axis_thickness, ground_major_thickness, ground_minor_thickness, ground_grid_smoothing;
uniform float shadowing_intensity, shapes_shadowing_intensity;
uniform int light_mode;
uniform bool last_pass;
uniform bool unlit;
uniform int shadow_pass;

uniform vec3 light_position, light_color, light_dir;
uniform float light_bulb_size, light_inherit_sun;
uniform float light_cone_ramp, opening_angle, opening_angle_pen;
uniform vec3 ambient_color, ambient_occlusion_color;
uniform float ambient_shadowing, ambient_inherit_sky;
uniform float composite_background, sdf_alpha, show_volumetric;

const int LIGHT_DIRECTIONAL = 0, LIGHT_POINT = 1, LIGHT_SPOT = 2, LIGHT_AMBIENT = 3, LIGHT_FIRST_PASS = 99;
const int GROUND_NONE = 0, GROUND_GRID = 1, GROUND_CHECKERBOARD = 2, GROUND_NOISE = 3, GROUND_UNIFORM = 4;
const int PASS_NORMAL = 0, PASS_CATCHER = 1, PASS_WHITE = 2, PASS_TRANSPARENT = 3, PASS_EMISSION = 4;

#if GROUND_STATE >= 0
#define G_STYLE (GROUND_STATE & 7)
#define G_LIGHT_MODE (((GROUND_STATE >> 3) & 7) == 4 ? LIGHT_FIRST_PASS : ((GROUND_STATE >> 3) & 7))
#define G_SHADOW_PASS ((GROUND_STATE >> 6) & 7)
#define G_UNLIT ((GROUND_STATE & 512) != 0)
#else
#define G_STYLE ground_style
#define G_LIGHT_MODE light_mode
#define G_SHADOW_PASS shadow_pass
#define G_UNLIT unlit
#endif

// Set by main before any use; initialised so the compiler sees no read first.
vec3 g_box = vec3(1.0);  // box size in voxels (times the scaling)

// Where the ray meets the plane; false when it does not point down or, in
// perspective, the plane lies behind the camera.
bool plane_hit(Camera_Ray r, float plane_z, out vec3 p, out float t) {
    t = 0.0;
    p = vec3(0.0);
    if (!(r.dir.z < 0.0)) return false;
    t = (plane_z - r.origin.z) / r.dir.z;
    if (!use_orthographic && !(t > 0.0)) return false;
    p = r.origin + t * r.dir;
    return true;
}

float triangle_wave(vec2 x, int axis) { return 1.0 - 2.0 * abs(fract(x[axis] * 0.5) - 0.5); }

// A checkerboard box-filtered over the pixel footprint (ddx, ddy in pattern
// units): the integral of the square wave is a triangle wave.
float checkerboard(vec2 u, vec2 ddx, vec2 ddy) {
    vec2 w = max(abs(ddx), abs(ddy)) + 0.01;
    vec2 i;
    for (int a = 0; a < 2; ++a)
        i[a] = (triangle_wave(u + 0.5 * w, a) - triangle_wave(u - 0.5 * w, a)) / w[a];
    return 0.5 - 0.5 * i.x * i.y;
}

// Coverage of a line at distance d for a footprint w.
float line_weight(float d, float thickness, float w) {
    float s = ground_grid_smoothing * w;
    return 1.0 - smoothstep(-s, s, d - thickness * w * 0.5);
}

float distance_to_lines(float x, float spacing) { return abs(fract(x / spacing + 0.5) - 0.5) * spacing; }

vec3 grid(vec2 xy, vec2 dr, vec2 du) {
    float k = ground_scale * 0.1;
    vec2 p = xy * k;
    vec2 w = abs(dr * k) + abs(du * k);
    float d = length(p);
    float fade_minor = exp(-(d / 20.0) * (d / 20.0));
    float fade_major = exp(-(d / 40.0) * (d / 40.0));
    float fade_axis = 1.0 - smoothstep(10000.0, 100000.0, d);
    vec3 c = mix(ground_minor_grid, ground_grid_color, fade_minor);
    c = mix(c, ground_minor_grid, line_weight(distance_to_lines(p.x, 0.1), ground_minor_thickness, w.x) * fade_minor);
    c = mix(c, ground_minor_grid, line_weight(distance_to_lines(p.y, 0.1), ground_minor_thickness, w.y) * fade_minor);
    c = mix(c, ground_major_grid, line_weight(distance_to_lines(p.x, 1.0), ground_major_thickness, w.x) * fade_major);
    c = mix(c, ground_major_grid, line_weight(distance_to_lines(p.y, 1.0), ground_major_thickness, w.y) * fade_major);
    c = mix(c, ground_axis_y, line_weight(abs(p.x), ground_axis_thickness, w.x) * fade_axis);
    c = mix(c, ground_axis_x, line_weight(abs(p.y), ground_axis_thickness, w.y) * fade_axis);
    return c;
}

// Four octaves of a rotated 3-D value noise, about [-0.94, 0.94]. The
// software rasteriser evaluates every style's pattern for every pixel, so
// the octaves run only for the noise style (a loop the others pass through
// once, masked, instead of four times).
float ground_fbm(vec3 x) {
    const mat3 rot = mat3(0.00, 0.80, 0.60, -0.80, 0.36, -0.48, -0.60, -0.48, 0.64);
    const float weights[4] = float[4](0.5, 0.25, 0.125, 0.06);
    float f = 0.0;
    int octaves = G_STYLE == GROUND_NOISE ? 4 : 0;
    for (int i = 0; i < octaves; ++i) {
        f += weights[i] * noise_in4D_out1D(x, 0.0);
        x = rot * x * 2.0;
    }
    return f;
}

vec3 ground_pattern(vec3 p, vec3 pr, vec3 pu, vec3 dir, float t) {
    if (G_STYLE == GROUND_CHECKERBOARD) {
        float scale = 0.0001 + ground_scale;
        float c = checkerboard(p.xy * scale, 2.0 * scale * (pr.xy - p.xy), 2.0 * scale * (pu.xy - p.xy));
        return mix(ground_primary, ground_secondary, c);
    }
    if (G_STYLE == GROUND_GRID) return grid(p.xy, pr.xy - p.xy, pu.xy - p.xy);
    if (G_STYLE == GROUND_NOISE) {
        float scale = 0.0001 + ground_scale;
        float n = 0.5 + 0.5 * ground_fbm(vec3(p.xy * scale * 4.0, 0.5));
        // Far and grazing, the noise is finer than a pixel: fade it to its mean.
        n = mix(n, 0.5, (1.0 - abs(dir.z)) * clamp(0.001 * t, 0.0, 1.0));
        return mix(ground_primary, ground_secondary, n);
    }
    return ground_primary;
}

// The light the volume scatters onto the ground below it.
vec3 ground_emission(vec3 p) {
    if (G_UNLIT || G_SHADOW_PASS == PASS_WHITE) return vec3(0.0);
    vec3 m = (p + 0.5 * g_box + 0.5) / g_box;
    m.xy = clamp(m.xy, 0.05, 0.95);
    m.z = clamp(-ground_distance / g_box.z, 0.01, 0.99);
    vec3 e = sample_tricubic(mip0_sampler, m, vec3(textureSize(mip0_sampler, 0))).yzw;
    return e * scattering_intensity_ground * (1.0 - smoothstep(0.45, 0.55, length(m.xy - 0.5)));
}

// The coarse density at centred position q, faded out near the box faces.
float shadow_density(vec3 q) {
    vec3 c = q + 0.5 * g_box;
    vec3 e = min(c, g_box - c);
    float face = min(e.x, min(e.y, e.z));
    return texture(mip1_sampler, c / g_box).x * smoothstep(0.0, 8.0, face);
}

// The density integrated from p toward L over the box, unit steps from the
// box entry to its exit (the density fades out near the faces, so the walls
// cast nothing). `light_distance`
// caps the path for point and spot lights (negative: directional). Returns
// -1 when the ray misses the box.
float shadow_integral(vec3 p, vec3 L, float light_distance, float dither) {
    vec3 h = 0.5 * (g_box + 1.0);
    float t_in = -1e30, t_out = 1e30;
    for (int a = 0; a < 3; ++a) {
        if (abs(L[a]) < 1e-12) {
            if (abs(p[a]) > h[a]) return -1.0;
            continue;
        }
        float ta = (-h[a] - p[a]) / L[a], tb = (h[a] - p[a]) / L[a];
        t_in = max(t_in, min(ta, tb));
        t_out = min(t_out, max(ta, tb));
    }
    if (t_in > t_out || t_out < 0.0) return -1.0;
    t_in = max(t_in, 0.0);
    bool directional = light_distance < 0.0;
    float reach = directional ? 1e9 : max(0.0, light_distance - light_bulb_size);
    if (!(reach > t_in)) return 0.0;
    float scan = t_out - t_in;
    if (!directional) scan = min(scan, light_distance - t_in);
    float counter = dither;
    vec3 q = p + L * t_in;
    float previous = shadow_density(q);
    float integral = 0.0;
    int steps = int(clamp(ceil(scan - counter), 0.0, 16384.0));
    for (int i = 0; i < steps; ++i) {
        q += L;
        float f = shadow_density(q);
        integral += 0.5 * (previous + f);
        previous = f;
    }
    return integral;
}

float distance_attenuation(float D) {
    float d = max(0.0, D - light_bulb_size);
    float S = d * d + light_bulb_size * light_bulb_size;
    return 20000.0 / max(S + d * sqrt(S), 1e-6);
}

// How much of the spot's cone reaches along L; a zero-width penumbra is a
// hard edge.
float spot_cone(vec3 L) {
    float x = linearstep(opening_angle, opening_angle_pen, dot(light_dir, L));
    return x <= 0.0 ? 0.0 : pow(x, max(light_cone_ramp, 0.0));
}

void main() {
    ivec2 inv = ivec2(gl_GlobalInvocationID.xy);
    ivec2 index = sky_pixel_index(inv);
    ivec2 size = imageSize(ground_image);
    if (any(greaterThanEqual(index, size))) return;
    vec4 c = texelFetch(previous_sampler, clamp(index, ivec2(0), textureSize(previous_sampler, 0) - 1), 0);
    if (G_SHADOW_PASS == PASS_TRANSPARENT) {
        imageStore(ground_image, index, vec4(0.0));
        return;
    }

    g_box = vec3(textureSize(voxel_sampler, 0)) * (scaling > 0.0 ? scaling : 1.0);
    float plane_z = -0.5 * g_box.z - ground_distance;
    Camera_Ray ray = camera_ray(vec2(index) + 0.5, vec2(size));
    vec3 p;
    float t;
    bool hit = plane_hit(ray, plane_z, p, t) && G_STYLE != GROUND_NONE;

    if (G_SHADOW_PASS == PASS_EMISSION) {
        imageStore(ground_image, index, vec4(hit ? sky_finite(ground_emission(p)) : vec3(0.0), 1.0));
        return;
    }
    if (!hit) {
        if (G_SHADOW_PASS == PASS_CATCHER) c = vec4(0.0);
        imageStore(ground_image, index, sky_finite(c));
        return;
    }

    // The pixel footprint on the plane, from the neighbouring rays.
    vec3 pr = p, pu = p;
    float tn;
    vec3 q;
    if (plane_hit(camera_ray(vec2(index) + vec2(1.5, 0.5), vec2(size)), plane_z, q, tn)) pr = q;
    if (plane_hit(camera_ray(vec2(index) + vec2(0.5, 1.5), vec2(size)), plane_z, q, tn)) pu = q;

    vec3 pattern = G_SHADOW_PASS == PASS_WHITE ? vec3(1.0) : ground_pattern(p, pr, pu, ray.dir, t);
    float floor_distance = length(p - vec3(0.0, 0.0, -0.5 * g_box.z));
    pattern *= ground_lit_radius > 0.0 ? 1.0 - smoothstep(0.0, ground_lit_radius, floor_distance) : 0.0;

    // The light of this pass toward the light and the shadow through the density.
    vec3 light = vec3(0.0);
    float geometry = 0.0, integral = 0.0;
    bool shadowed = false;
    float dither = 0.0;
    if (raymarch_dithering) {
        int col = checkerboard_rendering ? 2 * (inv.x & 1) + (inv.y & 1) : (inv.x & 3);
        dither = 2.0 * (bayer4(inv.y & 3, col) - 0.5) * raymarch_dithering_intensity;
    }
    if (G_LIGHT_MODE == LIGHT_FIRST_PASS) {
        light = ground_emission(p);
    } else if (G_LIGHT_MODE == LIGHT_AMBIENT) {
        vec3 sky = texelFetch(sky_palette_sampler, ivec2(1, 0), 0).rgb;
        light = ambient_color * max(vec3(0.0), mix(vec3(1.0), sky, ambient_inherit_sky));
    } else if (G_LIGHT_MODE == LIGHT_DIRECTIONAL) {
        vec3 L = normalize(use_precomputed_light_dir ? precomputed_light_dir : light_dir);
        geometry = clamp(L.z, 0.0, 1.0);
        integral = shadow_integral(p, L, -1.0, dither);
        shadowed = integral >= 0.0;
        vec3 sun = texelFetch(sky_palette_sampler, ivec2(0, 0), 0).rgb;
        light = light_color * max(vec3(0.0), mix(vec3(1.0), sun, light_inherit_sun));
    } else if (G_LIGHT_MODE == LIGHT_POINT || G_LIGHT_MODE == LIGHT_SPOT) {
        vec3 to_light = light_position - floor(0.5 * g_box) - p;
        float D = length(to_light);
        vec3 L = D > 0.0 ? to_light / D : vec3(0.0, 0.0, 1.0);
        geometry = distance_attenuation(D) * smoothstep(0.0, 5.0, light_position.z);
        if (G_LIGHT_MODE == LIGHT_SPOT) geometry *= clamp(L.z, 0.0, 1.0) * spot_cone(L);
        integral = shadow_integral(p, L, D, dither);
        shadowed = integral >= 0.0;
        light = light_color;
    }
    float occluder = shadowed ? integral * ground_shadow : 0.0;

    vec4 ground;
    if (G_SHADOW_PASS == PASS_CATCHER) {
        // A light's shadow weighs by how much that light would reach the ground.
        float transmittance = exp(-occluder * geometry);
        vec3 previous = G_LIGHT_MODE == LIGHT_FIRST_PASS ? vec3(0.0) : c.rgb;
        ground = vec4(previous + max(0.0, 1.0 - transmittance), 1.0);
    } else {
        if (G_LIGHT_MODE != LIGHT_FIRST_PASS && G_LIGHT_MODE != LIGHT_AMBIENT) light *= geometry * exp(-occluder);
        vec3 previous = G_LIGHT_MODE == LIGHT_FIRST_PASS ? vec3(0.0) : c.rgb;
        ground = vec4(previous + max(vec3(0.0), pattern * light), 1.0);
    }
    imageStore(ground_image, index, sky_finite(ground));
}
