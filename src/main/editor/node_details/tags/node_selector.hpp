#pragma once
// A check list with a search box for picking some of a model's meshes or
// bones, and the Import node's mask rows built on it.

#include <cstdint>
#include <span>
#include <string_view>

namespace qui {
struct Context;
}
namespace nodes {
struct Node_Import;
}

namespace pyrelith::node_details {

// One entry of the list. The label is borrowed for the frame; the selector
// changes nothing but `selected`.
struct Node_Selector_Item {
    std::string_view label;
    bool selected = false;
};

// Draws the selector in the current layout row: a search box, "Select All"
// and "Select None" (both acting only on the items matching the search
// text), and a scrolled list of the matching items with check boxes. Each
// selector keeps its own search text under the current id scope.
void node_selector(qui::Context& ctx, std::span<Node_Selector_Item> items);

// The mask `mask` (0 to 3) of an Import node: the model's meshes or bones,
// as the mask's mode says, in a selector whose ticks are written into the
// node's mask map for every mesh or bone of the model. Nothing without a
// loaded asset or for a mask index or mode out of range.
void model_mask(qui::Context& ctx, nodes::Node_Import& node, int64_t mask);

}  // namespace pyrelith::node_details
