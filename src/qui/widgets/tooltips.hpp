#pragma once
// Tooltips: a small window above or beside the widget drawn last, shown once
// the mouse has rested on it for 0.45 s (or at once when forced) and hidden
// when the widget is pressed. There is one tooltip window per parent id.
// A widget's tooltip over a text of it that was cut short opens with the
// whole text (cut_text.hpp).

#include "qui/context.hpp"

#include <string_view>

namespace qui {

inline constexpr double tooltip_delay_seconds = 0.45;

// Opens and places the tooltip; true when its window is begun, and then the
// caller fills it and passes the result to deferred_end_tooltip. A rectangle
// with a width is taken as the window's; otherwise it goes above the last
// widget (below when there is no room) or beside it (left when there is no
// room on the right).
bool tooltip(Context& ctx, Rect rect = {}, bool force = false, bool beside = false);
void deferred_end_tooltip(Context& ctx, bool shown);
// Wrapped text with an optional icon; Ctrl+Shift+C copies the text.
void tooltip_text(Context& ctx, std::string_view text, std::string_view icon = {}, bool force = false,
                  bool beside = false);
// A command's label (the given one, else the recorded label) and its key stroke.
void tooltip_shortcut(Context& ctx, std::string_view command, std::string_view label = {});

}  // namespace qui
