#pragma once
// What the lists of settings (nodes/solver_settings.hpp for the Simulation
// node, nodes/render_settings.hpp for the Scene node) make on the node side:
// the node's fields, typed by their rows' defaults, and the rows placed at
// their indices. The columns are described in nodes/solver_settings.hpp.

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

namespace nodes {

// A setting's field type is its default's; a whole number is an f64.
template <class Default>
using Setting_Field = std::conditional_t<std::is_same_v<Default, int>, double, Default>;

// Whether the indices take every place from 0 to the count once, so that
// the rows keep their places in project files.
template <size_t Count>
constexpr bool indices_run_without_gap(std::span<const int> indices) {
    std::array<bool, Count> taken{};
    if (indices.size() != Count) return false;
    for (int at : indices) {
        if (at < 0 || static_cast<size_t>(at) >= Count || taken[static_cast<size_t>(at)]) return false;
        taken[static_cast<size_t>(at)] = true;
    }
    return true;
}

}  // namespace nodes

// The pieces of a row: its arguments after the path, its label, its default.
#define NODES_ROW_ARGS(...) __VA_ARGS__
#define NODES_ROW_LABEL(label, ...) label
#define NODES_ROW_DEFAULT(label, value, ...) value

// A setting's field in the node's struct.
#define NODES_SETTING_FIELD(at, name, columns, ...) ::nodes::Setting_Field<decltype(NODES_ROW_DEFAULT columns)> name;
// Counting the settings, and listing their indices.
#define NODES_SETTING_COUNT(...) +1
#define NODES_SETTING_INDEX(at, ...) at,
// A setting's row, into `table[at]` (a path without a prefix).
#define NODES_SETTING_ROW(at, name, columns, ...) table[at] = graph::row(#name, NODES_ROW_ARGS columns);
