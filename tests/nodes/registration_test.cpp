// Every built-in record against its struct: paths, default types, defaults
// inside their bounds, valid enumerators, no duplicate paths.

#include "nodes_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/signal_nodes.hpp"
#include "graph/types.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_volume.hpp"

#include <set>

namespace {

using nodes_test::Nodes_Test;

// Goes through the built-in types and creates one node of each, so the record is checked against a
// live struct and not just against itself. The nested traces put the node label and the parameter
// name into a failure message, without which a failure in this loop could not be placed.
TEST_F(Nodes_Test, EveryRecordValidates) {
    for (const graph::Node_Type& entry : nodes::builtin_node_types()) {
        const graph::Node_Traits* traits = graph::find_node_traits(registry, entry.type);
        ASSERT_NE(traits, nullptr);
        const graph::Node_Info& info = *traits->info;
        SCOPED_TRACE(info.label);
        // The node is not added to the context, so TearDown won't reach it; the loop deletes it at
        // its end.
        graph::Node* node = graph::new_node(registry, entry.type);
        std::set<std::string> paths;
        for (int64_t i = 0; i < info.parameter_count; ++i) {
            const graph::Parameter_Info& p = info.parameters[i];
            SCOPED_TRACE(p.name);
            // insert reports false in its second member when the name is already in the set, which
            // is how a repeated path shows up.
            EXPECT_TRUE(paths.insert(p.name).second) << "duplicate path";
            // Resolves the parameter's name as a path inside the node's struct. It is asserted
            // because the next line reads the field's type, which must be the type the record
            // declares.
            const auto field = graph::try_find_struct_field(entry.type, p.name);
            ASSERT_TRUE(field.has_value());
            EXPECT_EQ(field->type, p.type);
            ASSERT_TRUE(p.default_value.has_value());
            EXPECT_EQ(p.default_value.type(), p.type);
            // Ties the two sources of a default together: the value the record states and the
            // value a newly created node really holds.
            EXPECT_TRUE(graph::parameter_is_default(*node, i));
            // The count of numbers in the value decides whether bounds apply. A range equal to a
            // default-constructed one means the parameter has no bounds, so it is skipped.
            const int n = graph::numeric_components(p.kind);
            if (n > 0 && p.bounds != graph::Range{}) {
                // The value is read as n doubles in a row, and each component is held to the same
                // bounds, both ends included.
                const auto* v = static_cast<const double*>(graph::parameter_address(*node, i));
                for (int c = 0; c < n; ++c) {
                    EXPECT_GE(v[c], p.bounds.lower) << "component " << c;
                    EXPECT_LE(v[c], p.bounds.upper) << "component " << c;
                }
            }
            // An enum value serves as an index into its list of strings, so with three strings 0,
            // 1 and 2 are valid and 3 is not. The size is cast to a signed type to compare like
            // with like.
            if (p.kind == graph::Value_Kind::Enum) {
                const int64_t v = graph::get_parameter_int(*node, i);
                EXPECT_GE(v, 0);
                EXPECT_LT(v, static_cast<int64_t>(graph::get_parameter_enum_strings(*node, i).size()));
            }
        }
        // The map is keyed by name, so two parameters with one name would leave it smaller than
        // the count.
        EXPECT_EQ(info.parameter_name_map.size(), static_cast<size_t>(info.parameter_count));
        graph::delete_node(node);
    }
}

// Finds records by the label shown to users, whereas SceneTypeRecords further down finds them by
// type name. A label that isn't registered fails here instead of being skipped.
TEST_F(Nodes_Test, SceneRecordShapes) {
    struct Case {
        const char* label;
        int64_t parameters, inputs, outputs, max_instances;
        bool toggleable;
    };
    const Case cases[] = {
        {"Simulation", 130, 3, 2, 1, false},       {"Shading", 88, 1, 1, 1, false},
        {"Volume Processing", 104, 2, 2, 1, false}, {"Scene", 55, 5, 1, 1, false},
        {"Emitter: Volume", 40, 2, 1, 8, true},    {"Collider", 19, 1, 1, 8, true},
        {"Camera", 25, 1, 1, 0, false},            {"Camera: Look At", 7, 0, 1, 0, false},
        {"Shape: Primitive", 41, 0, 1, 0, true},   {"Shape: Noise", 9, 0, 1, 0, true},
        {"Shape: Blend", 7, 2, 1, 0, true},        {"Shape: Modifier", 8, 1, 1, 0, true},
        {"Shape: Transform", 9, 1, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const graph::Node_Info* found = nullptr;
        // The registry's traits are keyed by type, so finding a label takes a walk over all
        // entries.
        for (const auto& [type, traits] : registry.node_traits)
            if (traits.info->label == c.label) found = traits.info.get();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->parameter_count, c.parameters);
        EXPECT_EQ(static_cast<int64_t>(found->inputs.size()), c.inputs);
        EXPECT_EQ(static_cast<int64_t>(found->outputs.size()), c.outputs);
        // A maximum of 0 stands for no limit: Shape: Primitive has 0 here, and InstanceLimits adds
        // twenty of them.
        EXPECT_EQ(found->max_instances, c.max_instances);
        EXPECT_EQ(found->toggleable, c.toggleable);
        EXPECT_FALSE(found->exporter);
    }
}

// Fills the context up to each type's limit and checks that the next node is refused with the
// right message. The nodes of earlier cases stay in the context, so by the end it holds 1 + 8 + 8
// = 17 limited nodes, which shows that the limit counts nodes of one type and not the whole graph.
TEST_F(Nodes_Test, InstanceLimits) {
    struct Case {
        graph::Type_Id type;
        int limit;
        const char* reason;
    };
    const Case cases[] = {
        {graph::type_of<nodes::Node_Volume>(), 1, "There can only be a maximum of 1 Volume Processing node"},
        {graph::type_of<nodes::Node_Emitter>(), 8, "There can only be a maximum of 8 Emitter: Volume nodes"},
        {graph::type_of<nodes::Node_Collider>(), 8, "There can only be a maximum of 8 Collider nodes"},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.limit; ++i) {
            // Asked before each node is added. With a limit of 8 the check must pass with 0 to 7
            // nodes present, and the one after the loop must fail with 8.
            ASSERT_TRUE(graph::can_add_node_type_reason(context, c.type).ok);
            graph::add_node_without_selecting(context, graph::new_node(registry, c.type));
        }
        const graph::Add_Node_Check check = graph::can_add_node_type_reason(context, c.type);
        EXPECT_FALSE(check.ok);
        // The message is compared in full, including the singular "node" for a limit of 1 and the
        // plural for 8.
        EXPECT_EQ(check.reason, c.reason);
    }
    // Shapes and cameras have no limit.
    for (int i = 0; i < 20; ++i) add<nodes::Node_Shape_Primitive>();
    // Twenty is well past the highest limit above, so a limit applied to this type by mistake
    // would show.
    EXPECT_TRUE(graph::can_add_node_type_reason(context, graph::type_of<nodes::Node_Shape_Primitive>()).ok);
}

}  // namespace

namespace {

using nodes_test::Nodes_Test;

// The scene types' records: label, instance limit, toggle, exporter and the
// numbers of parameters and fixed pins. Types not built yet are skipped.
TEST_F(Nodes_Test, SceneTypeRecords) {
    // The rows below fill these fields by position. The two flags and the last three counts are
    // neighbours of the same type, so swapping them would still compile and show only as a failed
    // expectation.
    struct Record {
        const char* type;
        const char* label;
        int64_t max;
        bool toggleable, exporter;
        int64_t parameters, inputs, outputs;
    };
    const Record records[] = {
        {"Node_Simulation", "Simulation", 1, false, false, 130, 3, 2},
        {"Node_Shading", "Shading", 1, false, false, 88, 1, 1},
        {"Node_Volume", "Volume Processing", 1, false, false, 104, 2, 2},
        {"Node_Scene", "Scene", 1, false, false, 55, 5, 1},
        {"Node_Render", "Render", 0, false, true, 59, 2, 0},
        {"Node_Export_VDB", "Export: VDB", 0, false, true, 30, 2, 0},
        {"Node_Export_Particles", "Export: Particles", 0, false, true, 12, 1, 0},
        {"Node_Emitter", "Emitter: Volume", 8, true, false, 40, 2, 1},
        {"Node_Collider", "Collider", 8, true, false, 19, 1, 1},
        {"Node_Particles_Emitter", "Emitter: Particles", 0, true, false, 103, 2, 1},
        {"Node_Import", "Import", 0, true, false, 58, 0, 6},
        {"Node_Camera", "Camera", 0, false, false, 25, 1, 1},
        {"Node_Camera_Utility_Look_At", "Camera: Look At", 0, false, false, 7, 0, 1},
        {"Node_Light_Point", "Light: Point", 0, true, false, 5, 0, 1},
        {"Node_Light_Ambient", "Light: Ambient", 0, true, false, 7, 0, 1},
        {"Node_Light_Directional", "Light: Directional", 0, true, false, 10, 0, 1},
        // One more than the directional light's siblings: it saves the
        // previous definition too.
        {"Node_Light_Spot", "Light: Spot", 0, true, false, 13, 0, 1},
        {"Node_Skybox", "Skybox", 0, true, false, 9, 1, 1},
        {"Node_Ground", "Ground", 0, true, false, 7, 0, 1},
        {"Node_Shape_Primitive", "Shape: Primitive", 0, true, false, 41, 0, 1},
        {"Node_Shape_Noise", "Shape: Noise", 0, true, false, 9, 0, 1},
        {"Node_Shape_Blend", "Shape: Blend", 0, true, false, 7, 2, 1},
        {"Node_Shape_Modifier", "Shape: Modifier", 0, true, false, 8, 1, 1},
        {"Node_Shape_Transform", "Shape: Transform", 0, true, false, 9, 1, 1},
        {"Node_Shape_Burst", "Shape: Burst", 0, true, false, 34, 0, 1},
        {"Node_Shape_Particles", "Shape: Particles", 0, true, false, 65, 0, 2},
        {"Node_Force_Point", "Force: Point", 0, true, false, 43, 1, 1},
        {"Node_Force_Line", "Force: Line", 0, true, false, 49, 1, 1},
        {"Node_Force_Toroidal", "Force: Toroidal", 0, true, false, 48, 1, 1},
        {"Node_Force_Noise", "Force: Noise", 0, true, false, 42, 1, 1},
        {"Node_Force_Vector_Field", "Force: Vector Field", 1, true, false, 43, 1, 1},
        {"Node_Force_Vorticles", "Force: Vorticles", 1, true, false, 56, 0, 1},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.type);
        // Looks the type up by the name that project files store. A name that isn't found passes
        // silently here; the test of the fixed registration order is the one that fails for it.
        auto it = registry.node_string_type_map.find(r.type);
        if (it == registry.node_string_type_map.end()) continue;
        const graph::Node_Info& info = *graph::find_node_traits(registry, it->second)->info;
        // These are expectations rather than assertions, so one run shows every number of a record
        // that is off.
        EXPECT_EQ(info.label, r.label);
        EXPECT_EQ(info.max_instances, r.max);
        EXPECT_EQ(info.toggleable, r.toggleable);
        EXPECT_EQ(info.exporter, r.exporter);
        EXPECT_EQ(info.parameter_count, r.parameters);
        EXPECT_EQ(static_cast<int64_t>(info.inputs.size()), r.inputs);
        EXPECT_EQ(static_cast<int64_t>(info.outputs.size()), r.outputs);
    }
}

// The shared type lists, by type name and in order (types not built yet are
// left out of the expectation).
TEST_F(Nodes_Test, CompatibleTypeLists) {
    // Turns type ids into names and keeps their order and any repeats, so comparing the results
    // checks the order too and a failure prints readable names.
    auto names = [](const std::vector<graph::Type_Id>& list) {
        std::vector<std::string> result;
        for (graph::Type_Id t : list) result.push_back(t->name);
        return result;
    };
    // Takes its list by value and removes the names the registry doesn't know, so the caller's
    // list stays whole and the remaining names keep their order.
    auto existing = [&](std::vector<std::string> expected) {
        std::erase_if(expected, [&](const std::string& n) { return !registry.node_string_type_map.contains(n); });
        return expected;
    };
    struct List {
        const char* name;
        std::vector<graph::Type_Id> actual;
        std::vector<std::string> expected;
    };
    // The order of these rows matters: the check after the loop takes the import_transforms_output
    // row by its index, 8, so a row inserted before it would shift that index.
    const List lists[] = {
        {"modulator", nodes::compatible_types_modulator(),
         {"Node_Constant", "Node_Oscillator", "Node_Adsr", "Node_Cycle", "Node_Combine", "Node_Math", "Node_Time_Shift",
          "Node_Midi"}},
        {"color", nodes::compatible_types_color(),
         {"Node_Constant", "Node_Oscillator", "Node_Adsr", "Node_Cycle", "Node_Combine", "Node_Math", "Node_Time_Shift",
          "Node_Color", "Node_Color_Selector", "Node_Midi"}},
        {"color_gradient", nodes::compatible_types_color_gradient(),
         {"Node_Constant", "Node_Oscillator", "Node_Adsr", "Node_Cycle", "Node_Combine", "Node_Math", "Node_Time_Shift",
          "Node_Color", "Node_Color_Gradient", "Node_Midi"}},
        {"lights", nodes::compatible_types_lights(),
         {"Node_Light_Point", "Node_Light_Directional", "Node_Light_Ambient", "Node_Light_Spot"}},
        {"forces", nodes::compatible_types_forces(),
         {"Node_Force_Point", "Node_Force_Line", "Node_Force_Toroidal", "Node_Force_Noise", "Node_Force_Vector_Field",
          "Node_Force_Vorticles"}},
        {"shapes_input", nodes::compatible_types_shapes_input(),
         {"Node_Shape_Primitive", "Node_Shape_Burst", "Node_Shape_Noise", "Node_Shape_Particles", "Node_Shape_Modifier",
          "Node_Shape_Transform", "Node_Shape_Blend", "Node_Import"}},
        {"shapes_output", nodes::compatible_types_shapes_output(),
         {"Node_Shape_Modifier", "Node_Shape_Transform", "Node_Shape_Blend", "Node_Emitter", "Node_Collider",
          "Node_Volume", "Node_Particles_Emitter", "Node_Force_Point", "Node_Force_Noise", "Node_Force_Line",
          "Node_Force_Vector_Field", "Node_Force_Toroidal"}},
        {"models_output", nodes::compatible_types_models_output(),
         {"Node_Shape_Modifier", "Node_Shape_Blend", "Node_Emitter", "Node_Collider", "Node_Volume",
          "Node_Particles_Emitter", "Node_Force_Point", "Node_Force_Noise", "Node_Force_Line",
          "Node_Force_Vector_Field", "Node_Force_Toroidal"}},
        {"import_transforms_output", nodes::compatible_types_import_transforms_output(),
         {"Node_Collider", "Node_Emitter", "Node_Particles_Emitter", "Node_Force_Line", "Node_Force_Noise",
          "Node_Force_Point", "Node_Force_Toroidal", "Node_Force_Vector_Field", "Node_Force_Vorticles",
          "Node_Shape_Burst", "Node_Shape_Primitive", "Node_Shape_Particles", "Node_Shape_Transform"}},
        {"animation_camera_output", nodes::compatible_types_animation_camera_output(), {"Node_Camera"}},
    };
    for (const List& list : lists) {
        SCOPED_TRACE(list.name);
        EXPECT_EQ(names(list.actual), existing(list.expected));
    }
    // The Import's transform output reaches the controlled types and the VDB
    // exporter.
    const graph::Node_Info& import = *graph::find_node_traits(registry, graph::type_of<nodes::Node_Import>())->info;
    // Output 5 is the last of Import's six fixed outputs. Its list is the shared one with the
    // exporter added at the end: 13 names plus one make 14 when every type is registered. The
    // added name doesn't pass through the filter, so that type has to be registered.
    std::vector<std::string> transform = existing(lists[8].expected);
    transform.push_back("Node_Export_VDB");
    EXPECT_EQ(names(import.outputs[5].compatible_types), transform);
}

}  // namespace

namespace {

// Every built-in node type, in the order the application registers them.
// Project files store these names.
const std::vector<std::string> full_registration_order = {
    "Node_Camera",          "Node_Color_Gradient",    "Node_Color_Selector",     "Node_Light_Point",
    "Node_Light_Directional", "Node_Light_Ambient",   "Node_Light_Spot",         "Node_Simulation",
    "Node_Shading",         "Node_Ground",            "Node_Skybox",             "Node_Volume",
    "Node_Scene",           "Node_Emitter",           "Node_Particles_Emitter",  "Node_Shape_Primitive",
    "Node_Shape_Burst",     "Node_Shape_Noise",       "Node_Shape_Blend",        "Node_Shape_Particles",
    "Node_Shape_Modifier",  "Node_Shape_Transform",   "Node_Import",             "Node_Collider",
    "Node_Oscillator",      "Node_Adsr",              "Node_Midi",               "Node_Cycle",
    "Node_Constant",        "Node_Combine",           "Node_Math",               "Node_Time_Shift",
    "Node_Color",           "Node_Force_Point",       "Node_Force_Vorticles",    "Node_Force_Line",
    "Node_Force_Toroidal",  "Node_Force_Vector_Field", "Node_Force_Noise",       "Node_Render",
    "Node_Export_VDB",      "Node_Export_Particles",  "Node_Camera_Utility_Look_At",
};

// Compares the whole sequence, so a renamed, missing, extra or moved type fails. The names come
// from the registered traits, not from the list of built-in types.
TEST_F(Nodes_Test, TypesRegisterInTheirFixedOrderUnderTheirStructNames) {
    std::vector<std::string> registered;
    for (graph::Type_Id t : registry.registration_order) registered.push_back(graph::find_node_traits(registry, t)->name);
    EXPECT_EQ(registered, full_registration_order);
    // The list of built-in types and the registry must have the same length, so no built-in type
    // was left out or entered twice.
    EXPECT_EQ(registered.size(), nodes::builtin_node_types().size());

    // Both maps agree, name to type and back.
    EXPECT_EQ(registry.node_traits.size(), registered.size());
    // Two types under one name would make this map smaller than the list, just as one type
    // registered twice would shrink the map of traits. With equal sizes, the loop below can check
    // that each name leads to traits that carry the same name.
    EXPECT_EQ(registry.node_string_type_map.size(), registered.size());
    for (const auto& [name, type] : registry.node_string_type_map) EXPECT_EQ(graph::find_node_traits(registry, type)->name, name);
    // The checks above compare names with names, and would still hold if two types had swapped
    // theirs. This one starts from the C++ type itself.
    EXPECT_EQ(graph::find_node_traits(registry, graph::type_of<graph::Node_Constant>())->name, "Node_Constant");
}

// States the number outright, while the test above compares lengths that could change together.
// Adding a built-in type means changing this number and the ordered list.
TEST_F(Nodes_Test, AllFortyThreeTypesRegister) {
    EXPECT_EQ(registry.registration_order.size(), 43u);
    EXPECT_EQ(registry.node_string_type_map.size(), 43u);
}

// SetUp has already registered the types, so the call in the middle is the second registration.
// The state is recorded before it and compared after it.
TEST_F(Nodes_Test, RegisteringAgainChangesNothing) {
    const graph::Type_Id t = nodes::builtin_node_types()[0].type;
    // Keeps the address of the record as well as its content. An equal address afterwards shows
    // that the record was not replaced by an equal copy, which matters to code that holds a
    // pointer to it.
    const graph::Node_Info* record = graph::find_node_traits(registry, t)->info.get();
    // A copy, not a reference; otherwise a change made by the second call would appear on both
    // sides of the comparison.
    const auto names = record->parameter_name_map;
    const size_t types = registry.node_traits.size();
    nodes::add_builtin_node_types(registry);
    EXPECT_EQ(graph::find_node_traits(registry, t)->info.get(), record);
    EXPECT_EQ(record->parameter_name_map, names);
    EXPECT_EQ(registry.node_traits.size(), types);
    // The order is a list and not a map, so a repeated type would not merge by itself: without a
    // guard it would grow from 43 entries to 86.
    EXPECT_EQ(registry.registration_order.size(), types);
}

}  // namespace
