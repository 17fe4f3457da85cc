/*
 * Places clickable icons over the viewport image for the graph's nodes. For each node but the
 * current camera, ui_entity_icons has entity_icons_of refill one shared Entity_Icon_Set with world
 * positions and icon names, then projects each placed entry to the screen and puts a button there.
 * An entry's index doubles as its part number, so entries without a place are kept to hold the
 * numbering. entity_icon_inert uses that index to decide which buttons take clicks, and a click
 * makes the node both active and the only selected one.
 */
#include "main/editor/viewport/entity_icons.hpp"

#include "main/editor/viewport/viewport_state.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/project/project.hpp"
#include "main/shell/node_ui_registry.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_simulation.hpp"
#include "overlay/gizmo_math.hpp"
#include "overlay/node_xform.hpp"
#include "overlay/screen_space.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"

#include <cmath>

namespace pyrelith {

namespace {

using overlay::operator+;
using overlay::operator-;
using overlay::operator*;

using overlay::Vec3d;

void add(Entity_Icon_Set& out, const Vec3d& p, std::string_view icon) { out.entries.push_back({true, p, std::string(icon)}); }
// Takes up an index without being drawn, so the entries after it keep their part numbers.
void add_unplaced(Entity_Icon_Set& out, std::string_view icon) { out.entries.push_back({false, {}, std::string(icon)}); }

std::string_view target_icon(bool active, int64_t active_part, int64_t part) {
    return active && active_part == part ? "light_dir_target_viewport_active" : "light_dir_target_viewport";
}

// The three handles of a vector-grid slice, in world coordinates.
void add_grid_handles(Entity_Icon_Set& out, const Entity_Icon_Scene& s, int64_t active_part) {
    // The grid is centred on x and y and rises from z = 0. With 100 voxels of 0.1 along every
    // axis, the handles land at (-5, 0, 5), (0, -5, 5) and (0, 0, 10).
    const double v = s.voxel_size;
    const double nx = double(s.num_voxels[0]), ny = double(s.num_voxels[1]), nz = double(s.num_voxels[2]);
    add(out, {-nx * v / 2, 0, nz * v / 2}, target_icon(true, active_part, 1));
    add(out, {0, -ny * v / 2, nz * v / 2}, target_icon(true, active_part, 2));
    add(out, {0, 0, nz * v}, target_icon(true, active_part, 3));
}

// One entry per place the force acts at.
void add_downstream(graph::Node& node, const Vec3d& local, const Entity_Icon_Scene& s, overlay::Placements& scratch,
                    Entity_Icon_Set& out) {
    // The scratch lists are shared by all nodes, so they are emptied before the walk to drop the
    // places of the node before.
    scratch.clear();
    overlay::get_downstream_transforms(&node, scratch, nullptr, false);
    for (size_t i = 0; i < scratch.positions.size(); ++i) {
        const overlay::Quatd q = overlay::quat_from_euler_degrees(scratch.rotations[i]);
        // The force's own position is relative to each place found downstream, so it is turned by
        // that place's rotation before the place's position is added.
        add(out, overlay::rotate(q, local) + scratch.positions[i], s.node_icon);
    }
    // A force that the walk finds no place for ends with no entries and no parts, and the caller
    // then skips it.
    out.parts = int64_t(scratch.positions.size());
}

}  // namespace

void entity_icons_of(graph::Node& node, const Entity_Icon_Scene& s, overlay::Placements& scratch,
                     Entity_Icon_Set& out) {
    using namespace nodes;
    out.clear();
    // The casts are tried in turn and at most one branch fills the set. A node of another type
    // leaves it empty.
    if (auto* e = graph::node_cast<Node_Emitter>(&node)) {
        add(out, e->transform.position, s.node_icon);
    } else if (auto* c = graph::node_cast<Node_Collider>(&node)) {
        add(out, c->transform.position, s.node_icon);
    } else if (auto* v = graph::node_cast<Node_Force_Vorticles>(&node)) {
        add(out, v->transform.position, s.node_icon);
    } else if (auto* cam = graph::node_cast<Node_Camera>(&node)) {
        // Brings the camera's derived position up to date before it is read, as this is not the
        // camera being looked through.
        camera_update(*cam);
        add(out, cam->position, s.node_icon);
    } else if (auto* l = graph::node_cast<Node_Light_Point>(&node)) {
        add(out, l->light_position, s.active ? "light_point_viewport_active" : "light_point_viewport");
    } else if (auto* l = graph::node_cast<Node_Light_Ambient>(&node)) {
        add(out, l->ambient_position, s.active ? "light_ambient_viewport_active" : "light_ambient_viewport");
    } else if (auto* l = graph::node_cast<Node_Light_Directional>(&node)) {
        add(out, l->light_source_position,
            s.active && l->active_part == 0 ? "light_dir_viewport_active" : "light_dir_viewport");
        // The target gets an icon only while the light is active and defined by two positions.
        // Otherwise the set stays at one part, which makes the source icon inert while the light
        // is active.
        if (s.active && l->light_dir_definition == Dir_Light_Definition_Type::Positions) {
            add(out, l->light_target_position, target_icon(true, l->active_part, 1));
            out.parts = 2;
            // Passing on the edited part makes its icon inert and leaves the other one clickable.
            out.active_index = l->active_part;
        }
    } else if (auto* l = graph::node_cast<Node_Light_Spot>(&node)) {
        add(out, l->light_position,
            s.active && l->active_part == 0 ? "light_spot_viewport_active" : "light_spot_viewport");
        if (s.active && l->light_dir_definition == Spot_Light_Definition_Type::Positions) {
            add(out, l->light_target_position, target_icon(true, l->active_part, 1));
            out.parts = 2;
            out.active_index = l->active_part;
        }
    } else if (auto* f = graph::node_cast<Node_Force_Line>(&node)) {
        add_downstream(node, f->transform.position, s, scratch, out);
    } else if (auto* f = graph::node_cast<Node_Force_Toroidal>(&node)) {
        add_downstream(node, f->transform.position, s, scratch, out);
    } else if (auto* f = graph::node_cast<Node_Force_Point>(&node)) {
        add_downstream(node, f->transform.position, s, scratch, out);
    } else if (auto* f = graph::node_cast<Node_Force_Vector_Field>(&node)) {
        scratch.clear();
        overlay::get_downstream_transforms(&node, scratch, nullptr, false);
        const overlay::Quatd qn = overlay::quat_from_euler_degrees(f->transform.rotation);
        const bool slice = s.active && f->visual_mode == Vector_Grid_Vis_Mode::_2D_Grid;
        for (size_t k = 0; k < scratch.positions.size(); ++k) {
            const overlay::Quatd qk = overlay::quat_from_euler_degrees(scratch.rotations[k]);
            // The body's place: the field's own position, turned by the placement's rotation and
            // moved to the placement.
            const Vec3d b = scratch.positions[k] + overlay::rotate(qk, f->transform.position);
            add(out, b, s.node_icon);
            if (slice) {
                const overlay::Quatd q = overlay::quat_mul(qn, qk);
                // The handles sit at the middle of the faces on the negative side, half a size
                // from the body: a size of 4 along x puts the first one 2 units away.
                add(out, b + overlay::rotate(q, {-f->size[0] / 2, 0, 0}), target_icon(true, f->active_part, 1));
                add(out, b + overlay::rotate(q, {0, -f->size[1] / 2, 0}), target_icon(true, f->active_part, 2));
                add(out, b + overlay::rotate(q, {0, 0, -f->size[2] / 2}), target_icon(true, f->active_part, 3));
                out.handles = true;
            } else {
                // Three empty entries stand in for the missing handles, so every placement takes
                // four indices whether or not the slice shows, and placement k has its body at 4 *
                // k.
                for (int i = 0; i < 3; ++i) add_unplaced(out, {});
            }
        }
        // Two placements give 8 parts, so an active field is not treated as a node with a single
        // place.
        out.parts = 4 * int64_t(scratch.positions.size());
        out.active_index = 0;
    } else if (auto* n = graph::node_cast<Node_Force_Noise>(&node)) {
        // The noise force has no position of its own here, so its icon marks the world origin.
        add(out, {0, 0, 0}, s.node_icon);
        if (s.active && n->visual_mode == Vector_Grid_Vis_Mode::_2D_Grid) {
            add_grid_handles(out, s, n->active_part);
            out.parts = 4, out.active_index = n->active_part, out.handles = true;
        }
    } else if (auto* sim = graph::node_cast<Node_Simulation>(&node)) {
        // The simulation shows no icon of its own, but index 0 must stay taken so that the slice
        // handles get indices 1 to 3, the part numbers that add_grid_handles compares with.
        add_unplaced(out, s.node_icon);
        if (s.active && sim->visual_mode == Vector_Grid_Vis_Mode::_2D_Grid) {
            add_grid_handles(out, s, sim->active_part);
            out.parts = 4, out.active_index = sim->active_part, out.handles = true;
        }
    }
}

bool entity_icon_inert(const Entity_Icon_Set& set, bool node_active, size_t index) {
    // This holds whether or not the node is active, and it covers every entry after the first,
    // including the bodies of a sliced field's further placements.
    if (set.handles && index >= 1) return true;
    // Clicking what is already active would do nothing new. For an active light with two parts and
    // part 1 being edited, index 0 takes clicks and index 1 does not. An inactive node's icons all
    // take them, unless the rule above applies.
    return node_active && (set.parts == 1 || int64_t(index) == set.active_index);
}

void ui_entity_icons(qui::Context& ctx, const Viewport_View& view, nodes::Node_Camera& camera, bool default_camera,
                     const nodes::Node_Simulation* simulation, qui::Rect image) {
    if (!view.project || !view.project->graph) return;
    graph::Graph_Context& graph = *view.project->graph;
    qui::push_clip_rect(ctx, image, true, 0);
    if (!simulation) {
        // The clip rectangle is already pushed at this point, so this early way out has to pop it
        // as well.
        qui::pop_clip(ctx);
        return;
    }
    const int32_t s = ctx.style.size(qui::Size_Id::Height);
    // Read once before the loop, so a click on one node does not change how the remaining nodes
    // are drawn in the same frame.
    const uint64_t active_id = graph.active_node_id;

    Entity_Icon_Scene scene;
    // Without a simulator the grid stays at zero size, and slice handles would all fall on the
    // origin.
    if (view.simulator) {
        scene.voxel_size = view.simulator->sim_ctx.voxel_size;
        scene.num_voxels = view.simulator->sim_ctx.num_voxels;
    }
    // One set and one scratch buffer serve every node in turn, so an entry is valid only until the
    // next node refills them.
    Entity_Icon_Set& set = view.state.icons;
    overlay::Placements& scratch = view.state.placements;

    for (graph::Node* node : graph.nodes) {
        if (!node || node == &camera) continue;
        const bool active = node->id == active_id;
        scene.active = active;
        scene.node_icon = node_icon(view.node_ui, *node);
        // An empty name stays empty instead of becoming a bare suffix.
        if (!scene.node_icon.empty()) scene.node_icon += "_small";
        entity_icons_of(*node, scene, scratch, set);
        // This leaves before the node's id is pushed. The skips in the inner loop likewise come
        // before the entry's id is pushed, which keeps the id stack balanced.
        if (set.entries.empty()) continue;

        qui::push_id_ptr(ctx, node);
        for (size_t i = 0; i < set.entries.size(); ++i) {
            const Entity_Icon& e = set.entries[i];
            if (!e.placed) continue;
            nodes::camera_update(camera);
            // Only what lies in front of the camera has a place on the image.
            const overlay::Vec3d near_point = camera.position + camera.forward * 0.1;
            // Measured from a point 0.1 along the view direction, so an entity at or just before
            // the camera is dropped too. The negated test below also rejects NaN.
            const double d = overlay::dot(e.position - near_point, camera.forward);
            if (!(d * overlay::dot(camera.forward, camera.forward) > 0)) continue;
            const std::array<double, 2> p = overlay::to_screen_space(double(simulation->voxel_size), camera,
                                                                     default_camera, {image.x, image.y},
                                                                     {image.w, image.h}, e.position);
            // The bounds keep the conversion to int32_t below within range, since converting a
            // larger or non-finite double is undefined.
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || std::abs(p[0]) > 1e6 || std::abs(p[1]) > 1e6) continue;
            const qui::Rect r{int32_t(p[0]) - s / 2, int32_t(p[1]) - s / 2, s, s};
            const bool inert = entity_icon_inert(set, active, i);
            // Sets the rectangle for the next widget, so it has to come before the button.
            qui::layout_push_next(ctx, r);
            // One button per place the node shows at (a force acting at
            // several), each under its own id.
            qui::push_id_raw(ctx, qui::get_id_int(ctx, i));
            // Taken while the entry's id is still pushed, so that it matches the button made
            // below. The icon is drawn after the pop and needs it then.
            const uint64_t button_id = qui::get_id_string(ctx, "##selector");
            if (qui::recording_for_tests(ctx)) [[unlikely]]
                qui::name_for_tests(ctx, button_id,
                                    node->label.empty() && node->info ? std::string_view(node->info->label) : node->label,
                                    "entity icon");
            const qui::Widget_Result result =
                qui::button(ctx, "##selector", {}, qui::NO_BACKGROUND | qui::HAND_CURSOR | (inert ? qui::DISABLED : 0));
            qui::pop_id(ctx);
            if (result & qui::LEFT_CLICK) {
                // The graph's active node is what every panel follows: the
                // graph editor adopts it as its selection and rewrites the
                // selected ids from that selection each frame, so a click
                // that only named the node there would be undone.
                graph.active_node_id = node->id;
                view.selected_node_ids.assign(1, node->id);
                // A node already at the front keeps its index, so repeated clicks do not run the
                // counter up. With the counter at 7, a node at 3 moves to 8 and the counter
                // follows.
                if (node->z_index != graph.z_counter) node->z_index = ++graph.z_counter;
            }
            // An inert entry passes 0 in place of the button's id, so its icon is drawn without
            // being tied to that button.
            qui::draw_widget_icon(ctx, inert ? 0 : button_id, r, e.icon, 0);
        }
        qui::pop_id(ctx);
    }
    qui::pop_clip(ctx);
}

}  // namespace pyrelith
