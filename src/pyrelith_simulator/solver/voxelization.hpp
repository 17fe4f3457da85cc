#pragma once
// Voxelisation of the imported models: each step the animated triangles of
// up to four model slots become, on the simulation grid, a narrow band of
// distance to the surface with the surface velocity, four mask channels,
// and a coarse tile mask of every slot's collision shell. Emitters,
// colliders and masks that reference a mesh read these fields; the
// collision preparation reads the combined tile mask.

#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

// What the pass needs of one model slot.
struct Voxel_Model_Slot {
    bool takes_part = false;               // pointer set and the model uploaded
    int64_t vertices_transformed = 0;      // three per triangle
    int64_t transformed_vertices_offset = 0;  // first vertex in the shared transformed-vertex buffer
    float thickness_collision = 0.0f;      // world units
};

// The four slots as the models in the simulation context describe them.
std::array<Voxel_Model_Slot, max_models> voxel_model_slots(const Simulation_Context& sim);

// The whole pass over the context's models.
void do_voxelize_models(Context& ctx);

// The same over slots given by the caller (the transformed vertices must be
// in `sim_ctx.ssbo_transformed_vertices`).
void do_voxelize_model_slots(Context& ctx, const std::array<Voxel_Model_Slot, max_models>& slots);

// Forgets the size of the last full clear, so the next slot clears its
// fields completely (a fresh context starts that way).
void reset_voxelization_state();

// Packed seed index of a voxel: 10 bits per axis, x lowest.
constexpr uint32_t voxel_packed_index(uint32_t x, uint32_t y, uint32_t z) { return x + 1024u * y + 1048576u * z; }

// The viewport (0 = x, 1 = y, 2 = z) a triangle with normal n is drawn
// through: its dominant axis, ties going to the later axis.
int voxelization_dominant_axis(const std::array<float, 3>& n);

}  // namespace pyrelith_simulator
