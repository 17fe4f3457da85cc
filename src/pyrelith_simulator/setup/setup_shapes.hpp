#pragma once
// Shape trees to shape stacks. The GPU never sees the tree of shape nodes
// linked into an emitter, collider, force mask, particle emitter or the
// volume mask: each frame the set-up flattens every owner's tree into a
// postfix run of `Distance_Op` records (a primitive pushes a distance, a
// modifier rewrites the top, a blend pops two and pushes one) and the owner
// keeps the first index and the count of its run.
//
// The records are built in scene units and then converted to the voxel
// coordinates of the simulation grid (`normalize_distance_ops`).

#include "graph/node.hpp"
#include "nodes/transform_control.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace nodes {
struct Node_Simulation;
struct Node_Shape_Burst;
struct Node_Shape_Particles;
struct Node_Shape_Blend;
struct Node_Shape_Modifier;
struct Node_Import;
}  // namespace nodes

namespace pyrelith_simulator {

// Operation codes of `Distance_Op::type`.
namespace distance_op_code {
inline constexpr int32_t particles = 13, particle_capsules = 14, noise = 15, voxelized_mesh = 16,
                         particle_impacts = 17;
inline constexpr int32_t burst_first = 20, burst_combiner = 110;
inline constexpr int32_t modifier_base = 100, blend_base = 200, union_ = 200;
}  // namespace distance_op_code

// Records a storage buffer of shape operations holds (32 KiB / 112 bytes).
inline constexpr int64_t max_distance_ops = 292;

// A scene position in grid voxel units: (p + zero_position_in_units) / voxel_size.
// A voxel size of zero (or not a number) is treated as 1, so no division by
// zero reaches the GPU.
f32x3 to_voxel_units(const std::array<double, 3>& p, const nodes::Node_Simulation& simulation);
f32x3 to_voxel_units(const f32x3& p, const nodes::Node_Simulation& simulation);
float safe_voxel_size(const nodes::Node_Simulation& simulation);

// A stored number truncated and wrapped through int64 to 32 bits; NaN,
// infinities and values past int64 (possible in loaded projects) give 0.
uint32_t wrap_to_u32(double v);
// The noise seed and octaves packed into one word: octaves in bits 24-31,
// the scrambled seed in the low 16 bits (noise shapes and noise forces).
uint32_t pack_noise_seed(double octaves, double seed);

// A shape tree's placement as it is handed down the tree.
struct Compound_Transform {
    f32x3 position{0, 0, 0};
    f32x4 rotation{0, 0, 0, 1};
    f32x3 previous_position{0, 0, 0};
    f32x4 previous_rotation{0, 0, 0, 1};
};

// What the walk reads besides the graph: the simulation clock and voxel size
// (bursts), and the texture set of an Import node's uploaded model (-1 while
// it has none). Without a lookup, Import nodes yield nothing.
struct Shape_Scan_Env {
    const Simulation_Context* sim = nullptr;
    std::function<int64_t(const nodes::Node_Import&)> import_model_slot;
};

// A linked shape with its stack depth.
struct Shape_Depth_Entry {
    graph::Pin* link = nullptr;
    int64_t depth = 0;
};

// The program tier (2, 4, 8 or 16) that evaluates stacks `depth` deep; 0
// when no tier holds them and the pass is skipped.
int shape_program_tier(int64_t depth);

// Composes a node's own placement (current and previous) with its parent's.
Compound_Transform compose(const nodes::Node_Transform& transform, const nodes::Node_Transform& previous,
                           const Compound_Transform& parent);
// The node's placement under `parent`: composed for node kinds that carry a
// transform, the parent unchanged for the others.
Compound_Transform do_compound_transform(const graph::Node& node, const Compound_Transform& parent);

// The linked shapes of an input pin with a depth above 0, deepest first.
// A node linked more than once (an Import with several outputs on one
// input) is listed once: its walk already takes every such link.
std::vector<Shape_Depth_Entry> get_depths_from_pin(const graph::Input_Pin& pin);
// Walks each entry's node under `placement` (from = owner) and joins the
// results with unions; true when at least one entry yielded.
bool combine_results_with_union(std::span<const Shape_Depth_Entry> entries, graph::Node* owner,
                                std::vector<Distance_Op>& ops, const Compound_Transform& placement,
                                Shape_Scan_Env& env);

// Appends the records of the subtree rooted at `node`; `from` is the node
// whose input pin led here (null at the root). True when the subtree
// yielded at least one complete shape; on false nothing was appended.
bool distance_op_scan_node_tree(graph::Node* node, std::vector<Distance_Op>& ops, const graph::Node* from,
                                const Compound_Transform& parent, Shape_Scan_Env& env);

// Converts records built in scene units to grid voxel units, in place.
void normalize_distance_ops(std::span<Distance_Op> ops, const nodes::Node_Simulation& simulation);

Distance_Op shape_particles_to_distance_op(const nodes::Node_Shape_Particles& node, bool impacts,
                                           const Compound_Transform& parent);
Distance_Op shape_blend_to_distance_op(const nodes::Node_Shape_Blend& node);
Distance_Op shape_modifier_to_distance_op(const nodes::Node_Shape_Modifier& node);
// One element of a burst; also advances the node's trigger memory.
Distance_Op shape_burst_to_distance_op(nodes::Node_Shape_Burst& node, int32_t element,
                                       const Compound_Transform& parent, const Simulation_Context& sim);

// Scans one owner into `ops` and converts what it appended; returns the
// range as (first, count). A range that would overflow the storage buffer
// is dropped whole (count 0) and a message naming the owner is added to
// `errors`, so the GPU never reads a cut postfix program.
struct Shape_Range {
    int32_t start = 0, count = 0;
};
Shape_Range scan_owner_shapes(graph::Node* owner, std::vector<Distance_Op>& ops,
                              const nodes::Node_Simulation& simulation, Shape_Scan_Env& env,
                              std::vector<std::string>& errors);

}  // namespace pyrelith_simulator
