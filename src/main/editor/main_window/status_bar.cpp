#include "main/editor/main_window/status_bar.hpp"

#include "main/project/version.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/tooltips.hpp"

#include <algorithm>

namespace pyrelith {

namespace {

constexpr double copied_seconds = 2.0;
constexpr double notice_seconds = 10.0;
constexpr int32_t key_gap = 5;  // between a hint's key and its text (scaled)

}  // namespace

void ui_status_bar(qui::Context& ctx, const Status_Bar_View& view) {
    using namespace qui;
    const Rect cell = layout_next(ctx, true);
    const int32_t px = ctx.style.size(Size_Id::Padding_X);
    const Rect strip{cell.x + px, cell.y, std::max(0, cell.w - 2 * px), cell.h};
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Small));
    push_size(ctx, Size_Id::Padding_X, Unit(0));
    qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    const auto width_of = [&](std::string_view t) { return font ? text_width_font(t, font) : 0; };

    // The version keeps the right end; what is left of the strip holds the
    // export notice and the hints in order. A hint shows whole or not at
    // all: it belongs to what the pointer is on, so moving the pointer onto
    // a hint cut short to read it in a tooltip would take the hint away.
    // The first hint that does not fit whole is left out and nothing
    // follows it. The notice, which stays while the pointer moves, may be
    // shortened to an ellipsis when its first word still shows (and reads
    // whole in the cut text's tooltip). No text runs over the version or
    // past the strip.
    const int32_t w = std::min(width_of(version_text), strip.w);
    const Rect version_cell{strip.x + strip.w - w, strip.y, w, strip.h};
    const int32_t end = version_cell.x - unit_to_i32(ctx, Unit(12));
    const int32_t dots = width_of("...");
    int32_t x = strip.x;
    bool full = false;
    // The least of `text` worth drawing: all of it, or its first word and
    // an ellipsis.
    const auto least = [&](std::string_view text) {
        const int32_t whole = width_of(text);
        const size_t blank = text.find(' ');
        return blank == std::string_view::npos ? whole : std::min(whole, width_of(text.substr(0, blank)) + dots);
    };
    // Whether `need` more pixels fit at the pen; once one piece does not,
    // the strip is full.
    const auto room_for = [&](int32_t need) {
        full = full || x + need > end;
        return !full;
    };
    // Draws `text` at the pen, shortened to the room left, and moves on.
    const auto put = [&](std::string_view text, qui_renderer::Color color, int32_t gap_after) {
        const int32_t room = end - x, tw = width_of(text);
        draw_widget_text_color(ctx, {x, strip.y, std::min(tw, room), strip.h}, text, color, Font_Id::Font, 0);
        if (tw > room) full = true;
        x += tw + gap_after;
    };
    // A failing autosave, for as long as it fails: the user must not
    // believe the work is kept. Then what the last export wrote, for a while
    // after it ended: volume files show nowhere else.
    const int32_t item_gap = unit_to_i32(ctx, Unit(12));
    if (!view.recovery_notice.empty() && room_for(least(view.recovery_notice)))
        put(view.recovery_notice, ctx.style.color(Color_Id::Error), item_gap);
    if (!view.export_notice.empty() && ctx.current_time - view.export_end_time < notice_seconds &&
        room_for(least(view.export_notice)))
        put(view.export_notice, ctx.style.color(view.export_stopped ? Color_Id::Attention : Color_Id::Success), item_gap);
    // The hints panels added this frame, in order; the key and what it does
    // are two words, a gap keeps them apart.
    const qui_status_bar::Status_Bar& hints = view.hints;
    for (size_t i = 0; i < hints.size() && !full; ++i) {
        const qui_status_bar::Item item = hints[i];
        if (item.text.empty()) {
            if (room_for(width_of(item.label))) put(item.label, ctx.style.color(Color_Id::Text_Dim), item_gap);
            continue;
        }
        const int32_t after_key = unit_to_i32(ctx, Unit(key_gap));
        if (!room_for(width_of(item.label) + after_key + width_of(item.text))) break;
        put(item.label, ctx.style.color(Color_Id::Text_Dim), after_key);
        put(item.text, ctx.style.color(Color_Id::Dimmer), item_gap);
    }

    // The version, right-aligned; a double-click copies it.
    draw_widget_text_color(ctx, version_cell, version_text, ctx.style.color(Color_Id::Dimmer), Font_Id::Font, 0);
    const Rect row = version_cell;
    const uint64_t id = get_id_string(ctx, "#status_bar_version");
    const uint64_t copied_id = get_id_string(ctx, "#status_bar_copied_time");
    const Widget_Result r = update_widget(ctx, id, row, 0);
    if ((r & LEFT_CLICK) && ctx.io.click_count == 2) {
        if (ctx.io.set_clipboard) ctx.io.set_clipboard(ctx.io.udata, version_text);
        set_state(ctx, copied_id, Basic::of_f64(ctx.current_time));
    }
    const Basic copied = get_state(ctx, copied_id, Basic{});
    if (copied.tag == Basic::Tag::F64 && ctx.current_time - copied.f < copied_seconds) {
        push_size(ctx, Size_Id::Padding_X, Unit(8));
        push_color(ctx, Color_Id::Tooltip_Background, ctx.style.color(Color_Id::Success));
        push_color(ctx, Color_Id::Text, ctx.style.color(Color_Id::White));
        push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Bold));
        tooltip_text(ctx, "Copied!", {}, true);
        pop_font(ctx);
        pop_color(ctx);
        pop_color(ctx);
        pop_size(ctx);
    }

    // Every hint lives for one frame; the list keeps its storage.
    view.hints.clear();
    pop_size(ctx);
    pop_font(ctx);
}

}  // namespace pyrelith
