#version 450 core
// Last pass of the particles' depth sort: every drawn pool entry takes the
// next slot of its bucket and stores its pool index there (after the 256
// bucket starts). Order inside a bucket is arbitrary.
layout(local_size_x = 512, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer GPU_part_limited { int particles_limited[]; };
layout(std430, binding = 1) buffer GPU_part_indices { uint indexes[]; };

uniform int particles_count;
uniform uvec3 group_offset;

void main() {
    uint i = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    if (i >= uint(max(particles_count, 0))) return;
    int key = particles_limited[i];
    if (key < 1 || key > 255) return;
    uint slot = atomicAdd(indexes[key - 1], 1u);
    if (256u + slot < uint(indexes.length())) indexes[256u + slot] = i;
}
