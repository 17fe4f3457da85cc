/*
 * Flattens the shape nodes linked to emitters, colliders, forces and similar owners into
 * Distance_Op records that form a postfix program. scan_owner_shapes starts at an owner;
 * distance_op_scan_node_tree then recurses towards the leaves, carrying the placement down and
 * appending operands before the modifier, blend or union that consumes them. A scan returning true
 * adds a run that nets one stack entry, and one returning false leaves the list as it was.
 * Placements stay in world units until normalize_distance_ops converts the new records. The
 * meaning of `params` depends on the type, so record builders and that conversion must change
 * together.
 */
#include "pyrelith_simulator/setup/setup_shapes.hpp"

#include "graph/links.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_traversal.hpp"
#include "nodes/node_volume.hpp"
#include "nodes/xform.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace pyrelith_simulator {

using graph::node_cast;
using graph::node_is;

namespace {

// The real part comes last: x, y, z, w.
constexpr f32x4 identity_rotation{0, 0, 0, 1};

// Starting point of the records built here. Fields a builder doesn't set stay zero, except that
// the rotations are identity and the scales 1, so an untouched placement changes nothing.
// Operators without settings, such as the union, are pushed exactly as returned.
Distance_Op blank_op(int32_t type) {
    Distance_Op op{};
    op.rot = op.previous_rot = identity_rotation;
    op.scale = op.previous_scale = 1.0f;
    op.type = type;
    return op;
}

// Stores an integer's bit pattern in a float slot, not its value. Such a slot must never be scaled
// or otherwise calculated with, or the integer is lost.
float bits_of(uint32_t v) { return std::bit_cast<float>(v); }
// Signed counterpart: -1 becomes a pattern that reads as NaN when taken for a float.
float bits_of_int(int32_t v) { return std::bit_cast<float>(v); }

// Different, where a comparison with NaN counts as equal.
bool differs(float a, float b) { return a < b || a > b; }

f32x3 add(const f32x3& a, const f32x3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

f32x3 to_f32(const std::array<double, 3>& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// The linked node of the first link of `pin` that resolves.
graph::Node* first_linked_node(const graph::Input_Pin* pin) {
    const graph::Pin* linked = pin ? graph::resolve_first_input_pin_link(*pin) : nullptr;
    return linked ? linked->parent : nullptr;
}

// An owner's shape input and placement, or no pin when the node owns no
// shapes (or is switched off).
struct Owner {
    // Null when the owner is switched off or lacks the input. The scan then yields nothing.
    const graph::Input_Pin* pin = nullptr;
    Compound_Transform placement;
};

template <class F>
Owner force_owner(const F& force, graph::Node& node, const Compound_Transform& parent) {
    // A tethered mask moves with the force's own placement; an untethered one stays in the space
    // the force inherited.
    return {graph::find_input_pin_by_label(node, "Mask Shapes"),
            force.tether_shape ? do_compound_transform(node, parent) : parent};
}

// `is_owner` separates an owner that has nothing to give from a node that is no owner at all. The
// scan ends at the first kind and goes on to try the leaf and operator types for the second.
Owner owner_of(graph::Node& node, const Compound_Transform& parent, bool& is_owner) {
    is_owner = true;
    auto shapes = [&](bool enabled, const char* label, bool own_placement) {
        Owner o;
        if (!enabled) return o;
        o.pin = graph::find_input_pin_by_label(node, label);
        o.placement = own_placement ? do_compound_transform(node, parent) : parent;
        return o;
    };
    if (auto* n = node_cast<nodes::Node_Emitter>(&node)) return shapes(n->active, "Shapes", true);
    if (auto* n = node_cast<nodes::Node_Collider>(&node)) return shapes(n->collider_active, "Shapes", true);
    if (auto* n = node_cast<nodes::Node_Shape_Transform>(&node)) return shapes(n->shape_active, "Shapes", true);
    // A particle emitter counts as enabled when either continuous emission or the burst is on.
    if (auto* n = node_cast<nodes::Node_Particles_Emitter>(&node))
        return shapes(n->part_emitter_active || n->part_emitter_burst, "Mask Shapes", true);
    // The Volume node has no switch tested here and no placement of its own, so its mask shapes
    // stay in the parent's space.
    if (node_is<nodes::Node_Volume>(&node)) return shapes(true, "Mask Shapes", false);
    if (auto* n = node_cast<nodes::Node_Force_Point>(&node)) return force_owner(*n, node, parent);
    if (auto* n = node_cast<nodes::Node_Force_Line>(&node)) return force_owner(*n, node, parent);
    if (auto* n = node_cast<nodes::Node_Force_Toroidal>(&node)) return force_owner(*n, node, parent);
    if (auto* n = node_cast<nodes::Node_Force_Noise>(&node)) return force_owner(*n, node, parent);
    if (auto* n = node_cast<nodes::Node_Force_Vector_Field>(&node)) return force_owner(*n, node, parent);
    is_owner = false;
    return {};
}

// Fills `params` in a layout chosen by the primitive's type, still in world units. Slots a type
// does not use stay 0. Placement comes from `c`, already combined with the parents.
Distance_Op primitive_to_distance_op(const nodes::Node_Shape_Primitive& n, const Compound_Transform& c) {
    Distance_Op op = blank_op(static_cast<int32_t>(n.type));
    op.rot = c.rotation;
    op.pos = c.position;
    op.previous_rot = c.previous_rotation;
    op.previous_pos = c.previous_position;
    auto& p = op.params;
    auto f = [](double v) { return static_cast<float>(v); };
    using T = nodes::Primitive_Emit_Type;
    switch (n.type) {
    case T::Sphere: {
        // Trace word: 0 for no trace, 1 when the sphere moved and its radius changed, 2 when it
        // moved at a constant radius. A shift of 0.5 with the radius going from 1 to 1.2 gives 1.
        // A sphere that only changes its radius in place stays at 0.
        uint32_t trace = 0;
        const float dx = op.pos[0] - op.previous_pos[0], dy = op.pos[1] - op.previous_pos[1],
                    dz = op.pos[2] - op.previous_pos[2];
        if (n.sphere_trace && std::sqrt(dx * dx + dy * dy + dz * dz) >= 1e-6f)
            trace = std::abs(n.sphere_radius - n.previous_radius) >= 1e-6 ? 1 : 2;
        p[0] = f(n.sphere_radius), p[1] = bits_of(trace), p[2] = f(n.previous_radius);
        break;
    }
    case T::Box: p[0] = f(n.box_size[0]), p[1] = f(n.box_size[1]), p[2] = f(n.box_size[2]); break;
    case T::Rounded_Box:
        p[0] = f(n.rounded_box_size[0]), p[1] = f(n.rounded_box_size[1]), p[2] = f(n.rounded_box_size[2]);
        p[3] = f(n.rounded_box_bevel);
        break;
    case T::Capsule: p[0] = f(n.capsule_radius), p[1] = f(n.capsule_length); break;
    case T::Torus: p[0] = f(n.torus_outer_radius), p[1] = f(n.torus_inner_radius); break;
    case T::Cylinder: p[0] = f(n.cylinder_radius), p[1] = f(n.cylinder_height); break;
    case T::Rounded_Cylinder:
        p[0] = f(n.rounded_cylinder_radius), p[1] = f(n.rounded_cylinder_height), p[3] = f(n.rounded_cylinder_bevel);
        break;
    case T::Tube:
        p[0] = f(n.tube_radius), p[1] = f(n.tube_height);
        // The caps are packed as a small number and stored by value, not as bits: 0 for none, 1 or
        // 2 for one cap, 3 for both.
        p[2] = static_cast<float>((n.tube_cap_one ? 1 : 0) + (n.tube_cap_two ? 2 : 0));
        p[3] = f(n.tube_thickness);
        break;
    case T::Cone: p[0] = f(n.cone_radius_one), p[1] = f(n.cone_radius_two), p[2] = f(n.cone_height); break;
    case T::Rounded_Cone:
        p[0] = f(n.rounded_cone_radius_one), p[1] = f(n.rounded_cone_radius_two), p[2] = f(n.rounded_cone_height);
        break;
    case T::Ellipsoid:
        p[0] = f(n.ellipsoid_radius[0]), p[1] = f(n.ellipsoid_radius[1]), p[2] = f(n.ellipsoid_radius[2]);
        break;
    case T::Hemisphere: p[0] = f(n.hemisphere_radius); break;
    case T::Spiral:
        p[0] = f(n.spiral_radius), p[1] = f(n.spiral_revolutions), p[2] = f(n.spiral_height);
        // A percentage, stored as a fraction.
        p[3] = f(n.spiral_pinching * 0.01);
        break;
    }
    // Exact comparison without tolerance: any change in position or rotation counts, including one
    // inherited from a parent. Changes of size do not, and NaN components count as unmoved.
    bool moving = false;
    for (int k = 0; k < 3; ++k) moving |= differs(op.pos[k], op.previous_pos[k]);
    for (int k = 0; k < 4; ++k) moving |= differs(op.rot[k], op.previous_rot[k]);
    op.is_moving = moving ? 1 : 0;
    return op;
}

Distance_Op noise_to_distance_op(const nodes::Node_Shape_Noise& n, const Compound_Transform& c) {
    Distance_Op op = blank_op(distance_op_code::noise);
    op.rot = c.rotation;
    op.pos = c.position;
    op.previous_rot = c.previous_rotation;
    op.previous_pos = c.previous_position;
    // The scale travels in the record's own field and not in `params`, and it is the same for both
    // frames, so a change of scale is not seen as motion.
    op.scale = op.previous_scale = static_cast<float>(n.scale);
    // Octaves and seed share one slot as raw bits, which is one reason the voxel conversion leaves
    // noise parameters alone.
    op.params[0] = bits_of(pack_noise_seed(n.octaves.value, n.seed.value));
    op.params[1] = static_cast<float>(n.lacunarity);
    op.params[2] = static_cast<float>(n.gain);
    op.params[3] = static_cast<float>(n.amplitude);
    op.params[4] = static_cast<float>(n.bias);
    op.params[5] = static_cast<float>(n.animation_speed);
    return op;
}

bool scan_import(nodes::Node_Import& node, std::vector<Distance_Op>& ops, const graph::Node* from,
                 Shape_Scan_Env& env) {
    // With no lookup in the environment, or a negative slot from it, the node yields nothing and
    // the list is untouched.
    const int64_t slot = env.import_model_slot ? env.import_model_slot(node) : -1;
    if (slot < 0) return false;
    int appended = 0;
    // The links to `from` are gathered over the first five outputs. Two linked outputs give mesh,
    // mesh, union; three give mesh, mesh, union, mesh, union.
    for (size_t w = 0; w < node.outputs.size() && w < 5; ++w) {
        graph::for_each_effective_link(*node.outputs[w], [&](graph::Pin* linked) {
            // An import may feed several nodes. Links to others are skipped here and picked up
            // when those nodes are scanned.
            if (linked->parent != from) return;
            // The blank placement is kept: neither the parent's transform nor one of the import
            // node is applied to the record.
            Distance_Op op = blank_op(distance_op_code::voxelized_mesh);
            op.params[0] = static_cast<float>(node.thickness_collision);
            op.params[2] = static_cast<float>(node.thickness_emission);
            // The output's index minus one, stored as bits: output 0 gives -1 and output 3 gives
            // 2.
            op.params[3] = bits_of_int(static_cast<int32_t>(w) - 1);
            op.params[4] = bits_of_int(static_cast<int32_t>(slot));
            ops.push_back(op);
            // Every mesh after the first is joined to the ones before, so
            // the run stays one valid postfix program.
            if (++appended >= 2) ops.push_back(blank_op(distance_op_code::union_));
        });
    }
    return appended > 0;
}

}  // namespace

// Truncates towards zero and keeps the low 32 bits, so -1 gives 4294967295 and 4294967301 gives 5.
// NaN and values outside the 64-bit range give 0, because casting them would be undefined.
uint32_t wrap_to_u32(double v) {
    const double t = std::trunc(v);
    // 2^63 itself is out of range; NaN fails both comparisons.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
    // The step through a signed 64-bit integer is what makes negative input wrap: casting a
    // negative double straight to an unsigned type is undefined.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
}

// The low eight bits of the octaves go to the top byte, and the upper half of the multiplied seed
// fills the low 16 bits, so the two never overlap. Octaves 3 and seed 1 give 50331648 + 24759 =
// 50356407.
uint32_t pack_noise_seed(double octaves, double seed) {
    return (wrap_to_u32(octaves) << 24) | ((wrap_to_u32(seed) * 1622647863u) >> 16);
}

// ---- Units ----------------------------------------------------------------

float safe_voxel_size(const nodes::Node_Simulation& simulation) {
    // Tested after narrowing to float, so a double too small for a float is caught as zero as
    // well. Zero, negative, infinite and NaN sizes all become 1, which lets callers divide without
    // a check.
    const auto s = static_cast<float>(simulation.voxel_size);
    return (s > 0 && std::isfinite(s)) ? s : 1.0f;
}

// The zero position is added before the division because it is in world units too. A coordinate of
// 1 with a zero position of 2 and voxels of 0.5 lands at voxel 6.
f32x3 to_voxel_units(const f32x3& p, const nodes::Node_Simulation& simulation) {
    const float s = safe_voxel_size(simulation);
    const f32x3 z = to_f32(simulation.zero_position_in_units);
    return {(p[0] + z[0]) / s, (p[1] + z[1]) / s, (p[2] + z[2]) / s};
}

f32x3 to_voxel_units(const std::array<double, 3>& p, const nodes::Node_Simulation& simulation) {
    return to_voxel_units(to_f32(p), simulation);
}

// Rounds a stack depth up to a program size with room for it: depth 2 gives 2, depth 3 gives 4,
// depth 21 gives 16. From 22 on there is no tier and the result is 0, which the caller must
// handle.
int shape_program_tier(int64_t depth) {
    if (depth < 3) return 2;
    if (depth < 5) return 4;
    if (depth < 9) return 8;
    if (depth < 22) return 16;
    return 0;
}

// ---- Placement ------------------------------------------------------------

Compound_Transform compose(const nodes::Node_Transform& transform, const nodes::Node_Transform& previous,
                           const Compound_Transform& parent) {
    // The child's position is turned by the parent's rotation and then shifted. With the parent at
    // (1, 0, 0) turned a quarter from x to y, a child at (1, 0, 0) ends up at (1, 1, 0). The
    // previous pair is built only from previous values, so motion of a parent shows up in its
    // children.
    Compound_Transform out;
    out.position = add(parent.position, nodes::quat_rotate(parent.rotation, to_f32(transform.position)));
    out.rotation = nodes::quat_mul(parent.rotation, nodes::quat_from_euler_degrees(transform.rotation));
    out.previous_position =
        add(parent.previous_position, nodes::quat_rotate(parent.previous_rotation, to_f32(previous.position)));
    out.previous_rotation =
        nodes::quat_mul(parent.previous_rotation, nodes::quat_from_euler_degrees(previous.rotation));
    return out;
}

// Nodes that store a previous transform go through `both`. The others pass their current transform
// twice, so the only motion they show is the one inherited from the parent. A type not listed adds
// nothing and hands the parent's placement through.
Compound_Transform do_compound_transform(const graph::Node& node, const Compound_Transform& parent) {
    auto both = [&](const auto* n) { return compose(n->transform, n->previous_transform, parent); };
    auto current = [&](const auto* n) { return compose(n->transform, n->transform, parent); };
    if (auto* n = node_cast<nodes::Node_Emitter>(&node)) return both(n);
    if (auto* n = node_cast<nodes::Node_Shape_Primitive>(&node)) return both(n);
    if (auto* n = node_cast<nodes::Node_Shape_Transform>(&node)) return both(n);
    if (auto* n = node_cast<nodes::Node_Collider>(&node)) return both(n);
    if (auto* n = node_cast<nodes::Node_Particles_Emitter>(&node)) return both(n);
    if (auto* n = node_cast<nodes::Node_Force_Line>(&node)) return current(n);
    if (auto* n = node_cast<nodes::Node_Force_Toroidal>(&node)) return current(n);
    if (auto* n = node_cast<nodes::Node_Force_Vector_Field>(&node)) return current(n);
    if (auto* n = node_cast<nodes::Node_Force_Noise>(&node)) return current(n);
    if (auto* n = node_cast<nodes::Node_Force_Point>(&node)) return current(n);
    if (auto* n = node_cast<nodes::Node_Shape_Particles>(&node)) return current(n);
    return parent;
}

// ---- Multi-link inputs ----------------------------------------------------

std::vector<Shape_Depth_Entry> get_depths_from_pin(const graph::Input_Pin& pin) {
    std::vector<Shape_Depth_Entry> entries;
    graph::for_each_effective_link(pin, [&](graph::Pin* linked) {
        // A node linked more than once to the pin is kept once, through its first link. Otherwise
        // its shape would be evaluated twice for the same union.
        const bool seen = std::any_of(entries.begin(), entries.end(),
                                      [&](const Shape_Depth_Entry& e) { return e.link->parent == linked->parent; });
        if (seen) return;
        if (const int64_t d = nodes::get_shape_node_stack_depth(linked->parent); d > 0) entries.push_back({linked, d});
    });
    // Deepest first keeps the stack low, since results already computed wait on it while the next
    // subtree runs. For depths 3 and 1 this order peaks at 3, the reverse at 1 + 3 = 4. The stable
    // sort keeps link order among equals.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Shape_Depth_Entry& a, const Shape_Depth_Entry& b) { return a.depth > b.depth; });
    return entries;
}

// Joins the entries pairwise as they arrive: A, B, union, C, union. An entry that yields nothing
// gets no union, which relies on a failed scan leaving no records behind.
bool combine_results_with_union(std::span<const Shape_Depth_Entry> entries, graph::Node* owner,
                                std::vector<Distance_Op>& ops, const Compound_Transform& placement,
                                Shape_Scan_Env& env) {
    int yielded = 0;
    for (const Shape_Depth_Entry& e : entries) {
        // The owner is passed as the child's `from`, so a node with several outputs can tell which
        // of them this owner uses.
        if (!distance_op_scan_node_tree(e.link->parent, ops, owner, placement, env)) continue;
        if (++yielded >= 2) ops.push_back(blank_op(distance_op_code::union_));
    }
    return yielded > 0;
}

// ---- The walk -------------------------------------------------------------

bool distance_op_scan_node_tree(graph::Node* node, std::vector<Distance_Op>& ops, const graph::Node* from,
                                const Compound_Transform& parent, Shape_Scan_Env& env) {
    // A disabled node cuts off its whole subtree, not just its own record.
    if (!node || node->disabled || !node->on) return false;

    bool is_owner = false;
    const Owner owner = owner_of(*node, parent, is_owner);
    if (is_owner) {
        // With no resolvable link there is nothing to gather. This also covers an owner that is
        // switched off, whose pin is null.
        if (!owner.pin || !graph::resolve_first_input_pin_link(*owner.pin)) return false;
        const std::vector<Shape_Depth_Entry> entries = get_depths_from_pin(*owner.pin);
        return combine_results_with_union(entries, node, ops, owner.placement, env);
    }

    if (auto* n = node_cast<nodes::Node_Shape_Primitive>(node)) {
        if (!n->shape_active) return false;
        ops.push_back(primitive_to_distance_op(*n, do_compound_transform(*n, parent)));
        return true;
    }
    if (auto* n = node_cast<nodes::Node_Shape_Noise>(node)) {
        if (!n->shape_active) return false;
        ops.push_back(noise_to_distance_op(*n, parent));  // noise has no placement of its own
        return true;
    }
    if (auto* n = node_cast<nodes::Node_Shape_Burst>(node)) {
        // Bursts depend on simulation time, so a scan without a simulation context skips them.
        if (!n->shape_active || !env.sim) return false;
        const auto count = static_cast<int64_t>(std::llround(n->element_count.value));
        for (int64_t i = 0; i < count; ++i)
            ops.push_back(shape_burst_to_distance_op(*n, static_cast<int32_t>(i), parent, *env.sim));
        // A count of zero or less appends nothing and reports failure, so no union or blend is
        // added for it.
        return count > 0;
    }
    if (auto* n = node_cast<nodes::Node_Shape_Particles>(node)) {
        if (!n->shape_active || n->outputs.empty()) return false;
        // The first output linked to `from` decides: output 0 gives the particles, a later one
        // their impacts. One record is appended at most, even if several outputs are linked.
        for (size_t k = 0; k < n->outputs.size(); ++k) {
            bool linked_to_from = false;
            graph::for_each_effective_link(*n->outputs[k],
                                           [&](graph::Pin* p) { linked_to_from |= p->parent == from; });
            if (!linked_to_from) continue;
            ops.push_back(shape_particles_to_distance_op(*n, k != 0, parent));
            return true;
        }
        return false;
    }
    if (auto* n = node_cast<nodes::Node_Shape_Modifier>(node)) {
        if (!n->shape_active) return false;
        // The modifier has no placement of its own, so the child gets `parent` unchanged. The
        // modifier's record follows the child's because it acts on the result left on the stack.
        graph::Node* child = first_linked_node(graph::find_input_pin_by_label(*n, "Shape"));
        if (!child || !distance_op_scan_node_tree(child, ops, n, parent, env)) return false;
        ops.push_back(shape_modifier_to_distance_op(*n));
        return true;
    }
    if (auto* n = node_cast<nodes::Node_Shape_Blend>(node)) {
        if (!n->shape_active || n->inputs.size() < 2) return false;
        graph::Node* a = first_linked_node(n->inputs[0].get());
        graph::Node* b = first_linked_node(n->inputs[1].get());
        if (!a || !b) return false;
        // Remembered so that both sides can be removed if either one fails. Input 0 is scanned
        // first and its result lies below that of input 1, so swapping the calls would swap the
        // operands.
        const size_t before = ops.size();
        const bool yielded_a = distance_op_scan_node_tree(a, ops, n, parent, env);
        const bool yielded_b = distance_op_scan_node_tree(b, ops, n, parent, env);
        if (!yielded_a || !yielded_b) {
            // A blend with one side missing yields nothing at all: the other
            // side's records would otherwise sit in the run unjoined and
            // leave an extra entry on the GPU stack.
            ops.resize(before);
            return false;
        }
        ops.push_back(shape_blend_to_distance_op(*n));
        return true;
    }
    if (auto* n = node_cast<nodes::Node_Import>(node)) return scan_import(*n, ops, from, env);
    return false;
}

// ---- Records of single nodes --------------------------------------------

Distance_Op shape_particles_to_distance_op(const nodes::Node_Shape_Particles& node, bool impacts,
                                           const Compound_Transform& parent) {
    // The shaders read particles in world space; the placement is kept for
    // completeness only.
    const Compound_Transform c = do_compound_transform(node, parent);
    // Impacts take precedence: the capsules option matters only for the particles themselves.
    Distance_Op op = blank_op(impacts         ? distance_op_code::particle_impacts
                              : node.capsules ? distance_op_code::particle_capsules
                                              : distance_op_code::particles);
    op.rot = c.rotation;
    op.pos = c.position;
    op.previous_rot = c.previous_rotation;
    op.previous_pos = c.previous_position;
    op.params[0] = 30.0f;
    op.params[5] = static_cast<float>(node.force_pc * 0.01);
    op.params[6] = static_cast<float>(node.capsules_stretching * 0.01);
    const auto count = static_cast<uint32_t>(node.simulation_particles.size());
    // Offset in the upper 16 bits, count in the lower: offset 2 with 100 particles gives 131172.
    // The halves stay separate only while the count is below 65536.
    op.particles_info = static_cast<int32_t>((static_cast<uint32_t>(node.particle_offset) << 16) + count);
    return op;
}

Distance_Op shape_blend_to_distance_op(const nodes::Node_Shape_Blend& node) {
    Distance_Op op = blank_op(distance_op_code::blend_base + static_cast<int32_t>(node.type));
    // The slots are shared between blend types: slot 0 holds the range for Add and the smoothness
    // otherwise, and slot 3 holds the weight for Morph and the bias otherwise.
    op.params[0] = static_cast<float>(node.type == nodes::Blend_Type::Add ? node.range : node.smoothness);
    op.params[2] = static_cast<float>(node.amplitude);
    op.params[3] = static_cast<float>(node.type == nodes::Blend_Type::Morph ? node.weight : node.bias);
    return op;
}

Distance_Op shape_modifier_to_distance_op(const nodes::Node_Shape_Modifier& node) {
    Distance_Op op = blank_op(distance_op_code::modifier_base + static_cast<int32_t>(node.type));
    op.params[0] = static_cast<float>(node.thickness);
    op.params[1] = static_cast<float>(node.frequency);
    op.params[2] = static_cast<float>(node.amplitude);
    if (node.type == nodes::Modifier_Type::Invert) op.params[3] = static_cast<float>(node.offset);
    if (node.type == nodes::Modifier_Type::Shell) {
        // A shell is stored as half its thickness plus a shift of the surface. A thickness of 0.2
        // gives 0.1 in slot 3, and in slot 4 -0.1 inward, 0.1 outward or 0 for other alignments.
        const double h = node.shell_thickness / 2;
        op.params[3] = static_cast<float>(h);
        using A = nodes::Shell_Alignment_Mode;
        op.params[4] = static_cast<float>(node.shell_alignment == A::Inward    ? -h
                                          : node.shell_alignment == A::Outward ? h
                                                                               : 0.0);
    }
    return op;
}

// ---- Conversion to voxel units -------------------------------------------

void normalize_distance_ops(std::span<Distance_Op> ops, const nodes::Node_Simulation& simulation) {
    const float s = safe_voxel_size(simulation);
    for (Distance_Op& op : ops) {
        const int32_t t = op.type;
        // Only these types have their placement and lengths converted here. Records of other types
        // keep the values their builders wrote.
        if (!(t < 100 || (t >= 110 && t <= 114))) continue;
        op.pos = to_voxel_units(op.pos, simulation);
        op.previous_pos = to_voxel_units(op.previous_pos, simulation);
        // Divides just the slots listed. Lengths belong in the list; counts, cap flags, fractions
        // and integers stored as bits must stay out of it.
        auto divide = [&](std::initializer_list<int> indices) {
            for (int i : indices) op.params[static_cast<size_t>(i)] /= s;
        };
        switch (t) {
        case 0: divide({0, 2, 3}); break;  // params[1] is the trace word's bits
        case 7: divide({0, 1, 3}); break;
        case 12: divide({0, 2}); break;
        // Noise has its position converted, but its parameters are not lengths and stay as they
        // are.
        case distance_op_code::noise: break;
        // Slots 3 and 4 hold the output number and the model slot as bits, so they are left out.
        case distance_op_code::voxelized_mesh: divide({0, 1, 2}); break;
        default: divide({0, 1, 2, 3}); break;
        }
    }
}

Shape_Range scan_owner_shapes(graph::Node* owner, std::vector<Distance_Op>& ops,
                              const nodes::Node_Simulation& simulation, Shape_Scan_Env& env,
                              std::vector<std::string>& errors) {
    Shape_Range range;
    // The list is shared by the owners scanned so far; this marks where the present one begins.
    const size_t start = ops.size();
    distance_op_scan_node_tree(owner, ops, nullptr, Compound_Transform{}, env);
    // The limit applies to the whole list and not to one owner. Earlier owners keep their shapes,
    // and the one that crosses the limit loses its own entirely, since part of a postfix run could
    // not be evaluated.
    if (static_cast<int64_t>(ops.size()) > max_distance_ops) {
        // Built before the list is cut back, so that it reports the size actually reached.
        errors.push_back(fmt::format("Too many shape operations: the shapes of {} were dropped ({} of {} used)",
                                     qts::quoted(owner ? owner->label : std::string()), ops.size(), max_distance_ops));
        ops.resize(start);
    }
    range.start = static_cast<int32_t>(start);
    range.count = static_cast<int32_t>(ops.size() - start);
    // Limited to the new records, because those before `start` were converted when their own owner
    // was scanned.
    normalize_distance_ops(std::span(ops).subspan(start), simulation);
    return range;
}

// ---- Bursts ---------------------------------------------------------------

namespace {

// Stays in the range from 0 up to 1 for negative input too: -0.25 gives 0.75.
double fract(double x) { return x - std::floor(x); }

// The order value of one element for a size or trigger-order choice (the
// two lists share their first ten values; 10 is "Simultaneous").
double burst_order_value(int choice, double f, double random, const std::array<double, 3>& offset,
                         const std::array<double, 3>& extent) {
    // Half the largest extent, so distances are measured against the longest axis. A corner of a
    // cube gives about 1.73 here, which the caller's clamp brings back to 1.
    const double reach = std::max({extent[0], extent[1], extent[2]}) / 2;
    const double length = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
    // Maps an offset between minus and plus half the extent to 0 to 1. With an extent of 4, an
    // offset of 1 gives 0.75 and the centre gives 0.5.
    auto upward = [&](int axis) { return (offset[static_cast<size_t>(axis)] + extent[static_cast<size_t>(axis)] / 2) / extent[static_cast<size_t>(axis)]; };
    switch (choice) {
    case 0: return f;
    case 1: return random;
    case 2: return length / reach;
    case 3: return 1 - length / reach;
    case 4: return upward(0);
    case 5: return 1 - upward(0);
    case 6: return upward(1);
    case 7: return 1 - upward(1);
    case 8: return upward(2);
    case 9: return 1 - upward(2);
    case 10: return 0;
    default: return 1;
    }
}

}  // namespace

Distance_Op shape_burst_to_distance_op(nodes::Node_Shape_Burst& node, int32_t i, const Compound_Transform& parent,
                                       const Simulation_Context& sim) {
    const double t = sim.simulation_time;
    // The simulation's timestep is used as a rate: 60 gives a step of 1/60. Zero or less gives a
    // step of 0, so the next state equals the present one.
    const double dt = sim.timestep > 0 ? 1.0 / sim.timestep : 0.0;
    const double D = node.complete_burst_duration;

    // 1. Trigger memory: time going back (reset, seek) forgets the trigger.
    if (t < node.previous_time) {
        // Resetting to 0 puts T at -10000, so a single burst that was not triggered normally lies
        // far past its end and stays hidden.
        node.previous_trigger = false;
        node.last_trigger_time = 0;
    }
    node.previous_time = t;
    // Reacts to the switch going on, not to its being held. The added 10000 keeps a trigger at
    // time 0 distinct from none. Calls for the other elements of the same frame find the memory
    // already updated and change nothing.
    if (node.trigger && !node.previous_trigger) node.last_trigger_time = t + 10000;
    node.previous_trigger = node.trigger;
    const double T = node.last_trigger_time - 10000;

    // 2. Burst clock.
    const bool repeated = node.burst_emission_type == nodes::Burst_Emission_Type::Repeated_Bursts;
    double cycle = 0, p_now, p_next;
    if (!repeated) {
        // The clock runs from 0 at the trigger to 1 after the burst's duration.
        p_now = (t - T) / D;
        p_next = (t + dt - T) / D;
    } else {
        const double period = D + node.complete_burst_interval;
        const double c = t / period;
        // Not a number and infinity pass through here and become 0 in to_i64 below. With a
        // duration of 2 and an interval of 1, time 7 is in cycle 2 at phase 1, so p_now is 0.5.
        cycle = (std::isnan(c) || c == 0 || std::isinf(c)) ? c : std::floor(c);
        const double phase = std::fmod(t, period);
        p_now = phase / D;
        p_next = phase / D + dt;
    }

    // 3. Random numbers, seeded by cycle, element, node seed and trigger time.
    const auto to_i64 = [](double v) { return std::isfinite(v) ? static_cast<int64_t>(v) : int64_t{0}; };
    // The seed does not depend on the present time within a cycle, so an element keeps its place
    // and size settings from frame to frame. A new cycle or a new trigger time draws others. The
    // sum wraps as unsigned arithmetic.
    uint64_t s = static_cast<uint64_t>(to_i64(cycle)) * 5000u + static_cast<uint64_t>(i) * 1234u +
                 static_cast<uint64_t>(to_i64(std::trunc(node.seed.value))) * 91273u +
                 static_cast<uint64_t>(to_i64(std::trunc(T * 60)));
    std::array<float, 18> r{};
    for (uint64_t k = 0; k < 18; ++k) {
        const auto product = static_cast<int64_t>((k * 123u + s) * 134775813u + 1u);
        // The signed remainder can be negative, hence the absolute value below: a remainder of
        // -2147483648 gives 0.5.
        const int64_t x = product % (int64_t{1} << 32);
        const double ax = std::abs(static_cast<double>(x)) * 0x1p-32;
        r[k] = static_cast<float>(fract(ax));
        const auto si = static_cast<int64_t>(s);
        const double scaled = static_cast<double>(r[k]) * static_cast<double>(si);
        // The next state depends on the number just drawn, so the 18 draws form one chain.
        // Changing or skipping a draw would alter the ones after it and with them the look of
        // existing bursts.
        s = s + static_cast<uint64_t>(to_i64(std::trunc(scaled))) + (static_cast<int64_t>(9u * s) >= 2 ? 1u : 0u);
    }

    // 4. Local offset.
    const double n = std::max(1.0, static_cast<double>(std::llround(node.element_count.value)));
    const std::array<double, 3> a{2.0 * r[6] - 1, 2.0 * r[7] - 1, 2.0 * r[8] - 1};
    const double alen = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // A direction of length 1, or zero if the three random numbers all hit the centre, which
    // avoids a division by zero.
    const std::array<double, 3> u = alen > 0 ? std::array<double, 3>{a[0] / alen, a[1] / alen, a[2] / alen}
                                             : std::array<double, 3>{0, 0, 0};
    const std::array<double, 3> E{node.extend_x_axis, node.extend_y_axis, node.extend_z_axis};
    // Runs from 0 and stops short of 1: four elements get 0, 0.25, 0.5 and 0.75.
    const double f = i / n;
    std::array<double, 3> offset{};
    using Dist = nodes::Burst_Distribution_Shape;
    switch (node.distribution_shape) {
    case Dist::Box_Random:
    case Dist::Box_Evenly_distributed_on_X:
    case Dist::Box_Evenly_distributed_on_Y:
    case Dist::Box_Evenly_distributed_on_Z:
        for (int k = 0; k < 3; ++k) offset[k] = a[k] * E[k] / 2;
        // Replaces the random value on one axis and leaves the other two random. Four elements
        // over an extent of 2 sit at -1, -0.5, 0 and 0.5, so the upper end stays free.
        if (node.distribution_shape == Dist::Box_Evenly_distributed_on_X) offset[0] = (f - 0.5) * E[0];
        if (node.distribution_shape == Dist::Box_Evenly_distributed_on_Y) offset[1] = (f - 0.5) * E[1];
        if (node.distribution_shape == Dist::Box_Evenly_distributed_on_Z) offset[2] = (f - 0.5) * E[2];
        break;
    case Dist::Ellipsoid_Random:
        for (int k = 0; k < 3; ++k) offset[k] = u[k] * E[k] / 2 * std::pow(f, static_cast<double>(r[3]));
        break;
    case Dist::Ellipsoid_Evenly_Distributed:
        // The square root moves elements outwards: for four of them the distances are 0, 0.5, 0.71
        // and 0.87 of the half extent. The first one sits at the centre.
        for (int k = 0; k < 3; ++k) offset[k] = u[k] * E[k] / 2 * std::sqrt(f);
        break;
    }

    // 5. Size factor and delay.
    const double sigma = std::clamp(
        burst_order_value(static_cast<int>(node.radius_distribution), f, r[3], offset, E), 0.0, 1.0);
    // Start of the element's window on the burst clock. The cap below 1 lets the last element
    // begin before the clock reaches its end.
    const double delta = std::clamp(
        burst_order_value(static_cast<int>(node.trigger_order), f, r[4], offset, E), 0.0, 0.9999);

    // 6. Expansion window.
    const auto& dur = node.sphere_expansion_duration;
    // End of the window. Durations are divided by D to match the clock: with D = 2, a delay of 0.3
    // and a duration of 0.5, the window runs from 0.3 to 0.55. The random number r[4] also serves
    // a random trigger order.
    const double e = delta + (dur.min + (dur.max - dur.min) * r[4]) / D;
    auto curve = [&](double h) {
        // Without a curve the expansion is linear and held at 0 and 1 outside the window. With
        // one, the baked table is read without interpolation: h = 0.5 reads entry 127.
        if (node.curve_datas.empty()) return h >= 1 ? 1.0 : h > 0 ? h : 0.0;
        const auto& values = node.curve_datas[0].values;
        // Not a number (an empty expansion window) reads entry 0.
        const size_t index = h >= 1 ? 255 : h > 0 ? static_cast<size_t>(h * 255) : 0;
        return static_cast<double>(values[index]);
    };
    const auto& range = node.sphere_expansion_range;
    // The curve picks a point in a range of percentages: 0.5 in a range from 0 to 100 gives a
    // factor of 0.5.
    auto rho = [&](double h) { return (curve(h) * (range.max - range.min) + range.min) * 0.01; };
    // Values for an element outside its window. Its record is still written, with sizes scaled by
    // -100, so the number and order of records stay the same while elements come and go.
    double rho_now = -100, rho_next = -100, m = -100;
    // A burst without duration never shows: its clock would divide by zero.
    if (D > 0 && delta <= p_now && p_now <= e) {
        const double num_now = repeated ? fract(p_now - delta + 1) : p_now - delta;
        const double num_next = repeated ? fract(p_next - delta + 1) : p_next - delta;
        // Scaled so that the window runs from 0 to 1, whatever its length. In a single burst the
        // next step may lie past the end, where the curve holds its last value.
        rho_now = rho(num_now / (e - delta));
        rho_next = rho(num_next / (e - delta));
        m = 1;
    }

    // 7. Sizes.
    const auto& init = node.sphere_initial_radius;
    // sigma runs from 0 to 1 and selects a base radius between the two limits; the expansion then
    // scales it.
    const double b = sigma * (init.max - init.min) + init.min;
    const double radius = rho_now * b;
    Distance_Op op = blank_op(0);
    op.params[0] = static_cast<float>(radius);
    // Based on the change of radius from this step to the next, so it is positive while the
    // element grows and negative while it shrinks.
    op.params[4] = static_cast<float>(node.velocity_injection * (rho_next * b - radius) * sim.voxel_size);
    // A relative thickness follows the radius, which already contains the expansion and the hidden
    // state. An absolute one needs the factor m for the latter. The width below works the same
    // way.
    op.params[1] = static_cast<float>(node.shape_relative_thickness_on ? node.shape_relative_thickness * 0.01 * radius
                                                                       : node.shape_thickness * m);
    op.params[2] = static_cast<float>(node.shape_relative_width_on ? node.shape_relative_width * 0.01 * radius
                                                                   : node.shape_width * m);

    // 8. Placement.
    const f32x4 q_node = nodes::quat_from_euler_degrees(node.transform.rotation);
    // Each angle spreads evenly around the set rotation by up to the randomness on either side: a
    // random number of 0.5 adds nothing, and 1 adds the full amount.
    const std::array<double, 3> angles{
        2 * (r[15] - 0.5) * node.rotation_randomness[0] + node.shape_rotation[0],
        2 * (r[16] - 0.5) * node.rotation_randomness[1] + node.shape_rotation[1],
        2 * (r[17] - 0.5) * node.rotation_randomness[2] + node.shape_rotation[2]};
    const f32x4 q_random = nodes::quat_from_euler_degrees(angles);
    // The random turn is innermost, so it spins the element in place without moving its offset.
    // Previous and current values are equal, so no motion is recorded for the placement.
    op.rot = op.previous_rot = nodes::quat_mul(nodes::quat_mul(parent.rotation, q_node), q_random);
    // The offset is turned with the node before the node's position is added, so the whole
    // distribution rotates about the node and then follows the parent.
    const f32x3 local = add(to_f32(node.transform.position), nodes::quat_rotate(q_node, to_f32(offset)));
    op.pos = op.previous_pos = add(parent.position, nodes::quat_rotate(parent.rotation, local));

    // 9. The first element pushes, the others fold into its stack entry.
    const auto shape = static_cast<int32_t>(node.burst_shape_type);
    // A burst of eight is one pushing record and seven that fold in, so it takes a single stack
    // entry and needs no unions. This holds only if element 0 is appended first.
    op.type = (i == 0 ? distance_op_code::burst_first : distance_op_code::burst_combiner) + shape;
    return op;
}

}  // namespace pyrelith_simulator
