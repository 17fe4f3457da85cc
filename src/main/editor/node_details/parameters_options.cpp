#include "main/editor/node_details/parameters_options.hpp"

#include "main/editor/node_details/value_widgets.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

int32_t scaled(const qui::Context& ctx, double px) {
    return int32_t(std::lround(px * ctx.style.scale));
}

// The four columns every parameter row uses: cycler, label, spacer, value.
// Where the row leaves a value less than its least beside the label column,
// the value goes on the next line (`begin_parameter_rows`), and the name `name`
// takes the room of the line before it is cut.
void tag_row_layout(qui::Context& ctx, std::string_view name = {}) {
    int32_t label_w = tag_label_width(ctx);
    if (!name.empty()) {
        const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
        const int32_t line = qui::current_layout(ctx).body.w - qui::unit_to_i32(ctx, Unit(14)) - spacing;
        const int32_t spacer = qui::unit_to_i32(ctx, Unit(4)) + 2 * spacing;
        if (line - label_w - spacer < qui::least_value_width(ctx)) {
            const qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font);
            const int32_t name_w =
                (font ? qui::text_width_font(name, font) : 0) + 2 * ctx.style.size(qui::Size_Id::Padding_X);
            label_w = std::max(label_w, std::min(name_w, line - spacer));
        }
    }
    qui::layout(ctx, {Unit(14), Unit(-label_w), Unit(4), Unit(418)}, {}, true);
}

}  // namespace

int32_t tag_label_width(qui::Context& ctx) { return fitted_label_width(ctx, 184, 66); }

int32_t rows_least_width(const qui::Context& ctx) {
    const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
    return qui::unit_to_i32(ctx, Unit(22)) + qui::least_name_width(ctx) + qui::unit_to_i32(ctx, Unit(66)) +
           2 * spacing;
}

void begin_parameter_rows(qui::Context& ctx, qui::Window_Flags flags) {
    const qui::Style& st = ctx.style;
    // Room beside a vertical scroll bar: the rows mostly scroll.
    const int32_t room = qui::layout_peek(ctx).w - st.size(qui::Size_Id::Scrollbar_Size);
    const int32_t padding = st.size(qui::Size_Id::Content_Padding_X);
    int32_t margin[] = {padding};
    qui::shrink_margins(margin, rows_least_width(ctx), room);
    // A spacing's width stays: a value's sub-label letter, centred on its
    // narrow cell at a line's start, reaches that far past it.
    margin[0] = std::max(margin[0], std::min(padding, st.size(qui::Size_Id::Spacing_X)));
    qui::push_size(ctx, qui::Size_Id::Content_Padding_X, Unit(-margin[0]));
    qui::begin_panel(ctx, "#parameters", flags);
    qui::pop_size(ctx);
    qui::layout_keep_inside(ctx, qui::least_value_width(ctx));
}

void tag_value_cell(qui::Context& ctx, int32_t width, int values) {
    const int32_t least = std::max(1, values) * qui::least_value_width(ctx);
    qui::layout(ctx, {Unit(width)}, {}, qui::layout_room(ctx) < std::min(least, qui::unit_to_i32(ctx, Unit(width))));
}

qui::Rect parameter_label(qui::Context& ctx, std::string_view text) {
    tag_row_layout(ctx, text);
    qui::layout_next(ctx);
    const qui::Rect label_rect = qui::layout_peek(ctx);
    qui::label_dotted(ctx, text);
    // The label's own id, so that a tooltip the caller attaches next is the label's.
    qui::update_widget(ctx, qui::get_id_string(ctx, "#label"), label_rect, 0);
    ctx.last_rect = label_rect;
    return qui::layout_next(ctx);
}

qui::Rect skip_label_space(qui::Context& ctx) {
    tag_row_layout(ctx);
    qui::layout_next(ctx);
    qui::layout_next(ctx);
    return qui::layout_next(ctx);
}

bool label_message(qui::Context& ctx, std::string_view prefix, std::string_view text, qui::Color_Id color) {
    if (!text.starts_with(prefix)) return false;
    parameter_label(ctx, "");
    const qui::Rect cell = qui::layout_next(ctx);
    qui::draw_widget_text_color(ctx, cell, text.substr(prefix.size()), ctx.style.color(color), qui::Font_Id::Font, 0);
    return true;
}

void sublabel(qui::Context& ctx, std::string_view text) {
    qui::Rect cell = qui::layout_next(ctx);
    const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
    cell.x -= 2 * spacing;
    cell.w += 4 * spacing;
    qui::draw_widget_text_color(ctx, cell, text, ctx.style.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font,
                                qui::ALIGN_CENTER | qui::NO_TRUNCATE);
}

bool collapsable_header(qui::Context& ctx, std::string_view text, bool forced) {
    qui::layout(ctx, {Unit(0)}, {Unit(34)}, true);
    const qui::Rect cell = qui::layout_next(ctx);
    const uint64_t id = qui::get_id_string(ctx, text);
    // The whole band reacts, whatever the panel's horizontal extent.
    const qui::Rect band{cell.x - 10000, cell.y, cell.w + 20000, cell.h};
    const qui::Widget_Result result = qui::update_widget(ctx, id, band, qui::HAND_CURSOR);

    const bool stored = qui::get_state(ctx, id, qui::Basic::of_bool(true)).b;
    qui::draw_rect(ctx, band, ctx.style.color(qui::Color_Id::Background3));
    const bool lit = ctx.hover_id == id || ctx.active_id == id;
    const qui::Color_Id text_color = lit ? qui::Color_Id::Text : qui::Color_Id::Text_Dim;

    const bool clicked = (result & qui::LEFT_CLICK) != 0;
    const bool open = clicked != (forced ? true : stored);
    qui::set_state(ctx, id, qui::Basic::of_bool(open));

    const int32_t inset = scaled(ctx, 2);
    const qui::Rect text_rect{cell.x, cell.y + inset, cell.w, cell.h - 2 * inset};
    qui::draw_widget_text_icon(ctx, id, text_rect, qui::label_text(text), open ? "minimize_cell" : "expand_cell",
                               ctx.style.color(text_color), qui::Font_Id::Font, 0);

    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Height)}, true);
    return forced ? stored : open;
}

namespace {

// Returns the rect of the last line drawn. `below` is the height the caller
// draws under the text (a button), kept inside the panel's view with it.
qui::Rect empty_block(qui::Context& ctx, std::string_view icon, std::string_view text, int32_t below = 0) {
    qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
    const qui::Rect area = qui::layout_next(ctx);
    // Wrapped to the panel when it is narrower than the usual column.
    const int32_t wrap = std::max(1, std::min(scaled(ctx, 320), area.w - 2 * ctx.style.size(qui::Size_Id::Padding_X)));
    qui::format_to_lines(qui::style_font(ctx, qui::Font_Id::Font), text, wrap, ctx.wrapped_lines);
    const int32_t line_h = scaled(ctx, 18);
    const int32_t text_h = int32_t(ctx.wrapped_lines.size()) * line_h;
    // A short panel (a large scale, a small window) gives its room to the
    // words first: the icon shrinks to what they leave, and goes where it
    // would be too small to tell.
    int32_t icon_h = std::min(scaled(ctx, 160), area.h - text_h - below);
    if (icon_h < scaled(ctx, 24)) icon_h = 0;
    // Centred in the panel; from its top when the panel is shorter (the
    // panel scrolls to the rest), never over the header above it.
    int32_t y = area.y + std::max(0, (area.h - (icon_h + text_h + below)) / 2);
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
    // Each piece goes through the layout so that the panel's content, and
    // so its scroll range, holds it.
    const auto place = [&](int32_t h) {
        qui::layout_push_next(ctx, {area.x, y, area.w, h});
        y += h;
        return qui::layout_next(ctx);
    };
    qui::Rect last{area.x, y, area.w, 0};
    if (icon_h > 0) {
        last = place(icon_h);
        qui::draw_widget_icon_fitted(ctx, last, icon);
    }
    const qui_renderer::Color dim = ctx.style.color(qui::Color_Id::Text_Dim);
    const bool recording = qui::recording_for_tests(ctx);
    if (recording) [[unlikely]]
        qui::push_id_string(ctx, "#notice");
    for (size_t i = 0; i < ctx.wrapped_lines.size(); ++i) {
        std::string_view line = ctx.wrapped_lines[i];
        while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.remove_suffix(1);
        last = place(line_h);
        qui::draw_widget_text_color(ctx, last, line, dim, qui::Font_Id::Font, qui::ALIGN_CENTER);
        // Each line as the part of it the panel shows, for a driven test.
        if (recording) [[unlikely]] {
            const uint64_t id = qui::get_id_int(ctx, i);
            qui::name_for_tests(ctx, id, line, "notice");
            qui::test_state_widget(ctx, id, last, qui::DISABLED);
        }
    }
    if (recording) [[unlikely]]
        qui::pop_id(ctx);
    qui::pop_size(ctx);
    return last;
}

}  // namespace

void parameters_empty(qui::Context& ctx, std::string_view icon, std::string_view text) {
    empty_block(ctx, icon, text);
}

void no_search_results(qui::Context& ctx, std::string& search) {
    char message[512];
    std::snprintf(message, sizeof message, "No parameters on this node match the search term \"%.*s\"",
                  int(std::min<size_t>(search.size(), 400)), search.data());
    const int32_t h = ctx.style.size(qui::Size_Id::Height);
    const qui::Rect last = empty_block(ctx, "no_search_results", message, ctx.style.size(qui::Size_Id::Spacing_Y) + h);

    const int32_t w = scaled(ctx, 90);
    const qui::Rect rect{last.x + (last.w - w) / 2, last.y + last.h + ctx.style.size(qui::Size_Id::Spacing_Y), w, h};
    qui::layout_push_next(ctx, rect);
    if (qui::button(ctx, "Clear Search", {}, qui::ALIGN_CENTER | qui::HAND_CURSOR) & qui::LEFT_CLICK) search.clear();
}

}  // namespace pyrelith::node_details
