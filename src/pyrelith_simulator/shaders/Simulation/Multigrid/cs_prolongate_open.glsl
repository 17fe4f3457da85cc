#version 440 core
// Adds the trilinear interpolation of the coarse correction (unit 0) to the
// fine solution (unit 1, written in place through image 0) on a grid with
// every voxel open (no blocked side, so no coarse read is clamped to a
// wall): the values of Prolongate_Single, computed in the same order. Points
// with a zero component keep their value.
//
// Every invocation walks a z column of a 16x16x16 fine block and fetches the
// four coarse columns it interpolates from, one plane at a time, keeping the
// plane below: a fine point fetches two coarse values and its own, with no
// tile and no barrier. The stores are not under a branch (a CPU driver stores
// lane by lane there): what lies past the grid is dropped by the image.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

// Read through read-only image units (llvmpipe inlines an image load; a
// texel fetch looks the level up lane by lane).
layout(binding = 2, r16f) readonly uniform image3D coarse_img;
layout(binding = 3, r16f) readonly uniform image3D fine_img;
layout(binding = 0) writeonly uniform image3D fine_out;

uniform ivec3 size;  // of the coarse grid

// Coarse plane z at the four corners (c.x + a o.x, c.y + b o.y), element a + 2 b:
// with an even fine coordinate the interpolation stays on the coarse point.
struct Corners {
    float v[4];
};
Corners corners(ivec2 c, ivec2 o, int z) {
    Corners p;
    for (int k = 0; k < 4; ++k) {
        ivec3 q = ivec3(c + ivec2(k & 1, k >> 1) * o, z);
        p.v[k] = inside(q, size) ? imageLoad(coarse_img, q).r : 0.0;
    }
    return p;
}

void interpolate(ivec3 f, Corners below, Corners above) {
    float sum = 0.0;
    for (int j = 0; j < 8; ++j) sum += j < 4 ? below.v[j & 3] : above.v[j & 3];
    float x = imageLoad(fine_img, f).r;
    imageStore(fine_out, f, vec4(any(equal(f, ivec3(0))) ? x : pyr_finite_half(x + sum * 0.125)));
}

void main() {
    ivec3 f0 = ivec3(work_group()) * 16 + ivec3(gl_LocalInvocationID.xy, 0);
    ivec2 c = f0.xy / 2, o = f0.xy & 1;
    Corners here = corners(c, o, f0.z / 2);
    for (int z = 0; z < 16; z += 2) {
        // An even fine plane lies on coarse plane z / 2, the odd one above it
        // between that plane and the next.
        Corners above = corners(c, o, (f0.z + z) / 2 + 1);
        interpolate(f0 + ivec3(0, 0, z), here, here);
        interpolate(f0 + ivec3(0, 0, z + 1), here, above);
        here = above;
    }
}
