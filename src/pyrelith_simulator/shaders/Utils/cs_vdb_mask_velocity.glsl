#version 440 core
// The velocity block mask of the volume export: a velocity block is occupied
// when any of the upscale^3 scalar blocks it covers holds smoke or flames
// (bits 0 and 3 of the scalar block mask).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D scalar_mask_sampler;
layout(binding = 0, r8ui) writeonly uniform uimage3D velocity_mask_image;

uniform ivec3 size;  // velocity blocks
uniform int upscale;
uniform uvec3 group_offset;

void main() {
    ivec3 p = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(p, size))) return;
    ivec3 scalar_blocks = textureSize(scalar_mask_sampler, 0);
    uint hit = 0u;
    for (int z = 0; z < upscale; ++z)
        for (int y = 0; y < upscale; ++y)
            for (int x = 0; x < upscale; ++x) {
                ivec3 q = p * upscale + ivec3(x, y, z);
                if (all(lessThan(q, scalar_blocks))) hit |= texelFetch(scalar_mask_sampler, q, 0).r & 9u;
            }
    imageStore(velocity_mask_image, p, uvec4(hit != 0u ? 1u : 0u));
}
