#version 440 core
// Full-weighting restriction of the fine residual (texture unit 0) to the next
// coarser level, the values of Restrict_2x2x2 computed in the same order: each
// coarse point I sums the 3x3x3 fine points around 2 I with weights (1, 2, 1)
// / 4 per axis, times four for the coarse spacing; the coarse solution starts
// at b / 9.
//
// Every invocation walks a z column of a 16x16x16 coarse block and keeps the
// fine plane it shares with the next coarse point (2 I + 1) in registers, so a
// coarse point fetches 18 fine values instead of 27, with no tile and no
// barrier. The stores are not under a branch (a CPU driver stores lane by lane
// there): what lies past the grid is dropped by the image. Fine points past
// the grid add 0, which leaves the sum as skipping them did (it starts at +0
// and so is never -0).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) uniform sampler3D residual_tex;
layout(binding = 0) writeonly uniform image3D b_out;
layout(binding = 1) writeonly uniform image3D x_out;

// The 3x3 fine points of plane z around (c.x, c.y): v[a + 3 b] at
// (c.x + a - 1, c.y + b - 1).
struct Plane {
    float v[9];
};
Plane fine_plane(ivec2 c, int z, ivec3 fine) {
    Plane p;
    for (int k = 0; k < 9; ++k) {
        ivec3 q = ivec3(c.x + k % 3 - 1, c.y + k / 3 - 1, z);
        p.v[k] = inside(q, fine) ? texelFetch(residual_tex, q, 0).r : 0.0;
    }
    return p;
}

void main() {
    ivec3 I0 = ivec3(work_group()) * 16 + ivec3(gl_LocalInvocationID.xy, 0);
    ivec3 fine = textureSize(residual_tex, 0);
    ivec2 c = 2 * I0.xy;
    Plane below = fine_plane(c, 2 * I0.z - 1, fine);
    for (int z = 0; z < 16; ++z) {
        ivec3 I = I0 + ivec3(0, 0, z);
        Plane here = fine_plane(c, 2 * I.z, fine), above = fine_plane(c, 2 * I.z + 1, fine);
        float b = 0.0;
        for (int k = 0; k < 27; ++k) {
            ivec3 d = ivec3(k % 3, (k / 3) % 3, k / 9) - 1;
            ivec3 w = 2 - abs(d);
            float r = d.z < 0 ? below.v[k % 9] : (d.z > 0 ? above.v[k % 9] : here.v[k % 9]);
            b += float(w.x * w.y * w.z) * r;
        }
        b = all(greaterThan(I, ivec3(0))) ? b * (4.0 / 64.0) : 0.0;
        b = pyr_finite_half(b);
        imageStore(b_out, I, vec4(b));
        imageStore(x_out, I, vec4(b / 9.0));
        below = above;
    }
}
