#version 440 core
// One over-relaxed sweep of the corner stencil, Gauss-Seidel by z-planes: the
// corner stencil couples a point only to the planes above and below, so the
// even planes are updated from the old odd planes and the odd planes then
// from the new even planes. Inside each block of SOR_BLOCK³ points (16, or 8
// on a coarse level too small to give every core a block of 16) it is the
// same sweep over the whole grid, so the block size does not change the
// result. Written to the next texture.
//
// 128 invocations cover a block. On a CPU driver every barrier suspends each
// group of lanes and keeps what they still need in memory allocated per work
// group; with 512 invocations and values held across two barriers that memory
// grew past the allocator's reuse threshold and every work group mapped and
// unmapped it, serialising the threads. So the loops below walk the points
// (never unrolled, nothing but the loop counter live across a barrier), and
// the even planes are relaxed in place without a third barrier.
#define SOR_BLOCK COOL_COMPILE_TIME_CONSTANT0
layout(local_size_x = 8, local_size_y = 4, local_size_z = 4) in;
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
const int B = SOR_BLOCK;
const ivec3 tile_dim = ivec3(B + 4, B + 4, B + 3);
const ivec3 tile_origin = ivec3(2, 2, 1);
shared uint tile[(B + 4) * (B + 4) * (B + 3)];

int tile_index(ivec3 t) { return t.x + tile_dim.x * (t.y + tile_dim.y * t.z); }

// Even or odd points of the block: B³ / 2 each.
const int half_block = B * B * B / 2;
// The points of the ring around a plane: x or y in {-1, B}.
const int ring = 4 * B + 4;
// The even points relaxed besides the block's own (planes 0 .. B - 2): plane
// B inside x, y in 0 .. B - 1, then the ring of planes 0, 2, .., B, which the
// odd planes at the block's sides read.
const int halo_count = B * B + (B / 2 + 1) * ring;

// Point k of the block's even (parity 0) or odd (parity 1) points.
ivec3 block_point(int k, int parity) { return ivec3(k % B, (k / B) % B, 2 * (k / (B * B)) + parity); }

ivec3 halo_even_point(int h) {
    if (h < B * B) return ivec3(h % B, h / B, B);
    int r = h - B * B;
    int z = 2 * (r / ring);
    int k = r % ring;
    if (k < 2 * (B + 2)) return ivec3(k % (B + 2) - 1, k < B + 2 ? -1 : B, z);
    k -= 2 * (B + 2);
    return ivec3(k < B ? -1 : B, k % B, z);
}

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

void update_even(bool wc, ivec3 l, ivec3 base) {
    float x = pyr_finite_half(relaxed(wc, l, base));
    int at = tile_index(l + tile_origin);
    tile[at] = tile_word(wc, x, tile_value(wc, tile[at]).y);
}

void main() {
    ivec3 base = ivec3(work_group()) * B;
    // Which path a point takes is decided per block of 16, whatever the tiling.
    bool wc = collision_path_of(work_group() * uint(B) / 16u, workgroup_mask, u_is_top_level, u_wid_lower, u_wid_upper);

    const uint count = uint(tile_dim.x * tile_dim.y * tile_dim.z);
    for (uint k = gl_LocalInvocationIndex; k < count; k += 128u) {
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

    // In place: an even point reads only its own x and, from the odd planes,
    // x and openness; of the even words it reads only openness, which the
    // update leaves as it is. So no invocation can see a half-done plane.
    // The block's points and the halo in loops of their own: a CPU driver
    // runs both sides of a per-lane choice, so one loop over both would work
    // out every point's position twice.
    for (int k = int(gl_LocalInvocationIndex); k < half_block; k += 128) update_even(wc, block_point(k, 0), base);
    for (int k = int(gl_LocalInvocationIndex); k < halo_count; k += 128) update_even(wc, halo_even_point(k), base);
    barrier();

    // The even planes as held in the tile, then the odd planes from them;
    // again in loops of their own, so the copies do not relax points too.
    for (int k = int(gl_LocalInvocationIndex); k < half_block; k += 128) {
        ivec3 l = block_point(k, 0);
        ivec3 i = base + l;
        if (all(lessThan(i, size))) imageStore(x_out, i, vec4(pyr_finite_half(tile_value(wc, tile[tile_index(l + tile_origin)]).x)));
    }
    for (int k = int(gl_LocalInvocationIndex); k < half_block; k += 128) {
        ivec3 l = block_point(k, 1);
        ivec3 i = base + l;
        if (all(lessThan(i, size))) imageStore(x_out, i, vec4(pyr_finite_half(relaxed(wc, l, base))));
    }
}
