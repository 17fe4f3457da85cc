#version 440 core
#include "overlay_fragment.glinc"
in vec4 v_colour;
in vec2 v_st;
in float v_dash;
flat in int v_kind;

void main() {
    vec4 c = v_colour;
    c.a *= 1.0 - abs(v_st.y);
    if (v_kind == 1 && !even(v_dash)) c.a = 0.0;
    emit(c);
}
