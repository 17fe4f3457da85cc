#pragma once
// The render half of the frame: keeps the 2-D targets at the viewport's size
// and draws by draw mode: the full viewport image, the preview of the Render
// node's capture, or the lighting alone (debug).

#include "pyrelith_simulator/context.hpp"
#include "pyrelith_simulator/render_status.hpp"

namespace pyrelith_simulator {

// "Simulator: Render": resizes the targets and renders by mode. `Render_Final`
// keeps its previous image when nothing is drawn.
Render_Status do_render(Context& ctx, Draw_Mode mode);

// The viewport image into `Render_Final`.
Render_Status render_viewport(Context& ctx);
// The Render node's capture into `Render_Final`.
Render_Status render_preview(Context& ctx);
// "Render: Viewport Pre Raymarch": per-pixel distances to the first and last
// non-empty voxel into `Render_Accelerator`.
void do_preraymarch_volume(Context& ctx);

}  // namespace pyrelith_simulator
