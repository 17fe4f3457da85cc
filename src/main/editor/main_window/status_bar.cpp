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
    push_layout(ctx, {cell.x + px, cell.y, cell.w - 2 * px, cell.h});
    layout(ctx, {Unit(0)}, {Unit(0)});
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Small));
    push_size(ctx, Size_Id::Padding_X, Unit(0));

    qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    // What the last export wrote, for a while after it ended: volume files
    // show nowhere else.
    if (!view.export_notice.empty() && ctx.current_time - view.export_end_time < notice_seconds) {
        layout_rect_cut(ctx, 0, Unit(-text_width_font(view.export_notice, font)), Unit(0));
        draw_widget_text_color(ctx, layout_next(ctx, true), view.export_notice,
                               ctx.style.color(Color_Id::Success), Font_Id::Font, NO_TRUNCATE);
        layout_rect_cut(ctx, 0, Unit(12), Unit(0));
        layout_next(ctx, true);
    }

    // The hints panels added this frame, in order.
    const qui_status_bar::Status_Bar& hints = view.hints;
    for (size_t i = 0; i < hints.size(); ++i) {
        const qui_status_bar::Item item = hints[i];
        // The key and what it does are two words: a gap keeps them apart.
        layout_rect_cut(ctx, 0, Unit(-text_width_font(item.label, font)), item.text.empty() ? Unit(0) : Unit(key_gap));
        draw_widget_text_color(ctx, layout_next(ctx, true), item.label, ctx.style.color(Color_Id::Text_Dim),
                               Font_Id::Font, NO_TRUNCATE);
        if (!item.text.empty()) {
            layout_rect_cut(ctx, 0, Unit(-text_width_font(item.text, font)), Unit(0));
            draw_widget_text_color(ctx, layout_next(ctx, true), item.text, ctx.style.color(Color_Id::Dimmer),
                                   Font_Id::Font, NO_TRUNCATE);
        }
        layout_rect_cut(ctx, 0, Unit(12), Unit(0));
        layout_next(ctx, true);
    }

    // The version, right-aligned in the rest; a double-click copies it.
    // The rest of the strip after the hints: the cut cells move its left
    // edge, so its width is taken up to the strip's right edge, where the
    // version must show.
    Rect row = layout_next(ctx, true);
    row.w = std::max(0, std::min(row.w, cell.x + cell.w - px - row.x));
    const int32_t w = text_width_font(version_text, font);
    draw_widget_text_color(ctx, row, version_text, ctx.style.color(Color_Id::Dimmer), Font_Id::Font,
                           ALIGN_RIGHT | NO_TRUNCATE);
    const uint64_t id = get_id_string(ctx, "#status_bar_version");
    const uint64_t copied_id = get_id_string(ctx, "#status_bar_copied_time");
    const Widget_Result r = update_widget(ctx, id, {row.x + row.w - w, row.y, w, row.h}, 0);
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
    pop_layout(ctx);
}

}  // namespace pyrelith
