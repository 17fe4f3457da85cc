#pragma once
// Helpers shared by the signal and colour node types (internal).

#include "graph/node.hpp"
#include "graph/registry.hpp"
#include "graph/rows.hpp"

#include <array>
#include <string_view>

namespace graph::detail {

// The registry's default procedures, which a type's own procedure runs first.
inline const Node_Vtable& default_procedures(const Node* node) { return node->info->registry->node_default_vtable; }

inline constexpr std::string_view modulator_output_tag = "#modulator_output";

// The pin description every modulator's output has.
inline Pin_Info signal_output_pin(std::string_view description = "Signal to send to exposed parameter(s)") {
    return pin("Signal", description);
}

// The tabs of the modulators.
inline std::vector<std::string> modulator_tabs() { return {"Output", "Main"}; }

// A record with the fields every signal and colour type shares.
inline Node_Info signal_record(std::string_view label, std::string_view description, bool modulator) {
    Node_Info info;
    info.label = label;
    info.description = description;
    if (modulator) {
        info.tabs = modulator_tabs();
        info.toggleable = true;
        info.outputs = {signal_output_pin()};
    }
    return info;
}

// The per-component clamp of an output level; a NaN becomes the lower end.
inline double clamp_signed_unit(double v) {
    if (!(v > -1)) return -1;
    return v > 1 ? 1 : v;
}

}  // namespace graph::detail
