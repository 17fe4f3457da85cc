#pragma once
// Small node types for the tests of the live graph: a modulator, a target
// with parameters of every kind a pin can drive, a reroute node whose output
// stands for its input, colour nodes, types with instance limits and a type
// with curves. Every procedure call is written to a shared event log, so
// tests can observe the order of the graph update.

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace sample {

QSE_ENUM(Shape_Mode, uint8_t, Circle, Square, Star)

inline std::vector<std::string>& events() {
    static std::vector<std::string> log;
    return log;
}

// A modulator: output = offset + gain * frequency, per channel.
struct Node_Source : graph::Node {
    double frequency;
    std::string note;
    // Not parameters: set by the tests.
    std::array<double, 3> offset{};
    double gain = 0;
    int output_calls = 0;
};
GRAPH_REFLECT(Node_Source, frequency, note)

// Parameters of every kind; "extra" is not shown while mode is Star.
struct Node_Target : graph::Node {
    double value;
    bool flag;
    Shape_Mode mode;
    graph::Color_Rgba rgba;
    graph::Color_Rgb_Gradient gradient;
    std::string text;
    std::array<double, 4> vec4;
    graph::Integer count;
    double extra;
    std::array<bool, 2> two_flags;
    graph::Color_Rgb rgb;
};
GRAPH_REFLECT(Node_Target, value, flag, mode, rgba, gradient, text, vec4, count, extra, two_flags, rgb)

enum Target_Index : int64_t {
    T_Value, T_Flag, T_Mode, T_Rgba, T_Gradient, T_Text, T_Vec4, T_Count, T_Extra, T_Two_Flags, T_Rgb,
};

// One input and one output; the output stands for whatever feeds the input.
struct Node_Reroute : graph::Node {};
GRAPH_REFLECT(Node_Reroute)

// A colour node: not a modulator, but allowed on colour pins.
struct Node_Paint : graph::Node {
    graph::Color_Rgb color;
};
GRAPH_REFLECT(Node_Paint, color)

struct Node_Solo : graph::Node {
    double level;
};
GRAPH_REFLECT(Node_Solo, level)
struct Node_Eight : graph::Node {};
GRAPH_REFLECT(Node_Eight)

// Adds two curves in init and records what init and update saw.
struct Node_Curvy : graph::Node {
    double level;
    double level_seen_by_init = -1;
    size_t keys_seen_by_update = 0;
};
GRAPH_REFLECT(Node_Curvy, level)

namespace detail {

inline std::array<double, 3> source_output(graph::Node* node, double t) {
    auto* s = static_cast<Node_Source*>(node);
    ++s->output_calls;
    events().push_back("output " + s->label + " f=" + std::to_string(s->frequency) + " t=" + std::to_string(t));
    return {s->offset[0] + s->gain * s->frequency, s->offset[1] + s->gain * s->frequency,
            s->offset[2] + s->gain * s->frequency};
}
inline void log_update(graph::Node* node) { events().push_back("update " + node->label); }
inline void log_update_from_time(graph::Node* node, double t) {
    events().push_back("update_from_time " + node->label + " t=" + std::to_string(t));
}
inline void log_delete(graph::Node* node) {
    size_t links = 0;
    for (const auto& pin : node->inputs) links += pin->raw_links.size();
    for (const auto& pin : node->outputs) links += pin->raw_links.size();
    events().push_back("delete " + node->label + " links=" + std::to_string(links));
}

inline void target_get_parameters(graph::Node* node, std::string_view tab, graph::Text_List& result) {
    auto* t = static_cast<Node_Target*>(node);
    if (tab == "Main") {
        result.push("#attention value with a note");
        result.push("flag");
        result.push("mode");
        result.push("#text Some words");
        if (t->mode != Shape_Mode::Star) result.push("#hidden extra");
    } else if (tab == "More") {
        for (const char* name : {"rgba", "gradient", "text", "vec4", "count", "two_flags", "rgb"}) result.push(name);
    }
}

inline void reroute_init(graph::Node* node) { node->outputs[0]->passthrough = node->inputs[0].get(); }

inline void curvy_init(graph::Node* node) {
    auto* c = static_cast<Node_Curvy*>(node);
    c->level_seen_by_init = c->level;
    graph::add_curve(*node, "ramp", "Ramp", graph::Curve_Preset::Ramp_up_down);
    graph::add_curve(*node, "on", "On", graph::Curve_Preset::All_on);
}
inline void curvy_update(graph::Node* node) {
    auto* c = static_cast<Node_Curvy*>(node);
    c->keys_seen_by_update = 0;
    for (const auto& curve : node->curve_datas) c->keys_seen_by_update += curve.keys.size();
    events().push_back("update " + node->label);
}

}  // namespace detail

// A registry with the test types and a graph over it.
class Graph_Test : public ::testing::Test {
protected:
    void SetUp() override {
        using graph::Parameter_Info;
        using graph::Pin_Info;
        using graph::value;
        events().clear();
        graph::registry_init(registry);

        source.label = "Mod: Source";
        source.toggleable = true;
        source.tabs = {"Main"};
        source.vtable.modulator_output = detail::source_output;
        source.vtable.update = detail::log_update;
        source.vtable.update_from_time = detail::log_update_from_time;
        source.parameters = {
            Parameter_Info{.name = "frequency", .bounds = {0, 10}, .default_value = value(1.0)},
            Parameter_Info{.name = "note", .default_value = value("")},
        };
        source.outputs = {Pin_Info{.label = "Signal"}};

        target.label = "Target";
        target.tabs = {"Main", "More"};
        target.vtable.get_parameters = detail::target_get_parameters;
        target.vtable.update = detail::log_update;
        target.vtable.update_from_time = detail::log_update_from_time;
        target.vtable.delete_ = detail::log_delete;
        target.parameters = {
            Parameter_Info{.name = "value", .bounds = {0, 10}, .default_value = value(1.0)},
            Parameter_Info{.name = "flag", .default_value = value(false)},
            Parameter_Info{.name = "mode", .default_value = value(Shape_Mode::Circle)},
            Parameter_Info{.name = "rgba", .default_value = value(graph::Color_Rgba{})},
            Parameter_Info{.name = "gradient", .default_value = value(graph::Color_Rgb_Gradient{})},
            Parameter_Info{.name = "text", .default_value = value("words")},
            Parameter_Info{.name = "vec4", .bounds = {0, 1}, .default_value = value(std::array<double, 4>{})},
            Parameter_Info{.name = "count", .bounds = {0, 10}, .default_value = value(graph::Integer{2})},
            Parameter_Info{.name = "extra", .bounds = {0, 1}, .default_value = value(0.5)},
            Parameter_Info{.name = "two_flags", .default_value = value(std::array<bool, 2>{})},
            Parameter_Info{.name = "rgb", .default_value = value(graph::Color_Rgb{})},
        };
        target.inputs = {Pin_Info{.label = "Input A"}, Pin_Info{.label = "Input B", .singleton = true}};
        target.outputs = {Pin_Info{.label = "Out"}, Pin_Info{.label = "Single", .singleton = true}};

        reroute.label = "Reroute";
        reroute.vtable.init = detail::reroute_init;
        reroute.inputs = {Pin_Info{.label = "In"}};
        reroute.outputs = {Pin_Info{.label = "Out"}};

        paint.label = "Color: Paint";
        paint.parameters = {Parameter_Info{.name = "color", .default_value = value(graph::Color_Rgb{})}};
        // Its output reaches targets only.
        paint.outputs = {Pin_Info{.label = "Color", .compatible_types = {graph::type_of<Node_Target>()}}};

        solo.label = "Simulation";
        solo.max_instances = 1;
        solo.parameters = {Parameter_Info{.name = "level", .bounds = {0, 1}, .default_value = value(0.5)}};
        eight.label = "Collider";
        eight.max_instances = 8;

        curvy.label = "Curvy";
        curvy.vtable.init = detail::curvy_init;
        curvy.vtable.update = detail::curvy_update;
        curvy.parameters = {Parameter_Info{.name = "level", .bounds = {0, 1}, .default_value = value(0.75)}};

        graph::registry_add_node<Node_Source>(registry, source);
        graph::registry_add_node<Node_Target>(registry, target);
        graph::registry_add_node<Node_Reroute>(registry, reroute);
        graph::registry_add_node<Node_Paint>(registry, paint);
        graph::registry_add_node<Node_Solo>(registry, solo);
        graph::registry_add_node<Node_Eight>(registry, eight);
        graph::registry_add_node<Node_Curvy>(registry, curvy);
        // The registry completed its own copies; the tests read those.
        for (auto [record, type] : {std::pair{&source, graph::type_of<Node_Source>()},
                                    {&target, graph::type_of<Node_Target>()}, {&reroute, graph::type_of<Node_Reroute>()},
                                    {&paint, graph::type_of<Node_Paint>()}, {&solo, graph::type_of<Node_Solo>()},
                                    {&eight, graph::type_of<Node_Eight>()}, {&curvy, graph::type_of<Node_Curvy>()}})
            *record = *registry.node_traits.at(type).info;
        registry.compatible_types_modulator = {graph::type_of<Node_Source>()};
        registry.compatible_types_color = {graph::type_of<Node_Source>(), graph::type_of<Node_Paint>()};
        registry.compatible_types_color_gradient = {graph::type_of<Node_Source>()};
        context.registry = &registry;
    }

    // A node added to the graph, with a label for the event log.
    template <class T>
    T* add(std::string label) {
        T* node = graph::new_node<T>(registry);
        node->label = std::move(label);
        graph::add_node_without_selecting(context, node);
        return node;
    }

    Node_Source* add_source(std::string label, std::array<double, 3> offset, double gain = 0) {
        Node_Source* s = add<Node_Source>(std::move(label));
        s->offset = offset;
        s->gain = gain;
        return s;
    }

    static graph::Output_Pin* out(graph::Node* node, size_t i = 0) { return node->outputs[i].get(); }
    static graph::Input_Pin* in(graph::Node* node, size_t i = 0) { return node->inputs[i].get(); }

    // Links a modulator to a parameter of a node, exposing the parameter
    // first when it has no pin yet.
    void drive(graph::Node* modulator, graph::Node* node, int64_t index) {
        if (!node->parameter_pins.contains(index)) graph::add_parameter_pin(*node, index);
        graph::Link_Check check =
            graph::try_link_pin(registry, out(modulator), node->parameter_pins.at(index), false);
        ASSERT_TRUE(check.can_link) << check.reason;
    }

    // Declared before the graph, so that it outlives the graph's nodes.
    graph::Registry registry;
    graph::Node_Info source, target, reroute, paint, solo, eight, curvy;
    graph::Graph_Context context;
};

}  // namespace sample
