#pragma once
// A graph over the application's own node types, for tests that save and
// load real projects.

#include "expr_lang/expr_lang.hpp"
#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace serialize_test {

class Built_In_Graph : public ::testing::Test {
protected:
    graph::Registry registry;
    std::unique_ptr<graph::Graph_Context> context;

    void SetUp() override {
        nodes::registry_init(registry);
        context = std::make_unique<graph::Graph_Context>(&registry);
    }
};

}  // namespace serialize_test
