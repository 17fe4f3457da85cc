/*
 * Reads and writes the position, rotation and size of scene nodes, and works out the world frames
 * in which a node acts through the nodes it feeds. Getters and setters try one node type after
 * another to find the right fields; the setters for Import-drivable types turn a scene value into
 * an offset when a parent frame applies. For placements, follow and walk call each other down the
 * links, sharing one Walk, until an anchor or a node without placement appends a frame. The two
 * halves meet in node_frame, which builds on the getters, so a change to what they return also
 * moves the placements.
 */
#include "overlay/node_xform.hpp"

#include "graph/links.hpp"
#include "graph/node.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/transform_control.hpp"
#include "overlay/gizmo_math.hpp"

#include <cmath>

namespace overlay {

using graph::node_cast;
using graph::node_is;

namespace {

// Calls f(node as T) for the thirteen types whose transform an Import node
// can drive; false for any other type.
template <class F>
bool visit_controllable(graph::Node* n, F&& f) {
    // The comma discards whatever f yields, so true means only that the type matched, not that f
    // found or changed anything. get_node_rotation relies on this for types that have no rotation
    // gizmo.
    if (auto* x = node_cast<nodes::Node_Emitter>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Particles_Emitter>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Collider>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Shape_Particles>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Shape_Primitive>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Shape_Burst>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Shape_Transform>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Force_Line>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Force_Toroidal>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Force_Vector_Field>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Force_Noise>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Force_Point>(n)) return f(*x), true;
    if (auto* x = node_cast<nodes::Node_Force_Vorticles>(n)) return f(*x), true;
    return false;
}

// The controllable types whose rotation the gizmos read and write: all but
// Force: Point and Force: Vorticles.
template <class T>
constexpr bool has_rotation_gizmo =
    !std::is_same_v<T, nodes::Node_Force_Point> && !std::is_same_v<T, nodes::Node_Force_Vorticles>;

Vec3d vec(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }

using nodes::Mat3f;
using nodes::Vec3f;

// The inverse of a column-major 3x3 matrix, none when it is singular.
std::optional<Mat3f> inverse(const Mat3f& m) {
    // Storage is m[column][row]; at and set take (row, column), so the formulas below read as in
    // ordinary matrix notation.
    auto at = [&](int r, int c) { return m[size_t(c)][size_t(r)]; };
    // The three cofactors of the first row serve twice: they give the determinant and, once
    // scaled, the first column of the inverse.
    const float c00 = at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1);
    const float c01 = at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2);
    const float c02 = at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0);
    const float det = at(0, 0) * c00 + at(0, 1) * c01 + at(0, 2) * c02;
    // The isfinite test also catches NaN or infinite input, which a comparison with zero lets
    // through.
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    const float k = 1.0f / det;
    Mat3f inv{};
    // Writes the transposed cofactors times 1/det. For a uniform scale of 2, c00 is 4, det is 8
    // and k is 0.125, so the diagonal becomes 0.5.
    auto set = [&](int r, int c, float v) { inv[size_t(c)][size_t(r)] = v * k; };
    set(0, 0, c00);
    set(1, 0, c01);
    set(2, 0, c02);
    set(0, 1, at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2));
    set(1, 1, at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0));
    set(2, 1, at(0, 1) * at(2, 0) - at(0, 0) * at(2, 1));
    set(0, 2, at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1));
    set(1, 2, at(0, 2) * at(1, 0) - at(0, 0) * at(1, 2));
    set(2, 2, at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0));
    // A tiny but nonzero determinant passes the first test and can still overflow: at 1e-40, 1/det
    // exceeds the float range and becomes infinite. Such a matrix counts as singular too.
    for (const Vec3f& col : inv)
        for (float v : col)
            if (!std::isfinite(v)) return std::nullopt;
    return inv;
}

// Row i of m times v, as a chain of fused multiply-adds.
float row_dot(const Mat3f& m, size_t i, const Vec3f& v) {
    // Index i picks the row inside each column. Each fma rounds once, so reordering the terms can
    // change the last bits of the result.
    return std::fma(m[2][i], v[2], std::fma(m[1][i], v[1], m[0][i] * v[0]));
}

// The ZYX angles (x, y, z) in radians of L (element [row][column] = L(r, c)).
template <class Real, class At>
Vec3d zyx_radians(At L) {
    // For L = Rz Ry Rx the first column is (cz cy, sz cy, -sy), so its top two entries give z.
    // Only ratios enter the atan2 calls, so a uniform positive scale left in L does not alter the
    // angles.
    const double z = std::atan2(double(L(1, 0)), double(L(0, 0)));
    // The second argument is a length and so not negative, which keeps y within 90 degrees either
    // way.
    const double y = std::atan2(-double(L(2, 0)), std::sqrt(double(L(2, 1)) * L(2, 1) + double(L(2, 2)) * L(2, 2)));
    const Real sz = Real(std::sin(Real(z))), cz = Real(std::cos(Real(z)));
    // Undoing the z turn first leaves exactly sin x and cos x as the two arguments. Both stay
    // usable when y is 90 degrees, where L(2, 1) and L(2, 2) vanish and could not give x.
    const double x = std::atan2(double(L(0, 2) * sz - L(1, 2) * cz), double(L(1, 1) * cz - L(0, 1) * sz));
    return {x, y, z};
}

// Solves basis * offset + translation = p for the offset. With a basis that scales by 2, a
// translation of (1, 0, 0) and p = (5, 0, 0), the x offset is 2.5 - 0.5 = 2, and 2 * 2 + 1 gives 5
// again. When c.ok is false, p is stored unchanged as the node's own position.
template <class T>
void set_position_of(T& n, const Vec3d& p) {
    const nodes::Control_Transform c = nodes::node_control_transform(n);
    if (!c.ok) {
        n.position = {p[0], p[1], p[2]};
        return;
    }
    const std::optional<Mat3f> inv = inverse(c.basis);
    if (!inv) return;  // a singular parent frame has no offset for p
    const Vec3f pf{float(p[0]), float(p[1]), float(p[2])};
    for (size_t i = 0; i < 3; ++i)
        n.position_offset[i] = double(row_dot(*inv, i, pf) - row_dot(*inv, i, c.translation));
}

// Rotation counterpart of set_position_of: the offset is inverse(basis) * R, taken back to angles.
// Under a parent turned 90 degrees about z, a request for 120 about z stores an offset of 30.
template <class T>
void set_rotation_of(T& n, const Vec3d& degrees) {
    const nodes::Control_Transform c = nodes::node_control_transform(n);
    if (!c.ok) {
        n.rotation = {degrees[0], degrees[1], degrees[2]};
        return;
    }
    const std::optional<Mat3f> inv = inverse(c.basis);
    if (!inv) return;
    // R = Rz Ry Rx in single precision, column-major.
    const float ax = float(degrees[0] * deg_to_rad), ay = float(degrees[1] * deg_to_rad),
                az = float(degrees[2] * deg_to_rad);
    const float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay), sz = std::sin(az),
                cz = std::cos(az);
    // Each inner brace is a column, not a row; the first one is the image of the x axis.
    const Mat3f r = {{{cz * cy, sz * cy, -sy},
                      {cz * sy * sx - sz * cx, sz * sy * sx + cz * cx, cy * sx},
                      {cz * sy * cx + sz * sx, sz * sy * cx - cz * sx, cy * cx}}};
    // The inverse goes on the left because the parent's basis is applied after the offset
    // rotation. Swapping the factors gives a different turn unless the two commute.
    const Mat3f l = nodes::mat3_mul(*inv, r);
    const Vec3d e = zyx_radians<float>([&](int row, int col) { return l[size_t(col)][size_t(row)]; });
    for (size_t i = 0; i < 3; ++i) n.rotation_offset[i] = e[i] * rad_to_deg;
}

// Picks the dimensions that stand for the size of each primitive, per axis. Types without a case
// get the neutral scale of 1.
Vec3d shape_scale(const nodes::Node_Shape_Primitive& s) {
    using T = nodes::Primitive_Emit_Type;
    auto all = [](double v) { return Vec3d{v, v, v}; };
    switch (s.type) {
        case T::Sphere: return all(s.sphere_radius);
        case T::Box: return vec(s.box_size);
        case T::Rounded_Box: return vec(s.rounded_box_size);
        case T::Torus: return all(s.torus_outer_radius);
        case T::Cylinder: return {s.cylinder_radius, s.cylinder_radius, s.cylinder_height};
        case T::Rounded_Cylinder: {
            // Equals the radius times the square root of 2, so a radius of 1 gives about 1.414.
            // Squaring also makes the sign of the radius irrelevant.
            const double r = std::sqrt(2 * s.rounded_cylinder_radius * s.rounded_cylinder_radius);
            return {r, r, s.rounded_cylinder_height};
        }
        case T::Tube: {
            const double r = std::sqrt(2 * s.tube_radius * s.tube_radius);
            return {r, r, s.tube_height};
        }
        case T::Cone: return all(s.cone_height);
        case T::Rounded_Cone: return all(s.rounded_cone_height);
        case T::Hemisphere: return all(s.hemisphere_radius);
        case T::Spiral: return all(s.spiral_radius);
        default: return {1, 1, 1};
    }
}

// The walk's state: the nodes on the current path (a fixed stack, so the
// walk allocates nothing but the frames it appends).
struct Walk {
    // Frames are appended here, and entries already present when the walk starts count toward
    // max_placements.
    Placements& out;
    const graph::Node* only_node;
    bool particles_only;
    // Slots below depth run from the start node to the node whose links are being followed; slots
    // at or above depth may hold leftovers from earlier branches and must not be read.
    std::array<const graph::Node*, max_placement_depth + 1> path{};
    size_t depth = 0;
};

// Declared ahead because follow and walk are mutually recursive. The pair a, qa is the frame
// gathered so far, expressed in the frame of n, which n's own frame is then put in front of.
void walk(Walk& w, graph::Node* n, const Vec3d& a, const Quatd& qa);

// Follows every resolved link of the node's first output with the frame.
void follow(Walk& w, graph::Node* n, const Vec3d& a, const Quatd& qa, bool filter) {
    if (n->outputs.empty() || w.depth >= w.path.size()) return;
    // The push here and the pop after the loop must stay paired: siblings reuse the same slot, and
    // the cycle test in walk reads only the current path. A node reached by two separate paths is
    // therefore visited twice, giving one frame for each.
    w.path[w.depth++] = n;
    graph::for_each_effective_link(*n->outputs[0], [&](graph::Pin* pin) {
        graph::Node* far = pin->parent;
        // The filter looks at the node at the far end of the link, not at n.
        if (!far || (filter && !node_is<nodes::Node_Particles_Emitter>(far))) return;
        walk(w, far, a, qa);
    });
    --w.depth;
}

void walk(Walk& w, graph::Node* n, const Vec3d& a, const Quatd& qa) {
    // A node that is off ends its path, so nothing beyond it is reached that way. Once the output
    // is full, each remaining branch returns here.
    if (!n->on || w.out.size() >= max_placements) return;
    // Project files can carry cycles: a path through a node already on it
    // ends there.
    for (size_t i = 0; i < w.depth; ++i)
        if (w.path[i] == n) return;
    switch (placement_class(n)) {
        case Placement_Class::Anchor: {
            // Anchors end the path whether or not they match: their own outputs are not followed.
            if (w.only_node && n != w.only_node) return;
            const auto [f, qf] = node_frame(n);
            // Suppose a pass-through shape at (1, 0, 0) feeds an emitter at (0, 5, 0) turned 90
            // degrees about z. Then a is (1, 0, 0), rotates to (0, 1, 0), and the frame lands at
            // (0, 6, 0). Positions and rotations are pushed together so that equal indices belong
            // to one frame.
            w.out.positions.push_back(f + rotate(qf, a));
            w.out.rotations.push_back(euler_degrees_from_quat(quat_mul(qf, qa)));
            return;
        }
        case Placement_Class::Pass_Through: {
            const auto [f, qf] = node_frame(n);
            // With particles_only, the next level admits only Emitter: Particles nodes. Those are
            // anchors, so such a walk goes at most two links deep.
            follow(w, n, f + rotate(qf, a), quat_mul(qf, qa), w.particles_only);
            return;
        }
        case Placement_Class::Other:
            // The world frame; it belongs to no anchor, so a walk for one
            // anchor leaves it out.
            if (w.only_node) return;
            w.out.positions.push_back({0, 0, 0});
            w.out.rotations.push_back({0, 0, 0});
            return;
    }
}

}  // namespace

// Passing false selects a light's source point rather than its target. Lights have no rotation in
// get_node_rotation, so they only shift what is placed in them.
Node_Frame node_frame(const graph::Node* n) {
    Node_Frame frame;
    frame.position = get_node_position(n, false).value_or(Vec3d{0, 0, 0});
    if (const std::optional<Vec3d> r = get_node_rotation(n)) frame.rotation = quat_from_euler_degrees(*r);
    return frame;
}

// The rightmost factor acts first: roll about x, then pitch about y, then yaw about z.
Quatd quaternion_from_roll_pitch_yaw(double roll, double pitch, double yaw) {
    return quat_mul(quat_axis_angle({0, 0, 1}, yaw),
                    quat_mul(quat_axis_angle({0, 1, 0}, pitch), quat_axis_angle({1, 0, 0}, roll)));
}

Quatd quat_from_euler_degrees(const Vec3d& d) {
    return quaternion_from_roll_pitch_yaw(d[0] * deg_to_rad, d[1] * deg_to_rad, d[2] * deg_to_rad);
}

// The angles describe the same turn but need not be the triple it was built from: (0, 120, 0)
// comes back as y = 60 with x and z at 180 degrees, up to sign.
Vec3d euler_degrees_from_quat(const Quatd& q) {
    const Mat4d m = mat4_from_quat(q);
    const Vec3d e = zyx_radians<double>([&](int row, int col) { return m[size_t(col * 4 + row)]; });
    return e * rad_to_deg;
}

// Returns null when no node has the id and no simulation takes over. With the simulation's
// persistent gizmo showing, an active emitter, or no active node at all, yields the simulation
// instead.
graph::Node* get_active_manipulator_node(const graph::Graph_Context& graph, uint64_t active_node_id) {
    graph::Node* active = nullptr;
    for (graph::Node* n : graph.nodes)
        if (n && n->id == active_node_id) {
            active = n;
            break;
        }
    nodes::Node_Simulation* sim = nullptr;
    int sims = 0;
    // Keeps the last enabled simulation and counts them all; the pointer is used only when the
    // count is exactly one.
    for (graph::Node* n : graph.nodes)
        if (auto* s = node_cast<nodes::Node_Simulation>(n); s && s->on && !s->disabled) sim = s, ++sims;
    // The count must be tested first, since sim is null when there are no enabled simulations.
    if (sims != 1 || !sim->visual_enable || !sim->persistent_gizmo) return active;
    bool own = false;
    if (active && active->on && !active->disabled) {
        // A force keeps the gizmo only if it is switched on and its own visual is enabled.
        // Vorticles keep that switch in a differently named field, which is why it is passed in.
        auto force = [&](const auto* f, bool force_on) { own = f && force_on && f->visual_enable; };
        if (auto* f = node_cast<nodes::Node_Force_Line>(active)) force(f, f->force_active);
        if (auto* f = node_cast<nodes::Node_Force_Toroidal>(active)) force(f, f->force_active);
        if (auto* f = node_cast<nodes::Node_Force_Vector_Field>(active)) force(f, f->force_active);
        if (auto* f = node_cast<nodes::Node_Force_Noise>(active)) force(f, f->force_active);
        if (auto* f = node_cast<nodes::Node_Force_Point>(active)) force(f, f->force_active);
        if (auto* f = node_cast<nodes::Node_Force_Vorticles>(active)) force(f, f->vorticles_active);
    }
    return own ? active : sim;
}

// The sets nest: whatever scales also rotates, and whatever rotates also moves, so each type is
// listed once, at its strongest mode. True for rotate does not promise a value from
// get_node_rotation, which has none for the spot and directional lights.
bool node_has_manipulator(const graph::Type_Info* type, int64_t gizmo_mode) {
    using namespace nodes;
    using graph::type_of;
    auto is = [&]<class... T>() { return ((type == type_of<T>()) || ...); };
    const bool scale =
        is.template operator()<Node_Import, Node_Shape_Particles, Node_Force_Noise, Node_Shape_Primitive>();
    const bool rotate =
        scale ||
        is.template operator()<Node_Emitter, Node_Particles_Emitter, Node_Collider, Node_Shape_Burst,
                               Node_Shape_Transform, Node_Force_Line, Node_Force_Toroidal, Node_Force_Vector_Field,
                               Node_Camera, Node_Light_Spot, Node_Light_Directional>();
    const bool move =
        rotate ||
        is.template operator()<Node_Force_Point, Node_Force_Vorticles, Node_Light_Point, Node_Light_Ambient>();
    switch (gizmo_mode) {
        case GIZMO_MOVE: return move;
        case GIZMO_ROTATE: return rotate;
        case GIZMO_SCALE: return scale;
        default: return false;
    }
}

// The const_cast is there because visit_controllable takes a mutable node; the lambda only reads.
// Controllable types report transform.position, not the position or position_offset fields that
// set_node_position writes. An empty result means the type has no place.
std::optional<Vec3d> get_node_position(const graph::Node* node, bool target) {
    auto* n = const_cast<graph::Node*>(node);
    std::optional<Vec3d> p;
    if (visit_controllable(n, [&](auto& x) { p = vec(x.transform.position); })) return p;
    if (auto* x = node_cast<nodes::Node_Import>(n)) return vec(x->curr_xform.position);
    if (auto* x = node_cast<nodes::Node_Camera>(n)) return vec(x->position);
    if (auto* x = node_cast<nodes::Node_Light_Point>(n)) return vec(x->light_position);
    if (auto* x = node_cast<nodes::Node_Light_Ambient>(n)) return vec(x->ambient_position);
    if (auto* x = node_cast<nodes::Node_Light_Spot>(n))
        return vec(target ? x->light_target_position : x->light_position);
    if (auto* x = node_cast<nodes::Node_Light_Directional>(n))
        return vec(target ? x->light_target_position : x->light_source_position);
    return std::nullopt;
}

// Types not handled here are left untouched. A camera is written through its exposed values, while
// the getter reads its position field.
void set_node_position(graph::Node* node, bool target, const Vec3d& p) {
    const std::array<double, 3> v{p[0], p[1], p[2]};
    if (visit_controllable(node, [&](auto& x) { set_position_of(x, p); })) return;
    if (auto* x = node_cast<nodes::Node_Import>(node)) x->curr_xform.position = v;
    if (auto* x = node_cast<nodes::Node_Camera>(node)) x->exposed.position = v;
    if (auto* x = node_cast<nodes::Node_Light_Point>(node)) x->light_position = v;
    if (auto* x = node_cast<nodes::Node_Light_Ambient>(node)) x->ambient_position = v;
    if (auto* x = node_cast<nodes::Node_Light_Spot>(node)) (target ? x->light_target_position : x->light_position) = v;
    if (auto* x = node_cast<nodes::Node_Light_Directional>(node))
        (target ? x->light_target_position : x->light_source_position) = v;
}

std::optional<Vec3d> get_node_rotation(const graph::Node* node) {
    auto* n = const_cast<graph::Node*>(node);
    std::optional<Vec3d> r;
    // The if constexpr drops the branch for Force: Point and Force: Vorticles, so r stays empty
    // for them although the type matched.
    const bool controllable = visit_controllable(n, [&]<class T>(T& x) {
        if constexpr (has_rotation_gizmo<T>) r = vec(x.transform.rotation);
    });
    if (controllable) return r;
    if (auto* x = node_cast<nodes::Node_Import>(n)) return vec(x->curr_xform.rotation);
    // Roll sits in the y slot and pitch in the x slot; set_node_rotation must keep this same order
    // or a read followed by a write would swap the two.
    if (auto* x = node_cast<nodes::Node_Camera>(n)) return Vec3d{x->pitch, x->roll, x->yaw};
    return std::nullopt;
}

void set_node_rotation(graph::Node* node, const Vec3d& d) {
    const bool controllable = visit_controllable(node, [&]<class T>(T& x) {
        // For the two types without a rotation gizmo, set_rotation_of is not even instantiated, so
        // they need no rotation fields, and the call does nothing.
        if constexpr (has_rotation_gizmo<T>) set_rotation_of(x, d);
    });
    if (controllable) return;
    if (auto* x = node_cast<nodes::Node_Import>(node)) x->curr_xform.rotation = {d[0], d[1], d[2]};
    if (auto* x = node_cast<nodes::Node_Camera>(node)) {
        x->exposed.pitch = d[0];
        x->exposed.roll = d[1];
        x->exposed.yaw = d[2];
    }
}

// Only shape primitives can give different values per axis; Import, vector field and noise repeat
// one scale, and other types report 1.
Vec3d get_node_scale(const graph::Node* node) {
    if (auto* x = node_cast<nodes::Node_Shape_Primitive>(node)) return shape_scale(*x);
    if (auto* x = node_cast<nodes::Node_Import>(node))
        return {x->curr_xform.scale, x->curr_xform.scale, x->curr_xform.scale};
    if (auto* x = node_cast<nodes::Node_Force_Vector_Field>(node)) return {x->scale, x->scale, x->scale};
    if (auto* x = node_cast<nodes::Node_Force_Noise>(node)) return {x->scale, x->scale, x->scale};
    return {1, 1, 1};
}

// Decides how walk treats a node: anchors close a path with a frame, pass-through nodes add their
// own frame and continue, others yield the world frame. Shape modifiers and blends have neither
// position nor rotation in the getters, so they hand the frame on unchanged. A type added to
// neither list ends its path at the origin.
Placement_Class placement_class(const graph::Node* n) {
    using namespace nodes;
    if (node_is<Node_Emitter>(n) || node_is<Node_Shape_Particles>(n) || node_is<Node_Import>(n) ||
        node_is<Node_Camera>(n) || node_is<Node_Particles_Emitter>(n) || node_is<Node_Collider>(n))
        return Placement_Class::Anchor;
    if (node_is<Node_Force_Line>(n) || node_is<Node_Force_Toroidal>(n) || node_is<Node_Force_Vector_Field>(n) ||
        node_is<Node_Force_Vorticles>(n) || node_is<Node_Force_Noise>(n) || node_is<Node_Force_Point>(n) ||
        node_is<Node_Shape_Burst>(n) || node_is<Node_Shape_Primitive>(n) || node_is<Node_Shape_Transform>(n) ||
        node_is<Node_Shape_Modifier>(n) || node_is<Node_Shape_Blend>(n) || node_is<Node_Light_Spot>(n) ||
        node_is<Node_Light_Ambient>(n) || node_is<Node_Light_Point>(n) || node_is<Node_Light_Directional>(n))
        return Placement_Class::Pass_Through;
    return Placement_Class::Other;
}

// Appends to out without clearing it. The start node's own position, rotation and on flag play no
// part: the walk begins at the identity frame. The filter is off for the first level, so
// particles_only takes effect only from the second.
void get_downstream_transforms(graph::Node* node, Placements& out, const graph::Node* only_node, bool particles_only) {
    // The path starts with the node itself, so a cycle back to it ends too.
    Walk w{out, only_node, particles_only};
    follow(w, node, {0, 0, 0}, quat_identity, false);
}

}  // namespace overlay
