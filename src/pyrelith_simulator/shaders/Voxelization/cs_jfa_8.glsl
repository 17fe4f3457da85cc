#version 440 core
// The first jump-flood step (8), one invocation per voxel. Every voxel is
// written; candidates are fetched only from the neighbour 8x8x8 tiles that
// hold seeds (the tile's 27-bit neighbourhood mask), and a voxel whose tile
// has no occupied neighbour writes "no seed" at once.
#include "shaders/Voxelization/Includes/jfa.glinc"

layout(local_size_x = 8, local_size_y = 32, local_size_z = 1) in;

layout(binding = 0) uniform usampler3D jfa_in;
layout(binding = 1) uniform usampler3D neighbor_masks_8;
layout(r32ui, binding = 0) writeonly uniform uimage3D jfa_out;
uniform ivec3 size;
uniform int step_size;
uniform uvec3 group_offset;

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(g, size))) return;
    uint tile_bits = texelFetch(neighbor_masks_8, g / 8, 0).r;
    uint best = 0u;
    if (tile_bits != 0u) {
        int best_d2 = JFA_BAND2;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((tile_bits & (1u << uint(9 * (dz + 1) + 3 * (dy + 1) + dx + 1))) == 0u) continue;
                    ivec3 q = g + 8 * ivec3(dx, dy, dz);
                    if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, size))) continue;
                    jfa_consider(g, texelFetch(jfa_in, q, 0).r, best_d2, best);
                }
    }
    imageStore(jfa_out, g, uvec4(best));
}
