#version 440 core
#include "overlay_fragment.glinc"
in vec4 v_colour;
in vec2 v_st;
flat in int v_kind;

void main() {
    vec4 c = v_colour;
    if (v_kind == 1) c.a *= 1.0 - abs(v_st.y);
    if (v_kind == 2) {
        c.a *= 1.0 - v_st.y * v_st.y;
        c.rgb *= c.a;
    }
    emit(c);
}
