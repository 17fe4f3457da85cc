#pragma once
// Style stacks and clipping. Pushes record the previous value of one style
// slot and pops restore it, so a stretch of UI can change its look and leave
// the style as it found it. The clip stack confines hit tests and drawing to
// nested rectangles and keeps the renderer's clip stack in step.

#include "qui/context.hpp"

namespace qui {

int32_t push_size(Context& ctx, Size_Id id, Unit value);
void pop_size(Context& ctx, int64_t n = 1);
void push_color(Context& ctx, Color_Id id, qui_renderer::Color color);
void pop_color(Context& ctx);
void push_font(Context& ctx, Font_Id id, qui_renderer::Font* font);
void pop_font(Context& ctx);

// Multiplies the scale; every size becomes round(size × factor), at least 1;
// every font size round(size × factor).
void scale_style(Style& style, double factor);

// The corners a set of widget flags rounds: all unless one of the corner
// bits is set; then ROUND_RIGHT, ROUND_LEFT, ROUND_BOTTOM, ROUND_TOP, SQUARE
// in that order of precedence.
qui_renderer::Rounded_Corners corners_from_flags(uint64_t flags);
// Corner_Radius, or Corner_Radius2 with LARGE_RADIUS.
int32_t radius_from_flags(const Style& style, uint64_t flags);

void push_clip_rect(Context& ctx, Rect rect, bool intersect, uint64_t flags);
void pop_clip(Context& ctx);

}  // namespace qui
