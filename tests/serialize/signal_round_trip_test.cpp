// A project holding every signal and colour node type, linked and changed
// from its defaults, survives the project file: write -> read -> write gives
// the same bytes, and the values read back are the ones written.

#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include "built_in_graph.hpp"

#include "expr_lang/expr_lang.hpp"
#include "graph/color_nodes.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_types.hpp"

#include "qse/bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

class Signal_Round_Trip : public serialize_test::Built_In_Graph {
protected:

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

TEST_F(Signal_Round_Trip, LinksComeBackToTheParameterPinTheyWereOn) {
    // MIDI has parameter pairs that share a label (amount / amount_solo,
    // base / base_solo ...). Each pin of the pair linked to its own
    // modulator keeps its own link through save and reload; an image
    // without the parameter's name in the link (older files) is matched by
    // the label.
    auto* midi = add<graph::Node_Midi>("MIDI");
    const auto& names = midi->info->parameter_name_map;
    struct Pair {
        std::string_view a, b;
    };
    for (Pair pair : {Pair{"amount", "amount_solo"}, Pair{"base", "base_solo"}, Pair{"channel", "channel_solo"}}) {
        SCOPED_TRACE(pair.a);
        const int64_t ia = names.at(std::string(pair.a)), ib = names.at(std::string(pair.b));
        ASSERT_EQ(graph::get_parameter_info(*midi->info, ia).label, graph::get_parameter_info(*midi->info, ib).label);
        graph::Graph_Context ctx(&registry);
        auto* m = graph::new_node<graph::Node_Midi>(registry);
        graph::add_node_without_selecting(ctx, m);
        auto* first = graph::new_node<graph::Node_Constant>(registry);
        auto* second = graph::new_node<graph::Node_Oscillator>(registry);
        graph::add_node_without_selecting(ctx, first);
        graph::add_node_without_selecting(ctx, second);
        // The second of the pair first, so that it is not simply the first
        // pin with the label.
        graph::link_pin(second->outputs[0].get(), graph::add_parameter_pin(*m, ib));
        graph::link_pin(first->outputs[0].get(), graph::add_parameter_pin(*m, ia));

        auto bytes = serialize::write_graph_context_to_bytes(ctx, false);
        ASSERT_TRUE(bytes);
        serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
        ASSERT_TRUE(read.context);
        graph::Node_Midi* back = graph::get_nodes_of_type<graph::Node_Midi>(*read.context).at(0);
        ASSERT_EQ(back->parameter_pins.at(ia)->raw_links.size(), 1u);
        ASSERT_EQ(back->parameter_pins.at(ib)->raw_links.size(), 1u);
        EXPECT_TRUE(graph::node_is<graph::Node_Constant>(back->parameter_pins.at(ia)->raw_links[0]->parent));
        EXPECT_TRUE(graph::node_is<graph::Node_Oscillator>(back->parameter_pins.at(ib)->raw_links[0]->parent));
        // And the image it writes is the one it was read from.
        EXPECT_EQ(serialize::write_graph_context_to_bytes(*read.context, false), bytes);

        // Without the parameter names, both links go to the first pin with
        // the label (what older files did).
        std::vector<uint8_t> old = *bytes;
        const uint32_t links = qse::load_le<uint32_t>(old.data() + 60), count = qse::load_le<uint32_t>(old.data() + 64);
        for (uint32_t l = 1; l < count; ++l) std::memset(old.data() + links + 32 * l + 24, 0, 8);
        qse::store_le<uint32_t>(old.data() + 24, 0);  // no hash check
        read = serialize::read_graph_context_from_bytes(old, registry);
        ASSERT_TRUE(read.context);
        back = graph::get_nodes_of_type<graph::Node_Midi>(*read.context).at(0);
        const graph::Input_Pin* by_label =
            graph::find_input_pin_by_label(*back, graph::get_parameter_info(*midi->info, ia).label);
        ASSERT_TRUE(by_label);
        EXPECT_EQ(by_label->raw_links.size(), 2u);
    }
}

TEST_F(Signal_Round_Trip, WhichReloadsGiveTheSameBytes) {
    // Write -> read -> write gives the same bytes, -0.0 positions of nodes,
    // groups and notes included (a zero origin adds nothing). The one
    // exception is a value outside its parameter's bounds: the first read
    // adds the bounds override that holds it, and from then on the bytes
    // stay the same.
    auto* shift = add<graph::Node_Time_Shift>("Shift");
    shift->pos = {-0.0, -0.0};
    graph::Group* group = graph::add_group_with_comment(*context, "g");
    group->pos = {-0.0, 1};
    auto note = std::make_unique<graph::Note>();
    note->pos = {2, -0.0};
    context->notes.push_back(std::move(note));

    auto first = serialize::write_graph_context_to_bytes(*context, false);
    ASSERT_TRUE(first);
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*first, registry);
    ASSERT_TRUE(read.context);
    EXPECT_TRUE(std::signbit(read.context->nodes.at(0)->pos[0]));
    EXPECT_TRUE(std::signbit(read.context->groups.at(0)->pos[0]));
    EXPECT_TRUE(std::signbit(read.context->notes.at(0)->pos[1]));
    EXPECT_EQ(serialize::write_graph_context_to_bytes(*read.context, false), first);

    // Pasting moves by the origin as before.
    read = serialize::read_graph_context_from_bytes(*first, registry, nullptr, {10, 0});
    EXPECT_EQ(read.context->nodes.at(0)->pos[0], 10);
    EXPECT_TRUE(std::signbit(read.context->nodes.at(0)->pos[1]));

    shift->scale = 1e6;  // beyond its bounds
    first = serialize::write_graph_context_to_bytes(*context, false);
    read = serialize::read_graph_context_from_bytes(*first, registry);
    ASSERT_TRUE(read.context);
    const auto second = serialize::write_graph_context_to_bytes(*read.context, false);
    EXPECT_NE(second, first);
    read = serialize::read_graph_context_from_bytes(*second, registry);
    ASSERT_TRUE(read.context);
    EXPECT_EQ(serialize::write_graph_context_to_bytes(*read.context, false), second);
}

}  // namespace
