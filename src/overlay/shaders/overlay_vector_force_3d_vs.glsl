#version 440 core
#include "overlay_common.glinc"
#include "overlay_vector_arrows.glinc"
// One line arrow per grid point, its head along the sampled vector.
uniform mat4 M;
uniform int color_mode;
out vec4 v_colour;
out vec2 v_st;
out float v_distance;

void main() {
    vec4 v = vertices[gl_VertexID];
    int k = gl_InstanceID;
    ivec3 g = grid_point(k);
    vec3 d = -vector_grid[k].xyz;
    float m = length(d) / max_length();
    float f = 0.4 * (arrow_min_size + m * (1.0 - arrow_min_size)) * (1.0 + (1.0 - arrow_min_size) * 0.625) * arrow_size;
    mat3 r;
    gl_Position = vec4(0.0);
    v_distance = 0.0;
    v_st = vec2(0.0);
    v_colour = vec4(0.0);
    if (!turn_onto(vec3(1.0, 0.0, 0.0), d, r)) return;
    int i = line_index(v);
    vec3 ends[2] = vec3[2](line_vertices[i].xyz, line_vertices[i + 1].xyz);
    for (int e = 0; e < 2; ++e) {
        vec3 p = (r * (f * ends[e]) + vec3(g + 1) - (vec3(grid_size) + 1.0) * 0.5) * cell_size;
        ends[e] = transform(M, p);
    }
    vec3 world;
    gl_Position = world_stripe(ends[0], ends[1], v, true, 2.0, world);
    v_colour = color_mode == 1 ? grid_colour(g) : color_mode == 2 ? heat(sqrt(m)) : unpack_colour(line_vertices[i]);
    v_st = stripe_coords(v);
    v_distance = length(world - cam_pos) / voxel_size;
}
