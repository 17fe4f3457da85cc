#include "main/editor/main_window/sections.hpp"

#include "main/project/project_edits.hpp"
#include "main/editor/debug/ui_debug_volume_viewer.hpp"
#include "main/editor/main_window/app_operations.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/timeline/timeline.hpp"
#include "main/editor/viewport/export_tab.hpp"
#include "main/editor/viewport/render_tab.hpp"
#include "main/editor/viewport/ui_viewport.hpp"
#include "main/editor/viewport/viewport_menu_bar.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/shell/app.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/numbers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace pyrelith {

using qui::Rect;
using qui::Unit;

namespace {

int32_t scaled(const qui::Context& ctx, double px) { return std::max(1, int32_t(std::lround(px * ctx.style.scale))); }

// The drag handle of a section's header starts docking it elsewhere.
void start_dock_drag(App& app, qui_panel_tree::Handle leaf) {
    if (leaf != 0) app.editor.panel_tree_state.dragged = leaf;
}

graph::Node* active_node(const graph::Graph_Context& g) {
    if (g.active_node_id == 0) return nullptr;
    for (graph::Node* n : g.nodes)
        if (n->id == g.active_node_id) return n;
    return nullptr;
}

}  // namespace

std::array<int32_t, 2> clamp_recording_size(std::array<int32_t, 2> size, int64_t max_texture_size) {
    const int32_t hi = int32_t(std::clamp<int64_t>(max_texture_size, 16, INT32_MAX));
    for (int32_t& side : size) side = std::clamp(side, 16, hi);
    return size;
}

Panel_Layout_View build_panel_layout_view(App& app) {
    return {app.editor.panel_tree, app.editor.panel_tree_state, app.editor.panels->main_window.fullscreen_panel,
            app.editor.tour_anchors, app.preferences};
}

qui_panel_tree::Handle push_panel_tree_layout(qui::Context& ctx, App& app, bool with_tree, std::string_view name) {
    return push_panel_tree_layout(ctx, build_panel_layout_view(app), with_tree, name);
}

void handle_toggle_fullscreen_under_mouse(qui::Context& ctx, App& app, Fullscreen_Panel panel) {
    handle_toggle_fullscreen_under_mouse(ctx, build_panel_layout_view(app), panel);
}

void ui_panel_layout(qui::Context& ctx, App& app) {
    const Fullscreen_Panel full = app.editor.panels->main_window.fullscreen_panel;
    if (full != Fullscreen_Panel::None) {
        switch (full) {
        case Fullscreen_Panel::Viewport: ui_viewport_section(ctx, app, false); break;
        case Fullscreen_Panel::Timeline: ui_timeline_section(ctx, app, false); break;
        case Fullscreen_Panel::Graph: ui_graph_section(ctx, app, false); break;
        default: node_details::ui_parameters_section(ctx, app, false); break;
        }
        return;
    }
    const Panel_Layout_View layout = build_panel_layout_view(app);
    qui_panel_tree::begin(ctx, layout.tree, layout.state);
    ui_viewport_section(ctx, app, true);
    ui_timeline_section(ctx, app, true);
    ui_graph_section(ctx, app, true);
    node_details::ui_parameters_section(ctx, app, true);
    drag_to_dock(ctx, layout);
}

qui::Section_Button fullscreen_button(const App& app, Fullscreen_Panel panel) {
    const bool full = app.editor.panels->main_window.fullscreen_panel == panel;
    return {full ? "exit_fullscreen" : "enter_fullscreen", "Toggle panel fullscreen"};
}

void toggle_section_fullscreen(App& app, Fullscreen_Panel panel) {
    Fullscreen_Panel& f = app.editor.panels->main_window.fullscreen_panel;
    f = f == panel ? Fullscreen_Panel::None : panel;
}

Viewport_View build_viewport_view(App& app) {
    return {
        .project = app.session.project.get(),
        .preferences = app.preferences,
        .state = app.editor.panels->viewport,
        .status_bar = app.editor.status_bar,
        .node_ui = app.services.node_ui_registry,
        .selected_node_ids = app.editor.selected_node_ids,
        .viewport_rect = app.editor.viewport_rect,
        .viewport_widget_id = app.editor.viewport_widget_id,
        .simulator = app.gpu.simulator.get(),
        .overlay = app.gpu.overlay.get(),
        .render_state = app.gpu.viewport_render_state.get(),
        .export_session = export_session(app),
        .files = app.services.files,
        .assets = app.services.assets,
        .redraw_requested = app.loop.redraw_requested,
        .ops = editor_operations(app),
    };
}

void ui_viewport_section(qui::Context& ctx, App& app, bool with_tree) {
    const qui_panel_tree::Handle leaf = push_panel_tree_layout(ctx, app, with_tree, "viewport");
    handle_toggle_fullscreen_under_mouse(ctx, app, Fullscreen_Panel::Viewport);
    Project* project = app.session.project.get();

    // The tour points at the tab row and at the tab's menus beside it.
    const Rect next = qui::layout_peek(ctx);
    qui_onboarding::add_rect_rect(app.editor.tour_anchors, "viewport/tabs",
                                  {next.x, next.y, scaled(ctx, 220), scaled(ctx, 26)}, false);
    qui_onboarding::add_rect_rect(app.editor.tour_anchors, "viewport/dropdown_menus",
                                  {next.x + scaled(ctx, 220), next.y, scaled(ctx, 184), scaled(ctx, 26)}, false);

    // The zoom button follows the tab shown in the previous frame.
    const bool zoom_button = project && project->graph && project->viewport_tab == viewport_tab_render &&
                             get_capture_current_camera(*project, active_node(*project->graph)) != nullptr;
    std::array<qui::Section_Button, 2> buttons{};
    size_t n = 0;
    if (zoom_button) buttons[n++] = {"default_zoom", "Reset render preview zoom to 100%"};
    buttons[n++] = fullscreen_button(app, Fullscreen_Panel::Viewport);
    const qui::Section_Press press =
        qui::begin_section(ctx, "#viewport", nullptr, std::span<const qui::Section_Button>(buttons.data(), n));
    if (press.pressed) {
        if (press.index == -1)
            start_dock_drag(app, leaf);
        else if (zoom_button && press.index == 0)
            qui::perform_shortcut(ctx, "render-preview-default-zoom");
        else
            toggle_section_fullscreen(app, Fullscreen_Panel::Viewport);
    }

    // A tab asked for by command: the first of the list performed this frame.
    constexpr std::array<std::string_view, 3> switches = {"switch-tab-to-viewport", "switch-tab-to-render",
                                                          "switch-tab-to-export"};
    int64_t requested = -1;
    for (size_t i = 0; i < switches.size() && requested < 0; ++i)
        if (qui::performed_shortcut(ctx, switches[i])) requested = int64_t(i);

    // The tab row in the header's title cell; the strip right of it is the
    // tab's own menu bar.
    const bool debug = app.preferences.debug;
    constexpr std::array<std::string_view, 4> tab_names = {"Scene", "Render", "Export", "Debug"};
    const std::span<const std::string_view> shown_tabs(tab_names.data(), debug ? 4 : 3);
    const Rect title = qui::layout_peek(ctx);
    qui::layout_begin_column(ctx, Unit(), Unit());
    // As wide as the tabs need (at least the 150 units it always had), so
    // none is cut short while the header has room; never wider than the
    // title's cell, so no tab lies under the header's icons (those that do
    // not fit go under the tab row's menu).
    const int32_t wanted = std::max(qui::section_tab_group_width(ctx, shown_tabs), scaled(ctx, debug ? 200 : 150));
    // On the Scene tab (the one shown in the previous frame) the menu
    // titles keep their first letters: the tabs give way to them (those
    // without room go under the row's menu), down to the selected tab's
    // first letters and the menu.
    const int32_t bar_least = !project || project->viewport_tab == viewport_tab_scene
                                  ? viewport_menu_bar_least(ctx, project)
                                  : 0;
    const int64_t last_tab =
        project ? std::clamp<int64_t>(project->viewport_tab, 0, int64_t(shown_tabs.size()) - 1) : 0;
    const int32_t tabs_least = std::min(wanted, qui::section_tab_group_least(ctx, shown_tabs, last_tab));
    const int32_t tabs_w =
        std::clamp(std::min(wanted, title.w - bar_least), std::min(tabs_least, title.w), std::max(0, title.w));
    const Unit row[] = {Unit(-tabs_w), Unit(0)};
    const Unit fill[] = {Unit(0)};
    qui::layout(ctx, row, fill, true);
    const auto [tab_result, tab] = qui::section_tab_group(ctx, "#viewport", shown_tabs, requested);
    // Choosing the Export tab by hand stops the playing (it shows frames
    // already written, not the simulation).
    if ((tab_result & qui::CHANGED) && tab == viewport_tab_export && project) set_playing(*project, false);
    const Rect bar = qui::layout_next(ctx, true);
    qui::layout_end_column(ctx);

    const Rect body = qui::layout_next(ctx, true);
    qui::push_layout(ctx, body);
    const Viewport_View view = build_viewport_view(app);
    if (app.editor.screen_recording_mode) {
        // A fixed image size for screen recordings: the size boxes in the
        // bar, the Scene image at exactly that size from the body's corner.
        std::array<int32_t, 2>& size = app.editor.panels->sections.recording_size;
        const int64_t max_side = viewport_max_texture_size(view.simulator);
        qui::push_layout(ctx, bar);
        qui::layout_begin_column(ctx, Unit(), Unit());
        qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit(0));
        const Unit boxes[] = {Unit(10), Unit(50), Unit(20), Unit(50), Unit(10)};
        qui::layout(ctx, boxes, fill, true);
        qui::layout_next(ctx, true);
        qui::integer_box<int32_t>(ctx, "#width", size[0], 16, int32_t(std::min<int64_t>(max_side, INT32_MAX)));
        qui::label(ctx, "x", qui::Color_Id::Text_Dim, qui::ALIGN_CENTER);
        qui::integer_box<int32_t>(ctx, "#height", size[1], 16, int32_t(std::min<int64_t>(max_side, INT32_MAX)));
        qui::pop_size(ctx);
        qui::layout_end_column(ctx);
        qui::pop_layout(ctx);
        // Whatever reached the sizes (a typed value, a drag, a script), the
        // renderer only ever sees a size a texture can take.
        size = clamp_recording_size(size, max_side);
        qui::layout_push_next(ctx, {body.x, body.y, size[0], size[1]});
        ui_viewport(ctx, view, {bar.x + 170, bar.y, std::max(0, bar.w - 170), bar.h});
    } else {
        Export_Preview_State& export_state = *ui_export_preview_get_ctx(ctx);
        if (tab == viewport_tab_export) {
            ui_export_preview(ctx, view, bar, export_state);
        } else {
            // Another tab: the export frames hold no images or textures.
            release_export_preview_state(export_state);
            if (tab == viewport_tab_render)
                ui_capture_preview(ctx, view, bar);
            else if (tab == viewport_tab_debug)
                ui_debug_volume_viewer_tab(ctx, view, bar);
            else
                ui_viewport(ctx, view, bar);
        }
        if (project) show_viewport_tab(*project, tab);
    }
    qui::pop_layout(ctx);
}

Timeline_View build_timeline_view(App& app) {
    return {
        .project = *app.session.project,
        .preferences = app.preferences,
        .timeline = app.editor.panels->timeline,
        .follow_playhead = app.editor.follow_playhead,
        .tour_anchors = app.editor.tour_anchors,
        .status_bar = app.editor.status_bar,
        .parameter_focus = app.editor.panels->parameter_focus,
        .node_ui_registry = app.services.node_ui_registry,
        .simulation_time = app.gpu.simulator ? simulation_time(app) : NAN,
        .ops = editor_operations(app),
    };
}

void ui_timeline_section(qui::Context& ctx, App& app, bool with_tree) {
    const qui_panel_tree::Handle leaf = push_panel_tree_layout(ctx, app, with_tree, "timeline");
    handle_toggle_fullscreen_under_mouse(ctx, app, Fullscreen_Panel::Timeline);
    const std::array<qui::Section_Button, 4> buttons = {{
        {"center_view", "Fit view to all keys"},
        {"fitview", "Fit view to selected keys"},
        {"default_zoom", "Reset vertical zoom to default; Shift+Click to reset vertical and horizontal zoom"},
        fullscreen_button(app, Fullscreen_Panel::Timeline),
    }};
    const qui::Section_Press press = qui::begin_section_label(ctx, "Timeline", nullptr, buttons);
    // The buttons perform the timeline's own commands, which the panel
    // below consumes in this same frame.
    if (press.pressed) {
        switch (press.index) {
        case -1: start_dock_drag(app, leaf); break;
        case 0: qui::perform_shortcut(ctx, "fit-timeline-view-to-all"); break;
        case 1: qui::perform_shortcut(ctx, "fit-timeline-view-to-selected"); break;
        case 2:
            qui::perform_shortcut(ctx, ctx.io.modifiers == qui::Modifiers{qui::Modifier_Key::Shift}
                                           ? "reset-timeline-zoom"
                                           : "reset-curve-editor-zoom");
            break;
        case 3: toggle_section_fullscreen(app, Fullscreen_Panel::Timeline); break;
        default: break;
        }
    }
    if (app.session.project && app.session.project->graph) {
        qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);  // the panel fills the body
        Timeline_View view = build_timeline_view(app);
        ui_timeline(ctx, view);
    }
    qui::pop_layout(ctx);
}

}  // namespace pyrelith
