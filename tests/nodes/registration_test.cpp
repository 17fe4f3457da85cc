// Every built-in record against its struct: paths, default types, defaults
// inside their bounds, valid enumerators, no duplicate paths.

#include "nodes_fixture.hpp"

#include "graph/parameters.hpp"
#include "graph/types.hpp"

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
