/*
 * Answers every request with Rendered straight away, whatever the arguments, and leaves context
 * and texture untouched.
 */
#include "pyrelith_simulator/capture_render.hpp"

namespace pyrelith_simulator {

Render_Status render_sixpoint_image(Context&, Texture_Name, std::array<int32_t, 2>, bool, bool, std::array<float, 2>,
                                    std::array<float, 2>) {
    return Render_Status::Rendered;
}

}  // namespace pyrelith_simulator
