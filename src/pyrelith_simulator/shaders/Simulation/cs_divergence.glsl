#version 440 core
// Right-hand side of the pressure solve at each point: minus the divergence of
// the cell velocities around it plus the target divergence of the injection.
// Per axis the component is averaged over the 4 cells on each side of the
// point. A 16x16x16 block per work group; every invocation walks a z column
// of it and fetches its cells from the texture (llvmpipe reads shared memory
// lane by lane, and a staged tile's barriers cost every work group an
// allocation), keeping the lower plane of cells from the point below, so a
// point fetches four cells instead of eight.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

// Velocity and target divergence through read-only image units (llvmpipe
// inlines an image load; a texel fetch looks the level up lane by lane).
layout(binding = 2, rgba16f) readonly uniform image3D velocity_img;
layout(binding = 3, r16f) readonly uniform image3D extra_divergence_img;
layout(binding = 2) uniform usampler3D collision_tex;
layout(binding = 0) writeonly uniform image3D divergence_out;
layout(binding = 1) writeonly uniform image3D pressure_out;

uniform ivec3 size;
uniform bool is_pre_divergence;
uniform bool initialize_pressure;

// Velocity of cell c, 0 outside the grid.
vec3 cell_velocity(ivec3 c) {
    vec3 v = imageLoad(velocity_img, clamp(c, ivec3(0), size - 1)).xyz;
    return inside(c, size) ? v : vec3(0.0);
}

void main() {
    ivec3 base = ivec3(work_group()) * 16;
    ivec3 column = base + ivec3(gl_LocalInvocationID.xy, 0);
    // The cells i - 1 + (c.x, c.y, 0) of the point i below: the lower plane of
    // the next point.
    vec3 lower[4];
    for (int k = 0; k < 4; ++k) lower[k] = cell_velocity(column - 1 + ivec3(k & 1, k >> 1, 0));
    for (int z = 0; z < 16; ++z) {
        ivec3 i = column + ivec3(0, 0, z);
        vec3 upper[4];
        for (int k = 0; k < 4; ++k) upper[k] = cell_velocity(i - 1 + ivec3(k & 1, k >> 1, 1));
        if (all(lessThan(i, size))) {
            float r = 0.0;
            bool open = is_pre_divergence || (texelFetch(collision_tex, i, 0).r & 1u) != 0u;
            if (all(greaterThan(i, ivec3(0))) && open) {
                // The 8 cells i - 1 + c, c in {0, 1}^3.
                float d = 0.0;
                for (int k = 0; k < 8; ++k) {
                    ivec3 c = ivec3(k & 1, (k >> 1) & 1, k >> 2);
                    vec3 s = vec3(c) * 2.0 - 1.0;
                    d += dot(s, c.z == 0 ? lower[k & 3] : upper[k & 3]);
                }
                r = -0.25 * d + imageLoad(extra_divergence_img, i).r;
            }
            r = pyr_finite_half(r);
            imageStore(divergence_out, i, vec4(r));
            if (initialize_pressure) imageStore(pressure_out, i, vec4(r / 9.0));
        }
        lower = upper;
    }
}
