#pragma once
// The vector-field preview: which force (or the simulation's velocity) the
// viewport shows as a grid of arrows, and the GPU fill of the simulator's
// vector-grid buffer with its reduction to the largest arrow length.

#include <cstdint>
#include <vector>

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Simulation;
}
namespace pyrelith_simulator {
struct Context;
}

namespace pyrelith {

// The arrow limit: the density that leaves about 250,000 arrows in the
// box (3D grid, or the plane across `axis` for `mode` 1), unchanged when the
// grid holds no more.
float limited_vector_grid_density(float density, int64_t mode, int64_t axis, const int64_t num_voxels[3],
                                  double voxel_size);

// The preview's settings of this frame from the active node (may be null)
// into the vector-grid block; advances the `Render` chain twice.
void vector_grid_setup(pyrelith_simulator::Context& sim, graph::Node* active);

// One pass of the reduction: `count` invocations each write, at
// write_offset + i, the largest magnitude among the elements
// read_offset + 2i and + 2i + 1 (and + 2i + 2 for the last invocation) that
// lie below read_offset + read_count.
struct Vector_Grid_Pass {
    int64_t read_offset, write_offset, count, read_count;
    bool first;
};
// The passes over a buffer of `n` elements (the arrows fill the first half);
// the last pass's write offset holds the maximum.
void vector_grid_reduction_passes(int64_t n, std::vector<Vector_Grid_Pass>& out);

// Fills the grid and reduces it ("Sim: Fill Vector Grid"). The force of the
// active node is evaluated from its own record (built with the simulation
// node's settings, without its mask shapes).
void fill_vector_grid(pyrelith_simulator::Context& sim, const nodes::Node_Simulation* simulation,
                      const graph::Node* active);

// The reduction alone over the filled buffer; sets `vector_grid_max_index`.
void reduce_vector_grid(pyrelith_simulator::Context& sim);

}  // namespace pyrelith
