/*
 * Defines the lighting passes with empty bodies, so calling them leaves the context unchanged.
 */
#include "pyrelith_simulator/lighting.hpp"

namespace pyrelith_simulator {

void do_lighting_and_scattering(Context&, const Lighting_Options&) {}
void do_mip2_shadow(Context&) {}
void do_mip3(Context&) {}
void do_inject_particles_color(Context&) {}

}  // namespace pyrelith_simulator
