#version 440 core
// The alpha channel alone as an opaque grey image, optionally inverted.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 0) writeonly uniform image2D image_out;

uniform ivec2 size;
uniform float invert_alpha;
uniform uvec3 group_offset;

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(p, size)) || any(greaterThanEqual(p, imageSize(image_out)))) return;
    float a = texelFetch(image_sampler, p, 0).a;
    float v = mix(a, 1.0 - a, invert_alpha);
    imageStore(image_out, p, sanitize_color(vec4(v, v, v, 1.0)));
}
