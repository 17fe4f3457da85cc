#version 440 core
// Turns the light received from the six directions into a normal map: the
// balance right/left, up/down and the forward light give the normal, blended
// from the flat normal by how lit the pixel is.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"
#include "shaders/Rendering/Includes/sixpoint_inputs.glinc"

uniform float normal_intensity;
uniform bool normal_normalize;

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(assembled_image)))) return;
    float R = texelFetch(light_sampler_right, p, 0).r;
    float L = texelFetch(light_sampler_left, p, 0).r;
    float U = texelFetch(light_sampler_up, p, 0).r;
    float D = texelFetch(light_sampler_down, p, 0).r;
    float F = texelFetch(light_sampler_forward, p, 0).r;
    float B = texelFetch(light_sampler_back, p, 0).r;
    vec3 rgb = vec3(0.5 + clamp(R * 0.5, 0.0, 1.0) - clamp(L * 0.5, 0.0, 1.0),
                    0.5 + clamp(U * 0.5, 0.0, 1.0) - clamp(D * 0.5, 0.0, 1.0), 0.5 + clamp(F * 0.5, 0.0, 1.0));
    float m = max(max(max(R, L), max(U, D)), max(F, B));
    rgb = mix(vec3(0.5, 0.5, 1.0), rgb, clamp(m, 0.0, 1.0) * normal_intensity);
    if (normal_normalize) {
        vec2 n = 2.0 * (rgb.xy - 0.5);
        rgb.z = 0.5 + 0.5 * sqrt(1.0 - clamp(dot(n, n), 0.0, 1.0));
    }
    imageStore(assembled_image, p, sanitize_color(vec4(rgb, 1.0)));
}
