#version 440 core
#include "overlay_common.glinc"
// The rotate gizmo: rings, the shaded sphere, and while dragging the swept
// arc with its arrows and the axis line.
uniform mat4 PVM, PVM_foreground, PVM_arc, PVM_arrow_start, PVM_arrow_end, M, M_whole, M_dir;
uniform int hover_mask;
uniform vec4 line;
uniform vec3 cam_r, cam_u, light_pos;
uniform float light_r;
uniform int cam_ortho;
out vec4 v_colour;
out vec2 v_st;
out vec3 v_world;
out vec3 v_pos;
out float v_horizon;
flat out int v_kind;  // 0 solid, 1 sphere, 2 ring, 3 screen line, 4 arc sector

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    v_colour = axis_colour(bits);
    v_st = vec2(0.0);
    v_world = vec3(0.0);
    v_pos = v.xyz;
    v_horizon = -1.0;
    v_kind = 0;
    gl_Position = vec4(0.0);
    if (has(bits, 21) && has(hover_mask, 21)) return;
    bool dragging = has(hover_mask, 17);
    if (has(bits, 20)) {
        if (dragging) return;
        v_colour = vec4(0.1, 0.1, 0.1, 0.3);
        gl_Position = PVM * vec4(v.xyz, 1.0);
        v_world = transform(M, v.xyz);
        v_kind = 1;
        return;
    }
    if (has(bits, 18)) {
        int c = bits & 3;
        bool dragged_ring = (has(hover_mask, 10) && c == 2) || (has(hover_mask, 11) && c == 1) ||
                            (has(hover_mask, 12) && c == 0);
        if ((hover_mask & bits) == 0 || (dragging && !dragged_ring)) return;
        bool whole = has(bits, 19) || (c == 0 && has(hover_mask, 25)) || (c == 1 && has(hover_mask, 24)) ||
                     (c == 2 && has(hover_mask, 23));
        int i = line_index(v);
        vec3 a = line_vertices[i].xyz, b = line_vertices[i + 1].xyz;
        if (whole) {
            vec2 ua = c == 0 ? a.xy : c == 1 ? a.xz : a.yz;
            vec2 ub = c == 0 ? b.xy : c == 1 ? b.xz : b.yz;
            a = transform(M_whole, vec3(ua, 0.0));
            b = transform(M_whole, vec3(ub, 0.0));
        } else if (has(bits, 22) && has(hover_mask, 21)) {
            a = transform(M_dir, a);
            b = transform(M_dir, b);
        } else {
            a = transform(M, a);
            b = transform(M, b);
        }
        bool plain = !dragging && !whole;
        float thickness = has(bits, 19) ? 1.5 * 1.5 : !dragging ? 3.333 * 1.5 : 3.333;
        bool ok = clip_segment(a, b, true);
        vec3 world = mix(a, b, stripe_along(v));
        if (ok) {
            vec3 na = project(a), nb = project(b);
            vec2 d = nb.xy - na.xy;
            vec2 perp = length(d) > 0.0 ? normalize(d.yx) * vec2(-1.0, 1.0) : vec2(0.0);
            vec2 offset = perp * stripe_side(v) * thickness / res.y * vec2(res.y / res.x, 1.0);
            if (plain) {
                vec3 to = normalize(world - light_pos);
                offset *= vec2(max(0.7, 1.0 - abs(dot(cam_r, to))), max(0.7, 1.0 - abs(dot(cam_u, to))));
            }
            gl_Position = vec4(mix(na.xy, nb.xy, stripe_along(v)) + offset, mix(na.z, nb.z, stripe_along(v)), 1.0);
        }
        if (plain) {
            // Cut the back half: behind the plane of the sphere's outline.
            float r = light_r / 1.15;
            float dist = length(cam_pos - light_pos);
            float q = sqrt(max(dist * dist - r * r, 0.0));
            float hh = q * r / dist;
            float zz = q * hh / r;
            vec3 zl = zz * normalize(light_pos - cam_pos);
            v_horizon = dot(world - cam_pos, zl) - dot(zl, zl);
        }
        v_colour = unpack_colour(line_vertices[i]);
        v_st = stripe_coords(v);
        v_kind = 2;
        return;
    }
    if ((hover_mask & bits) == 0) return;
    if (has(bits, 9) && (bits & 0x38) != 0) {
        gl_Position = PVM_foreground * vec4(v.xyz, 1.0);
        return;
    }
    if ((has(bits, 14) && !has(bits, 17)) || has(bits, 17)) {
        v_colour = has(hover_mask, 10) ? COL_RED : has(hover_mask, 11) ? COL_GREEN : COL_BLUE;
        if (has(bits, 17)) {
            gl_Position = screen_line(line, v, 6.666, 0.999);
            v_st = vec2(0.0, stripe_side(v));
            v_kind = 3;
            return;
        }
        mat4 m = has(bits, 15) ? PVM_arrow_start : has(bits, 16) ? PVM_arrow_end : PVM_arc;
        gl_Position = m * vec4(v.xyz, 1.0);
        if (has(bits, 13)) v_kind = 4;
        return;
    }
    gl_Position = PVM * vec4(v.xyz, 1.0);
}
