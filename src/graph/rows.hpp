#pragma once
// One line per parameter: the helpers a node type's record is written with.
//
// A parameter row reads as the columns of a parameter table, in this order:
// field path, label, default, bounds, unit, clamp mode, exponent, flags.
// Everything after the default may be left out (no bounds, no unit,
// Clamp::None, exponent 0 = linear, no flags); help text, component labels
// and enumerator names are added with `.tip`, `.sublabels` and `.enum_name`,
// the hard limits of a count a frame must afford with `.limits` (or, in a
// list of settings, as the last column).
//
//     info.parameters = graph::rows({
//         row("voxel_size", "Voxel size", 0.1, {0.001, 2}, "m", Clamp::Min_Only, 0, No_Override),
//         row("num_voxels", "Voxel count", ints(128, 128, 256), {0, 512}, "", Clamp::Min_Only),
//         row("adv_parameters.fuel_OIF", "Fuel OIF", 0.5, {0, 1}).tip("Oxygen in fuel"),
//         graph::transform_control_rows(),   // a shared group, spliced in place
//     });
//
// The default's C++ type is the parameter's declared type and must be the
// type of the field the path reaches: registration checks every path and
// every default, so a typo stops the program at start-up with the type's
// name and the path. Main thread only, at start-up.

#include "graph/node.hpp"
#include "graph/values.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <vector>

namespace graph {

enum Parameter_Flags : uint8_t {
    No_Flags = 0,
    No_Override = 1,    // the panel offers no automation, pin or randomisation
    Enum_Selector = 2,  // an enumeration drawn as a row of selector buttons
};
constexpr Parameter_Flags operator|(Parameter_Flags a, Parameter_Flags b) {
    return static_cast<Parameter_Flags>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

// A parameter description built by `row`, with the chained extras.
struct Row : Parameter_Info {
    Row&& tip(std::string_view text) &&;
    Row&& sublabels(std::initializer_list<std::string_view> labels) &&;
    Row&& enum_name(int64_t position, std::string_view text) &&;
    // The limits no value may exceed (Parameter_Info::limits).
    Row&& limits(double lower, double upper) &&;
};

// No hard limits: the bounds mode alone holds the value.
inline constexpr Range no_limits{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
// At most `upper`; no lower limit beyond the bounds mode.
constexpr Range at_most(double upper) { return {-std::numeric_limits<double>::infinity(), upper}; }

Row row(std::string_view path, std::string_view label, Default_Value default_value, Range bounds = {},
        std::string_view unit = {}, Bounds_Mode clamp = Clamp::None, double exponent = 0,
        Parameter_Flags flags = No_Flags, Range limits = no_limits);

// One row or a group of rows, for `rows`.
struct Row_Item {
    std::vector<Parameter_Info> items;
    Row_Item(Parameter_Info row) { items.push_back(std::move(row)); }
    Row_Item(std::vector<Parameter_Info> group) : items(std::move(group)) {}
};

// A record's parameter list: the rows in order, groups spliced in place.
std::vector<Parameter_Info> rows(std::initializer_list<Row_Item> items);

// A pin description in one line.
Pin_Info pin(std::string_view label, std::string_view description = {}, std::vector<Type_Id> compatible_types = {},
             bool singleton = false);

// ---------------------------------------------------------------- defaults

// Vector defaults: f64s(0, 0, 0) is a [3]f64, ints(128, 128, 256) a
// [3]Integer, bools(true, true, true) a [3]bool.
template <class... T>
constexpr std::array<double, sizeof...(T)> f64s(T... v) {
    return {static_cast<double>(v)...};
}
template <class... T>
constexpr std::array<Integer, sizeof...(T)> ints(T... v) {
    return {Integer{static_cast<double>(v)}...};
}
template <class... T>
constexpr std::array<bool, sizeof...(T)> bools(T... v) {
    return {static_cast<bool>(v)...};
}

// ---------------------------------------------------------------- shared groups

// The six rows of a node whose transform another node (an Import) can
// control, placed after its own position and rotation: parent_control,
// position_offset, rotation_offset (left out when `rotation_offset` is
// false), position_inherit, rotation_inherit, scale_inherit.
std::vector<Parameter_Info> transform_control_rows(bool rotation_offset = true);

}  // namespace graph
