#version 440 core
// One weighted-Jacobi sweep (weight 0.5) of the vertex stencil, the exact
// operator of the divergence and gradient passes, written to the next texture.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#define STENCIL_SIZE_UNSIGNED
#include "shaders/Simulation/Multigrid/corner_tile.glinc"

float stencil_point(bool wc, ivec3 t, ivec3 i) {
    vec3 s = vertex_sums(wc, t);
    return s.y > 0.0 ? mix(s.z, (16.0 * texelFetch(b_tex, i, 0).r + s.x) / s.y, 0.5) : 0.0;
}
