#pragma QVZ name qui_fragment
#pragma QVZ import qui_shapes
// The coverage of every interface primitive, as `qui_fragment()`: the clip
// rectangle (optionally rounded), then the shape by kind; the stage
// multiplies it by the primitive's texture colour. The backend declares the
// `vs_` inputs. With FOR_COMMON defined the rare kinds (hue rings, HSV
// gradients, dashed and anti-aliased lines) are compiled out: a software
// rasteriser runs the code of every kind for every fragment.

vec4 qui_fragment() {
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

    return color;
}
