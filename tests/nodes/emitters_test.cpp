// Emitter: Particles, Shape: Burst and Shape: Particles.

#include "nodes_fixture.hpp"

#include "graph/color_nodes.hpp"
#include "graph/links.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "qse/bytes.hpp"

namespace {

using nodes::Node_Particles_Emitter;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// Exact comparison with each entry. It lets a test ask about one item without fixing the rest of
// the list.
bool contains(const Strings& list, const char* item) { return std::find(list.begin(), list.end(), item) != list.end(); }

// What the Emission tab offers depends on the shape linked to the first input: the test goes
// through no shape, a shape that is on, and the same shape switched off.
TEST_F(Nodes_Test, ParticlesEmitterShapeSource) {
    auto* emitter = add<Node_Particles_Emitter>();
    EXPECT_EQ(emitter->curve_datas.size(), 7u);
    EXPECT_EQ(emitter->curve_datas[1].name, "temperature_ramp");
    EXPECT_EQ(tabs(emitter).size(), 10u);
    // The list is a snapshot of the node's state, so it has to be fetched again after each change.
    Strings emission = items(emitter, "Emission");
    EXPECT_FALSE(contains(emission, "part_emission_surface"));
    EXPECT_TRUE(contains(emission, "part_emission_style"));

    auto* import = add<nodes::Node_Import>();
    import->on = true;
    // Asserted, because without this link the checks below would describe an emitter with no
    // shape. Once the import is linked and on, part_emission_style disappears, while
    // part_emission_surface is absent in both states.
    ASSERT_TRUE(graph::try_link_pin(registry, import->outputs[0].get(), emitter->inputs[0].get(), false).can_link);
    emission = items(emitter, "Emission");
    EXPECT_FALSE(contains(emission, "part_emission_style"));
    EXPECT_FALSE(contains(emission, "part_emission_surface"));
    import->on = false;  // a switched-off shape counts as none
    // The link still exists at this point; only the switch of the linked node differs, and the
    // style item is back.
    EXPECT_TRUE(contains(items(emitter, "Emission"), "part_emission_style"));

    emitter->part_emission_style = nodes::Particle_Emission_Style::Clumped;
    emitter->part_emission_cond = nodes::Particle_Emission_Condition::Velocity_Lower_Than;
    emission = items(emitter, "Emission");
    // Takes the last five entries, which needs a list of at least five. The clumped style adds its
    // count and size, and the velocity condition adds the reference velocity that it compares
    // with.
    const Strings tail(emission.end() - 5, emission.end());
    EXPECT_EQ(tail, (Strings{"part_emission_style", "part_style_clumped_count", "part_style_clumped_size",
                             "part_emission_cond", "part_emission_velocity_ref"}));
}

// One emitter is used throughout, so settings made for one tab are still in force when the next is
// checked.
TEST_F(Nodes_Test, ParticlesEmitterConditionalTabs) {
    auto* emitter = add<Node_Particles_Emitter>();
    emitter->part_initial_velocity_type = nodes::Particles_Initial_Velocity_Type::Velocity_Cone;
    // An inherited cone takes no direction of its own, so that item must be hidden although the
    // velocity type is still a cone.
    emitter->part_cone_inherited = true;
    EXPECT_FALSE(contains(items(emitter, "Initial forces"), "part_cone_direction"));
    emitter->part_initial_velocity_type = nodes::Particles_Initial_Velocity_Type::Velocity_From_Position;
    EXPECT_EQ(items(emitter, "Initial forces"),
              (Strings{"part_initial_velocity_type", "part_emit_limits", "pos_force_offset", "part_speed_scale",
                       "particles_velocity_transfer", "particles_force_rnd_coherent"}));
    emitter->particles_render_type = nodes::Particle_Render_Type::Velocity_Aligned_Fixed_Size;
    EXPECT_EQ(items(emitter, "Shape").size(), 9u);

    // Starting point for the two changes below: a uniform temperature needs one value, and with
    // the default fuel setting #curve_data4 is not listed.
    EXPECT_EQ(items(emitter, "Injection"),
              (Strings{"part_injection", "part_inject_smoke", "particles_initial_temperature_type",
                       "part_uniform_temperature", "#curve_data2", "part_inject_fuel", "part_inject_flames",
                       "part_inject_velocity"}));
    // A temperature based on velocity replaces part_uniform_temperature with three items: the
    // injected temperature, the speed that bounds it, and #curve_data1.
    emitter->particles_initial_temperature_type = nodes::Particle_Initial_Temperature_Type::Velocity_Based;
    // A fuel amount other than zero brings in #curve_data4 directly after the fuel item.
    emitter->part_inject_fuel = 10;
    EXPECT_EQ(items(emitter, "Injection"),
              (Strings{"part_injection", "part_inject_smoke", "particles_initial_temperature_type",
                       "part_inject_temperature", "particles_max_speed", "#curve_data1", "#curve_data2",
                       "part_inject_fuel", "#curve_data4", "part_inject_flames", "part_inject_velocity"}));

    // These three settings together determine the Rendering list. Among its entries is a #label
    // line, which is a text hint in the same sequence as the parameters and so counts in the
    // comparison.
    emitter->part_type = nodes::Particle_Type::Emissive;
    emitter->part_blend_type = nodes::Particle_Blend_Type::Additive;
    emitter->particles_initial_color_type = nodes::Particle_Initial_Color_Type::Position_Based;
    const Strings rendering = items(emitter, "Rendering");
    EXPECT_EQ(rendering, (Strings{"part_render", "part_type", "part_blend_type", "part_inject_light",
                                  "particles_initial_color_type", "particles_initial_color", "particles_color_boost",
                                  "#label Expose the initial color to use non uniform color",
                                  "particles_noise_frequency", "particles_noise_speed", "particles_color_filter_type",
                                  "particles_modulation_color", "particles_color_att"}));
}

// The hint depends on two things, the filter type and whether a gradient is linked to the
// modulation color. The test visits all four combinations: matching pairs give no hint, the other
// two give different ones.
TEST_F(Nodes_Test, ParticlesEmitterColourHints) {
    auto* emitter = add<Node_Particles_Emitter>();
    const int64_t index = emitter->info->parameter_name_map.at("particles_modulation_color");
    // Parameters have no input pin until one is added by index, and the link below needs this pin.
    // The index comes from the name map, so the test does not depend on the order of the
    // parameters.
    graph::Input_Pin* pin = graph::add_parameter_pin(*emitter, index);
    // Builds the Rendering list anew on each call and returns the first label that mentions
    // modulation. The search for that word passes over other labels, such as the one about the
    // initial color; rfind with position 0 tests for the prefix only.
    auto hint = [&] {
        for (const std::string& s : items(emitter, "Rendering"))
            if (s.rfind("#label", 0) == 0 && s.find("modulation") != std::string::npos) return s;
        // An empty string means that the tab shows no such hint.
        return std::string();
    };
    // The pin exists but nothing is linked, and the default filter type asks for no gradient, so
    // there is nothing to point out.
    EXPECT_EQ(hint(), "");
    auto* gradient = add<graph::Node_Color_Gradient>();
    ASSERT_TRUE(graph::try_link_pin(registry, gradient->outputs[0].get(), pin, false).can_link);
    EXPECT_EQ(hint(), "#label Connect modulation color to a single color node type (not a gradient)");
    // The same link is now right: modulation over life needs a color that varies, and a gradient
    // supplies it.
    emitter->particles_color_filter_type = nodes::Particle_Color_Filter_Type::Modulation_Over_Life;
    EXPECT_EQ(hint(), "");
    // The filter type stays, so taking the gradient away leaves the fourth combination, with the
    // opposite advice.
    graph::unlink_pin(gradient->outputs[0].get(), pin);
    EXPECT_EQ(hint(), "#label Connect modulation color to a gradient to use non uniform color");
}

TEST_F(Nodes_Test, ShapeBurstItems) {
    auto* burst = add<nodes::Node_Shape_Burst>();
    ASSERT_EQ(burst->curve_datas.size(), 1u);
    EXPECT_EQ(burst->curve_datas[0].name, "sphere_scale");
    // Default emission type: the burst has a trigger and no interval.
    EXPECT_EQ(items(burst, "Main"), (Strings{"shape_active", "element_count", "seed", "burst_emission_type", "trigger",
                                             "complete_burst_duration", "sphere_expansion_duration"}));
    burst->burst_emission_type = nodes::Burst_Emission_Type::Repeated_Bursts;
    // Repeated bursts run on an interval, so trigger goes away and complete_burst_interval appears
    // after the duration.
    EXPECT_EQ(items(burst, "Main"), (Strings{"shape_active", "element_count", "seed", "burst_emission_type",
                                             "complete_burst_duration", "complete_burst_interval",
                                             "sphere_expansion_duration"}));
    // The six items that open the Shapes tab for each of the shape types checked here.
    const Strings head = {"trigger_order", "sphere_initial_radius", "radius_distribution", "sphere_expansion_range",
                          "#curvedata0", "burst_shape_type"};
    // Appends the items of one shape type to a copy of head, so each expectation names only what
    // differs.
    auto shapes = [&](Strings tail) {
        Strings e = head;
        e.insert(e.end(), tail.begin(), tail.end());
        return e;
    };
    EXPECT_EQ(items(burst, "Shapes"), shapes({"velocity_injection"}));
    burst->burst_shape_type = nodes::Burst_Shape_Type::Ring;
    // With the relative switches off, the absolute thickness and width are listed, each after its
    // own switch.
    burst->shape_relative_thickness_on = false;
    burst->shape_relative_width_on = false;
    EXPECT_EQ(items(burst, "Shapes"), shapes({"shape_relative_thickness_on", "shape_thickness",
                                              "shape_relative_width_on", "shape_width", "velocity_injection",
                                              "shape_rotation", "rotation_randomness"}));
    // The width switch is still off from the ring, which is why shape_width is listed. Thickness
    // and rotation items belong to the ring and disappear.
    burst->burst_shape_type = nodes::Burst_Shape_Type::Hollow_Sphere;
    EXPECT_EQ(items(burst, "Shapes"), shapes({"shape_relative_width_on", "shape_width", "velocity_injection"}));
}

TEST_F(Nodes_Test, ShapeParticlesItems) {
    auto* particles = add<nodes::Node_Shape_Particles>();
    // Set explicitly, so the expected list with spawn_rate does not rest on the default spawn
    // type.
    particles->spawn_type = nodes::Particles_Spawn_Type::Continuous;
    EXPECT_EQ(items(particles, "Emission"),
              (Strings{"emission", "spawn_type", "spawn_rate", "initial_pos_type", "life_range"}));
    // Velocity from position brings the two emission limits and a speed scale to the top of the
    // tab, ahead of the drag and force items.
    particles->initial_speed_type = nodes::Particles_Initial_Speed_Type::Velocity_From_Position;
    EXPECT_EQ(items(particles, "Motion"),
              (Strings{"initial_speed_type", "emit_min", "emit_max", "speed_scale", "dragging_pc_range",
                       "drag_scale_by_life", "force_pc", "gravity", "min_init_rotation_speed",
                       "max_init_rotation_speed", "advection", "advection_scale_by_life", "tightness",
                       "tightness_scale_by_life", "chaos_range", "chaos_scale_by_life"}));
    // Scaling by life adds the interpolation choice and the curve entry below its switch.
    particles->size_scale_by_life = true;
    EXPECT_EQ(items(particles, "Shape"), (Strings{"capsules", "capsules_stretching", "size_range", "size_scale_by_life",
                                                  "size_scale_life_interpolation", "#size_scale_life"}));
    EXPECT_EQ(particles->outputs.size(), 2u);
}

// Curve keys are stored as raw bytes, eight per value. The test covers empty curves, an exact
// round trip, and entries of the wrong length or type.
TEST_F(Nodes_Test, ShapeParticlesLifeCurveKeys) {
    auto* particles = add<nodes::Node_Shape_Particles>();
    std::vector<graph::Metadata_Entry> entries;
    // The handler works on the vector it was made from, so the same handler both writes entries
    // and reads them back, even after the vector is cleared.
    auto handler = handler_of(entries);
    particles->vtable->write_metadata(particles, &handler);
    ASSERT_EQ(entries.size(), 10u);
    // Empty curves are written too, as empty byte arrays. std::get throws if an entry holds
    // another type, which fails the test as well.
    for (const auto& e : entries) EXPECT_TRUE(std::get<std::vector<uint8_t>>(e.value).empty());

    particles->drag_scale_life_key_positions = {0, 0.5, 1};
    // 1e300 does not fit in a float, so the exact comparison below would fail if the values were
    // narrowed on the way.
    particles->drag_scale_life_key_values = {1, -2.5, 1e300};
    // Drops the ten empty entries of the first write, so that the copy reads only the keys set
    // above.
    entries.clear();
    particles->vtable->write_metadata(particles, &handler);
    auto* copy = add<nodes::Node_Shape_Particles>();
    copy->vtable->read_metadata(copy, &handler);
    EXPECT_EQ(copy->drag_scale_life_key_positions, particles->drag_scale_life_key_positions);
    EXPECT_EQ(copy->drag_scale_life_key_values, particles->drag_scale_life_key_values);

    // 20 bytes hold two values; arrays of different lengths keep the keys
    // both describe; a value that is not bytes changes nothing.
    std::vector<uint8_t> twenty(20, 0);
    // Writes 0.75 as the second value, at bytes 8 to 15. The last four of the 20 bytes form no
    // whole value and are ignored, which leaves the positions 0 and 0.75.
    qse::store_le(twenty.data() + 8, 0.75);
    // Two positions meet 24 / 8 = 3 values here, so the third value has no position and is
    // dropped. The string entry has the wrong type for a curve.
    std::vector<graph::Metadata_Entry> odd = {
        {"size_scale_life_key_positions", twenty},
        {"size_scale_life_key_values", std::vector<uint8_t>(24, 0)},
        {"drag_scale_life_key_positions", std::string("x")},
    };
    auto odd_handler = handler_of(odd);
    // Read into the copy that already holds three drag keys, to show that an unusable entry leaves
    // earlier keys alone.
    copy->vtable->read_metadata(copy, &odd_handler);
    EXPECT_EQ(copy->size_scale_life_key_positions, (std::vector<double>{0, 0.75}));
    EXPECT_EQ(copy->size_scale_life_key_values, (std::vector<double>{0, 0}));
    // Still the three positions from the round trip; the string neither replaced nor cleared them.
    EXPECT_EQ(copy->drag_scale_life_key_positions.size(), 3u);
}

}  // namespace
