#pragma once
// A registry of every built-in node type and a graph over it.

#include "graph/context.hpp"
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

    graph::Registry registry;
    graph::Graph_Context context{&registry};
};

}  // namespace nodes_test
