#pragma once
// The toolkit's GPU resources, made by the first frame before the renderer
// begins it: the icon atlas of both scales (texture id 2 in every frame),
// the drop shadow "QUI: Shadow" (id 3) and the style's fonts.

#include "qui/sdl/step.hpp"

namespace qui_sdl {

// Fills `icons_texture` and `shadow_texture` and loads the fonts; the
// platform layer installs it as `Platform::load_first_frame_resources`.
void load_first_frame_resources(Context& ctx);
// The same without fonts (headless runs that have no font files to spare).
void load_first_frame_textures(Context& ctx);

}  // namespace qui_sdl
