#version 440 core
#include "overlay_common.glinc"
#include "overlay_vector_arrows.glinc"
// One shaded arrow per grid point; the shape stores position, normal pairs.
uniform mat4 PVM, M;
uniform float arrow_shaft_thiccness;
uniform int vertex_offset, color_mode;
out vec4 v_colour;
out vec3 v_normal;
out float v_distance;

void main() {
    int vid = (gl_VertexID - vertex_offset) * 2 + vertex_offset;
    vec4 pv = vertices[vid];
    vec3 nv = vertices[vid + 1].xyz;
    int bits = vertex_bits(pv);
    int k = gl_InstanceID;
    ivec3 g = grid_point(k);
    vec3 d = vector_grid[k].xyz;
    vec3 p = pv.xyz;
    if (has(bits, 2)) p.xy *= arrow_shaft_thiccness;
    else p = (p - vec3(0.0, 0.0, 0.105)) * arrow_shaft_thiccness + vec3(0.0, 0.0, 0.105);
    float m = length(d) / max_length();
    p *= (arrow_min_size + m * (1.0 - arrow_min_size)) * (1.0 + (1.0 - arrow_min_size) * 0.625) * arrow_size;
    mat3 r;
    gl_Position = vec4(0.0);
    v_colour = vec4(0.0);
    v_normal = vec3(0.0, 0.0, 1.0);
    v_distance = 0.0;
    if (!turn_onto(vec3(0.0, 0.0, 1.0), d, r)) return;
    vec3 local = (r * p + vec3(g + 1) - (vec3(grid_size) + 1.0) * 0.5) * cell_size;
    gl_Position = PVM * vec4(local, 1.0);
    vec3 world = transform(M, local);
    v_normal = (M * vec4(r * nv, 0.0)).xyz;
    v_colour = color_mode == 1 ? grid_colour(g) : color_mode == 2 ? heat(sqrt(m)) : COL_FORCE;
    v_distance = length(world - cam_pos) / voxel_size;
}
