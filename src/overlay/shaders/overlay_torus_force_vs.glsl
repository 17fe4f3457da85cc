#version 440 core
#include "overlay_common.glinc"
// Torus force: a proxy cube on which the tori are traced, the dashed ring,
// and the twist, repel and push handles sized by their strengths.
uniform mat4 M, M_noscale, M_twist, M_repel, M_push, M_detransform, M_dedetransform, torus_M, torus_M_ntr;
uniform vec3 cam_pos_ortho, cam_u, cam_r, light_pos;
uniform float light_r, light_r2, light_r3, twist, repel, push;
uniform int hover_mask;
out vec4 v_colour;
out vec2 v_st;
out vec3 v_world;
out vec3 v_model;
flat out int v_kind;  // 0 proxy, 1 ring, 2 push arc, 3 twist arc, 4 head, 5 plain line

mat4 quarter_turn(float a) {
    float c = cos(a), s = sin(a);
    return mat4(c, s, 0.0, 0.0, -s, c, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0);
}
mat4 around(int ix, float step) { return M_dedetransform * quarter_turn(float(ix) * step) * M_detransform; }

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    int ix = (bits >> 6) & 3;
    bool twist_hot = has(hover_mask, 0) && ix == ((hover_mask >> 5) & 3);
    bool repel_hot = has(hover_mask, 1) && ix == ((hover_mask >> 2) & 3);
    bool push_hot = has(hover_mask, 4);
    v_st = vec2(0.0);
    v_model = v.xyz;
    gl_Position = vec4(0.0);
    if (has(bits, 3)) {
        v_colour = vec4(FORCE_RGB, 0.1);
        v_world = transform(M, v.xyz);
        gl_Position = PV * vec4(v_world, 1.0);
        v_kind = 0;
        return;
    }
    v_kind = 4;
    if (has(bits, 5)) {
        v_colour = twist_hot ? COL_WHITE : COL_FORCE;
        gl_Position = PV * around(ix, PI_2) * M_twist * vec4(v.xyz, 1.0);
        return;
    }
    if (has(bits, 9)) {
        v_colour = repel_hot ? COL_WHITE : COL_FORCE;
        int d = (bits >> 12) & 3;
        vec3 q = v.xyz;
        float e = repel < 0.0 ? repel * 0.5 : repel * 0.5 - 1.0;
        float m = 0.0;
        if (repel < 0.0) {
            q.y = -q.y;
            m = 1.0;
        }
        if (d == 0 || d == 2) {
            q.y *= 1.0 - float(d);
            q.y += (e + 2.0 * m) * (float(d) - 1.0);
        } else {
            q.xy = vec2(q.y * (2.0 - float(d)), -q.x);
            q.x += (e + 2.0 * m) * (float(d) - 2.0);
        }
        gl_Position = PV * around(ix, PI_2) * M_repel * vec4(q, 1.0);
        return;
    }
    if (has(bits, 11)) {
        v_colour = push_hot ? COL_WHITE : COL_FORCE;
        gl_Position = PV * around(ix, 2.0 * PI_2) * M_push * vec4(v.xyz, 1.0);
        return;
    }
    int i = line_index(v);
    vec3 a = line_vertices[i].xyz, b = line_vertices[i + 1].xyz;
    v_model = mix(a, b, stripe_along(v));
    v_colour = unpack_colour(line_vertices[i]);
    if (has(bits, 4)) {
        if (twist == 0.0) return;
        mat4 f = around(ix, PI_2) * M_noscale;
        a = transform(f, a);
        b = transform(f, b);
        v_colour = twist_hot ? COL_WHITE : COL_FORCE;
        v_kind = 3;
    } else if (has(bits, 8)) {
        if (repel == 0.0) return;
        mat4 f = around(ix, PI_2) * M_noscale;
        a = transform(f, a);
        b = transform(f, b);
        float ratio = repel / 2.0;
        if (ratio > 0.0) a = a * ratio + b * (1.0 - ratio);
        else b = a * (1.0 - abs(ratio)) + b * abs(ratio);
        v_colour = repel_hot ? COL_WHITE : COL_FORCE;
        v_kind = 5;
    } else if (has(bits, 10)) {
        if (push == 0.0) return;
        a = transform(torus_M_ntr, a * light_r3);
        b = transform(torus_M_ntr, b * light_r3);
        v_colour = push_hot ? COL_WHITE : COL_FORCE;
        v_kind = 2;
    } else {
        a = transform(torus_M_ntr, a * light_r3);
        b = transform(torus_M_ntr, b * light_r3);
        v_kind = 1;
    }
    gl_Position = world_stripe(a, b, v, true, 2.0, v_world);
    v_st = stripe_coords(v);
}
