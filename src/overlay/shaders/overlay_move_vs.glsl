#version 440 core
#include "overlay_common.glinc"
// The move gizmo: each vertex shows when its bits meet the hover mask.
uniform mat4 PVM, PVM_head_x, PVM_head_y, PVM_head_z, M;
uniform int hover_mask;
uniform vec4 line_x, line_y, line_z, line_moving;
out vec4 v_colour;
out vec2 v_st;
flat out int v_kind;  // 0 solid, 1 world line, 2 screen line

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    v_colour = axis_colour(bits);
    v_st = vec2(0.0);
    v_kind = 0;
    gl_Position = vec4(0.0);
    if (has(bits, 13) || has(bits, 18)) v_colour.a = 0.4;
    bool meets = (hover_mask & bits & 0xfffffc) != 0;
    if (has(bits, 20)) {
        if (!meets || (hover_mask & (0xf << 14)) != 0) return;
        vec3 world;
        gl_Position = placed_stripe(v, M, 2.0, v_colour, world);
        v_st = stripe_coords(v);
        v_kind = 1;
        return;
    }
    if (!meets) return;
    if (has(bits, 12)) {
        mat4 head = has(bits, 3) ? PVM_head_x : has(bits, 4) ? PVM_head_y : PVM_head_z;
        gl_Position = head * vec4(v.xyz, 1.0);
        return;
    }
    if (has(bits, 18) || has(bits, 19)) {
        int c = bits & 3;
        bool moving = c == 3;
        vec4 ends = c == 0 ? line_x : c == 1 ? line_y : c == 2 ? line_z : line_moving;
        gl_Position = screen_line(ends, v, moving ? 4.444 : 6.666, moving ? 0.999 : 0.99);
        v_colour.a = moving ? 1.0 : 0.85;
        v_st = vec2(0.0, stripe_side(v));
        v_kind = 2;
        return;
    }
    gl_Position = PVM * vec4(v.xyz, 1.0);
}
