#pragma once
// The volume export of VDB Export nodes: per frame, three compute passes
// reduce the simulation textures to one mask byte per 8x8x8 block, the masks
// and the half-float textures are read back into staging memory allocated once
// per export, the occupied blocks are built into sparse half-float grids on
// the task system, and the volume goes to the asset library's "VDB" writer.
//
// One volume write is in flight at a time across all VDB Export nodes: each
// call first waits for the previous call's write, so writing frame N overlaps
// simulating and reading back frame N + 1, and a failed write is reported by
// the next call (or found at teardown).

#include "pyrelith_simulator/gpu/texture.hpp"
#include "qam/volume.hpp"
#include "qam/volume_build.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Export_VDB;
struct Node_Simulation;
enum class Length_Units : uint8_t;
}  // namespace nodes
namespace pyrelith_simulator {
struct Context;
struct Simulation_Context;
}  // namespace pyrelith_simulator
namespace qam {
struct Resource;
}

namespace pyrelith {

struct Export_Session;
struct Export_State;

// Nanoseconds spent per phase of the volume export, summed over the export.
struct Timings {
    int64_t last_lap = 0;
    std::map<std::string, int64_t, std::less<>> laps;
};
// Adds the time since the last lap to `label` (nothing before the first lap).
void timings_lap(Timings& timings, std::string_view label);

// The work area of a running export with VDB Export nodes.
struct Vdb_Export_Area {
    Timings timings;
    qam::Resource* write = nullptr;        // the previous call's write, still in flight
    uint64_t write_node = 0;               // whose frames it completes: the node's id
    int64_t write_through = 0;             // and its first `write_through` frames
    std::string failure;                   // a write that failed: its file and the system's reason
    std::unique_ptr<qam::Volume> volume;  // what that write reads; freed after it ended
    void* memory = nullptr;                // one mapping for the four staging buffers
    size_t memory_size = 0;
    std::span<uint64_t> scalar;    // four halves per voxel: density, temperature, fuel, flames
    std::span<uint64_t> velocity;  // four halves per voxel: x, y, z, unused
    std::span<uint8_t> mask;           // one byte per scalar block
    std::span<uint8_t> velocity_mask;  // one byte per velocity block
    std::array<int64_t, 3> scalar_size{}, velocity_size{};  // the textures' when the area was made
    bool wants_scalar = false, wants_velocity = false;     // any node exports them
    pyrelith_simulator::Texture_Swap_Chain mask_chain;
    pyrelith_simulator::Texture_Swap_Chain velocity_mask_chain;
    qam::Tree_Build_Context build;  // its work lists keep their memory between frames
};

// The layout of the staging mapping: byte offsets of the scalar texels, the
// velocity texels, the scalar mask and the velocity mask (a buffer that is
// not needed is empty), and the whole size, a multiple of 4096. Empty when
// the sizes overflow.
struct Vdb_Staging_Layout {
    size_t scalar_offset = 0, scalar_bytes = 0;
    size_t velocity_offset = 0, velocity_bytes = 0;
    size_t mask_offset = 0, mask_bytes = 0;
    size_t velocity_mask_offset = 0, velocity_mask_bytes = 0;
    size_t total = 0;
};
std::optional<Vdb_Staging_Layout> vdb_staging_layout(std::array<int64_t, 3> scalar_size,
                                                     std::array<int64_t, 3> velocity_size, bool scalar, bool velocity);

// Blocks of 8 voxels per axis, rounded up.
std::array<int64_t, 3> vdb_block_counts(std::array<int64_t, 3> voxels);
// The length unit factor from metres, and the unit's symbol ("m", "cm", ...).
double vdb_length_factor(nodes::Length_Units units);
std::string_view vdb_length_symbol(nodes::Length_Units units);

// The transforms of the node's grids for the simulation's placement in `in`
// (the node's units, axes and linked Import node are filled in here; an
// import placement that cannot be inverted is left out). Empty when even
// that fails.
std::optional<qam::Export_Transforms> vdb_grid_transforms(const nodes::Node_Export_VDB& node,
                                                          qam::Export_Transform_Input in);
// Why the Simulation node's voxel size gives a VDB Export node of `list`
// grids that cannot be written (voxels of no size in the node's unit);
// empty when every node's grids can be.
std::string vdb_voxel_size_refusal(const nodes::Node_Simulation& simulation, std::span<graph::Node* const> list);

// The first frame the node takes: its first frame, or with a looping
// simulation the first frame of the second pass through the loop.
int64_t export_node_get_start(const pyrelith_simulator::Simulation_Context& sim, const nodes::Node_Export_VDB& node);

// Export start: fills `vdb_nodes`-dependent parts of the state (frame total,
// node flags) and allocates the work area when there are VDB nodes. False
// when the staging memory or the mask textures cannot be made.
bool vdb_export_init(Export_Session& session, Export_State& state);
// Progress and retirement of the VDB nodes (every call of the export step).
void vdb_export_retire(Export_Session& session, Export_State& state);
// The VDB nodes that take this simulation frame write it; false after a
// failure (the caller cancels the export and reports it).
bool vdb_export_take_frame(Export_Session& session, Export_State& state);
// Waits for the write in flight; whether it completed (true when none was).
bool vdb_export_finish_write(Export_State& state);
// The same once the write in flight has ended, without waiting for it.
bool vdb_export_poll_write(Export_State& state);
// What a failed volume export says: the file and the system's reason when a
// write failed, else the general advice.
std::string vdb_export_failure(const Export_State& state);
// Waits for the write in flight and releases everything of the work area.
void vdb_export_fini(Export_State& state);

// The GPU block masks of the node's grids and the read-back of the masks and
// textures into the staging memory (made or re-made for the texture sizes
// first); false when that memory cannot be had.
bool vdb_export_masks(pyrelith_simulator::Context& ctx, Vdb_Export_Area& area, const nodes::Node_Export_VDB& node);

// One file for one node and the current simulation frame.
bool dump_vdb(Export_Session& session, Vdb_Export_Area& area, nodes::Node_Export_VDB& node);

}  // namespace pyrelith
