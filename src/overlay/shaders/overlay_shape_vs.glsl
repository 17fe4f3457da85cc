#version 440 core
#include "overlay_common.glinc"
// Shape outlines: a proxy cube on which the exact silhouette is traced, and
// the line families of the current shape mode.
uniform mat4 M, M_overprovision, M_inv, M_no_z_scale;
uniform vec3 scale, manip_pos, spiral_vals, cam_r, cam_u;
uniform float box_bevel, orthographic_width;
uniform vec2 torus_radius, ortho_ndc_multiplier;
uniform int shape_mode;
out vec4 v_colour;
out vec2 v_st;
out vec3 v_world;
out vec3 v_model;
flat out vec3 v_centre;
flat out int v_kind;  // 0 proxy, 1 second proxy, 2 line
flat out int v_class;
flat out int v_circle;  // mode 4: 0 ring, 1-4 cross-section

bool drawn_for(int bits, int mode) {
    if (has(bits, 1)) return mode == 0 || mode == 3 || mode == 10 || mode == 11;
    if (has(bits, 2)) return mode == 1;
    if (has(bits, 3) || has(bits, 4)) return mode == 2;
    if (has(bits, 6)) return mode == 3 || mode == 5 || mode == 6 || mode == 7 || mode == 8;
    if (has(bits, 7)) return mode == 4;
    if (has(bits, 11)) return mode == 7;
    if (has(bits, 13)) return mode == 12;
    return false;
}

vec3 spiral_point(float u) {
    float angle = -u * 2.0 * 3.14159265 * spiral_vals.y - 1.5707963;
    float r = spiral_vals.x * (1.0 - 0.01 * box_bevel * u);
    return vec3(cos(angle) * r, sin(angle) * r, -u * spiral_vals.z);
}

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    v_st = vec2(0.0);
    v_model = v.xyz;
    v_centre = vec3(0.0);
    v_class = 0;
    v_circle = 0;
    gl_Position = vec4(0.0);
    if (has(bits, 5) || has(bits, 12)) {
        bool second = has(bits, 12);
        if (shape_mode == 12 || (second && shape_mode != 7)) return;
        v_colour = vec4(0.0, 0.0, 0.0, second ? 0.8 : 0.7);
        v_world = transform(M_overprovision, v.xyz);
        gl_Position = PV * vec4(v_world, 1.0);
        v_kind = second ? 1 : 0;
        return;
    }
    v_kind = 2;
    v_colour = vec4(89.0 / 255.0, 1.0, 200.0 / 255.0, 1.0);
    if (!drawn_for(bits, shape_mode)) return;
    int i = line_index(v);
    vec3 a = line_vertices[i].xyz, b = line_vertices[i + 1].xyz;
    mat4 model = M;
    float sx = scale.x, sy = scale.y, sz = scale.z;
    if (shape_mode == 3 && has(bits, 1)) {
        float mean = (a.z + b.z) * 0.5;
        if (mean == 0.0) return;
        float shift = mean > 0.0 ? sz / sx : -sz / sx;
        a.z += shift;
        b.z += shift;
        model = M_no_z_scale;
    } else if (shape_mode == 3 && has(bits, 6)) {
        v_class = 1;
    } else if (shape_mode == 4) {
        float rb = torus_radius.x / (torus_radius.x + torus_radius.y);
        float rs = torus_radius.y / (torus_radius.x + torus_radius.y);
        int k = (bits >> 8) & 7;
        v_circle = k;
        if (k == 0) {
            a *= rb;
            b *= rb;
            v_class = 1;
        } else {
            float t = float(k - 1) * 1.5707963;
            mat2 turn = mat2(cos(t), sin(t), -sin(t), cos(t));
            a = a * rs + vec3(rb, 0.0, 0.0);
            b = b * rs + vec3(rb, 0.0, 0.0);
            a.xy = turn * a.xy;
            b.xy = turn * b.xy;
            v_centre = vec3(turn * vec2(rb, 0.0), 0.0);
        }
    } else if (shape_mode == 6) {
        float f = 1.0 - box_bevel / sz;
        if (f < 0.0) return;
        a.z *= f;
        b.z *= f;
    } else if (has(bits, 11)) {
        float f = 1.0 - box_bevel / sx;
        a.xy *= f;
        b.xy *= f;
        v_class = 1;
    } else if (shape_mode == 8) {
        if (a.z < 0.0) {
            a.xy *= box_bevel / sx;
            b.xy *= box_bevel / sx;
        }
    } else if (shape_mode == 11) {
        if (a.z == b.z) v_class = 1;
        else if (a.z > 0.0) return;
    } else if (shape_mode == 12) {
        a = spiral_point(a.x);
        b = spiral_point(b.x);
    }
    v_model = mix(a, b, stripe_along(v));
    a = transform(model, a);
    b = transform(model, b);
    bool ok = clip_segment(a, b, true);
    v_world = mix(a, b, stripe_along(v));
    if (!ok) return;
    gl_Position = stripe_corner(project(a), project(b), stripe_along(v), stripe_side(v), 2.0);
    gl_Position.z = 0.5;
    v_st = stripe_coords(v);
}
