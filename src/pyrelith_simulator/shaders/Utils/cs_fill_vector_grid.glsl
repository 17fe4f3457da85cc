#version 440 core
// The vector-field preview's arrows: one vec4 per arrow in the first half of
// the grid buffer (xyz the vector, w 1 for an arrow inside the volume, 0
// outside), in voxel units per second. Arrow k sits at the centre of cell k
// of a grid of `grid_size` cells spaced 1 / `density` scene units apart from
// the volume's low corner; in 2D mode (`mode` 1) the cells span the two axes
// across `axis` and the plane lies `offset` scene units above the low corner.
// The field: the simulation's velocity (`force_type` 2), the vorticles (6),
// or the previewed force's own record, forces[0] (0, 1, 3, 4, 5); any other
// type shows nothing.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define FORCES_BINDING 2
#define DISTANCE_OPS_BINDING 1
#define FORCES_VECTOR_FIELD 1

layout(binding = 0) uniform sampler3D vector_field_sampler;
layout(binding = 9) uniform sampler3D velocity_sampler;
layout(binding = 10) uniform sampler3D advection_sampler;

uniform uvec3 group_offset;
uniform float time_in_seconds;
uniform float density;
uniform float voxel_size;
uniform int mode;
uniform int simulation_mode;
uniform float offset;
uniform int axis;
uniform int force_type;
uniform int node_id;
uniform int vorticles_count;
uniform float vorticles_ramp;
uniform ivec3 volume_size;
uniform ivec3 grid_size;

#include "shaders/Simulation/Includes/forces.glinc"

layout(std430, binding = 0) buffer Vector_Grid { vec4 grid[]; };

struct Preview_Vorticle {
    vec3 position;
    float size;
    vec3 rotation_axis;
    float rotation_velocity;
    float lifetime;
    float current_lifetime;
    float advection_intensity;
    float push_velocity;
};
layout(std430, binding = 3) readonly buffer Preview_Vorticles { Preview_Vorticle vorticles[]; };

const int SIMULATION_MODE_COLORED_SMOKE = 1;

vec3 vorticles_at(vec3 p) {
    vec3 sum = vec3(0.0);
    int n = min(vorticles_count, int(vorticles.length()));
    for (int i = 0; i < n; ++i) {
        Preview_Vorticle v = vorticles[i];
        vec3 o = p - v.position;
        float d = length(o);
        if (d >= v.size) continue;
        float weight = pow(1.0 - d / (v.size + 0.001), vorticles_ramp);
        float life = clamp((0.5 - abs(v.current_lifetime - 0.5)) * 6.0, 0.0, 1.0);
        float intensity = min(1.0, length(v.rotation_axis)) * life;
        vec3 spin = normalize(cross(v.rotation_axis + 0.0001, o + 0.0001));
        vec3 dv = (v.rotation_axis * v.push_velocity + spin * v.rotation_velocity) * intensity * weight;
        if (!any(isnan(dv)) && !any(isinf(dv))) sum += dv;
    }
    return sum;
}

void main() {
    uint i = (gl_WorkGroupID.x + group_offset.x) * 256u + gl_LocalInvocationIndex;
    uint arrows = uint(grid.length()) / 2u;
    if (i >= arrows) return;

    ivec3 cell;
    ivec3 g = max(grid_size, ivec3(1));
    int k = int(i);
    vec3 p;
    float spacing = 1.0 / max(density * voxel_size, 1e-6);
    if (mode == 1) {
        ivec2 plane = axis == 2 ? ivec2(0, 1) : axis == 1 ? ivec2(0, 2) : ivec2(1, 2);
        int a = max(g[plane.x], 1);
        vec2 c = vec2(k % a, k / a) + 0.5;
        p[plane.x] = c.x * spacing;
        p[plane.y] = c.y * spacing;
        p[axis] = offset / voxel_size;
    } else {
        cell = ivec3(k % g.x, (k / g.x) % g.y, k / (g.x * g.y));
        p = (vec3(cell) + 0.5) * spacing;
    }
    if (k >= g.x * g.y * g.z || any(lessThan(p, vec3(0.0))) || any(greaterThanEqual(p, vec3(volume_size)))) {
        grid[i] = vec4(0.0);
        return;
    }

    vec3 uvw = p / vec3(volume_size);
    vec3 v = vec3(0.0);
    if (force_type == 2) {
        v = texture(velocity_sampler, uvw).xyz;
    } else if (force_type == 6) {
        v = vorticles_at(p);
    } else if (force_type >= 0 && force_type <= 5) {
        vec4 d = texture(advection_sampler, uvw);
        float speed = length(texture(velocity_sampler, uvw).xyz);
        float speed_term = speed > 0.0 ? log2(speed + 1.0) : 0.0;
        vec3 input_mask = vec3(d.x, simulation_mode == SIMULATION_MODE_COLORED_SMOKE ? 0.0 : d.y, speed_term);
        v = get_force(p, 0, time_in_seconds, input_mask).xyz;
    }
    grid[i] = vec4(v, 1.0);
}
