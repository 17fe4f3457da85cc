#version 440 core
#include "overlay_fragment.glinc"
uniform vec3 light_pos, cam_pos;
uniform float light_r;
in vec4 v_colour;
in vec2 v_st;
in vec3 v_world;
in vec3 v_model;
in float v_horizon;
flat in int v_kind;

void main() {
    vec4 c = v_colour;
    c.a *= 1.0 - abs(v_st.y);
    float dist = length(light_pos - cam_pos);
    if (v_kind == 1 && !even(v_world.z * 180.0 / dist)) c.a = 0.0;
    if (v_kind == 2 && v_horizon > 0.0) c.a *= dash_far(v_model, sqrt(dist / light_r));
    emit(c);
}
