#pragma once
// The Simulation node's settings that the solver's programs read as
// uniforms, one line per setting. Everything else a setting needs is made
// from its line:
//
//   - the default of its parameter row (nodes/node_simulation.cpp);
//   - its field in the simulator's settings record, `Simulation_Context`,
//     and that field's entry in the record's field list, which the change
//     hash walks (pyrelith_simulator/gpu);
//   - the copy from the node into the record, which converts the node's unit
//     into the solver's (pyrelith_simulator/setup, `copy_simulation_node`);
//   - the upload into the programs of its pass (pyrelith_simulator/solver).
//
// Unit conversions happen in that copy only: the record holds what the
// programs get, and the passes upload it as it stands.
//
// A list calls X(name, type, default, convert, uniform) for each setting:
//   name     the node's field and the settings record's field
//   type     the record field's type (`float`, `f32x2`)
//   default  the parameter row's default, in the node's unit
//   convert  an expression of `v`, the node's value, giving the record's
//            value; wrap it in parentheses when it holds a top-level comma
//   uniform  the name the pass's programs declare it by
// Each list is in the record's field order.
//
// Adding a setting: its field and parameter row on the node, a line here,
// and the uniform in the shader. See docs/solver-settings.md.

// Vorticity confinement (solver/vorticity.cpp, shader
// Simulation/Includes/confinement.glinc). The strengths and masks are
// percentages on the node and fractions on the GPU; the large-scale strength
// is a quarter of the fine one's scale. The ramp goes as its reciprocal,
// floored so that a ramp of 0 gives more than 1000, which the programs read
// as "no ramp". The temperature range is in kelvin on both sides.
#define NODES_VORTICITY_SETTINGS(X)                                                                        \
    X(vorticity_ramp, float, 0.001, 1.0f / std::max(static_cast<float>(v), 0.000999f), "vorticity_ramp")   \
    X(large_vorticity, float, 0, static_cast<float>(v * 0.25) * 0.01f, "large_vorticity")                   \
    X(vorticity, float, 5, static_cast<float>(v) * 0.01f, "vorticity")                                      \
    X(vorticity_velocity, float, 100, static_cast<float>(v) * 0.01f, "vorticity_velocity")                  \
    X(vorticity_temperature, float, 0, static_cast<float>(v) * 0.01f, "vorticity_temperature")              \
    X(vorticity_smoke, float, 0, static_cast<float>(v) * 0.01f, "vorticity_smoke")                          \
    X(vorticity_constant, float, 20, static_cast<float>(v) * 0.01f, "vorticity_constant")                   \
    X(vorticity_smoke_range, f32x2, (Min_Max_Float{0, 300}),                                               \
      (f32x2{static_cast<float>(v.min) * 0.01f, static_cast<float>(v.max) * 0.01f}),                       \
      "vorticity_smoke_thresholds")                                                                        \
    X(vorticity_temperature_range, f32x2, (Min_Max_Float{0, 10000}),                                       \
      (f32x2{static_cast<float>(v.min), static_cast<float>(v.max)}), "vorticity_temperature_thresholds")
