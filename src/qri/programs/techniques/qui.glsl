#pragma QVZ name qui
// The user interface: every primitive of the frame's draw list. There are no
// vertex attributes: the index of each vertex is a packed word (kind in bits
// 0-5, quad corner in bits 6-7, record word offset in bits 8-31) and the
// record is read from the frame's primitive buffer, 32-bit words read as
// floats (u32 fields are their bits).
#pragma QVZ configuration general FOR_MAIN
// The spans of a frame without the rare kinds (hue rings, HSV gradients,
// dashed and anti-aliased lines), drawn one texture run at a time: their
// fragment code is left out, and the run's texture is bound to unit 0. A
// software rasteriser runs the code of every kind and every sampler for
// every fragment, so this program costs a fraction of the full one.
#pragma QVZ configuration general FOR_COMMON
#pragma QVZ buffer float[] b_floats
#pragma QVZ uniform mat4x4 u_proj
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler0
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler1
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler2
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler3
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler4
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler5
#pragma QVZ initial u_sampler0 0
#pragma QVZ initial u_sampler1 1
#pragma QVZ initial u_sampler2 2
#pragma QVZ initial u_sampler3 3
#pragma QVZ initial u_sampler4 4
#pragma QVZ initial u_sampler5 5

#pragma QVZ shader vertex
#pragma QVZ output uint(flat) vs_prim_kind
#pragma QVZ output vec2 vs_position
#pragma QVZ output vec2 vs_uv
#pragma QVZ output vec4 vs_color
#pragma QVZ output vec2(flat) vs_position_origin
#pragma QVZ output vec2(flat) vs_size
#pragma QVZ output vec4(flat) vs_radii
#pragma QVZ output float(flat) vs_thickness
#pragma QVZ output uint(flat) vs_clip_mode
#pragma QVZ output vec4(flat) vs_clip_rect
#pragma QVZ output vec4(flat) vs_clip_radii
#pragma QVZ output int(flat) vs_sample_index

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

float f(uint i) { return b_floats(i); }
uint u(uint i) { return floatBitsToUint(b_floats(i)); }
vec2 v2(uint i) { return vec2(b_floats(i), b_floats(i + 1u)); }
vec4 color_at(uint i) { return unpackUnorm4x8(u(i)); }

void main() {
    uint vid = uint(gl_VertexID);
    uint kind = vid & 0x3Fu;
    uint corner = (vid >> 6) & 3u;
    uint r = vid >> 8;

    vec2 cc = round(fract(float(corner) * 0.25 + vec2(0.125, 0.375)));
    vec2 position = vec2(0.0);
    vec4 color = vec4(1.0);
    vec2 uv = vec2(0.0);
    vec2 origin = vec2(0.0);
    vec2 size = vec2(0.0);
    vec4 radii = vec4(0.0);
    float thickness = 0.0;
    uint clip = 0u;
    int sample_index = 0;

    if (kind == PRIM_RECT) {
        origin = v2(r);
        size = v2(r + 2u);
        position = origin + cc * size;
        color = color_at(r + 4u);
        clip = u(r + 5u);
    } else if (kind == PRIM_RECT_TEXTURED) {
        origin = v2(r);
        size = v2(r + 2u);
        position = origin + cc * size;
        uv = mix(v2(r + 4u), v2(r + 6u), cc);
        color = color_at(r + 8u);
        sample_index = int(u(r + 9u));
        clip = u(r + 10u);
    } else if (kind == PRIM_RECT_ROUNDED || kind == PRIM_RECT_ROUNDED_OUTLINE) {
        vec2 pos = v2(r);
        size = v2(r + 2u);
        position = pos + cc * size;
        color = color_at(r + 4u);
        origin = pos + size * 0.5;
        if (kind == PRIM_RECT_ROUNDED) {
            radii = corner_radii_of(u(r + 5u), size, 0.5);
            clip = u(r + 6u);
        } else {
            thickness = f(r + 5u);
            radii = corner_radii_of(u(r + 6u), size, 0.5);
            clip = u(r + 7u);
        }
    } else if (kind == PRIM_CIRCLE) {
        vec2 centre = v2(r);
        float inner = f(r + 2u);
        float outer = f(r + 3u);
        position = centre + (cc * 2.0 - 1.0) * outer;
        color = color_at(r + 4u);
        radii = vec4(max(inner, 0.0) - 0.5, max(outer - 0.5, 0.0), 0.0, 0.0);
        origin = centre;
        size = vec2(2.0 * outer);
        clip = u(r + 5u);
    } else if (kind == PRIM_VERTEX) {
        position = v2(r);
        color = color_at(r + 2u);
        clip = u(r + 3u);
    } else if (kind == PRIM_VERTEX_TEXTURED) {
        position = v2(r);
        uv = v2(r + 2u);
        color = color_at(r + 4u);
        sample_index = int(u(r + 5u));
        clip = u(r + 6u);
    } else if (kind == PRIM_VERTEX_HSV) {
        position = v2(r);
        color = vec4(f(r + 2u), f(r + 3u), f(r + 4u), f(r + 5u));
        clip = u(r + 6u);
    } else if (kind == PRIM_COLOR_RING) {
        vec2 centre = v2(r);
        float inner = f(r + 2u);
        float outer = f(r + 3u);
        position = centre + (cc * 2.0 - 1.0) * outer;
        radii = vec4(inner, outer, f(r + 4u), 0.0);
        color = vec4(0.0);
        uv = cc;
        origin = centre;
        size = vec2(outer);
        clip = u(r + 5u);
    } else if (kind == PRIM_DASHED_LINE) {
        vec2 start = v2(r);
        vec2 end_point = v2(r + 2u);
        float line_thickness = f(r + 4u);
        float dash = f(r + 5u);
        float gap = f(r + 6u);
        vec2 d = end_point - start;
        float len = length(d);
        vec2 dx = len > 0.0 ? d / len : vec2(1.0, 0.0);
        vec2 dy = vec2(-dx.y, dx.x);
        float iw = 1.0 / max(ceil(dash + gap), 1.0);
        position = start - dx * 0.5 - dy * 0.5 * line_thickness + cc.x * len * dx + cc.y * line_thickness * dy;
        uv = cc;
        // The half pixel keeps the last dash complete.
        uv.x *= (ceil(len) + 0.5) * iw;
        color = color_at(r + 7u);
        origin = start;
        size = vec2(dash, gap);
        thickness = dash * iw;
        clip = u(r + 8u);
    } else if (kind == PRIM_LINE_AA) {
        vec2 start = v2(r);
        vec2 end_point = v2(r + 2u);
        thickness = f(r + 4u);
        // 1.1 pixels of padding on every side for the soft edge.
        float width = thickness + 2.2;
        float half_width = width * 0.5;
        vec2 d = end_point - start;
        float len = length(d);
        vec2 dx = len > 0.0 ? d / len : vec2(1.0, 0.0);
        vec2 dy = vec2(-dx.y, dx.x);
        float n = len + width;
        position = start - dx * half_width - dy * half_width + cc.x * dx * n + cc.y * dy * width;
        uv = vec2(cc.x * n - width / 2.0, (cc.y * 2.0 - 1.0) * width);
        color = color_at(r + 5u);
        origin = start;
        size = d;
        clip = u(r + 6u);
    }

    vs_prim_kind = kind;
    vs_position = position;
    vs_uv = uv;
    vs_color = color;
    vs_position_origin = origin;
    vs_size = size;
    vs_radii = radii;
    vs_thickness = thickness;
    // The clip record: its rectangle, and for a rounded clip its radii (no
    // half-pixel correction for clips).
    vs_clip_mode = 0u;
    vs_clip_rect = vec4(0.0);
    vs_clip_radii = vec4(0.0);
    if (clip != 0u) {
        uint c = clip & 0x7FFFFFFFu;
        vs_clip_rect = vec4(f(c), f(c + 1u), f(c + 2u), f(c + 3u));
        vs_clip_mode = 1u;
        if ((clip & 0x80000000u) != 0u) {
            vs_clip_mode = 2u;
            vs_clip_radii = corner_radii_of(u(c + 4u), vs_clip_rect.zw, 0.0);
        }
    }
    vs_sample_index = sample_index;
    gl_Position = u_proj * vec4(position, 0.0, 1.0);
}

#pragma QVZ shader fragment
#pragma QVZ input uint(flat) vs_prim_kind
#pragma QVZ input vec2 vs_position
#pragma QVZ input vec2 vs_uv
#pragma QVZ input vec4 vs_color
#pragma QVZ input vec2(flat) vs_position_origin
#pragma QVZ input vec2(flat) vs_size
#pragma QVZ input vec4(flat) vs_radii
#pragma QVZ input float(flat) vs_thickness
#pragma QVZ input uint(flat) vs_clip_mode
#pragma QVZ input vec4(flat) vs_clip_rect
#pragma QVZ input vec4(flat) vs_clip_radii
#pragma QVZ input int(flat) vs_sample_index
#pragma QVZ output vec4 fs_color

// Coverage of every primitive: clip rectangle (optionally rounded), shape
// by kind, then the texture colour chosen per primitive.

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

// Texture ids 0 (white) and 1 (the error colour) need no texture; ids 2 to 7
// are the frame's textures bound to the six samplers; any other id is white.
// A common span's draw binds the one texture of its run to unit 0.
vec4 sample_texture(int index, vec2 uv) {
#ifdef FOR_COMMON
    if (index >= 2) return textureLod(u_sampler0, uv, 0.0);
    return index == 1 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(1.0);
#else
    switch (index) {
        case 1: return vec4(1.0, 0.0, 0.0, 1.0);
        case 2: return textureLod(u_sampler0, uv, 0.0);
        case 3: return textureLod(u_sampler1, uv, 0.0);
        case 4: return textureLod(u_sampler2, uv, 0.0);
        case 5: return textureLod(u_sampler3, uv, 0.0);
        case 6: return textureLod(u_sampler4, uv, 0.0);
        case 7: return textureLod(u_sampler5, uv, 0.0);
        default: return vec4(1.0);
    }
#endif
}

void main() {
    vec2 p = vs_position;
    vec4 color = vs_color;

    // Coverage of the clip rectangle, 0 outside. The vertex stage read the
    // clip record once per vertex.
    float clip_k = 1.0;
    if (vs_clip_mode != 0u) {
        vec4 rect = vs_clip_rect;
        if (p.x < rect.x || p.y < rect.y || p.x >= rect.x + rect.z || p.y >= rect.y + rect.w) {
            clip_k = 0.0;
        } else if (vs_clip_mode == 2u) {
            vec2 half_size = rect.zw * 0.5;
            clip_k = clamp(1.0 - round_box(p - (rect.xy + half_size), half_size, vs_clip_radii), 0.0, 1.0);
        }
    }
    color.a *= clip_k;

    uint kind = vs_prim_kind;
    if (kind == PRIM_RECT_ROUNDED) {
        color.a *= clamp(1.0 - round_box(p - vs_position_origin, vs_size * 0.5, vs_radii), 0.0, 1.0);
    } else if (kind == PRIM_RECT_ROUNDED_OUTLINE) {
        float d_outer = round_box(p - vs_position_origin, vs_size * 0.5, vs_radii);
        float d_inner = round_box(p - vs_position_origin, vs_size * 0.5 - vs_thickness, vs_radii - vs_thickness);
        color.a *= clamp(1.0 - d_outer, 0.0, 1.0) - clamp(1.0 - d_inner, 0.0, 1.0);
    } else if (kind == PRIM_CIRCLE) {
        float d = distance(vs_position_origin, p);
        color.a *= clamp(d - vs_radii.x, 0.0, 1.0) * (1.0 - clamp(d - vs_radii.y, 0.0, 1.0));
    }
#ifndef FOR_COMMON
    else if (kind == PRIM_VERTEX_HSV) {
        color = vec4(hsv_to_rgb(vs_color.x, vs_color.y, vs_color.z), color.a);
    } else if (kind == PRIM_COLOR_RING) {
        // ring_q spans the quad of side 2 x outer radius: it changes by
        // 1 / outer radius per pixel on each axis, so the radius's change
        // across a pixel (what fwidth would give) is known without
        // derivatives, which cost every fragment of every primitive.
        vec2 ring_q = vec2(vs_uv.x, 1.0 - vs_uv.y) * 2.0 - 1.0;
        float ring_r = length(ring_q);
        float ring_feather = 1.5 * (abs(ring_q.x) + abs(ring_q.y)) / (max(ring_r, 1e-6) * max(vs_radii.y, 1e-6));
        float inner = vs_radii.x / vs_radii.y;
        float outer = 1.0;
        float offset = mod(vs_radii.z, 2.0 * PI);
        float hue = (2.0 * PI + atan(ring_q.y, ring_q.x) - offset) / (2.0 * PI);
        vec4 ring = vec4(hsv_to_rgb(hue, 1.0, 1.0), 1.0);
        float ring_alpha = min(smoothstep(inner, inner + ring_feather, ring_r),
                               smoothstep(outer, outer - ring_feather, ring_r)) * clip_k;
        color = color * (1.0 - ring_alpha) + ring * ring_alpha;
    } else if (kind == PRIM_DASHED_LINE) {
        color.a *= fract(vs_uv.x) <= vs_thickness ? 1.0 : 0.0;
    } else if (kind == PRIM_LINE_AA) {
        float r = vs_thickness * 0.5;
        float dist = max(abs(vs_uv.y) - r, 0.0);
        float k = 1.0;
        if (dist > 0.0) k = clamp(smoothstep(1.0, 0.0, dist * 0.707), 0.0, 1.0);
        if (vs_uv.x < 0.0 || vs_uv.x > length(vs_size)) {
            float cap = min(distance(p, vs_position_origin), distance(p, vs_position_origin + vs_size));
            k *= smoothstep(1.0, 0.0, max(cap, 0.0) - r);
        }
        color.a *= k;
    }
#endif

    fs_color = color * sample_texture(vs_sample_index, vs_uv);
}
