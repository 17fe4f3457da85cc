#version 440 core
#include "overlay_fragment.glinc"
#include "overlay_rays.glinc"
uniform mat4 torus_M;
uniform vec3 cam_pos, cam_f, light_pos;
uniform float light_r, light_r2, light_r3, twist, push;
uniform int use_ortho;
in vec4 v_colour;
in vec2 v_st;
in vec3 v_world;
in vec3 v_model;
flat in int v_kind;

bool hits(vec3 p, float r) {
    vec3 ro, rd;
    camera_ray(p, cam_pos, cam_f, use_ortho != 0, ro, rd);
    vec3 lo = (torus_M * vec4(ro, 1.0)).xyz;
    vec3 ld = normalize(mat3(torus_M) * rd);
    return ray_torus(lo, ld, light_r3, r) > 0.0;
}

// Whether angle u lies in the arc from `from` to `to` (radians).
bool in_arc(float u, float from, float to) {
    float s = min(from, to), e = max(from, to);
    while (s < -PI) {
        s += 2.0 * PI;
        e += 2.0 * PI;
    }
    return (u >= s && u <= e) || (e > PI && u >= -PI && u <= -PI + (e - PI));
}

void main() {
    if (v_kind == 0) {
        bool inner = hits(v_world, light_r);
        bool outer = hits(v_world, light_r2);
        bool outline = false;
        for (int k = 0; k < 4; ++k) {
            vec3 p = sub_pixel_point(v_world, k);
            if (hits(p, light_r2) != outer) outline = true;
        }
        emit(falloff_colour(inner ? 1.0 : 0.0, outer ? 1.0 : 0.0, outline));
        return;
    }
    vec4 c = v_colour;
    if (v_kind == 4) {
        emit(c);
        return;
    }
    c.a *= 1.0 - abs(v_st.y);
    vec3 m = v_model;
    if (v_kind == 1) {
        float g = sqrt(length(light_pos - cam_pos) / light_r3);
        float u = atan(m.y, m.x) + atan(m.z, m.x) + atan(m.z, m.y);
        c.a *= even(u / PI * 180.0 / g) ? 0.0 : 0.5;
    } else if (v_kind == 2) {
        if (!in_arc(atan(m.y, m.x), 0.0, -push * PI * 0.5)) c.a = 0.0;
    } else if (v_kind == 3) {
        if (!in_arc(atan(m.y, m.x), PI * 0.5, -twist * PI * 0.5 + PI * 0.5)) c.a = 0.0;
    }
    emit(c);
}
