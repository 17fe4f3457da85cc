#version 450 core
// Declarations shared by the UI program's two stages; each stage's text is
// compiled after this one.

// The frame's primitive buffer: records of 32-bit words read as floats; u32
// fields (colours, texture ids, rounding and clip words) are their bits.
layout(std430, binding = 0) readonly buffer Buffer_float {
    float buffer_float[];
};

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
