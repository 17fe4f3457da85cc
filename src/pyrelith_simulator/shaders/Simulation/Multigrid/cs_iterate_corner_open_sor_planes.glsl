#version 440 core
// One over-relaxed sweep of the corner stencil on a grid with every voxel open
// (no collider, no blocked side), in two dispatches: the even z-planes from the
// old odd planes, then the odd planes from the new even ones. The corner
// stencil couples a point only to the planes above and below, so this is the
// sweep of Iterate_Corner_Collision_SOR on its plain path, value for value:
// the odd planes read the even values before their rounding to half floats,
// which the first dispatch keeps at full precision in a texture of the even
// planes (plane z at z / 2).
// Both write the next texture of the solution chain.
//
// Every invocation walks a z column of a 16x16x16 block, fetching from the
// textures and keeping the diagonal neighbours of the plane below in
// registers: no tile and no barrier (a CPU driver reads shared memory lane by
// lane and allocates every barrier's state per work group). The stores are
// not under a branch (a CPU driver stores lane by lane there): what lies past
// the grid is dropped by the image.
#define ODD_PLANES COOL_COMPILE_TIME_CONSTANT0
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Simulation/Multigrid/open_column.glinc"

uniform float omega;

#if ODD_PLANES
layout(binding = 4, r32f) readonly uniform image3D even_img;
#else
layout(binding = 1) writeonly uniform image3D even_out;
#endif

// The diagonal neighbours (x +- 1, y +- 1) in plane z of column c: element
// a + 2 b is at (c.x + 2 a - 1, c.y + 2 b - 1). Outside the grid they read 0.
struct Diagonals {
    float v[4];
};
Diagonals diagonals(ivec3 c, int z) {
    Diagonals d;
    for (int k = 0; k < 4; ++k) {
        ivec3 p = ivec3(c.x + 2 * (k & 1) - 1, c.y + 2 * (k >> 1) - 1, z);
#if ODD_PLANES
        d.v[k] = inside(p, size) ? imageLoad(even_img, ivec3(p.xy, p.z / 2)).r : 0.0;
#else
        d.v[k] = inside(p, size) ? imageLoad(x_img, p).r : 0.0;
#endif
    }
    return d;
}

// The relaxed value of point i between the planes below and above; points
// with a zero component (and those past the grid, whose store is dropped)
// take 0.
float relaxed(ivec3 i, Diagonals below, Diagonals above) {
    float s = 0.0, w = 0.0;
    for (int k = 0; k < 8; ++k) {
        s += k < 4 ? below.v[k & 3] : above.v[k & 3];
        w += 1.0;
    }
    float r = mix(imageLoad(x_img, i).r, (4.0 * imageLoad(b_img, i).r + s) / w, omega);
    return all(greaterThan(i, ivec3(0))) && all(lessThan(i, size)) ? pyr_finite_half(r) : 0.0;
}

void main() {
    ivec3 column = column_start();
    Diagonals below = diagonals(column, column.z + ODD_PLANES - 1);
    for (int z = ODD_PLANES; z < 16; z += 2) {
        ivec3 i = column + ivec3(0, 0, z);
        Diagonals above = diagonals(column, i.z + 1);
        float r = relaxed(i, below, above);
#if !ODD_PLANES
        imageStore(even_out, ivec3(i.xy, i.z / 2), vec4(r));
#endif
        imageStore(x_out, i, vec4(r));
        below = above;
    }
}
