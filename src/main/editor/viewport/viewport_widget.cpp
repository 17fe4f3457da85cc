/*
 * Runs one frame of the viewport's scene widget: it takes a layout cell, lets input move the
 * camera or a gizmo, records automation keys, then paints the picture and what lies over it. The
 * order matters, because keys are taken after the camera and gizmo steps have had their turn at
 * the values, and the bars, outline, icons and note are drawn after the image so that they cover
 * it. The project's current camera drives nearly every step and is tested for null before it is
 * used. The graph's active node supplies the gizmo's target, and the outline if it is a camera.
 * The helpers keep no state of their own: what lasts between frames lives in the app, the project
 * and the toolkit context.
 */
#include "main/editor/viewport/viewport_widget.hpp"

#include "graph/automation.hpp"
#include "graph/registry.hpp"
#include "main/shell/file_import.hpp"
#include "main/editor/viewport/camera_control.hpp"
#include "main/editor/viewport/camera_transition.hpp"
#include "main/editor/viewport/entity_icons.hpp"
#include "main/editor/viewport/orientation_gizmo.hpp"
#include "main/shell/app.hpp"
#include "main/shell/viewport.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_simulation.hpp"
#include "overlay/gizmo_math.hpp"
#include "overlay/manip_setup.hpp"
#include "overlay/screen_space.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/backend.hpp"
#include "qui/renderer/draw_list.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace pyrelith {

namespace {

using overlay::operator+;
using overlay::operator-;
using overlay::operator*;

// Id 0 stands for no node and ends the search at once. The list may hold null entries, and an id
// that is no longer in the graph gives null, so callers test the result.
graph::Node* find_node(graph::Graph_Context& graph, uint64_t id) {
    if (id == 0) return nullptr;
    for (graph::Node* n : graph.nodes)
        if (n && n->id == id) return n;
    return nullptr;
}

nodes::Node_Camera* current_camera(Project& project) {
    return graph::node_cast<nodes::Node_Camera>(get_current_camera(project));
}

// Rounds to the nearest pixel and never goes below 1, so a small style scale cannot make a size
// vanish.
int32_t scaled(const qui::Context& ctx, int32_t px) {
    return std::max<int32_t>(1, static_cast<int32_t>(std::lround(px * ctx.style.scale)));
}

// Tests against a plane 0.1 along `forward` from the camera: with `forward` of length 1, a point
// 0.05 ahead fails and one 0.2 ahead passes. The second factor is a squared length, so it leaves
// the sign alone. The camera's own position always fails.
bool in_front(const nodes::Node_Camera& c, const overlay::Vec3d& p) {
    const overlay::Vec3d near_point = c.position + c.forward * 0.1;
    return overlay::dot(p - near_point, c.forward) * overlay::dot(c.forward, c.forward) > 0;
}

// Keys for the values the user just dragged (a gizmo's, else the camera's),
// at the play position, where their automation is on.
void commit_automation(App& app, Project& project, nodes::Node_Camera* camera) {
    const double t = project.play_position;
    // An engaged gizmo claims the drag: this branch returns on every path, so the camera gets no
    // keys while a gizmo is held.
    if (app.gpu.overlay && app.gpu.overlay->engaged) {
        graph::Node* node = find_node(*project.graph, project.graph->active_node_id);
        if (!node || !node->info) return;
        std::span<const std::string_view> fragments;
        // Parameters are matched by a piece of their name, so one list serves every node type:
        // "exposed.position" is found through "position".
        static constexpr std::string_view move[] = {"position"}, rotate[] = {"rotation"},
                                          scale[] = {"width", "height", "radius"};
        switch (app.gpu.overlay->gizmo_mode) {
            case overlay::GIZMO_MOVE: fragments = move; break;
            case overlay::GIZMO_ROTATE: fragments = rotate; break;
            case overlay::GIZMO_SCALE: fragments = scale; break;
            default: return;
        }
        for (int64_t i = 0; i < node->info->parameter_count; ++i) {
            const std::string& path = graph::get_parameter_info(*node->info, i).name;
            for (std::string_view f : fragments)
                if (path.find(f) != std::string::npos)
                    graph::check_and_commit_current_parameter_value_to_automation(*node, i, t);
        }
        return;
    }
    if (!camera || !camera->info) return;
    nodes::camera_update(*camera);
    // Looked up by name in the camera's own parameter map; a name it lacks is skipped.
    for (std::string_view name : {"exposed.position", "exposed.yaw", "exposed.pitch", "exposed.roll"}) {
        auto it = camera->info->parameter_name_map.find(name);
        if (it != camera->info->parameter_name_map.end())
            graph::check_and_commit_current_parameter_value_to_automation(*camera, it->second, t);
    }
}


// Draws the active camera as a pyramid, its tip at the camera's position, seen through `current`.
// When both are the same camera, the `in_front` test rejects its position and nothing is drawn.
void draw_camera_outline(qui::Context& ctx, App& app, nodes::Node_Camera& current, bool default_camera,
                         const nodes::Node_Simulation* simulation, nodes::Node_Camera& active, qui::Rect image) {
    nodes::camera_update(current);
    nodes::camera_update(active);
    const overlay::Vec3d p = active.position;
    if (!in_front(current, p) || !simulation) return;
    const double fov = active.field_of_view * M_PI / 180;
    // The tangent of half the field of view: 1 at 90 degrees.
    const double t = std::sin(fov / 2) / std::cos(fov / 2);
    // Each side counts as at least 1 pixel, which keeps the division away from zero.
    const double a = std::max(std::round(active.display_resolution.width.value), 1.0) /
                     std::max(std::round(active.display_resolution.height.value), 1.0);
    static constexpr int sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
    const auto project = [&](const overlay::Vec3d& w) {
        const std::array<double, 2> s = overlay::to_screen_space(simulation->voxel_size, current, default_camera,
                                                                 {image.x, image.y}, {image.w, image.h}, w);
        // Clamped before the cast, since converting a double beyond the range of int32_t is
        // undefined and a point near the camera's plane can project very far out.
        const auto clampi = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e7, 1e7)); };
        return qui::Point{clampi(s[0]), clampi(s[1])};
    };
    std::array<qui::Point, 4> k;
    // A wider field of view makes the pyramid shorter and broader. At 90 degrees and a 2:1
    // display, t is 1 and a is 2: the base lies 4 ahead, reaching 16 to each side and 8 up and
    // down.
    for (int i = 0; i < 4; ++i)
        k[size_t(i)] = project(p + active.forward * (4 / t) + active.right * (sx[i] * 8 * t * a) +
                               active.up * (sy[i] * 8 * t));
    const qui::Point origin = project(p);
    qui_renderer::Color color = ctx.style.color(qui::Color_Id::Node_Camera);
    if (active.info) {
        auto it = app.services.node_ui_registry.node_ui_info.find(active.info->type);
        if (it != app.services.node_ui_registry.node_ui_info.end()) color = ctx.style.color(it->second.color);
    }
    qui::push_clip_rect(ctx, image, true, 0);
    for (const qui::Point& c : k) qui::draw_line_aa(ctx, origin, c, color);
    for (size_t i = 0; i < 4; ++i) qui::draw_line_aa(ctx, k[i], k[(i + 1) % 4], color);
    qui::pop_clip(ctx);
}

}  // namespace

void draw_viewport_image(qui::Context& ctx, App& app, qui::Rect image) {
    if (!app.gpu.viewport_render_state || !app.gpu.simulator || image.w < 1 || image.h < 1) return;
    const Viewport_Render_State& s = *app.gpu.viewport_render_state;
    const qui_renderer::Renderer& r = ctx.renderer;
    qui_renderer::Texture_Id texture{};
    if (!s.viewport_texture || !r.backend || !r.backend->texture_link ||
        !r.backend->texture_link(r.ctx, s.viewport_texture, &texture))
        return;
    const auto& out = app.gpu.simulator->sim_ctx.output_size;
    // The image may fill only part of the texture: an output 960 wide in a texture 1920 wide gives
    // u = 0.5.
    const double u = double(out[0]) / std::max(s.size[0], 1), v = double(out[1]) / std::max(s.size[1], 1);
    // The texture is bottom-up: the flip turns it upright.
    qui::draw_rect_textured(ctx, image, texture, {255, 255, 255, 255}, {0, v}, {u, 0});
}

// A 1000x500 area with a square display is too wide: the picture takes 500 and each side bar 250.
// An 800x600 area with a 2:1 display is too tall: the picture takes 400 and the bars above and
// below 100 each.
Letterbox letterbox_bars(qui::Rect r, double rx, double ry) {
    Letterbox b;
    // A resolution below one pixel has no aspect to keep.
    if (!(rx >= 1) || !(ry >= 1) || !std::isfinite(rx) || !std::isfinite(ry)) return b;
    const double w = r.w, h = r.h;
    const double viewport_aspect = w / std::max(h, 1.0), camera_aspect = rx / std::max(ry, 1.0);
    if (viewport_aspect > camera_aspect) {
        const int32_t iw = static_cast<int32_t>(h * camera_aspect);
        // The second bar takes the remainder, so an odd pixel leaves no gap: 501 spare pixels
        // split into 250 and 251.
        const int32_t left = (r.w - iw) / 2, right = r.w - (iw + left);
        b.first = {r.x, r.y, left, r.h};
        b.second = {r.x + iw + left, r.y, right, r.h};
    } else {
        const int32_t ih = static_cast<int32_t>(std::min(w / camera_aspect, 1e9));
        const int32_t top = (r.h - ih) / 2, bottom = r.h - (ih + top);
        b.first = {r.x, r.y, r.w, top};
        b.second = {r.x, r.y + ih + top, r.w, bottom};
    }
    // Set even when the aspects agree; the bars then have no thickness.
    b.shown = true;
    return b;
}

void ui_viewport_widget(qui::Context& ctx, App& app) {
    const uint64_t id = qui::get_id_string(ctx, "viewport");
    const qui::Rect image = qui::layout_next(ctx);
    qui::update_widget(ctx, id, image, 0);
    app.editor.viewport_rect = image;
    app.editor.viewport_widget_id = id;
    // Runs on both exits, after any inner widgets, so that the toolkit's last widget is the
    // viewport itself.
    const auto finish = [&] {
        ctx.last_rect = image;
        ctx.last_id = id;
    };
    Project* project = app.session.project.get();
    if (!project || !project->graph) return finish();
    graph::Graph_Context& graph = *project->graph;

    // 1. A dropped image becomes the current camera's backplate.
    nodes::Node_Camera* camera = current_camera(*project);
    const bool default_camera = camera && project->default_camera && camera->id == project->default_camera->id;
    if (camera && !default_camera && ctx.hover_id == id && !ctx.io.dropped_files.empty())
        load_camera_node_backplate(app, *camera, ctx.io.dropped_files.back());

    // 2. Camera commands, interactive control and the transition.
    graph::Node* active = find_node(graph, graph.active_node_id);
    // Camera commands wait while the widget is active, so they cannot interfere with a drag in
    // progress.
    if (ctx.active_id != id) ui_camera_handle_manual_control(ctx, *project, current_camera(*project), active);
    if (ctx.hover_id == id || ctx.active_id == id) {
        nodes::Node_Camera* c = current_camera(*project);
        if (c && !c->locked) ui_camera_update(ctx, app, c, id);
    }
    ui_camera_handle_transition(ctx, *project, camera);

    // 3. The gizmos of the active node and their input.
    if (app.gpu.overlay && app.gpu.simulator && camera) {
        overlay::Manip_Scene scene;
        scene.graph = &graph;
        scene.active_node_id = active ? active->id : 0;
        scene.camera = camera;
        scene.default_camera = default_camera;
        scene.show_bbox = project->settings.show_bbox;
        overlay::manip_setup_for_rendering(*app.gpu.overlay, app.gpu.simulator->sim_ctx, scene, id, {image.x, image.y},
                                           {image.w, image.h}, app.preferences.manip_scale, ctx);
    }

    // 4. What was dragged is keyed while the timeline records.
    const bool dragging = ctx.active_id == id || (ctx.hover_id == id && ctx.io.scroll_delta[1] != 0);
    // Keys are withheld during playback, when the play position they would be placed at is moving.
    if (dragging && !project->playing && app.preferences.timeline_autokey) commit_automation(app, *project, camera);

    // 5. The image, the letterbox of the camera's display and the outline
    // of the active Camera node.
    draw_viewport_image(ctx, app, image);
    if (camera && !default_camera) {
        const Letterbox bars =
            letterbox_bars(image, camera->display_resolution.width.value, camera->display_resolution.height.value);
        if (bars.shown) {
            qui::draw_rect(ctx, bars.first, {0, 0, 0, 128});
            qui::draw_rect(ctx, bars.second, {0, 0, 0, 128});
        }
    }
    nodes::Node_Simulation* simulation = single_enabled_simulation(graph);
    if (auto* active_camera = graph::node_cast<nodes::Node_Camera>(active); active_camera && camera)
        draw_camera_outline(ctx, app, *camera, default_camera, simulation, *active_camera, image);

    // 6. Entity icons, the orientation gizmo and the lock note.
    if (app.preferences.show_viewport_icons && camera)
        ui_entity_icons(ctx, app, *camera, default_camera, simulation, image);
    ui_viewport_camera_gizmo(ctx, app, camera, image);
    if (camera && camera->locked) {
        // At a style scale of 1.5 the note is 158 by 45 pixels, flush with the image's bottom
        // right corner.
        const int32_t bw = scaled(ctx, 105), bh = scaled(ctx, 30);
        qui::layout_push_next(ctx, {image.x + image.w - bw, image.y + image.h - bh, bw, bh});
        const qui::Rect r = qui::layout_next(ctx);
        qui::draw_widget_text_color(ctx, r, "Camera Locked", ctx.style.color(qui::Color_Id::Text), qui::Font_Id::Font,
                                    0);
    }
    finish();
}

}  // namespace pyrelith
