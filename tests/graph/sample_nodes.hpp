/*
 * Gives the graph tests one node struct with many kinds of parameter, the record that describes
 * it, and helpers that build and free a node directly. The dotted parameter names in the record
 * follow the reflected member names, and the index enumeration numbers the record's entries, so a
 * change to one has to be carried through the others. make_node finds a type's traits in a
 * registry, so the type must be registered first, and free_node looks it up again to destroy the
 * node.
 */
#pragma once
// Small node types of the tests' own, registered like the real ones.

#include "graph/parameters.hpp"
#include "graph/registry.hpp"

#include <array>
#include <string>

namespace sample {

// The enumerations differ in underlying size (one, two, four and eight bytes) and one has a
// negative value, so code that assumes a single width or an unsigned value shows up.
QSE_ENUM(Four, uint8_t, First, Second, Third, Fourth)
QSE_ENUM(Wide, uint16_t, Alpha, Beta, Gamma)
QSE_ENUM(Signed_Mode, int32_t, Minus = -1, Zero, Plus)
QSE_ENUM(Huge, uint64_t, Small_Value, Large_Value)
QSE_ENUM(Capture, uint8_t, Color, Depth, Normals)

struct Depth {
    double depth_min = 0;
    double depth_max = 0;
};
GRAPH_REFLECT(Depth, depth_min, depth_max)

struct Render_Settings {
    int32_t samples = 0;
    // A struct inside a struct: the record reaches it two levels down, as render.depth.depth_min.
    Depth depth;
};
GRAPH_REFLECT(Render_Settings, samples, depth)

struct Modulation {
    bool active = false;
    double amount = 0;
};
GRAPH_REFLECT(Modulation, active, amount)

// Every kind of parameter, with a canary after the narrow enumeration.
struct Node_Everything : graph::Node {
    double scalar;
    double powered;
    double split;
    graph::Integer count;
    std::array<double, 3> vec3;
    std::array<graph::Integer, 3> ivec3;
    std::array<double, 4> vec4;
    graph::Color_Rgb rgb;
    graph::Color_Rgba rgba;
    graph::Min_Max_Float range;
    graph::Image_Dimensions dims;
    bool flag;
    Four four;
    // Together with the one-byte four this makes eight bytes, so an eight-byte write to four would
    // spill into the canary and stay inside the struct. It must directly follow four, and it is
    // left out of the reflected list.
    uint8_t canary[7];
    Wide wide;
    Signed_Mode signed_mode;
    Huge huge;
    std::string text;
    std::array<Modulation, 2> modulations;
    Render_Settings render;
    std::array<Four, 3> modes;
    graph::Bit_Set<Capture> captures;
    std::array<bool, 2> two_flags;
    std::array<graph::Integer, 2> ivec2;
};
GRAPH_REFLECT(Node_Everything, scalar, powered, split, count, vec3, ivec3, vec4, rgb, rgba, range, dims, flag, four,
              wide, signed_mode, huge, text, modulations, render, modes, captures, two_flags, ivec2)

// Parameter indices of Node_Everything's record.
enum Index : int64_t {
    // The order must match the parameters in everything_info entry for entry, as the values are
    // plain positions: P_Mod_Active is 17 because modulations.1.active is the eighteenth entry.
    P_Scalar, P_Powered, P_Split, P_Count, P_Vec3, P_Ivec3, P_Vec4, P_Rgb, P_Rgba, P_Range, P_Dims, P_Flag, P_Four,
    P_Wide, P_Signed, P_Huge, P_Text, P_Mod_Active, P_Depth_Min, P_Mode_2, P_Captures, P_Two_Flags, P_Ivec2,
};

inline graph::Node_Info everything_info() {
    using graph::Parameter_Info;
    using graph::value;
    graph::Node_Info info;
    info.label = "Everything";
    info.tabs = {"Main", "More"};
    // Array elements are named by a zero-based index, so modes.2 is the last of three. Only the
    // elements and nested members listed here are parameters; modes.0 and render.samples are not.
    info.parameters = {
        Parameter_Info{.name = "scalar", .bounds = {-100, 100}, .default_value = value(0.0)},
        Parameter_Info{.name = "powered", .bounds = {0, 4}, .power = 2, .default_value = value(1.0)},
        Parameter_Info{.name = "split", .bounds = {-1, 3}, .default_value = value(0.0)},
        Parameter_Info{.name = "count", .bounds = {0, 10}, .default_value = value(graph::Integer{3})},
        Parameter_Info{.name = "vec3", .bounds = {0, 1}, .default_value = value(std::array<double, 3>{0.1, 0.2, 0.3})},
        Parameter_Info{.name = "ivec3", .default_value = value(std::array<graph::Integer, 3>{})},
        Parameter_Info{.name = "vec4", .default_value = value(std::array<double, 4>{})},
        Parameter_Info{.name = "rgb", .bounds = {-5, 5}, .default_value = value(graph::Color_Rgb{1, 0.5, 0})},
        Parameter_Info{.name = "rgba", .default_value = value(graph::Color_Rgba{1, 1, 1, 1})},
        Parameter_Info{.name = "range", .bounds = {0, 1}, .default_value = value(graph::Min_Max_Float{0.25, 0.75})},
        Parameter_Info{.name = "dims", .bounds = {1, 4096},
                       .default_value = value(graph::Image_Dimensions{{1920}, {1080}})},
        Parameter_Info{.name = "flag", .default_value = value(true)},
        Parameter_Info{.name = "four", .enum_names = {{1, "Number two"}}, .default_value = value(Four::Second)},
        Parameter_Info{.name = "wide", .default_value = value(Wide::Gamma)},
        Parameter_Info{.name = "signed_mode", .default_value = value(Signed_Mode::Minus)},
        Parameter_Info{.name = "huge", .default_value = value(Huge::Large_Value)},
        Parameter_Info{.name = "text", .label = "Expression", .default_value = value("a.x")},
        Parameter_Info{.name = "modulations.1.active", .default_value = value(false)},
        Parameter_Info{.name = "render.depth.depth_min", .bounds = {0, 10}, .default_value = value(0.5)},
        Parameter_Info{.name = "modes.2", .default_value = value(Four::Fourth)},
        Parameter_Info{.name = "captures", .default_value = value(graph::Bit_Set<Capture>{5})},
        Parameter_Info{.name = "two_flags", .default_value = value(std::array<bool, 2>{true, false})},
        Parameter_Info{.name = "ivec2", .sublabels = {"U", "V"}, .default_value = value(std::array<graph::Integer, 2>{})},
    };
    return info;
}

// A node struct with its record and vtable wired as node creation does,
// every parameter at its default.
template <class T>
T* make_node(const graph::Registry& registry) {
    // The result is used without a check, so T has to be registered in this registry.
    const graph::Node_Traits* traits = graph::find_node_traits(registry, graph::type_of<T>());
    auto* node = static_cast<T*>(traits->create());
    // The node only borrows the record and the vtable inside it; both belong to the traits, which
    // must outlive the node.
    node->info = traits->info.get();
    node->vtable = &traits->info->vtable;
    node->on = true;
    // Needs info set above for the count. Members that no parameter names keep what create() gave
    // them.
    for (int64_t i = 0; i < node->info->parameter_count; ++i) graph::set_parameter_to_default(*node, i);
    return node;
}

template <class T>
void free_node(const graph::Registry& registry, T* node) {
    // T must be the type the node was made with, since it alone selects the destroy function.
    graph::find_node_traits(registry, graph::type_of<T>())->destroy(node);
}

}  // namespace sample
