#version 440 core
#include "overlay_fragment.glinc"
uniform vec4 color;
uniform int mode;  // 0 dot, 1 sun, 2 larger dot, 3 big transparent dot
layout(binding = 0) uniform sampler2D font_sampler;
in vec2 v_local;

void main() {
    vec4 c = color;
    float l = length(v_local);
    if (mode == 0) {
        c.a *= smoothstep(1.0, 0.0, (l - 0.9) * 15.0);
        c.rgb *= 0.56 + 0.44 * smoothstep(1.0, 0.0, (l - 0.52) * 15.0);
    } else if (mode == 1) {
        float disk = smoothstep(1.0, 0.0, (l - 0.3) * 20.0);
        float x = v_local.x, y = v_local.y;
        float d = 7.0 * min(min(abs(x + y) / sqrt(2.0), abs(x - y) / sqrt(2.0)), min(abs(x), abs(y)));
        float ray = smoothstep(1.0, 0.0, (d - 0.3) * 4.0);
        ray *= smoothstep(0.0, 1.0, (l - 0.45) * 20.0) * smoothstep(1.0, 0.0, (l - 0.8) * 20.0);
        c.a *= max(disk, ray);
    } else if (mode == 2) {
        c.a *= smoothstep(1.0, 0.0, (l - 0.9) * 10.0);
    } else {
        c.a *= 0.7 * smoothstep(1.0, 0.0, (l - 0.9) * 50.0);
        c.rgb *= 0.8;
    }
    emit(c);
}
