#pragma once
// Turns a Particles Emitter node and one emission shape linked to it into the
// emitter block the GPU particle passes read: parameters converted to the
// block's units, the shape placed in the emitter's frame for the current,
// previous and penultimate frame, the emission rate split across the
// emitter's shapes, and the flag word.

#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <cstdint>
#include <functional>

namespace graph { struct Pin; }
namespace nodes {
struct Node_Particles_Emitter;
struct Node_Simulation;
struct Node_Import;
}  // namespace nodes

namespace pyrelith_simulator {

// The model slot an Import node's asset occupies, -1 when it has none or its
// model is not on the GPU. The set-up passes the lookup of the loaded assets.
using Import_Model_Slot = std::function<int64_t(const nodes::Node_Import&)>;

// Whether the Simulation node's "Particles" output is linked to the Scene node.
bool particles_linked_to_scene(const nodes::Node_Simulation& simulation);

// Fills `block` for `emitter` and the linked `shape` pin (null: no shape;
// `shape_count` links share the rate, counted before disabled or switched-off
// shapes are left out). Fields the procedure does not write keep what the
// block held, so the caller zeroes the block once per emitter.
void fill_particle_emitter_data(const nodes::Node_Particles_Emitter& emitter, Particles_Emitter_Data& block,
                                const nodes::Node_Simulation& simulation, const graph::Pin* shape,
                                int64_t shape_count, const Import_Model_Slot& model_slot = {});

}  // namespace pyrelith_simulator
