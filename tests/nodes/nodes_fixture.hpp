#pragma once
// A registry of every built-in node type and a graph over it.

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodes_test {

class Nodes_Test : public ::testing::Test {
protected:
    void SetUp() override { nodes::registry_init(registry); }
    void TearDown() override {
        graph::delete_context(context);
        graph::registry_fini(registry);
    }

    template <class T>
    T* add() {
        T* node = graph::new_node<T>(registry);
        graph::add_node_without_selecting(context, node);
        return node;
    }

    static std::vector<std::string> strings(const graph::Text_List& list) {
        std::vector<std::string> result;
        for (std::string_view s : list) result.emplace_back(s);
        return result;
    }
    static std::vector<std::string> items(graph::Node* node, std::string_view tab) {
        graph::Text_List list;
        node->vtable->get_parameters(node, tab, list);
        return strings(list);
    }
    static std::vector<std::string> tabs(graph::Node* node) {
        graph::Text_List list;
        node->vtable->get_tabs(node, list);
        return strings(list);
    }

    // Links the output and the input of these labels, if the rules allow it.
    graph::Link_Check link(graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
        graph::Output_Pin* out = nullptr;
        for (auto& pin : from->outputs)
            if (pin->info->label == output) out = pin.get();
        graph::Input_Pin* in = graph::find_input_pin_by_label(*to, input);
        EXPECT_TRUE(out && in) << output << " -> " << input;
        if (!out || !in) return {false, "no such pin"};
        return graph::try_link_pin(registry, out, in, false);
    }

    // A metadata handler over `entries`, as a project file's reader gives
    // one to a node.
    static graph::Metadata_Handler handler_of(std::vector<graph::Metadata_Entry>& entries) {
        return {nullptr, &entries, nullptr};
    }

    graph::Registry registry;
    graph::Graph_Context context{&registry};
};

}  // namespace nodes_test
