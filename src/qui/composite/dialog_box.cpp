#include "qui/composite/dialog_box.hpp"

#include "qts/log.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/font.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <optional>

namespace qui_dialog {

using namespace qui;

namespace {

void no_answer(void*, int64_t) {}

constexpr Window_Flags dialog_window_flags = MODAL | AUTO_SIZE | LARGE_RADIUS | NO_CLOSE | NO_CREATE;
constexpr Widget_Flags button_flags = ALIGN_CENTER | HAND_CURSOR;

// The width of the widest word of `text` (words end at blanks and line feeds).
int32_t widest_word(std::string_view text, const qui_renderer::Font* font) {
    int32_t widest = 0;
    if (!font) return widest;
    for (size_t i = 0; i < text.size();) {
        const size_t end = std::min(text.find_first_of(" \t\n", i), text.size());
        if (end > i) widest = std::max(widest, text_width_font(text.substr(i, end - i), font));
        i = end + 1;
    }
    return widest;
}

// Wrapping never breaks a word, so the auto-sized window widens to the
// widest one of the texts, as far as the screen allows: a long path (a file
// kept aside, with its time stamp at the end) shows whole instead of being
// cut at the window's edge.
void make_room_for_words(Context& ctx, const Dialog& d) {
    const int32_t widest = std::max(widest_word(d.message, style_font(ctx, Font_Id::Font2_Bold)),
                                    widest_word(d.detail, style_font(ctx, Font_Id::Font2)));
    const Rect cell = layout_peek(ctx);
    if (widest <= cell.w || ctx.window_stack.empty()) return;
    // As much room on the right as the window has left of the texts' padding.
    const int32_t margin = unit_to_i32(ctx, Unit(Size_Id::Padding_X)) + unit_to_i32(ctx, Unit(Size_Id::Spacing_X));
    const int32_t left = cell.x - ctx.window_stack.back()->rect.x;
    const int32_t room = ctx.window_bounds.w - left - margin;
    // The detail of a long text sits in a padded panel.
    const int32_t inset = d.detail.size() < long_detail_bytes ? 0 : 2 * margin;
    Layout& l = current_layout(ctx);
    l.max[0] = std::max(l.max[0], cell.x + std::min(widest + inset, room));
}

// The message, then the detail dimmed: as wrapped text, or in a scrolled
// box when it is long or would not fit. The box is 250 pixels high, lower
// when the window's room inside the bounds ends above that
// (`content_bottom`), so the buttons under it stay in view.
void draw_texts(Context& ctx, const Dialog& d, int32_t content_bottom) {
    const Unit fill[] = {Unit(0)};
    make_room_for_words(ctx, d);
    text(ctx, d.message, Font_Id::Font2_Bold);
    if (d.detail.empty()) return;
    // Under the detail: a spacing, the one-pixel rule, a spacing and the buttons.
    const int32_t below = 2 * ctx.style.size(Size_Id::Spacing_Y) + unit_to_i32(ctx, Unit(1)) +
                          ctx.style.size(Size_Id::Height);
    const Layout& column = current_layout(ctx);
    const int32_t room = content_bottom - below - (column.body.y + column.next_row);
    bool boxed = d.detail.size() >= long_detail_bytes;
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font2);
    if (!boxed && font) {
        format_to_lines(font, d.detail, column.body.w, ctx.wrapped_lines);
        boxed = int32_t(ctx.wrapped_lines.size()) * int32_t(font->character_height * ctx.style.line_height) > room;
    }
    push_color(ctx, Color_Id::Text, ctx.style.color(Color_Id::Text_Dim));
    if (!boxed) {
        text(ctx, d.detail, Font_Id::Font2);
    } else {
        const int32_t box_h = std::clamp(room, unit_to_i32(ctx, Unit(40)), unit_to_i32(ctx, Unit(250)));
        const Unit rows[] = {Unit(-box_h)};
        layout(ctx, fill, rows, true);
        const Rect row = layout_peek(ctx);
        // A lowered box keeps its lines rather than its margins.
        const bool lowered = box_h < unit_to_i32(ctx, Unit(250));
        if (lowered) push_size(ctx, Size_Id::Content_Padding_Y, Unit(Size_Id::Padding_Y));
        push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Background2));
        begin_panel(ctx, "text", 0);
        pop_color(ctx);
        text(ctx, d.detail, Font_Id::Font2);
        end_panel(ctx, 0);
        if (lowered) pop_size(ctx);
        draw_border_rounded(ctx, row, ctx.style.color(Color_Id::Divider), ctx.style.size(Size_Id::Corner_Radius),
                            qui_renderer::All_Corners);
    }
    pop_color(ctx);
}

// The button row; returns the answer (a button's index, or `unanswered`
// for a box closed by Escape), nothing while none was given. The row
// narrows its buttons to the room the window has inside the bounds (a large
// UI scale on a small window), never below their labels, so the prompt
// opens inside the window with every answer in view.
std::optional<int64_t> draw_buttons(Context& ctx, const Dialog& d) {
    const int32_t gap = unit_to_i32(ctx, Unit(20)), spacing = ctx.style.size(Size_Id::Spacing_X);
    int32_t button_w = ctx.style.size(Size_Id::Width);
    const int32_t fit = (content_room(ctx, dialog_window_flags)[0] - gap - 3 * spacing) / 3;
    if (fit < button_w) {
        int32_t needed = 0;
        const qui_renderer::Font* font = style_font(ctx, Font_Id::Font_Bold);
        for (const std::string& label : d.buttons)
            needed = std::max(needed, (font ? text_width_font(label, font) : 0) + 2 * ctx.style.size(Size_Id::Padding_X));
        button_w = std::max(fit, needed);
    }
    const Unit widths[] = {Unit(-button_w), Unit(-gap), Unit(-button_w), Unit(-button_w)};
    const Unit heights[] = {Unit(Size_Id::Height)};
    layout(ctx, widths, heights, true);
    bool second = false, third = false;
    if (d.buttons.size() >= 3) third = (button_dim(ctx, d.buttons[2], button_flags) & SUBMITTED) != 0;
    else layout_next(ctx, true);
    layout_next(ctx, true);
    if (d.buttons.size() >= 2) second = (button(ctx, d.buttons[1], {}, button_flags) & SUBMITTED) != 0;
    else layout_next(ctx, true);
    const std::string_view first_label = d.buttons.empty() ? std::string_view() : std::string_view(d.buttons[0]);
    const bool first_clicked = (button_accent(ctx, first_label, {}, button_flags) & SUBMITTED) != 0;
    // The box asks for Return and Escape, alone, as the popup on top: what
    // is drawn after it (a menu, a text edit) never acts on the same stroke.
    if (!ctx.window_stack.empty()) {
        Key_Set keys;
        keys.add(Key::Return);
        keys.add(Key::Escape);
        claim_popup_keys(ctx, *ctx.window_stack.back(), keys);
    }
    const bool enter = take_popup_key(ctx, Key::Return);
    const bool escape = take_popup_key(ctx, Key::Escape);
    if (first_clicked || enter) return 0;
    if (second) return 1;
    if (third) return 2;
    if (escape) return escape_answer(d);
    return std::nullopt;
}

}  // namespace

void show_dialog(Dialog& d, std::string_view title, std::string_view message, std::string_view detail,
                 std::string_view icon, std::span<const std::string_view> buttons, Callback callback,
                 void* user_data, int64_t cancel) {
    if (d.open_pending || d.shown)
        qts::log_warn("Dialog \"{}\" ({}) was replaced by \"{}\" before it was answered", d.title, d.message, title);
    d.title.assign(title);
    d.message.assign(message);
    d.detail.assign(detail);
    d.icon.assign(icon);
    d.buttons.resize(buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) d.buttons[i].assign(buttons[i]);
    d.callback = callback ? callback : no_answer;
    d.user_data = user_data;
    d.cancel = cancel;
    d.open_pending = true;
}

int64_t escape_answer(const Dialog& d) {
    // Only a button that is drawn can be the answer.
    const int64_t shown = int64_t(std::min<size_t>(d.buttons.size(), 3));
    if (d.cancel >= 0 && d.cancel < shown) return d.cancel;
    return d.buttons.size() == 1 ? 0 : unanswered;
}

void dialog_box(Context& ctx, Dialog& d) {
    push_id_ptr(ctx, &d);
    if (d.open_pending) {
        Window* w = get_window_by_id(ctx, get_id_string(ctx, "dialog"), 0);
        w->panel.content_size = {0, 0};
        w->rect = {};
        w->z_index = ++ctx.top_z_index;
        w->open = true;
        w->pending_position = true;
        w->pending_anchor = Anchor::Center;
        w->pending_offset = {0, 0};
        d.open_pending = false;
        d.shown = true;
    }
    d.window_label.assign(d.title);
    d.window_label += "###dialog";
    if (!begin_window(ctx, d.window_label, {0, 0}, {0, 0}, dialog_window_flags)) {
        d.shown = false;
        pop_id(ctx);
        return;
    }
    Window* window = ctx.window_stack.back();

    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font2));
    push_font(ctx, Font_Id::Font_Bold, style_font(ctx, Font_Id::Font2_Bold));
    push_size(ctx, Size_Id::Width, Unit(132));
    push_size(ctx, Size_Id::Height, Unit(32));
    push_size(ctx, Size_Id::Spacing_X, Unit(16));
    push_size(ctx, Size_Id::Spacing_Y, Unit(16));

    const int32_t content_bottom = current_layout(ctx).body.y + content_room(ctx, dialog_window_flags)[1];
    const Unit top_widths[] = {Unit(70), Unit(0)};
    const Unit top_heights[] = {Unit(70)};
    layout(ctx, top_widths, top_heights, true);
    if (!d.icon.empty()) draw_widget_icon(ctx, 0, layout_next(ctx, true), d.icon, 0);
    else layout_span(ctx, 2);
    layout_begin_column(ctx, Unit(), Unit());
    draw_texts(ctx, d, content_bottom);
    layout_end_column(ctx);

    const Unit fill[] = {Unit(0)};
    const Unit thin[] = {Unit(1)};
    layout(ctx, fill, thin, true);
    layout_next(ctx, true);

    const std::optional<int64_t> answer = draw_buttons(ctx, d);
    if (answer) {
        window->open = false;
        d.shown = false;
    }

    pop_size(ctx, 4);
    pop_font(ctx);
    pop_font(ctx);
    end_window(ctx);
    // The answer may ask for the next dialog: this one is closed already.
    if (answer) d.callback(d.user_data, *answer);
    pop_id(ctx);
}

}  // namespace qui_dialog
