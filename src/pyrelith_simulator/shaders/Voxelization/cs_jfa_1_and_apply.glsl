#version 440 core
// The last jump-flood step (1) over one 16x16x16 tile per work group, then
// the fields: for each voxel with a seed, the exact distance to the seed's
// closest triangle and the surface velocity interpolated on it, the seed's
// mask values where the voxel is its own seed, and the activity masks the
// next passes and the next frame's clear read.
#include "shaders/Voxelization/Includes/jfa.glinc"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D jfa_in;
layout(binding = 1) uniform usampler3D neighbor_masks_16;
layout(binding = 2) uniform usampler3D mask_r;
layout(binding = 3) uniform usampler3D mask_g;
layout(binding = 4) uniform usampler3D mask_b;
layout(binding = 5) uniform usampler3D mask_a;
layout(binding = 6) uniform usampler3D dist_tri;
layout(std430, binding = 0) readonly buffer Transformed_Vertices { vec4 vertex_transformed[]; };

layout(binding = 0) writeonly uniform image3D sdf_velocity_image;
layout(binding = 1) writeonly uniform image3D mask_image;
layout(r8, binding = 2) writeonly uniform image3D collision_shell_image;
layout(r8, binding = 3) writeonly uniform image3D activity_image;

uniform ivec3 size;
uniform int step_size;
uniform vec3 to_voxel_offset;
uniform float to_voxel_scale;
uniform float thickness_collision;
uniform uvec3 group_offset;

const int HALO = 1;
const int SIDE = 16 + 2 * HALO;
shared uint cells[SIDE * SIDE * SIDE];

float tri_area(vec3 x, vec3 y, vec3 z) { return 0.5 * length(cross(y - x, z - x)); }

// Squared distance from p to the triangle and the velocity there.
float closest_on_triangle(vec3 p, uint t, out vec3 velocity) {
    int v0 = 3 * int(t);
    vec3 a = vertex_transformed[4 * v0].xyz;
    vec3 b = vertex_transformed[4 * (v0 + 1)].xyz;
    vec3 c = vertex_transformed[4 * (v0 + 2)].xyz;
    vec3 va = vertex_transformed[4 * v0 + 1].xyz;
    vec3 vb = vertex_transformed[4 * (v0 + 1) + 1].xyz;
    vec3 vc = vertex_transformed[4 * (v0 + 2) + 1].xyz;
    vec3 cr = cross(b - a, c - a);
    float cl = length(cr);
    vec3 n = cl > 0.0 ? cr / cl : vec3(0.0);
    a = (a + to_voxel_offset) * to_voxel_scale;
    b = (b + to_voxel_offset) * to_voxel_scale;
    c = (c + to_voxel_offset) * to_voxel_scale;

    float e_ab = dot(p - a, cross(b - a, n));
    float e_bc = dot(p - b, cross(c - b, n));
    float e_ca = dot(p - c, cross(a - c, n));
    float area = tri_area(a, b, c);
    if (e_ab < 0.0 && e_bc < 0.0 && e_ca < 0.0 && area > 0.0) {
        vec3 q = p - dot(p - a, n) * n;
        float alpha = tri_area(b, c, q) / area;
        float beta = tri_area(c, a, q) / area;
        float gamma = tri_area(a, b, q) / area;
        velocity = alpha * va + beta * vb + gamma * vc;
        return dot(p - q, p - q);
    }
    vec3 xs[3] = vec3[3](a, b, c);
    vec3 ys[3] = vec3[3](b, c, a);
    vec3 vxs[3] = vec3[3](va, vb, vc);
    vec3 vys[3] = vec3[3](vb, vc, va);
    float d2s[3];
    float us[3];
    for (int e = 0; e < 3; ++e) {
        vec3 xy = ys[e] - xs[e];
        float l2 = dot(xy, xy);
        float u = l2 > 0.0 ? clamp(dot(p - xs[e], xy) / l2, 0.0, 1.0) : 0.0;
        vec3 q = xs[e] + u * xy;
        d2s[e] = dot(p - q, p - q);
        us[e] = u;
    }
    int e = (d2s[0] < d2s[1] && d2s[0] < d2s[2]) ? 0 : (d2s[1] < d2s[2] ? 1 : 2);
    velocity = mix(vxs[e], vys[e], us[e]);
    return d2s[e];
}

void main() {
    ivec3 tile = ivec3(gl_WorkGroupID + group_offset);
    if (any(greaterThanEqual(tile, textureSize(neighbor_masks_16, 0)))) return;
    if (texelFetch(neighbor_masks_16, tile, 0).r == 0u) return;
    ivec3 origin = tile * 16 - HALO;
    for (int n = int(gl_LocalInvocationIndex); n < SIDE * SIDE * SIDE; n += 512) {
        ivec3 q = origin + ivec3(n % SIDE, (n / SIDE) % SIDE, n / (SIDE * SIDE));
        bool inside = all(greaterThanEqual(q, ivec3(0))) && all(lessThan(q, size));
        cells[n] = inside ? texelFetch(jfa_in, q, 0).r : 0u;
    }
    memoryBarrierShared();
    barrier();

    float shell = clamp(thickness_collision, 0.5, 16.0);
    for (int k = 0; k < 8; ++k) {
        ivec3 l = ivec3(gl_LocalInvocationID) + 8 * ivec3(k & 1, (k >> 1) & 1, k >> 2);
        ivec3 g = tile * 16 + l;
        if (any(greaterThanEqual(g, size))) continue;
        int best_d2 = JFA_BAND2;
        uint best = 0u;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    ivec3 c = l + HALO + ivec3(dx, dy, dz);
                    jfa_consider(g, cells[c.x + SIDE * (c.y + SIDE * c.z)], best_d2, best);
                }
        if (best == 0u) continue;

        ivec3 s = jfa_unpack_seed(best - 1u);
        uint triangle = texelFetch(dist_tri, s, 0).r & 0xFFFFFFu;
        vec3 velocity;
        float d2 = closest_on_triangle(vec3(g) + 0.5, triangle, velocity);
        if (s == g) {
            vec4 m = vec4(texelFetch(mask_r, s, 0).r, texelFetch(mask_g, s, 0).r, texelFetch(mask_b, s, 0).r,
                          texelFetch(mask_a, s, 0).r) / 255.0;
            imageStore(mask_image, g, m);
        }
        if (d2 < 289.0) imageStore(sdf_velocity_image, g, vec4(velocity, min(17.0, sqrt(d2))));
        imageStore(activity_image, g / 8, vec4(1.0));
        if (d2 <= shell * shell) imageStore(collision_shell_image, g / 2, vec4(1.0));
    }
}
