// The node-specific gizmos of the manipulated node (lights, camera, forces,
// vector-field views, the simulation box and emission shapes).

#include "graph/links.hpp"
#include "graph/node.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "overlay/gizmo_math.hpp"
#include "overlay/manip_setup.hpp"
#include "overlay/node_xform.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace overlay {

using graph::node_cast;
using graph::node_is;

namespace {

using Sim = pyrelith_simulator::Simulation_Context;

Vec3d vec(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }
Vec3d all(double v) { return {v, v, v}; }

// `size` is the full edge length in world units, not half of it.
struct Box {
    Vec3d centre{};
    Vec3d size{};
};
// The simulation box; its centre in single precision like the grid's origin.
Box simulation_box(const Sim& sim) {
    Box b;
    for (size_t i = 0; i < 3; ++i) {
        b.size[i] = double(sim.num_voxels[i]) * double(sim.voxel_size);
        // The lower and upper faces are the box shifted by the zero position, and the centre is
        // halfway between. Twenty voxels of 0.5 give a size of 10; a zero position of 5 puts the
        // faces at -5 and 5 and the centre at 0.
        const float lo = -sim.zero_position_in_units[i];
        const float hi = float(b.size[i]) - sim.zero_position_in_units[i];
        b.centre[i] = double((lo + hi) * 0.5f);
    }
    return b;
}

// Direction angles of a light in degrees: from its angles, or from the
// segment source to target when it is defined by positions.
template <class Light>
std::array<double, 2> light_azimuth_elevation(const Light& l, const Vec3d& source) {
    if (l.light_dir_definition_prev == decltype(l.light_dir_definition_prev)::Angles)
        return {l.light_azimuth, l.light_elevation};
    // A target straight below the source gives an elevation of 90, and one straight along -y gives
    // azimuth 0 and elevation 0. `light_entry` relies on these zero directions when it subtracts
    // 90 from the elevation.
    const Vec3d d = vec(l.light_target_position) - source;
    return {-rad_to_deg * std::atan2(d[1], d[0]) - 90,
            -rad_to_deg * std::atan2(d[2], std::sqrt(d[0] * d[0] + d[1] * d[1]))};
}

template <class Light>
void light_entry(Manipulator& m, const Light& l, int64_t kind) {
    m.kind = kind;
    m.position = get_node_position(&l, false).value_or(Vec3d{});
    Vec3d target = get_node_position(&l, true).value_or(Vec3d{});
    // A light defined by angles has no target point of its own, so its second handle falls onto
    // the source.
    if (l.light_dir_definition == decltype(l.light_dir_definition)::Angles) target = m.position;
    m.handle_positions[1] = target;
    const auto [a, e] = light_azimuth_elevation(l, m.position);
    // This turns -z into the light's direction. At elevation 90 the tilt about x is 0 and the
    // light points straight down; at azimuth 0 and elevation 0 the tilt is -90 degrees and it
    // points along -y.
    m.start_rotation =
        quat_mul(quat_axis_angle({0, 0, 1}, -a * deg_to_rad), quat_axis_angle({1, 0, 0}, (e - 90) * deg_to_rad));
    m.active_part = 1;
}

// Inner and outer falloff radii of a force.
template <class Force>
void falloff(Manipulator& m, const Force& f) {
    // `box_size` carries the inner radius and `scale_factor` the outer one: a start of 1 and a
    // distance of 2 give 1 and 3. Without a falloff both are 0.
    const bool on = f.falloff_type != nodes::Falloff_Type::None;
    m.box_size = all(on ? f.falloff_start : 0);
    m.scale_factor = all(on ? f.falloff_start + f.falloff_distance : 0);
}

// Arrow density of a view: a 2D slice is drawn 3.75 times denser.
template <class View>
double arrow_density(const View& v, const Sim& sim) {
    const double d = double(sim.vector_grid_density);
    return v.visual_mode == nodes::Vector_Grid_Vis_Mode::_2D_Grid ? d * 3.75 : d;
}

// Fills one field view and sizes the simulator's grid for it. Several manipulator fields carry
// something other than their name says here: `scale_factor` holds density and arrow sizes,
// `infinite` the heatmap switch and `ring_yaw` the arrow thickness. Whatever reads them has to go
// by `kind`.
template <class View>
void field_view(Manipulator& m, const View& v, Sim& sim, int64_t kind, const Vec3d& position, const Vec3d& size,
                const Mat4d& matrix, double length) {
    m.kind = kind;
    m.position = position;
    m.box_size = size;
    m.model_matrix = matrix;
    const double density = arrow_density(v, sim);
    m.scale_factor = {density, v.visual_min_size, v.visual_size};
    m.slice_handles = v.visual_mode == nodes::Vector_Grid_Vis_Mode::_2D_Grid ? 1 : 0;
    m.arrow_type = v.visual_arrow_type == nodes::Vector_Grid_Vis_Arrow_Type::Line ? 1 : 0;
    m.axis = m.slice_axis = int64_t(v.visual_axis);
    m.color_mode = int64_t(v.visual_arrow_color);
    m.handle_values = {v.visual_offset_x, v.visual_offset_y, v.visual_offset_z};
    m.infinite = v.visual_heatmap;
    m.ring_yaw = v.visual_arrow_thiccness;
    m.segment_length = length;
    // Only the vorticle and simulation views take the simulator's index; the others get -1.
    m.max_index = kind == KIND_VORTICLES_VIEW || kind == KIND_SIMULATION_VIEW ? sim.vector_grid_max_index : -1;
    m.distance_texture = sim.vector_grid_render_handle;
    // The cell counts and the buffer size come from the same result, so the two agree. The
    // simulator has a single grid, so with several views the last one filled sets it.
    const Vector_Grid g = vector_grid_dims(size, density, m.slice_handles == 1, m.axis);
    sim.vector_grid_size = g.cells;
    pyrelith_simulator::resize_force_vector_ssbo(&sim, g.count);
}

// The node's placements, in the context's reused scratch.
const Placements& placements_of(Overlay_Context& o, graph::Node* n, const graph::Node* only, bool particles_only) {
    // The returned reference points into shared scratch. The next call overwrites it, so a caller
    // must finish with one node's placements before asking for another's.
    o.placements.clear();
    get_downstream_transforms(n, o.placements, only, particles_only);
    return o.placements;
}

// A view over the simulation box, the last entry of the list.
template <class View>
void box_view(Overlay_Context& o, const View& v, Sim& sim, int64_t kind, double length) {
    // The list must already hold an entry for the view, because `back()` is filled and nothing is
    // added. The identity matrix keeps the view aligned with the world axes.
    const Box b = simulation_box(sim);
    field_view(o.specific_manipulators.back(), v, sim, kind, b.centre, b.size, mat4d_identity, length);
}

template <class Force>
double axial_length(const Force& f) {
    // Absolute values keep opposing strengths from cancelling: push -2, twist 1 and repel 0 give
    // 4.5.
    return (std::fabs(f.push_strength) + std::fabs(f.twist_strength) + std::fabs(f.repel_strength)) * 1.5;
}

// One entry per placement of the force, then its field view when shown.
template <class Force, class Fill>
void placed_force(Overlay_Context& o, Force& f, Sim& sim, Fill&& fill, int64_t view_kind, double view_length) {
    // The generic part of the placed forces: it sets the position of each entry and leaves kind
    // and shape to `fill`, which receives the combined orientation.
    const auto [p, qn] = node_frame(&f);
    const Placements& frames = placements_of(o, &f, nullptr, false);
    const size_t n = frames.size();
    // The extra slot for the view goes last, where `box_view` looks for it.
    o.specific_manipulators.resize(n + (f.visual_enable ? 1 : 0));
    for (size_t k = 0; k < n; ++k) {
        // The placement frame is the parent, as the simulator nests them.
        const Quatd qk = quat_from_euler_degrees(frames.rotations[k]);
        Manipulator& m = o.specific_manipulators[k];
        m.position = frames.positions[k] + rotate(qk, p);
        // `fill` runs after the position is set, since the line force derives its axis point from
        // it.
        fill(m, quat_mul(qk, qn));
    }
    if (f.visual_enable) box_view(o, f, sim, view_kind, view_length);
}

void line_force(Overlay_Context& o, nodes::Node_Force_Line& f, Sim& sim) {
    placed_force(
        o, f, sim,
        [&](Manipulator& m, const Quatd& q) {
            m.kind = KIND_LINE_FORCE;
            m.model_matrix = mat4_from_quat(q);
            const Vec3d s = get_node_scale(&f);
            // Scales the three basis columns, so the size acts along the force's own axes rather
            // than the world's.
            for (size_t c = 0; c < 3; ++c)
                for (size_t r = 0; r < 3; ++r) m.model_matrix[c * 4 + r] *= s[c];
            // A segment is held to at least 0.01 long, and a line without a segment is given a
            // length of 50. The sign then carries the push direction: length 3 with a push of -1
            // becomes -3.
            m.segment_length = f.use_segment ? std::max(f.segment_length, 0.01) : 50.0;
            if (f.push_strength < 0) m.segment_length = -m.segment_length;
            // One unit from the position along the force's local z, flipped by a negative push to
            // agree with the sign of the length.
            m.axis_point = m.position + rotate(q, {0, 0, f.push_strength < 0 ? -1.0 : 1.0});
            falloff(m, f);
            m.handle_values[0] = f.twist_strength;
            m.infinite = !f.use_segment;
        },
        KIND_LINE_FORCE_VIEW, axial_length(f));
}

void torus_force(Overlay_Context& o, nodes::Node_Force_Toroidal& f, Sim& sim) {
    placed_force(
        o, f, sim,
        [&](Manipulator& m, const Quatd& q) {
            m.kind = KIND_TORUS_FORCE;
            m.model_matrix = mat4_from_quat(q);
            falloff(m, f);
            // This has to follow `falloff`, which fills all three components of `scale_factor`;
            // the second one is then replaced by the ring's radius.
            m.scale_factor[1] = f.radius;
            m.ring_radius = f.radius;
            // The clamp limits the handles only, not the node. The twist is stored with its sign
            // turned, and `apply_handle_values` turns it back.
            m.handle_values = {std::clamp(f.push_strength, -2.0, 2.0), std::clamp(f.repel_strength, -2.0, 2.0),
                               std::clamp(-f.twist_strength, -2.0, 2.0)};
        },
        KIND_TOROIDAL_VIEW, axial_length(f));
}

// The orientation is ignored, so the entries of one force differ in position alone.
void point_force(Overlay_Context& o, nodes::Node_Force_Point& f, Sim& sim) {
    placed_force(
        o, f, sim,
        [&](Manipulator& m, const Quatd&) {
            m.kind = KIND_POINT_FORCE;
            falloff(m, f);
        },
        KIND_POINT_FORCE_VIEW, std::fabs(f.repel_strength) * 1.5);
}

// Here the arrows fill the node's own box, once per placement and turned with it, while the other
// forces show theirs over the simulation box. The box has the same size at each placement, so the
// grid is sized alike each time.
void vector_field(Overlay_Context& o, nodes::Node_Force_Vector_Field& f, Sim& sim) {
    if (!f.visual_enable) {
        o.specific_manipulators.clear();
        return;
    }
    const auto [p, qn] = node_frame(&f);
    const Placements& frames = placements_of(o, &f, nullptr, false);
    o.specific_manipulators.resize(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        const Quatd qk = quat_from_euler_degrees(frames.rotations[k]);
        field_view(o.specific_manipulators[k], f, sim, KIND_VECTOR_FIELD_VIEW, frames.positions[k] + rotate(qk, p),
                   vec(f.size) * f.scale, mat4_from_quat(quat_mul(qk, qn)), f.max_magnitude);
    }
}

// For nodes whose view does not depend on placements: one entry while the view is enabled, none
// otherwise.
template <class View>
void lone_view(Overlay_Context& o, const View& v, Sim& sim, int64_t kind, double length) {
    if (!v.visual_enable) {
        o.specific_manipulators.clear();
        return;
    }
    o.specific_manipulators.resize(1);
    box_view(o, v, sim, kind, length);
}

void fill_shape(Manipulator& m, const nodes::Node_Shape_Primitive& s) {
    using T = nodes::Primitive_Emit_Type;
    // A margin that keeps the drawn outline just outside the shape: a sphere of radius 1 is drawn
    // at 1.05, and a box edge of 2 becomes a half-size of 1.05.
    constexpr double r = 0.05;
    m.shape_mode = int64_t(s.type);
    switch (s.type) {
        case T::Sphere: m.inner_radius = all(s.sphere_radius + r); break;
        case T::Box: m.inner_radius = vec(s.box_size) * 0.5 + all(r); break;
        case T::Rounded_Box:
            m.inner_radius = vec(s.rounded_box_size) * 0.5 + all(r);
            m.outer_radius = all(s.rounded_box_bevel);
            break;
        case T::Capsule:
            m.inner_radius = {s.capsule_length + r, s.capsule_length + r, s.capsule_radius * 0.5 + r};
            break;
        case T::Torus:
            // Both radii together give the full reach, so 0.25 and 1 make 1.25. The margin goes on
            // the inner radius below instead, and is only 0.025.
            m.inner_radius = all(s.torus_inner_radius + s.torus_outer_radius);
            m.outer_radius[0] = s.torus_outer_radius;
            m.outer_radius[1] = s.torus_inner_radius + 0.025;
            break;
        case T::Cylinder: m.inner_radius = {s.cylinder_radius + r, s.cylinder_radius + r, s.cylinder_height + r}; break;
        case T::Rounded_Cylinder:
            m.inner_radius = {s.rounded_cylinder_radius + r, s.rounded_cylinder_radius + r,
                              s.rounded_cylinder_height + r};
            m.outer_radius = all(s.rounded_cylinder_bevel);
            break;
        case T::Tube:
            m.inner_radius = {s.tube_radius + r, s.tube_radius + r, s.tube_height + r};
            m.outer_radius = all(s.tube_thickness + r);
            break;
        case T::Cone:
            m.inner_radius = {s.cone_radius_one + r, s.cone_radius_one + r, s.cone_height + r};
            m.outer_radius = all(s.cone_radius_two + r);
            break;
        case T::Rounded_Cone:
            m.inner_radius = {s.rounded_cone_radius_one + r, s.rounded_cone_radius_one + r, s.rounded_cone_height + r};
            m.outer_radius = all(s.rounded_cone_radius_two + r);
            break;
        case T::Ellipsoid: m.inner_radius = vec(s.ellipsoid_radius) + all(r); break;
        case T::Hemisphere: m.inner_radius = all(s.hemisphere_radius + r); break;
        case T::Spiral:
            // The spiral leaves `inner_radius` at 1 and carries its radius, revolutions and height
            // in `axis_point`.
            m.inner_radius = {1, 1, 1};
            m.outer_radius = all(s.spiral_pinching);
            m.axis_point = {s.spiral_radius + r, s.spiral_revolutions, s.spiral_height + r};
            break;
        default: break;
    }
}

// Shape entries of one shape, from index `first` on, one per placement
// below particle emitters (below `only` alone when given); returns how many
// places the shape has. Entries past the list's end are dropped.
size_t setup_shape_manip(Overlay_Context& o, nodes::Node_Shape_Primitive& s, const graph::Node* only, size_t first) {
    const auto [p, qs] = node_frame(&s);
    const Placements& frames = placements_of(o, &s, only, true);
    // Without `only` the shape owns the whole list and sizes it. With `only` several shapes share
    // the list, so the caller must have sized it beforehand.
    if (!only) o.specific_manipulators.resize(frames.size());
    for (size_t i = 0; i < frames.size() && first + i < o.specific_manipulators.size(); ++i) {
        Manipulator& m = o.specific_manipulators[first + i];
        const Quatd qi = quat_from_euler_degrees(frames.rotations[i]);
        m.kind = KIND_SHAPE;
        m.position = frames.positions[i] + rotate(qi, p);
        m.model_matrix = mat4_from_quat(quat_mul(qi, qs));
        fill_shape(m, s);
    }
    return frames.size();
}

// The switched-on primitives linked into an emitter's first input.
template <class F>
void for_each_emitter_shape(graph::Node& emitter, F&& f) {
    // An emitter without inputs has no shapes, and the check must come before the first input is
    // read.
    if (emitter.inputs.empty()) return;
    graph::for_each_effective_link(*emitter.inputs[0], [&](graph::Pin* pin) {
        if (auto* s = node_cast<nodes::Node_Shape_Primitive>(pin->parent); s && s->on) f(*s);
    });
}

void particles_emitter_shapes(Overlay_Context& o, nodes::Node_Particles_Emitter& e) {
    if (!e.on || e.disabled) {
        o.specific_manipulators.clear();
        return;
    }
    // Sized by placements: a shape that reaches the emitter along two paths
    // has two places and needs two entries.
    size_t total = 0;
    // Counting and filling are separate passes through the same filter, so `next` ends at `total`.
    // Shapes with 2 and 1 places give 3 entries: the first shape fills 0 and 1, the second starts
    // at 2.
    for_each_emitter_shape(e, [&](nodes::Node_Shape_Primitive& s) { total += placements_of(o, &s, &e, true).size(); });
    o.specific_manipulators.resize(total);
    size_t next = 0;
    for_each_emitter_shape(e, [&](nodes::Node_Shape_Primitive& s) { next += setup_shape_manip(o, s, &e, next); });
}

void primitive_shapes(Overlay_Context& o, nodes::Node_Shape_Primitive& s) {
    // A shape is outlined only when its first output reaches at least one particle emitter that is
    // switched on.
    bool feeds = false;
    if (!s.outputs.empty())
        graph::for_each_effective_link(*s.outputs[0], [&](graph::Pin* pin) {
            if (auto* e = node_cast<nodes::Node_Particles_Emitter>(pin->parent); e && e->on) feeds = true;
        });
    if (!feeds || s.disabled || !s.on) {
        o.specific_manipulators.clear();
        return;
    }
    setup_shape_manip(o, s, nullptr, 0);
}

// Cells along one axis: non-finite and negative sizes give none.
int64_t cells_along(double size, double cell) {
    // Partial cells count as whole ones: a size of 10.2 with cells of 0.5 gives 21. A density of 0
    // makes the cell infinite, the quotient 0 and the result no cells.
    const double g = std::ceil(size / cell);
    if (!std::isfinite(g) || g <= 0) return 0;
    // The cap comes before the cast, so the value still fits when `vector_grid_dims` narrows it to
    // 32 bits.
    return int64_t(std::min(g, double(std::numeric_limits<int32_t>::max())));
}

}  // namespace

Vector_Grid vector_grid_dims(const Vec3d& box, double density, bool two_d, int64_t axis) {
    Vector_Grid g;
    std::array<int64_t, 3> c{};
    const double cell = 1 / density;
    for (size_t i = 0; i < 3; ++i) c[i] = cells_along(box[i], cell);
    std::array<bool, 3> used{true, true, true};
    // The slice axis drops out of the count but keeps its cells: 20 x 20 x 10 cells sliced across
    // z count 400 arrows, and `cells` still holds 10 for z.
    if (two_d && axis >= 0 && axis < 3) used[size_t(axis)] = false;
    // Each step is held to one above the limit, which is enough to show an excess and keeps the
    // 64-bit product from overflowing. An axis without cells makes the whole count 0.
    auto count = [&] {
        int64_t n = 1;
        for (size_t i = 0; i < 3; ++i)
            if (used[i]) n = c[i] == 0 ? 0 : std::min<int64_t>(n * c[i], max_vector_grid_arrows + 1);
        return n;
    };
    int64_t n = count();
    // Too many arrows: thin every used axis by the same factor.
    const double dims = two_d ? 2 : 3;
    // Rounding and the floor of one cell per axis can leave a pass above the limit, so thinning is
    // repeated with the new counts, at most eight times. A 2D grid of 4096 x 4096 needs one pass:
    // the factor is about 0.354, giving 1448 x 1448, or 2096704 arrows.
    for (int pass = 0; n > max_vector_grid_arrows && pass < 8; ++pass) {
        double product = 1;
        for (size_t i = 0; i < 3; ++i)
            if (used[i]) product *= double(c[i]);
        // The product is formed in floating point from the uncapped cells, since `n` stops just
        // above the limit and would give too weak a factor.
        const double k = std::pow(double(max_vector_grid_arrows) / product, 1 / dims);
        for (size_t i = 0; i < 3; ++i)
            if (used[i]) c[i] = std::max<int64_t>(1, int64_t(std::floor(double(c[i]) * k)));
        n = count();
    }
    for (size_t i = 0; i < 3; ++i) g.cells[i] = int32_t(c[i]);
    g.count = n;
    return g;
}

namespace {

// Clears the values that each frame's set-up writes for display only, so a
// reused list slot never shows what another kind left in it. Hover and drag
// state stay: they span frames.
void reset_display_values(Manipulator& m) {
    // The defaults are taken from a new manipulator, so a changed initial value is followed here.
    // A new field that is only for display has to be added to this list by hand.
    const Manipulator fresh;
    m.box_size = fresh.box_size;
    m.scale_factor = fresh.scale_factor;
    m.ring_radius = fresh.ring_radius;
    m.model_matrix = fresh.model_matrix;
    m.ring_yaw = fresh.ring_yaw;
    m.slice_handles = fresh.slice_handles;
    m.inner_radius = fresh.inner_radius;
    m.outer_radius = fresh.outer_radius;
    m.target = fresh.target;
    m.cone_end = fresh.cone_end;
    m.axis_point = fresh.axis_point;
    m.segment_length = fresh.segment_length;
    m.infinite = fresh.infinite;
    m.shape_mode = fresh.shape_mode;
    m.arrow_type = fresh.arrow_type;
    m.axis = fresh.axis;
    m.color_mode = fresh.color_mode;
    m.max_index = fresh.max_index;
    m.distance_texture = fresh.distance_texture;
}

}  // namespace

// The node's type picks the branch, and each branch sets the length of the list itself, so no
// entries of an earlier node are left over.
void generate_manip_specific(Overlay_Context& o, Sim& sim, const Manip_Scene& scene) {
    graph::Node* n = scene.graph ? get_active_manipulator_node(*scene.graph, scene.active_node_id) : nullptr;
    auto& list = o.specific_manipulators;
    // Resetting comes before the branches because resizing keeps old entries, and most branches
    // fill only the fields their kind uses.
    for (Manipulator& m : list) reset_display_values(m);
    // The reference holds only until the list is resized again.
    auto one = [&]() -> Manipulator& {
        list.resize(1);
        return list[0];
    };
    if (!n) {
        list.clear();
    } else if (auto* l = node_cast<nodes::Node_Light_Point>(n)) {
        Manipulator& m = one();
        m.kind = KIND_POINT_LIGHT;
        m.position = vec(l->light_position);
        // A point light passes its bulb size through `box_size`.
        m.box_size = all(l->light_bulb_size);
    } else if (auto* a = node_cast<nodes::Node_Light_Ambient>(n)) {
        Manipulator& m = one();
        m.kind = KIND_AMBIENT_LIGHT;
        m.position = vec(a->ambient_position);
    } else if (auto* d = node_cast<nodes::Node_Light_Directional>(n)) {
        light_entry(one(), *d, KIND_DIR_LIGHT);
    } else if (auto* s = node_cast<nodes::Node_Light_Spot>(n)) {
        Manipulator& m = one();
        light_entry(m, *s, KIND_SPOT_LIGHT);
        m.target = vec(s->light_target_position);
        m.handle_values[0] = s->light_cone_angle * deg_to_rad;
    } else if (auto* c = node_cast<nodes::Node_Camera>(n)) {
        Manipulator& m = one();
        m.kind = KIND_CAMERA;
        m.position = vec(c->position);
        // The point `distance` ahead of the camera is both the target and the second handle.
        m.target = m.handle_positions[1] = m.position + vec(c->forward) * c->distance;
        m.handle_values[0] = c->field_of_view * deg_to_rad;
        // Pitch about x is applied first, then yaw about z; roll is left out of this orientation.
        m.start_rotation = quat_mul(quat_axis_angle({0, 0, 1}, c->yaw * deg_to_rad),
                                    quat_axis_angle({1, 0, 0}, c->pitch * deg_to_rad));
    } else if (auto* f = node_cast<nodes::Node_Force_Point>(n)) {
        point_force(o, *f, sim);
    } else if (auto* f = node_cast<nodes::Node_Force_Line>(n)) {
        line_force(o, *f, sim);
    } else if (auto* f = node_cast<nodes::Node_Force_Toroidal>(n)) {
        torus_force(o, *f, sim);
    } else if (auto* f = node_cast<nodes::Node_Force_Vector_Field>(n)) {
        vector_field(o, *f, sim);
    } else if (auto* f = node_cast<nodes::Node_Force_Noise>(n)) {
        lone_view(o, *f, sim, KIND_NOISE_VIEW,
                  (std::fabs(std::max({f->bias[0], f->bias[1], f->bias[2]})) + f->amplitude) * 1.5);
    } else if (auto* f = node_cast<nodes::Node_Force_Vorticles>(n)) {
        lone_view(o, *f, sim, KIND_VORTICLES_VIEW, 10.0);
    } else if (auto* f = node_cast<nodes::Node_Simulation>(n)) {
        lone_view(o, *f, sim, KIND_SIMULATION_VIEW, 10.0);
    } else if (auto* e = node_cast<nodes::Node_Particles_Emitter>(n)) {
        particles_emitter_shapes(o, *e);
    } else if (auto* p = node_cast<nodes::Node_Shape_Primitive>(n)) {
        primitive_shapes(o, *p);
    } else {
        list.clear();
    }
    // The outline is added after the node's entries, because `box_view` fills the last slot and
    // must not find this one there. It is shown even when no node is manipulated.
    if (scene.show_bbox) {
        const Box b = simulation_box(sim);
        list.emplace_back();
        list.back().kind = KIND_BBOX;
        list.back().position = b.centre;
        list.back().box_size = b.size;
    }
}

}  // namespace overlay
