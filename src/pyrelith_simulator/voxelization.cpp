/*
 * Picks the axis along which a normal is longest; the model path passes value-initialized slots to
 * a function that does nothing with them.
 */
#include "pyrelith_simulator/voxelization.hpp"

#include <cmath>

namespace pyrelith_simulator {

std::array<Voxel_Model_Slot, max_models> voxel_model_slots(const Simulation_Context&) { return {}; }

void do_voxelize_models(Context& ctx) { do_voxelize_model_slots(ctx, voxel_model_slots(ctx.sim_ctx)); }

void do_voxelize_model_slots(Context&, const std::array<Voxel_Model_Slot, max_models>&) {}

void reset_voxelization_state() {}

int voxelization_dominant_axis(const std::array<float, 3>& n) {
    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    // Ties go to the later axis: (1, 1, 0) gives 1, while (1, 0, 1) and (0, 0, 0) give 2.
    if (ax > ay && ax > az) return 0;
    if (ay > az) return 1;
    return 2;
}

}  // namespace pyrelith_simulator
