#version 440 core
// Composes the coloured shadows the shapes receive into one image: the
// occlusion image (square-rooted shadow terms) sets how much each pixel
// darkens and how far its colour is desaturated towards white.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"

layout(binding = 0) uniform sampler2D occlusion_sampler;
layout(binding = 1) uniform sampler2D rgb_sampler;
layout(binding = 0) writeonly uniform image2D rgb_image;

uniform uvec3 group_offset;

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(rgb_image)))) return;
    vec3 o = sqrt(max(texelFetch(occlusion_sampler, p, 0).rgb, vec3(0.0)));
    vec3 colour = texelFetch(rgb_sampler, p, 0).rgb;
    float t = 0.5 * (o.r + o.g + o.b);
    if (t != o.b && t != 0.0) colour = mix(colour, vec3(1.0), 1.0 - o.b / t);
    imageStore(rgb_image, p, sanitize_color(vec4(colour * t + (1.0 - t), 1.0)));
}
