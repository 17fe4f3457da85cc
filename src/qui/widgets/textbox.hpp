#pragma once
// The text box. While a box is the active widget its text lives in the
// context's one `Text_Edit_State`; the owner's string is read when editing
// starts and replaced when it ends (Enter, Escape, a click elsewhere, Tab,
// a command's stroke that passes it: key_routing.hpp), or on every change
// with LIVE_UPDATE. Escape keeps the typed text and reports CANCELLED (a
// number entry then keeps its value). Only the keys routed to the box edit
// it. Result: the interaction bits, CHANGED when the text changed this
// frame (or files were dropped), SUBMITTED on Enter (or files dropped on an
// inactive box).

#include "qui/context.hpp"

#include <span>
#include <string>
#include <string_view>

namespace qui {

// The most bytes typing, pasting or dropping files makes a box's text
// (`max_bytes` 0 picks these by the flags): a longer insertion is cut at a
// rune start and the box says so for `textbox_limit_message_seconds`. A text
// already longer (as loaded) is shown and kept; it only cannot grow.
inline constexpr int64_t textbox_max_bytes = 4096;
inline constexpr int64_t multiline_textbox_max_bytes = 65536;
// What names (of nodes, parameters, presets) hold at most.
inline constexpr int64_t name_max_bytes = 256;
inline constexpr double textbox_limit_message_seconds = 3.0;

// A box in the next layout cell whose id is the address of `text`, which
// must outlive the frame (not a local).
Widget_Result textbox(Context& ctx, std::string& text, std::string_view placeholder, Widget_Flags flags = 0,
                      int64_t max_bytes = 0);
Widget_Result textbox_raw(Context& ctx, uint64_t id, Rect rect, std::string& text, std::string_view placeholder,
                          Widget_Flags flags, int64_t max_bytes = 0);

// The dimmed placeholder of an empty box (one line high at the top of a
// MULTILINE box).
void textbox_draw_placeholder_text(Context& ctx, Rect rect, std::string_view placeholder, Widget_Flags flags);
// The "search" icon at the left (SEARCH_ICON) and the clear button at the
// right (CLEAR_BUTTON), squares of the box's height.
void textbox_draw_icons(Context& ctx, Rect rect, bool clear_hovered, Widget_Flags flags);
// Up/Down in a NUMERIC box: steps the digit before the caret (or the
// selected number) by `delta`, keeping the number of decimals.
void textbox_add_number(Text_Edit_State& state, double delta);

struct Text_Template {
    std::string label;
    std::string text;  // inserted; the label when empty
    std::string hint;  // shown right-aligned in the entry
};
// A live-updating box with a popup of insertable templates while it is
// being edited; a chosen template goes in at the caret.
void textbox_with_templates(Context& ctx, std::string& text, std::string_view label,
                            std::span<const Text_Template> templates);

// A search box in the current window's title bar.
void window_title_searchbox(Context& ctx, std::string& text);

}  // namespace qui
