#include "qui/debug_panel/debug_panel.hpp"

#include "qio/qio.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace qui_debug_panel {

using qui::Color_Id;
using qui::Unit;

namespace {

void rows_of_14(qui::Context& ctx) {
    const Unit fill[] = {Unit(0)};
    const Unit rows[] = {Unit(14)};
    qui::layout(ctx, fill, rows, true);
}

int32_t scaled_at_least_1(const qui::Context& ctx, double px) {
    return std::max(1, int32_t(std::lround(px * ctx.style.scale)));
}

// The row's label, dotted to the end of its cell, in the dim text colour.
void dim_dotted_label(qui::Context& ctx, std::string_view label) {
    qui::push_color(ctx, Color_Id::Text, ctx.style.color(Color_Id::Text_Dim));
    qui::label_dotted(ctx, qui::label_text(label));
    qui::pop_color(ctx);
}

}  // namespace

Debug_Panel_State& begin(qui::Context& ctx, std::string_view path) {
    const uint64_t key = qui::get_id_string(ctx, "#debug_obj");
    const qui::Basic stored = qui::get_state(ctx, key, qui::Basic());
    Debug_Panel_State* state = nullptr;
    if (stored.tag == qui::Basic::Tag::Pointer && stored.p) {
        state = static_cast<Debug_Panel_State*>(stored.p);
    } else {
        void* bytes = qui::arena_alloc(ctx.arena, sizeof(Debug_Panel_State), alignof(Debug_Panel_State));
        state = new (bytes) Debug_Panel_State{};
        qui::set_state(ctx, key, qui::Basic::of_pointer(state));
        ctx.finalizers.push_back({write_file_callback, state});
        state->path = new std::string(path);
        if (auto* files = static_cast<qio::Context*>(ctx.qio_ctx)) {
            if (const auto data = qio::read_entire_file(*files, path)) {
                const size_t n = std::min(data->size(), section_count);
                // Only the lowest bit is ever flipped by a click, so any
                // other non-zero byte would stay expanded for good; keep 0/1.
                for (size_t i = 0; i < n; ++i) state->section_open[i] = (*data)[i] != 0 ? 1 : 0;
            }
        }
    }
    state->section_index = 0;
    return *state;
}

void write_file_callback(qui::Context* ctx, void* udata) {
    auto* state = static_cast<Debug_Panel_State*>(udata);
    if (ctx && ctx->qio_ctx && state->path) {
        // A failed write leaves the old file; nothing to tell anyone at shutdown.
        (void)qio::write_entire_file(*static_cast<qio::Context*>(ctx->qio_ctx), *state->path, state->section_open);
    }
    delete state->path;
    state->path = nullptr;
}

bool header(qui::Context& ctx, Debug_Panel_State& state, std::string_view label) {
    const Unit fill[] = {Unit(0)};
    const Unit row[] = {Unit(30)};
    qui::layout(ctx, fill, row, true);
    const qui::Rect cell = qui::layout_next(ctx, true);
    // As wide as any panel whatever the indentation; the clip cuts it.
    const qui::Rect band{cell.x - 10000, cell.y, cell.w + 20000, cell.h};
    const uint64_t id = qui::get_id_string(ctx, label);
    const qui::Widget_Result r = qui::update_widget(ctx, id, band, 0);

    // Headers past the table have no byte: shown collapsed, clicks ignored.
    uint8_t* slot = state.section_index >= 0 && state.section_index < int64_t(section_count)
                        ? &state.section_open[size_t(state.section_index)]
                        : nullptr;
    if (slot && (r & qui::LEFT_CLICK)) *slot ^= 1;
    const bool open = slot && *slot != 0;

    qui::draw_rect(ctx, band, ctx.style.color(Color_Id::Background3));
    const bool lit = ctx.hover_id == id || ctx.active_id == id;
    const auto color = ctx.style.color(lit ? Color_Id::Text : Color_Id::Text_Dim);
    const int32_t d = scaled_at_least_1(ctx, 2);
    qui::draw_widget_text_icon(ctx, id, {cell.x, cell.y + d, cell.w, cell.h - 2 * d}, qui::label_text(label),
                               open ? "minimize_cell" : "expand_cell", color, qui::Font_Id::Font, 0);

    rows_of_14(ctx);
    ++state.section_index;
    return open;
}

void horizontal_divider(qui::Context& ctx) {
    const Unit fill[] = {Unit(0)};
    qui::layout(ctx, fill, {}, true);
    const qui::Rect cell = qui::layout_next(ctx, true);
    const int32_t t = ctx.style.size(qui::Size_Id::Divider);
    qui::draw_rect(ctx, {cell.x, cell.y + (cell.h - t) / 2, cell.w, t}, ctx.style.color(Color_Id::Dimmer));
    rows_of_14(ctx);
}

namespace {
// The label column: `width` scaled pixels, or a little over half a narrow
// panel, so the values keep room inside it.
Unit label_column(qui::Context& ctx, int32_t width) {
    const int32_t body = qui::current_layout(ctx).body.w;
    return Unit(-std::max(1, std::min(qui::unit_to_i32(ctx, Unit(width)), body * 11 / 20)));
}
}  // namespace

void label_value(qui::Context& ctx, std::string_view label, std::string_view value) {
    const Unit cols[] = {label_column(ctx, 180), Unit(0)};
    qui::layout(ctx, cols, {}, true);
    dim_dotted_label(ctx, label);
    const qui::Rect cell = qui::layout_next(ctx, true);
    qui::draw_widget_text_color(ctx, cell, value, ctx.style.color(Color_Id::Text), qui::Font_Id::Font, 0);
}

void label_checkbox(qui::Context& ctx, std::string_view label, bool* value) {
    const Unit cols[] = {label_column(ctx, 120), Unit(0)};
    qui::layout(ctx, cols, {}, true);
    dim_dotted_label(ctx, label);
    const qui::Widget w = qui::widget(ctx, label, 0);
    if (value && (w.result & qui::LEFT_CLICK)) *value = !*value;
    const bool on = value && *value;
    const qui::Rect box{w.rect.x + scaled_at_least_1(ctx, 1), w.rect.y, ctx.style.size(qui::Size_Id::Checkbox_Size),
                        w.rect.h};
    qui::draw_widget_icon(ctx, w.id, box, on ? "checkbox_true" : "checkbox_false", 0);
}

std::string human_size_bytes(uint64_t bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes);
    size_t unit = 0;
    while (v >= 1024 && unit < 4) {
        v /= 1024;  // exact: a power of two
        ++unit;
    }
    // Every quotient has at most 40 binary fraction digits, so 60 decimals
    // print it exactly and cutting after two truncates toward zero.
    char buf[128];
    const int n = std::snprintf(buf, sizeof buf, "%.60f", v);
    std::string_view text(buf, size_t(std::max(n, 0)));
    const size_t dot = text.find('.');
    if (dot != std::string_view::npos) text = text.substr(0, dot + 3);
    std::string out(text);
    out += ' ';
    out += units[unit];
    return out;
}

}  // namespace qui_debug_panel
