/*
 * Keeps one texture per widget id, shows it in the layout over a checkerboard and then runs a
 * compute program that writes into it. The state object found through the id carries the texture
 * from frame to frame and is rebuilt when the requested size changes. Without a backend or a
 * usable size there is no texture, and just the checkerboard is drawn.
 */
#include "main/editor/node_details/tags/shader_preview.hpp"

#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith::node_details {

namespace {

// Given to the state store as the finalizer, because the state holds a raw texture pointer that
// the backend has to destroy.
void finalize_view(qui::Context* ctx, void* object) {
    auto& s = *static_cast<Shader_View_State*>(object);
    const qui_renderer::Renderer& r = ctx->renderer;
    if (s.texture && r.backend) r.backend->texture_destroy(r.ctx, s.texture);
    s.texture = nullptr;
}

// Units other than pixels count as 0, which leaves the widget without a texture.
int32_t pixels_of(qui::Unit u) { return u.tag == qui::Unit::Tag::Pixels ? std::max(u.pixels, 0) : 0; }

// The minimum of 1 also keeps the division by full_w below valid.
int32_t scaled(const qui::Context& ctx, int32_t px) {
    return std::max(int32_t(std::lround(double(px) * ctx.style.scale)), 1);
}

}  // namespace

void shader_view_widget(qui::Context& ctx, std::string_view id, qui::Unit width, qui::Unit height, double time,
                        Preview_Program program, pyrelith_simulator::Context* sim,
                        const std::array<double, 10>& params) {
    qui::push_id_string(ctx, id);
    auto [s, existed] = qui::get_state_object_by_id<Shader_View_State>(ctx, qui::get_id_string(ctx, id), finalize_view);
    const int32_t w = pixels_of(width), h = pixels_of(height);
    const qui_renderer::Renderer& r = ctx.renderer;
    // The texture has the unscaled size, so a change of style scale alters the picture on screen
    // but does not recreate it.
    if (!existed || s->width != w || s->height != h) {
        if (s->texture && r.backend) r.backend->texture_destroy(r.ctx, s->texture);
        s->texture = nullptr;
        if (r.backend && w > 0 && h > 0)
            s->texture = r.backend->texture_create(r.ctx, {w, h, qui_renderer::Channel_Kind::RGBA, {}},
                                                   qui_renderer::Texture_Filter::LINEAR,
                                                   qui_renderer::Texture_Wrap::CLAMP, "");
        s->width = w;
        s->height = h;
    }

    // Narrowed (the picture with it) where the row ends before its width.
    const qui::Rect a = qui::layout_next(ctx, true);
    const qui::Layout& l = qui::current_layout(ctx);
    const int32_t full_w = scaled(ctx, w), full_h = scaled(ctx, h);
    const int32_t shown_w = std::clamp(l.body.x + l.body.w - a.x, 1, full_w);
    // Height shrinks in proportion: 256 x 64 with 128 px left in the row becomes 128 x 32. The
    // product is taken in 64 bits so that it cannot overflow.
    qui::layout_push_next(ctx, {a.x, a.y, shown_w, std::max(1, int32_t(int64_t(full_h) * shown_w / full_w))});
    const qui::Rect rect = qui::layout_next(ctx, true);

    // The id is used for drawing only if texture_reference succeeded.
    qui_renderer::Texture_Id tid = 0;
    const bool referenced = s->texture && r.backend && r.backend->texture_reference(r.ctx, s->texture, &tid);
    qui::push_clip_rect(ctx, {rect.x + 1, rect.y, rect.w - 2, rect.h}, true, qui::SQUARE);
    qui_renderer::add_color_rect_with_alpha_checkerboard(
        qui::begin_draw(ctx), {0, 0, 0, 0},
        {qui_renderer::Color{204, 204, 204, 255}, qui_renderer::Color{128, 128, 128, 255}},
        {float(rect.x), float(rect.y)}, {float(rect.w), float(rect.h)}, float(rect.h) / 3.0f, {0, 0});
    qui::pop_clip(ctx);
    if (referenced) {
        qui::push_clip_rect(ctx, rect, true, qui::SQUARE);
        // The texture's first row is the bottom of the picture.
        qui::draw_rect_textured(ctx, rect, tid, {255, 255, 255, 255}, {0, 1}, {1, 0});
        qui::pop_clip(ctx);
    }

    const uint64_t handle = s->texture && r.backend ? r.backend->texture_handle(r.ctx, s->texture) : 0;
    // The program gets the texel size, not the size on screen.
    if (sim && handle) run_preview_program(*sim, program, uint32_t(handle), s->width, s->height, time, params);
    qui::pop_id(ctx);
}

}  // namespace pyrelith::node_details
