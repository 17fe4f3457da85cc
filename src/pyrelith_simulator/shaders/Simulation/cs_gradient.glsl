#version 440 core
// Subtracts the pressure gradient from the cell velocities in place. Each
// voxel's gradient is the difference of the mean corner pressures of opposite
// faces; corners past the last voxel read 0 (open far sides). Voxels that touch
// a collider keep the velocity the collision preparation gave them.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
// 1 for a grid with every voxel open (no collider, no blocked side): no voxel
// keeps its velocity, and neither the block mask nor the voxel is read.
#define OPEN_GRID COOL_COMPILE_TIME_CONSTANT0
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) uniform sampler3D velocity_tex;
layout(binding = 1) uniform sampler3D pressure_tex;
layout(binding = 2) uniform usampler3D collision_tex;
layout(binding = 3) uniform usampler3D workgroup_mask_8;
layout(binding = 0) writeonly uniform image3D velocity_out;

uniform ivec3 size;

// The corner pressures base + t of the block's 16x16x16 voxels.
shared float pressure[17 * 17 * 17];

float p_at(ivec3 t) { return pressure[t.x + 17 * (t.y + 17 * t.z)]; }

void main() {
    ivec3 base = ivec3(work_group()) * 16;
    for (uint k = gl_LocalInvocationIndex; k < uint(17 * 17 * 17); k += 512u) {
        ivec3 p = base + ivec3(int(k) % 17, (int(k) / 17) % 17, int(k) / (17 * 17));
        pressure[k] = inside(p, size) ? texelFetch(pressure_tex, p, 0).r : 0.0;
    }
    barrier();
    ivec3 mask_size = textureSize(workgroup_mask_8, 0);
    for (int e = 0; e < 8; ++e) {
        ivec3 l = ivec3(gl_LocalInvocationID) + 8 * ivec3(e & 1, (e >> 1) & 1, e >> 2);
        ivec3 i = base + l;
        if (any(greaterThanEqual(i, size))) continue;
        ivec3 block = i / 8;
        bool near_collider =
            OPEN_GRID == 0 && (!inside(block, mask_size) || texelFetch(workgroup_mask_8, block, 0).r != 0u);
        float m = near_collider ? openness(texelFetch(collision_tex, i, 0).r) : 1.0;
        vec3 g = vec3(0.0);
        for (int k = 0; k < 8; ++k) {
            ivec3 c = ivec3(k & 1, (k >> 1) & 1, k >> 2);
            g += (vec3(c) * 2.0 - 1.0) * p_at(l + c);
        }
        vec4 v = texelFetch(velocity_tex, i, 0);
        imageStore(velocity_out, i, vec4(pyr_finite_half(v.xyz - m * 0.25 * g), 0.0));
    }
}
