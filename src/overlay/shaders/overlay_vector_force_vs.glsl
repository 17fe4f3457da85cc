#version 440 core
#include "overlay_common.glinc"
// Vector-field box: its edges (white around the faces across a hovered
// axis), the slice square and the dashed axis line of the hovered axis.
uniform mat4 M;
uniform float manip_scale, offset;
uniform ivec3 manip_hover;
uniform int mode0, axis;
out vec4 v_colour;
out vec2 v_st;
out vec3 v_model;
flat out int v_kind;  // 0 square, 1 edge, 2 dashed axis line

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    v_st = vec2(0.0);
    v_model = vec3(0.0);
    gl_Position = vec4(0.0);
    if (has(bits, 4)) {
        if (mode0 == 0) return;
        v_colour = vec4(0.0, 0.0, 0.0, 0.7);
        vec3 q = v.xyz + vec3(0.0, 0.0, 2.0 * offset);
        if (axis == 0) q = q.zyx;
        else if (axis == 1) q = q.xzy;
        gl_Position = PV * M * vec4(q, 1.0);
        v_kind = 0;
        return;
    }
    int i = line_index(v);
    vec3 a = line_vertices[i].xyz, b = line_vertices[i + 1].xyz;
    v_colour = unpack_colour(line_vertices[i]);
    v_kind = 1;
    bool axis_line = (bits & (7 << 5)) != 0;
    if (axis_line) {
        bool shown = (has(bits, 5) && manip_hover.x != 0) || (has(bits, 6) && manip_hover.y != 0) ||
                     (has(bits, 7) && manip_hover.z != 0);
        if (!shown) return;
        v_model = mix(a, b, stripe_along(v));
        a *= 2.0 * manip_scale;
        b *= 2.0 * manip_scale;
        v_kind = 2;
        v_colour = COL_WHITE;
    }
    if ((has(bits, 8) && manip_hover.x != 0) || (has(bits, 9) && manip_hover.y != 0) ||
        (has(bits, 10) && manip_hover.z != 0))
        v_colour = COL_WHITE;
    vec3 world;
    gl_Position = world_stripe(transform(M, a), transform(M, b), v, true, 2.0, world);
    gl_Position.z = 0.5;
    v_st = stripe_coords(v);
}
