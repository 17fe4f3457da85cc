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

// The diagonal neighbours in plane z of column c; outside the grid they read 0.
Diagonals diagonals(ivec3 c, int z) {
    Diagonals d;
    for (int k = 0; k < 4; ++k) {
        ivec3 p = diagonal_point(c, k, z);
#if ODD_PLANES
        d.v[k] = inside(p, size) ? imageLoad(even_img, ivec3(p.xy, p.z / 2)).r : 0.0;
#else
        d.v[k] = inside(p, size) ? imageLoad(x_img, p).r : 0.0;
#endif
    }
    return d;
}

void main() {
    ivec3 column = column_start();
    Diagonals below = diagonals(column, column.z + ODD_PLANES - 1);
    for (int z = ODD_PLANES; z < 16; z += 2) {
        ivec3 i = column + ivec3(0, 0, z);
        Diagonals above = diagonals(column, i.z + 1);
        float r = relaxed_corner(i, imageLoad(x_img, i).r, imageLoad(b_img, i).r, below, above, omega);
#if !ODD_PLANES
        imageStore(even_out, ivec3(i.xy, i.z / 2), vec4(r));
#endif
        imageStore(x_out, i, vec4(r));
        below = above;
    }
}
