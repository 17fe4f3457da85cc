#pragma once
// Buttons, the check box and the plain labels. Each takes the next layout
// cell, runs the interaction step and draws. A button was clicked when its
// result has SUBMITTED; a check box or toggle changed its value when it has
// SUBMITTED and CHANGED (always together). Labels are ids as everywhere: the
// text shown stops at "##".

#include "qui/context.hpp"
#include "qui/text_util.hpp"

#include <span>
#include <string_view>

namespace qui {

// The filled cell of a widget: rounded by the flags' corner rule.
void draw_widget_background(Context& ctx, Rect rect, qui_renderer::Color color, Widget_Flags flags);

Widget_Result button(Context& ctx, std::string_view label, std::string_view icon = {}, Widget_Flags flags = 0);
// No text; the id depends only on `name`.
Widget_Result button_icon(Context& ctx, std::string_view name, std::string_view icon, Widget_Flags flags = 0);
Widget_Result button_accent(Context& ctx, std::string_view label, std::string_view icon = {}, Widget_Flags flags = 0);
Widget_Result button_dim(Context& ctx, std::string_view label, Widget_Flags flags = 0);
// Centred, with a pulsing fill and outline in the Attention colour.
Widget_Result button_attention(Context& ctx, std::string_view label);
Widget_Result icon_toggle_button(Context& ctx, std::string_view label, bool& value, std::string_view off_icon,
                                 std::string_view on_icon, Widget_Flags flags = 0);
Widget_Result checkbox(Context& ctx, std::string_view label, bool& value, Widget_Flags flags = 0);

// Returns the drawn text's width.
int32_t label(Context& ctx, std::string_view text, Color_Id color = Color_Id::Text, Widget_Flags flags = 0);
void icon_label(Context& ctx, std::string_view label, std::string_view icon);
// Name, a dotted leader to the cell's end (when there is room), matches in bold.
void label_dotted(Context& ctx, std::string_view text, std::span<const Search_Range> ranges = {});
// The value formatted (printf style) followed by the dimmed label.
void number_label(Context& ctx, std::string_view label, const char* format, double value);
// Word-wrapped to the cell's width (a word wider than the cell ends in an
// ellipsis); the layout grows to the text's lines.
void text(Context& ctx, std::string_view text, Font_Id font = Font_Id::Font);
void icon(Context& ctx, std::string_view name);

}  // namespace qui
