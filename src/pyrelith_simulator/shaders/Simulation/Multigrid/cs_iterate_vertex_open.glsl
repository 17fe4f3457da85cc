#version 440 core
// The weighted-Jacobi sweep of the vertex stencil (weight 0.5) for a grid
// with every voxel open: no collider and no blocked side. The same values as
// the collider-aware program, computed in the same order.
//
// Each invocation walks a 2x2 quad of z columns of a 16x16x16 block (8x8x1
// work groups) and keeps the 4x4 neighbourhood of three planes in registers,
// so a point fetches four values from the texture instead of the stencil's 27,
// with no tile and no barrier (a CPU driver reads shared memory lane by lane
// and allocates a barrier's state per work group). The stores are not under a
// branch (a CPU driver stores lane by lane there): what lies past the grid is
// dropped by the image.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "shaders/Simulation/Multigrid/open_column.glinc"

// The 4x4 neighbourhood of plane z of the quad at (x, y): c[u + 4 v] holds
// the point at (x + u - 1, y + v - 1); outside the grid x reads 0.
struct Plane {
    float c[16];
};

Plane load_plane(ivec2 xy, int z) {
    Plane p;
    for (int k = 0; k < 16; ++k) {
        ivec3 q = ivec3(xy.x + (k & 3) - 1, xy.y + (k >> 2) - 1, z);
        p.c[k] = inside(q, size) ? imageLoad(x_img, q).r : 0.0;
    }
    return p;
}

// x at offset d (components in -1 .. 1) of the quad's column e (x + e.x,
// y + e.y), planes below, at and above it.
float at(Plane below, Plane here, Plane above, ivec2 e, ivec3 d) {
    int k = (e.x + d.x + 1) + 4 * (e.y + d.y + 1);
    return d.z < 0 ? below.c[k] : (d.z > 0 ? above.c[k] : here.c[k]);
}

void main() {
    ivec3 quad = ivec3(work_group()) * 16 + ivec3(2 * ivec2(gl_LocalInvocationID.xy), 0);
    Plane below = load_plane(quad.xy, quad.z - 1), here = load_plane(quad.xy, quad.z);
    for (int z = 0; z < 16; ++z) {
        Plane above = load_plane(quad.xy, quad.z + z + 1);
        for (int q = 0; q < 4; ++q) {
            ivec2 e = ivec2(q & 1, q >> 1);
            ivec3 i = quad + ivec3(e, z);
            float s = 0.0, w = 0.0;
            for (int k = 0; k < 8; ++k) {
                ivec3 d = ivec3(k & 1, (k >> 1) & 1, k >> 2) * 2 - 1;
                float c = 3.0 * at(below, here, above, e, d) + at(below, here, above, e, ivec3(d.x, d.y, 0)) +
                          at(below, here, above, e, ivec3(d.x, 0, d.z)) + at(below, here, above, e, ivec3(0, d.y, d.z)) -
                          at(below, here, above, e, ivec3(d.x, 0, 0)) - at(below, here, above, e, ivec3(0, d.y, 0)) -
                          at(below, here, above, e, ivec3(0, 0, d.z));
                s += c;
                w += 3.0;
            }
            float r = mix(at(below, here, above, e, ivec3(0)), (16.0 * imageLoad(b_img, i).r + s) / w, 0.5);
            imageStore(x_out, i, vec4(all(greaterThan(i, ivec3(0))) ? pyr_finite_half(r) : 0.0));
        }
        below = here;
        here = above;
    }
}
