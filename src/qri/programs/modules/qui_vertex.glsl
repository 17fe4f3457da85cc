#pragma QVZ name qui_vertex
#pragma QVZ import qui_shapes
// The vertex stage of every interface primitive, as `qui_vertex()`. There
// are no vertex attributes: the index of each vertex is a packed word (kind
// in bits 0-5, quad corner in bits 6-7, record word offset in bits 8-31) and
// the record is read from the frame's primitive buffer `b_floats`, 32-bit
// words read as floats (u32 fields are their bits). The backend declares the
// buffer, `u_proj` and the `vs_` outputs.

float f(uint i) { return b_floats(i); }
uint u(uint i) { return floatBitsToUint(b_floats(i)); }
vec2 v2(uint i) { return vec2(b_floats(i), b_floats(i + 1u)); }
vec4 color_at(uint i) { return unpackUnorm4x8(u(i)); }

void qui_vertex() {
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
