#version 440 core
#include "overlay_fragment.glinc"
uniform float manip_scale;
in vec4 v_colour;
in vec2 v_st;
in vec3 v_model;
flat in int v_kind;

void main() {
    vec4 c = v_colour;
    if (v_kind == 0) {
        emit(c);
        return;
    }
    if (v_kind == 2 && !even(length(v_model) * manip_scale * 20.0)) c.a = 0.0;
    c.a *= 1.0 - abs(v_st.y);
    emit(c);
}
