#pragma once
// The registry of the application's node types, built once for a benchmark
// program and kept for its whole run.

#include "graph/registry.hpp"
#include "nodes/node_types.hpp"

namespace pyr_bench {

inline graph::Registry& node_registry() {
    static graph::Registry* r = [] {
        auto* reg = new graph::Registry;
        nodes::registry_init(*reg);
        return reg;
    }();
    return *r;
}

}  // namespace pyr_bench
