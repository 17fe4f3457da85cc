/*
 * Turns force nodes into the records that the GPU reads. The scan starts at a Simulation or
 * Emitter node, follows its "Forces" links and drops forces that are switched off or belong to
 * another mode. One builder then fills each record, using shared helpers for the common, falloff
 * and chaos fields. Mask shapes go into one list that the records share, so each record holds only
 * a start and a count.
 */
#include "pyrelith_simulator/setup/setup_forces.hpp"

#include "graph/links.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_traversal.hpp"
#include "nodes/xform.hpp"
#include "qam/half.hpp"

#include <bit>
#include <cmath>

namespace pyrelith_simulator {

using graph::node_cast;

namespace {

float f(double v) { return static_cast<float>(v); }

// Packs two values into one word as 16-bit halves, the first in bits 0 to 15 and the second in
// bits 16 to 31.
uint32_t half_pair(double low, double high) {
    return uint32_t{qam::f32_to_half(f(low))} | (uint32_t{qam::f32_to_half(f(high))} << 16);
}

// The fields every force kind shares.
template <class F>
void fill_common(const F& n, Force& out) {
    out.pos = {f(n.transform.position[0]), f(n.transform.position[1]), f(n.transform.position[2])};
    out.rot = nodes::quat_from_euler_degrees(n.transform.rotation);
    out.should_display = n.show_mask ? 1 : 0;
    // Weights arrive as percentages, so 50 is stored as 0.5. The ranges below are scaled so that a
    // smoke bound of 25 or a temperature bound of 4000 becomes 1.0.
    out.weighting_params[0] = half_pair(n.weighting_smoke * 0.01, n.weighting_temperature * 0.01);
    out.weighting_params[1] = half_pair(n.weighting_velocity * 0.01, n.weighting_constant * 0.01);
    out.weighting_params[2] = half_pair(n.smoke_range.min * 0.04, n.smoke_range.max * 0.04);
    out.weighting_params[3] = half_pair(n.temperature_range.min * 0.00025, n.temperature_range.max * 0.00025);
}

// Inner and outer strength, exponent, width and inner bound of a falloff.
template <class F>
void fill_falloff(const F& n, double v, Force& out) {
    using T = nodes::Falloff_Type;
    const double e = n.falloff_type == T::Custom      ? n.falloff_exponent
                     : n.falloff_type == T::Cubic     ? 3.0
                     : n.falloff_type == T::Quadratic ? 2.0
                                                      : 1.0;
    const bool none = n.falloff_type == T::None;
    // A falloff of 80 percent gives w = 0.2 for the second strength, and the inverse switch swaps
    // the two. Without a falloff both strengths are 1.0, whichever way the switch is set.
    const double w = none ? 1.0 : 1 - n.falloff_percent * 0.01;
    out.params[3] = f(n.falloff_inverse ? w : 1.0);
    out.params[4] = f(n.falloff_inverse ? 1.0 : w);
    out.params[5] = f(1 / e);
    out.params[6] = none ? 1.0f : f(n.falloff_distance / v);
    out.params[7] = none ? 0.0f : f(n.falloff_start / v);
}

// Stores the reciprocal of the chaos scale times the voxel size: v = 0.5 and a scale of 2 give
// 0.25. Scales under 0.0001, zero and negative ones included, use the factor 10000, which avoids a
// division by zero.
template <class F>
void fill_chaos(const F& n, double v, Force& out) {
    out.chaos_params[0] = f(v * (n.chaos_scale < 0.0001 ? 10000.0 : 1 / n.chaos_scale));
    out.chaos_params[1] = f(n.chaos_speed);
    out.chaos_params[2] = f(n.chaos_intensity * 0.01);
    out.chaos_params[3] = f(n.chaos_seed);
}

// Point, line and toroidal forces: strengths, divergence, falloff and chaos.
template <class F>
void fill_falloff_force(const F& n, int32_t type, std::array<double, 3> strengths, double v, Force& out) {
    fill_common(n, out);
    out.type = type;
    out.scale = f(n.divergence_rate * 0.01);
    for (size_t k = 0; k < 3; ++k) out.params[k] = f(strengths[k]);
    fill_falloff(n, v, out);
    fill_chaos(n, v, out);
}

// The force's switch and mode, or null when the node is not a force.
struct Force_State {
    bool is_force = false, active = false;
    nodes::Volume_Particle_Mode mode{};
};

// A node that is none of these five kinds gets the default state, with is_force false. A new kind
// has to be added here as well as in force_record, or the scan skips it.
Force_State force_state(const graph::Node& node) {
    auto state = [](const auto* n) { return Force_State{true, n->force_active, n->mode}; };
    if (auto* n = node_cast<nodes::Node_Force_Point>(&node)) return state(n);
    if (auto* n = node_cast<nodes::Node_Force_Line>(&node)) return state(n);
    if (auto* n = node_cast<nodes::Node_Force_Toroidal>(&node)) return state(n);
    if (auto* n = node_cast<nodes::Node_Force_Noise>(&node)) return state(n);
    if (auto* n = node_cast<nodes::Node_Force_Vector_Field>(&node)) return state(n);
    return {};
}

}  // namespace

bool force_record(const nodes::Node_Simulation& simulation, const graph::Node& node, Force& out) {
    out = Force{};
    const double v = safe_voxel_size(simulation);
    if (auto* n = node_cast<nodes::Node_Force_Point>(&node)) {
        fill_falloff_force(*n, 0, {n->repel_strength, 0, 0}, v, out);
        // Replaces the rotation that fill_common wrote, so a point force ignores the rotation of
        // its node.
        out.rot = {0, 0, 0, 1};
        return true;
    }
    if (auto* n = node_cast<nodes::Node_Force_Line>(&node)) {
        fill_falloff_force(*n, 1, {n->push_strength, n->twist_strength, n->repel_strength}, v, out);
        // -1 marks a line without a segment. The clamp at zero keeps a real length from looking
        // like that marker; a length of 3 at a voxel size of 0.5 gives 6.
        out.params[8] = n->use_segment ? f(std::max(0.0, n->segment_length / v)) : -1.0f;
        return true;
    }
    if (auto* n = node_cast<nodes::Node_Force_Noise>(&node)) {
        fill_common(*n, out);
        out.type = 2;
        out.scale = f(n->scale);
        // The integer's bits are kept unchanged in a float slot, as for the id in slot 8, so they
        // must be read back as bits.
        out.params[0] = std::bit_cast<float>(pack_noise_seed(n->octaves.value, n->seed.value));
        out.params[1] = f(n->lacunarity);
        out.params[2] = f(n->gain);
        out.params[3] = f(n->amplitude);
        out.params[4] = f(n->bias[0]);
        out.params[5] = f(n->bias[1]);
        out.params[6] = f(n->bias[2]);
        out.params[7] = f(n->animation_speed);
        out.params[8] = std::bit_cast<float>(static_cast<uint32_t>(n->id));
        out.curl_noise = n->curl_noise ? 1 : 0;
        return true;
    }
    if (auto* n = node_cast<nodes::Node_Force_Vector_Field>(&node)) {
        fill_common(*n, out);
        out.type = 3;
        out.scale = f(n->scale / v);
        out.params[0] = f(n->strength * 0.01);
        out.params[1] = f(n->size[0]);
        out.params[2] = f(n->size[1]);
        out.params[3] = f(n->size[2]);
        fill_chaos(*n, v, out);
        return true;
    }
    if (auto* n = node_cast<nodes::Node_Force_Toroidal>(&node)) {
        fill_falloff_force(*n, 4, {n->twist_strength, n->push_strength, n->repel_strength}, v, out);
        out.params[8] = f(n->radius / v);
        return true;
    }
    return false;
}

void scan_force_node_tree(const nodes::Node_Simulation& simulation, graph::Node* node, std::vector<Force>& forces,
                          std::vector<Distance_Op>* ops, int64_t* max_depth, uint8_t modes, Shape_Scan_Env& env) {
    if (!node || node->disabled || !node->on) return;
    if (graph::node_is<nodes::Node_Simulation>(node) || graph::node_is<nodes::Node_Emitter>(node)) {
        const graph::Input_Pin* pin = graph::find_input_pin_by_label(*node, "Forces");
        if (!pin) return;
        for (graph::Pin* linked : graph::resolve_links(*pin))
            scan_force_node_tree(simulation, linked->parent, forces, ops, max_depth, modes, env);
        return;
    }
    const Force_State state = force_state(*node);
    const auto mode = static_cast<unsigned>(state.mode);
    // A mode above 7 has no bit in the 8-bit mask. Mode 2 tests the value 4, which passes 0b101
    // and fails 0b011.
    if (!state.is_force || !state.active || mode > 7 || !(modes & (1u << mode))) return;
    Force record;
    force_record(simulation, *node, record);
    if (ops && max_depth) {
        // Taken before the scan, because the range is the growth of the list: 5 entries before and
        // 8 after give a start of 5 and a count of 3.
        record.start_shapes = static_cast<int32_t>(ops->size());
        distance_op_scan_node_tree(node, *ops, nullptr, Compound_Transform{}, env);
        record.num_shapes = static_cast<int32_t>(ops->size()) - record.start_shapes;
        *max_depth = std::max(*max_depth, nodes::get_shape_node_stack_depth(node));
    }
    forces.push_back(record);
}

}  // namespace pyrelith_simulator
