#version 440 core
#include "overlay_fragment.glinc"
// Shaded arrows lit by a headlight, dropped behind the rendered volume.
#include "overlay_distance.glinc"
uniform vec3 cam_f;
in vec4 v_colour;
in vec3 v_normal;
in float v_distance;

void main() {
    distance_test(v_distance);
    vec4 c = v_colour;
    c.rgb *= max(0.6, dot(normalize(v_normal), normalize(-cam_f)));
    emit(c);
}
