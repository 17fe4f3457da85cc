#version 440 core
// Right-hand side of the pressure solve at each point: minus the divergence of
// the cell velocities around it plus the target divergence of the injection.
// Per axis the component is averaged over the 4 cells on each side of the
// point. A 16x16x16 block per work group, staged in two z-halves so the tile
// of velocities (packed halves) fits 32 KiB.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) uniform sampler3D velocity_tex;
layout(binding = 1) uniform sampler3D extra_divergence_tex;
layout(binding = 2) uniform usampler3D collision_tex;
layout(binding = 0) writeonly uniform image3D divergence_out;
layout(binding = 1) writeonly uniform image3D pressure_out;

uniform ivec3 size;
uniform bool is_pre_divergence;
uniform bool initialize_pressure;

// Cells base - 1 + t of one z-half.
const ivec3 tile_dim = ivec3(17, 17, 9);
shared uvec2 tile[17 * 17 * 9];

int tile_index(ivec3 t) { return t.x + tile_dim.x * (t.y + tile_dim.y * t.z); }
vec3 at(ivec3 t) {
    uvec2 w = tile[tile_index(t)];
    return vec3(unpackHalf2x16(w.x), unpackHalf2x16(w.y).x);
}

void main() {
    ivec3 base = ivec3(work_group()) * 16;
    for (int h = 0; h < 2; ++h) {
        ivec3 origin = base + ivec3(-1, -1, 8 * h - 1);
        for (uint k = gl_LocalInvocationIndex; k < uint(17 * 17 * 9); k += 512u) {
            ivec3 t = ivec3(int(k) % 17, (int(k) / 17) % 17, int(k) / (17 * 17));
            ivec3 c = origin + t;
            vec3 v = inside(c, size) ? texelFetch(velocity_tex, c, 0).xyz : vec3(0.0);
            tile[k] = uvec2(packHalf2x16(v.xy), packHalf2x16(vec2(v.z, 0.0)));
        }
        barrier();
        for (int e = 0; e < 4; ++e) {
            ivec3 l = ivec3(gl_LocalInvocationID.xy + 8u * uvec2(e & 1, e >> 1), gl_LocalInvocationID.z);
            ivec3 i = base + l + ivec3(0, 0, 8 * h);
            if (any(greaterThanEqual(i, size))) continue;
            float r = 0.0;
            bool open = is_pre_divergence || (texelFetch(collision_tex, i, 0).r & 1u) != 0u;
            if (all(greaterThan(i, ivec3(0))) && open) {
                // The 8 cells i - 1 + c, c in {0, 1}^3; tile position of cell i - 1 is l.
                float d = 0.0;
                for (int k = 0; k < 8; ++k) {
                    ivec3 c = ivec3(k & 1, (k >> 1) & 1, k >> 2);
                    vec3 s = vec3(c) * 2.0 - 1.0;
                    d += dot(s, at(l + c));
                }
                r = -0.25 * d + texelFetch(extra_divergence_tex, i, 0).r;
            }
            r = pyr_finite_half(r);
            imageStore(divergence_out, i, vec4(r));
            if (initialize_pressure) imageStore(pressure_out, i, vec4(r / 9.0));
        }
        barrier();
    }
}
