/*
 * Bakes the icon atlas and uploads the shadow picture into `ctx`, then loads the style's fonts;
 * `ctx.ui` is dereferenced unchecked, so it must be set before either function runs.
 */
#include "qui/sdl/first_frame.hpp"

#include "qui/icons.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/image.hpp"

namespace qui_sdl {

void load_first_frame_textures(Context& ctx) {
    qui::Context& ui = *ctx.ui;
    ctx.icons_texture = qui::bake_icons(ui);
    ctx.shadow_texture = qui_renderer::texture_create_from_data(ui.renderer, qui::shadow_png(), "QUI: Shadow");
}

void load_first_frame_resources(Context& ctx) {
    load_first_frame_textures(ctx);
    qui_renderer::load_style_fonts(ctx.ui->renderer, ctx.ui->style);
}

}  // namespace qui_sdl
