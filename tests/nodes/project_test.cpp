// Scene nodes through a project image and back.

#include "nodes_fixture.hpp"

#include "graph/links.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include "qse/bytes.hpp"

#include <cstring>

namespace {

using nodes_test::Nodes_Test;

// Walks the context in node order and returns the first node that casts to T, or null when none
// does. It doesn't check that T is unique, so the tests add one node of each type they look up
// this way. The pointer belongs to the context and must not be used after delete_context.
template <class T>
T* only(const graph::Graph_Context& context) {
    for (graph::Node* n : context.nodes)
        if (auto* t = graph::node_cast<T>(n)) return t;
    return nullptr;
}

// Sets fields of several kinds (a plain double, an integer, ranges, enums and a color) on three
// nodes, links two of them, then writes the graph and reads it into a second context on the same
// registry. The expectations look at the nodes of that second context, so a value can only match
// by having travelled through the bytes.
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
    // The fixture's link() finds both pins by label; here the output is taken by position and only
    // the input by label. It is an assertion because the connection is checked again after the
    // read.
    ASSERT_TRUE(graph::try_link_pin(registry, sim->outputs[0].get(), graph::find_input_pin_by_label(*scene, "Volume"),
                                    false)
                    .can_link);

    // The writer returns an optional, so the result is asserted before it is dereferenced for the
    // reader.
    const auto bytes = serialize::write_graph_context_to_bytes(context, false);
    ASSERT_TRUE(bytes.has_value());
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
    ASSERT_TRUE(read.context);
    auto* sim2 = only<nodes::Node_Simulation>(*read.context);
    auto* scene2 = only<nodes::Node_Scene>(*read.context);
    auto* shading2 = only<nodes::Node_Shading>(*read.context);
    // The lookups give null for a type that did not come back. Asserting them together stops the
    // test here, before the expectations below dereference the pointers.
    ASSERT_TRUE(sim2 && scene2 && shading2);
    EXPECT_DOUBLE_EQ(sim2->adv_parameters.fuel_OIF, 12.5);
    EXPECT_EQ(sim2->projection_controls.solve_iterations, graph::Integer{40});
    // The extra parentheses are needed: the macro would otherwise take the comma inside the braces
    // for an argument separator.
    EXPECT_EQ(sim2->loop_bounds, (graph::Min_Max_Int{10, 90}));
    EXPECT_EQ(sim2->part_trail_size, nodes::Particles_Trail_Size::_64);
    EXPECT_EQ(scene2->rendering_style, nodes::Rendering_Style::Thick_strokes);
    EXPECT_EQ(scene2->remap_color, (graph::Color_Rgba_Gradient{0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(shading2->flames_remap_range, (graph::Min_Max_Float{100, 3000}));
    EXPECT_TRUE(graph::are_nodes_directly_connected(*sim2, *scene2));
    // TearDown deletes the fixture's own context, not this one, so the test that read it has to
    // delete it. The nodes found above are invalid from here on.
    graph::delete_context(*read.context);
}

// Values, metadata and links to run-time pins of the second batch of scene
// types survive a project image.
TEST_F(Nodes_Test, SceneNodeMetadataRoundTrip) {
    auto* render = add<nodes::Node_Render>();
    // The added row is expected at index 1 of two after the read, so a new Render node already
    // holds one row before this call.
    nodes::node_render_add_row(*render, nodes::Capture_Type::Motion_Vector, false).dst.name = "mv";
    render->export_mode = nodes::Export_Image_Mode::Sequence;
    render->directory = "/renders";
    auto* import = add<nodes::Node_Import>();
    import->curr_xform.master_scale = nodes::Master_Scale::X_100;
    nodes::node_import_add_camera_pin(*import, "Cam");
    // The returned pin is kept because the force field is linked to it below. The 4 is the bone's
    // index, not the pin's position: this is the node's first bone pin, and bone_indices must
    // still say 4 after the read.
    graph::Output_Pin* bone = nodes::node_import_add_bone_pin(*import, 4, "arm");
    auto* field = add<nodes::Node_Force_Vector_Field>();
    // The grid size and the vector list have to agree: 1 * 1 * 2 gives two cells, and the next
    // call passes two vectors.
    field->num = {graph::Integer{1}, graph::Integer{1}, graph::Integer{2}};
    nodes::force_vector_field_set_vectors(*field, {{1, 2, 3, 1}, {0, 0, -1, 1}});
    field->parent_control = true;
    // The flag is set first and update runs before control_pin is used, so the node has taken
    // parent_control into account by the time the pin is linked.
    field->vtable->update(field);
    ASSERT_TRUE(graph::try_link_pin(registry, bone, field->control_pin, false).can_link);
    auto* particles = add<nodes::Node_Shape_Particles>();
    particles->chaos_scale_life_key_positions = {0, 1};
    particles->chaos_scale_life_key_values = {0.5, 2};
    particles->collisions_x_plus = nodes::Particles_Collision_Type::Collide_and_Generate_Impacts;
    auto* emitter = add<nodes::Node_Particles_Emitter>();
    emitter->part_inject_temperature = graph::Min_Max_Float{100, 200};
    auto* burst = add<nodes::Node_Shape_Burst>();
    burst->trigger_order = nodes::Burst_Trigger_Order::Simultaneous;
    auto* vdb = add<nodes::Node_Export_VDB>();
    vdb->velocity_name = "vel";
    // This node needs no variable of its own, since it is looked up by type after the read.
    add<nodes::Node_Light_Ambient>()->ambient_position = {1, 2, 3};

    const auto bytes = serialize::write_graph_context_to_bytes(context, false);
    ASSERT_TRUE(bytes.has_value());
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
    ASSERT_TRUE(read.context);
    auto* render2 = only<nodes::Node_Render>(*read.context);
    auto* import2 = only<nodes::Node_Import>(*read.context);
    auto* field2 = only<nodes::Node_Force_Vector_Field>(*read.context);
    auto* particles2 = only<nodes::Node_Shape_Particles>(*read.context);
    ASSERT_TRUE(render2 && import2 && field2 && particles2);
    ASSERT_EQ(render2->rows.size(), 2u);
    EXPECT_EQ(render2->rows[1]->src.type, nodes::Capture_Type::Motion_Vector);
    EXPECT_EQ(render2->rows[1]->dst.name, "mv");
    // The test makes no link to this channel itself; the one expected here comes with the row that
    // node_render_add_row set up.
    EXPECT_EQ(render2->rows[1]->src.channels[2].links.size(), 1u);
    EXPECT_EQ(render2->export_mode, nodes::Export_Image_Mode::Sequence);
    EXPECT_EQ(render2->directory, "/renders");
    EXPECT_EQ(import2->curr_xform.master_scale, nodes::Master_Scale::X_100);
    ASSERT_EQ(import2->camera_pins.size(), 1u);
    ASSERT_EQ(import2->bone_pins.size(), 1u);
    // Braces make this a vector with the single element 4; with parentheses it would be four
    // zeros.
    EXPECT_EQ(import2->bone_indices, std::vector<int64_t>{4});
    // The original node still lives in the fixture's context, so the vectors and their hash can be
    // compared with it directly instead of being spelled out again.
    EXPECT_EQ(field2->vectors, field->vectors);
    EXPECT_EQ(field2->vectors_hash, field->vectors_hash);
    // The link into the run-time bone pin is restored by its label.
    field2->vtable->update(field2);
    // Asserted because the next line indexes the list. That line also checks the far end: the pin
    // must lead to the field node of the context just read, not to the original one.
    ASSERT_EQ(import2->bone_pins[0]->raw_links.size(), 1u);
    EXPECT_EQ(import2->bone_pins[0]->raw_links[0]->parent, field2);
    EXPECT_EQ(particles2->chaos_scale_life_key_values, (std::vector<double>{0.5, 2}));
    EXPECT_EQ(particles2->collisions_x_plus, nodes::Particles_Collision_Type::Collide_and_Generate_Impacts);
    EXPECT_EQ(only<nodes::Node_Particles_Emitter>(*read.context)->part_inject_temperature,
              (graph::Min_Max_Float{100, 200}));
    EXPECT_EQ(only<nodes::Node_Shape_Burst>(*read.context)->trigger_order, nodes::Burst_Trigger_Order::Simultaneous);
    EXPECT_EQ(only<nodes::Node_Export_VDB>(*read.context)->velocity_name, "vel");
    EXPECT_EQ(only<nodes::Node_Light_Ambient>(*read.context)->ambient_position, (std::array<double, 3>{1, 2, 3}));
    graph::delete_context(*read.context);
}

// Two separate chains are linked, primitive to blend to emitter and look-at to camera, so the read
// has to restore a node that is both the target and the source of a link.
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
    // Neighbouring entries of the array get different fields, so a mix-up of entries 2 and 3 on
    // the way through the image shows in the expectations.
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
    // The test doesn't touch the curves; this checks that the node read back still has its full
    // set of twelve.
    EXPECT_EQ(volume2->curve_datas.size(), 12u);
    EXPECT_TRUE(graph::are_nodes_directly_connected(*primitive2, *blend2));
    EXPECT_TRUE(graph::are_nodes_directly_connected(*blend2, *emitter2));
    // The result leads to the controlling node through its parent, which must be the look-at node
    // of the new context.
    EXPECT_EQ(nodes::is_camera_controlled(*camera2)->parent, look2);
    graph::delete_context(*read.context);
}

// Run-time outputs of an Import node may share a label: cameras without a
// name are all "Unnamed camera", and a model may have two bones or meshes of
// one name. Chosen in an interleaved order, each of them drives a node of its
// own; after a round trip every link is back on the pin it left from. An
// image that stores only the labels (older versions), or an index whose
// output carries another label, puts the links on the first pin with the
// label, as it always did.
TEST_F(Nodes_Test, LinksFromImportPinsSharingALabelComeBackOnTheirOwnPins) {
    // Pins are added as bone, mesh, camera, twice over, so the order of adding differs from the
    // grouped order in which the outputs are kept. Bones and meshes share a label but have
    // different indices, 1 and 2.
    auto* import = add<nodes::Node_Import>();
    nodes::node_import_add_bone_pin(*import, 1, "arm");
    nodes::node_import_add_mesh_pin(*import, 1, "body");
    nodes::node_import_add_camera_pin(*import, "");
    nodes::node_import_add_bone_pin(*import, 2, "arm");
    nodes::node_import_add_mesh_pin(*import, 2, "body");
    nodes::node_import_add_camera_pin(*import, "");
    // The run-time outputs follow the fixed ones grouped as a file restores them.
    const size_t fixed = import->info->outputs.size();
    // The record of Import has 6 fixed outputs, so the six added here take positions 6 to 11:
    // cameras at 6 and 7, bones at 8 and 9, meshes at 10 and 11.
    ASSERT_EQ(import->outputs.size(), fixed + 6);
    const std::vector<graph::Output_Pin*> grouped = {import->camera_pins[0], import->camera_pins[1],
                                                     import->bone_pins[0],   import->bone_pins[1],
                                                     import->mesh_pins[0],   import->mesh_pins[1]};
    for (size_t k = 0; k < grouped.size(); ++k) EXPECT_EQ(import->outputs[fixed + k].get(), grouped[k]) << k;

    // Driven nodes in the order of `grouped`, each with its input.
    std::vector<graph::Input_Pin*> inputs;
    // The two cameras are added before the four forces, matching the grouping of the outputs. The
    // check after the read relies on this order to pair driven node k with output k.
    for (int k = 0; k < 2; ++k) inputs.push_back(graph::find_input_pin_by_label(*add<nodes::Node_Camera>(), "Control"));
    for (int k = 0; k < 4; ++k) {
        auto* force = add<nodes::Node_Force_Point>();
        force->parent_control = true;
        force->vtable->update(force);
        inputs.push_back(force->control_pin);
    }
    for (size_t k = 0; k < grouped.size(); ++k) {
        ASSERT_NE(inputs[k], nullptr);
        ASSERT_TRUE(graph::try_link_pin(registry, grouped[k], inputs[k], false).can_link) << k;
    }
    const auto bytes = serialize::write_graph_context_to_bytes(context, false);
    ASSERT_TRUE(bytes.has_value());

    // The "from_output" entries of the link records, for the older forms.
    auto link_metadata = [](std::vector<uint8_t>& b, auto&& visit) {
        // Reads the offset and the count of the link records from the image header. Records are 32
        // bytes long and the walk starts at record 1; the visitor gets the address 24 bytes in, so
        // for i = 1 it is links + 56. Widening i to size_t keeps the multiplication out of 32
        // bits.
        const uint32_t links = qse::load_le<uint32_t>(b.data() + 60), count = qse::load_le<uint32_t>(b.data() + 64);
        for (uint32_t i = 1; i < count; ++i) visit(b.data() + links + 32 * size_t{i} + 24);
        qse::store_le<uint32_t>(b.data() + 24, 0);  // the hash is not checked
    };
    std::vector<uint8_t> labels_only = *bytes;
    // The eight bytes are two 32-bit numbers, the offset of the metadata entries and their count.
    // With both zero the record has no entries, which leaves the reader just the labels.
    link_metadata(labels_only, [](uint8_t* ref) { std::memset(ref, 0, 8); });
    std::vector<uint8_t> stale_index = *bytes;
    // Captures the image because the offsets stored in it count from its first byte, not from the
    // record.
    link_metadata(stale_index, [&](uint8_t* ref) {
        const uint32_t entries = qse::load_le<uint32_t>(ref), count = qse::load_le<uint32_t>(ref + 4);
        for (uint32_t e = 0; e < count; ++e) {
            // An entry takes 48 bytes: the key's offset at 0, its length at 4 and the value at 8.
            // Comparing the key leaves other entries of the link untouched. Output 0 exists but
            // has a label none of the linked pins use, so the stored index no longer agrees with
            // the stored label.
            uint8_t* entry = stale_index.data() + entries + 48 * size_t{e};
            const uint32_t key = qse::load_le<uint32_t>(entry), length = qse::load_le<uint32_t>(entry + 4);
            if (std::string_view(reinterpret_cast<const char*>(stale_index.data() + key), length) == "from_output")
                qse::store_le<int64_t>(entry + 8, 0);  // "Geometry"
        }
    });

    struct Case {
        const char* name;
        const std::vector<uint8_t>* image;
        bool own_pins;  // else every link comes back on the first pin of its label
    };
    // The cases point at the three images, which outlive the loop; &*bytes is the address of the
    // vector inside the optional. Each case is read into a context of its own.
    for (const Case& c : {Case{"as written", &*bytes, true}, Case{"labels only", &labels_only, false},
                          Case{"an index whose output has another label", &stale_index, false}}) {
        SCOPED_TRACE(c.name);
        serialize::Read_Result read = serialize::read_graph_context_from_bytes(*c.image, registry);
        ASSERT_TRUE(read.context);
        auto* import2 = only<nodes::Node_Import>(*read.context);
        ASSERT_TRUE(import2);
        ASSERT_EQ(import2->outputs.size(), fixed + 6);
        std::vector<graph::Node*> driven;
        // Leaves the driven nodes in context order, two cameras and then four forces, which is the
        // order of grouped.
        for (graph::Node* n : read.context->nodes)
            if (n != import2) driven.push_back(n);
        ASSERT_EQ(driven.size(), grouped.size());
        for (size_t k = 0; k < grouped.size(); ++k) {
            const graph::Input_Pin* input =
                graph::find_input_pin_by_label(*driven[k], k < 2 ? "Control" : "Import control");
            ASSERT_TRUE(input);
            // A link that was not restored would leave the list empty, so its size is asserted
            // before the first element is read.
            ASSERT_EQ(input->raw_links.size(), 1u) << k;
            // Pins of one label sit in pairs, and k - k % 2 is the first of the pair: 0 and 1 give
            // 0, 2 and 3 give 2, 4 and 5 give 4. The second bone, k = 3, is thus expected on
            // output 9 when the index holds and on output 8 when only the label is left.
            const size_t expected = c.own_pins ? k : k - k % 2;
            EXPECT_EQ(input->raw_links[0], import2->outputs[fixed + expected].get()) << k;
        }
        if (c.own_pins) {  // and the image it writes is the same
            // Compares byte for byte, so writing must give the same image for the same graph. The
            // patched images are left out, as their links come back on other pins.
            EXPECT_EQ(serialize::write_graph_context_to_bytes(*read.context, false), bytes);
        }
        // Deleted inside the loop, because every case reads a new context.
        graph::delete_context(*read.context);
    }
}

}  // namespace
