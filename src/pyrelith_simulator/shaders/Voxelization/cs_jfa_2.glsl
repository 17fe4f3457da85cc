#version 440 core
// Jump-flood step 2 over one 16x16x16 tile per work group, skipped when no
// tile around it holds a seed. The tile and a halo of 2 are loaded into
// shared memory once; each invocation then handles eight voxels.
#include "shaders/Voxelization/Includes/jfa.glinc"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D jfa_in;
layout(binding = 1) uniform usampler3D neighbor_masks_16;
layout(r32ui, binding = 0) writeonly uniform uimage3D jfa_out;
uniform ivec3 size;
uniform int step_size;
uniform uvec3 group_offset;

const int HALO = 2;
const int SIDE = 16 + 2 * HALO;
shared uint cells[SIDE * SIDE * SIDE];

void main() {
    ivec3 tile = ivec3(gl_WorkGroupID + group_offset);
    if (any(greaterThanEqual(tile, textureSize(neighbor_masks_16, 0)))) return;
    if (texelFetch(neighbor_masks_16, tile, 0).r == 0u) return;
    ivec3 origin = tile * 16 - HALO;
    for (int n = int(gl_LocalInvocationIndex); n < SIDE * SIDE * SIDE; n += 512) {
        ivec3 q = origin + ivec3(n % SIDE, (n / SIDE) % SIDE, n / (SIDE * SIDE));
        bool inside = all(greaterThanEqual(q, ivec3(0))) && all(lessThan(q, size));
        cells[n] = inside ? texelFetch(jfa_in, q, 0).r : 0u;
    }
    memoryBarrierShared();
    barrier();
    for (int k = 0; k < 8; ++k) {
        ivec3 l = ivec3(gl_LocalInvocationID) + 8 * ivec3(k & 1, (k >> 1) & 1, k >> 2);
        ivec3 g = tile * 16 + l;
        if (any(greaterThanEqual(g, size))) continue;
        int best_d2 = JFA_BAND2;
        uint best = 0u;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    ivec3 c = l + HALO + 2 * ivec3(dx, dy, dz);
                    jfa_consider(g, cells[c.x + SIDE * (c.y + SIDE * c.z)], best_d2, best);
                }
        imageStore(jfa_out, g, uvec4(best));
    }
}
