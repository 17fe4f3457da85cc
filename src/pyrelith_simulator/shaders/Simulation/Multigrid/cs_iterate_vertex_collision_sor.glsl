#version 440 core
// One colour of an 8-colour over-relaxed Gauss-Seidel sweep of the vertex
// stencil, in place: this dispatch updates the points 16 w + 2 l + pass_offset,
// whose 26 neighbours all belong to other colours.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) uniform sampler3D x_tex;
layout(binding = 1) uniform sampler3D b_tex;
layout(binding = 2) uniform usampler3D collision_tex;
layout(binding = 3) uniform usampler3D workgroup_mask;
layout(binding = 0) writeonly uniform image3D x_out;

uniform ivec3 size;
uniform uvec3 u_wid_lower;
uniform uvec3 u_wid_upper;
uniform bool u_is_top_level;
uniform float omega;
uniform ivec3 pass_offset;

float x_at(ivec3 p) { return inside(p, size) ? texelFetch(x_tex, p, 0).r : 0.0; }

void main() {
    bool wc = collision_path(workgroup_mask, u_is_top_level, u_wid_lower, u_wid_upper);
    ivec3 i = ivec3(work_group()) * 16 + 2 * ivec3(gl_LocalInvocationID) + pass_offset;
    if (any(greaterThanEqual(i, size)) || any(lessThanEqual(i, ivec3(0)))) return;
    float s = 0.0, w = 0.0;
    for (int k = 0; k < 8; ++k) {
        ivec3 d = ivec3(k & 1, (k >> 1) & 1, k >> 2) * 2 - 1;
        float o = 1.0;
        if (wc) {
            ivec3 v = i + min(d, ivec3(0));
            o = inside(v, size) ? openness(texelFetch(collision_tex, v, 0).r) : 0.0;
        }
        if (o == 0.0) continue;
        s += o * (3.0 * x_at(i + d) + x_at(i + ivec3(d.x, d.y, 0)) + x_at(i + ivec3(d.x, 0, d.z)) +
                  x_at(i + ivec3(0, d.y, d.z)) - x_at(i + ivec3(d.x, 0, 0)) - x_at(i + ivec3(0, d.y, 0)) -
                  x_at(i + ivec3(0, 0, d.z)));
        w += 3.0 * o;
    }
    float x = texelFetch(x_tex, i, 0).r;
    float r = w > 0.0 ? mix(x, (16.0 * texelFetch(b_tex, i, 0).r + s) / w, omega) : 0.0;
    imageStore(x_out, i, vec4(pyr_finite_half(r)));
}
