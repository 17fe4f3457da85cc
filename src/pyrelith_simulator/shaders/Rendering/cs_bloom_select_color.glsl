#version 440 core
// Bloom level downsample: every output texel averages the 2x2 block of the
// input below it. Level 0 averages only one diagonal pair, chosen by the
// frame parity, so that a checkerboard-rendered input contributes the
// pixels traced this frame.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"

layout(binding = 0) uniform sampler2D source_texture;
layout(binding = 0) writeonly uniform image2D target_image;

uniform int frame_count;
uniform int frame_oddness;
uniform int level;
uniform uvec3 group_offset;

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    ivec2 src = 2 * p;
    ivec2 smax = textureSize(source_texture, 0) - 1;
    vec4 c00 = texelFetch(source_texture, min(src, smax), 0);
    vec4 c10 = texelFetch(source_texture, min(src + ivec2(1, 0), smax), 0);
    vec4 c01 = texelFetch(source_texture, min(src + ivec2(0, 1), smax), 0);
    vec4 c11 = texelFetch(source_texture, min(src + ivec2(1, 1), smax), 0);
    vec4 result;
    if (level == 0) {
        float o = float(frame_oddness);
        result = ((1.0 - o) * c00 + o * c10 + o * c01 + (1.0 - o) * c11) * 0.5;
    } else {
        result = (c00 + c10 + c01 + c11) * 0.25;
    }
    imageStore(target_image, p, sanitize_color(result));
}
