#version 440 core
#include "overlay_common.glinc"
#include "overlay_rays.glinc"
// Line force: a box around the falloff cylinders, ray traced per fragment;
// end circles, push and twist arrows and the dashed axis line.
uniform mat4 M, M_inner, M_noscale, M_twist;
uniform vec3 cam_pos_ortho, cam_r, cam_u;
uniform vec3 light_pos, light_to, light_pos_outer, light_to_outer, light_axis_pos, light_axis_to;
uniform float light_r, light_r2, twist, manip_scale;
uniform int infinite;
uniform int hover_mask;
out vec4 v_colour;
out vec2 v_st;
out vec3 v_world;
out vec3 v_model;
flat out int v_kind;  // 0 box, 1 plain line, 2 head, 3 dashed axis, 4 hidden circle part

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    v_st = vec2(0.0);
    v_model = v.xyz;
    gl_Position = vec4(0.0);
    if (has(bits, 3)) {
        v_world = transform(M, v.xyz);
        gl_Position = PV * vec4(v_world, 1.0);
        v_colour = COL_FORCE;
        v_kind = 0;
        return;
    }
    if (has(bits, 7)) {
        vec3 g = (light_to - light_pos) * 0.5;
        if (infinite == 0) g = -g;
        vec3 dir = normalize(g);
        v_world = transform(M_noscale, v.xyz) + (infinite != 0 ? dir * manip_scale * 1.2 : g) + dir * manip_scale * 2.0;
        gl_Position = PV * vec4(v_world, 1.0);
        v_colour = COL_FORCE;
        v_kind = 2;
        return;
    }
    if (has(bits, 9)) {
        v_world = transform(M_twist, v.xyz);
        gl_Position = PV * vec4(v_world, 1.0);
        v_colour = COL_FORCE;
        v_kind = 2;
        return;
    }
    int i = line_index(v);
    vec3 a = line_vertices[i].xyz, b = line_vertices[i + 1].xyz;
    v_model = mix(a, b, stripe_along(v));
    v_colour = unpack_colour(line_vertices[i]);
    v_kind = 1;
    bool sides = true;
    if (has(bits, 4) || has(bits, 5)) {
        if (infinite != 0) return;
        vec3 centre = (light_pos + light_to) * 0.5;
        vec3 shift = has(bits, 4) ? light_pos - centre : centre - light_pos;
        a = transform(M_inner, a) + shift;
        b = transform(M_inner, b) + shift;
        // Dashed where the inner cylinder hides the segment's midpoint.
        vec3 mid = (a + b) * 0.5;
        vec3 ro, rd;
        camera_ray(mid, cam_pos_ortho, cam_f, use_ortho != 0, ro, rd);
        float t = ray_capped_cylinder(ro, rd, light_pos, light_to, light_r);
        if (t > 0.0 && length(mid - ro) - t > 1.0) v_kind = 4;
    } else if (has(bits, 6)) {
        vec3 dir = normalize(light_to - light_pos);
        if (infinite == 0) dir = -dir;
        a = infinite != 0 ? (light_pos + light_to) * 0.5 + dir * manip_scale * 1.2 : light_pos;
        b = a + dir * manip_scale * 2.0;
    } else if (has(bits, 10)) {
        a = light_axis_pos;
        b = light_axis_to;
        sides = false;
        v_kind = 3;
    } else if (has(bits, 8)) {
        if (twist == 0.0) return;
        a = transform(M_noscale, a);
        b = transform(M_noscale, b);
    }
    gl_Position = world_stripe(a, b, v, sides, 2.0, v_world);
    v_st = stripe_coords(v);
}
