#version 440 core
#include "overlay_common.glinc"
// Point force: a box around the falloff spheres, ray traced per fragment,
// and three circles of the inner radius dashed beyond the outline.
uniform mat4 M;
uniform vec3 light_pos;
uniform float light_r, light_r2;
uniform int hover_mask;
out vec4 v_colour;
out vec2 v_st;
out vec3 v_world;
out vec3 v_model;
out float v_horizon;
flat out int v_kind;  // 0 box, 1 circle

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    v_st = vec2(0.0);
    v_horizon = -1.0;
    if (has(bits, 3)) {
        v_world = transform(M, v.xyz);
        gl_Position = PV * vec4(v_world, 1.0);
        v_colour = COL_FORCE;
        v_model = v.xyz;
        v_kind = 0;
        return;
    }
    int i = line_index(v);
    vec3 a = line_vertices[i].xyz, b = line_vertices[i + 1].xyz;
    v_model = mix(a, b, stripe_along(v));
    gl_Position = world_stripe(a * light_r + light_pos, b * light_r + light_pos, v, true, 2.0, v_world);
    v_horizon = far_side(v_world, light_pos, light_r);
    v_colour = unpack_colour(line_vertices[i]);
    v_st = stripe_coords(v);
    v_kind = 1;
}
