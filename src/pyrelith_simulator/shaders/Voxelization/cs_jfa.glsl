#version 440 core
// One jump-flood step of any size ("step_size"), one invocation per voxel,
// without tile gating: each voxel takes the nearest of the seeds held by
// the 27 texels at step-size offsets, within the 17-voxel band.
#include "shaders/Voxelization/Includes/jfa.glinc"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D jfa_in;
layout(r32ui, binding = 0) writeonly uniform uimage3D jfa_out;
uniform ivec3 size;
uniform int step_size;
uniform uvec3 group_offset;

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(g, size))) return;
    int best_d2 = JFA_BAND2;
    uint best = 0u;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                ivec3 q = g + step_size * ivec3(dx, dy, dz);
                if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, size))) continue;
                jfa_consider(g, texelFetch(jfa_in, q, 0).r, best_d2, best);
            }
    imageStore(jfa_out, g, uvec4(best));
}
