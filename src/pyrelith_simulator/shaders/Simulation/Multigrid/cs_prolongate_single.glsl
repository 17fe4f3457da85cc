#version 440 core
// Adds the trilinear interpolation of the coarse correction (unit 0) to the
// fine solution (unit 1, written in place through image 0). Points with a zero
// component keep their value. On a blocked wall the coarse reads clamp inside
// the grid instead of reaching the held boundary value.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) uniform sampler3D coarse_tex;
layout(binding = 1) uniform sampler3D fine_tex;
layout(binding = 0) writeonly uniform image3D fine_out;

uniform ivec3 size;  // of the coarse grid
uniform int u_bbox_collision_mask;

// The 9x9x9 coarse points under this group's 16x16x16 fine block.
shared float coarse[9 * 9 * 9];

ivec3 clamp_to_walls(ivec3 c) {
    int m = u_bbox_collision_mask;
    if ((m & 1) != 0) c.z = max(c.z, 1);
    if ((m & 2) != 0) c.z = min(c.z, size.z - 1);
    if ((m & 4) != 0) c.x = max(c.x, 1);
    if ((m & 8) != 0) c.x = min(c.x, size.x - 1);
    if ((m & 16) != 0) c.y = max(c.y, 1);
    if ((m & 32) != 0) c.y = min(c.y, size.y - 1);
    return c;
}

void main() {
    ivec3 w = ivec3(work_group());
    for (uint k = gl_LocalInvocationIndex; k < 729u; k += 512u) {
        ivec3 t = ivec3(k % 9u, (k / 9u) % 9u, k / 81u);
        ivec3 c = clamp_to_walls(8 * w + t);
        coarse[k] = inside(c, size) ? texelFetch(coarse_tex, c, 0).r : 0.0;
    }
    barrier();
    ivec3 fine = textureSize(fine_tex, 0);
    for (int e = 0; e < 8; ++e) {
        ivec3 l = ivec3(gl_LocalInvocationID) + 8 * ivec3(e & 1, (e >> 1) & 1, e >> 2);
        ivec3 f = 16 * w + l;
        if (any(greaterThanEqual(f, fine)) || any(equal(f, ivec3(0)))) continue;
        ivec3 k0 = l / 2;
        ivec3 o = l & 1;
        float sum = 0.0;
        for (int j = 0; j < 8; ++j) {
            ivec3 t = k0 + ivec3(j & 1, (j >> 1) & 1, j >> 2) * o;
            sum += coarse[t.x + 9 * (t.y + 9 * t.z)];
        }
        imageStore(fine_out, f, vec4(pyr_finite_half(texelFetch(fine_tex, f, 0).r + sum * 0.125)));
    }
}
