#version 440 core
#include "overlay_common.glinc"
// The scale gizmo: each vertex shows when its bits meet the hover mask.
uniform mat4 PVM, PVM_head, M;
uniform int hover_mask;
uniform vec3 gizmo_scale;
uniform vec4 line_x, line_y, line_z;
out vec4 v_colour;
out vec2 v_st;
flat out int v_kind;  // 0 solid, 1 world line, 2 screen line

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    v_colour = has(bits, 24) ? vec4(0.88, 0.88, 0.88, 0.7) : axis_colour(bits);
    v_st = vec2(0.0);
    v_kind = 0;
    gl_Position = vec4(0.0);
    if (has(bits, 21)) v_colour.a = 0.6;
    if (has(bits, 14)) v_colour.a = 0.7;
    bool meets = (hover_mask & bits) != 0;
    if (has(bits, 22)) {
        if (!meets) return;
        vec3 world;
        gl_Position = placed_stripe(v, M, 2.0, v_colour, world);
        v_st = stripe_coords(v);
        v_kind = 1;
        return;
    }
    if (!meets) return;
    if (has(bits, 6)) {
        gl_Position = PVM_head * vec4(v.xyz, 1.0);
        return;
    }
    if (has(bits, 13)) {
        vec3 p = v.xyz;
        int c = bits & 3;
        if (c < 3) p[c] *= gizmo_scale[c];
        gl_Position = PVM * vec4(p, 1.0);
        return;
    }
    if (has(bits, 21)) {
        int c = bits & 3;
        gl_Position = screen_line(c == 0 ? line_x : c == 1 ? line_y : line_z, v, 6.666, 0.999);
        v_st = vec2(0.0, stripe_side(v));
        v_kind = 2;
        return;
    }
    gl_Position = PVM * vec4(v.xyz, 1.0);
}
