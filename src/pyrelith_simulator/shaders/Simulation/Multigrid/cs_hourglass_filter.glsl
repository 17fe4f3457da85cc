#version 440 core
// Damps the checkerboard (hourglass) modes of the velocity that the corner
// pressure stencil cannot see: v' = v - s (16 v - 4 F + C) / 32 with F the sum
// of the 6 face and C of the 8 diagonal neighbours, clamped to the grid.
// A 16x16x16 block per work group, staged in two z-halves so the tile (the
// half and a one-voxel halo, velocity as packed halves) fits 32 KiB.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) uniform sampler3D velocity_tex;
layout(binding = 0) writeonly uniform image3D velocity_out;

uniform ivec3 size;
uniform float hourglass_filter_strength;

const ivec3 tile_dim = ivec3(18, 18, 10);
shared uvec2 tile[18 * 18 * 10];

int tile_index(ivec3 t) { return t.x + tile_dim.x * (t.y + tile_dim.y * t.z); }
vec3 at(ivec3 t) {
    uvec2 w = tile[tile_index(t)];
    return vec3(unpackHalf2x16(w.x), unpackHalf2x16(w.y).x);
}

void main() {
    ivec3 base = ivec3(work_group()) * 16;
    for (int h = 0; h < 2; ++h) {
        ivec3 origin = base + ivec3(-1, -1, 8 * h - 1);
        for (uint k = gl_LocalInvocationIndex; k < uint(18 * 18 * 10); k += 512u) {
            ivec3 t = ivec3(int(k) % 18, (int(k) / 18) % 18, int(k) / (18 * 18));
            vec3 v = texelFetch(velocity_tex, clamp(origin + t, ivec3(0), size - 1), 0).xyz;
            tile[k] = uvec2(packHalf2x16(v.xy), packHalf2x16(vec2(v.z, 0.0)));
        }
        barrier();
        for (int e = 0; e < 4; ++e) {
            ivec3 l = ivec3(gl_LocalInvocationID.xy + 8u * uvec2(e & 1, e >> 1), gl_LocalInvocationID.z);
            ivec3 i = base + l + ivec3(0, 0, 8 * h);
            if (any(greaterThanEqual(i, size))) continue;
            ivec3 t = l + 1;
            vec3 f = at(t + ivec3(1, 0, 0)) + at(t - ivec3(1, 0, 0)) + at(t + ivec3(0, 1, 0)) + at(t - ivec3(0, 1, 0)) +
                     at(t + ivec3(0, 0, 1)) + at(t - ivec3(0, 0, 1));
            vec3 c = vec3(0.0);
            for (int k = 0; k < 8; ++k) c += at(t + ivec3(k & 1, (k >> 1) & 1, k >> 2) * 2 - 1);
            vec3 v = at(t);
            imageStore(velocity_out, i,
                       vec4(pyr_finite_half(v - hourglass_filter_strength * (16.0 * v - 4.0 * f + c) / 32.0), 0.0));
        }
        barrier();
    }
}
