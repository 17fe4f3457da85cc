#version 440 core
// Straight alpha, step 1 (in place): optional gamma decompression, an alpha
// raised by the emission (its largest channel or its luminance), then the
// colour divided by alpha.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 0) writeonly uniform image2D image_out;

uniform ivec2 size;
uniform bool gamma_decompress;
uniform int emissive_alpha_mode;
uniform uvec3 group_offset;

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(p, size)) || any(greaterThanEqual(p, imageSize(image_out)))) return;
    vec4 c = texelFetch(image_sampler, p, 0);
    vec3 rgb = c.rgb;
    float a = c.a;
    if (gamma_decompress) rgb = pow(max(rgb, vec3(0.0)), vec3(2.2));
    if (emissive_alpha_mode == 1) a = max(a, max(rgb.r, max(rgb.g, rgb.b)));
    else if (emissive_alpha_mode == 2) a = max(a, luminance(rgb));
    rgb = a > 0.0 ? rgb / a : vec3(0.0);
    imageStore(image_out, p, sanitize_color(vec4(rgb, a)));
}
