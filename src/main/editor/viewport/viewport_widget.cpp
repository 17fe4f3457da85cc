#include "main/editor/viewport/viewport_widget.hpp"

#include "main/shell/app.hpp"
#include "main/shell/viewport.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"

namespace pyrelith {

void ui_viewport_widget(qui::Context& ctx, App& app) {
    const qui::Rect cell = qui::layout_next(ctx);
    const uint64_t id = qui::get_id_string(ctx, "#viewport_widget");
    qui::update_widget(ctx, id, cell, 0);
    ctx.last_rect = cell;
    app.editor.viewport_rect = cell;
    app.editor.viewport_widget_id = id;

    // The image the post-frame step composited: the lower-left output-size
    // part of the viewport texture, whose rows run bottom to top.
    const Viewport_Render_State* state = app.gpu.viewport_render_state.get();
    const pyrelith_simulator::Context* sim = app.gpu.simulator.get();
    const qui_renderer::Renderer& r = ctx.renderer;
    if (!state || !sim || !state->viewport_texture || state->size[0] <= 0 || state->size[1] <= 0) return;
    if (!r.backend || !r.backend->texture_link) return;
    qui_renderer::Texture_Id texture{};
    if (!r.backend->texture_link(r.ctx, state->viewport_texture, &texture)) return;
    const double u = double(sim->sim_ctx.output_size[0]) / double(state->size[0]);
    const double v = double(sim->sim_ctx.output_size[1]) / double(state->size[1]);
    qui::draw_rect_textured(ctx, cell, texture, {255, 255, 255, 255}, {0, v}, {u, 0});
}

}  // namespace pyrelith
