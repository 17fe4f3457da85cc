/*
 * Converts key values between their stored 0 to 1 form and the parameter's own terms, and carries
 * out the removals queued during a frame. The two conversions share one enumeration count and
 * mirror each other, so a valid index survives the round trip. The removal step empties its queue
 * and flag, so each request runs once.
 */
#include "main/editor/timeline/timeline.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "graph/types.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith {

namespace {

// At least 1, also for a type without enumeration info, because both conversions divide the range
// by it.
int64_t enum_count(const graph::Parameter_Info& p) {
    const graph::Type_Id t = graph::base_type(p.type);
    return t && t->enum_info ? std::max<int64_t>(t->enum_info->count(), 1) : 1;
}

}  // namespace

double key_value_to_parameter_value(const graph::Node& node, int64_t param_idx, double normalized) {
    const graph::Parameter_Info& p = graph::get_parameter_info(*node.info, param_idx);
    // std::clamp lets NaN through, so NaN is turned into 0 first.
    const double v = std::isnan(normalized) ? 0.0 : std::clamp(normalized, 0.0, 1.0);
    if (graph::numeric_components(p.kind) > 0) return graph::unnormalize_parameter_f64(node, param_idx, v);
    switch (p.kind) {
    case graph::Value_Kind::Bool: return v >= 0.5 ? 1.0 : 0.0;
    case graph::Value_Kind::Enum: {
        const double n = static_cast<double>(enum_count(p));
        // Index 0 lies at the top of the range. With four entries, 0.875 gives trunc(0.5) = 0,
        // while 0 gives 4, which the clamp brings back to 3.
        return std::clamp(std::trunc(n * (1 - v)), 0.0, n - 1);
    }
    default: return NAN;
    }
}

double parameter_value_to_key_value(const graph::Node& node, int64_t param_idx, double value) {
    const graph::Parameter_Info& p = graph::get_parameter_info(*node.info, param_idx);
    if (graph::numeric_components(p.kind) > 0)
        return std::clamp(graph::normalize_parameter_f64(node, param_idx, value), 0.0, 1.0);
    switch (p.kind) {
    case graph::Value_Kind::Bool: return value >= 0.5 ? 1.0 : 0.0;
    case graph::Value_Kind::Enum: {
        const double n = static_cast<double>(enum_count(p));
        const double i = std::isnan(value) ? 0.0 : std::clamp(std::trunc(value), 0.0, n - 1);
        // The middle of the entry's band, away from rounding at its edges: index 1 of 4 gives
        // 0.625, which reads back as trunc(1.5) = 1.
        return 1 - (i + 0.5) / n;
    }
    default: return 0;
    }
}

void timeline_apply_pending_removals(graph::Graph_Context& graph, Timeline_Context& tc) {
    if (tc.pending_delete_selected_keys) delete_selected_keys(graph, tc.selection);
    tc.pending_delete_selected_keys = false;
    std::vector<curve::Key*> keys;
    for (const Timeline_Removal& r : tc.pending_removals) {
        auto it = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                               [&](const graph::Node* n) { return n && n->id == r.node_id; });
        if (it == graph.nodes.end()) continue;
        graph::Node& node = **it;
        for (auto& [idx, automation] : node.parameter_automation) {
            if (r.param_idx >= 0 && idx != r.param_idx) continue;
            keys.clear();
            graph::get_all_keys(node, idx, keys);
            for (curve::Key* k : keys) tc.selection.selected.erase(key_id(k));
        }
        // Done after the loop, since removing entries inside it would change the container being
        // walked.
        if (r.param_idx >= 0)
            graph::remove_parameter_automation(node, r.param_idx);
        else
            graph::remove_all_automation(node);
    }
    tc.pending_removals.clear();
}

}  // namespace pyrelith
