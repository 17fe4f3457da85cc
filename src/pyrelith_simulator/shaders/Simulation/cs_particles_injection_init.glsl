#version 450 core
// Clears the two deposit words of every voxel of the accumulation grid.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 1) writeonly buffer Accumulation { uint accumulation[]; };

uniform int voxel_count;
uniform uvec3 group_offset;

void main() {
    uint v = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    if (v >= uint(max(voxel_count, 0))) return;
    accumulation[2u * v] = 0u;
    accumulation[2u * v + 1u] = 0u;
}
