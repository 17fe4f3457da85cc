#version 440 core
// The ray-march's occlusion volume: the twelve-point occlusion sum
// (Includes/raymarch_occlusion.glinc) of the density on unit 0 at the centre
// of every texel of the image on unit 0. The image is the density's size plus
// a margin of equal width on every side, so positions a little outside the
// box, where the march's occlusion centres reach, hold the sum as well.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D density_sampler;
layout(r32f, binding = 0) writeonly uniform image3D occlusion_volume;

uniform vec3 cam_r, cam_u, cam_f;
uniform float ao_radius;
// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

#include "shaders/Rendering/Includes/raymarch_occlusion.glinc"

void main() {
    ivec3 p = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 size = imageSize(occlusion_volume);
    if (any(greaterThanEqual(p, size))) return;
    vec3 res = vec3(textureSize(density_sampler, 0));
    vec3 margin = 0.5 * (vec3(size) - res);
    vec3 r, u, f;
    ao_axes(res, r, u, f);
    vec3 c = (vec3(p) - margin + 0.5) / res;
    imageStore(occlusion_volume, p, vec4(ao_kernel_sum(density_sampler, c, r, u, f, 12)));
}
