/*
 * Bakes a power curve between two colours into a row of texels and draws it as a textured strip
 * over a checkerboard. The UI context keeps one state object per ramp id, holding the texture and
 * the parameters it was baked from. A ramp is baked when its state is new and again when the
 * parameters differ from the recorded ones; the finalizer destroys the texture.
 */
#include "main/editor/node_details/tags/color_ramps.hpp"

#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"

#include <cmath>
#include <cstring>

namespace pyrelith::node_details {

namespace {

uint8_t to_byte(double v) {
    const double s = v * 255.0;
    if (!(s > 0)) return 0;  // NaN too
    if (s >= 255) return 255;
    // Both limits are tested before this cast, as a double outside the range of uint8_t has no
    // defined conversion. 0.5 gives 127.5 and ends as 127.
    return uint8_t(s);
}

}  // namespace

void color_ramp_bake(const Color_Ramp_Params& p, std::array<uint8_t, color_ramp_texels * 4>& out) {
    for (int32_t i = 0; i < color_ramp_texels; ++i) {
        // t stops at 511 / 512, about 0.998, so the last texel falls just short of the high
        // colour.
        const double t = double(i) / color_ramp_texels;
        for (size_t c = 0; c < 3; ++c) {
            // At texel 256 t is 0.5; exponent 2 gives w = 0.25, and from low 0 to high 1 that is
            // 63.75, stored as 63. A negative exponent makes w infinite at t = 0, and to_byte
            // still returns a byte for what follows.
            const double w = std::pow(t, p.exponents[c]);
            out[size_t(i) * 4 + c] = to_byte((1 - w) * p.low[c] + w * p.high[c]);
        }
        out[size_t(i) * 4 + 3] = 255;
    }
}

bool color_ramp_params_differ(const Color_Ramp_Params& a, const Color_Ramp_Params& b) {
    // Nine doubles leave no padding, so the bytes are the values; a new field must keep it so. A
    // NaN equals itself here and does not force a bake in each frame.
    return std::memcmp(&a, &b, sizeof(Color_Ramp_Params)) != 0;
}

namespace {

void finalize_ramp(qui::Context* ctx, void* object) {
    auto& s = *static_cast<Color_Ramp_State*>(object);
    const qui_renderer::Renderer& r = ctx->renderer;
    // Without a backend there is nothing to destroy it with; the pointer is cleared either way.
    if (s.texture && r.backend) r.backend->texture_destroy(r.ctx, s.texture);
    s.texture = nullptr;
}

qui_renderer::Image ramp_image(const std::array<uint8_t, color_ramp_texels * 4>& texels) {
    return {color_ramp_texels, 1, qui_renderer::Channel_Kind::RGBA, texels};
}

}  // namespace

void color_ramp(qui::Context& ctx, std::string_view id, const std::array<double, 3>& low,
                const std::array<double, 3>& high, const std::array<double, 3>& exponents) {
    qui::push_id_string(ctx, id);
    const Color_Ramp_Params params{low, high, exponents};
    const qui_renderer::Renderer& r = ctx.renderer;
    auto [s, existed] =
        qui::get_state_object_by_id<Color_Ramp_State>(ctx, qui::get_id_string(ctx, "##color_ramp_ctx"), finalize_ramp);
    // Reused across frames and ramps: only the main thread draws.
    static std::array<uint8_t, color_ramp_texels * 4> texels;
    if (!existed) {
        color_ramp_bake(params, texels);
        if (r.backend)
            s->texture = r.backend->texture_create(r.ctx, ramp_image(texels), qui_renderer::Texture_Filter::NEAREST,
                                                   qui_renderer::Texture_Wrap::CLAMP, "UI: Color Ramp");
        s->params = params;
    }
    const bool changed = color_ramp_params_differ(s->params, params);

    const qui::Rect a = qui::layout_next(ctx, true);
    qui::layout_push_next(ctx, {a.x, a.y, a.w, a.h * 2});
    const qui::Rect b = qui::layout_next(ctx, true);
    const qui::Rect rect{b.x, b.y, b.w, b.h / 2};

    qui_renderer::Texture_Id tid = 0;
    const bool referenced = s->texture && r.backend && r.backend->texture_reference(r.ctx, s->texture, &tid);
    qui::push_clip_rect(ctx, {rect.x + 1, rect.y, rect.w - 2, rect.h}, true, qui::SQUARE);
    qui_renderer::add_color_rect_with_alpha_checkerboard(
        qui::begin_draw(ctx), {0, 0, 0, 0}, {qui_renderer::Color{204, 204, 204, 255}, qui_renderer::Color{128, 128, 128, 255}},
        {float(rect.x), float(rect.y)}, {float(rect.w), float(rect.h)}, float(rect.h) / 3.0f, {0, 0});
    qui::pop_clip(ctx);
    if (referenced) {
        qui::push_clip_rect(ctx, rect, true, qui::SQUARE);
        qui::draw_rect_textured(ctx, rect, tid, {255, 255, 255, 255}, {0, 0}, {1, 1});
        qui::pop_clip(ctx);
    }

    if (changed) {
        color_ramp_bake(params, texels);
        if (s->texture && r.backend) r.backend->texture_update(r.ctx, s->texture, ramp_image(texels));
        // Recorded even when there is no texture, otherwise the same change would be baked again
        // in the next frame.
        s->params = params;
    }
    qui::pop_id(ctx);
}

}  // namespace pyrelith::node_details
