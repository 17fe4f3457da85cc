/*
 * Geometry rendering does nothing here and leaves the flag unwritten.
 */
#include "pyrelith_simulator/model_render.hpp"

namespace pyrelith_simulator {

void do_render_geometry(Context&, const Geometry_Render_Options&, bool*) {}

}  // namespace pyrelith_simulator
