#version 440 core
// Residual b - A x of the corner stencil, A x = (W x(i) - sum O(d) x(i + d)) / 4,
// written to the next texture of the solution chain (not rotated).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/corner_tile.glinc"

float stencil_point(bool wc, ivec3 t, ivec3 i) {
    vec3 s = corner_sums(wc, t);
    return s.y > 0.0 ? texelFetch(b_tex, i, 0).r + (s.x - s.y * s.z) / 4.0 : 0.0;
}
