/*
 * Reports every capture as rendered without reading its arguments or writing to the output
 * texture.
 */
#include "pyrelith_simulator/capture_render.hpp"

namespace pyrelith_simulator {

Render_Status render_image(Context&, Texture_Name, Capture_Type, Blend_Mode, bool, uint8_t, std::array<float, 3>,
                           std::array<float, 2>, std::array<float, 2>, std::array<int32_t, 2>) {
    return Render_Status::Rendered;
}

}  // namespace pyrelith_simulator
