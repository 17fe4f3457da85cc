#version 440 core
// Main post-process of the ray-marched HDR image: checkerboard repair,
// bloom, exposure, tone mapping, vibrance, contrast, brightness, saturation
// and gamma. The source alpha is kept as it is.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

// The pass may be built for one state of its switches: PP_STATE, when 0 or
// more, fixes them (postprocess_state computes the bits on the CPU from the
// same uniforms) and the compiler drops what they switch off. The software
// rasteriser runs every side of a branch, uniform conditions included, so
// all ten tone-mapping operators and a switched-off repair or bloom would
// otherwise cost their full price on every pixel. At -1 the uniforms decide.
//   bits 0-3  tone-mapping mode (15: none of them), 4 checkerboard repair,
//   5 bloom, 6 gamma, 7-9 the bloom levels the radius weights above 0 (the
//   coarser levels would be sampled only to be multiplied by 0), 10 the
//   secondary post-process applied here, 11-16 its state bits (see
//   cs_raytrace_postproc_secondary.glsl). When nothing runs between the two
//   passes, applying the secondary one to each pixel here saves a pass over
//   the image: its own dispatch and the copy it would read.
#define PP_STATE COOL_COMPILE_TIME_CONSTANT0

#include "shaders/Common/color_spaces.glinc"
#include "shaders/Common/color_correction.glinc"
// After the pass's own includes: each file is taken once per program, so
// one met first inside this block would be missing from the other builds.
#if PP_STATE >= 0 && (PP_STATE & 1024) != 0
#define PP_SECONDARY 1
#define PS_STATE ((PP_STATE >> 11) & 63)
#include "shaders/Rendering/Includes/postproc_secondary.glinc"
#endif

layout(binding = 0) uniform sampler2D raytrace_sampler;
layout(binding = 0) writeonly uniform image2D raytrace_image;
// The six bloom levels, read through read-only images: the software
// rasteriser inlines an image load, far cheaper than a filtered tap.
layout(binding = 1, rgba32f) readonly uniform image2D bloom_levels[6];

uniform int frame_count;
uniform int hdr_tonemapping_mode;
uniform float exposure;
uniform float real_gamma;
uniform float color_vibrance;
uniform bool checkerboard_rendering;
uniform float bloom_intensity;
uniform float bloom_radius;
uniform float brightness;
uniform float contrast;
uniform float saturation;
uniform int frame_oddness;
uniform vec2 image_size;
uniform vec2 camera_pixel_offset;
uniform bool volume_and_particles;
uniform uvec3 group_offset;

#if PP_STATE >= 0
#define PP_TONEMAP_MODE (PP_STATE & 15)
#define PP_REPAIR ((PP_STATE & 16) != 0)
#define PP_BLOOM ((PP_STATE & 32) != 0)
#define PP_GAMMA ((PP_STATE & 64) != 0)
#define PP_BLOOM_LEVELS ((PP_STATE >> 7) & 7)
#else
#define PP_TONEMAP_MODE hdr_tonemapping_mode
#define PP_REPAIR (checkerboard_rendering && !volume_and_particles)
#define PP_BLOOM (bloom_intensity > 0.0)
#define PP_GAMMA (real_gamma > 0.0)
#define PP_BLOOM_LEVELS 6
#endif

// The cubic B-spline of a bloom level at `uv`: texel k (its centre taken at
// k, as the bloom has always placed it) weighted by B(uv x size - k), the
// edge texel repeated beyond the edge.
vec4 sample_bicubic(int level, vec2 uv) {
    ivec2 size = imageSize(bloom_levels[level]);
    vec2 p = uv * vec2(size);
    vec2 f = fract(p);
    ivec2 b = ivec2(p - f) - 1;
    vec2 n1 = 1.0 - f, n2 = 2.0 - f, n3 = 3.0 - f;
    vec2 n1c = n1 * n1 * n1, n2c = n2 * n2 * n2, n3c = n3 * n3 * n3;
    vec2 w[4];
    w[0] = n1c / 6.0;
    w[1] = (n2c - 4.0 * n1c) / 6.0;
    w[2] = (n3c - 4.0 * n2c + 6.0 * n1c) / 6.0;
    w[3] = 1.0 - w[0] - w[1] - w[2];
    ivec2 last = size - 1;
    vec4 sum = vec4(0.0);
    for (int y = 0; y < 4; ++y) {
        vec4 row = vec4(0.0);
        for (int x = 0; x < 4; ++x)
            row += w[x].x * imageLoad(bloom_levels[level], clamp(b + ivec2(x, y), ivec2(0), last));
        sum += w[y].y * row;
    }
    return sum;
}

void main() {
    ivec2 index = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(index, imageSize(raytrace_image)))) return;
    vec4 c = texelFetch(raytrace_sampler, index, 0);
    float a = c.a;

    if (PP_REPAIR) {
        // Neighbours beyond the border repeat the edge.
        ivec2 last = textureSize(raytrace_sampler, 0) - 1;
        vec4 n0 = texelFetch(raytrace_sampler, clamp(index + ivec2(-1, 0), ivec2(0), last), 0);
        vec4 n1 = texelFetch(raytrace_sampler, clamp(index + ivec2(0, -1), ivec2(0), last), 0);
        vec4 n2 = texelFetch(raytrace_sampler, clamp(index + ivec2(1, 0), ivec2(0), last), 0);
        vec4 n3 = texelFetch(raytrace_sampler, clamp(index + ivec2(0, 1), ivec2(0), last), 0);
        vec4 avg = (n0 + n1 + n2 + n3) * 0.25;
        vec4 dm = abs(n0 - avg) + abs(n1 - avg) + abs(n2 - avg) + abs(n3 - avg);
        vec4 dp = abs(n0 - c) + abs(n1 - c) + abs(n2 - c) + abs(n3 - c);
        vec4 candidate = luma(dm.rgb) >= luma(dp.rgb) ? c : avg;
        if (((index.x + index.y + frame_oddness) & 1) != 0) c = candidate;
    }

    if (PP_BLOOM) {
        vec2 uv = (vec2(index) + camera_pixel_offset) / max(image_size, vec2(1.0));
        float r = bloom_radius;
        vec4 bloom = 0.1 * sample_bicubic(0, uv);
        if (PP_BLOOM_LEVELS > 1) bloom += 0.2 * sample_bicubic(1, uv) * clamp(mix(0.5, 1.0, r), 0.0, 1.0);
        if (PP_BLOOM_LEVELS > 2) bloom += 0.3 * sample_bicubic(2, uv) * clamp(mix(0.0, 1.0, r), 0.0, 1.0);
        if (PP_BLOOM_LEVELS > 3) bloom += 0.5 * sample_bicubic(3, uv) * clamp(mix(-0.5, 1.0, r), 0.0, 1.0);
        if (PP_BLOOM_LEVELS > 4) bloom += 0.7 * sample_bicubic(4, uv) * clamp(mix(-1.0, 1.0, r), 0.0, 1.0);
        if (PP_BLOOM_LEVELS > 5) bloom += 1.0 * sample_bicubic(5, uv) * clamp(mix(-1.5, 1.0, r), 0.0, 1.0);
        c += bloom * 0.2 * bloom_intensity;
    }

    vec3 rgb = c.rgb * exposure;
    rgb = tonemap(PP_TONEMAP_MODE, rgb);
    rgb = apply_vibrance(rgb, color_vibrance);
    rgb = (rgb - 0.5) * (1.0 + contrast) + 0.5 + brightness;
    rgb = max(vec3(0.0), mix(vec3(luma(rgb)), rgb, saturation + 1.0));
    if (PP_GAMMA) rgb = pow(rgb, vec3(1.0 / real_gamma));

#ifdef PP_SECONDARY
    uint x = uint(index.x), y = uint(index.y);
    imageStore(raytrace_image, index,
               postprocess_secondary(sanitize_color(vec4(rgb, a)), index, index, dither_at(x, y),
                                     imageSize(raytrace_image)));
#else
    imageStore(raytrace_image, index, sanitize_color(vec4(rgb, a)));
#endif
}
