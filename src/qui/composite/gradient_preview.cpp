/*
 * Draws a gradient as a widget by baking its colours into one row of a texture kept per UI
 * context. gradient_preview passes the gradient to get_texture_from_cache, which looks it up by
 * hash and, on a miss, rewrites the least recently used row of the pixel copy and uploads it.
 * draw_gradient_texture then lays that row over a checkerboard, which shows alone when there is no
 * texture to sample.
 */
#include "qui/composite/gradient_preview.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/style.hpp"
#include "qui/widgets/colorpicker.hpp"

namespace qui_color_gradient {

using namespace qui;
using qui_renderer::Color;

namespace {

constexpr std::array<Color, 2> checker_colors{Color{204, 204, 204, 255}, Color{128, 128, 128, 255}};

// Finalizer of the cache's state object: pixels and slots are part of that object, so only the
// texture has to be released through the backend.
void destroy_texture(Context* ctx, void* object) {
    auto* cache = static_cast<Texture_Cache*>(object);
    const qui_renderer::Renderer& r = ctx->renderer;
    if (cache->texture && r.backend) r.backend->texture_destroy(r.ctx, cache->texture);
    cache->texture = nullptr;
}

}  // namespace

Texture_Cache& texture_cache(Context& ctx) {
    // Keyed from the offset basis itself, so every caller reaches the same
    // cache whatever the id stack.
    push_id_raw(ctx, fnv1a64_offset_basis);
    auto [cache, existed] =
        get_state_object_by_id<Texture_Cache>(ctx, get_id_string(ctx, "#color_gradient_tex_cache"), destroy_texture);
    pop_id(ctx);
    if (!existed) update_texture(ctx, *cache);
    return *cache;
}

void update_texture(Context& ctx, Texture_Cache& cache) {
    const qui_renderer::Renderer& r = ctx.renderer;
    if (!r.backend) return;
    const qui_renderer::Image image{texture_width, texture_rows, qui_renderer::Channel_Kind::RGBA, cache.pixels};
    if (!cache.texture)
        cache.texture = r.backend->texture_create(r.ctx, image, qui_renderer::Texture_Filter::LINEAR,
                                                  qui_renderer::Texture_Wrap::CLAMP, "");
    else
        r.backend->texture_update(r.ctx, cache.texture, image);
}

void write_gradient_u8(Texture_Cache& cache, const color_gradient::Color_Gradient& gradient, int32_t row) {
    color_gradient::calculate_gradient_colors(gradient, cache.colors);
    // Rows are packed without gaps, 2048 bytes each, so row 3 starts at byte 6144; `row` must lie
    // in 0 to 255.
    uint8_t* out = cache.pixels.data() + size_t(row) * texture_width * 4;
    for (const color_gradient::Color& c : cache.colors)
        for (double channel : c) *out++ = color_byte(channel);
}

Cached_Row get_texture_from_cache(Context& ctx, const color_gradient::Color_Gradient& gradient) {
    Texture_Cache& cache = texture_cache(ctx);
    const uint64_t hash = color_gradient::hash_gradient(gradient);
    int32_t oldest = 0;
    for (int32_t i = 0; i < texture_rows; ++i) {
        Slot& s = cache.slots[size_t(i)];
        // A free slot also has hash 0, so a gradient that hashes to 0 matches only a slot with a
        // nonzero frame stamp.
        if (s.hash == hash && (hash != 0 || s.last_used_frame != 0)) {
            s.last_used_frame = ctx.current_frame;
            return {cache.texture, i};
        }
        // Free slots carry frame 0, so they are taken before rows with later stamps. The strict
        // comparison keeps the lowest row on a tie: stamps 7, 3, 3 pick row 1.
        if (s.last_used_frame < cache.slots[size_t(oldest)].last_used_frame) oldest = i;
    }
    cache.slots[size_t(oldest)] = {hash, ctx.current_frame};
    write_gradient_u8(cache, gradient, oldest);
    // A failed creation left no texture: this tries again.
    update_texture(ctx, cache);
    return {cache.texture, oldest};
}

void draw_gradient_texture(Context& ctx, Rect rect, qui_renderer::Texture* texture, int32_t row) {
    const qui_renderer::Renderer& r = ctx.renderer;
    qui_renderer::Texture_Id id = 0;
    const bool referenced = texture && r.backend && r.backend->texture_reference(r.ctx, texture, &id);

    push_clip_rect(ctx, {rect.x + 1, rect.y, rect.w - 2, rect.h}, true, SQUARE);
    qui_renderer::add_color_rect_with_alpha_checkerboard(begin_draw(ctx), {0, 0, 0, 0}, checker_colors,
                                                         {float(rect.x), float(rect.y)}, {float(rect.w), float(rect.h)},
                                                         float(rect.h) / 3.0f, {0, 0});
    pop_clip(ctx);
    if (!referenced) return;
    push_clip_rect(ctx, rect, true, SQUARE);
    // Sampling at the row's centre keeps linear filtering from mixing in the neighbouring
    // gradients: row 0 gives 0.5 / 256, about 0.00195.
    const double v = (double(row) + 0.5) / double(texture_rows);
    draw_rect_textured(ctx, rect, id, {255, 255, 255, 255}, {0, v}, {1, v});
    pop_clip(ctx);
}

Widget_Result gradient_preview(Context& ctx, const color_gradient::Color_Gradient& gradient) {
    // The gradient's address is part of the widget's id, so it must stay the same between frames
    // for the interaction to carry over.
    push_id_ptr(ctx, &gradient);
    const Widget w = widget(ctx, "#gradient_preview", HAND_CURSOR);
    const Cached_Row cached = get_texture_from_cache(ctx, gradient);
    draw_gradient_texture(ctx, w.rect, cached.texture, cached.row);
    pop_id(ctx);
    return w.result;
}

}  // namespace qui_color_gradient
