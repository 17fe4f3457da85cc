#version 440 core
// Packs the light received from the down, forward and back directions into the
// RGB of one six-point map, each through the whites/blacks and the
// exposure/gamma curves of the capture.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_correction.glinc"

layout(binding = 0) uniform sampler2D light_sampler_right;
layout(binding = 1) uniform sampler2D light_sampler_left;
layout(binding = 2) uniform sampler2D light_sampler_up;
layout(binding = 3) uniform sampler2D light_sampler_down;
layout(binding = 4) uniform sampler2D light_sampler_forward;
layout(binding = 5) uniform sampler2D light_sampler_back;
layout(binding = 0) writeonly uniform image2D assembled_image;

uniform float six_points_exposure;
uniform float six_points_gamma;
uniform float six_points_blacks;
uniform float six_points_whites;
uniform uvec3 group_offset;

float corrected(float v) {
    return six_point_curve(v, six_points_whites, six_points_blacks, six_points_exposure, six_points_gamma);
}

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(assembled_image)))) return;
    imageStore(assembled_image, p,
               vec4(corrected(texelFetch(light_sampler_down, p, 0).r), corrected(texelFetch(light_sampler_forward, p, 0).r),
                    corrected(texelFetch(light_sampler_back, p, 0).r), 1.0));
}
