#version 440 core
#include "overlay_fragment.glinc"
#include "overlay_rays.glinc"
uniform vec3 cam_pos, cam_f, light_pos;
uniform float light_r, light_r2;
uniform int use_ortho;
in vec4 v_colour;
in vec2 v_st;
in vec3 v_world;
in vec3 v_model;
in float v_horizon;
flat in int v_kind;

// 1 inside radius r of the line through p along the camera ray, with a
// soft edge one hundredth of r wide.
float covered(vec3 p, float r) {
    if (r <= 0.0) return 0.0;
    vec3 dir = use_ortho != 0 ? cam_f : normalize(p - cam_pos);
    vec3 to = light_pos - p;
    float l = length(to - dir * dot(to, dir));
    return 1.0 - clamp((l - r) / r * 100.0, 0.0, 1.0);
}

void main() {
    if (v_kind == 0) {
        float inner = covered(v_world, light_r);
        float outer = covered(v_world, light_r2);
        bool outline = false;
        for (int k = 0; k < 4; ++k) {
            vec3 p = sub_pixel_point(v_world, k);
            if ((covered(p, light_r2) > 0.0) != (outer > 0.0)) outline = true;
        }
        emit(falloff_colour(inner, outer, outline));
        return;
    }
    vec4 c = v_colour;
    c.a *= 1.0 - abs(v_st.y);
    if (v_horizon > 0.0) c.a *= dash_far(v_model, sqrt(length(light_pos - cam_pos) / light_r));
    emit(c);
}
