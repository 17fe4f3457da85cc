/*
 * Changes the look and the clipping of a stretch of UI and puts them back afterwards. A style push
 * saves the slot's current value with its id on a stack in the context, then overwrites the slot;
 * the matching pop writes the saved value back. Sizes, colors, fonts and clips have separate
 * stacks, so pushes and pops must pair up within one kind, and popping an empty stack is fatal.
 */
#include "qui/style.hpp"

#include "qui/layout.hpp"
#include "qse/fatal.hpp"

#include <algorithm>
#include <cmath>

namespace qui {

// Returns the converted value. Nested pushes of one id unwind in reverse: a slot that went from 8
// to 12 to 20 pops back to 12, then to 8.
int32_t push_size(Context& ctx, Size_Id id, Unit value) {
    ctx.size_stack.push_back({id, ctx.style.size(id)});
    const int32_t v = unit_to_i32(ctx, value);
    ctx.style.size(id) = v;
    return v;
}

// Undoes the last n pushes, whatever their ids; zero or less does nothing.
void pop_size(Context& ctx, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (ctx.size_stack.empty()) qse::fatal("pop_size() without a matching push");
        const Size_Stack_Item item = ctx.size_stack.back();
        ctx.size_stack.pop_back();
        ctx.style.size(item.id) = item.size;
    }
}

void push_color(Context& ctx, Color_Id id, qui_renderer::Color color) {
    ctx.color_stack.push_back({id, ctx.style.color(id)});
    ctx.style.color(id) = color;
}

void pop_color(Context& ctx) {
    if (ctx.color_stack.empty()) qse::fatal("pop_color() without a matching push");
    const Color_Stack_Item item = ctx.color_stack.back();
    ctx.color_stack.pop_back();
    ctx.style.color(item.id) = item.color;
}

void push_font(Context& ctx, Font_Id id, qui_renderer::Font* font) {
    ctx.font_stack.push_back({id, ctx.style.fonts[size_t(id)]});
    ctx.style.fonts[size_t(id)] = font;
}

void pop_font(Context& ctx) {
    if (ctx.font_stack.empty()) qse::fatal("pop_font() without a matching push");
    const Font_Stack_Item item = ctx.font_stack.back();
    ctx.font_stack.pop_back();
    ctx.style.fonts[size_t(item.id)] = item.font;
}

// Rounds on every call, so repeated scaling drifts: 3 × 1.5 gives 5, and 5 × 0.5 gives 3. Values
// already saved by push_size are not scaled.
void scale_style(Style& style, double factor) {
    style.scale *= factor;
    for (int32_t& s : style.sizes) s = std::max<int32_t>(1, int32_t(std::round(double(s) * factor)));
    for (int64_t& s : style.font_sizes) s = int64_t(std::round(double(s) * factor));
}

qui_renderer::Rounded_Corners corners_from_flags(uint64_t flags) {
    using namespace qui_renderer;
    if ((flags & (SQUARE | ROUND_TOP | ROUND_BOTTOM | ROUND_RIGHT | ROUND_LEFT)) == 0) return All_Corners;
    if (flags & ROUND_RIGHT) return Top_Right | Bottom_Right;
    if (flags & ROUND_LEFT) return Top_Left | Bottom_Left;
    if (flags & ROUND_BOTTOM) return Bottom_Right | Bottom_Left;
    if (flags & ROUND_TOP) return Top_Left | Top_Right;
    // Reached with SQUARE alone: no corner is rounded.
    return 0;
}

int32_t radius_from_flags(const Style& style, uint64_t flags) {
    return style.size((flags & LARGE_RADIUS) ? Size_Id::Corner_Radius2 : Size_Id::Corner_Radius);
}

void push_clip_rect(Context& ctx, Rect rect, bool intersect, uint64_t flags) {
    using namespace qui_renderer;
    Rounded_Corners corners = corners_from_flags(flags);
    Rect r = rect;
    if (intersect && !ctx.clip_stack.empty()) {
        const Rect c = ctx.clip_stack.back();
        // Far edges in 64 bits: a scrolled panel's content rectangle can
        // start and reach past half the 32-bit range.
        const int64_t right = int64_t(rect.x) + rect.w, bottom = int64_t(rect.y) + rect.h;
        const int64_t c_right = int64_t(c.x) + c.w, c_bottom = int64_t(c.y) + c.h;
        r.x = std::max(rect.x, c.x);
        r.y = std::max(rect.y, c.y);
        // With x 10, w 100 inside a clip of x 40, w 50, the far edges are 110 and 90, so r.x is 40
        // and r.w 50. Disjoint rectangles would give a negative width, hence the floor at 0.
        r.w = int32_t(std::max<int64_t>(0, std::min(right, c_right) - r.x));
        r.h = int32_t(std::max<int64_t>(0, std::min(bottom, c_bottom) - r.y));
        // Corners the intersection cut away lose their rounding.
        if (rect.x < c.x) corners &= ~(Top_Left | Bottom_Left);
        if (rect.y < c.y) corners &= ~(Top_Left | Top_Right);
        if (c_right < right) corners &= ~(Top_Right | Bottom_Right);
        if (c_bottom < bottom) corners &= ~(Bottom_Right | Bottom_Left);
    }
    // Pushed even when empty, so that pop_clip finds its match.
    ctx.clip_stack.push_back(r);
    const float radius = float(radius_from_flags(ctx.style, flags));
    const float shorter = float(std::min(r.w, r.h));
    // Radius as a fraction of half the shorter side: 6 on a 48 by 24 rectangle gives 0.5. An empty
    // rectangle gets 0 instead of a division by zero.
    const float rounding = shorter > 0 ? radius * 2.0f / shorter : 0.0f;
    push_clip_rect_rounded(ctx.draw_list(), {float(r.x), float(r.y)}, {float(r.w), float(r.h)}, corners, rounding,
                           false);
}

void pop_clip(Context& ctx) {
    if (ctx.clip_stack.empty()) qse::fatal("pop_clip() without a matching push");
    ctx.clip_stack.pop_back();
    qui_renderer::pop_clip_rect(ctx.draw_list());
}

}  // namespace qui
