// Scene nodes through a project image and back.

#include "nodes_fixture.hpp"

#include "graph/links.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

namespace {

using nodes_test::Nodes_Test;

template <class T>
T* only(const graph::Graph_Context& context) {
    for (graph::Node* n : context.nodes)
        if (auto* t = graph::node_cast<T>(n)) return t;
    return nullptr;
}

TEST_F(Nodes_Test, SceneNodesRoundTrip) {
    auto* sim = add<nodes::Node_Simulation>();
    auto* scene = add<nodes::Node_Scene>();
    auto* shading = add<nodes::Node_Shading>();
    sim->adv_parameters.fuel_OIF = 12.5;
    sim->projection_controls.solve_iterations = graph::Integer{40};
    sim->loop_bounds = graph::Min_Max_Int{10, 90};
    sim->part_trail_size = nodes::Particles_Trail_Size::_64;
    scene->rendering_style = nodes::Rendering_Style::Thick_strokes;
    scene->remap_color = graph::Color_Rgba_Gradient{0.25, 0.5, 0.75, 1};
    shading->flames_remap_range = graph::Min_Max_Float{100, 3000};
    ASSERT_TRUE(graph::try_link_pin(registry, sim->outputs[0].get(), graph::find_input_pin_by_label(*scene, "Volume"),
                                    false)
                    .can_link);

    const auto bytes = serialize::write_graph_context_to_bytes(context, false);
    ASSERT_TRUE(bytes.has_value());
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
    ASSERT_TRUE(read.context);
    auto* sim2 = only<nodes::Node_Simulation>(*read.context);
    auto* scene2 = only<nodes::Node_Scene>(*read.context);
    auto* shading2 = only<nodes::Node_Shading>(*read.context);
    ASSERT_TRUE(sim2 && scene2 && shading2);
    EXPECT_DOUBLE_EQ(sim2->adv_parameters.fuel_OIF, 12.5);
    EXPECT_EQ(sim2->projection_controls.solve_iterations, graph::Integer{40});
    EXPECT_EQ(sim2->loop_bounds, (graph::Min_Max_Int{10, 90}));
    EXPECT_EQ(sim2->part_trail_size, nodes::Particles_Trail_Size::_64);
    EXPECT_EQ(scene2->rendering_style, nodes::Rendering_Style::Thick_strokes);
    EXPECT_EQ(scene2->remap_color, (graph::Color_Rgba_Gradient{0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(shading2->flames_remap_range, (graph::Min_Max_Float{100, 3000}));
    EXPECT_TRUE(graph::are_nodes_directly_connected(*sim2, *scene2));
    graph::delete_context(*read.context);
}

}  // namespace
