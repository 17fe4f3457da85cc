#version 440 core
#include "overlay_fragment.glinc"
uniform vec3 cam_pos, light_pos;
uniform float light_r;
in vec4 v_colour;
in vec2 v_st;
in vec3 v_world;
flat in int v_kind;

void main() {
    vec4 c = v_colour;
    if (v_kind == 1) {
        vec3 dir = normalize(v_world - cam_pos);
        bool covered = false;
        for (int k = 0; k < 3; ++k) {
            vec3 n = vec3(0.0);
            n[k] = 1.0;
            float t = dot(light_pos - cam_pos, n) / dot(dir, n);
            vec3 hit = cam_pos + dir * t;
            if (length(hit - light_pos) <= light_r && hit.z >= light_pos.z - 0.001) covered = true;
        }
        c.a *= covered ? 1.0 : 0.0;
    } else {
        c.a *= 1.0 - abs(v_st.y);
    }
    emit(c);
}
