#version 440 core
#include "overlay_fragment.glinc"
// Line arrows, dropped where the rendered volume is nearer the camera.
layout(binding = 0) uniform sampler2D distance_sampler;
uniform vec2 res;
in vec4 v_colour;
in vec2 v_st;
in float v_distance;

void main() {
    ivec2 texel = ivec2(gl_FragCoord.xy / res * min(res, vec2(1920.0, 1080.0)));
    texel = min(texel, textureSize(distance_sampler, 0) - 1);
    if (v_distance > texelFetch(distance_sampler, texel, 0).w) discard;
    vec4 c = v_colour;
    c.a *= 1.0 - abs(v_st.y);
    emit(c);
}
