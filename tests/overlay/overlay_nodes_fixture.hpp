#pragma once
// A graph of the built-in node types for the gizmo set-up tests: nodes come
// switched on and enabled, and links are made pin to pin without the
// editor's rules (so a test can build what only a file could hold).

#include "graph/links.hpp"
#include "nodes/nodes_fixture.hpp"

namespace overlay_test {

class Overlay_Nodes_Test : public nodes_test::Nodes_Test {
protected:
    template <class T>
    T* node() {
        T* n = add<T>();
        n->on = true;
        n->disabled = false;
        return n;
    }
    // From the node's first output to its input `input`.
    static void connect(graph::Node* from, graph::Node* to, size_t input = 0) {
        graph::link_pin(from->outputs[0].get(), to->inputs[input].get());
    }
};

}  // namespace overlay_test
