#pragma once
// Node types of the project-file tests and the fuzz target, a registry over
// them and a graph that uses every feature the graph core has. No test
// framework here: the fuzz target includes it too.

#include "../graph/sample_nodes.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "serialize/metadata.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace serialize_test {

// The smallest useful type: one number.
struct Node_Tiny : graph::Node {
    double gain;
};
GRAPH_REFLECT(Node_Tiny, gain)

// A modulator with one output.
struct Node_Wave : graph::Node {
    double frequency;
    std::string note;
};
GRAPH_REFLECT(Node_Wave, frequency, note)

// One input whose links its output stands for.
struct Node_Reroute : graph::Node {};
GRAPH_REFLECT(Node_Reroute)

// Two curves added by init, and a key list and bytes of its own kept in
// node metadata.
struct Node_Curvy : graph::Node {
    double level;
    curve::Key_List own_keys;  // not a parameter: saved through write_keys
    std::vector<uint8_t> blob;
    int updates = 0;
};
GRAPH_REFLECT(Node_Curvy, level)

// Types saved under names or parameter names of older versions.
QSE_ENUM(Wave_Shape, uint8_t, Sine, Square, Saw)
QSE_ENUM(Color_Space, uint8_t, Linear, Srgb, Oklab)

struct Node_Combine : graph::Node {
    double mix;
};
GRAPH_REFLECT(Node_Combine, mix)

struct Node_Oscillator : graph::Node {
    std::array<Wave_Shape, 3> waveforms;
};
GRAPH_REFLECT(Node_Oscillator, waveforms)

struct Exposed {
    std::array<double, 3> position;
    double field_of_view;
};
GRAPH_REFLECT(Exposed, position, field_of_view)
struct Node_Camera : graph::Node {
    Exposed exposed;
};
GRAPH_REFLECT(Node_Camera, exposed)

struct Gradient_Settings {
    Color_Space color_space;
};
GRAPH_REFLECT(Gradient_Settings, color_space)
struct Node_Color_Gradient : graph::Node {
    Gradient_Settings color_gradient;
};
GRAPH_REFLECT(Node_Color_Gradient, color_gradient)

struct Node_Shading : graph::Node {
    double scattering_radius;
};
GRAPH_REFLECT(Node_Shading, scattering_radius)

struct Node_Volume : graph::Node {
    std::array<sample::Modulation, 2> modulations;
};
GRAPH_REFLECT(Node_Volume, modulations)

struct Sizes {
    std::array<double, 2> flipbook_col_row;
};
GRAPH_REFLECT(Sizes, flipbook_col_row)
struct Node_Render : graph::Node {
    Sizes sizes;
};
GRAPH_REFLECT(Node_Render, sizes)

// Entries every Curvy node adds to its metadata when written (empty unless
// a test sets them): a way to put hand-made entries into an image.
inline std::vector<graph::Metadata_Entry>& injected_metadata() {
    static std::vector<graph::Metadata_Entry> entries;
    return entries;
}

namespace detail {

inline std::array<double, 3> wave_output(graph::Node* node, double) {
    double f = static_cast<Node_Wave*>(node)->frequency;
    return {f, f, f};
}

inline void reroute_init(graph::Node* node) { node->outputs[0]->passthrough = node->inputs[0].get(); }

inline void curvy_init(graph::Node* node) {
    graph::add_curve(*node, "ramp", "Ramp", graph::Curve_Preset::Ramp_up_down);
    graph::add_curve(*node, "on", "On", graph::Curve_Preset::All_on);
}
inline void curvy_update(graph::Node* node) { ++static_cast<Node_Curvy*>(node)->updates; }

inline void curvy_write_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
    auto* c = static_cast<Node_Curvy*>(node);
    handler->entries->push_back({"own_keys", handler->vtable->write_keys(handler, c->own_keys)});
    handler->entries->push_back({"blob", c->blob});
    for (const graph::Metadata_Entry& e : injected_metadata()) handler->entries->push_back(e);
}
inline void curvy_read_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
    auto* c = static_cast<Node_Curvy*>(node);
    for (const graph::Metadata_Entry& e : *handler->entries) {
        if (e.key == "own_keys") c->own_keys = handler->vtable->read_keys(handler, e.value);
        if (e.key == "blob")
            if (auto* bytes = std::get_if<std::vector<uint8_t>>(&e.value)) c->blob = *bytes;
    }
}

}  // namespace detail

// The registry of the tests; its records live as long as it does.
struct Project_Registry {
    graph::Registry registry;
    graph::Node_Info tiny, everything, wave, reroute, curvy, combine, oscillator, camera, gradient, shading, volume,
        render;

    Project_Registry() {
        using graph::Parameter_Info;
        using graph::Pin_Info;
        using graph::value;
        graph::registry_init(registry);

        tiny.label = "Tiny";
        tiny.parameters = {Parameter_Info{.name = "gain", .bounds = {0, 1}, .default_value = value(0.5)}};

        everything = sample::everything_info();
        everything.inputs = {Pin_Info{.label = "Input"}};
        everything.outputs = {Pin_Info{.label = "Output"}};

        wave.label = "Mod: Wave";
        wave.vtable.modulator_output = detail::wave_output;
        wave.parameters = {
            Parameter_Info{.name = "frequency", .bounds = {0, 10}, .default_value = value(1.0)},
            Parameter_Info{.name = "note", .default_value = value("")},
        };
        wave.outputs = {Pin_Info{.label = "Signal"}};

        reroute.label = "Reroute";
        reroute.vtable.init = detail::reroute_init;
        reroute.inputs = {Pin_Info{.label = "In"}};
        reroute.outputs = {Pin_Info{.label = "Out"}};

        curvy.label = "Curvy";
        curvy.vtable.init = detail::curvy_init;
        curvy.vtable.update = detail::curvy_update;
        curvy.vtable.write_metadata = detail::curvy_write_metadata;
        curvy.vtable.read_metadata = detail::curvy_read_metadata;
        curvy.parameters = {Parameter_Info{.name = "level", .bounds = {0, 1}, .default_value = value(0.75)}};
        curvy.inputs = {Pin_Info{.label = "In A"}, Pin_Info{.label = "In B", .singleton = true}};
        curvy.outputs = {Pin_Info{.label = "Out"}};

        combine.label = "Mod: Combine";
        combine.parameters = {Parameter_Info{.name = "mix", .bounds = {0, 1}, .default_value = value(0.5)}};
        oscillator.label = "Mod: Oscillator";
        oscillator.parameters = {
            Parameter_Info{.name = "waveforms.0", .default_value = value(Wave_Shape::Sine)},
            Parameter_Info{.name = "waveforms.1", .default_value = value(Wave_Shape::Sine)},
            Parameter_Info{.name = "waveforms.2", .default_value = value(Wave_Shape::Sine)},
        };
        camera.label = "Camera";
        camera.parameters = {
            Parameter_Info{.name = "exposed.position", .default_value = value(std::array<double, 3>{})},
            Parameter_Info{.name = "exposed.field_of_view", .bounds = {1, 170}, .default_value = value(45.0)},
        };
        gradient.label = "Color: Gradient";
        gradient.parameters = {
            Parameter_Info{.name = "color_gradient.color_space", .default_value = value(Color_Space::Linear)}};
        shading.label = "Shading";
        shading.parameters = {
            Parameter_Info{.name = "scattering_radius", .bounds = {0, 10}, .default_value = value(1.0)}};
        volume.label = "Volume";
        volume.parameters = {
            Parameter_Info{.name = "modulations.0.active", .default_value = value(false)},
            Parameter_Info{.name = "modulations.1.amount", .bounds = {0, 1}, .default_value = value(0.0)},
        };
        render.label = "Render";
        render.parameters = {Parameter_Info{.name = "sizes.flipbook_col_row", .bounds = {1, 16},
                                            .default_value = value(std::array<double, 2>{4, 4})}};

        graph::registry_add_node<Node_Tiny>(registry, tiny);
        graph::registry_add_node<sample::Node_Everything>(registry, everything);
        graph::registry_add_node<Node_Wave>(registry, wave);
        graph::registry_add_node<Node_Reroute>(registry, reroute);
        graph::registry_add_node<Node_Curvy>(registry, curvy);
        graph::registry_add_node<Node_Combine>(registry, combine);
        graph::registry_add_node<Node_Oscillator>(registry, oscillator);
        graph::registry_add_node<Node_Camera>(registry, camera);
        graph::registry_add_node<Node_Color_Gradient>(registry, gradient);
        graph::registry_add_node<Node_Shading>(registry, shading);
        graph::registry_add_node<Node_Volume>(registry, volume);
        graph::registry_add_node<Node_Render>(registry, render);
        registry.compatible_types_modulator = {graph::type_of<Node_Wave>()};
        registry.compatible_types_color = {graph::type_of<Node_Wave>()};
        registry.compatible_types_color_gradient = {graph::type_of<Node_Wave>()};
    }
    Project_Registry(const Project_Registry&) = delete;
    Project_Registry& operator=(const Project_Registry&) = delete;
};

template <class T>
T* add_node(graph::Graph_Context& context, std::string label, std::array<double, 2> pos = {}) {
    T* node = graph::new_node<T>(*context.registry);
    node->label = std::move(label);
    node->pos = pos;
    graph::add_node_without_selecting(context, node);
    return node;
}

inline curve::Key* add_key(curve::Key_List& keys, double position, double value, bool constant = false) {
    return curve::add_key_to_array(keys, constant, position, value);
}

// Links an output of one node to a parameter pin of another, exposing the
// parameter first. Returns whether the link was made.
inline bool drive(const graph::Registry& registry, graph::Node* from, graph::Node* to, int64_t index) {
    if (!to->parameter_pins.contains(index)) graph::add_parameter_pin(*to, index);
    return graph::try_link_pin(registry, from->outputs[0].get(), to->parameter_pins.at(index), false).can_link;
}

// A graph that uses every feature the graph core has: every kind of
// parameter, automation (with loop modes, hidden lanes, a disabled one),
// parameter pins linked directly and through a reroute node, an unlinked
// pin, links between nodes, favourites, bounds overrides, label overrides,
// randomisation, modulation bounds, curve data, a type's own metadata with
// keys, disabled and switched-off nodes, groups and notes.
inline void build_rich_graph(graph::Graph_Context& g) {
    using namespace sample;
    const graph::Registry& registry = *g.registry;

    auto* e = add_node<Node_Everything>(g, "Everything", {12.5, -40});
    e->id = 0x0123456789ABCDEFull;
    e->scalar = -12.25;
    e->split = 2.5;
    e->vec3 = {0.25, 0.5, 0.75};
    e->rgba = {0.1, 0.2, 0.3, 0.4};
    e->range = {0.2, 0.9};
    e->dims = {{640}, {480}};
    e->flag = false;
    e->four = Four::Third;
    e->wide = Wide::Beta;
    e->signed_mode = Signed_Mode::Minus;
    e->huge = Huge::Small_Value;
    e->text = "sin(t) * 2";
    e->modulations[1].active = true;
    e->render.depth.depth_min = 3.5;
    e->modes[2] = Four::First;
    e->captures.bits = 0b110;
    e->two_flags = {false, true};
    // Automation on a scalar (two lanes would be ignored past its one
    // component) and on a vector with loop modes and a hidden lane.
    graph::add_parameter_automation(*e, P_Scalar);
    add_key(e->parameter_automation[P_Scalar].lanes[0].keys, 0, 0.25);
    add_key(e->parameter_automation[P_Scalar].lanes[0].keys, 2, 0.75);
    e->parameter_automation[P_Scalar].lanes[0].visible = true;
    graph::add_parameter_automation(*e, P_Vec3);
    graph::Automation& a = e->parameter_automation[P_Vec3];
    add_key(a.lanes[0].keys, 0.5, 0.1);
    add_key(a.lanes[0].keys, 1.5, 0.9);
    a.lanes[0].loop_mode = curve::Key_Loop_Mode::Ping_Pong;
    add_key(a.lanes[2].keys, -1, 0.3, true);
    a.lanes[2].loop_mode = curve::Key_Loop_Mode::Loop;
    a.lanes[2].visible = true;
    a.disabled = true;
    graph::add_parameter_automation(*e, P_Four);
    add_key(e->parameter_automation[P_Four].lanes[0].keys, 0, 0.1, true);
    // Favourites, bounds, label overrides, randomisation, modulation bounds.
    e->parameter_favorites[P_Scalar] = true;
    e->parameter_favorites[P_Text] = true;
    e->parameter_favorites[P_Captures] = true;
    graph::set_parameter_bounds_override(*e, P_Powered, false, 0.5, 3);
    graph::set_parameter_bounds_override(*e, P_Vec4, false, -2, 2);
    e->vec4 = {-1, 0, 1, 2};
    e->parameter_label_overrides[P_Count] = "How many";
    e->parameter_label_overrides[P_Text] = "Formula";
    graph::add_parameter_randomization(*e, P_Rgba);
    e->parameter_randomization[P_Rgba][1] = {0.25, 0.5};
    graph::add_parameter_randomization(*e, P_Flag);
    graph::set_component_modulation_bounds(*e, P_Powered, 0, 0.1, 0.6);
    graph::set_component_modulation_bounds(*e, P_Range, 1, 0.3, 0.4);

    auto* w = add_node<Node_Wave>(g, "Wave", {-200, 0});
    w->frequency = 2.5;
    w->note = "drives three parameters";
    auto* r = add_node<Node_Reroute>(g, "", {-100, 50});
    auto* c = add_node<Node_Curvy>(g, "Curvy", {300, 300});
    c->level = 0.125;
    c->on = false;
    c->disabled = true;
    add_key(c->curve_datas[0].keys, 0.25, 0.6);
    c->curve_datas[1].keys[0]->tangents[1].mode = curve::Tangent_Mode::Linear;
    add_key(c->own_keys, 0, 1);
    add_key(c->own_keys, 3, -1);
    c->blob = {0, 1, 2, 3, 254, 255};
    auto* e2 = add_node<Node_Everything>(g, "Second", {0, 400});
    e2->text = "sin(t) * 2";  // shared with the first node's text
    graph::add_parameter_automation(*e2, P_Flag);
    add_key(e2->parameter_automation[P_Flag].lanes[0].keys, 1, 1, true);

    // Pins: linked directly, through the reroute, and one left unlinked.
    drive(registry, w, e, P_Powered);
    drive(registry, w, e, P_Rgb);
    graph::try_link_pin(registry, w->outputs[0].get(), r->inputs[0].get(), false);
    drive(registry, r, e, P_Split);
    graph::add_parameter_pin(*e2, P_Depth_Min);
    // A parameter with both a pin and automation is stored as a pin.
    graph::add_parameter_automation(*e2, P_Powered);
    add_key(e2->parameter_automation[P_Powered].lanes[0].keys, 0, 1);
    drive(registry, w, e2, P_Powered);
    // Plain links between nodes.
    graph::try_link_pin(registry, w->outputs[0].get(), c->inputs[0].get(), false);
    graph::try_link_pin(registry, c->outputs[0].get(), e2->inputs[0].get(), false);
    graph::try_link_pin(registry, e->outputs[0].get(), c->inputs[1].get(), false);

    graph::Group* group = graph::add_group_with_comment(g, "Sources");
    group->pos = {-250, -20};
    group->size = {300, 150};
    group->color_idx = -3;
    graph::add_group(g)->color_idx = 7;
    auto note = std::make_unique<graph::Note>();
    note->text = "Remember the wave";
    note->pos = {10, 20};
    note->size = {200, 80};
    g.notes.push_back(std::move(note));
    note = std::make_unique<graph::Note>();
    note->text = "Remember the wave";  // the same text again
    note->pos = {-5, 7.5};
    note->size = {1, 2};
    g.notes.push_back(std::move(note));

    // What a reader will do: widen bounds to the values.
    for (graph::Node* n : g.nodes) graph::check_and_update_bounds_overrides(*n);
}

}  // namespace serialize_test
