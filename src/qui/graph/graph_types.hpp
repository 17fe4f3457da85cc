#pragma once
// Types of the graph editor that the application's settings hold.

#include "qse/enum_names.hpp"

#include <cstdint>

namespace qui_graph_graph {

// The graph canvas background; stored by name in the preferences.
QSE_ENUM(Grid_Type, uint8_t, None, Dot, Grid)

}  // namespace qui_graph_graph
