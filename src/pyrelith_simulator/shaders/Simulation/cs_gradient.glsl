#version 440 core
// Subtracts the pressure gradient from the cell velocities in place. Each
// voxel's gradient is the difference of the mean corner pressures of opposite
// faces; corners past the last voxel read 0 (open far sides). Voxels that touch
// a collider keep the velocity the collision preparation gave them.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
// 1 for a grid with every voxel open (no collider, no blocked side): no voxel
// keeps its velocity, and neither the block mask nor the voxel is read.
#define OPEN_GRID COOL_COMPILE_TIME_CONSTANT0
#include "shaders/Simulation/Multigrid/multigrid.glinc"

// Velocity and pressure through read-only image units (llvmpipe inlines an
// image load; a texel fetch looks the level up lane by lane).
layout(binding = 1, rgba16f) readonly uniform image3D velocity_img;
layout(binding = 2, r16f) readonly uniform image3D pressure_img;
layout(binding = 2) uniform usampler3D collision_tex;
layout(binding = 3) uniform usampler3D workgroup_mask_8;
layout(binding = 0) writeonly uniform image3D velocity_out;

uniform ivec3 size;

// Corner pressure at p, 0 past the grid.
float corner_pressure(ivec3 p) { return inside(p, size) ? imageLoad(pressure_img, p).r : 0.0; }

// A 16x16x16 block per work group; every invocation walks a z column of it
// and keeps the upper plane of corners for the voxel above, so a voxel
// fetches four corners instead of eight, and no tile or barrier is needed
// (llvmpipe reads shared memory lane by lane).
void main() {
    ivec3 base = ivec3(work_group()) * 16;
    ivec3 column = base + ivec3(gl_LocalInvocationID.xy, 0);
    ivec3 mask_size = textureSize(workgroup_mask_8, 0);
    // The corners i + (c.x, c.y, 0) of the voxel i.
    float lower[4];
    for (int k = 0; k < 4; ++k) lower[k] = corner_pressure(column + ivec3(k & 1, k >> 1, 0));
    for (int z = 0; z < 16; ++z) {
        ivec3 i = column + ivec3(0, 0, z);
        float upper[4];
        for (int k = 0; k < 4; ++k) upper[k] = corner_pressure(i + ivec3(k & 1, k >> 1, 1));
        if (all(lessThan(i, size))) {
            ivec3 block = i / 8;
            bool near_collider =
                OPEN_GRID == 0 && (!inside(block, mask_size) || texelFetch(workgroup_mask_8, block, 0).r != 0u);
            float m = near_collider ? openness(texelFetch(collision_tex, i, 0).r) : 1.0;
            vec3 g = vec3(0.0);
            for (int k = 0; k < 8; ++k) {
                ivec3 c = ivec3(k & 1, (k >> 1) & 1, k >> 2);
                g += (vec3(c) * 2.0 - 1.0) * (c.z == 0 ? lower[k & 3] : upper[k & 3]);
            }
            vec4 v = imageLoad(velocity_img, i);
            imageStore(velocity_out, i, vec4(pyr_finite_half(v.xyz - m * 0.25 * g), 0.0));
        }
        lower = upper;
    }
}
