#version 440 core
// Jump-flood step 4. A work group covers 16x16x8 voxels (four per
// invocation: its own and those 8 further along x, y and both) and does
// nothing when no 16x16x16 tile around it holds a seed. The candidates are
// read straight from the texture: the tile with its halo of 4 would need
// 24 x 24 x 16 words of shared memory, more than the 32 KiB a work group
// may have on every device.
#include "shaders/Voxelization/Includes/jfa.glinc"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D jfa_in;
layout(binding = 1) uniform usampler3D neighbor_masks_16;
layout(r32ui, binding = 0) writeonly uniform uimage3D jfa_out;
uniform ivec3 size;
uniform int step_size;
uniform uvec3 group_offset;

uint best_seed(ivec3 g) {
    int best_d2 = JFA_BAND2;
    uint best = 0u;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                ivec3 q = g + 4 * ivec3(dx, dy, dz);
                if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, size))) continue;
                jfa_consider(g, texelFetch(jfa_in, q, 0).r, best_d2, best);
            }
    return best;
}

void main() {
    ivec3 w = ivec3(gl_WorkGroupID + group_offset);
    ivec3 tile = ivec3(w.x, w.y, w.z / 2);
    if (any(greaterThanEqual(tile, textureSize(neighbor_masks_16, 0)))) return;
    if (texelFetch(neighbor_masks_16, tile, 0).r == 0u) return;
    ivec3 base = ivec3(16 * w.x, 16 * w.y, 8 * w.z) + ivec3(gl_LocalInvocationID);
    for (int k = 0; k < 4; ++k) {
        ivec3 g = base + ivec3(8 * (k & 1), 8 * (k >> 1), 0);
        if (all(lessThan(g, size))) imageStore(jfa_out, g, uvec4(best_seed(g)));
    }
}
