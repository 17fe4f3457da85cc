// The keys area of the timeline: selection with the rubber band, dragging
// and scaling selected keys in time, wheel zoom, panning, follow-playhead,
// the empty-space menu, the status-bar hints and the timeline's commands.

#include "main/editor/timeline/key_view.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/modulation.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"
#include "qui/composite/status_bar.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace pyrelith {

namespace {

using qui::Modifier_Key;
using qui::Modifiers;
using qui::Mouse_Button;
using qui::Mouse_Buttons;

// Limits for a single wheel step: however far the wheel turned, the zoom changes by at most a
// factor of ten either way.
constexpr double zoom_factor_min = 0.1;
constexpr double zoom_factor_max = 10;
// In pixels. It keeps the scale factor calm close to the pivot: with the mouse 5 pixels away after
// moving 4, the plain ratio would be 5, while with the floor it is 60 / 56, about 1.07.
constexpr double scale_min_distance = 60;

int32_t scaled(const qui::Context& ctx, double n) {
    return std::max<int32_t>(1, int32_t(std::lround(n * ctx.style.scale)));
}

// Lets `std::unique` drop repeated pointers; two different keys with equal contents are not the
// same key.
bool same_key(const curve::Key* a, const curve::Key* b) { return key_id(a) == key_id(b); }

// Reused by every frame's walks.
std::vector<curve::Key*>& scratch_keys() {
    // Shared by dragging and by the view commands, so the contents last only until the next user
    // fills it. Do not keep the reference across a call to a function that uses it too.
    static std::vector<curve::Key*> keys;
    return keys;
}

// The wheel's anchor: the mouse, or where it was pressed while the wheel
// is emulated with the left and middle buttons.
std::array<int32_t, 2> wheel_anchor(const qui::Io& io) {
    // The button sets are compared as a whole, so with a further button held the current mouse
    // position is used.
    if (io.use_scroll_wheel_emulation && io.mouse_down == Mouse_Buttons{Mouse_Button::Left, Mouse_Button::Middle})
        return io.mouse_pressed_pos;
    return io.mouse_pos;
}

void add_hints(qui_status_bar::Status_Bar& status_bar, bool curve_mode, bool over_key) {
    qui_status_bar::Status_Bar* bar = &status_bar;
    if (over_key) {
        qui_status_bar::add_item(bar, "Shift+Click", "Move Horizontally");
        qui_status_bar::add_item(bar, "Ctrl+Shift+Click", "Move Vertically");
        qui_status_bar::add_item(bar, "Shift+Alt+Click", "Scale Horizontally");
    } else {
        qui_status_bar::add_item(bar, "Shift+Click", "Create New Key");
        qui_status_bar::add_item(bar, "Ctrl+Click", "Select Multiple");
    }
    qui_status_bar::add_item(bar, "Ctrl+MouseWheel", "Zoom Horizontally");
    qui_status_bar::add_item(bar, "MiddleClick", "Pan");
    if (curve_mode) qui_status_bar::add_item(bar, "Ctrl+Shift+MouseWheel", "Zoom Vertically");
}

void drag_selected_keys(qui::Context& ctx, Timeline_Context& tc, qui::Rect keys) {
    const qui::Io& io = ctx.io;
    if (!tc.selection.dragging) {
        // Ends the scaling mode together with the drag, so that the next drag starts as a plain
        // move.
        tc.scaling_keys = false;
        return;
    }
    // This combination is the vertical move, so the times stay untouched here.
    if (io.modifiers == Modifiers{Modifier_Key::Ctrl, Modifier_Key::Shift}) return;
    // The modifiers held at the press decide, and the flag stays set until the drag ends. Letting
    // go of the keys halfway does not turn the scaling into a move.
    if (tc.selection.press_modifiers == Modifiers{Modifier_Key::Shift, Modifier_Key::Alt}) tc.scaling_keys = true;

    std::vector<curve::Key*>& selected = scratch_keys();
    timeline_selected_shown_keys(tc, selected);
    if (selected.empty()) return;
    const double scale = ctx.style.scale;
    if (!tc.scaling_keys) {
        // Only this frame's mouse movement is applied, and the keys themselves carry the sum. 30
        // pixels at a scale of 1.5 and 100 pixels per second move them by 0.2 s.
        timeline_move_keys(selected, double(io.mouse_delta[0]) / scale / tc.pixels_per_second);
        return;
    }
    ctx.io.mouse_cursor = qui::Mouse_Cursor::Horizontal_Resize;
    const curve::Key* pivot = timeline_scale_pivot(selected);
    // The pivot in pixels from the left edge of the keys area, the same origin as the mouse
    // distance below. At 2 s, 100 pixels per second, scale 1 and a scroll of 50 it is 150; a mouse
    // 270 pixels into the area is then 120 away.
    const double pivot_x = std::trunc(pivot->position * tc.pixels_per_second * scale - tc.scroll_x);
    const double distance = double(io.mouse_pos[0] - keys.x) - pivot_x;
    timeline_scale_keys(selected, distance, double(io.mouse_delta[0]));
}

void empty_space_menu(qui::Context& ctx, qui::Rect keys) {
    const qui::Io& io = ctx.io;
    // Opens only when no widget is active or hovered, so a right click on a key leaves the field
    // to that key's own menu.
    if (io.mouse_released == Mouse_Buttons{Mouse_Button::Right} && ctx.active_id == 0 && ctx.hover_id == 0 &&
        qui::is_mouse_over(ctx, keys))
        qui::open_popup(ctx, "#empty_space_context");
    if (!qui::begin_window(ctx, "#empty_space_context", {0, 0}, {0, 0}, qui::menu_window_flags)) return;
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(0));
    qui::layout(ctx, {qui::Unit(qui::Size_Id::Width)}, {qui::Unit(qui::Size_Id::Menu_Item_Height)});
    for (std::string_view command : {"paste", "select-all"})
        qui::menu_item_shortcut_with_label(ctx, command, qui::get_command_label(ctx, command), {},
                                           qui::HAND_CURSOR | qui::SQUARE);
    qui::pop_size(ctx);
    qui::end_window(ctx);
}

void go_to_key(Project& project, const Timeline_Context& tc, bool next) {
    const double now = project.play_position;
    bool found = false;
    double best = 0;
    for (const curve::Key* k : tc.shown_keys) {
        const double t = k->position;
        // The comparisons are strict, so the key under the playhead is passed over and repeated
        // jumps make progress. With keys at 1, 2, 2 and 3 s and the playhead at 2, next goes to 3
        // and previous to 1. The list is in drawing order, not time order, hence the full search.
        if (next ? !(t > now) : !(t < now)) continue;
        if (!found || (next ? t < best : t > best)) best = t, found = true;
    }
    // A play position that is not a valid time goes to 0 even without a key.
    set_play_position(project, found ? best : project.play_position);
    graph::update_graph(*project.graph, project.play_position);
}

// The commands that act on the keys: only while the lanes are the active
// panel, and only the first performed of them in a frame.
void key_commands(qui::Context& ctx, Project& project, Timeline_Context& tc, double mouse_time) {
    static constexpr std::string_view commands[] = {"delete", "cut", "copy", "paste", "select-all", "search"};
    graph::Graph_Context& graph = *project.graph;
    for (std::string_view command : commands) {
        if (!qui::performed_shortcut(ctx, command)) continue;
        if (command == "delete") {
            // Only a request. The keys must outlive this call, because `view_commands` runs next
            // and still follows the pointers in `shown_keys`.
            tc.pending_delete_selected_keys = true;
        } else if (command == "cut") {
            // The copy is taken now, while the keys still exist; the removal follows later.
            copy_selected_keys(ctx, graph, tc.selection);
            tc.pending_delete_selected_keys = true;
        } else if (command == "copy") {
            copy_selected_keys(ctx, graph, tc.selection);
        } else if (command == "paste") {
            paste_keys(ctx, graph, tc.selection, mouse_time);
        } else if (command == "select-all") {
            // Clearing first drops ids of keys that are gone. The walk covers the whole graph, not
            // just the lanes on screen, and -1 stands for all lanes of a parameter.
            tc.selection.selected.clear();
            for (graph::Node* node : graph.nodes)
                if (node)
                    for (const auto& entry : node->parameter_automation)
                        ui_timeline_select_all_keys_for_param(tc.selection, *node, entry.first, -1);
        } else {
            qui::perform_shortcut(ctx, "search-timeline");
        }
        break;
    }
}

void view_commands(qui::Context& ctx, Timeline_View& view, qui::Rect keys) {
    Project& project = view.project;
    Timeline_Context& tc = view.timeline;
    Preferences& preferences = view.preferences;
    // Unlike the key commands, these do not need the lanes to be the active panel, and more than
    // one may run in a frame.
    if (qui::performed_shortcut(ctx, "reset-curve-editor-zoom")) tc.scroll_y = 0, tc.zoom_y = 1;
    if (qui::performed_shortcut(ctx, "reset-timeline-zoom")) {
        tc.scroll_x = 0, tc.scroll_y = 0;
        tc.pixels_per_second = timeline_default_pixels_per_second, tc.zoom_y = 1;
    }
    std::vector<curve::Key*>& list = scratch_keys();
    if (qui::performed_shortcut(ctx, "fit-timeline-view-to-all")) {
        // The shared list still holds the pointers of an earlier use. It is emptied once before
        // the loop, which gathers the keys of all nodes.
        list.clear();
        for (const graph::Node* node : project.graph->nodes)
            if (node) graph::get_all_keys(*node, -1, list);
        timeline_fit_view(ctx, tc, list, keys.w, tc.curve_editor_mode, true);
    }
    if (qui::performed_shortcut(ctx, "fit-timeline-view-to-selected")) {
        // Fits to the selected keys on screen, whereas the command above takes in the whole graph.
        timeline_selected_shown_keys(tc, list);
        timeline_fit_view(ctx, tc, list, keys.w, tc.curve_editor_mode, true);
    }
    if (qui::performed_shortcut(ctx, "toggle-curve-editor")) tc.curve_editor_mode = !tc.curve_editor_mode;
    if (qui::performed_shortcut(ctx, "toggle-timeline-frame-units"))
        preferences.use_frame_units = !preferences.use_frame_units;
    if (qui::performed_shortcut(ctx, "toggle-loop")) toggle_loop(project);
    if (qui::performed_shortcut(ctx, "go-to-next-key")) go_to_key(project, tc, true);
    if (qui::performed_shortcut(ctx, "go-to-previous-key")) go_to_key(project, tc, false);
    if (qui::performed_shortcut(ctx, "toggle-timeline-sync"))
        preferences.sync_timeline_to_sim = !preferences.sync_timeline_to_sim;
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

void timeline_selected_shown_keys(const Timeline_Context& tc, std::vector<curve::Key*>& out) {
    out.clear();
    for (curve::Key* k : tc.shown_keys)
        if (qui_selection::is_selected(tc.selection, key_id(k))) out.push_back(k);
    // A key can be registered more than once in a pass, and moving it twice would double its step.
    // Sorting by address brings the repeats together for `unique`, so the result is not in time
    // order and callers have to search for the earliest key themselves.
    std::sort(out.begin(), out.end(), [](const curve::Key* a, const curve::Key* b) { return key_id(a) < key_id(b); });
    out.erase(std::unique(out.begin(), out.end(), same_key), out.end());
}

void timeline_selected_graph_keys(const graph::Graph_Context& graph, const Key_Selection& selection,
                                  std::vector<curve::Key*>& out) {
    out.clear();
    // Spares the walk over the graph when nothing can match. No removal of repeats is needed
    // below, since each key is owned by a single lane.
    if (selection.selected.empty()) return;
    for (const graph::Node* node : graph.nodes) {
        if (!node) continue;
        for (const auto& [idx, automation] : node->parameter_automation)
            for (const graph::Lane& lane : automation.lanes)
                for (const auto& key : lane.keys)
                    if (qui_selection::is_selected(selection, key_id(key.get()))) out.push_back(key.get());
    }
}

double timeline_time_at_x(const qui::Context& ctx, const Timeline_Context& tc, qui::Rect keys, double x) {
    // Undoes the mapping from time to pixels. With the area at x 200, a scroll of 50, 100 pixels
    // per second and a scale of 2, x 350 gives 200 / 100 / 2 = 1 s. Positions left of time 0 give
    // negative results.
    return (x - keys.x + tc.scroll_x) / tc.pixels_per_second / ctx.style.scale;
}

void timeline_fit_view(const qui::Context& ctx, Timeline_Context& tc, std::span<curve::Key* const> keys, int32_t width,
                       bool values, bool times) {
    if (keys.size() < 2) return;
    double tmin = keys[0]->position, tmax = tmin, vmin = keys[0]->value, vmax = vmin;
    for (const curve::Key* k : keys) {
        tmin = std::min(tmin, k->position), tmax = std::max(tmax, k->position);
        vmin = std::min(vmin, k->value), vmax = std::max(vmax, k->value);
    }
    // A zero span has no zoom that fits it: that axis stays as it is.
    if (values && vmax - vmin > 0 && std::isfinite(vmax - vmin)) {
        // Values from 0.2 to 0.7 give a scroll of 0.3 and a zoom of 2, so the span of 0.5 fills
        // the height.
        tc.scroll_y = 1 - vmax;
        tc.zoom_y = 1 / (vmax - vmin);
    }
    if (times && tmax - tmin > 0 && std::isfinite(tmax - tmin)) {
        const double scale = ctx.style.scale;
        const int32_t h2 = ctx.style.size(qui::Size_Id::Height) / 2;
        // Half a widget height is kept free on either side so that the outermost keys are not cut,
        // and the scrollbar's width is taken off. Times 2 to 12 s in 970 usable pixels give 97
        // pixels per second at scale 1.
        const double usable = double(width) - 2.0 * h2 - ctx.style.size(qui::Size_Id::Scrollbar_Size);
        tc.pixels_per_second = std::max(1.0, usable / (tmax - tmin) / scale);
        // Puts the earliest key half a widget height in from the left. The lower limit is the one
        // `timeline_keys_area_input` enforces as well.
        tc.scroll_x = std::max(tc.pixels_per_second * tmin * scale - h2,
                               -double(ctx.style.size(qui::Size_Id::Padding_X)));
    }
}

double timeline_wheel_zoom_factor(double delta, double divisor) {
    // With a divisor of 300, a delta of 120 zooms by 1.4 and one of -120 by 0.6; -300 would give 0
    // and is held at 0.1. The NaN test is separate because `std::clamp` would let NaN through.
    const double f = delta / divisor + 1;
    if (std::isnan(f)) return 1;
    return std::clamp(f, zoom_factor_min, zoom_factor_max);
}

void timeline_move_keys(std::span<curve::Key* const> keys, double dt) {
    if (!std::isfinite(dt)) return;
    for (const curve::Key* k : keys)
        if (k->position + dt < 0) dt = -k->position;
    for (curve::Key* k : keys) k->position += dt;
}

// The earliest key, the first in the list when several share that time, or null for an empty list.
curve::Key* timeline_scale_pivot(std::span<curve::Key* const> keys) {
    curve::Key* pivot = nullptr;
    for (curve::Key* k : keys)
        if (!pivot || k->position < pivot->position) pivot = k;
    return pivot;
}

void timeline_scale_keys(std::span<curve::Key* const> keys, double distance, double dx) {
    const curve::Key* pivot = timeline_scale_pivot(keys);
    if (!pivot) return;
    const double d = std::max(distance, scale_min_distance);
    // The mouse came from d - dx pixels right of the pivot; from the pivot
    // or beyond it on the left there is no ratio to scale by.
    const double from = d - dx;
    if (!(from > 0)) return;
    const double factor = d / from;
    if (!std::isfinite(factor)) return;
    const double p = pivot->position;
    // The pivot maps onto itself, so it stays the earliest key and the fixed point for the next
    // frame. With a distance of 120 after moving 20, the factor is 1.2; a pivot at 1 s then sends
    // a key at 3 s to 3.4 s.
    for (curve::Key* k : keys) k->position = (k->position - p) * factor + p;
}

// ---------------------------------------------------------------- the keys area

qui::Rect timeline_keys_area_begin(qui::Context& ctx, Timeline_Context& tc, qui::Rect area, bool content_overflows) {
    // Keeps the finished set of the last pass readable while this pass fills a new one. Call it
    // once per pass: a second call would replace the finished set with a partly filled one.
    std::swap(tc.selected_key_lanes, tc.selected_key_lanes_prev);
    tc.selected_key_lanes.clear();

    const int32_t divider = ctx.style.size(qui::Size_Id::Divider);
    const int32_t names = scaled(ctx, tc.name_column_width);
    qui::Rect keys{area.x + names + divider, area.y, 0, area.h};
    const int32_t right = area.x + area.w - (content_overflows ? ctx.style.size(qui::Size_Id::Scrollbar_Size) : 0);
    // An area 1000 wide at x 0, with names of 200, a divider of 1 and a scrollbar of 10, leaves
    // 789 for the keys. A panel narrower than its name column gives 0, not a negative width.
    keys.w = std::max(0, right - keys.x);
    qui::draw_rect(ctx, {area.x + names, area.y, divider, area.h}, ctx.style.color(qui::Color_Id::Divider));
    return keys;
}

// Runs after the keys were drawn, since it relies on `shown_keys` and on the hover and active ids
// of this pass. Scroll and zoom are changed first and then brought into range, and dragging and
// the commands come after that, so they divide by a valid zoom.
void timeline_keys_area_input(qui::Context& ctx, Timeline_View& view, qui::Rect keys) {
    Project* project = &view.project;
    Timeline_Context& tc = view.timeline;
    if (!project->graph) return;
    qui::Io& io = ctx.io;
    const double scale = ctx.style.scale;
    // The panel's clip as the lanes area left it: presses inside it make the
    // lanes the active panel.
    const qui::Rect panel_clip = ctx.clip_stack.empty() ? qui::Rect{0, 0, io.window_size[0], io.window_size[1]}
                                                        : ctx.clip_stack.back();
    qui::Panel* panel = ctx.panel_stack.empty() ? nullptr : ctx.panel_stack.back();

    // Wheel: horizontal scroll, and zoom about the anchor.
    if (qui::is_mouse_wheel_zoom_target(ctx, keys)) {
        tc.scroll_x -= io.scroll_delta[0];
        const bool zoom_mods =
            io.modifiers == Modifiers{Modifier_Key::Ctrl} || (io.modifiers.empty() && tc.curve_editor_mode);
        const int32_t dy = io.scroll_delta[1];
        if (zoom_mods && dy != 0) {
            const double old_zoom = tc.pixels_per_second;
            const double new_zoom = std::max(1.0, old_zoom * timeline_wheel_zoom_factor(dy, 300));
            const double d = double(wheel_anchor(io)[0] - keys.x);
            // Keeps the time under the anchor in place. At 100 pixels per second, a scroll of 50
            // and an anchor 150 pixels in, the anchor lies at 2 s; zooming to 140 sets the scroll
            // to 130, and (130 + 150) / 140 is 2 again.
            tc.scroll_x = (new_zoom / old_zoom) * (tc.scroll_x + d) - d;
            tc.pixels_per_second = new_zoom;
        }
    }

    if (qui::is_mouse_over(ctx, keys)) {
        if (io.mouse_pressed == Mouse_Buttons{Mouse_Button::Middle}) tc.panning = true;
        add_hints(view.status_bar, tc.curve_editor_mode, ctx.hover_id != 0);
    }
    // Stands outside the mouse-over test, so a pan that began in the area goes on beyond its edge
    // until the set of held buttons changes.
    if (tc.panning) {
        if (io.mouse_down != Mouse_Buttons{Mouse_Button::Middle}) tc.panning = false;
        else tc.scroll_x -= io.mouse_delta[0];
    }

    if (view.follow_playhead && project->playing)
        tc.scroll_x = project->play_position * tc.pixels_per_second * scale - std::floor(keys.w / 2);

    const double min_scroll = -double(ctx.style.size(qui::Size_Id::Padding_X));
    // The negated comparisons are also true for NaN, so a broken scroll or zoom returns to its
    // lower limit here.
    if (!(tc.scroll_x >= min_scroll)) tc.scroll_x = min_scroll;
    if (!(tc.pixels_per_second >= 1)) tc.pixels_per_second = 1;
    tc.pixels_per_second = std::min(tc.pixels_per_second, timeline_max_pixels_per_second);
    tc.zoom_y = std::isnan(tc.zoom_y) ? 1 : std::clamp(tc.zoom_y, curve_editor_min_zoom_y, curve_editor_max_zoom_y);

    drag_selected_keys(ctx, tc, keys);

    // The rubber band; keys inside it select themselves when they register
    // in the next pass.
    qui::push_clip_rect(ctx, keys, true, qui::SQUARE);
    qui_selection::end_items(ctx, tc.selection);
    qui::pop_clip(ctx);

    empty_space_menu(ctx, keys);

    // Comes before the test below, so the click that activates the panel already counts for
    // commands of the same frame.
    if (panel && qui::is_mouse_over(ctx, panel_clip) && qui::any_button_pressed(io))
        io.shortcuts.active_panel = panel;
    if (panel && io.shortcuts.active_panel == panel)
        key_commands(ctx, *project, tc, timeline_time_at_x(ctx, tc, keys, io.mouse_pos[0]));
    view_commands(ctx, view, keys);
}

}  // namespace pyrelith
