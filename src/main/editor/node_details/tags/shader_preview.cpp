#include "main/editor/node_details/tags/shader_preview.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith::node_details {

namespace ps = pyrelith_simulator;

namespace {

void finalize_view(qui::Context* ctx, void* object) {
    auto& s = *static_cast<Shader_View_State*>(object);
    const qui_renderer::Renderer& r = ctx->renderer;
    if (s.texture && r.backend) r.backend->texture_destroy(r.ctx, s.texture);
    s.texture = nullptr;
}

int32_t pixels_of(qui::Unit u) { return u.tag == qui::Unit::Tag::Pixels ? std::max(u.pixels, 0) : 0; }

int32_t scaled(const qui::Context& ctx, int32_t px) {
    return std::max(int32_t(std::lround(double(px) * ctx.style.scale)), 1);
}

}  // namespace

void shader_view_widget(qui::Context& ctx, std::string_view id, qui::Unit width, qui::Unit height, double time,
                        ps::Program_Type program, ps::Context* sim, const std::array<double, 10>& params) {
    qui::push_id_string(ctx, id);
    auto [s, existed] = qui::get_state_object_by_id<Shader_View_State>(ctx, qui::get_id_string(ctx, id), finalize_view);
    const int32_t w = pixels_of(width), h = pixels_of(height);
    const qui_renderer::Renderer& r = ctx.renderer;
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

    const qui::Rect a = qui::layout_next(ctx, true);
    qui::layout_push_next(ctx, {a.x, a.y, scaled(ctx, w), scaled(ctx, h)});
    const qui::Rect rect = qui::layout_next(ctx, true);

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
    if (sim && handle && sim->textures[size_t(ps::Texture_Name::Curve_Array_Texture)].current_handle) {
        ps::texture_bind_texture(*sim, ps::Texture_Name::Curve_Array_Texture, 0, 0);
        glBindImageTexture(0, GLuint(handle), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
        ps::set_uniform_f32(*sim, program, "time_in_seconds", float(time));
        ps::set_uniform_i32(*sim, program, "width", s->width);
        ps::set_uniform_i32(*sim, program, "height", s->height);
        char name[8];
        for (int i = 0; i < 10; ++i) {
            std::snprintf(name, sizeof name, "p%d", i);
            ps::set_uniform_f32(*sim, program, name, float(params[size_t(i)]));
        }
        ps::execute_compute(*sim, program, uint32_t(s->width), uint32_t(s->height), 1, true);
    }
    qui::pop_id(ctx);
}

}  // namespace pyrelith::node_details
