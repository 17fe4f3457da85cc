#version 440 core
// The weighted-Jacobi sweep of the vertex stencil (weight 0.5) for a grid
// with every voxel open: no collider and no blocked side. The same values as
// the collider-aware program, computed in the same order.
//
// Each invocation walks one z column of a 16x16x16 block and keeps the 3x3
// neighbourhood of three planes in registers, so a point reads nine new tile
// words instead of the stencil's 27 (a CPU driver reads shared memory lane by
// lane). Nothing but the column's coordinates is live across the one barrier.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Simulation/Multigrid/open_column.glinc"

// Tile position t holds point base + t - 1; outside the grid x reads 0.
#define TILE 18
shared float tile[TILE * TILE * TILE];

int tile_index(ivec3 t) { return t.x + TILE * (t.y + TILE * t.z); }

// The 3x3 neighbourhood of plane z of the column at (x, y): c[a + 3 b] holds
// the point at (x + a - 1, y + b - 1).
struct Plane {
    float c[9];
};

Plane load_plane(ivec2 xy, int z) {
    Plane p;
    for (int k = 0; k < 9; ++k) p.c[k] = tile[tile_index(ivec3(xy.x + k % 3, xy.y + k / 3, z))];
    return p;
}

// x at offset d (components in -1 .. 1) of the column point, planes
// below, at and above it.
float at(Plane below, Plane here, Plane above, ivec3 d) {
    int k = (d.x + 1) + 3 * (d.y + 1);
    return d.z < 0 ? below.c[k] : (d.z > 0 ? above.c[k] : here.c[k]);
}

void main() {
    ivec3 base = ivec3(work_group()) * 16;
    const uint count = uint(TILE * TILE * TILE);
    for (uint k = gl_LocalInvocationIndex; k < count; k += 256u) {
        ivec3 t = ivec3(k % uint(TILE), (k / uint(TILE)) % uint(TILE), k / uint(TILE * TILE));
        ivec3 p = base + t - 1;
        tile[tile_index(t)] = inside(p, size) ? texelFetch(x_tex, p, 0).r : 0.0;
    }
    barrier();

    ivec2 xy = ivec2(gl_LocalInvocationID.xy);
    Plane below = load_plane(xy, 0), here = load_plane(xy, 1);
    for (int z = 0; z < 16; ++z) {
        Plane above = load_plane(xy, z + 2);
        ivec3 i = base + ivec3(xy, z);
        if (all(lessThan(i, size))) {
            float r = 0.0;
            if (all(greaterThan(i, ivec3(0)))) {
                float s = 0.0, w = 0.0;
                for (int k = 0; k < 8; ++k) {
                    ivec3 d = ivec3(k & 1, (k >> 1) & 1, k >> 2) * 2 - 1;
                    float c = 3.0 * at(below, here, above, d) + at(below, here, above, ivec3(d.x, d.y, 0)) +
                              at(below, here, above, ivec3(d.x, 0, d.z)) + at(below, here, above, ivec3(0, d.y, d.z)) -
                              at(below, here, above, ivec3(d.x, 0, 0)) - at(below, here, above, ivec3(0, d.y, 0)) -
                              at(below, here, above, ivec3(0, 0, d.z));
                    s += c;
                    w += 3.0;
                }
                r = mix(here.c[4], (16.0 * texelFetch(b_tex, i, 0).r + s) / w, 0.5);
            }
            imageStore(x_out, i, vec4(pyr_finite_half(r)));
        }
        below = here;
        here = above;
    }
}
