/*
 * Packs the six wall flags of the simulation box into one bit mask; the preparation pass itself
 * does nothing.
 */
#include "pyrelith_simulator/collision_preparation.hpp"

namespace pyrelith_simulator {

uint32_t bbox_collision_mask(const Simulation_Context& sim) {
    // Floor and plus x alone give 1 | 8 = 9.
    return (sim.blocking_floor ? 1u : 0u) | (sim.blocking_ceiling ? 2u : 0u) | (sim.blocking_minus_x ? 4u : 0u) |
           (sim.blocking_plus_x ? 8u : 0u) | (sim.blocking_minus_y ? 16u : 0u) | (sim.blocking_plus_y ? 32u : 0u);
}

void do_prepare_collision(Context&) {}

}  // namespace pyrelith_simulator
