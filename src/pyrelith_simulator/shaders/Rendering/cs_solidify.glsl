#version 440 core
// Straight alpha, step 4 (ping-pong, repeated): every transparent pixel
// takes the mean colour of its four edge neighbours, so the colour of the
// edges bleeds outwards one pixel per pass and filtering the straight image
// later never pulls in the background. Alpha is kept.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 0) writeonly uniform image2D image_out;

uniform ivec2 size;
uniform uvec3 group_offset;

// A coordinate outside [0, n) mirrored one pixel inside: -1 -> 1, n -> n - 2.
int mirror(int i, int n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * n - 2 - i;
    return clamp(i, 0, n - 1);
}

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    ivec2 extent = min(size, textureSize(image_sampler, 0));
    if (any(greaterThanEqual(p, extent)) || any(greaterThanEqual(p, imageSize(image_out)))) return;
    vec4 c = texelFetch(image_sampler, p, 0);
    if (c.a >= 1e-8) {
        imageStore(image_out, p, sanitize_color(c));
        return;
    }
    vec3 l = texelFetch(image_sampler, ivec2(mirror(p.x - 1, extent.x), p.y), 0).rgb;
    vec3 r = texelFetch(image_sampler, ivec2(mirror(p.x + 1, extent.x), p.y), 0).rgb;
    vec3 d = texelFetch(image_sampler, ivec2(p.x, mirror(p.y - 1, extent.y)), 0).rgb;
    vec3 u = texelFetch(image_sampler, ivec2(p.x, mirror(p.y + 1, extent.y)), 0).rgb;
    imageStore(image_out, p, sanitize_color(vec4(0.25 * (l + r + d + u), c.a)));
}
