#pragma QVZ name qui_shapes
// The user interface's primitives, shared by both stages of its program and
// by both interface backends ("gl" embeds this file, "qri" imports it).

const uint PRIM_RECT = 1u;
const uint PRIM_RECT_TEXTURED = 2u;
const uint PRIM_RECT_ROUNDED = 3u;
const uint PRIM_RECT_ROUNDED_OUTLINE = 4u;
const uint PRIM_CIRCLE = 5u;
const uint PRIM_VERTEX = 6u;
const uint PRIM_VERTEX_TEXTURED = 7u;
const uint PRIM_VERTEX_HSV = 8u;
const uint PRIM_COLOR_RING = 16u;
const uint PRIM_DASHED_LINE = 17u;
const uint PRIM_LINE_AA = 18u;

const float PI = 3.14159265358979;

// Per-corner radii (top left, top right, bottom right, bottom left) of a
// rounding word: bits 0-7 the amount (255 = half the shorter side of `size`),
// bits 8-11 the corners.
vec4 corner_radii_of(uint word, vec2 size, float correction) {
    float radius = min(size.x, size.y) * 0.5 * clamp(float(word & 0xFFu) / 255.0, 0.0, 1.0);
    radius = max(radius - correction, 0.0);
    uint corners = (word >> 8) & 0xFFu;
    return vec4((corners & 1u) != 0u ? radius : 0.0,
                (corners & 2u) != 0u ? radius : 0.0,
                (corners & 4u) != 0u ? radius : 0.0,
                (corners & 8u) != 0u ? radius : 0.0);
}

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
