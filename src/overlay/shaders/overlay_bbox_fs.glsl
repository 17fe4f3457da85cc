#version 440 core
#include "overlay_fragment.glinc"
in vec4 v_colour;
in vec2 v_st;
flat in int v_fade;

void main() {
    float r = abs(v_st.y);
    if (v_fade == 0) r = max(0.0, 1.5 * r - 0.75);
    vec4 c = v_colour;
    c.a *= 1.0 - r;
    emit(c);
}
