// Coverage of every interface primitive: clip rectangle (optionally rounded),
// shape by kind, then the texture colour chosen per primitive.

#define MAX_BINDFUL_SAMPLERS 16

uniform sampler2D u_samplers[MAX_BINDFUL_SAMPLERS];

flat in uint v_prim_kind;
in vec2 v_position;
in vec2 v_uv;
in vec4 v_color;
flat in vec2 v_position_origin;
flat in vec2 v_size;
flat in vec4 v_radii;
flat in float v_thickness;
flat in uint v_clip_rect_offset;
flat in int v_sample_index;

layout(location = 0) out vec4 frag_color;

const float PI = 3.14159265358979;

// Signed distance to a box of half size b whose corners have the radii r
// (top left, top right, bottom right, bottom left; y grows downwards).
float round_box(vec2 p, vec2 b, vec4 r) {
    r = max(r, vec4(0.0));
    b = max(b - 0.5, vec2(0.0));
    float rho = p.x > 0.0 ? (p.y > 0.0 ? r.z : r.y) : (p.y > 0.0 ? r.w : r.x);
    vec2 q = rho + abs(p) - b;
    return min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0))) - rho;
}

vec3 hsv_to_rgb(float h, float s, float v) {
    vec4 K = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
    vec3 t = abs(fract(vec3(h) + K.xyz) * 6.0 - K.www);
    return v * mix(vec3(1.0), clamp(t - 1.0, 0.0, 1.0), s);
}

vec4 sample_texture(int index, vec2 uv) {
    // Sampler arrays need constant indices here; a texture has one level.
    switch (index) {
        case 0: return vec4(1.0);
        case 1: return vec4(1.0, 0.0, 0.0, 1.0);
        case 2: return textureLod(u_samplers[0], uv, 0.0);
        case 3: return textureLod(u_samplers[1], uv, 0.0);
        case 4: return textureLod(u_samplers[2], uv, 0.0);
        case 5: return textureLod(u_samplers[3], uv, 0.0);
        case 6: return textureLod(u_samplers[4], uv, 0.0);
        case 7: return textureLod(u_samplers[5], uv, 0.0);
        case 8: return textureLod(u_samplers[6], uv, 0.0);
        case 9: return textureLod(u_samplers[7], uv, 0.0);
        case 10: return textureLod(u_samplers[8], uv, 0.0);
        case 11: return textureLod(u_samplers[9], uv, 0.0);
        case 12: return textureLod(u_samplers[10], uv, 0.0);
        case 13: return textureLod(u_samplers[11], uv, 0.0);
        case 14: return textureLod(u_samplers[12], uv, 0.0);
        case 15: return textureLod(u_samplers[13], uv, 0.0);
        case 16: return textureLod(u_samplers[14], uv, 0.0);
        case 17: return textureLod(u_samplers[15], uv, 0.0);
    }
    return vec4(0.0);
}

void main() {
    vec2 p = v_position;
    vec4 color = v_color;

    // Derivatives are taken here, outside any branch.
    vec2 ring_q = vec2(v_uv.x, 1.0 - v_uv.y) * 2.0 - 1.0;
    float ring_r = length(ring_q);
    float ring_feather = fwidth(ring_r) * 1.5;

    // Coverage of the clip rectangle, 0 outside.
    float clip_k = 1.0;
    if (v_clip_rect_offset != 0u) {
        uint c = v_clip_rect_offset & 0x7FFFFFFFu;
        vec4 rect = vec4(buffer_float[c], buffer_float[c + 1u], buffer_float[c + 2u], buffer_float[c + 3u]);
        if (p.x < rect.x || p.y < rect.y || p.x >= rect.x + rect.z || p.y >= rect.y + rect.w) {
            clip_k = 0.0;
        } else if ((v_clip_rect_offset & 0x80000000u) != 0u) {
            // No half-pixel correction for clips.
            vec4 radii = corner_radii_of(floatBitsToUint(buffer_float[c + 4u]), rect.zw, 0.0);
            vec2 half_size = rect.zw * 0.5;
            clip_k = clamp(1.0 - round_box(p - (rect.xy + half_size), half_size, radii), 0.0, 1.0);
        }
    }
    color.a *= clip_k;

    uint kind = v_prim_kind;
    if (kind == PRIM_RECT_ROUNDED) {
        color.a *= clamp(1.0 - round_box(p - v_position_origin, v_size * 0.5, v_radii), 0.0, 1.0);
    } else if (kind == PRIM_RECT_ROUNDED_OUTLINE) {
        float d_outer = round_box(p - v_position_origin, v_size * 0.5, v_radii);
        float d_inner = round_box(p - v_position_origin, v_size * 0.5 - v_thickness, v_radii - v_thickness);
        color.a *= clamp(1.0 - d_outer, 0.0, 1.0) - clamp(1.0 - d_inner, 0.0, 1.0);
    } else if (kind == PRIM_CIRCLE) {
        float d = distance(v_position_origin, p);
        color.a *= clamp(d - v_radii.x, 0.0, 1.0) * (1.0 - clamp(d - v_radii.y, 0.0, 1.0));
    } else if (kind == PRIM_VERTEX_HSV) {
        color = vec4(hsv_to_rgb(v_color.x, v_color.y, v_color.z), color.a);
    } else if (kind == PRIM_COLOR_RING) {
        float inner = v_radii.x / v_radii.y;
        float outer = 1.0;
        float offset = mod(v_radii.z, 2.0 * PI);
        float hue = (2.0 * PI + atan(ring_q.y, ring_q.x) - offset) / (2.0 * PI);
        vec4 ring = vec4(hsv_to_rgb(hue, 1.0, 1.0), 1.0);
        float ring_alpha = min(smoothstep(inner, inner + ring_feather, ring_r),
                               smoothstep(outer, outer - ring_feather, ring_r)) * clip_k;
        color = color * (1.0 - ring_alpha) + ring * ring_alpha;
    } else if (kind == PRIM_DASHED_LINE) {
        color.a *= fract(v_uv.x) <= v_thickness ? 1.0 : 0.0;
    } else if (kind == PRIM_LINE_AA) {
        float r = v_thickness * 0.5;
        float dist = max(abs(v_uv.y) - r, 0.0);
        float k = 1.0;
        if (dist > 0.0) k = clamp(smoothstep(1.0, 0.0, dist * 0.707), 0.0, 1.0);
        if (v_uv.x < 0.0 || v_uv.x > length(v_size)) {
            float cap = min(distance(p, v_position_origin), distance(p, v_position_origin + v_size));
            k *= smoothstep(1.0, 0.0, max(cap, 0.0) - r);
        }
        color.a *= k;
    }

    frag_color = color * sample_texture(v_sample_index, v_uv);
}
