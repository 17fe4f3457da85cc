#version 440 core
#include "overlay_fragment.glinc"
// Line arrows, dropped where the rendered volume is nearer the camera.
#include "overlay_distance.glinc"
in vec4 v_colour;
in vec2 v_st;
in float v_distance;

void main() {
    distance_test(v_distance);
    vec4 c = v_colour;
    c.a *= 1.0 - abs(v_st.y);
    emit(c);
}
