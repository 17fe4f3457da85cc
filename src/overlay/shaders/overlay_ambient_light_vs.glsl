#version 440 core
#include "overlay_common.glinc"
// Ambient light: a dome mesh on which three upper half discs are traced,
// and plain lines.
uniform mat4 M;
uniform vec3 ground_position, light_pos;
uniform float light_r;
uniform int hover_mask;
out vec4 v_colour;
out vec2 v_st;
out vec3 v_world;
flat out int v_kind;  // 0 line, 1 dome

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    if (has(bits, 2)) {
        v_colour = vec4(0.1, 0.1, 0.1, 0.7);
        v_world = transform(M, v.xyz);
        gl_Position = PV * vec4(v_world, 1.0);
        v_st = vec2(0.0);
        v_kind = 1;
        return;
    }
    gl_Position = placed_stripe(v, M, 2.0, v_colour, v_world);
    v_st = stripe_coords(v);
    v_kind = 0;
}
