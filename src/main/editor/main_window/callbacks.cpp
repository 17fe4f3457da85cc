/*
 * Holds callbacks that act only through the `Editor_Operations` or the context they are given, so
 * they keep no state of their own, and draws the clickable tour entry, which checks for its click
 * after drawing.
 */
#include "main/editor/main_window/callbacks.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"

namespace pyrelith {

void quit_action(Editor_Operations& ops) { ops.quit(); }

void update_action(Editor_Operations& ops) { ops.start_updater(); }

void ignore_answer(Editor_Operations&, int64_t) {}

void texture_state_finalizer(qui::Context* ctx, void* udata) {
    auto* state = static_cast<Texture_State*>(udata);
    // `texture` is null when the image was never made, so there is nothing to destroy.
    if (!ctx || !state || !state->texture) return;
    const qui_renderer::Renderer& r = ctx->renderer;
    if (r.backend && r.backend->texture_destroy) r.backend->texture_destroy(r.ctx, state->texture);
}

void onboarding_panel_item(qui::Context& ctx, Editor_Operations& ops, std::string_view title, std::string_view icon,
                           qui_onboarding::Sequence tour) {
    using namespace qui;
    const Widget w = widget(ctx, title, HAND_CURSOR);
    push_clip_rect(ctx, w.rect, true, 0);
    const bool lit = ctx.hover_id == w.id || ctx.active_id == w.id;
    draw_rect(ctx, w.rect, lit ? qui_renderer::Color{0x40, 0x35, 0x89, 0xFF} : ctx.style.color(Color_Id::Background3));
    // The icon takes a square as wide as the row is high: in a 300 x 40 row it covers 40 x 40, and
    // the title gets the remaining 260.
    const Rect square{w.rect.x, w.rect.y, w.rect.h, w.rect.h};
    draw_rect(ctx, square, {0, 0, 0, 0x1E});
    draw_widget_icon(ctx, w.id, square, icon, 0);
    push_size(ctx, Size_Id::Padding_X, Unit(16));
    draw_widget_text_color(ctx, {square.x + square.w, w.rect.y, w.rect.w - square.w, w.rect.h}, label_text(title),
                           ctx.style.color(Color_Id::Text), Font_Id::Font, 0);
    pop_size(ctx);
    pop_clip(ctx);
    if (w.result & LEFT_CLICK) ops.start_tour(tour);
}

}  // namespace pyrelith
