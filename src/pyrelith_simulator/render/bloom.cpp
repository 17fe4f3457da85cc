#include "pyrelith_simulator/render/bloom.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace pyrelith_simulator {

namespace {

constexpr std::array<Texture_Name, bloom_level_count> bloom_levels{
    Texture_Name::Render_Bloom0, Texture_Name::Render_Bloom1, Texture_Name::Render_Bloom2,
    Texture_Name::Render_Bloom3, Texture_Name::Render_Bloom4, Texture_Name::Render_Bloom5};

// The first level small enough that running it and the levels above it in
// one work group costs less than their own dispatches: levels of at most
// small_bloom_texels texels (the program's shared memory holds one such
// level).
int first_small_bloom_level(const Context& ctx) {
    constexpr int64_t small_bloom_texels = 32 * 32;
    for (int level = 1; level < bloom_level_count; ++level) {
        const auto& size = ctx.textures[static_cast<size_t>(bloom_levels[static_cast<size_t>(level)])].size;
        if (int64_t{size[0]} * size[1] <= small_bloom_texels) return level;
    }
    return bloom_level_count;
}

}  // namespace

std::array<int32_t, 2> bloom_level_size(std::array<int64_t, 2> render, int level) {
    std::array<int32_t, 2> s{};
    for (size_t a = 0; a < 2; ++a) {
        int64_t v = render[a] / (int64_t{2} << level);
        s[a] = static_cast<int32_t>(v < 5 ? 4 : v);
    }
    return s;
}

int bloom_levels_weighted(float radius) {
    if (!std::isfinite(radius)) return bloom_level_count;
    // Level l >= 1 is weighted by clamp(mix(1 - l / 2, 1, radius), 0, 1). A
    // level counts as unweighted only when every way the program may evaluate
    // the mix gives at most 0; the weights fall with the level, so the
    // weighted levels are the first few.
    int levels = 1;
    for (int l = 1; l < bloom_level_count; ++l) {
        const float a = 1.0f - 0.5f * static_cast<float>(l);
        const float forms[] = {a * (1.0f - radius) + radius, a + radius * (1.0f - a), std::fma(radius, 1.0f - a, a),
                               std::fma(a, 1.0f - radius, radius)};
        if (std::any_of(std::begin(forms), std::end(forms), [](float w) { return !(w <= 0.0f); })) levels = l + 1;
    }
    return levels;
}

void do_bloom(Context& ctx, const Texture_Swap_Chain& source, int64_t source_offset, int levels) {
    const Simulation_Context& sim = ctx.sim_ctx;
    // NaN compares false as well, so a broken intensity adds no bloom either.
    if (!(sim.uniforms_postprocess.bloom_intensity > 0.0f)) return;
    BEGIN_OPENGL_BLOCK("Render: Bloom");
    set_uniform_i32(ctx, Program_Type::Bloom_Select_Color, "frame_count", static_cast<int32_t>(sim.frameID));
    set_uniform_i32(ctx, Program_Type::Bloom_Select_Color, "frame_oddness", static_cast<int32_t>(sim.frame_oddness));
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    const int count = std::clamp(levels, 1, bloom_level_count);
    const int first_small = first_small_bloom_level(ctx);
    for (int level = 0; level < std::min(count, first_small); ++level) {
        const Texture_Name name = bloom_levels[static_cast<size_t>(level)];
        const auto& size = ctx.textures[static_cast<size_t>(name)].size;
        const auto w = static_cast<uint32_t>(size[0]), h = static_cast<uint32_t>(size[1]);
        set_uniform_i32(ctx, Program_Type::Bloom_Select_Color, "level", level);
        if (level == 0)
            texture_chain_bind_texture(ctx, &source, 0, source_offset);
        else
            texture_bind_texture(ctx, bloom_levels[static_cast<size_t>(level - 1)], 0, 0);
        texture_bind_image(ctx, name, 0, 0);
        execute_compute(ctx, Program_Type::Bloom_Select_Color, w, h, 1, true);

        // The blurs read the level through a read-only image, which the
        // software rasteriser inlines where a texel fetch looks the mip
        // level up lane by lane.
        texture_bind_image_read_only(ctx, name, 1, 0);
        texture_bind_image(ctx, name, 0, 1);
        execute_compute(ctx, Program_Type::Bloom_H_Blur, w, h, 1, true);

        texture_bind_image_read_only(ctx, name, 1, 1);
        texture_bind_image(ctx, name, 0, 0);
        execute_compute(ctx, Program_Type::Bloom_V_Blur, w, h, 1, true);
    }
    if (first_small >= count) return;
    // The small levels in one work group, one dispatch.
    constexpr Program_Type program = Program_Type::Bloom_Levels;
    for (uint32_t l = 0; l < bloom_level_count; ++l) texture_bind_image_read_write(ctx, bloom_levels[l], l, 0);
    set_uniform_i32(ctx, program, "first_level", first_small);
    set_uniform_i32(ctx, program, "level_count", count);
    execute_compute(ctx, program, 16, 16, 1, true);
}

void resize_bloom_textures(Context& ctx) {
    const auto& r = ctx.sim_ctx.render_size;
    const auto& level0 = ctx.textures[static_cast<size_t>(Texture_Name::Render_Bloom0)].size;
    if (level0[0] == r[0] / 2 && level0[1] == r[1] / 2) return;
    for (int level = 0; level < bloom_level_count; ++level) {
        auto s = bloom_level_size({r[0], r[1]}, level);
        texture_change_size(ctx, bloom_levels[static_cast<size_t>(level)], s[0], s[1], 0);
    }
}

}  // namespace pyrelith_simulator
