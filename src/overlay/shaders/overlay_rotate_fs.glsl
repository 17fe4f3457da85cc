#version 440 core
#include "overlay_fragment.glinc"
uniform float angle_start, angle_end;
uniform int arc_mode;
uniform vec3 cam_pos, cam_f, cam_r, cam_u, cam_pos_ortho, light_pos;
uniform float orthographic_width, light_r;
uniform int cam_ortho;
uniform vec2 ortho_ndc_multiplier, res;
in vec4 v_colour;
in vec2 v_st;
in vec3 v_world;
in vec3 v_pos;
in float v_horizon;
flat in int v_kind;

void main() {
    vec4 c = v_colour;
    if (v_kind == 1) {
        // A soft-edged disk of the sphere's radius, by the ray's closest
        // approach to the centre.
        vec3 eye = cam_pos;
        vec3 dir = normalize(v_world - cam_pos);
        if (cam_ortho != 0) {
            vec2 n = (gl_FragCoord.xy / res * 2.0 - 1.0) * ortho_ndc_multiplier;
            eye = cam_pos_ortho + cam_r * n.x * orthographic_width + cam_u * n.y * orthographic_width;
            dir = cam_f;
        }
        vec3 to = light_pos - eye;
        float l = length(to - dir * dot(to, dir));
        c.a *= 1.0 - clamp(((l - light_r / 1.15) / light_r) * 100.0, 0.0, 1.0);
    } else if (v_kind == 4) {
        // The swept sector; every whole turn darkens the disk further.
        float sweep = angle_end - angle_start;
        float turns = floor(abs(sweep) / (2.0 * PI));
        float rest = abs(sweep) - turns * 2.0 * PI;
        float rel = mod((atan(v_pos.y, v_pos.x) - angle_start) * (sweep < 0.0 ? -1.0 : 1.0), 2.0 * PI);
        bool inside = rel <= rest;
        if (length(v_pos.xy) > 1.0) discard;
        if (arc_mode == 0) {
            if (!inside && turns < 1.0) discard;
        } else {
            c.a = inside ? 1.0 - pow(0.5, turns + 1.0) : 1.0 - pow(0.5, turns);
        }
    } else if (v_kind == 2) {
        if (v_horizon > 0.0) discard;
        float y = v_st.y;
        c.a *= 1.0 - y * y * y * y;
    } else if (v_kind == 3) {
        c.a = 0.9 * smoothstep(1.0, 0.0, abs(v_st.y));
    }
    emit(c);
}
