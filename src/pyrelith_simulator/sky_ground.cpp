/*
 * Both passes return at once, leaving the context and the output texture unchanged.
 */
#include "pyrelith_simulator/sky_ground.hpp"

namespace pyrelith_simulator {

void do_raymarch_skybox(Context&, Texture_Name, int64_t, bool) {}
void do_raymarch_ground(Context&, Texture_Name, int64_t, int64_t, bool, int32_t) {}

}  // namespace pyrelith_simulator
