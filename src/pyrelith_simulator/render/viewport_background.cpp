#include "pyrelith_simulator/render/viewport_background.hpp"

#include "pyrelith_simulator/render/sky_ground.hpp"

#include <algorithm>
#include <climits>

namespace pyrelith_simulator {

namespace {

using N = Texture_Name;

constexpr Texture_Binding sky_image{N::Render_Background, 0};
constexpr Texture_Binding ground_image{N::Render_Background, 1};

Handle handle_of(const Context& ctx, Texture_Binding b) {
    return chain_handle_at(ctx.textures[static_cast<size_t>(b.name)], b.offset);
}

void forget(std::vector<Handle>& handles, Handle h) {
    handles.erase(std::remove(handles.begin(), handles.end(), h), handles.end());
}

// Runs `draw` unless what it would draw into the columns of this frame is
// already there. `always` skips the dry run: the inputs have certainly
// changed.
template <class Draw>
void keep_or_draw(Context& ctx, Pass_Reuse& r, bool checkerboard, bool always, Draw draw) {
    // The column set this frame draws; both without checkerboard.
    const size_t parity = static_cast<size_t>(ctx.sim_ctx.uniforms_raymarch.frame_oddness & 1);
    const auto mark_drawn = [&] {
        for (size_t p = 0; p < 2; ++p)
            if (!checkerboard || p == parity) {
                r.column_keys[p] = r.key;
                r.columns_held[p] = true;
            }
    };
    if (!r.enabled || always) {
        r.valid = false;
        draw();
        return;
    }
    r.active_uniforms_only = true;
    r.ignored_uniform = "frame_oddness";
    r.begin_recording();
    draw();
    r.recording = false;
    add_input_contents(r);
    const auto held = [&](size_t p) { return r.columns_held[p] && r.column_keys[p] == r.fingerprint; };
    if (r.valid && (checkerboard ? held(parity) : held(0) && held(1))) {
        ++r.reused;
        return;
    }
    if (!r.valid) r.columns_held = {false, false};
    r.running = true;
    draw();
    r.running = false;
    ++r.computed;
    r.store_key();
    mark_drawn();
}

}  // namespace

Texture_Binding draw_viewport_background(Context& ctx, const Viewport_Background& bg) {
    Texture_Binding under{N::Render, 0};
    if (bg.sky_now) {
        Pass_Reuse& r = ctx.sky_reuse;
        keep_or_draw(ctx, r, bg.checkerboard, false, [&] {
            do_raymarch_skybox(ctx, sky_image.name, sky_image.offset, bg.checkerboard);
            // Drawing pixels, the sky program neither reads nor writes the
            // palette it has bound beside them.
            if (r.recording) {
                const Handle palette = handle_of(ctx, {N::Render_Sky_Palette, 0});
                forget(r.reads, palette);
                forget(r.writes, palette);
            }
        });
        under = sky_image;
    }
    if (!bg.ground_now) return under;
    // After a solver step the volume's light and shadow on the ground have
    // changed: no dry run, as for the lighting.
    Pass_Reuse& r = ctx.ground_reuse;
    const bool stepped = ctx.sim_ctx.simulation_time != r.last_simulation_time;
    r.last_simulation_time = ctx.sim_ctx.simulation_time;
    const auto& size = ctx.sim_ctx.render_size;
    const std::array<int32_t, 2> wh{static_cast<int32_t>(std::clamp<int64_t>(size[0], 0, INT32_MAX)),
                                     static_cast<int32_t>(std::clamp<int64_t>(size[1], 0, INT32_MAX))};
    const Row_Range rows = ground_rows(ctx.sim_ctx.uniforms_raymarch, wh, ground_plane_height(ctx));
    keep_or_draw(ctx, r, bg.checkerboard, stepped, [&] {
        do_raymarch_ground(ctx, under, ground_image, ground_image, bg.checkerboard, Ground_Normal, rows);
    });
    return ground_image;
}

}  // namespace pyrelith_simulator
