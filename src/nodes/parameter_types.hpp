#pragma once
// Enumerations shared by several scene node types. Their enumerator numbers
// are what project files store.

#include "qse/enum_names.hpp"

#include <cstdint>

namespace nodes {

// The velocity-field gizmo of the Simulation node and the force nodes.
QSE_ENUM(Vector_Grid_Vis_Mode, uint8_t, _3D_Grid, _2D_Grid)
QSE_ENUM(Vector_Grid_Vis_Axis, uint8_t, X, Y, Z)
QSE_ENUM(Vector_Grid_Vis_Arrow_Type, uint8_t, Arrow, Line)
QSE_ENUM(Vector_Grid_Vis_Arrow_Color, uint8_t, Mono, RGB, Heatmap)

// What a force or collider acts on.
QSE_ENUM(Volume_Particle_Mode, uint8_t, Volume_And_Particles, Volume, Particles)

// How an exported or backplate colour is composited over its background.
QSE_ENUM(Blend_Mode, uint8_t, Premultiplied_Alpha, Straight_Alpha)

}  // namespace nodes
