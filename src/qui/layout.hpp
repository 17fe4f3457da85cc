#pragma once
// Layout: widgets never place themselves; each takes the next cell of the
// layout on top of the stack. A layout is a grid over a body rectangle with
// up to 16 column widths and 16 row heights (one of each may be a fill cell),
// the style's spacing between cells, rows wrapping and heights cycling.
// Rectangles queued ahead of the grid are handed out first, last queued
// first. `max` records the extents reached, from which panels learn their
// content size.

#include "qui/context.hpp"

#include <initializer_list>
#include <span>
#include <string_view>

namespace qui {

// Unit to pixels: a size id gives the style's size; pixels p > 0 give
// round(p × scale), at least 1; negative pixels give -p unscaled; none gives 0.
int32_t unit_to_i32(const Context& ctx, Unit u);
int32_t unit_to_i32(const Style& style, Unit u);

void push_layout(Context& ctx, Rect rect, std::array<int32_t, 2> scroll = {0, 0});
void pop_layout(Context& ctx);
Layout& current_layout(Context& ctx);

// Sets the columns and/or rows of the top layout; an empty list leaves that
// axis as it is. With `reset` the next cell starts a new row.
void layout(Context& ctx, std::span<const Unit> widths, std::span<const Unit> heights, bool reset = true);
inline void layout(Context& ctx, std::initializer_list<Unit> widths, std::initializer_list<Unit> heights,
                   bool reset = true) {
    layout(ctx, std::span<const Unit>(widths.begin(), widths.size()),
           std::span<const Unit>(heights.begin(), heights.size()), reset);
}

Rect layout_next(Context& ctx, bool grow = true);
Rect layout_peek(Context& ctx);
void layout_push_next(Context& ctx, Rect rect);
void layout_span(Context& ctx, int64_t n);
void layout_begin_column(Context& ctx, Unit inset_x, Unit inset_y);
void layout_end_column(Context& ctx);
int64_t layout_adaptive_grid(Context& ctx, Unit min_width, Unit row_height);
// Cuts a strip off the body (side 0 left, 1 right) and queues it next.
void layout_rect_cut(Context& ctx, int side, Unit width, Unit gap);
// The same only when the body keeps at least `keep` pixels after the strip
// and its gap; otherwise nothing is cut or queued and the answer is false.
// A bar cut into strips leaves out what no longer fits instead of drawing
// it over its other parts.
bool layout_rect_cut_fits(Context& ctx, int side, Unit width, Unit gap, Unit keep = Unit());
// Rows that never reach past their body (a panel that does not scroll
// sideways): from here on, in the top layout and the columns begun in it, a
// cell that would end past the body's right edge is narrowed to end there
// while that leaves it `least` pixels (its own width where that is less);
// otherwise it starts the next line, `indent` pixels in, narrowed to that
// line where it is wider. A fill cell the fixed cells left no room takes
// the rest of the line, or the next line where the rest is under `least`.
// The cells after it on the same row follow it.
void layout_keep_inside(Context& ctx, int32_t least, int32_t indent = 0);
// What is left of the top layout's row past the cells handed out (never
// below 0).
int32_t layout_room(Context& ctx);

// Columns of names beside their values (settings, parameters, key
// bindings). Each side keeps its first letters: a name cut short still says
// which row it is, a value what state the setting is in (the whole text is
// read in the cut text's tooltip, and texts cut alike are told apart).
// Where a row is short, margins give way first, then the names down to
// their least, then the values down to theirs; a row that cannot hold both
// at their least goes on two lines, the name above its value
// (`names_beside_values`), or under a scroll bar.
//
// The least width a name's cell keeps: room for three letters of any name
// and the ellipsis in the `Font` font with the cell's padding.
int32_t least_name_width(const Context& ctx);
// The least width a value's cell keeps: three letters of `value` and the
// ellipsis, or the whole of it where that is less, in the `Font` font with
// the cell's padding (three of the widest letters when no value is named:
// a column of values of every kind), and `parts` pixels the widget draws
// beside its text (a drop-down's arrow, a check box's box).
int32_t least_value_width(const Context& ctx, int32_t parts = 0, std::string_view value = {});
// A name column's width in the top layout's body: `want` pixels where the
// rest of the row keeps `others` pixels (the values, other cells and the
// spacings between them), less in a narrower body, but never less than
// `least_name_width`.
int32_t name_column_width(Context& ctx, int32_t want, int32_t others);
// A fixed column beside a name column that takes the rest of the row:
// `want` pixels where the names keep `names` pixels (at least
// `least_name_width`) and the row's `others` pixels (other cells and every
// spacing), less in a narrower body, but not below `least` (a value's
// `least_value_width`) while `want` is more (never below 1).
int32_t beside_names_width(Context& ctx, int32_t want, int32_t others, int32_t names = 0, int32_t least = 0);
// Whether a row `width` pixels wide holds a name and a value side by side
// at their least: `least_name_width`, `value_least` and `others` pixels of
// spacing and other cells.
bool names_beside_values(const Context& ctx, int32_t width, int32_t value_least, int32_t others);

// Margins that give way to what they hold: each of `margins` (pixels on
// both sides of the content) keeps its width while `room` pixels hold them
// all and `content` pixels; where the room is short, each gives up its
// share of the shortfall, down to none.
void shrink_margins(std::span<int32_t> margins, int32_t content, int32_t room);

// One column as wide as the widest text in the `Font` font plus padding and
// `extra`; a new row when it would not fit after the previous cell.
void layout_sized_to_text_multi(Context& ctx, std::span<const std::string_view> texts, bool new_row_if_needed,
                                int32_t extra);

Rect position_rect(Rect rect, Rect container, Anchor anchor, std::array<int32_t, 2> offset);

}  // namespace qui
