#version 440 core
// The block mask of the volume export: one work group per 8 x 8 x 8 block of
// the scalar texture stores which channels hold anything in the block, bit c
// set when some voxel has |channel c| above threshold c (density, temperature,
// fuel, flames). Only the masked blocks are read back and built into leaves.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D scalar_sampler;
layout(binding = 0, r8ui) writeonly uniform uimage3D mask_image;

uniform ivec3 size;       // scalar texture voxels
uniform vec4 threshold;   // per channel
uniform uvec3 group_offset;

shared uint block_bits;

void main() {
    if (gl_LocalInvocationIndex == 0u) block_bits = 0u;
    barrier();
    ivec3 block = ivec3(gl_WorkGroupID + group_offset);
    ivec3 p = block * 8 + ivec3(gl_LocalInvocationID);
    if (all(lessThan(p, size))) {
        vec4 v = abs(texelFetch(scalar_sampler, p, 0));
        uint bits = (v.x > threshold.x ? 1u : 0u) | (v.y > threshold.y ? 2u : 0u) | (v.z > threshold.z ? 4u : 0u) |
                    (v.w > threshold.w ? 8u : 0u);
        if (bits != 0u) atomicOr(block_bits, bits);
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u) imageStore(mask_image, block, uvec4(block_bits));
}
