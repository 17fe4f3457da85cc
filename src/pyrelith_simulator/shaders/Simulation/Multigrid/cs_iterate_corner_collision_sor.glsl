#version 440 core
// One over-relaxed sweep of the corner stencil, Gauss-Seidel by z-planes inside
// the 16x16x16 block: the corner stencil couples a point only to the planes
// above and below, so the even planes are updated from the old odd planes and
// the odd planes then from the new even planes. Written to the next texture.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) uniform sampler3D x_tex;
layout(binding = 1) uniform sampler3D b_tex;
layout(binding = 2) uniform usampler3D collision_tex;
layout(binding = 3) uniform usampler3D workgroup_mask;
layout(binding = 0) writeonly uniform image3D x_out;

uniform ivec3 size;
uniform uvec3 u_wid_lower;
uniform uvec3 u_wid_upper;
uniform bool u_is_top_level;
uniform float omega;

// Tile position t holds point base + t - (2, 2, 1): the even halo planes need
// their own neighbours, so x and y carry a halo of two, z one below and two above.
const ivec3 tile_dim = ivec3(20, 20, 19);
const ivec3 tile_origin = ivec3(2, 2, 1);
shared uint tile[20 * 20 * 19];

int tile_index(ivec3 t) { return t.x + tile_dim.x * (t.y + tile_dim.y * t.z); }

// Even planes 0, 2, .., 16 over x, y in -1 .. 16: 18 * 18 * 9 points.
const int even_count = 18 * 18 * 9;
const int even_per_invocation = (even_count + 511) / 512;

ivec3 even_point(int k) { return ivec3(k % 18 - 1, (k / 18) % 18 - 1, 2 * (k / (18 * 18))); }

float relaxed(bool wc, ivec3 l, ivec3 base) {
    ivec3 i = base + l;
    if (any(lessThanEqual(i, ivec3(0))) || any(greaterThanEqual(i, size))) return 0.0;
    ivec3 t = l + tile_origin;
    float s = 0.0, w = 0.0;
    for (int k = 0; k < 8; ++k) {
        ivec3 d = ivec3(k & 1, (k >> 1) & 1, k >> 2) * 2 - 1;
        float o = wc ? tile_value(true, tile[tile_index(t + min(d, ivec3(0)))]).y : 1.0;
        s += o * tile_value(wc, tile[tile_index(t + d)]).x;
        w += o;
    }
    if (w == 0.0) return 0.0;
    float x = tile_value(wc, tile[tile_index(t)]).x;
    return mix(x, (4.0 * texelFetch(b_tex, i, 0).r + s) / w, omega);
}

void main() {
    ivec3 base = ivec3(work_group()) * 16;
    bool wc = collision_path(workgroup_mask, u_is_top_level, u_wid_lower, u_wid_upper);

    const uint count = uint(tile_dim.x * tile_dim.y * tile_dim.z);
    for (uint k = gl_LocalInvocationIndex; k < count; k += 512u) {
        ivec3 t = ivec3(int(k) % tile_dim.x, (int(k) / tile_dim.x) % tile_dim.y, int(k) / (tile_dim.x * tile_dim.y));
        // Beyond the positive sides x reads 0 with the voxel open; below 0 the
        // reads clamp to the first point.
        ivec3 p = max(base + t - tile_origin, ivec3(0));
        float x = 0.0, o = 1.0;
        if (all(lessThan(p, size))) {
            x = texelFetch(x_tex, p, 0).r;
            if (wc) o = openness(texelFetch(collision_tex, p, 0).r);
        }
        tile[tile_index(t)] = tile_word(wc, x, o);
    }
    barrier();

    float even[even_per_invocation];
    for (int j = 0; j < even_per_invocation; ++j) {
        int k = int(gl_LocalInvocationIndex) + 512 * j;
        even[j] = k < even_count ? pyr_finite_half(relaxed(wc, even_point(k), base)) : 0.0;
    }
    barrier();
    for (int j = 0; j < even_per_invocation; ++j) {
        int k = int(gl_LocalInvocationIndex) + 512 * j;
        if (k >= even_count) continue;
        int at = tile_index(even_point(k) + tile_origin);
        tile[at] = tile_word(wc, even[j], tile_value(wc, tile[at]).y);
    }
    barrier();

    // The odd planes from the new even planes; the even planes as held in the tile.
    for (int e = 0; e < 8; ++e) {
        ivec3 l = ivec3(gl_LocalInvocationID.xy + 8u * uvec2(e & 1, (e >> 1) & 1), 2 * int(gl_LocalInvocationID.z) + (e >> 2));
        ivec3 i = base + l;
        if (any(greaterThanEqual(i, size))) continue;
        float r = (l.z & 1) == 1 ? relaxed(wc, l, base) : tile_value(wc, tile[tile_index(l + tile_origin)]).x;
        imageStore(x_out, i, vec4(pyr_finite_half(r)));
    }
}
