/*
 * Turns the manipulated node into draggable gizmos once per frame and carries the drag back into
 * it. `manip_setup_for_rendering` drives the order: gizmos are built from the node, the camera
 * becomes a view-projection, input changes the manipulators, and the results are written back.
 * Nodes fall into those with one gizmo at their own position, those with a gizmo per downstream
 * placement, and cameras and lights with their own handling. Building leaves a running drag's
 * start state alone, so the drag has a fixed base. `o.placements` is scratch shared by building
 * and write-back, and is refilled before each use.
 */
#include "overlay/manip_setup.hpp"

#include "graph/node.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "overlay/gizmo_math.hpp"
#include "overlay/manip_input.hpp"
#include "overlay/node_xform.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "qui/context.hpp"

#include <cmath>

namespace overlay {

using graph::node_cast;
using graph::node_is;

namespace {

// These nodes have one gizmo that uses their position and rotation as they are. `generate_manip`
// and `apply_manip_change` both branch on this test, so a type added here is read and written
// without a placement frame.
bool world_placed(const graph::Node* n) {
    using namespace nodes;
    return node_is<Node_Emitter>(n) || node_is<Node_Shape_Particles>(n) || node_is<Node_Import>(n) ||
           node_is<Node_Particles_Emitter>(n) || node_is<Node_Collider>(n);
}
// The position of these nodes is relative to the frame of each place they reach downstream. Keep
// the two lists disjoint: the world test runs first in both directions, so a type in both would
// never reach the frame conversion.
bool downstream_placed(const graph::Node* n) {
    using namespace nodes;
    return node_is<Node_Force_Line>(n) || node_is<Node_Force_Toroidal>(n) || node_is<Node_Force_Vector_Field>(n) ||
           node_is<Node_Shape_Burst>(n) || node_is<Node_Shape_Primitive>(n) || node_is<Node_Force_Vorticles>(n) ||
           node_is<Node_Shape_Transform>(n) || node_is<Node_Light_Ambient>(n) || node_is<Node_Force_Noise>(n) ||
           node_is<Node_Light_Point>(n) || node_is<Node_Force_Point>(n);
}

// A missing node, a missing vtable or a type without an `update` entry is passed over.
void update_node(graph::Node* n) {
    if (n && n->vtable && n->vtable->update) n->vtable->update(n);
}

// The gizmo's resting state, taken from the node while no drag runs.
void rest(Manipulator& m, const Vec3d& position, const Quatd& orientation, const Vec3d& scale, int64_t kind) {
    // Start and current values are made equal and the factors set to 1, so a drag begins with no
    // offset and `start_scale * scale_factor` gives the node's present size.
    m.position = m.drag_start_position = position;
    m.drag_offset = {0, 0, 0};
    m.start_rotation = m.rotation = orientation;
    m.handle_values[0] = 0;
    m.angle = 0;
    m.kind = kind;
    m.start_scale = scale;
    m.scale_factor = {1, 1, 1};
}

template <class Light>
void light_gizmo(Overlay_Context& o, Light& light, int64_t kind) {
    o.manipulators.resize(1);
    Manipulator& m = o.manipulators[0];
    // A manipulator last used for another kind starts on the source, part 0. `rest` then stores
    // the kind, so later frames follow the light's own `active_part`, which the write-back keeps
    // equal to the manipulator's.
    m.active_part = m.kind == kind ? light.active_part : 0;
    const Vec3d s = get_node_position(&light, false).value_or(Vec3d{});
    const Vec3d t = get_node_position(&light, true).value_or(Vec3d{});
    // An azimuth of 90 degrees gives about -1.57 radians. The ring is frozen while the X part is
    // dragged, because that drag changes the azimuth it is drawn from.
    if (!(m.dragging && m.parts[PART_X])) m.ring_yaw = light.light_azimuth * -deg_to_rad;
    if (!m.dragging) {
        // Azimuth turns about x first, then elevation about y. The write-back reads Euler angle 0
        // as azimuth and angle 1 as elevation, so an axis changed here must change there too.
        const Quatd q = quat_mul(quat_axis_angle({0, 1, 0}, light.light_elevation * deg_to_rad),
                                 quat_axis_angle({1, 0, 0}, light.light_azimuth * deg_to_rad));
        // The gizmo sits on the target when that part is active, otherwise on the source. Passing
        // `start_scale` back in leaves it as it was.
        rest(m, m.active_part != 0 ? t : s, q, m.start_scale, kind);
        m.handle_positions = {s, t};
    }
    // The target point has no rotate gizmo.
    if (m.active_part == 1 && o.gizmo_mode == GIZMO_ROTATE) o.manipulators.clear();
}

void generate_manip(Overlay_Context& o, graph::Node* node, const Manip_Scene& scene) {
    if (!node || !node_has_manipulator(node->info ? node->info->type : nullptr, o.gizmo_mode)) {
        o.manipulators.clear();
        return;
    }
    if (world_placed(node)) {
        o.manipulators.resize(1);
        Manipulator& m = o.manipulators[0];
        // A running drag keeps everything, position included; resting here would replace the start
        // values the drag is measured from.
        if (m.dragging) return;
        const Vec3d p = get_node_position(node, false).value_or(Vec3d{});
        const Vec3d r = get_node_rotation(node).value_or(Vec3d{});
        rest(m, p, quat_from_euler_degrees(r), get_node_scale(node), KIND_ORDINARY);
        return;
    }
    if (downstream_placed(node)) {
        // `p` and `qn` are the node's position and orientation inside a placement frame. With a
        // frame at (10, 0, 0) turned 90 degrees about z and `p` = (1, 0, 0), the gizmo stands at
        // (10, 1, 0).
        const auto [p, qn] = node_frame(node);
        Placements& frames = o.placements;
        frames.clear();
        get_downstream_transforms(node, frames, nullptr, false);
        // Gizmos and placements are matched by index. Resizing keeps the entries already there, so
        // a drag carries on across frames as long as the placements keep their order.
        o.manipulators.resize(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            Manipulator& m = o.manipulators[i];
            const Quatd qa = quat_from_euler_degrees(frames.rotations[i]);
            const Vec3d world = frames.positions[i] + rotate(qa, p);
            // The drag recomputes `position` from its start every frame.
            m.position = world;
            // The orientation is frame times node. The write-back undoes it by multiplying with
            // the frame's conjugate on the left, so the order of the factors matters.
            if (!m.dragging) rest(m, world, quat_mul(qa, qn), get_node_scale(node), KIND_ORDINARY);
        }
        return;
    }
    if (auto* cam = node_cast<nodes::Node_Camera>(node)) {
        // No gizmo on the camera one looks through.
        if (scene.camera && cam->id == scene.camera->id) {
            o.manipulators.clear();
            return;
        }
        o.manipulators.resize(1);
        Manipulator& m = o.manipulators[0];
        if (!(m.dragging && m.parts[PART_X])) m.ring_yaw = cam->yaw * deg_to_rad;
        if (!m.dragging) {
            const auto& e = cam->exposed;
            // The resting angles come from `exposed`, the same fields the rotate write-back sets.
            // The scale is a plain 1 because `scale_node` has no camera case.
            rest(m, {e.position[0], e.position[1], e.position[2]},
                 quaternion_from_roll_pitch_yaw(e.roll * deg_to_rad, e.pitch * deg_to_rad, e.yaw * deg_to_rad),
                 {1, 1, 1}, KIND_CAMERA);
        }
        return;
    }
    if (auto* l = node_cast<nodes::Node_Light_Spot>(node)) return light_gizmo(o, *l, KIND_SPOT_LIGHT);
    if (auto* l = node_cast<nodes::Node_Light_Directional>(node)) return light_gizmo(o, *l, KIND_DIR_LIGHT);
    o.manipulators.clear();
}

// The camera's vectors are read as they stand, so the camera must have been updated before this
// call. The view must have a height, since `aspect` divides by it.
void camera_to_overlay(Overlay_Context& o, const pyrelith_simulator::Simulation_Context& sim, const Manip_Scene& scene,
                       std::array<int32_t, 2> size) {
    const nodes::Node_Camera& cam = *scene.camera;
    const Vec3d r{cam.right[0], cam.right[1], cam.right[2]};
    const Vec3d u{cam.up[0], cam.up[1], cam.up[2]};
    const Vec3d f{cam.forward[0], cam.forward[1], cam.forward[2]};
    const Vec3d e{cam.position[0], cam.position[1], cam.position[2]};
    // Column-major, four values to a column. The rows are right, up and negated forward, so the
    // camera looks along -z, and the last column brings the eye to the origin.
    const Mat4d view = {r[0], u[0], -f[0], 0, r[1],       u[1],       -f[1],     0,
                        r[2], u[2], -f[2], 0, -dot(r, e), -dot(u, e), dot(f, e), 1};
    const double fit = display_fit(cam, scene.default_camera, size);
    const double aspect = double(size[0]) / double(size[1]);
    const double voxel = sim.voxel_size;
    Mat4d p{};
    const bool ortho = cam.projection == nodes::Camera_Projection::Orthographic;
    if (!ortho) {
        // `t` is the half-width at distance 1, so the field of view is horizontal and the height
        // follows from `aspect`. The fit widens it: 90 degrees with a fit of 2 gives `t` = 2 and
        // an `o.fov` of about 126.9 degrees.
        const double t = std::tan(cam.field_of_view * deg_to_rad * 0.5) * fit;
        o.fov = 2 * std::atan(t) * rad_to_deg;
        p[0] = 1 / t;
        p[5] = aspect / t;
        // With w taken from -z through `p[11]`, this pair maps a view distance of 0.1 to depth -1
        // and 10000 to depth 1. The two belong together: changing one alone moves both ends.
        p[10] = -1.0000200002000021;
        p[14] = -0.2000020000200002;
        p[11] = -1;
        o.ortho_ndc_multiplier = {1, 1};
    } else {
        // Half the visible width in world units. A voxel size of 0.1, a width of 50 and a fit of 1
        // give 5, so x from -5 to 5 fills the view.
        const double w = voxel * cam.orthographic_width * fit;
        p[0] = 1 / w;
        p[5] = aspect / w;
        p[10] = -0.001;
        p[15] = 1;
        // Times `orthographic_width`, these give the half-width and half-height of the view, the
        // inverses of `p[0]` and `p[5]`.
        o.ortho_ndc_multiplier = {fit * voxel, voxel / aspect * fit};
    }
    o.view_projection = p * view;
    o.camera_position = e;
    o.camera_forward = f;
    o.camera_right = r;
    o.camera_up = u;
    o.camera_moving = cam.moved_by_input;
    o.orthographic = ortho;
    o.orthographic_width = cam.orthographic_width;
    o.aspect = aspect;
    o.ground_position = {-sim.zero_position_in_units[0], -sim.zero_position_in_units[1],
                         -sim.zero_position_in_units[2]};
    o.voxel_size = voxel;
    o.vector_grid_buffer = sim.ssbo_vector_grid;
}

void set_if_changed(double& field, double value) {
    if (field != value) field = value;
}

// Writes the node's position or rotation when the value differs.
void move_node(graph::Node* n, bool target, const Vec3d& p) {
    if (get_node_position(n, target) != p) set_node_position(n, target, p);
}
// A node that reports no rotation counts as changed, so the setter is called for it each time.
void turn_node(graph::Node* n, const Vec3d& degrees) {
    const std::optional<Vec3d> now = get_node_rotation(n);
    if (!now || *now != degrees) set_node_rotation(n, degrees);
}

template <class Light>
void move_light(Light& l, const Manipulator& m) {
    if (m.active_part != 0) {
        move_node(&l, true, m.position);
        return;
    }
    // The source moves; the target keeps its offset from it.
    const Vec3d s = get_node_position(&l, false).value_or(Vec3d{});
    // Both points are read before either is written, or the offset would be lost. A source at (0,
    // 0, 5) with its target at the origin, dragged to (2, 0, 5), takes the target to (2, 0, 0).
    const Vec3d t = get_node_position(&l, true).value_or(Vec3d{});
    move_node(&l, false, m.position);
    move_node(&l, true, m.position + t - s);
}

// Sizes come from the scale at the drag's start times the factor, so frames do not compound. `u`
// is the mean over the dragged axes and `rad` the mean over dragged x and y: with start (2, 2, 4)
// and only x dragged by 1.5, both are 3.
void scale_node(graph::Node* n, const Manipulator& m) {
    const bool axes[3] = {m.center || m.parts[0], m.center || m.parts[1], m.center || m.parts[2]};
    Vec3d v{};
    int count = 0, flat = 0;
    double u = 0, rad = 0;
    for (size_t i = 0; i < 3; ++i) {
        v[i] = m.start_scale[i] * m.scale_factor[i];
        if (axes[i]) ++count;
        if (axes[i] && i < 2) ++flat;
    }
    for (size_t i = 0; i < 3; ++i) {
        // Dividing inside the axis test keeps the divisor at 1 or more. With no axis dragged the
        // sums stay 0, and the `count` and `flat` checks below keep that 0 out of the node.
        if (axes[i]) u += v[i] / count;
        if (axes[i] && i < 2) rad += v[i] / flat;
    }
    if (auto* x = node_cast<nodes::Node_Import>(n)) {
        if (count) set_if_changed(x->curr_xform.scale, u);
        return;
    }
    if (auto* x = node_cast<nodes::Node_Force_Noise>(n)) {
        if (count) set_if_changed(x->scale, u);
        return;
    }
    auto* s = node_cast<nodes::Node_Shape_Primitive>(n);
    if (!s) return;
    using T = nodes::Primitive_Emit_Type;
    // The read-back scale of the rounded cylinder and the tube is the radius
    // times sqrt 2; the dragged mean is turned back into a radius.
    constexpr double sqrt2 = 1.4142135623730951;
    // The height takes the new value and both radii grow by the same ratio: radii 1 and 0.5 with
    // height 2 and `to` = 3 become 1.5, 0.75 and 3. The height must be written last, as both
    // ratios divide by its old value; at height 0 the radii stay.
    auto keep_ratio = [](double& a, double& b, double& height, double to) {
        if (height != 0) {
            set_if_changed(a, a * (to / height));
            set_if_changed(b, b * (to / height));
        }
        set_if_changed(height, to);
    };
    switch (s->type) {
        case T::Sphere:
            if (count) set_if_changed(s->sphere_radius, u);
            break;
        case T::Box:
            // All three sizes are written, dragged or not, so an undragged axis holds its size
            // only while its factor is 1.
            for (size_t i = 0; i < 3; ++i) set_if_changed(s->box_size[i], v[i]);
            break;
        case T::Rounded_Box:
            for (size_t i = 0; i < 3; ++i) set_if_changed(s->rounded_box_size[i], v[i]);
            break;
        case T::Torus:
            if (!count) break;
            // The inner radius is scaled while the old outer radius is still there to divide by:
            // 0.25 and 1 with `u` = 2 become 0.5 and 2.
            if (s->torus_outer_radius != 0)
                set_if_changed(s->torus_inner_radius, u * (s->torus_inner_radius / s->torus_outer_radius));
            set_if_changed(s->torus_outer_radius, u);
            break;
        case T::Cylinder:
            if (!flat) break;
            set_if_changed(s->cylinder_radius, rad);
            set_if_changed(s->cylinder_height, v[2]);
            break;
        case T::Rounded_Cylinder:
            if (!flat) break;
            set_if_changed(s->rounded_cylinder_radius, rad / sqrt2);
            set_if_changed(s->rounded_cylinder_height, v[2]);
            break;
        case T::Tube:
            if (!flat) break;
            set_if_changed(s->tube_radius, rad / sqrt2);
            set_if_changed(s->tube_height, v[2]);
            break;
        case T::Cone:
            if (count) keep_ratio(s->cone_radius_one, s->cone_radius_two, s->cone_height, u);
            break;
        case T::Rounded_Cone:
            if (count) keep_ratio(s->rounded_cone_radius_one, s->rounded_cone_radius_two, s->rounded_cone_height, u);
            break;
        case T::Hemisphere:
            if (count) set_if_changed(s->hemisphere_radius, u);
            break;
        case T::Spiral:
            if (count) set_if_changed(s->spiral_radius, u);
            break;
        default: break;
    }
}

template <class View>
void write_view_handles(View& v, const Manipulator& m) {
    // The first set axis wins, giving 1, 2 or 3 for x, y or z, and 0 for none. `active_part`
    // follows this even without a drag, while the axis and offsets below wait for one.
    const int64_t part = m.parts[0] ? 1 : m.parts[1] ? 2 : m.parts[2] ? 3 : 0;
    if (v.active_part != part) v.active_part = part;
    if (!m.dragging || part == 0) return;
    const auto axis = static_cast<nodes::Vector_Grid_Vis_Axis>(part - 1);
    if (v.visual_axis != axis) v.visual_axis = axis;
    double* offsets[3] = {&v.visual_offset_x, &v.visual_offset_y, &v.visual_offset_z};
    for (size_t i = 0; i < 3; ++i)
        if (m.parts[i]) set_if_changed(*offsets[i], m.handle_values[i]);
}

void apply_handle_values(Overlay_Context& o, graph::Node* n) {
    for (const Manipulator& m : o.specific_manipulators) {
        if (m.kind == KIND_TORUS_FORCE) {
            auto* t = node_cast<nodes::Node_Force_Toroidal>(n);
            // The handles hold strengths clamped to -2..2, so writing them back untouched would
            // cut a push of 5 down to 2. Requiring `changed` prevents that.
            if (!t || !m.changed) continue;
            if (m.parts[0]) set_if_changed(t->push_strength, m.handle_values[0]);
            if (m.parts[1]) set_if_changed(t->repel_strength, m.handle_values[1]);
            // `torus_force` stores the twist negated, so it is negated again here: a handle at 0.5
            // means a twist of -0.5.
            if (m.parts[2]) set_if_changed(t->twist_strength, -m.handle_values[2]);
        } else if (m.kind == KIND_VECTOR_FIELD_VIEW) {
            if (auto* v = node_cast<nodes::Node_Force_Vector_Field>(n)) write_view_handles(*v, m);
        } else if (m.kind == KIND_NOISE_VIEW) {
            if (auto* v = node_cast<nodes::Node_Force_Noise>(n)) write_view_handles(*v, m);
        } else if (m.kind == KIND_SIMULATION_VIEW) {
            if (auto* v = node_cast<nodes::Node_Simulation>(n)) write_view_handles(*v, m);
        }
    }
}

}  // namespace

void apply_manip_change(Overlay_Context& o, graph::Node* n) {
    if (!n) {
        o.manipulators.clear();
        return;
    }
    if (o.manipulators.empty()) return;
    const Manipulator& first = o.manipulators[0];
    auto* spot = node_cast<nodes::Node_Light_Spot>(n);
    auto* dir = node_cast<nodes::Node_Light_Directional>(n);
    auto* cam = node_cast<nodes::Node_Camera>(n);
    // The selected part is copied without waiting for a drag, because `light_gizmo` reads it from
    // the light on the next frame.
    if (spot && spot->active_part != first.active_part) spot->active_part = first.active_part;
    if (dir && dir->active_part != first.active_part) dir->active_part = first.active_part;
    // A downstream-placed node's drag goes back through the frame of the
    // gizmo being dragged: f(gizmo, frame position, frame rotation) for each
    // such gizmo, or for the first one alone.
    auto dragged_frames = [&](bool first_only, auto&& f) {
        // The node-specific gizmos reuse this scratch, at times with only the places below
        // particle emitters. It is refilled with the same arguments as in `generate_manip`, so
        // that indices match the manipulators again.
        o.placements.clear();
        get_downstream_transforms(n, o.placements, nullptr, false);
        const Placements& p = o.placements;
        for (size_t i = 0; i < o.manipulators.size() && i < p.size(); ++i) {
            if (!o.manipulators[i].dragging) continue;
            f(o.manipulators[i], p.positions[i], quat_from_euler_degrees(p.rotations[i]));
            if (first_only) return;
        }
    };
    switch (o.gizmo_mode) {
        case GIZMO_MOVE:
            if (world_placed(n) || cam) {
                if (first.dragging) move_node(n, false, first.position);
            } else if (downstream_placed(n)) {
                dragged_frames(true, [&](const Manipulator& m, const Vec3d& a, const Quatd& qa) {
                    // The inverse of the placement in `generate_manip`: a gizmo at (10, 1, 0)
                    // under a frame at (10, 0, 0) turned 90 degrees about z gives the node (1, 0,
                    // 0).
                    move_node(n, false, rotate(conjugate(qa), m.position - a));
                });
            } else if (first.dragging) {
                if (spot) move_light(*spot, first);
                if (dir) move_light(*dir, first);
            }
            break;
        case GIZMO_ROTATE:
            if (world_placed(n)) {
                if (first.dragging) turn_node(n, euler_degrees_from_quat(first.rotation));
            } else if (downstream_placed(n)) {
                dragged_frames(false, [&](const Manipulator& m, const Vec3d&, const Quatd& qa) {
                    turn_node(n, euler_degrees_from_quat(quat_mul(conjugate(qa), m.rotation)));
                });
            } else if (first.dragging) {
                // The angles come in x, y, z order: roll, pitch and yaw for a camera, azimuth and
                // elevation for a light, whose third angle is dropped.
                const Vec3d e = euler_degrees_from_quat(first.rotation);
                if (cam) {
                    set_if_changed(cam->exposed.pitch, e[1]);
                    set_if_changed(cam->exposed.roll, e[0]);
                    set_if_changed(cam->exposed.yaw, e[2]);
                }
                if (spot) set_if_changed(spot->light_azimuth, e[0]), set_if_changed(spot->light_elevation, e[1]);
                if (dir) set_if_changed(dir->light_azimuth, e[0]), set_if_changed(dir->light_elevation, e[1]);
            }
            break;
        case GIZMO_SCALE:
            for (const Manipulator& m : o.manipulators)
                if (m.dragging) scale_node(n, m);
            break;
        default: break;
    }
}

// A camera image wider in shape than the view fills its width, giving 1. Otherwise the height is
// filled: 1920 x 1080 in a view of 2000 x 1000 has an image 1777 pixels wide and a fit of about
// 1.125.
double display_fit(const nodes::Node_Camera& camera, bool default_camera, std::array<int32_t, 2> size) {
    if (default_camera) return 1;
    const float rx = std::trunc(float(camera.display_resolution.width.value));
    const float ry = std::trunc(float(camera.display_resolution.height.value));
    const float c = rx / ry, v = float(size[0]) / float(size[1]);
    const double width = c > v ? double(size[0]) : double(std::trunc(c * float(size[1])));
    return double(size[0]) / width;
}

void manip_setup_for_rendering(Overlay_Context& overlay, pyrelith_simulator::Simulation_Context& sim,
                               const Manip_Scene& scene, uint64_t viewport_id, std::array<int32_t, 2> view_position,
                               std::array<int32_t, 2> view_size, double manip_scale, qui::Context& ui) {
    // The size check also protects the divisions by the view's height further down.
    if (view_size[0] <= 0 || view_size[1] <= 0 || !scene.graph || !scene.camera) return;
    update_node(scene.camera);
    graph::Node* m = get_active_manipulator_node(*scene.graph, scene.active_node_id);
    if (node_is<nodes::Node_Camera>(m) || node_is<nodes::Node_Light_Directional>(m) ||
        node_is<nodes::Node_Light_Spot>(m))
        update_node(m);
    // The node is looked up again by id after the updates, and again after the input, instead of
    // holding one pointer across those calls.
    m = get_active_manipulator_node(*scene.graph, scene.active_node_id);

    generate_manip(overlay, m, scene);
    generate_manip_specific(overlay, sim, scene);
    camera_to_overlay(overlay, sim, scene, view_size);
    // `manip_scale` acts as a percentage: 100 gives a gizmo size of 1.
    overlay.gizmo_size = manip_scale * 0.01;

    user_input(overlay, viewport_id, view_position, view_size, ui);

    apply_manip_change(overlay, get_active_manipulator_node(*scene.graph, scene.active_node_id));
    apply_handle_values(overlay, get_active_manipulator_node(*scene.graph, scene.active_node_id));
}

}  // namespace overlay
