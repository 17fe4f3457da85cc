/*
 * Turns a rectangle, widget flags and the current style into draw calls. The text functions share
 * one sequence: shorten to the room there is, measure if the alignment needs it, clip to the rect,
 * draw on a common baseline. The icon functions all end in draw_icon_in, which looks the icon up,
 * falls back to a placeholder and centres it. Sizes and clips pushed on the way are popped before
 * returning, except that the clip of begin_hgroup and begin_vgroup stays until end_group.
 */
#include "qui/widget_draw.hpp"

#include "qui/cut_text.hpp"
#include "qui/draw.hpp"
#include "qui/icons.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/font.hpp"
#include "qui/style.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace qui {

using qui_renderer::Color;

namespace {

int32_t sz(const Context& ctx, Size_Id id) { return ctx.style.size(id); }

// The text's line box and baseline within `rect` for a font.
int32_t baseline_in(const Context& ctx, const qui_renderer::Font& font, Rect rect) {
    // line_height is a factor on the character height. With a character height of 20 and a factor
    // of 1.5 the box is 30; in a rect at y = 100 and 40 high it starts at 105, and the baseline
    // lies 24 lower at 129. In a rect lower than the box the offset turns negative and the text
    // stays centred, cut by the clip.
    const double lh = ctx.style.line_height;
    const int32_t box = int32_t(lh * font.character_height);
    return rect.y + (rect.h - box) / 2 + int32_t(font.character_height * 0.8 * lh);
}

// Where a text drawn in `rect` takes the pointer for its tooltip: the whole
// cell, or the text's line in a cell far taller than it (a heading
// centred in a panel).
Rect text_area(const Context& ctx, const qui_renderer::Font& font, Rect rect) {
    const int32_t box = int32_t(ctx.style.line_height * font.character_height);
    // With a line box of 30, a cell 60 high is still returned whole, while one 100 high at y = 0
    // gives only the band from 35 to 65.
    if (rect.h <= 2 * box) return rect;
    return {rect.x, rect.y + (rect.h - box) / 2, rect.w, box};
}

// Goes straight to the renderer's draw list, so it is undone with qui_renderer::pop_clip_rect and
// not with pop_clip.
void push_renderer_clip(Context& ctx, Rect r) {
    qui_renderer::push_clip_rect_rounded(ctx.draw_list(), {float(r.x), float(r.y)}, {float(r.w), float(r.h)}, 0, 0,
                                         true);
}

// The left edge of a block `w` wide in `rect` under the alignment flags.
int32_t aligned_x(const Context& ctx, Rect rect, double w, Widget_Flags flags) {
    // Centring wins if both flags are set and ignores the padding. For a rect at x = 10 and 101
    // wide, a block of 40 starts at 10 + 50 - 20 = 40; right-aligned with a padding of 8 it starts
    // at 63. Without either flag `w` is not used, so callers may pass 0.
    if (flags & ALIGN_CENTER) return rect.x + rect.w / 2 - int32_t(w * 0.5);
    if (flags & ALIGN_RIGHT) return rect.x + rect.w - int32_t(w) - sz(ctx, Size_Id::Padding_X);
    return rect.x + sz(ctx, Size_Id::Padding_X);
}

}  // namespace

int32_t line_box_height(const Context& ctx, Font_Id id) {
    const qui_renderer::Font* f = style_font(ctx, id);
    return f ? int32_t(f->character_height * ctx.style.line_height) : 0;
}

int32_t draw_widget_text_color(Context& ctx, Rect rect, std::string_view text, Color color, Font_Id font_id,
                               Widget_Flags flags) {
    qui_renderer::Font* font = style_font(ctx, font_id);
    if (!font) return 0;
    // The shortened text may live in this buffer, so it has to last until the draw below. Being
    // static it keeps its allocation between calls, and thread_local gives each thread its own.
    static thread_local std::string storage;
    if (!(flags & NO_TRUNCATE))
        text = fit_text(ctx, font, text, rect.w - 2 * sz(ctx, Size_Id::Padding_X), text_area(ctx, *font, rect), storage)
                   .text;
    // Overrides the colour the caller passed.
    if (flags & DISABLED) color = ctx.style.color(Color_Id::Text_Dim);
    const bool aligned = (flags & (ALIGN_CENTER | ALIGN_RIGHT)) != 0;
    // Measuring is skipped for left-aligned text, where the width has no effect.
    const int32_t x = aligned_x(ctx, rect, aligned ? double(text_width_font(text, font)) : 0.0, flags);
    // Still needed for NO_TRUNCATE text, which can be wider than the rect.
    push_renderer_clip(ctx, rect);
    const float advance = draw_text(ctx, *font, text, color, {float(x), float(baseline_in(ctx, *font, rect))});
    qui_renderer::pop_clip_rect(ctx.draw_list());
    // Whole pixels covering the text: what follows it starts past its end.
    return int32_t(std::ceil(advance - 1e-3f));
}

void draw_widget_text_icon(Context& ctx, uint64_t id, Rect rect, std::string_view text, std::string_view icon,
                           Color color, Font_Id font_id, Widget_Flags flags) {
    if (icon.empty()) {
        draw_widget_text_color(ctx, rect, text, color, font_id, flags);
        return;
    }
    // Read before the push below sets it to 0. With no padding aligned_x puts the block flush with
    // the rect's edge, and the saved value is used only to keep the text off the right side. The
    // early return above comes before the push, so it needs no pop.
    const int32_t pad = sz(ctx, Size_Id::Padding_X);
    push_size(ctx, Size_Id::Padding_X, Unit(0));
    qui_renderer::Font* font = style_font(ctx, font_id);
    // A text wider than the whole rect is shortened to it before it is
    // measured for the alignment, so a long one is never measured whole.
    static thread_local std::string storage;
    const std::string_view whole = text;
    // A rect 200 wide and 24 high with a padding of 8 leaves 200 - 8 - 24 = 168 for the text
    // beside the icon square.
    if (font && !(flags & NO_TRUNCATE)) text = truncate_string(font, text, rect.w - pad - rect.h, storage);
    // Without a font the block is just the icon square, which is still drawn below.
    const int32_t block = (font ? text_width_font(text, font) : 0) + rect.h;
    const int32_t x = aligned_x(ctx, rect, double(block), flags);
    if (font && !whole.empty()) {
        static thread_local std::string shorter;
        // Starts again from the whole text, so that fit_text itself sees the cut and can offer the
        // full text in the tooltip. The room now counts from the block's real start: 58 pixels
        // into the rect of the example above it is 110.
        if (!(flags & NO_TRUNCATE))
            text = fit_text(ctx, font, whole, rect.x + rect.w - pad - rect.h - x, rect, shorter).text;
        if (flags & DISABLED) color = ctx.style.color(Color_Id::Text_Dim);
        push_renderer_clip(ctx, rect);
        draw_text(ctx, *font, text, color, {float(x + rect.h), float(baseline_in(ctx, *font, rect))});
        qui_renderer::pop_clip_rect(ctx.draw_list());
    }
    // Drawn at the block's start in a square of the rect's height, before the padding is restored.
    draw_widget_icon(ctx, id, {x, rect.y, rect.h, rect.h}, icon, flags);
    pop_size(ctx);
}

int32_t draw_widget_text_highlight(Context& ctx, Rect rect, std::string_view text,
                                   std::span<const Search_Range> ranges, Widget_Flags flags) {
    qui_renderer::Font* regular = style_font(ctx, Font_Id::Font);
    qui_renderer::Font* bold = style_font(ctx, Font_Id::Font_Bold);
    // Both fonts are needed even when there are no ranges; without either one nothing is drawn and
    // the width is 0.
    if (!regular || !bold) return 0;
    const Color text_color = ctx.style.color((flags & DISABLED) ? Color_Id::Text_Dim : Color_Id::Text);
    const Color match_color = ctx.style.color(Color_Id::Text_Highlight);
    // Shortened like any widget text (matches past the cut are dropped with
    // it); measured only when the alignment needs the width.
    static thread_local std::string storage;
    // The number of bytes of the original text that survive the shortening. The ranges count in
    // the original, so they are cut to this: with 9 bytes kept and "..." added, a match 7..12
    // becomes 7..9 and the dots are drawn as ordinary text.
    int64_t kept = int64_t(text.size());
    if (!(flags & NO_TRUNCATE)) {
        const Fitted fitted = fit_text(ctx, regular, text, rect.w - 2 * sz(ctx, Size_Id::Padding_X),
                                       text_area(ctx, *regular, rect), storage);
        text = fitted.text;
        kept = int64_t(fitted.kept);
    }
    const bool aligned = (flags & (ALIGN_CENTER | ALIGN_RIGHT)) != 0;
    float x = float(aligned_x(ctx, rect, aligned ? double(text_width_font(text, regular)) : 0.0, flags));
    const float y = float(baseline_in(ctx, *regular, rect));
    const float x0 = x;
    push_renderer_clip(ctx, rect);
    // Draws one stretch and moves x to its end, so the calls must come in text order. The clamps
    // keep substr inside the text, and an empty or reversed stretch draws nothing.
    const auto part = [&](int64_t from, int64_t to, qui_renderer::Font& f, Color c) {
        from = std::clamp<int64_t>(from, 0, int64_t(text.size()));
        to = std::clamp<int64_t>(to, from, int64_t(text.size()));
        if (to > from) x += draw_text(ctx, f, text.substr(size_t(from), size_t(to - from)), c, {x, y});
    };
    int64_t previous = 0;
    for (const Search_Range& r : ranges) {
        const int64_t start = std::min(r.start, kept), end = std::min(r.end, kept);
        part(previous, start, *regular, text_color);
        part(start, end, *bold, match_color);
        previous = std::max(previous, end);
    }
    // What follows the last match, including an ellipsis, or the whole text when there are no
    // ranges.
    part(previous, int64_t(text.size()), *regular, text_color);
    qui_renderer::pop_clip_rect(ctx.draw_list());
    return int32_t(x - x0);
}

namespace {

// The icon centred in `rect`, at its own size or, with `fit`, scaled down
// (its shape kept) where the rect is smaller than it.
void draw_icon_in(Context& ctx, Rect rect, std::string_view name, Color tint, bool fit) {
    // An unknown name falls back to the placeholder in a fixed colour, so a missing icon stands
    // out; if the placeholder is missing too, nothing is drawn.
    Icon_Lookup icon = get_icon_texture_data(ctx, name);
    if (!icon.found) {
        icon = get_icon_texture_data(ctx, placeholder_icon_name);
        tint = {255, 40, 127, 255};
    }
    if (!icon.found || !icon.icon) return;
    std::array<int32_t, 2> size = icon.size;
    if (fit && size[0] > 0 && size[1] > 0) {
        // The 1.0 prevents enlarging. A 32 x 32 icon in a 16 x 12 rect gets min(1, 0.5, 0.375) =
        // 0.375 and is drawn 12 x 12. Sides can round down to 0 in a tiny rect, which the check
        // below catches.
        const double k = std::min({1.0, double(rect.w) / size[0], double(rect.h) / size[1]});
        if (k < 1) size = {int32_t(size[0] * k), int32_t(size[1] * k)};
        if (size[0] <= 0 || size[1] <= 0) return;
    }
    // An icon larger than the rect and not fitted overhangs it evenly on both sides; it is not
    // clipped here.
    const Rect r{rect.x + rect.w / 2 - size[0] / 2, rect.y + rect.h / 2 - size[1] / 2, size[0], size[1]};
    draw_rect_textured(ctx, r, qui_renderer::Texture_Id(Texture_Id::Icons), tint, icon.icon->uv1, icon.icon->uv2);
}

// The state is used as an index into the icon's colours, so the order of Icon_State must match the
// order in which they are stored. Locked is handled first and ignores the icon's own colours.
Color icon_tint(const Context& ctx, std::string_view name, Icon_State state) {
    Color_Id c = Color_Id::Text;
    if (state == Icon_State::Locked) {
        c = Color_Id::Dimmer;
    } else if (auto it = ctx.icons.colors.find(name); it != ctx.icons.colors.end()) {
        c = it->second[size_t(state)];
    }
    return ctx.style.color(c);
}

}  // namespace

void draw_widget_icon_color(Context& ctx, Rect rect, std::string_view name, Color tint) {
    draw_icon_in(ctx, rect, name, tint, false);
}

void draw_widget_icon_state(Context& ctx, Rect rect, std::string_view name, Icon_State state) {
    draw_widget_icon_color(ctx, rect, name, icon_tint(ctx, name, state));
}

void draw_widget_icon(Context& ctx, uint64_t id, Rect rect, std::string_view name, Widget_Flags flags) {
    // Disabled wins over active, and active over hover. The ids 0 and all ones stand for no widget
    // and are kept from matching, so such icons stay Normal even while the context's ids hold the
    // same value.
    Icon_State state = Icon_State::Normal;
    if (flags & DISABLED)
        state = Icon_State::Locked;
    else if (id != 0 && id != ~uint64_t(0) && id == ctx.active_id)
        state = Icon_State::Active;
    else if (id != 0 && id != ~uint64_t(0) && id == ctx.hover_id)
        state = Icon_State::Hover;
    draw_widget_icon_state(ctx, rect, name, state);
    // Drawn second and so on top, in the same state but with the colours listed under its own
    // name. A second layer of the second layer is not followed.
    if (auto it = ctx.icons.layer2.find(name); it != ctx.icons.layer2.end() && !it->second.empty())
        draw_widget_icon_state(ctx, rect, it->second, state);
}

void draw_widget_icon_fitted(Context& ctx, Rect rect, std::string_view name) {
    if (rect.w <= 0 || rect.h <= 0) return;
    draw_icon_in(ctx, rect, name, icon_tint(ctx, name, Icon_State::Normal), true);
    // Each layer is scaled by its own size, so layers of different sizes may shrink by different
    // factors.
    if (auto it = ctx.icons.layer2.find(name); it != ctx.icons.layer2.end() && !it->second.empty())
        draw_icon_in(ctx, rect, it->second, icon_tint(ctx, it->second, Icon_State::Normal), true);
}

void draw_widget_highlight(Context& ctx, uint64_t id, Rect rect, Widget_Flags flags) {
    if (flags & NO_HIGHLIGHT) return;
    const qui_renderer::Rounded_Corners corners = corners_from_flags(flags);
    const int32_t radius = (flags & SQUARE) ? 0 : radius_from_flags(ctx.style, flags);
    // The faint overlay is left out with NO_BACKGROUND, but the circle below is not; only
    // NO_HIGHLIGHT stops both.
    if (id != 0 && (id == ctx.hover_id || id == ctx.active_id) && !(flags & NO_BACKGROUND))
        draw_rect_rounded(ctx, rect, {255, 255, 255, 10}, radius, corners);
    // Only the widget pressed last has a circle, so a new press elsewhere ends the fading one.
    if (id == 0 || id != ctx.last_pressed_id) return;
    int32_t alpha = 0;
    if (id == ctx.active_id) {
        alpha = 10;
    } else {
        // Fades over a quarter of a second: 0.125 s after release g is 0.5 and the alpha 5 of 10.
        const double g = std::max(0.0, (ctx.current_time - ctx.active_out_time) * 4.0);
        if (g < 1.0) alpha = int32_t((1.0 - g) * 10.0);
    }
    if (alpha <= 0) return;
    const double side = double(std::max(rect.w, rect.h));
    // With HAND_CURSOR the radius grows by three times the longer side per second, so a widget 100
    // wide has 75 after 0.25 s; otherwise it has its full size at once.
    const double r = (flags & HAND_CURSOR) ? side * (ctx.current_time - ctx.active_in_time) * 3.0 : side;
    const int32_t ri = int32_t(r);
    if (ri <= 0) return;
    // The circle outgrows the widget, so it is clipped to it. Its centre is the place of the
    // press, not the current pointer, so it stays put during a drag.
    push_clip_rect(ctx, rect, true, flags);
    const auto& p = ctx.io.mouse_pressed_pos;
    draw_rect_rounded(ctx, {p[0] - ri, p[1] - ri, 2 * ri, 2 * ri}, {255, 255, 255, uint8_t(alpha)}, ri,
                      qui_renderer::All_Corners);
    pop_clip(ctx);
}

void draw_widget_border_colorid(Context& ctx, Rect rect, Color_Id color, Widget_Flags flags) {
    if (flags & NO_BACKGROUND) return;
    if (flags & SQUARE)
        draw_border(ctx, rect, ctx.style.color(color));
    else
        draw_border_rounded(ctx, rect, ctx.style.color(color), radius_from_flags(ctx.style, flags),
                            corners_from_flags(flags));
}

void draw_row_background(Context& ctx, Color_Id color) {
    const Rect cell = layout_peek(ctx);
    // The width comes from the visible area and not from the cell, while the height is the cell's
    // rows cut to that area. With a clip of x 20..320 and y 0..100, a cell at y = 90 and 24 high
    // gives a band 20..320 by 90..100. A cell scrolled out of view ends with a height of 0.
    const Rect c = ctx.clip_stack.empty() ? Rect{0, 0, 100000, 100000} : ctx.clip_stack.back();
    const int32_t x0 = c.x >= 0 ? c.x : 0;
    const int32_t x1 = std::min(c.x + c.w, 100000);
    const int32_t y0 = std::max(c.y, cell.y);
    const int32_t y1 = std::min(cell.y + cell.h, c.y + c.h);
    draw_rect(ctx, {x0, y0, std::max(x1, x0) - x0, std::max(y1, y0) - y0}, ctx.style.color(color));
}

namespace {

void begin_group(Context& ctx, int32_t n, bool horizontal) {
    // Keeps the division below from a count of 0.
    n = std::max(n, 1);
    const Rect cell = layout_next(ctx, true);
    const int32_t gap = sz(ctx, Size_Id::Divider);
    const int32_t total = horizontal ? cell.w : cell.h;
    // Rounded down, with the last cell taking what is left: 101 pixels in 3 columns with a gap of
    // 2 give 32, 32 and 33, starting at 0, 34 and 68. At most 16 cells are queued, still sized for
    // the full n.
    const int32_t c = (total - gap * (n - 1)) / n;
    // Queued last first: the layout hands out the most recently queued cell.
    for (int32_t i = std::min(n, 16) - 1; i >= 0; --i) {
        const int32_t offset = i * (c + gap);
        const int32_t extent = (horizontal && i == n - 1) ? total - (n - 1) * (c + gap) : c;
        layout_push_next(ctx, horizontal ? Rect{cell.x + offset, cell.y, extent, cell.h}
                                         : Rect{cell.x, cell.y + offset, cell.w, extent});
    }
    // Left in place on purpose for the contents: each begin_hgroup or begin_vgroup needs exactly
    // one end_group.
    push_clip_rect(ctx, cell, true, SQUARE);
}

}  // namespace

void begin_hgroup(Context& ctx, int32_t n) { begin_group(ctx, n, true); }
void begin_vgroup(Context& ctx, int32_t n) { begin_group(ctx, n, false); }
void end_group(Context& ctx) { pop_clip(ctx); }

}  // namespace qui
