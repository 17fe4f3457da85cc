// The records of the eleven signal and colour node types.

#include "signal_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using namespace sample;
using graph::Bounds_Mode;
using graph::type_of;

// The procedure slots a record fills itself.
enum Slot { Init, Delete, Update, Get_Parameters, Read_Data, Write_Data, Output, Read_Meta, Write_Meta };

// What the registry must hold for one node type. The set filled is checked in both directions: a
// slot in it must differ from the default or be non-null, and a slot left out must be the default
// or null. A node type that gains or loses a procedure therefore needs its entry changed here.
struct Expected_Type {
    graph::Type_Id type;
    const char* name;
    const char* label;
    // Decides more than a label: modulators must be toggleable, have the Output and Main tabs and
    // own one output pin called Signal.
    bool modulator;
    std::set<Slot> filled;
};

// The order of this list is part of the test, because it is compared with the order of
// registration. A new type belongs at the place where it is registered.
std::vector<Expected_Type> expected_types() {
    using namespace graph;
    return {
        {type_of<Node_Color_Gradient>(), "Node_Color_Gradient", "Color: Gradient", false,
         {Delete, Get_Parameters, Read_Data, Write_Data, Read_Meta, Write_Meta}},
        {type_of<Node_Color_Selector>(), "Node_Color_Selector", "Color Selector", false, {Update, Get_Parameters}},
        {type_of<Node_Oscillator>(), "Node_Oscillator", "Mod: Oscillator", true,
         {Init, Get_Parameters, Read_Data, Write_Data, Output, Read_Meta, Write_Meta}},
        {type_of<Node_Adsr>(), "Node_Adsr", "Mod: ADSR", true, {Update, Get_Parameters, Output}},
        {type_of<Node_Midi>(), "Node_Midi", "Mod: MIDI", true, {Init, Update, Get_Parameters, Output}},
        {type_of<Node_Cycle>(), "Node_Cycle", "Mod: Cycle", true, {Get_Parameters, Output}},
        {type_of<Node_Constant>(), "Node_Constant", "Mod: Constant", true, {Get_Parameters, Output}},
        {type_of<Node_Combine>(), "Node_Combine", "Mod: Combine", true, {Get_Parameters, Output}},
        {type_of<Node_Math>(), "Node_Math", "Mod: Math", true, {Get_Parameters, Output}},
        {type_of<Node_Time_Shift>(), "Node_Time_Shift", "Mod: Time Shift", true, {Get_Parameters, Output}},
        {type_of<Node_Color>(), "Node_Color", "Color: Constant", false, {Update, Get_Parameters}},
    };
}

TEST_F(Signal_Test, RecordsAreRegisteredUnderTheirStructNames) {
    // Slots are compared by address with this default table, so a type that inherits a procedure
    // shows the same pointer.
    const graph::Node_Vtable& d = registry.node_default_vtable;
    // Scene types sit between them in the table: keep the signal and colour
    // types in the order they were registered.
    const auto expected = expected_types();
    std::set<graph::Type_Id> ours;
    for (const Expected_Type& e : expected) ours.insert(e.type);
    std::vector<graph::Type_Id> order;
    for (graph::Type_Id t : registry.registration_order)
        if (ours.count(t)) order.push_back(t);
    // This must stop the test on a mismatch, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(order.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected_Type& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(order[i], e.type);
        const graph::Node_Traits* traits = graph::find_node_traits(registry, e.type);
        // The pointer is followed right after this, so a type without a record has to end the test
        // here.
        ASSERT_NE(traits, nullptr);
        EXPECT_EQ(traits->name, e.name);
        // The struct name must also lead back to the type. at() throws for an unknown name, which
        // the test framework reports as a failure.
        EXPECT_EQ(registry.node_string_type_map.at(e.name), e.type);
        const graph::Node_Info& info = *traits->info;
        EXPECT_EQ(info.label, e.label);
        EXPECT_FALSE(info.description.empty());
        EXPECT_TRUE(info.known_issues.empty());
        EXPECT_EQ(info.max_instances, 0);
        EXPECT_FALSE(info.unique || info.exporter);
        EXPECT_TRUE(info.import_file_ext.empty());
        EXPECT_EQ(info.toggleable, e.modulator);
        // Types that are not modulators are expected to list no tabs in their record.
        EXPECT_EQ(info.tabs, e.modulator ? (std::vector<std::string>{"Output", "Main"}) : std::vector<std::string>{});

        const graph::Node_Vtable& v = info.vtable;
        EXPECT_EQ(v.init != d.init, e.filled.contains(Init));
        EXPECT_EQ(v.delete_ != d.delete_, e.filled.contains(Delete));
        EXPECT_EQ(v.update != d.update, e.filled.contains(Update));
        // None of these types replaces update_from_time or get_tabs, so there is no Slot for them
        // and the default is required outright.
        EXPECT_EQ(v.update_from_time, d.update_from_time);
        EXPECT_EQ(v.get_parameters != d.get_parameters, e.filled.contains(Get_Parameters));
        EXPECT_EQ(v.get_tabs, d.get_tabs);
        EXPECT_EQ(v.read_data != d.read_data, e.filled.contains(Read_Data));
        EXPECT_EQ(v.write_data != d.write_data, e.filled.contains(Write_Data));
        // This slot and the two metadata slots are checked against null instead of against the
        // default table. Null tells the caller that the type has no such procedure.
        EXPECT_EQ(v.modulator_output != nullptr, e.filled.contains(Output));
        EXPECT_EQ(v.read_metadata != nullptr, e.filled.contains(Read_Meta));
        EXPECT_EQ(v.write_metadata != nullptr, e.filled.contains(Write_Meta));

        if (e.modulator) {
            // The lines below read outputs[0], so the count has to be certain first.
            ASSERT_EQ(info.outputs.size(), 1u);
            EXPECT_EQ(info.outputs[0].label, "Signal");
            EXPECT_FALSE(info.outputs[0].singleton || info.outputs[0].unique);
            EXPECT_TRUE(info.outputs[0].compatible_types.empty());
        }

        // A new node holds every default and evaluates to numbers.
        graph::Node* node = graph::new_node(registry, e.type);
        // Loading and resetting depend on new nodes agreeing with the declared defaults, so a
        // default changed in just one of the two places fails here with its parameter index.
        for (int64_t p = 0; p < info.parameter_count; ++p) EXPECT_TRUE(graph::parameter_is_default(*node, p)) << p;
        // Color types have no output procedure, so the call is made for modulators alone. The
        // fresh node must give finite numbers at time 0.3 without links and without a graph
        // update.
        if (v.modulator_output) {
            for (double c : v.modulator_output(node, 0.3)) EXPECT_TRUE(std::isfinite(c));
        }
        // The node came straight from new_node() and was not added to the graph context, so the
        // test has to delete it itself.
        graph::delete_node(node);
    }
    // The two descriptions differ in the final full stop alone, and both spellings are fixed here.
    EXPECT_EQ(graph::find_node_traits(registry, type_of<graph::Node_Time_Shift>())->info->outputs[0].description,
              "Signal to send to exposed parameter(s).");
    EXPECT_EQ(graph::find_node_traits(registry, type_of<graph::Node_Combine>())->info->outputs[0].description,
              "Signal to send to exposed parameter(s)");
}

TEST_F(Signal_Test, ParameterDescriptions) {
    using graph::Integer;
    using V3 = std::array<double, 3>;
    // The range expected for parameters without numeric limits, such as enumerations, texts and
    // switches.
    const graph::Range none{0, 0};
    // One row for each kind of declaration, not for each parameter. Elements of arrays have names
    // of their own, as in "ins.2", while a three-component value such as "frequency" is a single
    // parameter. A nested field is reached through its owner, as in "color_gradient.color_space".
    struct Case {
        graph::Type_Id node;
        const char* name;
        // The C++ type the parameter is declared with, so note_solo must be an Integer and not a
        // plain double.
        graph::Type_Id declared;
        graph::Range bounds;
        Bounds_Mode mode;
        double power;
        const char* unit;
    } cases[] = {
        {type_of<graph::Node_Constant>(), "value", type_of<V3>(), {-100, 100}, Bounds_Mode::Soft, 1, "%"},
        {type_of<graph::Node_Combine>(), "mode", type_of<graph::Combine_Mode>(), none, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Math>(), "ins.2", type_of<V3>(), {-1, 1}, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Math>(), "expressions.1", type_of<std::string>(), none, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Oscillator>(), "waveforms.2", type_of<graph::Waveform>(), none, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Oscillator>(), "frequency", type_of<V3>(), {0.001, 10}, Bounds_Mode::Soft, 2, "Hz"},
        {type_of<graph::Node_Oscillator>(), "phase", type_of<V3>(), {0, 360}, Bounds_Mode::Soft, 1, "°"},
        {type_of<graph::Node_Cycle>(), "modes.0", type_of<graph::Cycle_Mode>(), none, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Adsr>(), "active", type_of<bool>(), none, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Adsr>(), "attack", type_of<double>(), {0, 4}, Bounds_Mode::Hard_Lower, 2, "s"},
        {type_of<graph::Node_Adsr>(), "sustain", type_of<double>(), {0, 1}, Bounds_Mode::Hard, 1, ""},
        {type_of<graph::Node_Adsr>(), "slopes", type_of<V3>(), {-5, 5}, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Time_Shift>(), "offset", type_of<double>(), {-2, 2}, Bounds_Mode::Soft, 3, "s"},
        {type_of<graph::Node_Time_Shift>(), "scale", type_of<double>(), {0, 300}, Bounds_Mode::Hard_Lower, 2, "%"},
        {type_of<graph::Node_Midi>(), "decay_rate", type_of<V3>(), {0.001, 10}, Bounds_Mode::Soft, 5,
         "Unit per second"},
        {type_of<graph::Node_Midi>(), "channel", type_of<std::array<Integer, 3>>(), {-1, 15}, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Midi>(), "note_solo", type_of<Integer>(), {0, 127}, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Color>(), "RGBA", type_of<graph::Color_Rgba>(), {0, 1}, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Color_Gradient>(), "color_gradient.color_space",
         type_of<::color_gradient::Color_Space>(), none, Bounds_Mode::Soft, 1, ""},
        {type_of<graph::Node_Color_Selector>(), "position", type_of<double>(), {0, 100}, Bounds_Mode::Soft, 1, "%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const graph::Node_Info& info = *graph::find_node_traits(registry, c.node)->info;
        // The name is turned into an index and the index into the record. Both at() calls throw
        // when nothing matches, so a renamed parameter fails the test instead of reading outside
        // the list.
        const graph::Parameter_Info& p = info.parameters.at(static_cast<size_t>(info.parameter_name_map.at(c.name)));
        EXPECT_EQ(p.type, c.declared);
        EXPECT_EQ(p.bounds, c.bounds);
        EXPECT_EQ(p.bounds_mode, c.mode);
        EXPECT_EQ(p.power, c.power);
        EXPECT_EQ(p.unit, c.unit);
        EXPECT_FALSE(p.label.empty());
        EXPECT_FALSE(p.description.empty());
    }
    // Texts take no override; the parameter counts of each record.
    const graph::Node_Info& math = *graph::find_node_traits(registry, type_of<graph::Node_Math>())->info;
    // Index 3 is the first expression, after the three entries of ins; with three expressions that
    // makes the six parameters counted below.
    EXPECT_TRUE(math.parameters[3].no_override);
    EXPECT_EQ(math.parameter_count, 6);
    // Six settings exist both in a _solo and in a three-component form, which makes 12;
    // node_width, control_type and attenuation bring it to 15.
    EXPECT_EQ(graph::find_node_traits(registry, type_of<graph::Node_Midi>())->info->parameter_count, 15);
    EXPECT_EQ(graph::find_node_traits(registry, type_of<graph::Node_Oscillator>())->info->parameter_count, 8);
    EXPECT_EQ(graph::find_node_traits(registry, type_of<graph::Node_Adsr>())->info->parameter_count, 8);
}

TEST_F(Signal_Test, CompatibleTypeLists) {
    using namespace graph;
    // The comparison includes the order, which here differs from the order of registration:
    // Constant comes first and MIDI last.
    EXPECT_EQ(nodes::compatible_types_modulator(),
              (std::vector<Type_Id>{type_of<Node_Constant>(), type_of<Node_Oscillator>(), type_of<Node_Adsr>(),
                                    type_of<Node_Cycle>(), type_of<Node_Combine>(), type_of<Node_Math>(),
                                    type_of<Node_Time_Shift>(), type_of<Node_Midi>()}));
    // Ten is the eight modulators and two colour nodes, as the label lists below spell out.
    EXPECT_EQ(nodes::compatible_types_color().size(), 10u);
    EXPECT_EQ(nodes::compatible_types_color_gradient().size(), 10u);

    // A colour pin offers the eight modulators, Color: Constant and Color
    // Selector, sorted by label; a gradient-colour pin Color: Gradient instead
    // of the selector.
    auto* t = add<Node_Target>("T");
    // Gives the labels of the node types that a pin on the chosen parameter offers, in the order
    // offered. Each call adds that pin to the target node, so the lambda changes t and is used
    // once per parameter.
    auto labels = [&](int64_t index) {
        std::vector<std::string> result;
        for (Type_Id type : get_pins_compatible_types(registry, Any_Pin_Ptr::input(add_parameter_pin(*t, index))))
            result.push_back(find_node_traits(registry, type)->info->label);
        return result;
    };
    // The sort goes by character code, not by dictionary order. A space comes before a colon, so
    // "Color Selector" precedes "Color: Constant", and capitals come before small letters, so
    // "Mod: MIDI" precedes "Mod: Math".
    EXPECT_EQ(labels(T_Rgba),
              (std::vector<std::string>{"Color Selector", "Color: Constant", "Mod: ADSR", "Mod: Combine",
                                        "Mod: Constant", "Mod: Cycle", "Mod: MIDI", "Mod: Math", "Mod: Oscillator",
                                        "Mod: Time Shift"}));
    // "Color: Gradient" now sorts after "Color: Constant" because both share the colon and C comes
    // before G.
    EXPECT_EQ(labels(T_Gradient), (std::vector<std::string>{"Color: Constant", "Color: Gradient", "Mod: ADSR",
                                                            "Mod: Combine", "Mod: Constant", "Mod: Cycle", "Mod: MIDI",
                                                            "Mod: Math", "Mod: Oscillator", "Mod: Time Shift"}));
}

}  // namespace
