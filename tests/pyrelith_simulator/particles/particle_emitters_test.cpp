// Emitter blocks from Particles Emitter nodes: unit conversions, shapes and
// their placement, the rate split across shapes and the flag word.

#include "setup_scene_fixture.hpp"

#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shapes.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/particles/particle_emitters.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pyrelith_simulator {
namespace {
namespace particle_emitters_test {

// Turns the settings of an emitter node and a shape node into Particles_Emitter_Data blocks and
// checks the values. Shapes reach the conversion in two ways: the rate test links them and calls
// run(), which leaves the blocks in ctx->sim_ctx, while fill() passes one shape's output pin, or
// null, straight to fill_particle_emitter_data. SetUp has to come first, since it makes the
// emitter that fill() converts. The tests change that emitter in place, so later fills in a test
// see its earlier settings.
class PEmit : public setup_test::Setup_Scene_Fixture {
public:
    void SetUp() override {
        Setup_Scene_Fixture::SetUp();
        basic_scene();
        emitter = add<nodes::Node_Particles_Emitter>();
        emitter->part_emission_rate = 90;
        emitter->part_emitter_active = true;
        link(emitter, "Particle Emitter", simulation, "Emitters");
    }
    nodes::Node_Shape_Primitive* shape(nodes::Primitive_Emit_Type type) {
        auto* n = add<nodes::Node_Shape_Primitive>();
        n->shape_active = true;
        n->type = type;
        return n;
    }
    // A null pin stands for an emitter without a shape. The block starts value-initialised, so
    // only what the test left on the nodes carries over between calls.
    Particles_Emitter_Data fill(const graph::Pin* pin, int64_t count = 1) {
        Particles_Emitter_Data block{};
        fill_particle_emitter_data(*emitter, block, *simulation, pin, count);
        return block;
    }
    nodes::Node_Particles_Emitter* emitter = nullptr;
};

// The divisor counts all three linked shapes, even the one that makes no block and the one that
// emits nothing: 90 / 3 = 30, not 90 / 2 = 45. The burst size splits the same way, 9 / 3 = 3.
TEST_F(PEmit, RateSplitAcrossShapesAndInactiveShapes) {
    auto* a = shape(nodes::Primitive_Emit_Type::Sphere);
    auto* off = shape(nodes::Primitive_Emit_Type::Sphere);
    off->on = false;
    auto* idle = shape(nodes::Primitive_Emit_Type::Box);
    idle->shape_active = false;
    for (auto* s : {a, off, idle}) link(s, "Shape", emitter, "Shape");
    emitter->part_emission_burst_size = 9;
    ASSERT_TRUE(run());
    const auto& blocks = ctx->sim_ctx.particles_emitters_data;
    ASSERT_EQ(blocks.size(), 2u);  // the switched-off shape yields none
    EXPECT_FLOAT_EQ(blocks[0].part_emission_rate, 30.0f);
    EXPECT_FLOAT_EQ(blocks[0].part_emission_burst_size, 3.0f);
    EXPECT_EQ(blocks[0].part_emission_type, Particle_Emission_Type::Sphere);
    EXPECT_EQ(blocks[1].part_emission_rate, 0.0f);  // inactive shape: filled, but emits nothing
    EXPECT_EQ(blocks[1].part_emission_burst_size, 0.0f);
    EXPECT_EQ(blocks[1].part_emission_type, Particle_Emission_Type::Box);

    // An emitter without a shape emits from a point at the full rate; one
    // switched off emits nothing.
    Particles_Emitter_Data point = fill(nullptr);
    EXPECT_EQ(point.part_emission_type, Particle_Emission_Type::Point);
    EXPECT_FLOAT_EQ(point.part_emission_rate, 90.0f);
    emitter->on = false;
    EXPECT_EQ(fill(nullptr).part_emission_rate, 0.0f);
}

TEST_F(PEmit, ShapeDimensions) {
    auto* box = shape(nodes::Primitive_Emit_Type::Box);
    box->box_size = {2, 4, 6};
    // The block holds half extents for a box, so each side is halved. The cylinder below goes the
    // other way: a height of 3 becomes 6.
    EXPECT_EQ(fill(box->outputs[0].get()).part_emission_box_size, (f32x3{1, 2, 3}));
    auto* cylinder = shape(nodes::Primitive_Emit_Type::Cylinder);
    cylinder->cylinder_height = 3;
    cylinder->cylinder_radius = 0.5;
    const Particles_Emitter_Data c = fill(cylinder->outputs[0].get());
    EXPECT_EQ(c.part_emission_cylinder_height, 6.0f);
    EXPECT_EQ(c.part_emission_cylinder_radius, 0.5f);
    auto* spiral = shape(nodes::Primitive_Emit_Type::Spiral);
    spiral->spiral_pinching = 25;
    EXPECT_FLOAT_EQ(fill(spiral->outputs[0].get()).part_emission_spiral_pinching, 0.25f);
    auto* capsule = shape(nodes::Primitive_Emit_Type::Capsule);
    capsule->capsule_radius = 0.5;
    capsule->capsule_length = 2;
    // A capsule travels in the box size field: radius first, then length, neither of them halved,
    // and 0 in the third place.
    EXPECT_EQ(fill(capsule->outputs[0].get()).part_emission_box_size, (f32x3{0.5f, 2, 0}));
}

// The emitter's rotation turns the shape's offset before the emitter's position is added: (1, 0,
// 0) turned 90 degrees about z is (0, 1, 0), and adding (1, 0, 0) gives (1, 1, 0). Adding first
// would give (0, 2, 0), so the numbers tell the two orders apart.
TEST_F(PEmit, ShapePlacedInTheEmittersFrame) {
    emitter->transform = {{1, 0, 0}, {0, 0, 90}};
    // The previous pose is composed separately, from the previous transforms. With the emitter's
    // at identity, the shape's own pose must come out.
    emitter->previous_transform = {{0, 0, 0}, {0, 0, 0}};
    auto* s = shape(nodes::Primitive_Emit_Type::Sphere);
    s->transform = {{1, 0, 0}, {0, 0, 0}};
    s->previous_transform = {{0, 0, 2}, {90, 0, 0}};
    const Particles_Emitter_Data b = fill(s->outputs[0].get());
    EXPECT_NEAR(b.position[0], 1, 1e-6);
    EXPECT_NEAR(b.position[1], 1, 1e-6);
    EXPECT_NEAR(b.position[2], 0, 1e-6);
    EXPECT_NEAR(b.rotation_q[2], std::sqrt(0.5), 1e-6);  // 90 degrees about z
    EXPECT_NEAR(b.rotation_q[3], std::sqrt(0.5), 1e-6);
    EXPECT_EQ(b.rotation, (f32x3{0, 0, 90}));  // the emitter's own angles
    EXPECT_EQ(b.previous_position, (f32x3{0, 0, 2}));
    EXPECT_NEAR(b.previous_rotation_q[0], std::sqrt(0.5), 1e-6);  // the shape's 90 degrees about x
}

TEST_F(PEmit, ParameterConversions) {
    emitter->particles_physics_limits = {20, 80};
    emitter->particles_color_filter_type = nodes::Particle_Color_Filter_Type::Modulation_Over_Size;
    emitter->particles_filter_size_limits = {2, 5};
    emitter->particles_color_filter_flip = true;
    emitter->particles_initial_temperature_type = nodes::Particle_Initial_Temperature_Type::Uniform_Temperature;
    emitter->part_uniform_temperature = 700;
    // This range has to be ignored for a uniform temperature: 700 fills both ends instead.
    emitter->part_inject_temperature = {100, 200};
    emitter->part_cone_spread = 180;
    emitter->part_inject_smoke = 40;
    Particles_Emitter_Data b = fill(nullptr);
    EXPECT_FLOAT_EQ(b.particles_min_physics, 0.2f);
    EXPECT_FLOAT_EQ(b.particles_max_physics, 0.8f);
    // The flip swaps the limits {2, 5}, so the minimum ends up above the maximum; readers of the
    // block cannot assume they are ordered.
    EXPECT_EQ(b.particles_filter_min, 5.0f);
    EXPECT_EQ(b.particles_filter_max, 2.0f);
    EXPECT_EQ(b.part_inject_temperature_min, 700.0f);
    EXPECT_EQ(b.part_inject_temperature_max, 700.0f);
    EXPECT_FLOAT_EQ(b.part_cone_spread, 3.14159265f);
    EXPECT_FLOAT_EQ(b.part_inject_smoke, 0.4f);

    // Integers: counts round half away from zero, the seed truncates, and
    // values beyond 32 bits are held to its range.
    const struct {
        // 2.5 tells rounding away from zero (3) from rounding to even (2), and -2.5 rules out
        // adding a half and flooring, which gives -2. Casting 1e20 straight to int32_t is
        // undefined, so the range has to be applied before the cast.
        double in;
        int32_t count, seed;
    } cases[] = {{2.5, 3, 2}, {-2.5, -3, -2}, {7.9, 8, 7}, {1e20, INT32_MAX, INT32_MAX}, {-1e20, INT32_MIN, INT32_MIN}};
    for (const auto& c : cases) {
        emitter->part_style_entangled_count.value = c.in;
        emitter->seed.value = c.in;
        b = fill(nullptr);
        EXPECT_EQ(b.part_style_entangled_count, c.count) << c.in;
        EXPECT_EQ(b.seed, c.seed) << c.in;
    }
}

TEST_F(PEmit, FlagWordAndSceneLink) {
    emitter->part_render = true;
    emitter->part_injection = true;
    emitter->part_type = nodes::Particle_Type::Emissive;
    emitter->part_inject_light = true;
    emitter->part_inject_occlusion = true;
    emitter->part_unfreeze_with_mask = true;
    Particles_Emitter_Data b = fill(nullptr);
    // No link from the Simulation node's "Particles" output to the Scene.
    EXPECT_FALSE(b.part_render);
    // Comparing the whole word catches stray bits too: render and occlusion must be absent
    // although the node has both switched on.
    EXPECT_EQ(b.flags, particles_emitter_flag_inject_light | particles_emitter_flag_injection |
                           particles_emitter_flag_emissive | particles_emitter_flag_unfreeze_with_mask);
    EXPECT_TRUE(b.part_injection);  // linked straight to the Simulation node
    EXPECT_TRUE(b.part_inject_light);
    EXPECT_FALSE(b.part_inject_occlusion);  // only Lit particles occlude

    link(simulation, "Particles", scene, "Particles");
    emitter->part_type = nodes::Particle_Type::Lit;
    b = fill(nullptr);
    EXPECT_TRUE(b.part_render);
    // The inject-light bit is not expected here, although part_inject_light is still set on the
    // node from the emissive half of the test.
    EXPECT_EQ(b.flags, particles_emitter_flag_render | particles_emitter_flag_inject_occlusion |
                           particles_emitter_flag_injection | particles_emitter_flag_lit |
                           particles_emitter_flag_unfreeze_with_mask);
}

}  // namespace particle_emitters_test
}  // namespace
}  // namespace pyrelith_simulator
