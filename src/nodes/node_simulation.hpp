#pragma once
// The Simulation node: every global setting of the fluid and particle
// simulation, declared by the lists of nodes/solver_settings.hpp. A graph
// holds at most one; the simulation set-up reads its fields every frame,
// taking `adv_parameters` in advanced mode and `remap_parameters` (derived
// from the simple sliders by `update`) otherwise.

#include "graph/node.hpp"
#include "graph/rows.hpp"
#include "graph/values.hpp"
#include "nodes/parameter_types.hpp"
#include "nodes/solver_settings.hpp"

#include <array>
#include <cstdint>

namespace nodes {

using graph::f64s;
using graph::Integer;
using graph::ints;
using graph::Min_Max_Float;
using graph::Min_Max_Int;

QSE_ENUM(Upscaler_Setting, uint8_t, None, X2, X3, X4)
QSE_ENUM(Zero_Positioning, uint8_t, Min, Center, Max)
QSE_ENUM(Simulation_Looping_Mode, uint8_t, No_Looping, Loop_Simulation, Repeat_Simulation)
QSE_ENUM(Blending_Mode, uint8_t, First_Interval, Second_Interval, Static_Blend, Dynamic_Blend)
QSE_ENUM(Blending_Curve, uint8_t, Linear, Smoothstep, Quadratic_Smoothstep, Quadratic, Cubic, Quintic)
QSE_ENUM(Advection_Mode, uint8_t, Linear, Cubic)
QSE_ENUM(Advection_Accuracy, uint8_t, First_Order, Second_Order, Fourth_Order)
QSE_ENUM(Simulation_Mode, uint8_t, Combustion, Colored_Smoke)
QSE_ENUM(Mask_Shape, uint8_t, Sphere, Box, Cylinder)
QSE_ENUM(Projection_Control_Mode, uint8_t, Simple, Advanced)
QSE_ENUM(Projection_Quality, int64_t, Fast, Balanced, Accurate, Extreme)
QSE_ENUM(Particles_Trail_Type, uint8_t, Follow, Sphere)
QSE_ENUM(Particles_Trail_Size, uint8_t, _1, _4, _8, _16, _32, _64, _128, _256, _512, _1024)
QSE_ENUM(Particles_Trail_Folding, uint8_t, _1, _2, _4, _8, _16, _32)

// The node's fields come from the lists of settings (nodes/solver_settings.hpp).

// The combustion, dissipation and diffusion settings.
struct Node_Simulation_adv_parameters {
    NODES_COMBUSTION_SETTINGS(NODES_SETTING_FIELD, NODES_SETTING_FIELD)
};
#define NODES_REFLECT_COMBUSTION(at, name, ...) GRAPH_REFLECT_FIELD_(Node_Simulation_adv_parameters, name)
GRAPH_REFLECT_FIELDS(Node_Simulation_adv_parameters,
                     NODES_COMBUSTION_SETTINGS(NODES_REFLECT_COMBUSTION, NODES_REFLECT_COMBUSTION))
#undef NODES_REFLECT_COMBUSTION

// The most each projection count may be, typed, read from a file or taken
// by the solver: one step's work grows with their product (passes x cycles
// x sweeps), and a step must stay within what a frame can afford. Two to
// three times the sliders' ranges.
inline constexpr double max_projection_iterations = 8;
inline constexpr double max_multigrid_cycles = 8;
inline constexpr double max_solve_iterations = 128;
inline constexpr double max_sor_iterations = 64;
inline constexpr double max_correction_iterations = 16;
// The fastest simulation clock in steps per second. The timeline counts
// and draws frames at this rate, and a step of less than 0.1 ms of
// simulated time is no motion anyone can see.
inline constexpr double max_timestep = 10000;

// The pressure projection solver's iteration counts and weights (percent).
struct Projection_Controls {
    NODES_PROJECTION_CONTROLS(NODES_SETTING_FIELD, NODES_SETTING_FIELD)
};
#define NODES_REFLECT_CONTROLS(at, name, ...) GRAPH_REFLECT_FIELD_(Projection_Controls, name)
GRAPH_REFLECT_FIELDS(Projection_Controls, NODES_PROJECTION_CONTROLS(NODES_REFLECT_CONTROLS, NODES_REFLECT_CONTROLS))
#undef NODES_REFLECT_CONTROLS

struct Node_Simulation : graph::Node {
    NODES_SIMULATION_OWN_SETTINGS(NODES_SETTING_FIELD, NODES_SETTING_FIELD)
    Node_Simulation_adv_parameters adv_parameters;
    Projection_Controls projection_controls;

    // Run-time state, not saved.
    Node_Simulation_adv_parameters remap_parameters;  // derived from the simple sliders
    std::array<double, 3> zero_position_in_units;    // grid origin offset in metres, set by the simulation set-up
    bool should_apply_new_resolution;                 // set by the resolution tool, cleared by the set-up
    uint64_t requested_resolution_hash;
    int64_t active_part = 0;  // the vector-view slice handle the viewport gizmo holds: 1 x, 2 y, 3 z
};
#define NODES_REFLECT_SIMULATION(at, name, ...) GRAPH_REFLECT_FIELD_(Node_Simulation, name)
GRAPH_REFLECT_FIELDS(Node_Simulation,
                     NODES_SIMULATION_OWN_SETTINGS(NODES_REFLECT_SIMULATION, NODES_REFLECT_SIMULATION)
                         GRAPH_REFLECT_FIELD_(Node_Simulation, adv_parameters)
                             GRAPH_REFLECT_FIELD_(Node_Simulation, projection_controls))
#undef NODES_REFLECT_SIMULATION

// Keeps `remap_parameters` and `adv_parameters` in step with `adv_mode`.
void simulation_update(Node_Simulation& node);
void simulation_get_tabs(Node_Simulation& node, graph::Text_List& result);
void simulation_get_parameters(Node_Simulation& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_simulation_info();

}  // namespace nodes
