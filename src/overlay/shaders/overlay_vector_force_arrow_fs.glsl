#version 440 core
#include "overlay_fragment.glinc"
// Shaded arrows lit by a headlight, dropped behind the rendered volume.
layout(binding = 0) uniform sampler2D distance_sampler;
uniform vec2 res;
uniform vec3 cam_f;
in vec4 v_colour;
in vec3 v_normal;
in float v_distance;

void main() {
    ivec2 texel = ivec2(gl_FragCoord.xy / res * min(res, vec2(1920.0, 1080.0)));
    texel = min(texel, textureSize(distance_sampler, 0) - 1);
    if (v_distance > texelFetch(distance_sampler, texel, 0).w) discard;
    vec4 c = v_colour;
    c.rgb *= max(0.6, dot(normalize(v_normal), normalize(-cam_f)));
    emit(c);
}
