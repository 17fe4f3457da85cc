/*
 * Checks how the registry turns short, hand-written node descriptions into completed records, and
 * how it answers questions about node types afterwards. The fixture registers five node types and
 * then overwrites its own descriptions with the registry's completed copies, so its tests read
 * finished data, not what was written by hand. Pins are built by hand on the stack and point into
 * those copies. Input that must stop the program is tried in death tests, which build registries
 * of their own because the failing call runs in a child process.
 */
#include "graph/registry.hpp"

#include "sample_nodes.hpp"

#include <gtest/gtest.h>

// The types are registered by their names, some of which other graph tests'
// types share: a namespace of their own keeps the two apart.
namespace registry_sample {

// A modulator with one output, a colour node with an input that only
// gradients may drive, and a generic struct whose described name carries a
// parameter list.
struct Node_Wave : graph::Node {
    // Parameter descriptions refer to these fields by string, so renaming one here also means
    // changing the names in wave_info and in the tests.
    double frequency;
    std::string expression;
};
GRAPH_REFLECT(Node_Wave, frequency, expression)

struct Node_Paint : graph::Node {
    graph::Color_Rgb color;
};
GRAPH_REFLECT(Node_Paint, color)

struct Node_Gradient : graph::Node {
    // The fixture gives this field no description, so Node_Gradient also covers a record with an
    // empty parameter list.
    double position;
};
GRAPH_REFLECT(Node_Gradient, position)

struct Node_Sink : graph::Node {
    double level;
};
GRAPH_REFLECT(Node_Sink, level)

struct Node_Generic : graph::Node {
    // Must stay the first field after the base, because NamesMapBothWays writes its offset by hand
    // as sizeof(graph::Node).
    double mix;
};

}  // namespace registry_sample

namespace {

using namespace sample;
using namespace registry_sample;
using graph::Parameter_Info;
using graph::type_of;
using graph::value;

// Passes the time through in the first slot, so a call with 0.5 can be recognised by a first
// element of 0.5.
std::array<double, 3> wave_output(graph::Node*, double t) { return {t, 0, 0}; }
// Counts for the whole process and SetUp does not reset it. FillsEmptyProcedureSlots expects
// exactly 1, so a new test that updates a Node_Wave would have to reset it first.
int custom_update_calls = 0;
void wave_update(graph::Node*) { ++custom_update_calls; }

// Builds a fresh, uncompleted record on each call, so a caller can alter its result without
// affecting the fixture. Types, offsets, the parameter count and the registry pointer are left for
// registration to fill in.
graph::Node_Info wave_info() {
    graph::Node_Info info;
    info.label = "Mod: Wave";
    info.tabs = {"Output", "Main"};
    info.vtable.update = wave_update;
    info.vtable.modulator_output = wave_output;
    // Both "frequency" entries stay in the list, which ends up with three parameters; what the
    // later one takes over is the name map, where "frequency" gives 2 and not 0. Defaults are
    // applied in list order, so a new node first gets 1.0 and then 2.0.
    info.parameters = {
        Parameter_Info{.name = "frequency", .label = "Rate", .bounds = {0.001, 10}, .power = 4, .default_value = value(1.0)},
        Parameter_Info{.name = "expression", .default_value = value("t")},
        Parameter_Info{.name = "frequency", .default_value = value(2.0)},  // a later duplicate replaces the earlier entry
    };
    info.outputs = {graph::Pin_Info{.label = "Signal"}};
    return info;
}

// GoogleTest makes a new fixture object for each test, so a test may register more types or
// install a pin check without undoing it.
class Registry_Test : public ::testing::Test {
protected:
    void SetUp() override {
        graph::registry_init(registry);
        everything = everything_info();
        wave = wave_info();
        paint.label = "Color: Paint";
        // These bounds do not survive registration: the field is a colour, so the completed record
        // holds 0..1.
        paint.parameters = {Parameter_Info{.name = "color", .bounds = {-3, 7}, .default_value = value(graph::Color_Rgb{})}};
        paint.outputs = {graph::Pin_Info{.label = "Color"}};
        gradient.label = "Color: Gradient";
        gradient.outputs = {graph::Pin_Info{.label = "Color"}};
        // A label that would sort before the others, on a type without outputs: it must not turn
        // up in the results for an input pin.
        sink.label = "A Sink";
        sink.parameters = {Parameter_Info{.name = "level", .default_value = value(0.0)}};

        // Five registrations in all. Adding one here changes the registration_order sizes expected
        // below, and possibly the lists of compatible types.
        graph::registry_add_node<Node_Everything>(registry, everything);
        graph::registry_add_node<Node_Wave>(registry, wave);
        graph::registry_add_node<Node_Paint>(registry, paint);
        graph::registry_add_node<Node_Gradient>(registry, gradient);
        // The sink's input takes gradients only; its second input anything.
        sink.inputs = {graph::Pin_Info{.label = "Gradient", .compatible_types = {type_of<Node_Gradient>()}},
                       graph::Pin_Info{.label = "Any"}};
        // The inputs have to be set before this call, since the registry works on its own copy and
        // later changes to sink would not reach it.
        graph::registry_add_node<Node_Sink>(registry, sink);
        // The registry completed its own copies; the tests read those.
        everything = registry_record<Node_Everything>();
        wave = registry_record<Node_Wave>();
        paint = registry_record<Node_Paint>();
        gradient = registry_record<Node_Gradient>();
        sink = registry_record<Node_Sink>();
    }

    template <class T>
    const graph::Node_Info& registry_record() {
        // The map's at() throws for a type that was never registered, so a forgotten registration
        // fails at once instead of yielding an empty record.
        return *registry.node_traits.at(type_of<T>()).info;
    }

    graph::Registry registry;
    // Hand-written descriptions during SetUp, completed copies afterwards. Tests point pins at the
    // entries of sink.inputs and gradient.outputs, so those lists must not be resized while such a
    // pin is in use.
    graph::Node_Info everything, wave, paint, gradient, sink;
};

TEST_F(Registry_Test, CompletesParameterDescriptions) {
    const Parameter_Info& rate = wave.parameters[0];
    EXPECT_EQ(rate.label, "Rate");
    EXPECT_EQ(rate.power, 4);
    EXPECT_EQ(rate.type, type_of<double>());
    // The offset must equal the one reflection gives for the field, since it is how a description
    // finds its value inside a node.
    EXPECT_EQ(rate.offset, graph::find_struct_field(type_of<Node_Wave>(), "frequency").offset);
    EXPECT_FALSE(rate.no_override);

    const Parameter_Info& expr = wave.parameters[1];
    // The record gives no label, so one is derived from the name.
    EXPECT_EQ(expr.label, "Expression");
    // A power left out of the description ends up as 1.
    EXPECT_EQ(expr.power, 1);
    EXPECT_TRUE(expr.no_override);  // texts take no override
    EXPECT_EQ(expr.type, type_of<std::string>());

    // Colour types are bounded 0..1 whatever the record says.
    EXPECT_EQ(paint.parameters[0].bounds, (graph::Range{0, 1}));
    EXPECT_EQ(everything.parameters[P_Rgb].bounds, (graph::Range{0, 1}));
    EXPECT_EQ(everything.parameters[P_Scalar].bounds, (graph::Range{-100, 100}));

    // In a derived label an underscore becomes a space and the next word is capitalised, while a
    // word after a dot stays in lower case.
    EXPECT_EQ(everything.parameters[P_Depth_Min].label, "Render.depth.depth Min");
    EXPECT_EQ(everything.parameters[P_Mod_Active].type, type_of<bool>());

    // The duplicate counts too: two names, three entries.
    EXPECT_EQ(wave.parameter_count, 3);
    EXPECT_EQ(wave.registry, &registry);
    EXPECT_EQ(wave.type, type_of<Node_Wave>());
    EXPECT_EQ(wave.parameter_name_map.at("frequency"), 2);
    EXPECT_EQ(wave.parameter_name_map.at("expression"), 1);
    // Holds because no name repeats in this list. A duplicate would map to its last index and fail
    // the check at the earlier one.
    for (int64_t i = 0; i < everything.parameter_count; ++i)
        EXPECT_EQ(everything.parameter_name_map.at(everything.parameters[i].name), i);
}

TEST_F(Registry_Test, FillsEmptyProcedureSlots) {
    const graph::Node_Vtable& v = wave.vtable;
    EXPECT_EQ(v.update, wave_update);
    EXPECT_EQ(v.modulator_output, wave_output);
    // wave_info leaves these slots empty, and registration fills them from the registry's default
    // vtable.
    EXPECT_EQ(v.init, registry.node_default_vtable.init);
    EXPECT_EQ(v.get_parameters, registry.node_default_vtable.get_parameters);
    EXPECT_EQ(v.read_data, registry.node_default_vtable.read_data);
    EXPECT_EQ(v.write_data, registry.node_default_vtable.write_data);
    // Here just the presence of a procedure is checked, not which one was filled in.
    EXPECT_TRUE(v.delete_ && v.update_from_time && v.get_tabs);
    // These three keep what the record holds.
    EXPECT_EQ(paint.vtable.modulator_output, nullptr);
    EXPECT_EQ(paint.vtable.read_metadata, nullptr);
    EXPECT_EQ(paint.vtable.write_metadata, nullptr);

    auto* node = make_node<Node_Wave>(registry);
    graph::Text_List items;
    for (const char* tab : {"Main", "", "Whatever"}) {
        // Emptied on each pass so that the count of three comes from a single call.
        items.clear();
        node->vtable->get_parameters(node, tab, items);
        // The default procedure ignores the tab, even an unknown or empty one, and lists each
        // description in order, duplicate included. ASSERT stops the test before the indexing
        // below could run past the end.
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0], "frequency");
        EXPECT_EQ(items[1], "expression");
        EXPECT_EQ(items[2], "frequency");
    }
    graph::Text_List tabs;
    // The default get_tabs returns the record's own tabs in the order written.
    node->vtable->get_tabs(node, tabs);
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0], "Output");
    EXPECT_EQ(tabs[1], "Main");
    node->vtable->update(node);
    EXPECT_EQ(custom_update_calls, 1);
    EXPECT_EQ(node->vtable->modulator_output(node, 0.5)[0], 0.5);
    EXPECT_EQ(node->expression, "t");
    EXPECT_EQ(node->frequency, 2.0);  // the later description's default was applied last
    free_node(registry, node);
}

TEST_F(Registry_Test, NamesMapBothWays) {
    EXPECT_EQ(registry.node_traits.at(type_of<Node_Wave>()).name, "Node_Wave");
    EXPECT_EQ(registry.node_string_type_map.at("Node_Paint"), type_of<Node_Paint>());
    EXPECT_EQ(registry.registration_order.size(), 5u);

    // A described name with a parameter list is stored without it.
    static const std::vector<graph::Field_Info> fields = {
        {"mix", static_cast<int64_t>(sizeof(graph::Node)), type_of<double>()}};
    // The address of this Type_Info is the type's identity and serves as a map key, so it is
    // static and outlives the registry that refers to it.
    static const graph::Type_Info generic =
        graph::detail::make_struct_type("Node_Generic($NODE=Node)", sizeof(Node_Generic), alignof(Node_Generic), fields);
    graph::Node_Info info;
    info.parameters = {Parameter_Info{.name = "mix", .default_value = value(0.5)}};
    // This overload takes the type and the create and delete procedures explicitly, for a type
    // without a GRAPH_REFLECT. The deleter casts back to Node_Generic so that delete sees the same
    // type that new created.
    graph::registry_add_node(
        registry, info, &generic, []() -> graph::Node* { return new Node_Generic{}; },
        [](graph::Node* n) { delete static_cast<Node_Generic*>(n); });
    // The name is cut at the parenthesis: "Node_Generic($NODE=Node)" is stored as "Node_Generic",
    // in both directions of the lookup.
    EXPECT_EQ(registry.node_traits.at(&generic).name, "Node_Generic");
    EXPECT_EQ(registry.node_string_type_map.at("Node_Generic"), &generic);
}

TEST_F(Registry_Test, RegisteringTwiceChangesNothing) {
    graph::Node_Info again = wave_info();
    again.label = "Other";
    const graph::Node_Info& kept = graph::registry_add_node<Node_Wave>(registry, again);
    // Comparing addresses shows that the call returned the existing record, not an equal copy of
    // it.
    EXPECT_EQ(&kept, registry.node_traits.at(type_of<Node_Wave>()).info.get());
    EXPECT_EQ(kept.label, "Mod: Wave");
    // The rejected description is left untouched: wave_info lists three parameters, yet the count,
    // which registration would fill in, is still 0.
    EXPECT_EQ(again.registry, nullptr);
    EXPECT_EQ(again.parameter_count, 0);
    EXPECT_EQ(registry.registration_order.size(), 5u);
}

TEST_F(Registry_Test, NodeCasts) {
    auto* node = make_node<Node_Wave>(registry);
    graph::Node* base = node;
    EXPECT_TRUE(graph::node_is<Node_Wave>(base));
    EXPECT_EQ(graph::node_cast<Node_Wave>(base), node);
    EXPECT_EQ(graph::node_cast<Node_Paint>(base), nullptr);
    // A null node casts to null. The static_cast gives nullptr the pointer type that the template
    // needs.
    EXPECT_EQ(graph::node_cast<Node_Paint>(static_cast<graph::Node*>(nullptr)), nullptr);
    free_node(registry, node);
}

// --- pins compatible with a given pin

graph::Link_Check refuse_paint_to_any(const graph::Output_Pin& out, const graph::Input_Pin& in) {
    // Refuses one pairing, a Node_Paint output into the input labelled "Any", and accepts the
    // rest. It reads the output's parent and the input's info, so both must be set on the pins it
    // is given.
    if (out.parent->info->type == type_of<Node_Paint>() && in.info->label == "Any")
        return {false, "Output pin is not compatible with node"};
    return {true, {}};
}

TEST_F(Registry_Test, CompatibleTypesForAnInputPin) {
    auto* node = make_node<Node_Sink>(registry);
    // Pins made by hand need a parent and an info before they are passed on.
    graph::Input_Pin gradient_in, any_in;
    gradient_in.parent = node;
    gradient_in.info = &sink.inputs[0];
    any_in.parent = node;
    any_in.info = &sink.inputs[1];

    // Keeps the order of the types it is given, so the comparisons below check the sorting as well
    // as the contents.
    auto names = [&](const std::vector<graph::Type_Id>& types) {
        std::vector<std::string> out;
        for (auto t : types) out.push_back(registry.node_traits.at(t).info->label);
        return out;
    };
    // The pin's list names Node_Gradient alone, so the paint and wave outputs drop out.
    EXPECT_EQ(names(graph::get_pins_compatible_types(registry, graph::Any_Pin_Ptr::input(&gradient_in))),
              std::vector<std::string>{"Color: Gradient"});
    // Every type with an output, once, sorted by label.
    EXPECT_EQ(names(graph::get_pins_compatible_types(registry, graph::Any_Pin_Ptr::input(&any_in))),
              (std::vector<std::string>{"Color: Gradient", "Color: Paint", "Mod: Wave"}));
    // The installed check narrows the result further: of the three types found above, Node_Paint
    // is refused and two remain.
    registry.check_pin_compatibility = refuse_paint_to_any;
    EXPECT_EQ(names(graph::get_pins_compatible_types(registry, graph::Any_Pin_Ptr::input(&any_in))),
              (std::vector<std::string>{"Color: Gradient", "Mod: Wave"}));
    // A default Any_Pin_Ptr refers to no pin, which gives an empty result and not a failure.
    EXPECT_TRUE(graph::get_pins_compatible_types(registry, graph::Any_Pin_Ptr{}).empty());
    free_node(registry, node);
}

TEST_F(Registry_Test, CompatibleTypesForAnOutputPin) {
    auto* node = make_node<Node_Gradient>(registry);
    graph::Output_Pin out;
    out.parent = node;
    out.info = &gradient.outputs[0];
    auto types = graph::get_pins_compatible_types(registry, graph::Any_Pin_Ptr::output(&out));
    // The gradient output fits both inputs of Node_Sink, yet the type is listed once.
    EXPECT_EQ(types, std::vector<graph::Type_Id>{type_of<Node_Sink>()});

    // An output that lists compatible types reaches only those.
    graph::Pin_Info restricted{.label = "Color", .compatible_types = {type_of<Node_Wave>()}};
    // The pin keeps a pointer to restricted, so the change to its list below takes effect without
    // setting info again.
    out.info = &restricted;
    // Node_Wave is allowed by the list but has no inputs to connect to, so nothing is left.
    EXPECT_TRUE(graph::get_pins_compatible_types(registry, graph::Any_Pin_Ptr::output(&out)).empty());
    restricted.compatible_types = {type_of<Node_Sink>(), type_of<Node_Wave>()};
    EXPECT_EQ(graph::get_pins_compatible_types(registry, graph::Any_Pin_Ptr::output(&out)),
              std::vector<graph::Type_Id>{type_of<Node_Sink>()});
    free_node(registry, node);
}

TEST(GraphRecords, PinInfoAndClones) {
    std::string label = "Signal";
    std::vector<graph::Type_Id> types = {type_of<Node_Wave>()};
    auto pin = graph::new_pin_info(label, "Parameter override", types, true);
    // The sources are changed after the call to show that the pin holds its own label and type
    // list.
    label = "changed";
    types.clear();
    EXPECT_TRUE(pin->unique);
    EXPECT_TRUE(pin->singleton);
    EXPECT_EQ(pin->param_idx, 0);
    EXPECT_EQ(pin->label, "Signal");
    EXPECT_EQ(pin->description, "Parameter override");
    EXPECT_EQ(pin->compatible_types, std::vector<graph::Type_Id>{type_of<Node_Wave>()});

    graph::Node_Info local = wave_info();
    graph::Node_Info clone = graph::clone_node_info(local);
    // Shrinks one list, edits an element of another and extends a third; the clone must show none
    // of this, so it cannot share storage with the original.
    local.parameters.clear();
    local.outputs[0].label = "x";
    local.tabs.push_back("y");
    EXPECT_EQ(clone.parameters.size(), 3u);
    EXPECT_EQ(clone.outputs[0].label, "Signal");
    EXPECT_EQ(clone.tabs.size(), 2u);
}

TEST(GraphRegistryDeathTest, MalformedRecordsStopTheProgram) {
    // Registers Node_Everything with the given parameters in a new registry. The whole lambda runs
    // inside the child process of EXPECT_DEATH, so the test program itself carries on.
    auto attempt = [](std::vector<Parameter_Info> params) {
        graph::Registry registry;
        graph::registry_init(registry);
        graph::Node_Info info;
        info.parameters = std::move(params);
        graph::registry_add_node<Node_Everything>(registry, info);
    };
    EXPECT_DEATH(attempt({Parameter_Info{.name = "scalr", .default_value = value(0.0)}}), "has no field 'scalr'");
    // A dotted path may end in an array index, which is checked against the length of the array.
    EXPECT_DEATH(attempt({Parameter_Info{.name = "modes.3", .default_value = value(Four::First)}}),
                 "index 3 lies outside");
    // Default values are not converted: an Integer is refused for an f64 field even though 1 would
    // fit.
    EXPECT_DEATH(attempt({Parameter_Info{.name = "scalar", .default_value = value(graph::Integer{1})}}),
                 "parameter \"scalar\" of Node_Everything: the default value is Integer but the field is f64");
    // A matching number of components is not enough, the types must be the same. The expected text
    // is a regular expression, so the brackets are escaped; a bare [3] would match just the
    // character 3.
    EXPECT_DEATH(attempt({Parameter_Info{.name = "vec3", .default_value = value(graph::Color_Rgb{})}}),
                 "default value is Color_Rgb but the field is \\[3\\]f64");
    EXPECT_DEATH(attempt({Parameter_Info{.name = "four", .default_value = value(Wide::Alpha)}}),
                 "default value is Wide but the field is Four");
    // With no default value to compare, the type of the field itself is what gets refused.
    EXPECT_DEATH(attempt({Parameter_Info{.name = "render.samples"}}), "i32 is not a parameter type");
    EXPECT_DEATH(attempt({Parameter_Info{.name = "render", .default_value = value(0.0)}}),
                 "default value is f64 but the field is Render_Settings");

    // Two types registered under one name.
    auto same_name = [] {
        graph::Registry registry;
        graph::registry_init(registry);
        static const std::vector<graph::Field_Info> fields;
        static const graph::Type_Info a = graph::detail::make_struct_type("Node_Same", 64, 8, fields);
        static const graph::Type_Info b = graph::detail::make_struct_type("Node_Same(x)", 64, 8, fields);
        graph::Node_Info ia, ib;
        // No node is ever created here, so the create and delete procedures can be null.
        graph::registry_add_node(registry, ia, &a, nullptr, nullptr);
        // "Node_Same(x)" loses its parameter list and collides with the first type, although the
        // two Type_Info objects are distinct.
        graph::registry_add_node(registry, ib, &b, nullptr, nullptr);
    };
    EXPECT_DEATH(same_name(), "two node types are registered under the name \"Node_Same\"");
}

}  // namespace

namespace registry_sample {

// Field names around the word "previous", for the parameter-name check.
struct Node_Memory : graph::Node {
    double previous;
    double previously_seen;
    double prev;
    double previ;
    struct Inner {
        double previous_value;
        double value;
    } inner;
    double unprevious;
};
// Inner is reflected as well, so that a path such as "inner.value" can be followed to its field.
GRAPH_REFLECT(Node_Memory::Inner, previous_value, value)
GRAPH_REFLECT(Node_Memory, previous, previously_seen, prev, previ, inner, unprevious)

}  // namespace registry_sample

namespace {

// The default is 0.0 for whichever name is passed, which works because the fields these tests
// name, nested ones included, are doubles.
graph::Node_Info memory_info(std::string_view parameter) {
    graph::Node_Info info;
    info.label = "Memory";
    info.parameters = {Parameter_Info{.name = std::string(parameter), .default_value = value(0.0)}};
    return info;
}

// Registers one parameter and runs the check with "previous" allowed on
// Node_Memory only.
void check_one(std::string_view parameter, graph::Type_Id allowed_type) {
    // A new registry for each name, because registering Node_Memory a second time in the same one
    // would keep the first parameter.
    graph::Registry registry;
    graph::registry_init(registry);
    graph::registry_add_node<Node_Memory>(registry, memory_info(parameter));
    // An allowance is a pair of type and name, so it does not cover the same name on another type.
    const graph::Parameter_Name_Allowance allowed[] = {{allowed_type, "previous"}};
    graph::check_registry_for_bad_parameter_names(registry, allowed);
}

TEST(Parameter_Name_Check, PreviousPassesOnlyWhereAllowed) {
    const graph::Type_Id memory = type_of<Node_Memory>();
    const graph::Type_Id other = type_of<Node_Sink>();
    // Names that do not contain the word, and the exact allowance, pass.
    for (const char* name : {"prev", "previ", "inner.value"}) check_one(name, other);
    check_one("previous", memory);

    // The word anywhere in the name, in any component of a dotted path, or
    // an allowed name on another type, stops the program.
    const struct {
        const char* name;
        graph::Type_Id allowed;
    } stopped[] = {
        {"previous", other},
        {"previously_seen", memory},
        {"inner.previous_value", memory},
        {"unprevious", memory},
    };
    for (const auto& c : stopped) {
        SCOPED_TRACE(c.name);
        // The message shows the record's label, "Memory", not the type name. As a regular
        // expression, the dots in this text match any character, themselves included.
        const std::string expected = std::string("Panic: serializing parameter ") + c.name +
                                     " on node Memory -- this has been a cause of bugs. If you actually want to do "
                                     "this, either rename the parameter or add it to the whitelist";
        EXPECT_DEATH(check_one(c.name, c.allowed), expected);
    }
}

}  // namespace
