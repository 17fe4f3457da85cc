#pragma once
// Widget interaction: which element is hovered, pressed, held, clicked or
// holds keyboard focus. Every interactive element calls update_widget once
// per frame with its id, rectangle and flags; the frame step does the
// bookkeeping before and after the application's frame (begin_frame_resets,
// end_frame_bookkeeping).

#include "qui/context.hpp"

namespace qui {

Widget_Result update_widget(Context& ctx, uint64_t id, Rect rect, Widget_Flags flags);

struct Widget {
    uint64_t id = 0;
    Rect rect;
    Widget_Result result = 0;
};
// The label's id, the next layout cell and update_widget on it.
Widget widget(Context& ctx, std::string_view label, Widget_Flags flags);

bool is_mouse_over(const Context& ctx, Rect rect);
// Whether an element with HOVER_PRIORITY (a window's resize grip lying over
// other elements) or a divider's grab zone (GRAB_ZONE) holds the pointer: a
// press there is its, not that of a larger area under it (a reorderable row).
bool priority_hovered(const Context& ctx);
bool is_mouse_wheel_zoom_target(const Context& ctx, Rect rect);
// Takes the next cell; true (and the cell queued again) when it overlaps the
// clip enlarged by the margins. Long lists skip rows for which it is false.
bool check_next_widget_not_clipped(Context& ctx, Unit margin_x, Unit margin_y);

// Clears the frame's input; `full` also forgets held buttons, keys and
// modifiers (the window lost focus).
void reset_input(Context& ctx, bool full);

// Frame-start resets of the context (scroll target, bounds, counter, pressed
// panel, mouse delta, cursor).
void begin_frame_resets(Context& ctx);
// Frame-end checks (end_frame_checks), hover and focus bookkeeping, wheel
// scroll, hover window and raise-on-press; then the partial input reset.
void end_frame_bookkeeping(Context& ctx);
// Misuse that would otherwise leak into later frames or flicker: pushes of
// ids, clips, layouts, windows, panels, sizes, colours or fonts not popped by
// the end of the frame are reported in one log line and undone (style values
// restored); with `check_duplicate_ids`, every id used by two widgets in the
// frame is reported once.
void end_frame_checks(Context& ctx);

// Keyboard-focus numbering of a panel: panels call the first when they begin
// (numbering restarts at 2; nothing stays active while focus moves) and the
// second when they end (a pending focus past the last focusable widget wraps
// to the first, one before the first wraps to the last).
void panel_focus_begin(Context& ctx, Panel& panel);
// One Tab stop of the panel on top for widget `id` in `rect` (not holding
// the keyboard), counted in the order the widgets are drawn: true when the
// focus moving by Tab lands on it (it is then active, and the panel
// scrolls it into view). A widget nothing of which is drawn, where the
// panel cannot scroll to it, is no stop.
bool tab_focus_slot(Context& ctx, uint64_t id, Rect rect);
void panel_focus_end(Panel& panel);

inline bool any_button_pressed(const Io& io) { return !io.mouse_pressed.empty(); }
inline bool any_button_down(const Io& io) { return !io.mouse_down.empty(); }

}  // namespace qui
