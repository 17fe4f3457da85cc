/*
 * Builds buttons, toggles, labels and wrapped text from the shared drawing steps. The clickable
 * ones start with widget, which gives them an id, a rect and this frame's interaction result; they
 * then draw themselves and report a left click as SUBMITTED, adding CHANGED where it flips a bool.
 * The labels have no interaction: they take a cell from the layout and draw into it. The button
 * variants restyle a plain button by pushing colours or fonts around the call, and add borders
 * afterwards through ctx.last_rect, which must still be the button's.
 */
#include "qui/widgets/buttons.hpp"

#include "qui/cut_text.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/font.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/format.hpp"

#include <cmath>

namespace qui {

using qui_renderer::Color;

// Picks radius and corners the same way as draw_widget_highlight, so that the hover overlay covers
// exactly this shape; change both together.
void draw_widget_background(Context& ctx, Rect rect, Color color, Widget_Flags flags) {
    const int32_t radius = (flags & SQUARE) ? 0 : radius_from_flags(ctx.style, flags);
    draw_rect_rounded(ctx, rect, color, radius, corners_from_flags(flags));
}

namespace {
// The label only identifies the widget and the text is what is shown, which lets button_icon have
// an id without visible words.
Widget_Result button_showing(Context& ctx, std::string_view label, std::string_view text, std::string_view icon,
                             Widget_Flags flags) {
    const Widget w = widget(ctx, label, flags);
    if (!(flags & NO_BACKGROUND)) draw_widget_background(ctx, w.rect, ctx.style.color(Color_Id::Widget), flags);
    draw_widget_text_icon(ctx, w.id, w.rect, text, icon, ctx.style.color(Color_Id::Text), Font_Id::Font, flags);
    Widget_Result result = w.result;
    if (result & LEFT_CLICK) result |= SUBMITTED;
    // Comes last so that the overlay and the press circle lie over the background, icon and text.
    draw_widget_highlight(ctx, w.id, w.rect, flags);
    return result;
}
}  // namespace

Widget_Result button(Context& ctx, std::string_view label, std::string_view icon, Widget_Flags flags) {
    return button_showing(ctx, label, label_text(label), icon, flags);
}

Widget_Result button_icon(Context& ctx, std::string_view name, std::string_view icon, Widget_Flags flags) {
    Frame_Text label;
    label.append("###").append(name);
    // The name is an id only: one written "##reset" must not show its hashes.
    return button_showing(ctx, label.view(), {}, icon, flags);
}

Widget_Result button_accent(Context& ctx, std::string_view label, std::string_view icon, Widget_Flags flags) {
    // The button asks for the Font slot, so the bold font is put into that slot instead of being
    // passed along; the accent colour replaces Widget in the same way. Both are popped before
    // returning, or every later widget would inherit them.
    push_font(ctx, Font_Id::Font, ctx.style.fonts[size_t(Font_Id::Font_Bold)]);
    push_color(ctx, Color_Id::Widget, ctx.style.color(Color_Id::Accent));
    const Widget_Result r = button(ctx, label, icon, flags);
    pop_color(ctx);
    pop_font(ctx);
    return r;
}

Widget_Result button_dim(Context& ctx, std::string_view label, Widget_Flags flags) {
    // A fully transparent background leaves just the border, which is drawn over the button's rect
    // afterwards. With NO_BACKGROUND in the flags the border is left out too.
    push_color(ctx, Color_Id::Widget, {0, 0, 0, 0});
    const Widget_Result r = button(ctx, label, {}, flags);
    draw_widget_border_colorid(ctx, ctx.last_rect, Color_Id::Dimmer, flags);
    pop_color(ctx);
    return r;
}

Widget_Result button_attention(Context& ctx, std::string_view label) {
    const Widget_Result r = button(ctx, label, {}, ALIGN_CENTER | HAND_CURSOR);
    // The sine is mapped from -1..1 to 0.1..0.6, so the pulse never vanishes entirely, and it
    // repeats about every 0.63 s. For a colour with alpha 255 the border swings between about 25
    // and 153, the fill at a fifth of that.
    const double k = (std::sin(10.0 * ctx.current_time) + 1.0) * 0.5 * 0.5 + 0.1;
    Color c = ctx.style.color(Color_Id::Attention);
    // Kept apart because c.a is overwritten for the fill before the border needs the original.
    const double a = c.a;
    const int32_t radius = ctx.style.size(Size_Id::Corner_Radius);
    c.a = uint8_t(int32_t(a * 0.2 * k));
    draw_rect_rounded(ctx, ctx.last_rect, c, radius, qui_renderer::All_Corners);
    c.a = uint8_t(int32_t(a * k));
    draw_border_rounded(ctx, ctx.last_rect, c, radius, qui_renderer::All_Corners);
    return r;
}

Widget_Result icon_toggle_button(Context& ctx, std::string_view label, bool& value, std::string_view off_icon,
                                 std::string_view on_icon, Widget_Flags flags) {
    const Widget w = widget(ctx, label, flags);
    Widget_Result result = w.result;
    // The value flips before anything is drawn, so the new icon and background show in the frame
    // of the click.
    if (result & LEFT_CLICK) {
        value = !value;
        result |= SUBMITTED | CHANGED;
    }
    // The background below reads the Widget colour after this push and so gets the selected one
    // while the value is on.
    push_color(ctx, Color_Id::Widget, ctx.style.color(value ? Color_Id::Widget_Selected : Color_Id::Widget));
    if (!(flags & NO_BACKGROUND)) draw_widget_background(ctx, w.rect, ctx.style.color(Color_Id::Widget), flags);
    draw_widget_icon(ctx, w.id, w.rect, value ? on_icon : off_icon, flags);
    draw_widget_highlight(ctx, w.id, w.rect, flags);
    pop_color(ctx);
    return result;
}

Widget_Result checkbox(Context& ctx, std::string_view label, bool& value, Widget_Flags flags) {
    const Widget w = widget(ctx, label, flags);
    Widget_Result result = w.result;
    if (result & LEFT_CLICK) {
        value = !value;
        result |= SUBMITTED | CHANGED;
    }
    // After the flip, so that a test reads the state that is drawn in this frame.
    if (ctx.test_state) [[unlikely]]
        mark_for_tests(ctx, w.id, value ? "checked" : "unchecked");
    const bool disabled = (flags & DISABLED) != 0;
    if (disabled) {
        // The box icons are tinted through these two colour names.
        const Color dim = ctx.style.color(Color_Id::Text_Dim);
        push_color(ctx, Color_Id::Accent, dim);
        push_color(ctx, Color_Id::Icon1, dim);
    }
    const int32_t box = ctx.style.size(Size_Id::Checkbox_Size);
    const Rect icon_rect{w.rect.x + unit_to_i32(ctx, Unit(1)), w.rect.y, box, w.rect.h};
    // The flags are 0 even for a disabled box: DISABLED would make the icon Locked and tint it
    // Dimmer, while the colours pushed above give it Text_Dim.
    draw_widget_icon(ctx, w.id, icon_rect, value ? "checkbox_true" : "checkbox_false", 0);
    const std::string_view shown = label_text(label);
    if (!shown.empty())
        draw_widget_text_color(ctx, {w.rect.x + box, w.rect.y, w.rect.w - box, w.rect.h}, shown,
                               ctx.style.color(Color_Id::Text), Font_Id::Font, 0);
    // Two pops for the two pushes above, under the same condition.
    if (disabled) {
        pop_color(ctx);
        pop_color(ctx);
    }
    return result;
}

int32_t label(Context& ctx, std::string_view text, Color_Id color, Widget_Flags flags) {
    const Rect cell = layout_next(ctx, true);
    return draw_widget_text_color(ctx, cell, text, ctx.style.color(color), Font_Id::Font, flags);
}

void icon_label(Context& ctx, std::string_view label, std::string_view icon) {
    const Rect cell = layout_next(ctx, true);
    // Id 0 belongs to no widget, so the icon keeps its normal colours under the pointer.
    draw_widget_text_icon(ctx, 0, cell, label_text(label), icon, ctx.style.color(Color_Id::Text), Font_Id::Font, 0);
}

void label_dotted(Context& ctx, std::string_view text, std::span<const Search_Range> ranges) {
    const Rect cell = layout_next(ctx, true);
    const int32_t tw = draw_widget_text_highlight(ctx, cell, text, ranges, 0);
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    if (!font) return;
    // A label shortened with "..." has no leader after it.
    const int32_t room = cell.w - 2 * ctx.style.size(Size_Id::Padding_X);
    // Tests the original text, since the drawn width of a shortened one would look as if it
    // fitted.
    if (text_width_up_to(text, font, room) > room) return;
    // The leader starts after the left padding, the drawn text and one space: a cell at x = 10
    // with 60 pixels of text, a padding of 8 and a space of 4 gives 82. A cell with nothing left
    // beyond that gets no line.
    const int32_t x0 = cell.x + tw + ctx.style.size(Size_Id::Padding_X) + text_width_font(" ", font);
    const int32_t x1 = cell.x + cell.w;
    if (x0 >= x1) return;
    // Measured from the top of the cell and one unit above the bottom of a line box, so it does
    // not move down in a taller cell.
    const int32_t y = cell.y + line_box_height(ctx, Font_Id::Font) - unit_to_i32(ctx, Unit(1));
    draw_line_dashed(ctx, {x0, y}, {x1, y}, ctx.style.color(Color_Id::Dimmer), 1, 2);
}

void number_label(Context& ctx, std::string_view label, const char* format, double value) {
    const Rect cell = layout_next(ctx, true);
    Frame_Text number;
    number.format_number(format, value);
    const int32_t w = draw_widget_text_color(ctx, cell, number.view(), ctx.style.color(Color_Id::Text), Font_Id::Font, 0);
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    const int32_t space = font ? text_width_font(" ", font) : 0;
    // Both texts add the same left padding inside their rects, so the gap between number and label
    // is exactly the one space. Without a font both widths are 0 and nothing is drawn.
    draw_widget_text_color(ctx, {cell.x + w + space, cell.y, cell.w - w - space, cell.h}, label,
                           ctx.style.color(Color_Id::Text_Dim), Font_Id::Font, 0);
}

void text(Context& ctx, std::string_view text, Font_Id font_id) {
    // This first cell only tells the width to wrap to. The height is known after wrapping, so the
    // cell is queued again with its real height and taken a second time: three lines of 30 make it
    // 90 high.
    const Rect cell = layout_next(ctx, true);
    if (cell.w < 1) return;
    qui_renderer::Font* font = style_font(ctx, font_id);
    if (!font || text.empty()) return;
    // A list kept in the context and reused by each call, so its contents are good only until the
    // next text is wrapped.
    std::vector<std::string_view>& lines = ctx.wrapped_lines;
    format_to_lines(font, text, cell.w, lines);
    const int32_t line_h = int32_t(font->character_height * ctx.style.line_height);
    layout_push_next(ctx, {cell.x, cell.y, cell.w, int32_t(lines.size()) * line_h});
    const Rect r = layout_next(ctx, true);
    const Color color = ctx.style.color(Color_Id::Text);
    // The same share of the line box as in baseline_in, but counted from the top of the block
    // instead of centred.
    int32_t baseline = r.y + int32_t(0.8 * font->character_height * ctx.style.line_height);
    // A word wider than the cell has a line of its own and still does not
    // fit: it ends in an ellipsis instead of running out of the cell.
    static thread_local std::string shortened;
    int32_t top = r.y;
    // Trailing blanks are stripped first, so that a space at a wrap point cannot make a fitting
    // line count as too wide. A line left empty still moves the baseline on, which keeps blank
    // lines visible.
    for (std::string_view line : lines) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.remove_suffix(1);
        // The area passed is one line high, so the tooltip of a shortened line belongs to that
        // line and not to the whole block. The buffer is reused by the next line, so each one is
        // drawn before the loop goes on.
        line = fit_text(ctx, font, line, r.w, {r.x, top, r.w, line_h}, shortened).text;
        draw_text(ctx, *font, line, color, {float(r.x), float(baseline)});
        baseline += line_h;
        top += line_h;
    }
}

void icon(Context& ctx, std::string_view name) {
    const Rect cell = layout_next(ctx, true);
    // The all-ones id is one that draw_widget_icon never matches to the hovered or active widget,
    // so the icon is drawn in its normal state.
    draw_widget_icon(ctx, ~uint64_t(0), cell, name, 0);
}

}  // namespace qui
