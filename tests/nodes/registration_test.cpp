// Every built-in record against its struct: paths, default types, defaults
// inside their bounds, valid enumerators, no duplicate paths.

#include "nodes_fixture.hpp"

#include "graph/parameters.hpp"
#include "graph/signal_nodes.hpp"
#include "graph/types.hpp"

#include <algorithm>

#include <set>

namespace {

using nodes_test::Nodes_Test;

TEST_F(Nodes_Test, EveryRecordValidates) {
    for (const graph::Node_Type& entry : nodes::builtin_node_types()) {
        const graph::Node_Traits* traits = graph::find_node_traits(registry, entry.type);
        ASSERT_NE(traits, nullptr);
        const graph::Node_Info& info = *traits->info;
        SCOPED_TRACE(info.label);
        graph::Node* node = graph::new_node(registry, entry.type);
        std::set<std::string> paths;
        for (int64_t i = 0; i < info.parameter_count; ++i) {
            const graph::Parameter_Info& p = info.parameters[i];
            SCOPED_TRACE(p.name);
            EXPECT_TRUE(paths.insert(p.name).second) << "duplicate path";
            const auto field = graph::try_find_struct_field(entry.type, p.name);
            ASSERT_TRUE(field.has_value());
            EXPECT_EQ(field->type, p.type);
            ASSERT_TRUE(p.default_value.has_value());
            EXPECT_EQ(p.default_value.type(), p.type);
            EXPECT_TRUE(graph::parameter_is_default(*node, i));
            const int n = graph::numeric_components(p.kind);
            if (n > 0 && p.bounds != graph::Range{}) {
                const auto* v = static_cast<const double*>(graph::parameter_address(*node, i));
                for (int c = 0; c < n; ++c) {
                    EXPECT_GE(v[c], p.bounds.lower) << "component " << c;
                    EXPECT_LE(v[c], p.bounds.upper) << "component " << c;
                }
            }
            if (p.kind == graph::Value_Kind::Enum) {
                const int64_t v = graph::get_parameter_int(*node, i);
                EXPECT_GE(v, 0);
                EXPECT_LT(v, static_cast<int64_t>(graph::get_parameter_enum_strings(*node, i).size()));
            }
        }
        EXPECT_EQ(info.parameter_name_map.size(), static_cast<size_t>(info.parameter_count));
        graph::delete_node(node);
    }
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

TEST_F(Nodes_Test, TypesRegisterInTheirFixedOrderUnderTheirStructNames) {
    std::vector<std::string> registered;
    for (graph::Type_Id t : registry.registration_order) registered.push_back(graph::find_node_traits(registry, t)->name);
    // The registered names follow the full order, restricted to the types
    // that exist, and none lies outside it.
    std::vector<std::string> expected;
    for (const std::string& name : full_registration_order)
        if (std::find(registered.begin(), registered.end(), name) != registered.end()) expected.push_back(name);
    EXPECT_EQ(registered, expected);
    EXPECT_EQ(registered.size(), nodes::builtin_node_types().size());

    // Both maps agree, name to type and back.
    EXPECT_EQ(registry.node_traits.size(), registered.size());
    EXPECT_EQ(registry.node_string_type_map.size(), registered.size());
    for (const auto& [name, type] : registry.node_string_type_map) EXPECT_EQ(graph::find_node_traits(registry, type)->name, name);
    EXPECT_EQ(graph::find_node_traits(registry, graph::type_of<graph::Node_Constant>())->name, "Node_Constant");
}

TEST_F(Nodes_Test, AllFortyThreeTypesRegister) {
    if (nodes::builtin_node_types().size() < full_registration_order.size())
        GTEST_SKIP() << "only " << nodes::builtin_node_types().size() << " of the 43 built-in types exist yet";
    EXPECT_EQ(registry.registration_order.size(), 43u);
    EXPECT_EQ(registry.node_string_type_map.size(), 43u);
}

TEST_F(Nodes_Test, RegisteringAgainChangesNothing) {
    const graph::Type_Id t = nodes::builtin_node_types()[0].type;
    const graph::Node_Info* record = graph::find_node_traits(registry, t)->info.get();
    const auto names = record->parameter_name_map;
    const size_t types = registry.node_traits.size();
    nodes::add_builtin_node_types(registry);
    EXPECT_EQ(graph::find_node_traits(registry, t)->info.get(), record);
    EXPECT_EQ(record->parameter_name_map, names);
    EXPECT_EQ(registry.node_traits.size(), types);
    EXPECT_EQ(registry.registration_order.size(), types);
}

}  // namespace
