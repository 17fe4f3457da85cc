// Shape trees flattened into postfix distance-operation runs: order, unions,
// depths and tiers, placements, voxel units, single-node records and bursts.

#include "setup_fixture.hpp"

#include "nodes/node_emitter.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_traversal.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"

#include <bit>
#include <cmath>
#include <memory>

namespace {
namespace setup_shapes_test {

using namespace pyrelith_simulator;

// Scans shape nodes into runs of distance operations and checks the records one by one. A scan
// walks the tree below an owner and appends its operations in postfix order, so that a stack can
// evaluate them: a shape pushes an entry, a blend or union joins the top two, a modifier works on
// what is there. Records stay in scene units until normalize_distance_ops turns them into voxels.
// The fixture supplies an active emitter as the usual owner, and helpers that link shapes and
// reduce a run to its type numbers. Bursts also depend on simulation time and remember their
// trigger between scans.
class Shapes_Test : public setup_test::Setup_Fixture {
protected:
    void SetUp() override {
        Setup_Fixture::SetUp();
        emitter = add<nodes::Node_Emitter>();
        emitter->on = true;
        emitter->active = true;
    }

    // Either side may be null, which leaves that input unlinked. The smooth union chosen here
    // shows up as type 201 in the runs, where the plain union that joins several links is 200.
    nodes::Node_Shape_Blend* blend(graph::Node* a, graph::Node* b) {
        auto* n = add<nodes::Node_Shape_Blend>();
        n->on = true;
        n->shape_active = true;
        n->type = nodes::Blend_Type::Smooth_Union;
        n->smoothness = 0.25;
        if (a) { EXPECT_TRUE(link(a, "Shape", n, "Shape A").can_link); }
        if (b) { EXPECT_TRUE(link(b, "Shape", n, "Shape B").can_link); }
        return n;
    }
    void into_emitter(graph::Node* shape, std::string_view output = "Shape") {
        EXPECT_TRUE(link(shape, output, emitter, "Shapes").can_link);
    }
    // Starts from an identity placement and an empty list. `yielded` receives the scan's own
    // answer whether it added anything, which a caller needs to know before it adds a union.
    std::vector<Distance_Op> scan(graph::Node* owner, bool* yielded = nullptr) {
        std::vector<Distance_Op> ops;
        const bool y = distance_op_scan_node_tree(owner, ops, nullptr, Compound_Transform{}, env);
        if (yielded) *yielded = y;
        return ops;
    }
    static std::vector<int32_t> types(const std::vector<Distance_Op>& ops) {
        std::vector<int32_t> t;
        for (const Distance_Op& op : ops) t.push_back(op.type);
        return t;
    }

    nodes::Node_Emitter* emitter = nullptr;
};

// Three links on one input need two unions. Starting with the deepest subtree keeps the stack at
// two entries; taking the links in order would hold the first sphere while the blend needs two
// more, three in all.
TEST_F(Shapes_Test, SeveralLinksAreJoinedDeepestFirstWithUnions) {
    auto* a = sphere(1), *b = sphere(2);
    auto* deep = blend(sphere(3), sphere(4));  // depth 2
    into_emitter(a);
    into_emitter(deep);
    into_emitter(b);
    const std::vector<Distance_Op> ops = scan(emitter);
    // The blend's subtree first, then the two spheres in link order.
    EXPECT_EQ(types(ops), (std::vector<int32_t>{0, 0, 201, 0, 200, 0, 200}));
    // The radii tell the spheres apart: 3 opens the blend's subtree, then come 1 and 2 in the
    // order they were linked.
    EXPECT_FLOAT_EQ(ops[0].params[0], 3);
    EXPECT_FLOAT_EQ(ops[3].params[0], 1);
    EXPECT_FLOAT_EQ(ops[5].params[0], 2);
    EXPECT_EQ(nodes::get_shape_node_stack_depth(emitter), 2);
    // A union made by the scan belongs to no node, so it carries a neutral placement and zero
    // parameters.
    const Distance_Op& join = ops[4];
    EXPECT_EQ(join.rot, (f32x4{0, 0, 0, 1}));
    EXPECT_EQ(join.scale, 1.0f);
    EXPECT_EQ(join.params, (std::array<float, 7>{}));
}

// While B is evaluated, A's result waits on the stack, so a blend needs the larger of A's depth
// and B's depth plus one.
TEST_F(Shapes_Test, BlendDepthsAndTiers) {
    // A deep subtree on B needs one more entry than on A.
    auto* deep_on_a = blend(blend(sphere(1), sphere(2)), sphere(3));
    // max(2, 1 + 1) = 2 with the deep side on A, and max(1, 2 + 1) = 3 with it on B.
    EXPECT_EQ(nodes::get_shape_node_stack_depth(deep_on_a), 2);
    auto* deep_on_b = blend(sphere(1), blend(sphere(2), sphere(3)));
    EXPECT_EQ(nodes::get_shape_node_stack_depth(deep_on_b), 3);
    EXPECT_EQ(types(scan(deep_on_b)), (std::vector<int32_t>{0, 0, 0, 201, 201}));

    // Pairs of stack depth and expected tier. The tier steps up at depths 3, 5 and 9, the largest
    // serves depths up to 21, and 0 is returned from 22 on, where there is no tier.
    const std::pair<int64_t, int> tiers[] = {{0, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8},
                                             {9, 16}, {21, 16}, {22, 0}, {40, 0}};
    for (auto [depth, tier] : tiers) EXPECT_EQ(shape_program_tier(depth), tier) << depth;
}

TEST_F(Shapes_Test, BlendWithOneSideMissingYieldsNothing) {
    // Unlinked B.
    bool yielded = true;
    EXPECT_TRUE(scan(blend(sphere(1), nullptr), &yielded).empty());
    EXPECT_FALSE(yielded);
    // Linked B whose shape is switched off: A's record must not stay behind
    // as an unjoined stack entry.
    auto* off = sphere(2);
    off->shape_active = false;
    auto* half = blend(sphere(1), off);
    auto* whole = sphere(5);
    into_emitter(half);
    into_emitter(whole);
    // The failed blend contributes neither records nor a union, so the whole sphere stands alone.
    const std::vector<Distance_Op> ops = scan(emitter, &yielded);
    EXPECT_TRUE(yielded);
    ASSERT_EQ(types(ops), (std::vector<int32_t>{0}));
    EXPECT_FLOAT_EQ(ops[0].params[0], 5);
}

TEST_F(Shapes_Test, TransformPlacementReachesEveryShapeBelow) {
    auto* t = add<nodes::Node_Shape_Transform>();
    t->on = t->shape_active = true;
    // The previous placement equals the current one, so nothing counts as moving.
    t->transform = t->previous_transform = {{1, 0, 0}, {0, 0, 90}};
    auto* child = sphere(1, {1, 0, 0});
    auto* noise = add<nodes::Node_Shape_Noise>();
    noise->on = noise->shape_active = true;
    noise->scale = 2;
    ASSERT_TRUE(link(child, "Shape", t, "Shapes").can_link);
    ASSERT_TRUE(link(noise, "Shape", t, "Shapes").can_link);
    const std::vector<Distance_Op> ops = scan(t);
    ASSERT_EQ(types(ops), (std::vector<int32_t>{0, 15, 200}));
    // Rotated 90 degrees about z: the child's local x becomes y.
    EXPECT_NEAR(ops[0].pos[0], 1, 1e-6);
    // (1, 0, 0) turned by 90 degrees is (0, 1, 0); adding the Transform's own offset of (1, 0, 0)
    // gives (1, 1, 0).
    EXPECT_NEAR(ops[0].pos[1], 1, 1e-6);
    EXPECT_NEAR(ops[0].pos[2], 0, 1e-6);
    // Noise has no placement of its own and takes the Transform's.
    EXPECT_NEAR(ops[1].pos[0], 1, 1e-6);
    // The rotation is a quaternion with w last. A turn of 90 degrees about z gives the sine and
    // cosine of half the angle in z and w.
    EXPECT_NEAR(ops[1].rot[2], std::sin(M_PI / 4), 1e-6);
    EXPECT_NEAR(ops[1].rot[3], std::cos(M_PI / 4), 1e-6);
    EXPECT_EQ(ops[1].scale, 2.0f);
    EXPECT_EQ(ops[1].previous_scale, 2.0f);
}

TEST_F(Shapes_Test, PrimitiveRecords) {
    auto* n = sphere(1);
    // Scans anew on each call, so it sees the latest edits of the node. If the scan gives no
    // record, it returns a default one instead of indexing an empty vector.
    auto record = [&] {
        std::vector<Distance_Op> ops = scan(n);
        EXPECT_EQ(ops.size(), 1u);
        return ops.empty() ? Distance_Op{} : ops[0];
    };
    // Sphere trace word: 0 at rest, 1 moving with a new radius (cone), 2
    // moving with the same radius (capsule).
    n->sphere_trace = true;
    // The word is an integer stored in a float slot, so its bits are compared. Read as a float, 1
    // would be a tiny number close to zero.
    EXPECT_EQ(std::bit_cast<uint32_t>(record().params[1]), 0u);
    EXPECT_EQ(record().is_moving, 0u);
    n->previous_transform.position = {-1, 0, 0};
    n->previous_radius = 0.5;
    EXPECT_EQ(std::bit_cast<uint32_t>(record().params[1]), 1u);
    EXPECT_EQ(record().is_moving, 1u);
    n->previous_radius = 1;
    EXPECT_EQ(std::bit_cast<uint32_t>(record().params[1]), 2u);

    // Tube caps as a float: one for the first cap, two for the second.
    n->type = nodes::Primitive_Emit_Type::Tube;
    // The caps add up like bits, 1 + 2 = 3, but are stored as an ordinary float value, unlike the
    // trace word above.
    const std::tuple<bool, bool, float> caps[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
    for (auto [one, two, expected] : caps) {
        n->tube_cap_one = one, n->tube_cap_two = two;
        EXPECT_EQ(record().params[2], expected);
    }
    n->type = nodes::Primitive_Emit_Type::Spiral;
    n->spiral_pinching = 50;
    EXPECT_FLOAT_EQ(record().params[3], 0.5f);
}

// Converts the nodes directly, without a scan, so they need neither links nor an active flag.
TEST_F(Shapes_Test, ModifierAndBlendRecords) {
    auto* m = add<nodes::Node_Shape_Modifier>();
    m->type = nodes::Modifier_Type::Shell;
    m->shell_thickness = 4;
    // The thickness of 4 is stored as its half, 2, and the offset moves the shell by that half:
    // inwards -2, centred 0, outwards 2.
    const std::pair<nodes::Shell_Alignment_Mode, float> shells[] = {
        {nodes::Shell_Alignment_Mode::Inward, -2}, {nodes::Shell_Alignment_Mode::Centered, 0},
        {nodes::Shell_Alignment_Mode::Outward, 2}};
    for (auto [alignment, offset] : shells) {
        m->shell_alignment = alignment;
        const Distance_Op op = shape_modifier_to_distance_op(*m);
        EXPECT_EQ(op.type, 103);
        EXPECT_EQ(op.params[3], 2.0f);
        EXPECT_EQ(op.params[4], offset);
    }
    auto* b = blend(nullptr, nullptr);
    b->range = 7, b->smoothness = 3, b->bias = 5, b->weight = 0.5;
    // The blend type decides which settings fill the shared slots: Add takes the range and the
    // bias, Morph the smoothness and the weight. The four values differ, so a mix-up shows.
    b->type = nodes::Blend_Type::Add;
    EXPECT_EQ(shape_blend_to_distance_op(*b).params[0], 7.0f);
    EXPECT_EQ(shape_blend_to_distance_op(*b).params[3], 5.0f);
    b->type = nodes::Blend_Type::Morph;
    EXPECT_EQ(shape_blend_to_distance_op(*b).type, 207);
    EXPECT_EQ(shape_blend_to_distance_op(*b).params[0], 3.0f);
    EXPECT_EQ(shape_blend_to_distance_op(*b).params[3], 0.5f);
}

// One particle node gives three kinds of records: type 17 through its impact output, and through
// its plain shape output 13, or 14 when capsules are on.
TEST_F(Shapes_Test, ParticleShapesFollowTheLinkedOutput) {
    auto* p = add<nodes::Node_Shape_Particles>();
    p->on = p->shape_active = true;
    p->capsules = false;
    p->particle_offset = 3;
    p->simulation_particles.resize(5);
    p->force_pc = 50;
    into_emitter(p, "Impact shape");
    std::vector<Distance_Op> ops = scan(emitter);
    ASSERT_EQ(types(ops), (std::vector<int32_t>{17}));
    // The offset sits in the upper 16 bits and the particle count in the lower: 3 x 65536 + 5.
    EXPECT_EQ(ops[0].particles_info, (3 << 16) + 5);
    EXPECT_FLOAT_EQ(ops[0].params[5], 0.5f);

    // Output 1 is the impact output linked above. It is removed first, or both outputs would feed
    // the emitter and be joined by a union.
    graph::unlink_pin(p->outputs[1].get(), graph::find_input_pin_by_label(*emitter, "Shapes"));
    into_emitter(p, "Shape");
    EXPECT_EQ(types(scan(emitter)), (std::vector<int32_t>{13}));
    p->capsules = true;
    EXPECT_EQ(types(scan(emitter)), (std::vector<int32_t>{14}));
}

TEST_F(Shapes_Test, ImportMeshesOnOneInputAreJoined) {
    auto* import = add<nodes::Node_Import>();
    import->on = true;
    import->thickness_collision = 2;
    import->thickness_emission = 3;
    into_emitter(import, "Mask 1");
    into_emitter(import, "Mask 2");
    // No uploaded model yet: nothing.
    EXPECT_TRUE(scan(emitter).empty());

    // Stands in for the lookup of an uploaded model and answers slot 1. With it in place the same
    // links yield one record per mesh.
    env.import_model_slot = [](const nodes::Node_Import&) -> int64_t { return 1; };
    const std::vector<Distance_Op> ops = scan(emitter);
    ASSERT_EQ(types(ops), (std::vector<int32_t>{16, 16, 200}));
    // Slot 3 holds the mesh index and slot 4 the model slot, both as integer bits inside floats.
    EXPECT_EQ(std::bit_cast<int32_t>(ops[0].params[3]), 0);
    EXPECT_EQ(std::bit_cast<int32_t>(ops[1].params[3]), 1);
    EXPECT_EQ(std::bit_cast<int32_t>(ops[0].params[4]), 1);
    EXPECT_EQ(ops[0].params[0], 2.0f);
    EXPECT_EQ(ops[0].params[2], 3.0f);
    // Two meshes stack two entries deep, not one.
    EXPECT_EQ(nodes::get_shape_node_stack_depth(emitter), 2);
}

TEST_F(Shapes_Test, NormalizationToVoxelUnits) {
    std::vector<Distance_Op> ops;
    auto* s = sphere(2, {-1, -2, -3});
    s->sphere_trace = true;
    s->previous_transform.position = {0, 0, 0};
    ASSERT_TRUE(distance_op_scan_node_tree(s, ops, nullptr, {}, env));
    // Adds a blend record to the same list, which must pass through normalization unchanged.
    ops.push_back(shape_blend_to_distance_op(*blend(nullptr, nullptr)));
    const uint32_t trace = std::bit_cast<uint32_t>(ops[0].params[1]);
    normalize_distance_ops(ops, *simulation);
    // At minus the zero position: grid origin.
    EXPECT_EQ(ops[0].pos, (f32x3{0, 0, 0}));
    // The previous position is shifted by the zero position and divided by the voxel size of 0.5:
    // (0 + 1, 0 + 2, 0 + 3) / 0.5 = (2, 4, 6).
    EXPECT_EQ(ops[0].previous_pos, (f32x3{2, 4, 6}));
    // A length is only scaled: 2 / 0.5 = 4.
    EXPECT_EQ(ops[0].params[0], 4.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(ops[0].params[1]), trace);  // bits, not a length
    // The blend keeps its zero placement and its parameters.
    EXPECT_EQ(ops[1].pos, (f32x3{0, 0, 0}));
    EXPECT_EQ(ops[1].params[0], 0.25f);

    // A zero voxel size never produces infinities.
    simulation->voxel_size = 0;
    std::vector<Distance_Op> more;
    ASSERT_TRUE(distance_op_scan_node_tree(sphere(1), more, nullptr, {}, env));
    normalize_distance_ops(more, *simulation);
    for (float c : more[0].pos) EXPECT_TRUE(std::isfinite(c));
    EXPECT_TRUE(std::isfinite(more[0].params[0]));
}

TEST_F(Shapes_Test, OversizedRangeIsDroppedWhole) {
    // 150 spheres stack into 299 records, more than the buffer holds.
    for (int i = 0; i < 150; ++i) into_emitter(sphere(1));
    // Ten records already in the list stand for earlier owners. They must survive when the range
    // that follows is refused.
    std::vector<Distance_Op> ops(10, Distance_Op{});
    std::vector<std::string> errors;
    const Shape_Range range = scan_owner_shapes(emitter, ops, *simulation, env, errors);
    // The empty range still starts at the old end of the list, and the records already appended
    // for it are removed, so later ranges remain aligned.
    EXPECT_EQ(range.start, 10);
    EXPECT_EQ(range.count, 0);
    EXPECT_EQ(ops.size(), 10u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Too many shape operations"), std::string::npos);
}

class Burst_Test : public Shapes_Test {
protected:
    // Builds a burst with chance removed from its sizes: minimum and maximum are equal, rotation
    // is zero and the seed is fixed. Only positions remain random. The base radius is 2, the
    // thickness 0.5 and the width 0.25, the numbers behind the expectations below.
    nodes::Node_Shape_Burst* burst(int elements) {
        auto* b = add<nodes::Node_Shape_Burst>();
        b->on = b->shape_active = true;
        b->element_count.value = elements;
        b->burst_shape_type = nodes::Burst_Shape_Type::Ring;
        b->burst_emission_type = nodes::Burst_Emission_Type::Single_Burst;
        b->complete_burst_duration = 1;
        b->sphere_initial_radius = {2, 2};
        b->sphere_expansion_range = {0, 100};
        b->sphere_expansion_duration = {1, 1};
        b->shape_relative_thickness_on = b->shape_relative_width_on = false;
        b->shape_thickness = 0.5;
        b->shape_width = 0.25;
        b->trigger = false;
        b->trigger_order = nodes::Burst_Trigger_Order::Simultaneous;
        b->radius_distribution = nodes::Burst_Size_Distribution_Type::Evenly_distributed;
        b->extend_x_axis = b->extend_y_axis = b->extend_z_axis = 4;
        b->distribution_shape = nodes::Burst_Distribution_Shape::Box_Random;
        b->shape_rotation = b->rotation_randomness = {0, 0, 0};
        b->seed.value = 7;
        b->velocity_injection = 0;
        // A linear expansion curve.
        if (b->curve_datas.empty()) b->curve_datas.emplace_back();
        // The table is filled directly, not baked from keys, so that growth follows time in
        // proportion.
        for (size_t i = 0; i < 256; ++i) b->curve_datas[0].values[i] = static_cast<float>(i) / 255.0f;
        return b;
    }
};

TEST_F(Burst_Test, ElementsShareOneStackEntry) {
    auto* b = burst(5);
    into_emitter(b);
    // The first element pushes an entry and each later one is merged into it in place, so the
    // stack stays one deep however many there are.
    EXPECT_EQ(types(scan(emitter)), (std::vector<int32_t>{22, 112, 112, 112, 112}));
    EXPECT_EQ(nodes::get_shape_node_stack_depth(emitter), 1);
    // Without elements the scan reports that nothing was added, so that an owner does not add a
    // union for it.
    b->element_count.value = 0;
    bool yielded = true;
    EXPECT_TRUE(scan(b, &yielded).empty());
    EXPECT_FALSE(yielded);
}

TEST_F(Burst_Test, UntriggeredSingleBurstIsEmptyUntilTriggered) {
    auto* b = burst(3);
    sim_ctx->simulation_time = 2;
    for (const Distance_Op& op : scan(b)) {
        // Sizes are -100 times their base: present but empty on the GPU.
        EXPECT_FLOAT_EQ(op.params[0], -200);
        EXPECT_FLOAT_EQ(op.params[1], -50);
        EXPECT_FLOAT_EQ(op.params[2], -25);
    }
    b->trigger = true;
    sim_ctx->simulation_time = 2.5;
    // A scan has a lasting effect here: it notes the trigger and its start time, so this call is
    // needed even though its result is dropped.
    scan(b);  // the rising edge starts the burst at 2.5
    // Half a second into a burst lasting one second, the radius is growing while the thickness is
    // at its full 0.5.
    sim_ctx->simulation_time = 3.0;
    for (const Distance_Op& op : scan(b)) {
        EXPECT_GT(op.params[0], 0);  // half-way through its expansion
        EXPECT_FLOAT_EQ(op.params[1], 0.5);
    }
    // Time going back forgets the trigger.
    b->trigger = false;
    sim_ctx->simulation_time = 0.5;
    for (const Distance_Op& op : scan(b)) EXPECT_FLOAT_EQ(op.params[0], -200);
}

TEST_F(Burst_Test, RepeatedBurstsDrawNewPositionsEachCycle) {
    auto* b = burst(2);
    b->burst_emission_type = nodes::Burst_Emission_Type::Repeated_Bursts;
    // Without a pause a cycle lasts exactly the burst's one second, so 0.25 and 1.25 are the same
    // phase of the first and the second cycle.
    b->complete_burst_interval = 0;
    sim_ctx->simulation_time = 0.25;
    const std::vector<Distance_Op> first = scan(b);
    sim_ctx->simulation_time = 1.25;
    const std::vector<Distance_Op> second = scan(b);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    // Same phase of the cycle: same size; new cycle: new place.
    EXPECT_FLOAT_EQ(first[0].params[0], second[0].params[0]);
    EXPECT_GT(first[0].params[0], 0);
    EXPECT_NE(first[0].pos, second[0].pos);
    // Within one cycle the elements stay put.
    sim_ctx->simulation_time = 1.5;
    // 1.5 still lies in the second cycle, so the element has grown but not moved.
    EXPECT_EQ(scan(b)[0].pos, second[0].pos);
}

TEST_F(Burst_Test, EmptyDurationsGiveFiniteEmptyElements) {
    auto* b = burst(3);
    b->trigger = true;
    sim_ctx->simulation_time = 1;
    // Zero expansion window: present for an instant, never a NaN.
    b->sphere_expansion_duration = {0, 0};
    for (const Distance_Op& op : scan(b))
        for (float p : op.params) EXPECT_TRUE(std::isfinite(p));
    // Zero burst duration: absent.
    b->complete_burst_duration = 0;
    for (const Distance_Op& op : scan(b)) {
        // With no duration there is no phase to compute, and the elements get the same empty size
        // as an untriggered burst: -100 x 2.
        EXPECT_FLOAT_EQ(op.params[0], -200);
        for (float p : op.params) EXPECT_TRUE(std::isfinite(p));
        for (float c : op.pos) EXPECT_TRUE(std::isfinite(c));
    }
}

// Seeds and octave counts of stored projects may be anything a double holds:
// finite values wrap through int64, the rest pack as 0 (no undefined
// conversion). Expected words worked out by hand from the packing rule.
TEST(Noise_Seed, StoredNumbersWrapThroughInt64OrPackAsZero) {
    struct Case { double octaves, seed; uint32_t word; };
    // The octave count fills the top byte, and below it sit the upper 16 bits of the seed times a
    // fixed multiplier, modulo 2^32. Seed 1 gives the multiplier itself, 1.9 is cut to 1, and -1
    // gives its negated value. A count or seed that cannot be converted leaves its own part zero
    // and the other intact.
    const Case cases[] = {
        {4, 0, 0x04000000u},
        {4, 1, 0x04000000u | (1622647863u >> 16)},
        {4, 1.9, 0x04000000u | (1622647863u >> 16)},
        {4, -1, 0x04000000u | (uint32_t(0u - 1622647863u) >> 16)},
        {3, 4294967297.0, 0x03000000u | (1622647863u >> 16)},  // 2^32 + 1 wraps to 1
        {4, std::nan(""), 0x04000000u},
        {4, INFINITY, 0x04000000u},
        {4, -INFINITY, 0x04000000u},
        {4, 1e300, 0x04000000u},
        {std::nan(""), 1, 1622647863u >> 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pyrelith_simulator::pack_noise_seed(c.octaves, c.seed), c.word) << c.octaves << " " << c.seed;
}

}  // namespace setup_shapes_test
}  // namespace
