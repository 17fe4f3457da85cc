#version 440 core
// Residual b - A x of the corner stencil for a grid with every voxel open (no
// collider, no blocked side), the same values as the collider-aware program
// computed in the same order, written to the next texture of the solution
// chain (not rotated).
//
// Every invocation walks a z column of a 16x16x16 block and fetches from the
// texture: it keeps the diagonal neighbours of three planes, so a point
// fetches four of them and its own value, with no tile and no barrier
// (llvmpipe reads shared memory lane by lane).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Simulation/Multigrid/open_column.glinc"

float x_at(ivec3 p) { return inside(p, size) ? imageLoad(x_img, p).r : 0.0; }

// The diagonal neighbours in plane z of column c.
Diagonals diagonals(ivec3 c, int z) {
    Diagonals d;
    for (int k = 0; k < 4; ++k) d.v[k] = x_at(diagonal_point(c, k, z));
    return d;
}

void main() {
    ivec3 column = column_start();
    Diagonals below = diagonals(column, column.z - 1), here = diagonals(column, column.z);
    for (int z = 0; z < 16; ++z) {
        ivec3 i = column + ivec3(0, 0, z);
        Diagonals above = diagonals(column, i.z + 1);
        if (all(lessThan(i, size))) {
            float r = 0.0;
            if (all(greaterThan(i, ivec3(0)))) {
                float s = 0.0, w = 0.0;
                for (int k = 0; k < 8; ++k) {
                    s += k < 4 ? below.v[k & 3] : above.v[k & 3];
                    w += 1.0;
                }
                r = imageLoad(b_img, i).r + (s - w * imageLoad(x_img, i).r) / 4.0;
            }
            imageStore(x_out, i, vec4(pyr_finite_half(r)));
        }
        below = here;
        here = above;
    }
}
