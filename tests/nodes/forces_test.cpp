// The force nodes' panel lists and the Vector Field's vectors.

#include "nodes_fixture.hpp"

#include "graph/links.hpp"
#include "nodes/node_forces.hpp"
#include "qse/bytes.hpp"

#include <cmath>

namespace {

using nodes::Falloff_Type;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// Checks which parameters the force nodes list under a tab for a given state, and how the vector
// field keeps its data in step with its grid and metadata. Most lists follow a changed field at
// once, but after parent_control is switched the tests call update before they read the Transform
// tab. Vectors enter through a setter or through metadata, and both ways refresh the hash and the
// largest magnitude. The order of the items counts wherever whole lists are compared.
TEST_F(Nodes_Test, ForceGeneralTabFollowsTheFalloff) {
    auto* line = add<nodes::Node_Force_Line>();
    // The nine items listed with the falloff type a new node starts with; the later expectations
    // are built on them.
    const Strings head = {"force_active", "tether_shape",   "show_mask",       "mode",
                          "push_strength", "twist_strength", "repel_strength", "divergence_rate",
                          "falloff_type"};
    EXPECT_EQ(items(line, "General"), head);
    line->falloff_type = Falloff_Type::Quadratic;
    Strings expected = head;
    for (const char* s : {"use_segment", "falloff_inverse", "falloff_percent", "falloff_distance", "falloff_start"})
        expected.push_back(s);
    EXPECT_EQ(items(line, "General"), expected);
    line->falloff_type = Falloff_Type::Custom;
    line->use_segment = true;
    // The head fills places 0 to 8 and use_segment place 9, so place 10 puts segment_length right
    // behind the switch that reveals it.
    expected.insert(expected.begin() + 10, "segment_length");
    expected.push_back("falloff_exponent");
    EXPECT_EQ(items(line, "General"), expected);

    auto* toroidal = add<nodes::Node_Force_Toroidal>();
    // Only this one place is compared: radius stands where the line force has divergence_rate.
    EXPECT_EQ(items(toroidal, "General")[7], "radius");
    auto* point = add<nodes::Node_Force_Point>();
    // A point force has no push or twist strength, so its list is not the line's head with
    // something added.
    EXPECT_EQ(items(point, "General"), (Strings{"force_active", "tether_shape", "show_mask", "mode", "repel_strength",
                                                "divergence_rate", "falloff_type"}));
}

TEST_F(Nodes_Test, ForceSharedTabs) {
    auto* noise = add<nodes::Node_Force_Noise>();
    auto* point = add<nodes::Node_Force_Point>();
    EXPECT_EQ(items(point, "Chaos"), (Strings{"chaos_scale", "chaos_speed", "chaos_intensity", "chaos_seed"}));
    EXPECT_TRUE(items(point, "Info").empty());
    // Tab names are matched with their case, and a name that matches nothing gives an empty list,
    // not an error.
    EXPECT_TRUE(items(point, "chaos").empty());
    EXPECT_EQ(items(noise, "Masking"), (Strings{"weighting_constant", "weighting_velocity", "weighting_temperature",
                                                "weighting_smoke", "smoke_range", "temperature_range"}));
    EXPECT_EQ(items(noise, "Visual"), Strings{"visual_enable"});
    noise->visual_enable = true;
    EXPECT_EQ(items(noise, "Visual").size(), 9u);
    noise->visual_mode = nodes::Vector_Grid_Vis_Mode::_2D_Grid;
    const Strings visual = items(noise, "Visual");
    // The 2D grid mode has two items more than the mode before it, though it drops
    // visual_voxels_per_arrow.
    EXPECT_EQ(visual.size(), 11u);
    EXPECT_EQ(std::count(visual.begin(), visual.end(), "visual_voxels_per_arrow"), 0);
    const Strings general = items(noise, "General");
    EXPECT_EQ(general.size(), 14u);
    EXPECT_EQ(general.back(), "#noise_force_preview");

    // Point lists the three inherit items but no rotation of its own.
    point->parent_control = true;
    // The update has to come after the flag and before the list is read.
    point->vtable->update(point);
    EXPECT_EQ(items(point, "Transform"),
              (Strings{"parent_control", "#text Position: x: 0.000 m, y: 0.000 m, z: 0.000 m", "#position_inherit",
                       "#rotation_inherit", "#scale_inherit", "position_offset"}));
}

TEST_F(Nodes_Test, VectorFieldAndVorticlesTabs) {
    auto* field = add<nodes::Node_Force_Vector_Field>();
    EXPECT_EQ(items(field, "Info"), Strings{"#vf_stats"});
    EXPECT_EQ(items(field, "Asset").front(), "#open_file");
    EXPECT_EQ(items(field, "Transform"), (Strings{"parent_control", "position", "rotation", "scale"}));
    field->parent_control = true;
    field->vtable->update(field);
    const Strings transform = items(field, "Transform");
    // Parent control adds five entries to the four above, and they go in before scale, which stays
    // last.
    EXPECT_EQ(transform.size(), 9u);
    EXPECT_EQ(transform.back(), "scale");

    auto* vorticles = add<nodes::Node_Force_Vorticles>();
    using P = nodes::Vorticles_Position_Type;
    using O = nodes::Vorticles_Orientation_Type;
    // Expected length of the Position tab for each spawn shape; the numbers include the items that
    // are listed for every shape.
    const std::pair<P, size_t> position_counts[] = {{P::FillVolume, 3}, {P::Box, 5}, {P::Sphere, 5}, {P::Line, 4},
                                                    {P::Spiral, 7}};
    for (auto [shape, count] : position_counts) {
        vorticles->vorticles_spawn_position_type = shape;
        EXPECT_EQ(items(vorticles, "Position").size(), count);
        // Line and Spiral have a third Size item that the closed shapes lack.
        const bool spread = shape == P::Line || shape == P::Spiral;
        EXPECT_EQ(items(vorticles, "Size").size(), spread ? 3u : 2u);
    }
    for (O type : {O::Constant, O::ShapeAligned, O::PointToCenter, O::Random}) {
        vorticles->vorticles_spawn_rotation_type = type;
        EXPECT_EQ(items(vorticles, "Orientation").size(), type == O::Random ? 2u : 6u);
    }
    EXPECT_TRUE(vorticles->inputs.empty());
}

// Writes the vectors into one entry and reads them back into a second node, then feeds that node
// entries of odd length, wrong type and no length.
TEST_F(Nodes_Test, VectorFieldVectorsAsMetadata) {
    auto* field = add<nodes::Node_Force_Vector_Field>();
    field->num = {graph::Integer{2}, graph::Integer{1}, graph::Integer{1}};
    nodes::force_vector_field_set_vectors(*field, {{3, 4, 0, 1}, {-0.5f, 1e-20f, 7, 1}});
    const uint64_t hash = field->vectors_hash;
    EXPECT_NE(hash, 0u);
    // The fourth component counts too: the second vector gives 0.25 + 49 + 1 = 50.25 against 9 +
    // 16 + 1 = 26 for the first. The square of 1e-20 is too small to matter.
    EXPECT_NEAR(field->max_magnitude, std::sqrt(0.25 + 49 + 1), 1e-6);

    // An entry with the same key but a string value is already there. Writing must append its own
    // entry, and the later read must get past this one.
    std::vector<graph::Metadata_Entry> entries = {{"vectors", std::string("not bytes")}};
    auto handler = handler_of(entries);
    field->vtable->write_metadata(field, &handler);
    ASSERT_EQ(entries.size(), 2u);
    // Two vectors of four 4-byte floats make 32 bytes.
    EXPECT_EQ(std::get<std::vector<uint8_t>>(entries[1].value).size(), 32u);

    auto* copy = add<nodes::Node_Force_Vector_Field>();
    // Only the vectors were written as metadata, so the grid size has to be carried over by hand
    // to match them.
    copy->num = field->num;
    copy->vtable->read_metadata(copy, &handler);
    EXPECT_EQ(copy->vectors, field->vectors);
    // Read-back vectors carry their own hash and magnitude.
    EXPECT_EQ(copy->vectors_hash, hash);
    EXPECT_EQ(copy->max_magnitude, field->max_magnitude);

    // 40 bytes hold two records; a string value changes nothing; an empty
    // value empties the field.
    std::vector<graph::Metadata_Entry> odd = {{"vectors", std::vector<uint8_t>(40, 0)}};
    auto odd_handler = handler_of(odd);
    copy->vtable->read_metadata(copy, &odd_handler);
    // A record takes 16 bytes, so the last 8 of the 40 are dropped.
    EXPECT_EQ(copy->vectors.size(), 2u);
    // The new vectors are zero, and the magnitude follows them instead of keeping the value read
    // before.
    EXPECT_EQ(copy->max_magnitude, 0);
    std::vector<graph::Metadata_Entry> text = {{"vectors", std::string("x")}};
    auto text_handler = handler_of(text);
    copy->vtable->read_metadata(copy, &text_handler);
    EXPECT_EQ(copy->vectors.size(), 2u);
    std::vector<graph::Metadata_Entry> empty = {{"vectors", std::vector<uint8_t>{}}};
    auto empty_handler = handler_of(empty);
    copy->vtable->read_metadata(copy, &empty_handler);
    EXPECT_TRUE(copy->vectors.empty());
}

// The number of vectors must equal the product of the three grid sizes, and update is where this
// is enforced.
TEST_F(Nodes_Test, VectorFieldDropsVectorsThatDoNotFitTheGrid) {
    auto* field = add<nodes::Node_Force_Vector_Field>();
    field->num = {graph::Integer{2}, graph::Integer{2}, graph::Integer{1}};
    nodes::force_vector_field_set_vectors(*field, std::vector<nodes::Field_Vector>(4, {1, 0, 0, 1}));
    field->vtable->update(field);
    EXPECT_EQ(field->vectors.size(), 4u);
    // The grid now needs 2 * 2 * 3 = 12 vectors and the node holds 4. It drops them all and does
    // not pad or keep a part.
    field->num[2] = graph::Integer{3};
    field->vtable->update(field);
    EXPECT_TRUE(field->vectors.empty());
    // An empty field has the hash of empty input, so code that looks for "no vectors" should not
    // compare with 0.
    EXPECT_EQ(field->vectors_hash, qse::fnv1a_64({}));
    EXPECT_EQ(field->max_magnitude, 0);
}

// The limit counts the nodes already in the context, so one of each has to exist before the
// question is asked. The noise force shows that the refusal belongs to the type and not to forces
// in general.
TEST_F(Nodes_Test, OnlyOneVectorFieldAndOneVorticles) {
    add<nodes::Node_Force_Vector_Field>();
    add<nodes::Node_Force_Vorticles>();
    EXPECT_FALSE(graph::can_add_node_type_reason(context, graph::type_of<nodes::Node_Force_Vector_Field>()).ok);
    EXPECT_FALSE(graph::can_add_node_type_reason(context, graph::type_of<nodes::Node_Force_Vorticles>()).ok);
    EXPECT_TRUE(graph::can_add_node_type_reason(context, graph::type_of<nodes::Node_Force_Noise>()).ok);
}

}  // namespace
