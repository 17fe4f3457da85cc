// The Scene node's items and the scene link rule.

#include "nodes_fixture.hpp"

#include "graph/color_nodes.hpp"
#include "graph/links.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_simulation.hpp"

namespace {

using nodes::Node_Scene;
using nodes::Node_Simulation;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// These entries stand in the Style list whatever the rendering style is, in this order.
const Strings common_style_items = {"quantization_RGB",       "quantization_Hue",   "quantization_Value",
                                    "quantization_Saturation", "quantization_dithering", "dither_type",
                                    "translucency_limit",     "translucency_sharpen",   "remap_style"};

// Builds an expected Style list: the style selector, the entries of the chosen style, the common
// entries, then those that the remap style adds. With two empty lists it gives ten entries, 1 + 9.
Strings style(std::initializer_list<const char*> own, std::initializer_list<const char*> after = {}) {
    Strings e = {"rendering_style"};
    e.insert(e.end(), own.begin(), own.end());
    e.insert(e.end(), common_style_items.begin(), common_style_items.end());
    e.insert(e.end(), after.begin(), after.end());
    return e;
}

TEST_F(Nodes_Test, SceneStyleItems) {
    Node_Scene* scene = add<Node_Scene>();
    // The default style brings no entries of its own.
    EXPECT_EQ(items(scene, "Style"), style({}));
    scene->rendering_style = nodes::Rendering_Style::Kuwahara;
    EXPECT_EQ(items(scene, "Style"), style({"kuwahara_intensity", "post_proc_extra_AKF_radius"}));
    // post_proc_extra_AKF_radius is shared by both Kuwahara styles, but kuwahara_intensity must
    // disappear on the switch.
    scene->rendering_style = nodes::Rendering_Style::Anisotropic_Kuwahara;
    EXPECT_EQ(items(scene, "Style"), style({"post_proc_extra_GAU_sigma", "post_proc_extra_AKF_radius",
                                            "post_proc_extra_AKF_aniso", "post_proc_extra_AKF_sharpness"}));
    EXPECT_TRUE(items(scene, "Lighting").empty());
}

// The ramp entry passes through three states: no pin, a pin without a link, and a pin linked to a
// gradient. The first two show a warning that names the next step, and the last shows the
// parameter itself.
TEST_F(Nodes_Test, SceneColourRampNeedsAGradient) {
    Node_Scene* scene = add<Node_Scene>();
    scene->remap_style = nodes::Color_Remap_Style::Greyscale_to_colorramp;
    const Strings dither = {"remap_dither_type", "remap_dither_intensity", "remap_dither_size", "remap_ramp"};
    // Only the ramp entry changes between the states. The four dither and ramp entries after it
    // stay in place.
    auto expected = [&](const char* ramp_item) {
        Strings e = style({}, {ramp_item});
        e.insert(e.end(), dither.begin(), dither.end());
        return e;
    };
    EXPECT_EQ(items(scene, "Style"),
              expected("#attention remap_color Expose the Color ramp to use a color gradient"));

    const int64_t index = scene->info->parameter_name_map.at("remap_color");
    // The pin alone does not satisfy the node. It only changes the warning from exposing the ramp
    // to connecting it.
    graph::Input_Pin* ramp = graph::add_parameter_pin(*scene, index);
    const char* connect = "#attention remap_color Connect the Color ramp pin to a gradient node";
    EXPECT_EQ(items(scene, "Style"), expected(connect));

    auto* gradient = add<graph::Node_Color_Gradient>();
    // The test stops here if the link fails, since the next expectation depends on it.
    ASSERT_TRUE(graph::try_link_pin(registry, gradient->outputs[0].get(), ramp, false).can_link);
    EXPECT_EQ(items(scene, "Style"), expected("remap_color"));

    scene->remap_style = nodes::Color_Remap_Style::Use_as_palette;
    // The palette style ends the list with the weight channels, so the ramp and dither entries no
    // longer close it. Only the last entry is compared.
    EXPECT_EQ(items(scene, "Style").back(), "remap_weight_channels");
}

// Two separate rules can refuse a link. The input pin's list of node types refuses a kind of node
// altogether, and the Scene's own rule then pairs outputs and inputs of a Simulation node by
// label. The expected reason tells which of them answered.
TEST_F(Nodes_Test, SimulationOutputsReachTheSceneInputOfTheSameLabel) {
    Node_Simulation* sim = add<Node_Simulation>();
    Node_Scene* scene = add<Node_Scene>();
    auto* constant = add<graph::Node_Constant>();
    struct Case {
        graph::Node* from;
        const char* output;
        const char* input;
        bool allowed;
        // Allowed cases leave this empty, and the comparison below then also checks that a
        // permitted link gives no reason.
        const char* reason = "";
    };
    const char* scene_rule = "Output pin is not compatible with node";
    const char* type_list = "Node is not compatible with input pin";
    // Volume to Shading breaks both rules, as the labels differ too, yet the reason is that of the
    // type list: it is asked first. Volume to Particles passes the type list, since Particles
    // takes a Simulation node, and is stopped by the label rule.
    const Case cases[] = {
        {sim, "Volume", "Volume", true},
        {sim, "Volume", "Particles", false, scene_rule},
        {sim, "Particles", "Particles", true},
        {sim, "Particles", "Volume", false, scene_rule},
        {sim, "Volume", "Shading", false, type_list},
        {constant, "Signal", "Particles", false, type_list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " -> " + c.input);
        graph::Output_Pin* out = nullptr;
        // The output is looked up by label and not by index, so the table does not depend on the
        // order of the outputs.
        for (auto& o : c.from->outputs)
            if (o->info->label == c.output) out = o.get();
        // A label that matches nothing ends the test here, before the null pointer is used.
        ASSERT_NE(out, nullptr);
        graph::Input_Pin* in = graph::find_input_pin_by_label(*scene, c.input);
        ASSERT_NE(in, nullptr);
        const graph::Link_Check check = graph::can_link_pin_reason(registry, *out, *in, false);
        EXPECT_EQ(check.can_link, c.allowed) << check.reason;
        EXPECT_EQ(check.reason, c.reason);
    }
}

// The Emitters input takes two kinds of node, volume and particle emitters, while colliders and
// forces are each tried against their own input and against others. The refusals matter as much as
// the matches: an input that took everything would pass the allowed cases.
TEST_F(Nodes_Test, SimulationInputsAcceptTheirOwnKinds) {
    Node_Simulation* sim = add<Node_Simulation>();
    graph::Node* volume_emitter = add<nodes::Node_Emitter>();
    graph::Node* particles_emitter = add<nodes::Node_Particles_Emitter>();
    graph::Node* collider = add<nodes::Node_Collider>();
    graph::Node* force = add<nodes::Node_Force_Point>();
    struct Case {
        graph::Node* from;
        const char* input;
        bool allowed;
    };
    const Case cases[] = {
        {volume_emitter, "Emitters", true},  {particles_emitter, "Emitters", true}, {collider, "Emitters", false},
        {collider, "Colliders", true},       {volume_emitter, "Colliders", false},  {force, "Forces", true},
        {force, "Emitters", false},          {collider, "Forces", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from->info->label) + " -> " + c.input);
        graph::Input_Pin* in = graph::find_input_pin_by_label(*sim, c.input);
        ASSERT_NE(in, nullptr);
        // The table names no output, so the first one stands for the node. This check must come
        // before outputs[0] is read.
        ASSERT_FALSE(c.from->outputs.empty());
        const graph::Link_Check check = graph::can_link_pin_reason(registry, *c.from->outputs[0], *in, false);
        EXPECT_EQ(check.can_link, c.allowed) << check.reason;
        // All refusals here come from the type list, so the reason follows from the allowed flag
        // and needs no column in the table.
        EXPECT_EQ(check.reason, c.allowed ? "" : "Node is not compatible with input pin");
    }
}

TEST_F(Nodes_Test, OnlyOneSceneNode) {
    add<Node_Scene>();
    // The question is asked after one Scene is in the context, so the count is already at its
    // limit of 1. The reason is compared in full, with the limit and the node's label in it.
    EXPECT_EQ(graph::can_add_node_type_reason(context, graph::type_of<Node_Scene>()).reason,
              "There can only be a maximum of 1 Scene node");
}

}  // namespace
