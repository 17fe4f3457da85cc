#version 440 core
// Straight alpha, step 3 (in place): transparent pixels take the background
// colour; alpha is kept.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 0) writeonly uniform image2D image_out;

uniform ivec2 size;
uniform vec3 color;
uniform uvec3 group_offset;

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(p, size)) || any(greaterThanEqual(p, imageSize(image_out)))) return;
    vec4 c = texelFetch(image_sampler, p, 0);
    imageStore(image_out, p, sanitize_color(vec4(mix(color, c.rgb, smoothstep(1e-8, 1e-7, c.a)), c.a)));
}
