#pragma once
// Drag-to-reorder for vertical lists drawn in immediate mode. The caller
// draws its rows as ordinary widgets and registers each one right after it
// (update_item); a plain left press on a row (not on a divider's grab zone
// lying over it) starts a drag, an accent line
// shows the slot the row would go to, and on release end_raw reports the
// move (end_and_move also moves the caller's element).
//
//     qui_reorderable::begin(ctx, "passes", list_rect);
//     for (auto& row : rows) { qui::button(ctx, row.name); qui_reorderable::update_item(ctx); }
//     qui_reorderable::end_and_move(ctx, std::span(rows));

#include "qui/context.hpp"

#include <algorithm>
#include <span>
#include <string_view>

namespace qui_reorderable {

// Per-list state under "#reorderable_context" below the list's id.
struct Context_Object {
    int64_t count;     // rows registered so far in this frame
    int64_t target;    // insertion index found this frame, -1 while none
    int64_t dragged;   // the row being dragged, -1 when none
    qui::Rect indicator;  // the insertion line
};

struct Result {
    bool moved = false;
    int64_t from = 0;  // the dragged row
    int64_t to = 0;    // insertion index in the list as it was, 0 to the row count
};

// Pushes the list's id and resets its state for the frame.
void begin(qui::Context& ctx, std::string_view label, qui::Rect rect);
// The state of the list whose id is on top of the id stack.
Context_Object& get_context_object(qui::Context& ctx);
// Registers the row whose widget was made last (its rectangle: last_rect).
void update_item(qui::Context& ctx);
// Draws the insertion line, pops the list's id and reports a finished move.
Result end_raw(qui::Context& ctx);

// Moves element `from` so that it lands before the element that was at
// `to` (the others keep their order); the slice keeps its length.
template <class T>
void apply_move(std::span<T> list, const Result& r) {
    if (!r.moved) return;
    const auto first = list.begin();
    if (r.from < r.to) std::rotate(first + r.from, first + r.from + 1, first + r.to);
    else if (r.to < r.from) std::rotate(first + r.to, first + r.from, first + r.from + 1);
}

// end_raw, then the reported move applied to the caller's rows (one row
// registered per element, in display order).
template <class T>
Result end_and_move(qui::Context& ctx, std::span<T> list) {
    const Result r = end_raw(ctx);
    if (r.moved && r.from < int64_t(list.size()) && r.to <= int64_t(list.size())) apply_move(list, r);
    return r;
}

}  // namespace qui_reorderable
