/*
 * Builds the timeline's rows for each node of the graph and then runs the keys area beside them.
 * ui_timeline_main empties the lists of the last frame, and node_rows filters a node's automated
 * parameters by the search text, draws its special rows and calls parameter_row, which ends in
 * ui_timeline_lane. The curve editor, input and playhead follow, because they work on what the
 * rows have listed. Menus do not remove automations themselves: they queue node ids and parameter
 * indices, which are applied as the last step before the panel closes.
 */
#include "main/editor/timeline/timeline.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/types.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/node_details/bounds_window.hpp"
#include "main/editor/timeline/lane_rows.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/editor/node_details/parameters_options.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/shell/node_ui_registry.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/composite/reorderable.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <cmath>

namespace pyrelith {

namespace {

using qui::Unit;

constexpr qui::Window_Flags panel_flags = qui::NO_PADDING | qui::NO_HORIZONTAL_SCROLLBAR;
constexpr qui::Window_Flags popup_flags = qui::menu_window_flags;
constexpr qui::Widget_Flags toggle_flags = qui::NO_BACKGROUND | qui::HAND_CURSOR | qui::SQUARE | qui::ALIGN_CENTER;

// Fills the next row from the clip's left edge across the clip, or across
// the name column only in curve-editor mode so that the curves show.
void draw_row_background(qui::Context& ctx, qui::Color_Id color, const Timeline_Context& tc) {
    // Only peeks at the cell, so the caller still has to consume it, and the background has to be
    // drawn before the row's own widgets.
    const qui::Rect row = qui::layout_peek(ctx);
    const qui::Rect clip = ctx.clip_stack.empty() ? row : ctx.clip_stack.back();
    const int32_t w = tc.curve_editor_mode ? lane_px(ctx, tc.name_column_width) : clip.w;
    qui::draw_rect(ctx, {clip.x, row.y, w, row.h}, ctx.style.color(color));
}

// Call this only once begin_window has returned true. The matching end_menu_rows takes back the
// spacing and also closes the window that the caller opened.
void begin_menu_rows(qui::Context& ctx) {
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
    qui::layout(ctx, {Unit(qui::Size_Id::Width)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);
}
void end_menu_rows(qui::Context& ctx) {
    qui::pop_size(ctx);
    qui::end_window(ctx);
}

void make_active(graph::Graph_Context& graph, graph::Node& node) {
    graph.active_node_id = node.id;
    // Brings the node to the front unless it is there already. With the counter at 7 and the node
    // at 3, both become 8; a second call then changes nothing, so the counter does not grow with
    // repeated clicks.
    if (node.z_index != graph.z_counter) node.z_index = ++graph.z_counter;
}

int component_count(const graph::Node& node, int64_t param_idx) {
    return graph::get_parameter_component_count(node, param_idx);
}

// A kind that fails both this test and is_vector gets the "Unsupported type" row in parameter_row.
bool is_scalar(graph::Value_Kind kind) {
    return kind == graph::Value_Kind::F64 || kind == graph::Value_Kind::Bool || kind == graph::Value_Kind::Enum;
}
bool is_vector(graph::Value_Kind kind) { return graph::numeric_components(kind) >= 2; }

// Sets lanes 0 .. n-1 of every automated parameter of the node (or of one
// parameter) visible or not; Shift first hides every lane of the graph.
void set_visible(graph::Graph_Context& graph, graph::Node& node, int64_t only_param, bool visible, bool shift) {
    // Hiding comes first, since it also clears the lanes that are about to be set. A negative
    // only_param stands for all automated parameters of the node.
    if (shift) hide_all_lanes(graph);
    for (auto& [idx, automation] : node.parameter_automation) {
        if (only_param >= 0 && idx != only_param) continue;
        const int n = component_count(node, idx);
        for (int c = 0; c < n && c < 4; ++c) automation.lanes[size_t(c)].visible = visible;
    }
}

// True when there is nothing to check, so a node without automations passes. node_rows therefore
// tests for automations first, and parameter_row asks only about a parameter that has one.
bool all_visible(const graph::Node& node, int64_t only_param) {
    for (const auto& [idx, automation] : node.parameter_automation) {
        if (only_param >= 0 && idx != only_param) continue;
        const int n = component_count(node, idx);
        for (int c = 0; c < n && c < 4; ++c)
            if (!graph::is_component_visible(node, idx, c)) return false;
    }
    return true;
}

// References bundled for the row functions, valid only while the rows are drawn. The graph
// reference must not be kept for the later steps of the frame, where a command may replace the
// graph.
struct Frame {
    qui::Context& ctx;
    Timeline_View& view;
    Timeline_Context& tc;
    graph::Graph_Context& graph;
};

// The animated backplate's frames as a bar that moves its first frame.
void backplate_row(Frame& f, nodes::Node_Camera& camera) {
    qui::Context& ctx = f.ctx;
    const qui::Rect row = qui::layout_peek(ctx);
    draw_row_background(ctx, qui::Color_Id::Background2, f.tc);
    qui::layout_next(ctx);
    const int32_t divider = ctx.style.size(qui::Size_Id::Divider);
    qui::push_layout(ctx, {row.x, row.y + divider, row.w, std::max(0, row.h - 2 * divider)});
    qui::layout(ctx, {Unit(62), Unit(0)}, {Unit(0)}, true);
    qui::label(ctx, "Backplate", qui::Color_Id::Text);
    const std::string_view file = camera.backplate_filename;
    // Shows the file name without its folders: "shots/a/plate" becomes "plate", and a name without
    // a slash is shown whole.
    const size_t slash = file.find_last_of('/');
    qui::label(ctx, slash == std::string_view::npos ? file : file.substr(slash + 1), qui::Color_Id::Dimmer);
    qui::pop_layout(ctx);

    const double fps = camera.backplate_frame_rate.value;
    // Without a positive frame rate there is no time to place frames at.
    if (!(fps > 0) || !std::isfinite(fps)) return;
    const qui::Rect lane = get_lane_rect(ctx, f.tc, row);
    qui::push_clip_rect(ctx, lane, true, qui::SQUARE);
    const double s = ctx.style.scale, pps = f.tc.pixels_per_second;
    // The bar is placed by whole frames, not before 0: a first frame of 12.4 at 24 fps starts at
    // 12 / 24 = 0.5 s, and 48 frames make it 2 s long.
    const double t0 = std::max(0.0, std::round(camera.backplate_first_frame.value)) / fps;
    const double d = double(f.view.ops.backplate_frame_count(file)) / fps;
    auto x_of = [&](double t) { return lane.x + qui::to_px(t * pps * s - f.tc.scroll_x); };
    const int32_t inset = lane_px(ctx, 4);
    const qui::Rect bar{x_of(t0), lane.y + inset, std::max(0, x_of(t0 + d) - x_of(t0)),
                        std::max(0, lane.h - 2 * inset)};
    qui::draw_rect_rounded(ctx, bar, with_alpha(ctx.style.color(qui::Color_Id::Dynamic_Accent), 0.2),
                           ctx.style.size(qui::Size_Id::Corner_Radius), qui_renderer::All_Corners);
    const qui::Widget_Result r = qui::update_widget(ctx, qui::get_id_string(ctx, "#animation_region"), bar, 0);
    // Turns the mouse's movement into frames: 10 pixels at 100 pixels per second and scale 1 are
    // 0.1 s, or 2.4 frames at 24 fps. The fraction is kept in the value and rounded only for
    // drawing; rounding here would lose slow drags that move less than half a frame at a time.
    if (r & qui::HELD)
        camera.backplate_first_frame.value =
            std::max(0.0, camera.backplate_first_frame.value + std::round(fps) * ctx.io.mouse_delta[0] / s / pps);
    qui::pop_clip(ctx);
}

// The modulator's three outputs over time, one row each.
void modulator_rows(Frame& f, graph::Node& node) {
    qui::Context& ctx = f.ctx;
    static constexpr std::string_view axis[3] = {"X", "Y", "Z"};
    // Taller rows for the plots. The layout call at the end of the function returns to the normal
    // height for the rows that follow.
    qui::layout(ctx, {}, {Unit(40)}, false);
    const double s = ctx.style.scale, pps = f.tc.pixels_per_second;
    for (int c = 0; c < 3; ++c) {
        const qui::Rect row = qui::layout_peek(ctx);
        draw_row_background(ctx, qui::Color_Id::Background2, f.tc);
        qui::layout_next(ctx);
        const int32_t divider = ctx.style.size(qui::Size_Id::Divider);
        std::string& text = f.tc.lanes_scratch.text;
        text = "Output ";
        text += axis[c];
        qui::push_layout(ctx, {row.x, row.y + divider, row.w, std::max(0, row.h - 2 * divider)});
        qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
        qui::label(ctx, text, qui::Color_Id::Text);
        qui::pop_layout(ctx);

        qui::Rect lane = get_lane_rect(ctx, f.tc, row);
        const qui::Rect clip = ctx.clip_stack.empty() ? lane : ctx.clip_stack.back();
        // Plain overlap test of the lane and the clip. A row scrolled out of view has already
        // taken its place in the layout, so skipping it here saves only the sampling, which calls
        // the node once for each plotted point.
        const bool visible = lane.x < clip.x + clip.w && clip.x < lane.x + lane.w && lane.y < clip.y + clip.h &&
                             clip.y < lane.y + lane.h;
        if (!visible) continue;
        lane.h += lane_px(ctx, 1);
        qui::draw_rect(ctx, lane, ctx.style.color(qui::Color_Id::Background4));
        qui::push_clip_rect(ctx, lane, true, qui::SQUARE);
        const int32_t mid = lane.y + lane.h / 2;
        qui::draw_line_dashed(ctx, {lane.x, mid}, {lane.x + lane.w, mid}, ctx.style.color(qui::Color_Id::Dimmer), 3, 3);
        const qui_renderer::Color color = ctx.style.color(qui::Color_Id::Dynamic_Accent);
        qui::Point prev{};
        // One sample for each 3 pixels, both ends included where the width allows: a lane 600 wide
        // takes 201 samples and draws 200 segments. The first sample has no predecessor and only
        // sets prev.
        for (int32_t x = lane.x; x <= lane.x + lane.w; x += 3) {
            const double t = (x - lane.x + f.tc.scroll_x) / pps / s;
            const double v = node.vtable->modulator_output(&node, t)[size_t(c)];
            // An output of 1 lies at the top of the lane, 0 on the dashed middle line and -1 at
            // the bottom. Values outside that range are cut off by the clip.
            const qui::Point p{x, lane.y + qui::to_px((1 - v) * 0.5 * lane.h)};
            if (x != lane.x) qui::draw_line_aa(ctx, prev, p, color);
            prev = p;
        }
        qui::pop_clip(ctx);
    }
    qui::layout(ctx, {}, {Unit(qui::Size_Id::Height)}, false);
}

void parameter_menu(Frame& f, graph::Node& node, int64_t p) {
    qui::Context& ctx = f.ctx;
    if (!qui::begin_window(ctx, "parameter_menu", {}, {}, popup_flags)) return;
    begin_menu_rows(ctx);
    const qui::Widget_Flags item = qui::SQUARE | qui::HAND_CURSOR;
    if (qui::menu_item(ctx, "Select All Keys", {}, {}, item) & qui::LEFT_CLICK) {
        // Cleared first, so that the selection ends up with this parameter's keys alone. The -1
        // takes the place of a component index and covers all lanes of the parameter.
        f.tc.selection.selected.clear();
        ui_timeline_select_all_keys_for_param(f.tc.selection, node, p, -1);
    }
    // Only noted here, because the bounds window has to be opened after the menu's window has
    // ended, at the level where parameter_row draws it.
    bool open_bounds = false;
    if (qui::menu_item(ctx, "Set Bounds", {}, {}, item) & qui::LEFT_CLICK) open_bounds = true;
    if (qui::menu_item(ctx, "Show Parameter", {}, {}, item) & qui::LEFT_CLICK) {
        make_active(f.graph, node);
        node_details::Parameter_Focus& focus = f.view.parameter_focus;
        focus.scroll = true;
        focus.param_idx = p;
        focus.time = ctx.current_time;
    }
    // The frame's lists still point at this automation: removed after the
    // playhead pass.
    if (qui::menu_item(ctx, "Remove From Timeline", {}, {}, item) & qui::LEFT_CLICK)
        f.tc.pending_removals.push_back({node.id, p});
    end_menu_rows(ctx);
    if (open_bounds) node_details::open_bounds_window(ctx);
}

// Draws one automated parameter in one of three forms: a scalar is a single lane, a vector is a
// tree node with a lane for each component, and other kinds get a text. The menu and the bounds
// window come last for all three, within the parameter's id, so that they match the popup opened
// above.
void parameter_row(Frame& f, graph::Node& node, int64_t p, std::span<const qui::Search_Range> match) {
    qui::Context& ctx = f.ctx;
    Timeline_Context& tc = f.tc;
    graph::Automation& automation = node.parameter_automation.at(p);
    const graph::Value_Kind kind = node.info->parameters[size_t(p)].kind;

    qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(p)));
    qui::layout(ctx, {Unit(0)}, {}, true);
    draw_row_background(ctx, qui::Color_Id::Background2, tc);
    const qui::Rect row = qui::layout_peek(ctx);
    const int32_t c20 = lane_px(ctx, 20);
    // The two toggles take the last 40 scaled pixels. In a row 200 wide at scale 1 the label gets
    // 0 to 160, the enable toggle 160 to 180 and the visibility toggle 180 to 200, in line with
    // the lanes' last two columns.
    const qui::Rect label_cell{row.x, row.y, std::max(0, row.w - 2 * c20), row.h};
    const qui::Rect enable_cell{row.x + row.w - 2 * c20, row.y, c20, row.h};
    const qui::Rect visible_cell{row.x + row.w - c20, row.y, c20, row.h};
    const bool hovered = qui::is_mouse_over(ctx, row);

    // Called after the row's cell has been consumed, because it places its own cell over the row.
    // A disabled parameter shows the toggle without the mouse too, so that its state can be seen.
    auto enable_toggle = [&] {
        if (hovered || automation.disabled) {
            qui::layout_push_next(ctx, enable_cell);
            qui::icon_toggle_button(ctx, "##disabled", automation.disabled, "timeline_enabled", "timeline_disabled",
                                    toggle_flags);
            qui::tooltip_text(ctx, "Toggles whether the timeline effects this parameter");
        }
    };

    if (is_scalar(kind)) {
        // The lane of a scalar has no tree node to open the menu, as the vector form has, so the
        // right click is handled here.
        if (hovered && ctx.io.mouse_released.has(qui::Mouse_Button::Right)) qui::open_popup(ctx, "parameter_menu");
        ui_timeline_lane(ctx, f.view, node, p, 0, {}, match);
        enable_toggle();
    } else if (is_vector(kind)) {
        const int n = component_count(node, p);
        // Takes the row out of the layout; the tree node and the toggles are then given their
        // cells by hand.
        qui::layout_next(ctx);
        qui::push_color(ctx, qui::Color_Id::Text, ctx.style.color(qui::Color_Id::Text_Dim));
        const bool open =
            qui::treenode(ctx, graph::get_parameter_label(node, p), {}, true, match, label_cell, "parameter_menu");
        qui::pop_color(ctx);
        enable_toggle();
        // A copy that the button flips and that is written back only on a click. With X and Y
        // shown and Z hidden it starts as false, so one click shows all three and the next hides
        // them.
        bool visible = all_visible(node, p);
        if (hovered || visible) {
            qui::layout_push_next(ctx, visible_cell);
            const qui::Widget_Result r = qui::icon_toggle_button(ctx, "##visible", visible, "timeline_hidden",
                                                                 "timeline_visible", toggle_flags);
            if (r & qui::SUBMITTED)
                set_visible(f.graph, node, p, visible, ctx.io.modifiers.has(qui::Modifier_Key::Shift));
            qui::tooltip_text(ctx, "Toggles whether this parameter's components are visible on the curve editor");
        }
        if (open) {
            std::vector<std::string_view>& labels = tc.lanes_scratch.sublabels;
            labels.clear();
            for (const std::string& l : graph::get_parameter_sublabels(node, p)) labels.push_back(l);
            // These lanes get their labels by component index and no search ranges, since the
            // match belongs to the parameter's own label above.
            for (int c = 0; c < n; ++c) {
                draw_row_background(ctx, qui::Color_Id::Background3, tc);
                ui_timeline_lane(ctx, f.view, node, p, c, labels, {});
            }
            qui::layout(ctx, {}, {Unit(qui::Size_Id::Height)}, false);
            qui::end_treenode(ctx);
        }
    } else {
        qui::layout_next(ctx);
        std::string& text = tc.lanes_scratch.text;
        text = "Unsupported type '";
        const graph::Type_Id generic = graph::get_parameter_generic_typeid(node, p);
        // Not every parameter has a generic type, so the name is read only when there is one.
        text += generic ? generic->name : std::string_view("nil");
        text += "'";
        qui::push_layout(ctx, label_cell);
        qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
        qui::label(ctx, text, qui::Color_Id::Text);
        qui::pop_layout(ctx);
        if (hovered && ctx.io.mouse_released.has(qui::Mouse_Button::Right)) qui::open_popup(ctx, "parameter_menu");
        enable_toggle();
    }

    parameter_menu(f, node, p);
    node_details::set_bounds_window(ctx, &node, p);
    qui::pop_id(ctx);
}

enum class Special : uint8_t { None, Export, Import, Camera, Modulator };

// The special rows the node is listed for, in curve-editor mode none.
bool has_special_rows(const Frame& f, const graph::Node& node) {
    if (f.tc.curve_editor_mode) return false;
    if (graph::node_is<nodes::Node_Export_Particles>(&node) || graph::node_is<nodes::Node_Export_VDB>(&node) ||
        graph::node_is<nodes::Node_Render>(&node))
        return true;
    if (const auto* imp = graph::node_cast<nodes::Node_Import>(&node)) {
        // An Import node counts only with an asset that has animations and one of them chosen; a
        // negative index means none.
        const nodes::Import_Asset* a = imp->asset;
        return a && a->curr_anim_index >= 0 && !a->animations.empty();
    }
    if (const auto* cam = graph::node_cast<nodes::Node_Camera>(&node))
        return cam->use_back_plate && cam->animated_backplate;
    return node.vtable && node.vtable->modulator_output && f.view.preferences.show_modulator_output;
}

void special_rows(Frame& f, graph::Node& node) {
    qui::Context& ctx = f.ctx;
    if (!f.tc.curve_editor_mode) {
        // Passes addresses of the node's own values, so a drag in the row edits the node directly.
        // The limit is 0 for the particle and VDB exports, and a frame count for Render nodes.
        auto region_row = [&](graph::Integer& first, graph::Integer& count, graph::Integer& stride, double limit) {
            auto* sim = graph::find_first_node_recursive<nodes::Node_Simulation>(&node);
            return ui_timeline_curve_export_node(ctx, f.view, sim,
                                                 {&first.value, &count.value, &stride.value, limit});
        };
        if (auto* n = graph::node_cast<nodes::Node_Export_Particles>(&node))
            region_row(n->first_frame, n->num_frames, n->stride_frames, 0);
        else if (auto* v = graph::node_cast<nodes::Node_Export_VDB>(&node))
            region_row(v->first_frame, v->num_frames, v->stride_frames, 0);
        else if (auto* r = graph::node_cast<nodes::Node_Render>(&node)) {
            double limit = std::round(r->unbounded_num_frames.value);
            // A flipbook cannot show more frames than it has cells: with 8 by 8 cells and 100
            // frames the limit is 64.
            if (r->export_mode == nodes::Export_Image_Mode::Flipbook)
                limit = std::min(limit, std::round(r->sizes.flipbook_col_row[0].value) *
                                            std::round(r->sizes.flipbook_col_row[1].value));
            region_row(r->first_frame, r->unbounded_num_frames, r->stride_frames, limit);
            // Uses the rectangle of the row just drawn, so nothing may be drawn in between.
            qui_onboarding::add_rect_rect(f.view.tour_anchors, "timeline/first_export_image_region",
                                          ctx.last_rect, true);
        } else if (auto* imp = graph::node_cast<nodes::Node_Import>(&node)) {
            if (const std::optional<double> ratio = import_frame_ratio(f.graph, *imp)) {
                const double r = *ratio;
                const double n = import_animation_frames(*imp);
                // The row counts in simulation frames, while the node stores animation frames.
                // With a ratio of 2, 50 animation frames, an offset of 10 and a duration offset of
                // -10, the bar starts at 20 and is (50 - 10) * 2 = 80 long.
                double start = imp->frame_offset * r;
                double length = std::max(1.0, imp->duration_offset + n) * r;
                double stride = 1;
                const auto* sim = single_enabled_simulation(f.graph);
                if (ui_timeline_curve_export_node(ctx, f.view, sim, {&start, &length, &stride, 0}) &
                    qui::CHANGED) {
                    // The inverse of the conversion above: 80 / 2 - 50 gives -10 again. It is done
                    // only on a change, so a duration that was raised to the one-frame minimum for
                    // display is not written back just by being drawn.
                    imp->frame_offset = start / r;
                    imp->duration_offset = length / r - n;
                }
            }
        }
    }
    if (auto* cam = graph::node_cast<nodes::Node_Camera>(&node); cam && cam->use_back_plate && cam->animated_backplate)
        backplate_row(f, *cam);
    if (!f.tc.curve_editor_mode && node.vtable && node.vtable->modulator_output &&
        f.view.preferences.show_modulator_output)
        modulator_rows(f, node);
}

void node_menu(Frame& f, graph::Node& node) {
    qui::Context& ctx = f.ctx;
    if (!qui::begin_window(ctx, "node_context_menu", {}, {}, popup_flags)) return;
    begin_menu_rows(ctx);
    const qui::Widget_Flags item = qui::SQUARE | qui::HAND_CURSOR;
    if (qui::menu_item(ctx, "Show Node Details", {}, {}, item) & qui::LEFT_CLICK) make_active(f.graph, node);
    if (qui::menu_item(ctx, "Select All Keys", {}, {}, item) & qui::LEFT_CLICK) {
        // Cleared once before the loop, so that the keys of the node's parameters add up to one
        // selection.
        f.tc.selection.selected.clear();
        for (const auto& [idx, automation] : node.parameter_automation)
            ui_timeline_select_all_keys_for_param(f.tc.selection, node, idx, -1);
    }
    // Import, VDB export and Render nodes get no remove entry. For the others the node's id is
    // queued with -1 in place of a parameter index.
    const bool removable = !graph::node_is<nodes::Node_Import>(&node) && !graph::node_is<nodes::Node_Export_VDB>(&node) &&
                           !graph::node_is<nodes::Node_Render>(&node);
    if (removable && (qui::menu_item(ctx, "Remove From Timeline", {}, {}, item) & qui::LEFT_CLICK))
        f.tc.pending_removals.push_back({node.id, -1});
    end_menu_rows(ctx);
}

void node_rows(Frame& f, graph::Node& node) {
    qui::Context& ctx = f.ctx;
    Timeline_Context& tc = f.tc;
    Timeline_Lanes_Scratch& scratch = tc.lanes_scratch;

    qui::layout(ctx, {Unit(0)}, {}, true);
    const qui::Rect peek = qui::layout_peek(ctx);
    // Each node registers an item, also when it shows no row, because the reorder step is given
    // the whole node list and its items have to line up with it. A node without a row registers
    // the cell it would have had, without consuming it.
    auto register_item = [&](qui::Rect r) {
        ctx.last_rect = {0, r.y, r.x + r.w, r.h};
        qui_reorderable::update_item(ctx);
    };
    if (node.disabled || !node.info) {
        register_item(peek);
        return;
    }

    scratch.params.clear();
    scratch.range_ends.clear();
    scratch.ranges.clear();
    for (const auto& [idx, automation] : node.parameter_automation) {
        // An automation may name a parameter that the node's type does not have. It is left out
        // here, before its index is used to read the parameter's description.
        if (idx < 0 || idx >= node.info->parameter_count) continue;
        if (!tc.search_text.empty()) {
            const qui::Search_Match m = qui::search_match(graph::get_parameter_label(node, idx), tc.search_text);
            if (!m.matched) continue;
            scratch.ranges.insert(scratch.ranges.end(), m.ranges.begin(), m.ranges.end());
        }
        scratch.params.push_back(idx);
        // The match ranges of all listed parameters share one array, and this stores where each
        // one's part ends. Parameters with 2, 0 and 1 ranges give the ends 2, 2 and 3, so the
        // second has an empty part and the third has only entry 2.
        scratch.range_ends.push_back(scratch.ranges.size());
    }
    if (scratch.params.empty() && !has_special_rows(f, node)) {
        register_item(peek);
        return;
    }

    const Node_Ui_Registry& ui_registry = f.view.node_ui_registry;
    // The lanes, bars and plots drawn under this node read Dynamic_Accent, so they all take the
    // node's colour until the matching pop.
    qui::push_color(ctx, qui::Color_Id::Dynamic_Accent,
                    qui_graph_nodes::get_node_color(ctx, ui_registry.node_ui_info, node));
    qui::push_id_raw(ctx, qui::get_id_int(ctx, node.id));
    qui_graph_nodes::node_icon_id(ui_registry, node, false, scratch.icon);
    qui::push_size(ctx, qui::Size_Id::Treenode_Indent, Unit(28));

    const qui::Rect row = qui::layout_next(ctx);
    const int32_t c20 = lane_px(ctx, 20);
    const qui::Rect label_cell{row.x, row.y, std::max(0, row.w - 2 * c20), row.h};
    const bool hovered = qui::is_mouse_over(ctx, row);
    const bool open = qui::treenode(ctx, qui_graph_nodes::node_label(node), scratch.icon, true, {}, label_cell,
                                    "node_context_menu");
    if (open) {
        const bool automated = !node.parameter_automation.empty();
        // True only when each automation of the node is disabled. In a mixed state the toggle
        // starts as false, so the first click disables all of them and the next enables all.
        bool disabled = automated;
        for (const auto& [idx, a] : node.parameter_automation) disabled = disabled && a.disabled;
        if (automated && (disabled || hovered)) {
            qui::layout_push_next(ctx, {row.x + row.w - 2 * c20, row.y, c20, row.h});
            if (qui::icon_toggle_button(ctx, "##node_disabled", disabled, "timeline_enabled", "timeline_disabled",
                                        toggle_flags) &
                qui::SUBMITTED)
                for (auto& [idx, a] : node.parameter_automation) a.disabled = disabled;
            qui::tooltip_text(ctx, "Toggles whether all the parameters for this node are effected by the timeline");
        }
        bool visible = automated && all_visible(node, -1);
        if (automated && (visible || hovered)) {
            qui::layout_push_next(ctx, {row.x + row.w - c20, row.y, c20, row.h});
            if (qui::icon_toggle_button(ctx, "##node_visible", visible, "timeline_hidden", "timeline_visible",
                                        toggle_flags) &
                qui::SUBMITTED)
                set_visible(f.graph, node, -1, visible, ctx.io.modifiers.has(qui::Modifier_Key::Shift));
            qui::tooltip_text(ctx, "Toggles whether all the parameters for this node are visible on the curve editor");
        }

        special_rows(f, node);

        // The lists are read by index: a row's lane may call into code that
        // formats into the same scratch, never into these lists.
        for (size_t i = 0; i < scratch.params.size(); ++i) {
            // A part begins where the one before it ends, and the first begins at 0.
            const size_t begin = i == 0 ? 0 : scratch.range_ends[i - 1];
            const std::span<const qui::Search_Range> match(scratch.ranges.data() + begin,
                                                           scratch.range_ends[i] - begin);
            parameter_row(f, node, scratch.params[i], match);
        }
        qui::layout(ctx, {}, {Unit(qui::Size_Id::Height)}, false);
        qui::end_treenode(ctx);
    }
    qui::pop_size(ctx);
    // Outside the open branch, so that a collapsed node has its menu too, but before the pop,
    // because the popup's id belongs to the node.
    node_menu(f, node);
    qui::pop_id(ctx);
    qui::pop_color(ctx);
    // Registers the heading row only, after the children, whose widgets have moved last_rect in
    // the meantime.
    register_item(row);
}

}  // namespace

// Runs one frame of the timeline: reset after a graph change, rows, keys area, removals. The order
// matters, since the rows fill lists of pointers that the keys area reads and that a removal would
// leave dangling.
void ui_timeline_main(qui::Context& ctx, Timeline_View& view) {
    Project& project = view.project;
    Timeline_Context& tc = view.timeline;

    // Key ids are addresses: a replaced graph may reuse them for other keys.
    if (project.graph_generation != tc.selection_graph_generation) {
        tc.selection.selected.clear();
        tc.selection.touched.clear();
        tc.selection.box_base.clear();
        tc.selection.pressed = tc.selection.dragging = false;
        tc.selection_snapshot.clear();
        tc.shown_keys.clear();
        tc.curve_editor_lanes.clear();
        tc.selected_key_lanes.clear();
        tc.selected_key_lanes_prev.clear();
        tc.pending_removals.clear();
        tc.pending_delete_selected_keys = false;
        tc.curve_editor_axis_node = nullptr;
        tc.curve_editor_axis_param = -1;
        // Remembered so that the reset runs once for each new graph and selections survive from
        // then on.
        tc.selection_graph_generation = project.graph_generation;
    }

    const qui::Rect area = qui::layout_peek(ctx);
    ctx.last_rect = area;
    qui::begin_panel(ctx, "main", panel_flags);
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
    const int32_t name_w = lane_px(ctx, tc.name_column_width);
    // The name column ends where the keys area begins, so that the toggles
    // at its right end stay clear of the divider and the keys.
    qui::layout(ctx, {Unit(-name_w)}, {Unit(0)}, true);
    qui::layout_begin_column(ctx, Unit(), Unit());
    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Height)}, true);

    // The rows append to these lists, so they start empty each frame; otherwise lanes and keys
    // would pile up or outlast what they point to.
    tc.curve_editor_lanes.clear();
    tc.shown_keys.clear();
    qui_selection::begin_items(ctx, tc.selection);

    const qui::Rect column = qui::layout_peek(ctx);
    // Covers the name column only, so that drags among the keys do not reorder nodes. The height
    // is kept at 1 or more for an area that has collapsed.
    qui_reorderable::begin(ctx, "#timeline_reorderable", {column.x, column.y, name_w, std::max(1, area.h)});
    {
        Frame f{ctx, view, tc, *project.graph};
        for (size_t i = 0; i < f.graph.nodes.size(); ++i) node_rows(f, *f.graph.nodes[i]);
        // Moves nodes only after the loop, which walks the same list by index and would otherwise
        // skip or repeat one.
        qui_reorderable::end_and_move(ctx, std::span<graph::Node*>(f.graph.nodes));
    }
    qui::layout_end_column(ctx);
    qui::pop_size(ctx);

    const qui::Panel& panel = *ctx.panel_stack.back();
    // Known only now that the rows are laid out: content higher than the area is reported to the
    // keys area.
    const bool overflows = panel.content_size[1] > area.h;
    const qui::Rect keys = timeline_keys_area_begin(ctx, tc, area, overflows);
    if (tc.curve_editor_mode) ui_timeline_curve_editor(ctx, view, keys);
    timeline_keys_area_input(ctx, view, keys);
    ui_timeline_playhead(ctx, view, keys);
    // Removals asked for by the rows' menus and the commands wait until
    // nothing of this frame points into the automation any more. The graph
    // is looked up again: a command of this frame may have replaced it.
    if (project.graph && (!tc.pending_removals.empty() || tc.pending_delete_selected_keys)) {
        timeline_apply_pending_removals(*project.graph, tc);
        // What this frame listed may point at what was just freed; the next
        // frame lists again.
        tc.shown_keys.clear();
        tc.curve_editor_lanes.clear();
    }
    qui::end_panel(ctx, panel_flags);
}

}  // namespace pyrelith
