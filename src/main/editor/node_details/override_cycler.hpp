#pragma once
// The override cycler: the small round button at the left of a parameter row
// that shows and switches what drives the value (nothing, the timeline's
// keys, a parameter pin, or a random value per variation). Leaving the
// timeline override when a lane holds two or more keys asks first.

#include "main/editor/node_details/parameters_options.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace graph {
struct Node;
}

namespace pyrelith::node_details {

// What a click on the cycler asks for: one node for a row, every edited node
// in the multi-node editor (all of one type, so `param_idx` is the same).
struct Cycler_Change {
    std::vector<graph::Node*> nodes;
    int64_t param_idx = 0;
    qui::Widget_Result result = 0;  // the click: left or right
    uint32_t modifiers = 0;         // qui::Modifiers bits at the click
    double time = 0;                // play position, seconds
    bool add_key = false;           // add a key when the timeline override is reached
};

// A change waiting for the confirmation dialog. Nodes are kept by id and found
// again when the dialog is answered: they may be gone by then.
struct Pending_Cycler_Change {
    std::vector<uint64_t> node_ids;
    int64_t param_idx = 0;
    qui::Widget_Result result = 0;
    uint32_t modifiers = 0;
    double time = 0;
    bool add_key = false;
};

// The Node Details panel's state in the application.
struct Parameters_Editor_State {
    Pending_Cycler_Change pending_cycler;
};

// The icon and tooltip line of an override (graph::Parameter_Override numbering).
std::string_view override_icon(int64_t override_kind);
std::string_view override_line(int64_t override_kind);

// Draws the cycler of one parameter in the next cell ("###cycle") and applies a
// click to `nodes` (the first node's override is shown). Parameters without a
// normalised form (texts, bool arrays, four integers, flag sets) cannot be
// overridden: the cell stays empty.
qui::Widget_Result cycler_button(qui::Context& ctx, Parameters_Options* options, std::span<graph::Node* const> nodes,
                                 int64_t param_idx);

void cycler_tooltip_body(qui::Context& ctx);

// Applies a click, after the confirmation dialog when keys would be lost.
void cycler_perform_change(Parameters_Options* options, const Cycler_Change& change);
// The change itself.
void cycler_perform(const Cycler_Change& change);

}  // namespace pyrelith::node_details
