#include "main/editor/viewport/ui_viewport.hpp"

#include "main/editor/viewport/orientation_gizmo.hpp"
#include "main/editor/viewport/viewport_menu_bar.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/editor/viewport/viewport_stats.hpp"
#include "main/editor/viewport/viewport_widget.hpp"
#include "main/project/project.hpp"
#include "main/project/render_quality.hpp"
#include "main/project/preferences.hpp"
#include "nodes/node_camera.hpp"
#include "overlay/node_xform.hpp"
#include "overlay/overlay_context.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/window.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <algorithm>
#include <cstring>

namespace pyrelith {

namespace {

using qui::Rect;
using qui::Unit;

// The three floating windows over the scene image: no background, sized to
// their content, kept in place and inside the image's clip.
constexpr qui::Window_Flags floating_flags =
    qui::NO_TITLE | qui::NO_BACKGROUND | qui::NO_MOVE | qui::AUTO_SIZE | qui::NO_PADDING | qui::CLIP_TO_PARENT |
    qui::NO_HORIZONTAL_SCROLLBAR | qui::NO_VERTICAL_SCROLLBAR;
// The switcher is fitted to its buttons and scrolls where the image is too
// short for them.
constexpr qui::Window_Flags switcher_flags = (floating_flags & ~qui::NO_VERTICAL_SCROLLBAR) | qui::THIN_SCROLLBARS;
// The two on the right take their width from the anchor column and fill it,
// so only their height follows the content: the height it had last frame,
// at most the room left above the image's bottom, where the window scrolls.
constexpr qui::Window_Flags column_window_flags =
    (floating_flags & ~(qui::AUTO_SIZE | qui::NO_VERTICAL_SCROLLBAR)) | qui::THIN_SCROLLBARS;

// Places a right-column window at `anchor`, as tall as its content down to
// `bottom` at most. False when it would show too little of its content to
// be of use (less than `least` pixels of it): the window then gives up its
// place, as it is clipped to the image and must not hang below it. Content
// not measured yet (the window's first frame) takes no room.
bool place_column_window(qui::Window& w, Rect anchor, int32_t bottom, int32_t least) {
    const int32_t content = w.panel.content_size[1];
    const int32_t h = std::min(content, bottom - anchor.y);
    if (content > 0 && h < std::min(content, least)) return false;
    w.rect = {anchor.x, anchor.y, anchor.w, std::max(0, h)};
    return true;
}

constexpr std::array<std::string_view, 3> render_quality_names = {"Low", "Medium", "High"};

// The settings window's row labels, which set the width of the right column.
constexpr std::string_view settings_labels[] = {"Render Quality", "View Mode", "Projection Quality",
                                                "Render Shapes", "Lock Camera"};
constexpr int32_t settings_value_width = 105;

// The settings' values at their least (in the window's font, pushed as
// `Font`): every quality's first letters, the view modes side by side.
int32_t settings_value_least(qui::Context& ctx) {
    int32_t least = ctx.style.size(qui::Size_Id::Checkbox_Size);
    for (std::string_view name : render_quality_names) least = std::max(least, qui::least_value_width(ctx, 0, name));
    for (std::string_view name : projection_quality_names)
        least = std::max(least, qui::least_value_width(ctx, 0, name));
    // The view modes share the row in equal buttons.
    const auto& modes = qse::enum_info<Lit_Mode>().enumerators;
    int32_t mode = 0;
    for (const auto& m : modes) mode = std::max(mode, qui::least_value_width(ctx, 0, m.name));
    return std::max(least, mode * int32_t(modes.size()));
}

// The right column: 210 scaled pixels, wider when the settings' labels
// need it next to their 105-pixel values.
int32_t right_column_width(qui::Context& ctx) {
    const qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font_Small_Bold);
    int32_t widest = 0;
    for (std::string_view label : settings_labels) widest = std::max(widest, qui::text_width_font(label, font));
    const int32_t needed = widest + 2 * ctx.style.size(qui::Size_Id::Padding_X) +
                           qui::unit_to_i32(ctx, Unit(settings_value_width + 4)) +
                           2 * ctx.style.size(qui::Size_Id::Divider);
    return std::max(qui::unit_to_i32(ctx, Unit(210)), needed);
}

// The least the settings window shows its rows in: each label above its
// value, both at their least (the window's own dividers on both sides).
int32_t settings_least_width(qui::Context& ctx) {
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small_Bold));
    const int32_t least = std::max(qui::least_name_width(ctx), settings_value_least(ctx));
    qui::pop_font(ctx);
    return least + 2 * ctx.style.size(qui::Size_Id::Divider);
}

qui::Window* floating_window(qui::Context& ctx, std::string_view id) {
    return qui::get_window_by_id(ctx, qui::hash_label(id, qui::id_seed(ctx)), 0);
}

// The node the Node Details panel shows, if it is still in the graph.
const graph::Node* active_node(const Project* project) {
    if (!project || !project->graph || project->graph->active_node_id == 0) return nullptr;
    const uint64_t id = project->graph->active_node_id;
    for (const graph::Node* n : project->graph->nodes)
        if (n->id == id) return n;
    return nullptr;
}

// The one enabled, switched-on Simulation node; null for none or several.
nodes::Node_Simulation* single_simulation(Project& project) {
    nodes::Node_Simulation* found = nullptr;
    for (graph::Node* n : project.graph->nodes) {
        auto* s = graph::node_cast<nodes::Node_Simulation>(n);
        if (!s || s->disabled || !s->on) continue;
        if (found) return nullptr;
        found = s;
    }
    return found;
}

void switcher_button(qui::Context& ctx, const overlay::Overlay_Context* ov, std::string_view icon,
                     std::string_view command, int64_t mode) {
    const bool highlighted = ov && ov->gizmo_mode == mode && !ov->manipulators.empty();
    if (highlighted) qui::push_color(ctx, qui::Color_Id::Widget, ctx.style.color(qui::Color_Id::Accent));
    if (qui::button_icon(ctx, icon, icon, qui::SQUARE | qui::HAND_CURSOR) & qui::SUBMITTED)
        qui::perform_shortcut(ctx, command);
    if (highlighted) qui::pop_color(ctx);
}

void switcher(qui::Context& ctx, const overlay::Overlay_Context* ov) {
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(0));
    qui::layout(ctx, {Unit(qui::Size_Id::Tool_Button_Size)}, {Unit(qui::Size_Id::Tool_Button_Size)});
    switcher_button(ctx, ov, "viewport_move", "switch-to-manipulator-move", overlay::GIZMO_MOVE);
    switcher_button(ctx, ov, "viewport_rotate", "switch-to-manipulator-rotate", overlay::GIZMO_ROTATE);
    switcher_button(ctx, ov, "viewport_scale", "switch-to-manipulator-scale", overlay::GIZMO_SCALE);
    qui::pop_size(ctx);
}

void row_label(qui::Context& ctx, std::string_view text, qui::Color_Id color) {
    qui::draw_widget_text_color(ctx, qui::layout_next(ctx), text, ctx.style.color(color), qui::Font_Id::Font, 0);
}

void view_mode_row(qui::Context& ctx, Preferences& prefs) {
    row_label(ctx, "View Mode", qui::Color_Id::Text);
    qui::push_id_string(ctx, "#view_mode");
    const auto& modes = qse::enum_info<Lit_Mode>().enumerators;
    int64_t index = prefs.unlit ? 1 : 0;
    qui::begin_hgroup(ctx, int32_t(modes.size()));
    for (size_t i = 0; i < modes.size(); ++i) {
        const std::string name = qui::prettify_name(modes[i].name);
        const qui::Color_Id fill = int64_t(i) == index ? qui::Color_Id::Widget_Selected : qui::Color_Id::Widget;
        qui::push_color(ctx, qui::Color_Id::Widget, ctx.style.color(fill));
        if (qui::button(ctx, name, {}, qui::SQUARE | qui::ALIGN_CENTER) & qui::SUBMITTED) index = int64_t(i);
        qui::pop_color(ctx);
    }
    qui::end_group(ctx);
    qui::pop_id(ctx);
    prefs.unlit = index == 1;
}

void projection_quality_row(qui::Context& ctx, Project* project) {
    row_label(ctx, "Projection Quality", qui::Color_Id::Text);
    nodes::Node_Simulation* sim = project ? single_simulation(*project) : nullptr;
    if (!sim) {
        qui::draw_widget_text_color(ctx, qui::layout_next(ctx), "---", ctx.style.color(qui::Color_Id::Text_Dim),
                                    qui::Font_Id::Font, 0);
        return;
    }
    int64_t index = projection_quality_index(sim->projection_controls);
    if (qui::enumerator(ctx, "#projection_quality", index, projection_quality_names) & qui::CHANGED)
        sim->projection_controls = projection_quality_presets[size_t(index)];
}

void settings_window(qui::Context& ctx, const Viewport_View& view) {
    const qui::Style& st = ctx.style;
    Project* project = view.project;
    qui::draw_rect(ctx, {0, 0, 1000000, 1000000}, st.color(qui::Color_Id::Viewport_Widget));
    qui::layout(ctx, {Unit(0), Unit(1)}, {});
    qui::push_layout(ctx, qui::layout_next(ctx));
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(6));
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit(qui::Size_Id::Divider));
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small_Bold));

    qui::layout(ctx, {Unit(0)}, {Unit(1)});
    qui::layout_next(ctx);
    // The values keep their width while the labels have their least; in a
    // narrower column the values keep their first letters and the labels
    // theirs, and narrower still each label goes above its value.
    const int32_t spacing = st.size(qui::Size_Id::Spacing_X);
    const int32_t value_least = settings_value_least(ctx);
    const int32_t body = qui::current_layout(ctx).body.w;
    const Unit row = Unit(-(st.size(qui::Size_Id::Menu_Item_Height) - 6));
    if (qui::names_beside_values(ctx, body, value_least, spacing)) {
        const int32_t value_w =
            qui::beside_names_width(ctx, qui::unit_to_i32(ctx, Unit(settings_value_width)), spacing, 0, value_least);
        qui::layout(ctx, {Unit(0), Unit(-value_w)}, {row});
    } else {
        qui::layout(ctx, {Unit(0)}, {row});
    }

    row_label(ctx, "Render Quality", qui::Color_Id::Text);
    int64_t quality = 0;
    for (quality = 0; quality < int64_t(VIEWPORT_QUALITY_PRESETS.size()); ++quality)
        if (VIEWPORT_QUALITY_PRESETS[size_t(quality)] == view.preferences.viewport_quality) break;
    if (quality == int64_t(VIEWPORT_QUALITY_PRESETS.size())) quality = -1;
    if (qui::enumerator(ctx, "#render_quality", quality, render_quality_names) & qui::CHANGED)
        view.preferences.viewport_quality = VIEWPORT_QUALITY_PRESETS[size_t(quality)];

    view_mode_row(ctx, view.preferences);
    projection_quality_row(ctx, project);

    row_label(ctx, "Render Shapes", qui::Color_Id::Text);
    bool no_project = false;
    qui::checkbox(ctx, "###render_shapes", project ? project->settings.show_shapes : no_project);

    graph::Node* camera_node = project ? get_current_camera(*project) : nullptr;
    auto* camera = graph::node_cast<nodes::Node_Camera>(camera_node);
    const bool is_default = !camera || camera_node == project->default_camera;
    row_label(ctx, "Lock Camera", is_default ? qui::Color_Id::Text_Dim : qui::Color_Id::Text);
    bool no_camera = false;
    qui::checkbox(ctx, "###lock_camera", camera ? camera->locked : no_camera, is_default ? qui::DISABLED : 0);

    qui::layout(ctx, {Unit(0)}, {Unit(1)});
    qui::layout_next(ctx);
    qui::pop_font(ctx);
    qui::pop_size(ctx, 2);
    // Ends the nested layout and hands its extent to the window, which
    // sizes itself to it.
    qui::layout_end_column(ctx);
}

}  // namespace

int64_t projection_quality_index(const nodes::Projection_Controls& c) {
    for (size_t i = 0; i < projection_quality_presets.size(); ++i)
        if (std::memcmp(&projection_quality_presets[i], &c, sizeof c) == 0) return int64_t(i);
    return -1;
}

void ui_viewport_handle_manipulator_change(qui::Context& ctx, overlay::Overlay_Context* ov, const graph::Node* active) {
    // The mode the toggle brings back.
    static int64_t prev = overlay::GIZMO_MOVE;
    const auto has = [&](int64_t mode) { return active && overlay::node_has_manipulator(active->info->type, mode); };
    const auto set_mode = [&](int64_t mode) {
        if (!ov) return;
        ov->gizmo_mode = mode;
        for (overlay::Manipulator& m : ov->manipulators) {
            m.parts = {};
            m.center = false;
        }
    };
    if (qui::performed_shortcut(ctx, "switch-to-manipulator-move")) {
        if (has(overlay::GIZMO_MOVE)) set_mode(overlay::GIZMO_MOVE);
    } else if (qui::performed_shortcut(ctx, "switch-to-manipulator-rotate")) {
        // A light's target handle turns nothing: rotate is refused while it is the active part.
        const bool light_target = ov && !ov->manipulators.empty() &&
                                  (ov->manipulators.front().kind == overlay::KIND_DIR_LIGHT ||
                                   ov->manipulators.front().kind == overlay::KIND_SPOT_LIGHT) &&
                                  ov->manipulators.front().active_part == 1;
        if (has(overlay::GIZMO_ROTATE) && !light_target) set_mode(overlay::GIZMO_ROTATE);
    } else if (qui::performed_shortcut(ctx, "switch-to-manipulator-scale")) {
        if (has(overlay::GIZMO_SCALE)) set_mode(overlay::GIZMO_SCALE);
    } else if (qui::performed_shortcut(ctx, "toggle-viewport-manipulators")) {
        if (!ov) return;
        if (ov->gizmo_mode != overlay::GIZMO_HIDDEN) {
            prev = ov->gizmo_mode;
            ov->gizmo_mode = overlay::GIZMO_HIDDEN;
        } else {
            ov->gizmo_mode = prev;
        }
    }
}

void ui_viewport(qui::Context& ctx, const Viewport_View& view, Rect panel) {
    BEGIN_BLOCK("UI: Viewport");
    const qui::Style& st = ctx.style;
    Preferences& prefs = view.preferences;

    qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
    const Rect cell = qui::layout_next(ctx);
    qui::layout_push_next(ctx, cell);
    qui::layout_push_next(ctx, panel);
    ui_viewport_menu_bar(ctx, view);
    // The notice replaces everything below the menu bar; commands performed
    // meanwhile stay for a frame that shows the scene.
    if (ui_viewport_errors(ctx, view.project)) return;

    ui_viewport_widget(ctx, view);
    const Rect image = ctx.last_rect;
    qui::push_clip_rect(ctx, image, true, qui::SQUARE);
    qui::layout_push_next(ctx, image);
    qui::layout_begin_column(ctx, Unit(qui::Size_Id::Content_Padding_X), Unit(qui::Size_Id::Content_Padding_Y));
    // The right column takes its designed width where the image has it
    // beside the switcher, less in a narrow viewport; while it holds the
    // settings' labels and values at their least (or each label above its
    // value) it shows, narrower it gives up its place to the image.
    qui::Window* switcher_window = floating_window(ctx, "##floating-left");
    const int32_t gap = st.size(qui::Size_Id::Spacing_X);
    const int32_t left_w =
        prefs.show_viewport_manipulator_switcher
            ? std::max(st.size(qui::Size_Id::Tool_Button_Size) + st.size(qui::Size_Id::Scrollbar_Size),
                       switcher_window->rect.w)
            : 0;
    const int32_t full_w = right_column_width(ctx);
    const Rect body = qui::current_layout(ctx).body;
    int32_t room = body.w - left_w - 2 * gap;
    // Nor does it cover the camera gizmo in the image's bottom-left corner
    // where the two would meet (a short image pushes the gizmo beside the
    // switcher, up into the column's height).
    const Rect gizmo = camera_gizmo_area(ctx, view, image);
    if (gizmo.w > 0) {
        int32_t column_bottom = body.y + floating_window(ctx, "##floating-right1")->panel.content_size[1];
        if (prefs.show_viewport_stats)
            column_bottom += st.size(qui::Size_Id::Padding_Y) +
                             floating_window(ctx, "##floating-right2")->panel.content_size[1];
        if (gizmo.y < column_bottom) room = std::min(room, body.x + body.w - (gizmo.x + gizmo.w) - gap);
    }
    const int32_t right_w = std::min(full_w, std::max(1, room));
    const bool right_column = right_w >= settings_least_width(ctx);
    // Below its last row the column keeps the image's padding.
    const int32_t bottom = image.y + image.h - st.size(qui::Size_Id::Content_Padding_Y);
    // A window shorter than its content scrolls; shorter than two scroll
    // bar widths it could not show its bar, and gives up its place.
    const int32_t least = 2 * st.size(qui::Size_Id::Scrollbar_Size);
    qui::layout(ctx, {Unit(-std::max(1, left_w)), Unit(0), Unit(-right_w)}, {});

    qui::push_color(ctx, qui::Color_Id::Widget, st.color(qui::Color_Id::Viewport_Widget));
    const Rect left = qui::layout_next(ctx);
    switcher_window->rect.x = left.x;
    switcher_window->rect.y = left.y;
    // Its buttons down to the image's bottom at most, scrolling there: the
    // room below it is the window's bounds while it is fitted.
    const int32_t switcher_room = bottom - left.y;
    const bool switcher_fits = switcher_window->panel.content_size[1] <= switcher_room || switcher_room >= least;
    if (prefs.show_viewport_manipulator_switcher && switcher_fits) {
        const Rect bounds = ctx.window_bounds;
        ctx.window_bounds = {left.x, left.y, std::max(0, bounds.x + bounds.w - left.x), std::max(0, switcher_room)};
        if (qui::begin_window(ctx, "##floating-left", {left.x, left.y}, {0, 0}, switcher_flags)) {
            switcher(ctx, view.overlay);
            qui::end_window(ctx);
        }
        ctx.window_bounds = bounds;
    }
    qui::pop_color(ctx);

    qui::layout_next(ctx);
    Rect anchor = qui::layout_next(ctx);
    if (prefs.show_viewport_settings && right_column) {
        qui::Window* w = floating_window(ctx, "##floating-right1");
        if (place_column_window(*w, anchor, bottom, least)) {
            anchor.y += w->rect.h + st.size(qui::Size_Id::Padding_Y);
            if (qui::begin_window(ctx, "##floating-right1", {w->rect.x, w->rect.y}, {w->rect.w, w->rect.h},
                                  column_window_flags)) {
                settings_window(ctx, view);
                qui::end_window(ctx);
            }
        }
    }

    qui::push_color(ctx, qui::Color_Id::Widget, st.color(qui::Color_Id::Viewport_Widget));
    qui::Window* stats = floating_window(ctx, "##floating-right2");
    if (prefs.show_viewport_stats && right_column && place_column_window(*stats, anchor, bottom, least) &&
        qui::begin_window(ctx, "##floating-right2", {stats->rect.x, stats->rect.y}, {stats->rect.w, stats->rect.h},
                          column_window_flags)) {
        ui_viewport_stats(ctx, view.simulator);
        qui::end_window(ctx);
    }
    qui::pop_color(ctx);

    ui_viewport_handle_manipulator_change(ctx, view.overlay, active_node(view.project));
    qui::layout_end_column(ctx);
    qui::pop_clip(ctx);
}

}  // namespace pyrelith
