// Scene nodes through a project image and back.

#include "nodes_fixture.hpp"

#include "graph/links.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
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

TEST_F(Nodes_Test, ShapeCameraAndVolumeNodesRoundTrip) {
    auto* primitive = add<nodes::Node_Shape_Primitive>();
    auto* blend = add<nodes::Node_Shape_Blend>();
    auto* emitter = add<nodes::Node_Emitter>();
    auto* camera = add<nodes::Node_Camera>();
    auto* look = add<nodes::Node_Camera_Utility_Look_At>();
    auto* volume = add<nodes::Node_Volume>();
    primitive->type = nodes::Primitive_Emit_Type::Torus;
    primitive->ellipsoid_radius = {4, 5, 6};
    primitive->rotation_inherit = {true, false, true};
    blend->type = nodes::Blend_Type::Morph;
    emitter->smoke_emission_type = nodes::Component_Emission_Type::Add_Clamped;
    emitter->smoke_primary_color = graph::Color_Rgb{0.1, 0.2, 0.3};
    camera->exposed.yaw = 123;
    camera->backplate_filename = "plates/sky.exr";
    camera->display_resolution = {graph::Integer{640}, graph::Integer{360}};
    look->coordinate_space = nodes::Camera_Coordinate_Space::Fixed_Orientation;
    volume->modulations[2].noise_seed = graph::Integer{77};
    volume->modulations[3].mask_source = nodes::Masking_Source_Elements_Combustion::Noise;
    ASSERT_TRUE(link(primitive, "Shape", blend, "Shape B").can_link);
    ASSERT_TRUE(link(blend, "Shape", emitter, "Shapes").can_link);
    ASSERT_TRUE(link(look, "Camera Control", camera, "Control").can_link);

    const auto bytes = serialize::write_graph_context_to_bytes(context, false);
    ASSERT_TRUE(bytes.has_value());
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
    ASSERT_TRUE(read.context);
    auto* primitive2 = only<nodes::Node_Shape_Primitive>(*read.context);
    auto* blend2 = only<nodes::Node_Shape_Blend>(*read.context);
    auto* emitter2 = only<nodes::Node_Emitter>(*read.context);
    auto* camera2 = only<nodes::Node_Camera>(*read.context);
    auto* look2 = only<nodes::Node_Camera_Utility_Look_At>(*read.context);
    auto* volume2 = only<nodes::Node_Volume>(*read.context);
    ASSERT_TRUE(primitive2 && blend2 && emitter2 && camera2 && look2 && volume2);
    EXPECT_EQ(primitive2->type, nodes::Primitive_Emit_Type::Torus);
    EXPECT_EQ(primitive2->ellipsoid_radius, (std::array<double, 3>{4, 5, 6}));
    EXPECT_EQ(primitive2->rotation_inherit, (std::array<bool, 3>{true, false, true}));
    EXPECT_EQ(blend2->type, nodes::Blend_Type::Morph);
    EXPECT_EQ(emitter2->smoke_emission_type, nodes::Component_Emission_Type::Add_Clamped);
    EXPECT_EQ(emitter2->smoke_primary_color, (graph::Color_Rgb{0.1, 0.2, 0.3}));
    EXPECT_EQ(camera2->exposed.yaw, 123);
    EXPECT_EQ(camera2->backplate_filename, "plates/sky.exr");
    EXPECT_EQ(camera2->display_resolution, (graph::Image_Dimensions{graph::Integer{640}, graph::Integer{360}}));
    EXPECT_EQ(look2->coordinate_space, nodes::Camera_Coordinate_Space::Fixed_Orientation);
    EXPECT_EQ(volume2->modulations[2].noise_seed, graph::Integer{77});
    EXPECT_EQ(volume2->modulations[3].mask_source, nodes::Masking_Source_Elements_Combustion::Noise);
    EXPECT_EQ(volume2->curve_datas.size(), 12u);
    EXPECT_TRUE(graph::are_nodes_directly_connected(*primitive2, *blend2));
    EXPECT_TRUE(graph::are_nodes_directly_connected(*blend2, *emitter2));
    EXPECT_EQ(nodes::is_camera_controlled(*camera2)->parent, look2);
    graph::delete_context(*read.context);
}

}  // namespace
