// Shape stack depths, export frame ranges, particle emitters of a
// Simulation node, and the graph error of a shape tree too deep to draw.

#include "nodes_fixture.hpp"

#include "nodes/graph_error.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_traversal.hpp"
#include "nodes/node_volume.hpp"

namespace {

using namespace nodes;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

class Traversal_Test : public Nodes_Test {
protected:
    graph::Node* primitive() { return add<Node_Shape_Primitive>(); }
    // A blend of a on "Shape A" and b on "Shape B".
    graph::Node* blend(graph::Node* a, graph::Node* b) {
        auto* n = add<Node_Shape_Blend>();
        EXPECT_TRUE(link(a, "Shape", n, "Shape A").can_link);
        EXPECT_TRUE(link(b, "Shape", n, "Shape B").can_link);
        return n;
    }
    static int64_t depth(graph::Node* n) { return get_shape_node_stack_depth(n); }
};

TEST_F(Traversal_Test, BlendDepthCountsTheSecondInputOneDeeper) {
    graph::Node* pair = blend(primitive(), primitive());
    EXPECT_EQ(depth(pair), 2);
    EXPECT_EQ(depth(blend(pair, primitive())), 2);
    graph::Node* swapped_pair = blend(primitive(), primitive());
    EXPECT_EQ(depth(blend(primitive(), swapped_pair)), 3);

    // One input missing, or the blend switched off: nothing to evaluate.
    auto* half = add<Node_Shape_Blend>();
    ASSERT_TRUE(link(primitive(), "Shape", half, "Shape A").can_link);
    EXPECT_EQ(depth(half), 0);
    static_cast<Node_Shape_Blend*>(pair)->shape_active = false;
    EXPECT_EQ(depth(pair), 0);
    EXPECT_EQ(depth(nullptr), 0);
}

TEST_F(Traversal_Test, ConsumersCombineTheirShapes) {
    auto* collider = add<Node_Collider>();
    EXPECT_EQ(depth(collider), 0);
    ASSERT_TRUE(link(primitive(), "Shape", collider, "Shapes").can_link);
    EXPECT_EQ(depth(collider), 1);
    ASSERT_TRUE(link(primitive(), "Shape", collider, "Shapes").can_link);
    ASSERT_TRUE(link(primitive(), "Shape", collider, "Shapes").can_link);
    EXPECT_EQ(depth(collider), 2);
    collider->collider_active = false;
    EXPECT_EQ(depth(collider), 0);

    // A switched-off primitive counts for nothing; a disabled one as well.
    auto* emitter = add<Node_Emitter>();
    auto* off = add<Node_Shape_Primitive>();
    off->shape_active = false;
    auto* disabled = add<Node_Shape_Primitive>();
    disabled->disabled = true;
    for (graph::Node* shape : std::initializer_list<graph::Node*>{off, disabled, primitive()})
        ASSERT_TRUE(link(shape, "Shape", emitter, "Shapes").can_link);
    EXPECT_EQ(depth(emitter), 1);

    // The modifier adds nothing; a transform combines its inputs.
    auto* modifier = add<Node_Shape_Modifier>();
    EXPECT_EQ(depth(modifier), 0);
    auto* transform = add<Node_Shape_Transform>();
    ASSERT_TRUE(link(blend(primitive(), primitive()), "Shape", transform, "Shapes").can_link);
    ASSERT_TRUE(link(primitive(), "Shape", transform, "Shapes").can_link);
    ASSERT_TRUE(link(transform, "Shape", modifier, "Shape").can_link);
    EXPECT_EQ(depth(modifier), 2);
    auto* volume = add<Node_Volume>();
    ASSERT_TRUE(link(modifier, "Shape", volume, "Mask Shapes").can_link);
    EXPECT_EQ(depth(volume), 2);
}

// Inputs that combine inside an input that combines: each keeps its own
// shapes, before and after an inner one is walked, and a shape reached
// through several counts in each.
TEST_F(Traversal_Test, NestedCombinedInputsKeepTheirOwnShapes) {
    graph::Node* shared = primitive();
    // Three deep on its own: a blend whose second input is a blend.
    const auto three = [&] { return blend(primitive(), blend(primitive(), primitive())); };
    // Two entries of 3 after each other: the second stacks one deeper.
    auto* inner = add<Node_Shape_Transform>();
    for (graph::Node* shape : std::initializer_list<graph::Node*>{shared, three(), three()})
        ASSERT_TRUE(link(shape, "Shape", inner, "Shapes").can_link);
    EXPECT_EQ(depth(inner), 4);
    // On a blend's second input it is one deeper again, on an input that
    // combines it as deep as the blend.
    graph::Node* on_b = blend(primitive(), inner);
    EXPECT_EQ(depth(on_b), 5);
    auto* collider = add<Node_Collider>();
    for (graph::Node* shape : std::initializer_list<graph::Node*>{shared, on_b})
        ASSERT_TRUE(link(shape, "Shape", collider, "Shapes").can_link);
    EXPECT_EQ(depth(collider), 5);
    // Beside another of 5 after it, the two stack one deeper.
    auto* other = add<Node_Shape_Transform>();
    for (graph::Node* shape : std::initializer_list<graph::Node*>{three(), shared, three()})
        ASSERT_TRUE(link(shape, "Shape", other, "Shapes").can_link);
    ASSERT_TRUE(link(blend(primitive(), other), "Shape", collider, "Shapes").can_link);
    EXPECT_EQ(depth(collider), 6);
    inner->shape_active = false;
    EXPECT_EQ(depth(collider), 5);
}

TEST_F(Traversal_Test, SharedShapesAreEvaluatedOnce) {
    // Each level feeds both inputs of the next: 2^40 paths, 41 levels.
    graph::Node* top = primitive();
    for (int i = 0; i < 40; ++i) top = blend(top, top);
    EXPECT_EQ(depth(top), 41);
}

TEST_F(Traversal_Test, TooDeepAShapeTreeIsAGraphError) {
    auto* emitter = add<Node_Emitter>();
    graph::Node* top = primitive();
    auto deepen = [&] { top = blend(primitive(), top); };
    for (int i = 0; i < 20; ++i) deepen();
    graph::Link_Check linked = link(top, "Shape", emitter, "Shapes");
    ASSERT_TRUE(linked.can_link);
    ASSERT_EQ(depth(emitter), 21);
    auto depth_errors = [&](bool instructive) {
        Strings found;
        for (const std::string& e : get_all_graph_errors(context.nodes, instructive))
            if (e.find("stack") != std::string::npos) found.push_back(e);
        return found;
    };
    EXPECT_TRUE(depth_errors(false).empty()) << "21 levels fit";

    graph::unlink_pin(top->outputs[0].get(), emitter->inputs[0].get());
    deepen();
    ASSERT_TRUE(link(top, "Shape", emitter, "Shapes").can_link);
    ASSERT_EQ(depth(emitter), 22);
    EXPECT_EQ(depth_errors(false), Strings{"Shapes of \"Emitter: Volume\" stack 22 deep (at most 21)"});
    emitter->label = "Torch";
    EXPECT_EQ(depth_errors(true),
              Strings{"Simplify the shapes of \"Torch\": they stack 22 deep, at most 21 are supported"});
    emitter->on = false;
    EXPECT_TRUE(depth_errors(true).empty());
}

TEST_F(Traversal_Test, VolumeProcessingCarriesTheSimulationToTheScene) {
    auto* sim = add<Node_Simulation>();
    auto* volume = add<Node_Volume>();
    auto* scene = add<Node_Scene>();
    auto* shading = add<Node_Shading>();
    ASSERT_TRUE(link(shading, "Shading", scene, "Shading").can_link);
    const std::string not_reached = "No \"Volume\" no \"Particles\" connected to \"Scene\"";
    auto reached = [&] {
        const Strings e = get_all_graph_errors(context.nodes, false);
        return std::find(e.begin(), e.end(), not_reached) == e.end();
    };
    ASSERT_TRUE(link(volume, "Volume", scene, "Volume").can_link);
    EXPECT_FALSE(reached()) << "the volume node has no simulation";
    ASSERT_TRUE(link(sim, "Volume", volume, "Volume").can_link);
    EXPECT_TRUE(reached());
    volume->on = false;
    EXPECT_FALSE(reached());
}

TEST(ExportFrames, RangeRoundsEachSetting) {
    EXPECT_EQ(export_frame_range(10, 100, 2), (std::pair<double, double>{10, 209}));
    EXPECT_EQ(export_frame_range(0, 1, 1), (std::pair<double, double>{0, 0}));
    EXPECT_EQ(export_frame_range(2.5, 3.4, 1.5), (std::pair<double, double>{3, 8}));
    EXPECT_EQ(export_frame_range(-2.5, 2, 1), (std::pair<double, double>{-3, -2}));
}

TEST_F(Traversal_Test, NoParticleEmittersWithoutLinks) {
    auto* sim = add<Node_Simulation>();
    auto* emitter = add<Node_Emitter>();
    EXPECT_FALSE(node_simulation_has_particle_emitters(*sim));
    ASSERT_TRUE(link(emitter, "Emitter", sim, "Emitters").can_link);
    EXPECT_FALSE(node_simulation_has_particle_emitters(*sim)) << "a volume emitter is not a particles emitter";
    EXPECT_EQ(export_any_get_frame_range(*sim), (std::pair<double, double>{0, 0}));
}

}  // namespace
