#version 440 core
#include "overlay_fragment.glinc"
#include "overlay_rays.glinc"
uniform vec3 cam_pos, cam_pos_ortho, cam_f;
uniform vec3 light_pos, light_to, light_pos_outer, light_to_outer;
uniform float light_r, light_r2;
uniform int use_ortho;
in vec4 v_colour;
in vec2 v_st;
in vec3 v_world;
in vec3 v_model;
flat in int v_kind;

bool hits(vec3 p, vec3 a, vec3 b, float r) {
    vec3 ro, rd;
    camera_ray(p, cam_pos, cam_f, use_ortho != 0, ro, rd);
    return r > 0.0 && ray_capped_cylinder(ro, rd, a, b, r) > 0.0;
}

void main() {
    if (v_kind == 0) {
        float inner = hits(v_world, light_pos, light_to, light_r) ? 1.0 : 0.0;
        bool outer = hits(v_world, light_pos_outer, light_to_outer, light_r2);
        bool outline = false;
        for (int k = 0; k < 4; ++k) {
            vec3 p = sub_pixel_point(v_world, k);
            if (hits(p, light_pos_outer, light_to_outer, light_r2) != outer) outline = true;
        }
        emit(falloff_colour(inner, outer ? 1.0 : 0.0, outline));
        return;
    }
    vec4 c = v_colour;
    if (v_kind == 2) {
        emit(c);
        return;
    }
    c.a *= 1.0 - abs(v_st.y);
    if (v_kind == 3 && !even((length(v_model) + 1000.0) * 40.0)) c.a = 0.0;
    if (v_kind == 4) c.a *= dash_far(v_model, sqrt(length(light_pos - cam_pos) / max(light_r, 1e-6)));
    emit(c);
}
