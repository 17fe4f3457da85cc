#pragma once
// Windows, popups and panels. A window is a persistent movable rectangle
// with a z-order, an optional title bar and close button, a resize grip, a
// shadow and a background, holding one scrolled panel. Popups close on a
// click outside them (and so does every popup of the chain they were opened
// from), and on Escape the same way; modal windows darken everything
// behind them and take the mouse. A panel clips, pads and scrolls its
// content (wheel, scrollbars, middle drag, edge auto-scroll) and measures it
// for the next frame.

#include "qui/context.hpp"

#include <string_view>

namespace qui {

// A menu: a popup without a title that sizes itself to its entries
// (dropdowns, the title strip's menus and submenus, overflow and context
// menus).
inline constexpr Window_Flags menu_window_flags = NO_TITLE | AUTO_SIZE | NO_PADDING | NO_CREATE | POPUP;
// Whether this frame's Escape went to the open popups (nothing nearer took
// it, key_routing.hpp): the popup on top closes with the chain it was
// opened from.
bool escape_closes_menus(const Context& ctx);

// The window stored for `id`; a new open one on top unless NO_CREATE.
Window* get_window_by_id(Context& ctx, uint64_t id, Window_Flags flags);
// Opens (or reopens) the popup `label` at the mouse, on top; the click that
// opens it does not count as a click outside it.
Window* open_popup(Context& ctx, std::string_view label);
// True when the window is open; the caller then lays out its contents and
// calls end_window.
bool begin_window(Context& ctx, std::string_view label, std::array<int32_t, 2> position,
                  std::array<int32_t, 2> size, Window_Flags flags);
void end_window(Context& ctx);
// The size `begin_window` gives the window in this frame, for a caller that
// places it by its size before beginning it: an auto-sized window just
// opened takes the size of the content it measured in its first frame.
std::array<int32_t, 2> placed_size(const Context& ctx, const Window& w, Window_Flags flags);
// The content an auto-sized window begun with `flags` shows whole inside
// `window_bounds`: width beside a vertical scroll bar, height without a
// horizontal one. A window that lays its columns out no wider than this
// never scrolls sideways.
std::array<int32_t, 2> content_room(const Context& ctx, Window_Flags flags);

Panel* get_panel_by_id(Context& ctx, uint64_t id);
// A panel in the next layout cell.
void begin_panel(Context& ctx, std::string_view label, Window_Flags flags);
void begin_panel_raw(Context& ctx, Panel& panel, uint64_t id, Rect rect, Window_Flags flags);
void end_panel(Context& ctx, Window_Flags flags);

// The five rectangles of one scrollbar.
struct Scrollbar_Rects {
    Rect track, thumb, first_arrow, second_arrow, divider;
};
Scrollbar_Rects get_scrollbar_rects(const Context& ctx, const Panel& panel, int32_t range,
                                    std::array<int32_t, 2> position, std::array<int32_t, 2> size,
                                    std::array<int32_t, 2> content, bool vertical, Window_Flags flags);
void scrollbar(Context& ctx, Panel& panel, std::array<int32_t, 2> position, std::array<int32_t, 2> size,
               std::array<int32_t, 2> content, bool horizontal, int axis, Window_Flags flags);

}  // namespace qui
