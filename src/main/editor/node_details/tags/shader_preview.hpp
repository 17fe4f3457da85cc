#pragma once
// A Node Details image written every frame by one of the simulator's compute
// programs (the noise previews): the program draws into a texture the widget
// owns, and the widget shows that texture in the layout.

#include "main/editor/viewport/gpu_previews.hpp"
#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace pyrelith::node_details {

struct Shader_View_State {
    int32_t width;
    int32_t height;
    qui_renderer::Texture* texture;
};

// Draws the preview `width` x `height` px (pixel units: the texel size, and
// scaled by the style the size on screen) under the id `id` and runs
// `program` into its texture with the uniforms "time_in_seconds", "width",
// "height" and "p0".."p9". No program runs without a simulator context.
void shader_view_widget(qui::Context& ctx, std::string_view id, qui::Unit width, qui::Unit height, double time,
                        Preview_Program program, pyrelith_simulator::Context* sim,
                        const std::array<double, 10>& params);

}  // namespace pyrelith::node_details
