#version 440 core
// Residual b - A x of the vertex stencil, written to the next texture of the
// solution chain (not rotated).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/corner_tile.glinc"

layout(binding = 0) uniform sampler3D x_tex;
layout(binding = 1) uniform sampler3D b_tex;
layout(binding = 2) uniform usampler3D collision_tex;
layout(binding = 3) uniform usampler3D workgroup_mask;
layout(binding = 0) writeonly uniform image3D r_out;

uniform ivec3 size;
uniform uvec3 u_wid_lower;
uniform uvec3 u_wid_upper;
uniform bool u_is_top_level;

void main() {
    ivec3 base = ivec3(work_group()) * 16;
    bool wc = collision_path(workgroup_mask, u_is_top_level, u_wid_lower, u_wid_upper);
    load_corner_tile(x_tex, collision_tex, base, size, wc);
    for (int e = 0; e < 8; ++e) {
        ivec3 l = block_point_offset(e);
        ivec3 i = base + l;
        if (any(greaterThanEqual(i, size))) continue;
        float r = 0.0;
        if (all(greaterThan(i, ivec3(0)))) {
            vec3 s = vertex_sums(wc, l + 1);
            if (s.y > 0.0) r = texelFetch(b_tex, i, 0).r + (s.x - s.y * s.z) / 16.0;
        }
        imageStore(r_out, i, vec4(r));
    }
}
