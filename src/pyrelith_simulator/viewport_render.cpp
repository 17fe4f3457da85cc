/*
 * The drawing calls here report Rendered at once without touching their context, and the
 * pre-raymarch pass returns having done nothing.
 */
#include "pyrelith_simulator/viewport_render.hpp"

namespace pyrelith_simulator {

Render_Status do_render(Context&, Draw_Mode) { return Render_Status::Rendered; }
Render_Status render_viewport(Context&) { return Render_Status::Rendered; }
Render_Status render_preview(Context&) { return Render_Status::Rendered; }
void do_preraymarch_volume(Context&) {}

}  // namespace pyrelith_simulator
