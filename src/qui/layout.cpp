/*
 * Turns style units into pixels and hands out widget rectangles one by one from a stack of grids
 * kept in the context. `layout` sets the columns and rows of the top grid; `layout_next` walks
 * them and records in `next_row` and `max` how far the cells reach. Peeking, spans and cut strips
 * put rectangles in a queue that `layout_next` empties before it goes on with the grid. A column
 * is a nested grid whose extents are merged into its parent when it ends. A layout must be pushed
 * before a cell is asked for.
 */
#include "qui/layout.hpp"

#include "qui/draw.hpp"
#include "qui/text_util.hpp"
#include "qse/fatal.hpp"

#include <algorithm>
#include <cmath>

namespace qui {

int32_t unit_to_i32(const Style& style, Unit u) {
    switch (u.tag) {
        case Unit::Tag::Size: return style.size(u.size);
        case Unit::Tag::None: return 0;
        case Unit::Tag::Pixels:
            if (u.pixels < 0) return -u.pixels;
            if (u.pixels == 0) return 0;
            // The floor of 1 keeps a thin size from rounding to 0, which `set_axis` would take for
            // a fill entry: 1 pixel at scale 0.4 stays 1.
            return std::max<int32_t>(1, int32_t(std::round(double(u.pixels) * style.scale)));
    }
    return 0;
}

int32_t unit_to_i32(const Context& ctx, Unit u) { return unit_to_i32(ctx.style, u); }

Layout& current_layout(Context& ctx) {
    if (ctx.layout_stack.empty()) qse::fatal("layout used without a layout on the stack");
    return ctx.layout_stack.back();
}

void push_layout(Context& ctx, Rect rect, std::array<int32_t, 2> scroll) {
    Layout l{};
    l.body = {rect.x - scroll[0], rect.y - scroll[1], rect.w, rect.h};
    // Far below real coordinates, so the first cell sets the extents even where scrolling moved
    // the body to negative positions.
    l.max = {-16777216, -16777216};
    ctx.layout_stack.push_back(l);
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(Size_Id::Height)};
    layout(ctx, widths, heights, true);
}

void pop_layout(Context& ctx) {
    if (ctx.layout_stack.empty()) qse::fatal("pop_layout() without a matching push");
    ctx.layout_stack.pop_back();
}

namespace {

// Converts one axis; a fill entry takes what the others, the spacings and
// the position already used leave of `extent`.
void set_axis(const Context& ctx, std::span<const Unit> units, std::array<int32_t, 16>& out, int32_t& count,
              int32_t spacing, int32_t extent, int32_t used) {
    count = 0;
    int32_t sum = 0;
    int32_t fill = -1;
    for (Unit u : units) {
        const int32_t px = unit_to_i32(ctx, u);
        sum += px;
        if (count < 16) {
            if (px == 0) fill = count;
            out[size_t(count++)] = px;
        }
    }
    // With extent 300, spacing 4 and entries 50, fill, 80, the fill gets 300 - 2 * 4 - 130 = 162.
    // Of several zero entries the last one fills and the others stay 0 wide.
    if (fill >= 0) out[size_t(fill)] = extent + (1 - count) * spacing - sum - used;
}

}  // namespace

void layout(Context& ctx, std::span<const Unit> widths, std::span<const Unit> heights, bool reset) {
    Layout& l = current_layout(ctx);
    // Must come before the axes are converted: without a reset `position[0]` is still where the
    // row has got to, and a fill column takes only what is left to its right.
    if (reset) l.position = {0, l.next_row};
    if (!widths.empty()) {
        l.col_idx = 0;
        set_axis(ctx, widths, l.widths, l.width_count, ctx.style.size(Size_Id::Spacing_X), l.body.w, l.position[0]);
    }
    if (!heights.empty()) {
        l.row_idx = 0;
        set_axis(ctx, heights, l.heights, l.height_count, ctx.style.size(Size_Id::Spacing_Y), l.body.h, l.next_row);
    }
}

namespace {
void grow_by(Layout& l, Rect r, int32_t spacing_y, int32_t row_y) {
    l.max[0] = std::max(l.max[0], r.x + r.w);
    l.max[1] = std::max(l.max[1], r.y + r.h);
    // `max` is in the coordinates of the cells, while `next_row` and `row_y` count from the top of
    // the body. The tallest cell of a row decides where the next one starts.
    l.next_row = std::max(l.next_row, row_y + r.h + spacing_y);
}
}  // namespace

Rect layout_next(Context& ctx, bool grow) {
    Layout& l = current_layout(ctx);
    const int32_t spacing_x = ctx.style.size(Size_Id::Spacing_X), spacing_y = ctx.style.size(Size_Id::Spacing_Y);
    // A queued rectangle leaves the column and the position of the grid untouched.
    if (l.rect_count > 0) {
        const Rect r = l.rect_buf[size_t(--l.rect_count)];
        if (grow) grow_by(l, r, spacing_y, r.y - l.body.y);
        ctx.last_rect = r;
        return r;
    }
    // Wrapping waits for the next cell instead of following the last one, so a `layout` call
    // without reset can still add columns to a full row.
    if (l.col_idx == l.width_count) {
        l.position = {0, l.next_row};
        l.col_idx = 0;
    }
    int32_t w = l.width_count > 0 ? l.widths[size_t(l.col_idx)] : 0;
    const int32_t h = l.height_count > 0 ? l.heights[size_t(l.row_idx)] : 0;
    if (l.keep_least >= 0) {
        int32_t room = l.body.w - l.position[0];
        const bool fill = w <= 0;
        if (fill || w > room) {
            const int32_t least = std::max(1, fill ? l.keep_least : std::min(w, l.keep_least));
            // In a body of 200 with `keep_least` 40, a cell of 80 at position 150 is narrowed to
            // the 50 left; at position 170 only 30 are left and it moves to the next line. A cell
            // already at the indent stays, since a new line would give it no more room.
            if (room < least && l.position[0] > l.keep_indent) {
                l.position = {l.keep_indent, std::max(l.next_row, l.position[1])};
                room = l.body.w - l.keep_indent;
            }
            w = std::max(1, fill ? room : std::min(w, room));
        }
    }
    const Rect cell{l.body.x + l.position[0], l.body.y + l.position[1], w, h};
    // The increment has to run for each grid cell, so it stands first in the condition. Heights 20
    // and 30 give rows of 20, 30, 20 and so on.
    if (++l.col_idx == l.width_count && l.height_count > 0) l.row_idx = (l.row_idx + 1) % l.height_count;
    l.position[0] += w + spacing_x;
    if (grow) grow_by(l, cell, spacing_y, l.position[1]);
    ctx.last_rect = cell;
    return cell;
}

void layout_push_next(Context& ctx, Rect rect) {
    Layout& l = current_layout(ctx);
    if (l.rect_count < 16) l.rect_buf[size_t(l.rect_count++)] = rect;
}

// The grid has already moved on when the cell is put back, so the next `layout_next` returns this
// same rectangle. Growing twice changes nothing, as the extents are maxima.
Rect layout_peek(Context& ctx) {
    const Rect r = layout_next(ctx, true);
    layout_push_next(ctx, r);
    return r;
}

// Merges `n` cells, with the spacings between them, into one queued rectangle as high as the
// first. They must lie on one row: two cells of 50 with spacing 4 give 104.
void layout_span(Context& ctx, int64_t n) {
    const Rect first = layout_next(ctx, true);
    Rect last = first;
    for (int64_t i = 1; i < n; ++i) last = layout_next(ctx, true);
    layout_push_next(ctx, n <= 1 ? first : Rect{first.x, first.y, last.x + last.w - first.x, first.h});
}

void layout_begin_column(Context& ctx, Unit inset_x, Unit inset_y) {
    const Rect c = layout_next(ctx, true);
    const int32_t ix = unit_to_i32(ctx, inset_x), iy = unit_to_i32(ctx, inset_y);
    // Read before the push, which makes the column's own layout the current one.
    const int32_t least = current_layout(ctx).keep_least, indent = current_layout(ctx).keep_indent;
    push_layout(ctx, {c.x + ix, c.y + iy, c.w - 2 * ix, c.h - 2 * iy}, {0, 0});
    if (least >= 0) layout_keep_inside(ctx, least, std::max(0, std::min(indent, c.w - 2 * ix)));
}

void layout_keep_inside(Context& ctx, int32_t least, int32_t indent) {
    Layout& l = current_layout(ctx);
    l.keep_least = std::max(0, least);
    l.keep_indent = std::max(0, indent);
}

// A copy, because the pop removes the original.
void layout_end_column(Context& ctx) {
    const Layout c = current_layout(ctx);
    pop_layout(ctx);
    Layout& p = current_layout(ctx);
    // The two bodies start at different heights, so both row ends are compared in absolute
    // coordinates and the result is made relative to the parent again.
    p.next_row = std::max(p.body.y + p.next_row, c.body.y + c.next_row) - p.body.y;
    p.max[0] = std::max(p.max[0], c.max[0]);
    p.max[1] = std::max(p.max[1], c.max[1]);
}

int64_t layout_adaptive_grid(Context& ctx, Unit min_width, Unit row_height) {
    Layout& l = current_layout(ctx);
    const int32_t mw = std::max(1, unit_to_i32(ctx, min_width));
    const int64_t n = l.body.w / mw;
    const int32_t spacing_x = ctx.style.size(Size_Id::Spacing_X);
    Unit widths[16];
    size_t count = 0;
    if (n >= 2) {
        // Body 322, minimum 100 and spacing 4 give n = 3 and columns of (322 - 8) / 3 = 104; the
        // closing fill column takes the remaining 106. The negative unit keeps these pixels from
        // being scaled again.
        const int32_t col = int32_t((int64_t(l.body.w) - (n - 1) * spacing_x) / n);
        for (int64_t i = 0; i < n - 1 && count < 15; ++i) widths[count++] = Unit(-col);
    }
    widths[count++] = Unit(0);
    const Unit heights[] = {row_height};
    layout(ctx, std::span<const Unit>(widths, count), heights, true);
    return n;
}

// Column widths already computed are not updated, so columns meant for the smaller body have to be
// set after the cut.
void layout_rect_cut(Context& ctx, int side, Unit width, Unit gap) {
    Layout& l = current_layout(ctx);
    const int32_t w = unit_to_i32(ctx, width), g = unit_to_i32(ctx, gap);
    if (side == 0) {
        layout_push_next(ctx, {l.body.x, l.body.y, w, l.body.h});
        l.body.x += w + g;
        l.body.w -= w + g;
    } else if (side == 1) {
        const int32_t old_w = l.body.w;
        l.body.w -= w + g;
        layout_push_next(ctx, {l.body.x + old_w - w, l.body.y, w, l.body.h});
    } else {
        // An unknown side still queues an empty rectangle, so the caller's next cell is not taken
        // from the grid.
        layout_push_next(ctx, {0, 0, 0, 0});
    }
}

bool layout_rect_cut_fits(Context& ctx, int side, Unit width, Unit gap, Unit keep) {
    const Layout& l = current_layout(ctx);
    if (l.body.w - unit_to_i32(ctx, width) - unit_to_i32(ctx, gap) < unit_to_i32(ctx, keep)) return false;
    layout_rect_cut(ctx, side, width, gap);
    return true;
}

int32_t layout_room(Context& ctx) {
    const Layout& l = current_layout(ctx);
    return std::max(0, l.body.w - l.position[0]);
}

int32_t least_name_width(const Context& ctx) {
    const qui_renderer::Font* font = ctx.style.fonts[size_t(Font_Id::Font)];
    // The widest capital three times: three letters of any name fit.
    const int32_t letters = font ? text_width_font("MMM...", font) : 0;
    return letters + 2 * ctx.style.size(Size_Id::Padding_X);
}

int32_t name_column_width(Context& ctx, int32_t want, int32_t others) {
    const int32_t room = current_layout(ctx).body.w - others;
    // With want 150, least 60 and a room of 100 the result is 100; with a room of 20 it is 60,
    // past the row's end. A `want` under the least is kept as it is.
    return std::max(std::min(want, room), std::min(want, least_name_width(ctx)));
}

int32_t least_value_width(const Context& ctx, int32_t parts, std::string_view value) {
    const qui_renderer::Font* font = ctx.style.fonts[size_t(Font_Id::Font)];
    const int32_t any = least_name_width(ctx);
    const int32_t pad = 2 * ctx.style.size(Size_Id::Padding_X);
    const int32_t text = value.empty() || !font ? any : std::min(any, few_letters_width(font, value, 3) + pad);
    return text + std::max(0, parts);
}

int32_t beside_names_width(Context& ctx, int32_t want, int32_t others, int32_t names, int32_t least) {
    const int32_t room = current_layout(ctx).body.w - others - std::max(names, least_name_width(ctx));
    return std::max({1, std::min(want, room), std::min(want, least)});
}

bool names_beside_values(const Context& ctx, int32_t width, int32_t value_least, int32_t others) {
    return least_name_width(ctx) + value_least + others <= width;
}

void shrink_margins(std::span<int32_t> margins, int32_t content, int32_t room) {
    int64_t total = 0;
    for (const int32_t m : margins) total += 2 * int64_t(std::max(0, m));
    const int64_t short_by = int64_t(content) + total - room;
    if (short_by <= 0 || total == 0) return;
    const int64_t left = std::max<int64_t>(0, total - short_by);
    // Margins 10 and 20 take 60 on both sides; with content 100 and room 130 they are 30 short and
    // become 5 and 10. Division rounds down, so the margins never exceed what is left.
    for (int32_t& m : margins) m = int32_t(int64_t(std::max(0, m)) * left / total);
}

void layout_sized_to_text_multi(Context& ctx, std::span<const std::string_view> texts, bool new_row_if_needed,
                                int32_t extra) {
    int32_t widest = 0;
    for (std::string_view t : texts)
        widest = std::max(widest, text_width_font(t, ctx.style.fonts[size_t(Font_Id::Font)]));
    const int32_t width = extra + widest + 2 * ctx.style.size(Size_Id::Padding_X);
    const Layout& l = current_layout(ctx);
    // Measured from the last rectangle handed out in the context, whichever layout it came from.
    // Touching the right edge already counts as not fitting.
    const bool reset = new_row_if_needed &&
                       width + ctx.last_rect.x + ctx.last_rect.w + ctx.style.size(Size_Id::Spacing_X) >= l.body.x + l.body.w;
    const Unit widths[] = {Unit(-width)};
    layout(ctx, widths, {}, reset);
}

Rect position_rect(Rect rect, Rect c, Anchor anchor, std::array<int32_t, 2> offset) {
    Rect r = rect;
    // A rectangle larger than its container sticks out equally on both sides: 140 in 100 starts at
    // -20.
    const int32_t cx = c.x + (c.w - r.w) / 2, cy = c.y + (c.h - r.h) / 2;
    switch (anchor) {
        case Anchor::Center: r.x = cx, r.y = cy; break;
        case Anchor::Top: r.x = cx, r.y = c.y; break;
        case Anchor::Left: r.x = c.x, r.y = cy; break;
        case Anchor::Bottom: r.x = cx, r.y = c.y + c.h - r.h; break;
        case Anchor::Right: r.x = c.x + c.w - r.w, r.y = cy; break;
        case Anchor::Top_Left: r.x = c.x, r.y = c.y; break;
        case Anchor::Top_Right: r.x = c.x + c.w - r.w, r.y = c.y; break;
        case Anchor::Bottom_Left: r.x = c.x, r.y = c.y + c.h - r.h; break;
        case Anchor::Bottom_Right: r.x = c.x + c.w - r.w, r.y = c.y + c.h - r.h; break;
        default: break;
    }
    r.x += offset[0];
    r.y += offset[1];
    return r;
}

}  // namespace qui
