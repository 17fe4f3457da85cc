#pragma once
// Copies of node parameters into the simulation settings, group by group,
// with the unit conversions the GPU programs expect (percent to fractions,
// whole numbers truncated, ranges to offset and scale).

#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <cstdint>

namespace pyrelith_simulator {

// Grid, clock, advection scheme, boundaries, vorticity and pressure
// projection from the Simulation node, each setting converted by its line of
// nodes/solver_settings.hpp. A voxel size that is not positive keeps the last
// usable one (1 when there was none), so positions never get divided by zero.
void copy_simulation_node(Simulation_Context& sim, const nodes::Node_Simulation& node);

// The smoke, fuel and flame colouring from the Shading node. `unlit` is the
// application's preference, honoured only in the viewport render.
void copy_colouring(Simulation_Context& sim, const nodes::Node_Shading& shading, bool unlit, Draw_Mode mode);

// The lighting of `Shading_Context` from the Shading node: its advanced
// block in advanced mode, the block derived from the master values
// otherwise. Shadows fall only when the volume reaches the scene
// (`vol_connect`). Colours are linearised (r, g, b to the power 2.2).
void copy_shading(Shading_Context& out, const nodes::Node_Shading& shading, bool vol_connect);

// Shadow-volume divisor of a lighting quality: 4, 2 or 1.
int32_t lighting_quality_multiplier(int64_t quality);

// Solver steps per simulated second as used by the clock and as a divisor
// on the GPU: a value that is not a positive finite number, or so small that
// its inverse is not finite, becomes 1.
float usable_timestep(double timestep);

}  // namespace pyrelith_simulator
