#version 440 core
// One jump-flood step of any size ("step_size"), one invocation per voxel,
// without tile gating: each voxel takes the nearest of the seeds held by
// the 27 texels at step-size offsets, within the 17-voxel band.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D jfa_in;
layout(r32ui, binding = 0) writeonly uniform uimage3D jfa_out;
uniform ivec3 size;
uniform int step_size;
uniform uvec3 group_offset;

ivec3 unpack_seed(uint packed_index) {
    return ivec3(packed_index & 1023u, (packed_index >> 10) & 1023u, (packed_index >> 20) & 1023u);
}

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(g, size))) return;
    int best_d2 = 289;
    uint best = 0u;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                ivec3 q = g + step_size * ivec3(dx, dy, dz);
                if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, size))) continue;
                uint t = texelFetch(jfa_in, q, 0).r;
                if (t == 0u) continue;
                ivec3 d = g - unpack_seed(t - 1u);
                int d2 = d.x * d.x + d.y * d.y + d.z * d.z;
                if (d2 < best_d2) {
                    best_d2 = d2;
                    best = t;
                }
            }
    imageStore(jfa_out, g, uvec4(best));
}
