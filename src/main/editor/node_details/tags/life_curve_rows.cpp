/*
 * Draws one scale-by-life row of a particle shape node. A table built on each call pairs a label
 * and an editor id with the node's vectors for every curve; the enum value picks one entry, and
 * the curve editor works on it.
 */
#include "main/editor/node_details/tags/life_curve_rows.hpp"

#include "main/editor/node_details/parameters_options.hpp"
#include "nodes/node_shape_particles.hpp"
#include "qui/value_curve/value_curve_widget.hpp"

namespace pyrelith::node_details {

void ui_scale_life_row(qui::Context& ctx, nodes::Node_Shape_Particles& n, Life_Curve curve) {
    // The vectors are references into the node, so the editor works on the node's own data; the
    // interpolation is a copy.
    struct Row {
        std::string_view label, id;
        std::vector<double>& positions;
        std::vector<double>& values;
        graph::Curve_Interpolation interpolation;
    };
    const Row rows[] = {
        {"Size scale by life", "size_scale_life_particles", n.size_scale_life_key_positions,
         n.size_scale_life_key_values, n.size_scale_life_interpolation},
        {"Advection scale by life", "advection_scale_life_particles", n.advection_scale_life_key_positions,
         n.advection_scale_life_key_values, n.advection_scale_life_interpolation},
        {"Tightness scale by life", "tightness_scale_life_particles", n.tightness_scale_life_key_positions,
         n.tightness_scale_life_key_values, n.tightness_scale_life_interpolation},
        {"Drag scale by life", "drag_scale_life_particles", n.drag_scale_life_key_positions,
         n.drag_scale_life_key_values, n.drag_scale_life_interpolation},
        {"Chaos scale by life", "chaos_scale_life_particles", n.chaos_scale_life_key_positions,
         n.chaos_scale_life_key_values, n.chaos_scale_life_interpolation},
    };
    // The rows must stay in the order of Life_Curve, since the value is the index: Drag is 3 and
    // picks the fourth row.
    const Row& row = rows[static_cast<size_t>(curve)];
    parameter_label(ctx, row.label);
    qui_value_curve::value_curve(ctx, row.id, row.positions, row.values, row.interpolation);
}

}  // namespace pyrelith::node_details
