#version 440 core
#include "overlay_common.glinc"
#include "overlay_vector_arrows.glinc"
// One flat arrow per cell of the slice, turned in the slice's plane.
uniform mat4 M;
uniform float offset;
uniform int heatmap, axis;
out vec4 v_colour;
out vec2 v_st;
out float v_distance;

void main() {
    vec4 v = vertices[gl_VertexID];
    int k = gl_InstanceID;
    int a, b, A, B, n;
    if (axis == 2) {
        a = k / grid_size.y, b = k % grid_size.y, A = grid_size.x, B = grid_size.y, n = grid_size.z;
    } else if (axis == 1) {
        a = k / grid_size.z, b = k % grid_size.z, A = grid_size.x, B = grid_size.z, n = grid_size.y;
    } else {
        a = k / grid_size.z, b = k % grid_size.z, A = grid_size.y, B = grid_size.z, n = grid_size.x;
    }
    float E = float(n) / density;
    int ax = clamp(axis, 0, 2);
    vec3 vec = vector_grid[k].xyz;
    vec[ax] = 0.0;
    gl_Position = vec4(0.0);
    v_colour = vec4(0.0);
    v_st = vec2(0.0);
    v_distance = 0.0;
    // A zero vector has no direction: no arrow.
    if (!(length(vec) > 0.0)) return;
    float theta = axis == 2 ? atan(vec.x, vec.y) : axis == 1 ? atan(vec.x, vec.z) : atan(vec.y, vec.z);
    float m = length(vec) / max_length();
    float f = 2.2 * arrow_size * (m * (1.0 - arrow_min_size) + arrow_min_size);
    float phi = theta + 1.5707963;
    int i = line_index(v);
    vec3 ends[2] = vec3[2](line_vertices[i].xyz, line_vertices[i + 1].xyz);
    for (int e = 0; e < 2; ++e) {
        vec3 q = f * ends[e];
        q = vec3(q.x * cos(phi) + q.y * sin(phi), -q.x * sin(phi) + q.y * cos(phi), q.z);
        vec3 p = (0.2 * q + vec3(float(a) + 1.0 - float(A + 1) / 2.0, float(b) + 1.0 - float(B + 1) / 2.0, 0.0)) *
                     cell_size +
                 vec3(0.0, 0.0, E * offset - E * 0.5);
        p = axis == 0 ? p.zxy : axis == 1 ? p.xzy : p;
        ends[e] = transform(M, p);
    }
    vec3 world;
    gl_Position = world_stripe(ends[0], ends[1], v, true, 2.0, world);
    v_colour = heatmap != 0 ? heat(sqrt(m)) : unpack_colour(line_vertices[i]);
    v_st = stripe_coords(v);
    v_distance = length(world - cam_pos) / voxel_size;
}
