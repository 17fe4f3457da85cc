// A project holding every signal and colour node type, linked and changed
// from its defaults, survives the project file: write -> read -> write gives
// the same bytes, and the values read back are the ones written.

#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include "expr_lang/expr_lang.hpp"
#include "graph/color_nodes.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

namespace {

class Signal_Round_Trip : public ::testing::Test {
protected:
    graph::Registry registry;
    std::unique_ptr<graph::Graph_Context> context;

    void SetUp() override {
        expr_lang::init_function_maps();
        nodes::registry_init(registry);
        context = std::make_unique<graph::Graph_Context>(&registry);
    }

    template <class T>
    T* add(std::string label) {
        T* n = graph::new_node<T>(registry);
        n->label = std::move(label);
        graph::add_node_without_selecting(*context, n);
        return n;
    }

    void link(graph::Node* from, graph::Node* to, size_t input) {
        graph::Link_Check c = graph::try_link_pin(registry, from->outputs.at(0).get(), to->inputs.at(input).get(), false);
        ASSERT_TRUE(c.can_link) << c.reason;
    }

    template <class T>
    static T* find(graph::Graph_Context& ctx, std::string_view label) {
        for (graph::Node* n : ctx.nodes)
            if (n->label == label) return graph::node_cast<T>(n);
        return nullptr;
    }
};

TEST_F(Signal_Round_Trip, EverySignalTypeSurvivesTheProjectFile) {
    auto* constant = add<graph::Node_Constant>("Constant");
    constant->value = {25, -50, 75};
    auto* oscillator = add<graph::Node_Oscillator>("Oscillator");
    oscillator->waveforms = {graph::Waveform::Saw, graph::Waveform::Custom, graph::Waveform::Noise};
    oscillator->frequency = {0.5, 2, 3};
    oscillator->custom_waveform_positions = {0, 0.25, 1};
    oscillator->custom_waveform_values = {0, 1, -1};
    auto* combine = add<graph::Node_Combine>("Combine");
    combine->mode = graph::Combine_Mode::Multiply;
    combine->mix = -30;
    auto* math = add<graph::Node_Math>("Math");
    math->expressions = {"a * 2", "sin(t) + b", "c"};
    auto* cycle = add<graph::Node_Cycle>("Cycle");
    cycle->modes = {graph::Cycle_Mode::Inverted, graph::Cycle_Mode::None, graph::Cycle_Mode::Normal};
    auto* adsr = add<graph::Node_Adsr>("ADSR");
    adsr->attack = 0.25;
    adsr->sustain = 0.4;
    auto* shift = add<graph::Node_Time_Shift>("Shift");
    shift->offset = 1.5;
    shift->scale = 200;
    auto* midi = add<graph::Node_Midi>("MIDI");
    midi->control_type = graph::Midi_Control_Type::Control_Change;
    midi->channel_solo = graph::Integer{5};
    auto* color = add<graph::Node_Color>("Color");
    color->RGBA = graph::Color_Rgba{0.1, 0.2, 0.3, 0.4};
    auto* gradient = add<graph::Node_Color_Gradient>("Gradient");
    gradient->color_gradient.color_space = color_gradient::Color_Space::OKLab;
    gradient->color_gradient.keys = {{{1, 0, 0, 1}, 0}, {{0, 0, 1, 0.5}, 0.75}};
    auto* selector = add<graph::Node_Color_Selector>("Selector");
    selector->position = 40;

    link(constant, combine, 0);
    link(oscillator, combine, 1);
    link(combine, shift, 0);
    link(gradient, selector, 0);

    const auto first = serialize::write_graph_context_to_bytes(*context, false);
    ASSERT_TRUE(first);
    std::string message;
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*first, registry, &message);
    ASSERT_EQ(read.error, serialize::Reader_Error::None) << message;
    ASSERT_EQ(read.context->nodes.size(), 11u);
    const auto second = serialize::write_graph_context_to_bytes(*read.context, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second) << "a round trip must give the same bytes";

    graph::Graph_Context& back = *read.context;
    EXPECT_EQ(find<graph::Node_Constant>(back, "Constant")->value, (std::array<double, 3>{25, -50, 75}));
    auto* osc = find<graph::Node_Oscillator>(back, "Oscillator");
    EXPECT_EQ(osc->waveforms[1], graph::Waveform::Custom);
    EXPECT_EQ(osc->custom_waveform_values, (std::vector<double>{0, 1, -1}));
    EXPECT_EQ(osc->custom_waveform_positions, (std::vector<double>{0, 0.25, 1}));
    EXPECT_EQ(find<graph::Node_Combine>(back, "Combine")->mode, graph::Combine_Mode::Multiply);
    EXPECT_EQ(find<graph::Node_Math>(back, "Math")->expressions[1], "sin(t) + b");
    EXPECT_EQ(find<graph::Node_Cycle>(back, "Cycle")->modes[0], graph::Cycle_Mode::Inverted);
    EXPECT_EQ(find<graph::Node_Adsr>(back, "ADSR")->sustain, 0.4);
    EXPECT_EQ(find<graph::Node_Time_Shift>(back, "Shift")->scale, 200);
    EXPECT_EQ(find<graph::Node_Midi>(back, "MIDI")->control_type, graph::Midi_Control_Type::Control_Change);
    auto* grad = find<graph::Node_Color_Gradient>(back, "Gradient");
    EXPECT_EQ(grad->color_gradient.color_space, color_gradient::Color_Space::OKLab);
    ASSERT_EQ(grad->color_gradient.keys.size(), 2u);
    EXPECT_EQ(grad->color_gradient.keys[1].position, 0.75);
    EXPECT_EQ(find<graph::Node_Color_Selector>(back, "Selector")->position, 40);
    EXPECT_EQ(find<graph::Node_Color>(back, "Color")->RGBA, (graph::Color_Rgba{0.1, 0.2, 0.3, 0.4}));

    // The links came back, and the modulators compute what they computed before.
    auto* combine_back = find<graph::Node_Combine>(back, "Combine");
    EXPECT_EQ(combine_back->inputs[0]->raw_links.size(), 1u);
    EXPECT_EQ(combine_back->inputs[1]->raw_links.size(), 1u);
    auto* shift_back = find<graph::Node_Time_Shift>(back, "Shift");
    for (double t : {0.0, 0.3, 1.7}) {
        EXPECT_EQ(shift_back->vtable->modulator_output(shift_back, t), shift->vtable->modulator_output(shift, t)) << t;
    }
    auto* selector_back = find<graph::Node_Color_Selector>(back, "Selector");
    EXPECT_EQ(graph::get_color_selector_color(*selector_back), graph::get_color_selector_color(*selector));
}

}  // namespace
