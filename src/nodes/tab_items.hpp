#pragma once
// Helpers for the per-tab item lists of the scene node types.

#include "graph/node.hpp"

#include <initializer_list>

namespace nodes {

// Appends the items in order.
inline void push_all(graph::Text_List& result, std::initializer_list<const char*> items) {
    for (const char* item : items) result.push(item);
}

}  // namespace nodes
