#pragma once
// Masking: turns the simulated voxel field into the field that is rendered
// (volume post-process, border masks, modulations, density remapping) and
// writes it to the Advection chain's next texture; the simulation state is
// never changed.

#include "pyrelith_simulator/gpu/context.hpp"

#include <cstddef>
#include <cstdint>

namespace pyrelith_simulator {

// `full` picks the full programs (post-process, borders, shapes,
// modulations) over the minimal ones (density remap only).
void do_mask(Context& ctx, bool full, float time_in_seconds, float density_boost);

}  // namespace pyrelith_simulator
