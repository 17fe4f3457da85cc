#pragma once
// A graph over a registry that holds the eleven signal and colour node types
// next to the sample types of graph_nodes.hpp (whose Node_Target offers
// parameters of every kind a pin can drive).

#include "graph/color_nodes.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_types.hpp"

#include "expr_lang/expr_lang.hpp"
#include "graph/midi.hpp"
#include "graph_nodes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace sample {

class Signal_Test : public Graph_Test {
protected:
    void SetUp() override {
        Graph_Test::SetUp();
        nodes::add_builtin_node_types(registry);
        graph::g_midi = graph::Midi_State{};
    }
    void TearDown() override { graph::g_midi = graph::Midi_State{}; }

    // Links an output to an input pin with the link rules.
    void link(graph::Output_Pin* output, graph::Input_Pin* input) {
        graph::Link_Check check = graph::try_link_pin(registry, output, input, false);
        ASSERT_TRUE(check.can_link) << check.reason;
    }

    static std::array<double, 3> output(graph::Node* node, double t) {
        return node->vtable->modulator_output(node, t);
    }

    // The items of one tab.
    static std::vector<std::string> items(graph::Node* node, std::string_view tab) {
        graph::Text_List list;
        node->vtable->get_parameters(node, tab, list);
        std::vector<std::string> result;
        for (std::string_view item : list) result.emplace_back(item);
        return result;
    }
};

// Every component equals the expected value (within a few ulps).
#define EXPECT_SIGNAL(actual, expected)                                                                     \
    do {                                                                                                    \
        const std::array<double, 3> a_ = (actual);                                                          \
        const std::array<double, 3> e_ = (expected);                                                        \
        for (size_t k_ = 0; k_ < 3; ++k_) EXPECT_NEAR(a_[k_], e_[k_], 1e-12) << "component " << k_;        \
    } while (0)

}  // namespace sample
