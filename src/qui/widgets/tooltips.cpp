#include "qui/widgets/tooltips.hpp"

#include "qui/cut_text.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/font.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/window.hpp"

#include <algorithm>

namespace qui {

namespace {

constexpr std::string_view tooltip_label = "#tooltip";
constexpr int32_t tooltip_z_index = 0xFFFFFF;

void pop_tooltip_style(Context& ctx) {
    pop_font(ctx);
    pop_font(ctx);
    pop_size(ctx, 2);
    pop_color(ctx);
}

// The width a text tooltip wraps `text` at in `font`: 200 scaled pixels
// (400 for a long text), the text's own width when it is narrower, never
// wider than the screen leaves room for beside the window's padding `pad`
// (the lines wrap inside it).
int32_t wrap_width(Context& ctx, const qui_renderer::Font* font, std::string_view text, int32_t beside_icon,
                   int32_t pad) {
    int32_t width = unit_to_i32(ctx, Unit(text.size() > 380 ? 400 : 200));
    const int32_t text_w = font ? text_width_font(text, font) : 0;
    if (text_w < unit_to_i32(ctx, Unit(200))) width = text_w;
    return std::min(width, ctx.window_bounds.w - 2 * pad - beside_icon - 2 * unit_to_i32(ctx, Unit(8)));
}

// The content a text tooltip will hold, known before its window is first
// drawn: an auto-sized window learns its size only from the frame after,
// and placed by no size it would hang over the widget it explains (and
// take the pointer from it).
std::array<int32_t, 2> text_content(Context& ctx, std::string_view text, int32_t beside_icon) {
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font_Small_Bold);
    if (!font || text.empty()) return {0, 0};
    const int32_t width = wrap_width(ctx, font, text, beside_icon, ctx.style.size(Size_Id::Padding_X));
    format_to_lines(font, text, std::max(width, 1), ctx.wrapped_lines);
    const int32_t line_h = int32_t(font->character_height * ctx.style.line_height);
    return {width + beside_icon, int32_t(ctx.wrapped_lines.size()) * line_h};
}

// Wrapped text in a column of the tooltip's row.
void wrapped_text(Context& ctx, std::string_view text, int32_t width) {
    layout_begin_column(ctx, Unit(0), Unit(0));
    push_size(ctx, Size_Id::Padding_X, Unit(0));
    const Unit widths[] = {Unit(width > 0 ? -width : -1)};
    const Unit heights[] = {Unit(1)};
    layout(ctx, widths, heights, true);
    qui::text(ctx, text, Font_Id::Font);
    pop_size(ctx);
    layout_end_column(ctx);
}

void record_tooltip(Context& ctx, std::string_view text) {
    if (ctx.test_state && !ctx.window_stack.empty()) [[unlikely]]
        test_state_tooltip(ctx, ctx.window_stack.back()->rect, text);
}

// `tooltip` for a text tooltip of `text` (and an icon column `beside_icon`
// wide); for other content `text` is empty.
bool open_tooltip(Context& ctx, Rect rect, bool force, bool beside, std::string_view text, int32_t beside_icon) {
    const uint64_t id = hash_label(tooltip_label, id_seed(ctx));
    Window* w = get_window_by_id(ctx, id, NO_CREATE);
    const int32_t g = std::max(1, unit_to_i32(ctx, Unit(2)));
    const int32_t p = ctx.style.size(Size_Id::Padding_Y);
    const bool rested = ctx.last_id != 0 && ctx.last_id == ctx.hover_id && ctx.last_id == ctx.last_hover_id &&
                        ctx.last_id != ctx.active_id &&
                        ctx.current_time - ctx.hover_in_time > tooltip_delay_seconds;
    // A widget's tooltip over a text of it that was cut short opens with
    // the whole text; the toolkit then opens no tooltip of its own for it.
    std::string_view whole;
    const bool tells_whole = !force && ctx.last_id != 0 && ctx.last_id == ctx.hover_id &&
                             pointed_cut_text(ctx, ctx.last_rect, whole);
    if (tells_whole) ctx.cut_texts.widget_tells = true;
    if (!force && !rested) {
        if (w) w->open = false;
        return false;
    }
    if (!w) w = get_window_by_id(ctx, id, 0);
    const Rect l = ctx.last_rect;
    const Rect b = ctx.window_bounds;
    Rect& r = w->rect;
    if (!w->open || r.w == 0 || r.h == 0) {
        // Opening, or not measured yet: placed by the size its content will
        // take (the size it had last time may be another text's).
        std::array<int32_t, 2> content = text_content(ctx, text, beside_icon);
        if (tells_whole) {
            const std::array<int32_t, 2> head = text_content(ctx, whole, 0);
            content = {std::max(content[0], head[0]),
                       content[1] + head[1] + (content[1] > 0 ? ctx.style.size(Size_Id::Spacing_Y) : 0)};
        }
        if (content[0] > 0 && content[1] > 0) {
            r.w = content[0] + 2 * ctx.style.size(Size_Id::Padding_X);
            r.h = content[1] + 2 * p;
        }
    }
    Window_Flags arrow;
    if (rect.w != 0) {
        r = rect;
        arrow = beside ? ARROW_LEFT : ARROW_BOTTOM;
    } else if (beside) {
        r.x = l.x + l.w + p + g;
        r.y = l.y + (l.h - r.h) / 2;
        arrow = ARROW_LEFT;
        if (r.x + r.w > b.x + b.w) {
            r.x = l.x - p - g - r.w;
            arrow = ARROW_RIGHT;
        }
    } else {
        r.x = l.x + (l.w - r.w) / 2;
        r.y = l.y - g - p - r.h;
        arrow = ARROW_BOTTOM;
        if (r.y < b.y) {
            r.y = l.y + l.h + p + g;
            arrow = ARROW_TOP;
        }
    }
    w->z_index = tooltip_z_index;
    w->open = true;
    push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Tooltip_Background));
    push_size(ctx, Size_Id::Content_Padding_X, Unit(Size_Id::Padding_X));
    push_size(ctx, Size_Id::Content_Padding_Y, Unit(Size_Id::Padding_Y));
    qui_renderer::Font* small_bold = style_font(ctx, Font_Id::Font_Small_Bold);
    push_font(ctx, Font_Id::Font, small_bold);
    push_font(ctx, Font_Id::Font_Bold, small_bold);
    const bool begun = begin_window(ctx, tooltip_label, {r.x, r.y}, {r.w, r.h}, NO_TITLE | AUTO_SIZE | arrow);
    if (!begun) {
        pop_tooltip_style(ctx);
        return false;
    }
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(16)};
    layout(ctx, widths, heights, true);
    if (tells_whole) {
        const Unit column[] = {Unit(16)};
        layout(ctx, column, {}, true);
        wrapped_text(ctx, whole, wrap_width(ctx, style_font(ctx, Font_Id::Font), whole, 0,
                                            ctx.style.size(Size_Id::Content_Padding_X)));
        record_tooltip(ctx, whole);
        layout(ctx, widths, heights, true);
    }
    return true;
}

}  // namespace

void deferred_end_tooltip(Context& ctx, bool shown) {
    if (!shown) return;
    pop_tooltip_style(ctx);
    end_window(ctx);
}

bool tooltip(Context& ctx, Rect rect, bool force, bool beside) { return open_tooltip(ctx, rect, force, beside, {}, 0); }

void tooltip_text(Context& ctx, std::string_view text, std::string_view icon, bool force, bool beside) {
    const int32_t beside_icon = icon.empty() ? 0 : unit_to_i32(ctx, Unit(16)) + ctx.style.size(Size_Id::Spacing_X);
    const bool shown = open_tooltip(ctx, {}, force, beside, text, beside_icon);
    if (shown) {
        if (!icon.empty()) {
            const Unit widths[] = {Unit(16), Unit(16)};
            layout(ctx, widths, {}, true);
            const Rect cell = layout_next(ctx, true);
            const qui_renderer::Color dim = ctx.style.color(Color_Id::Text_Dim);
            draw_widget_icon_color(ctx, cell, icon, dim);
            if (auto it = ctx.icons.layer2.find(icon); it != ctx.icons.layer2.end() && !it->second.empty())
                draw_widget_icon_color(ctx, cell, it->second, dim);
        } else {
            const Unit widths[] = {Unit(16)};
            layout(ctx, widths, {}, true);
        }
        // The window is then kept on screen as it is placed.
        wrapped_text(ctx, text, wrap_width(ctx, style_font(ctx, Font_Id::Font), text, beside_icon,
                                           ctx.style.size(Size_Id::Content_Padding_X)));
        record_tooltip(ctx, text);
        const Io& io = ctx.io;
        if (io.modifiers == Modifiers{Modifier_Key::Ctrl, Modifier_Key::Shift} && io.key_pressed.has(Key::C) &&
            io.set_clipboard)
            io.set_clipboard(io.udata, text);
    }
    deferred_end_tooltip(ctx, shown);
}

void tooltip_shortcut(Context& ctx, std::string_view command, std::string_view label) {
    const bool shown = tooltip(ctx, {}, false, false);
    if (shown) {
        // Looked up only while shown: most frames draw no tooltip.
        std::string recorded;
        if (label.empty()) {
            recorded = get_command_label(ctx, command);
            label = recorded;
        }
        std::string stroke;
        for (const Shortcut_Item& s : ctx.io.shortcuts.registered)
            if (s.command == command) {
                stroke = key_stroke_to_string(s.key_stroke);
                break;
            }
        record_tooltip(ctx, label);
        const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
        const auto width_of = [&](std::string_view s) { return font ? text_width_font(s, font) : 0; };
        push_size(ctx, Size_Id::Padding_X, Unit(0));
        const Unit row1[] = {Unit(-std::max(1, width_of(label)))};
        layout(ctx, row1, {}, true);
        qui::label(ctx, label, Color_Id::Text, 0);
        pop_size(ctx);

        push_size(ctx, Size_Id::Padding_X, Unit(-2));
        const int32_t pad = ctx.style.size(Size_Id::Padding_X);
        const Unit row2[] = {Unit(-std::max(1, width_of(stroke) + 2 * pad))};
        layout(ctx, row2, {}, true);
        const Rect cell = layout_peek(ctx);
        const int32_t grow = unit_to_i32(ctx, Unit(3));
        qui_renderer::Color c = ctx.style.color(Color_Id::Text);
        c.a = uint8_t(c.a / 10);
        draw_rect_rounded(ctx, {cell.x - grow, cell.y - grow, cell.w + 2 * grow, cell.h + 2 * grow}, c,
                          ctx.style.size(Size_Id::Corner_Radius), qui_renderer::All_Corners);
        qui::label(ctx, stroke, Color_Id::Text, 0);
        pop_size(ctx);
    }
    deferred_end_tooltip(ctx, shown);
}

}  // namespace qui
