// Coverage of every interface primitive: clip rectangle (optionally rounded),
// shape by kind, then the texture colour chosen per primitive.

// The one texture of this draw: the backend splits the frame where the
// textured primitives change texture and binds each run's texture here, so
// no fragment chooses among samplers.
uniform sampler2D u_texture;

flat in uint v_prim_kind;
in vec2 v_position;
in vec2 v_uv;
in vec4 v_color;
flat in vec2 v_position_origin;
flat in vec2 v_size;
flat in vec4 v_radii;
flat in float v_thickness;
flat in uint v_clip_mode;  // 0 none, 1 rectangle, 2 rounded rectangle
flat in vec4 v_clip_rect;
flat in vec4 v_clip_radii;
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

// Texture ids 0 (white) and 1 (the error colour) need no texture; any other
// id is the one bound for this draw.
vec4 sample_texture(int index, vec2 uv) {
    if (index >= 2) return textureLod(u_texture, uv, 0.0);
    return index == 1 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(1.0);
}

void main() {
    vec2 p = v_position;
    vec4 color = v_color;

    // Coverage of the clip rectangle, 0 outside. The vertex stage read the
    // clip record once per vertex.
    float clip_k = 1.0;
    if (v_clip_mode != 0u) {
        vec4 rect = v_clip_rect;
        if (p.x < rect.x || p.y < rect.y || p.x >= rect.x + rect.z || p.y >= rect.y + rect.w) {
            clip_k = 0.0;
        } else if (v_clip_mode == 2u) {
            vec2 half_size = rect.zw * 0.5;
            clip_k = clamp(1.0 - round_box(p - (rect.xy + half_size), half_size, v_clip_radii), 0.0, 1.0);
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
    }
#ifndef COMMON_KINDS_ONLY
    // The kinds below are drawn by the full program only: compiled out of
    // the common one, their code costs nothing where they are absent.
    else if (kind == PRIM_VERTEX_HSV) {
        color = vec4(hsv_to_rgb(v_color.x, v_color.y, v_color.z), color.a);
    } else if (kind == PRIM_COLOR_RING) {
        // ring_q spans the quad of side 2 x outer radius: it changes by
        // 1 / outer radius per pixel on each axis, so the radius's change
        // across a pixel (what fwidth would give) is known without
        // derivatives, which cost every fragment of every primitive.
        vec2 ring_q = vec2(v_uv.x, 1.0 - v_uv.y) * 2.0 - 1.0;
        float ring_r = length(ring_q);
        float ring_feather = 1.5 * (abs(ring_q.x) + abs(ring_q.y)) / (max(ring_r, 1e-6) * max(v_radii.y, 1e-6));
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
#endif

    frag_color = color * sample_texture(v_sample_index, v_uv);
}
