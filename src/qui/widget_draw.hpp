#pragma once
// The drawing steps every widget is composed from: text placed in a widget
// rectangle (aligned, shortened with an ellipsis, dimmed when disabled,
// after an icon, or with search matches in bold), icons tinted by the
// widget's interaction state, the hover overlay and press ripple, a border
// in a style colour, a full-width row band, and the equal split of a cell
// into columns or rows. They draw at the current window's depth and read
// only the hover, active and last pressed ids.

#include "qui/context.hpp"
#include "qui/text_util.hpp"

#include <span>
#include <string_view>

namespace qui {

// Text in `rect`, clipped to it: shortened to the width minus twice
// Padding_X unless NO_TRUNCATE (through fit_text: a cut text reads whole in
// a tooltip, see cut_text.hpp), Text_Dim when DISABLED, aligned by
// ALIGN_CENTER / ALIGN_RIGHT (else one Padding_X from the left), centred
// vertically on the line box. Returns the drawn advance.
int32_t draw_widget_text_color(Context& ctx, Rect rect, std::string_view text, qui_renderer::Color color,
                               Font_Id font, Widget_Flags flags);
// An icon square of the rect's height followed by the text, aligned as one
// block; the icon in the state of widget `id`.
void draw_widget_text_icon(Context& ctx, uint64_t id, Rect rect, std::string_view text, std::string_view icon,
                           qui_renderer::Color color, Font_Id font, Widget_Flags flags);
// The text with the byte ranges (ascending) in Font_Bold and Text_Highlight,
// the rest in Font and Text. Returns the total advance.
int32_t draw_widget_text_highlight(Context& ctx, Rect rect, std::string_view text,
                                   std::span<const Search_Range> ranges, Widget_Flags flags);

// The icon at its own size centred in `rect`; an unknown name shows the
// placeholder in pink whatever the tint.
void draw_widget_icon_color(Context& ctx, Rect rect, std::string_view name, qui_renderer::Color tint);
// Locked: Dimmer; otherwise the style colour the icon names for the state,
// else Text.
void draw_widget_icon_state(Context& ctx, Rect rect, std::string_view name, Icon_State state);
// The icon and its second layer in the state of widget `id` (Locked when
// DISABLED; id 0 is always Normal).
void draw_widget_icon(Context& ctx, uint64_t id, Rect rect, std::string_view name, Widget_Flags flags);
// The icon and its second layer centred in `rect` in their normal colours,
// at their own size or scaled down (shape kept) to fit a smaller rect;
// nothing in an empty one.
void draw_widget_icon_fitted(Context& ctx, Rect rect, std::string_view name);

// A faint white overlay while the widget is hovered or active, and a white
// circle from the press point that grows (HAND_CURSOR) and fades out over
// 0.25 s after release. Nothing with NO_HIGHLIGHT.
void draw_widget_highlight(Context& ctx, uint64_t id, Rect rect, Widget_Flags flags);
void draw_widget_border_colorid(Context& ctx, Rect rect, Color_Id color, Widget_Flags flags);
// A band over the next layout cell's rows across the whole visible width.
void draw_row_background(Context& ctx, Color_Id color);

// Splits the next cell into n columns (rows) a Divider apart, queued so that
// the next layout_next calls return them in order, and clips to the cell
// until end_group.
void begin_hgroup(Context& ctx, int32_t n);
void begin_vgroup(Context& ctx, int32_t n);
void end_group(Context& ctx);

// The font of a style slot (null when fonts are not loaded).
inline qui_renderer::Font* style_font(const Context& ctx, Font_Id id) { return ctx.style.fonts[size_t(id)]; }
// int(character height × line height) of a font; 0 without a font.
int32_t line_box_height(const Context& ctx, Font_Id id);

}  // namespace qui
