#version 450 core
// Each live particle's display colour into the voxel of the accumulation grid
// it lies in (words 0 .. 2V-1, one packed RGBA8 word per voxel at the voxel's
// flat index; the last writer wins). The colour is stored normalised by its
// length when brighter than 1, its length / 64 in the alpha byte.
// One invocation per pool slot; storage 0 pool, 1 accumulation.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define PARTICLE_WORDS_BINDING 0
#include "shaders/Simulation/Includes/particle_access.glinc"

layout(std430, binding = 1) buffer Accumulation { uint accumulation[]; };

uniform int voxel_count;
uniform int particles_count;
uniform ivec3 voxel_size;
uniform vec3 min_bounds;
uniform vec3 max_bounds;
uniform int simulation_mode;
uniform uvec3 group_offset;

void main() {
    uint slot = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    if (slot >= uint(max(particles_count, 0))) return;
    Particle p = load_particle(slot);
    if (!(p.lifetime > 0.0)) return;
    vec3 c = (p.position - min_bounds) / (max_bounds - min_bounds);
    // Outside the grid on any axis (or a degenerate box giving NaN): the
    // particle colours no voxel, rather than the border voxel it clamps to.
    if (!all(lessThanEqual(abs(c - 0.5), vec3(0.5)))) return;
    ivec3 n = max(voxel_size, ivec3(1));
    ivec3 v = ivec3(round(clamp(c, 0.0, 1.0) * vec3(n - 1)));
    uint index = uint(v.x + v.y * n.x + v.z * n.x * n.y);
    if (index >= uint(max(voxel_count, 0))) return;  // a grid larger than the buffer
    vec3 rgb = p.display_color.rgb;
    if (any(isnan(rgb))) rgb = vec3(0.0);
    float m = max(length(rgb), 1.0);
    accumulation[index] = packUnorm4x8(vec4(rgb / m, clamp(m / 64.0, 0.0, 1.0)));
}
