#pragma once
// The viewport's sky and ground, kept between frames.
//
// The sky reads only the camera and the sky settings; the ground adds its own
// settings, the lights and the light the volume scatters and the shadow it
// casts. Each is drawn into a texture of its own (`Render_Background`: the
// sky at offset 0, sky and ground at offset 1) and run again only when a dry
// run of its passes finds something it reads changed (`Pass_Reuse`). While
// the simulation plays the sky is kept and the ground, which follows the
// volume, is drawn anew after every step without the dry run.
//
// Checkerboard frames draw every other column, alternating: each column set
// is kept under the key it was drawn with, so a still view stops drawing
// after two frames.

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/render/viewport_render.hpp"

namespace pyrelith_simulator {

// Draws or keeps the background `bg` asks for and returns where the shape
// display reads it: the ground's image, the sky's, or `Render` (cleared by
// the caller) when neither is drawn.
Texture_Binding draw_viewport_background(Context& ctx, const Viewport_Background& bg);

}  // namespace pyrelith_simulator
