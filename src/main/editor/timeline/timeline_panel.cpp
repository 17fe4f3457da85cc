// The Timeline panel's frame: transport row, play position, search and the
// mode toggles, the scroll bar, the ruler with the loop region; then the
// lanes area, after which every lane's keys go back into time order.

#include "main/editor/timeline/timeline.hpp"
#include "main/editor/timeline/timeline_time.hpp"

#include "graph/node.hpp"
#include "main/editor/node_details/parameters_options.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/format.hpp"
#include "qui/widgets/graphs.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pyrelith {

namespace {

using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using Looping = nodes::Simulation_Looping_Mode;
namespace tt = timeline_time;

// Flat: no background and no highlight, only the icon's own state colours.
constexpr qui::Widget_Flags flat = qui::NO_BACKGROUND | qui::NO_HIGHLIGHT | qui::HAND_CURSOR;

int32_t sz(const qui::Context& ctx, Size_Id id) { return ctx.style.size(id); }
int32_t px(const qui::Context& ctx, double n) { return std::max(1, int32_t(std::lround(n * ctx.style.scale))); }

// The format among `format` and those with fewer decimals ("%.3f" down to
// "%.0f") whose text of `seconds` is at most `room` pixels wide in `font`;
// "%.0f" when none is. A narrow box shows the time rounded rather than cut
// to its ellipsis.
const char* seconds_format_fitting(const char* format, double seconds, const qui_renderer::Font* font, int32_t room) {
    static constexpr std::array<const char*, 4> formats = {"%.3f", "%.2f", "%.1f", "%.0f"};
    size_t i = 0;
    while (i + 1 < formats.size() && std::strcmp(formats[i], format) != 0) ++i;
    for (; font && i + 1 < formats.size(); ++i) {
        qui::Frame_Text text;
        text.format_number(formats[i], seconds);
        if (qui::text_width_font(text.view(), font) <= room) break;
    }
    return formats[i];
}

qui_renderer::Color with_alpha(qui_renderer::Color c, double factor) {
    c.a = uint8_t(std::clamp(std::lround(c.a * factor), 0l, 255l));
    return c;
}

nodes::Node_Simulation* sole_simulation(const Project& project) { return single_enabled_simulation(*project.graph); }

// The largest key time of any lane of any node (disabled ones too), at least 0.
double last_key_time(const graph::Graph_Context& graph) {
    double last = 0;
    for (const graph::Node* n : graph.nodes) {
        if (!n) continue;
        for (const auto& [index, automation] : n->parameter_automation)
            for (const graph::Lane& lane : automation.lanes)
                for (const auto& key : lane.keys) last = std::max(last, key->position);
    }
    return last;
}

void sort_all_lanes(graph::Graph_Context& graph) {
    // NaN times go last: the order stays strict, so the sort stays in bounds.
    const auto earlier = [](const std::unique_ptr<curve::Key>& a, const std::unique_ptr<curve::Key>& b) {
        const bool na = std::isnan(a->position), nb = std::isnan(b->position);
        return na != nb ? nb : a->position < b->position;
    };
    for (graph::Node* n : graph.nodes) {
        if (!n) continue;
        for (auto& [index, automation] : n->parameter_automation)
            for (graph::Lane& lane : automation.lanes)
                // Lanes are nearly always in order already: checked first.
                if (lane.keys.size() >= 2 && !std::is_sorted(lane.keys.begin(), lane.keys.end(), earlier))
                    std::sort(lane.keys.begin(), lane.keys.end(), earlier);
    }
}

void numberbox_context_popup(qui::Context& ctx, const Preferences& preferences) {
    if (!qui::begin_window(ctx, "#numberbox_context", {0, 0}, {0, 0}, qui::menu_window_flags)) return;
    qui::push_size(ctx, Size_Id::Spacing_Y, Unit(0));
    qui::layout(ctx, {Unit(Size_Id::Width)}, {Unit(Size_Id::Menu_Item_Height)});
    qui::menu_item_shortcut_with_label(ctx, "toggle-timeline-frame-units",
                                       preferences.use_frame_units ? "Use Seconds" : "Use Frames");
    qui::pop_size(ctx);
    qui::end_window(ctx);
}

void transport_buttons(qui::Context& ctx, qui_onboarding::Anchors& anchors, const Project& project) {
    qui_onboarding::add_rect_rect(anchors, "timeline/transport_controls", qui::layout_peek(ctx), false);
    qui::begin_hgroup(ctx, 5);
    if (qui::button(ctx, "##reset", "reset_timeline", flat) & qui::SUBMITTED)
        qui::perform_shortcut(ctx, ctx.io.modifiers == qui::Modifiers{qui::Modifier_Key::Shift} ? "hard-reset" : "reset");
    qui_onboarding::add_rect_rect(anchors, "timeline/reset", ctx.last_rect, false);
    qui::tooltip_shortcut(ctx, "reset");
    if (qui::button(ctx, "##prev-key", "timeline_prev_key", flat) & qui::SUBMITTED)
        qui::perform_shortcut(ctx, "go-to-previous-key");
    qui::tooltip_shortcut(ctx, "go-to-previous-key");
    // The Export tab plays its own frames: the project's play state stays.
    const qui::Widget_Flags play_flags = flat | (project.viewport_tab == 2 ? qui::DISABLED : 0);
    if (qui::button(ctx, "##play/pause", project.playing ? "pause_timeline" : "play_timeline", play_flags) &
        qui::SUBMITTED)
        qui::perform_shortcut(ctx, "pause");
    qui_onboarding::add_rect_rect(anchors, "timeline/play_pause", ctx.last_rect, false);
    qui::tooltip_shortcut(ctx, "pause");
    if (qui::button(ctx, "##next-key", "timeline_next_key", flat) & qui::SUBMITTED)
        qui::perform_shortcut(ctx, "go-to-next-key");
    qui::tooltip_shortcut(ctx, "go-to-next-key");
    if (qui::button(ctx, "##step", "move_forward", flat) & qui::SUBMITTED) qui::perform_shortcut(ctx, "step-once");
    qui::tooltip_shortcut(ctx, "step-once");
    qui::end_group(ctx);
}

void loop_toggle(qui::Context& ctx, Project& project, const nodes::Node_Simulation* sim) {
    bool loop = project.settings.loop;
    if (qui::icon_toggle_button(ctx, "##toggle_loop", loop, "loop_timeline", "loop_timeline_active", flat) &
        qui::CHANGED)
        toggle_loop(project);
    const Rect r = ctx.last_rect;
    qui::tooltip_shortcut(ctx, "toggle-loop");
    if (!sim || sim->looping_mode == Looping::No_Looping) return;
    const qui::Color_Id id =
        sim->looping_mode == Looping::Loop_Simulation ? qui::Color_Id::Node_Simulation : qui::Color_Id::Attention;
    const qui_renderer::Color color = ctx.style.color(id);
    if (color == qui_renderer::Color{}) return;
    const int32_t p = px(ctx, 13);
    qui::draw_widget_icon_color(ctx, {r.x + r.w - p, r.y, p, p}, "pin", color);
}

void loop_settings_menu(qui::Context& ctx, Timeline_View& view, nodes::Node_Simulation* sim) {
    Project& project = view.project;
    Rect cell = qui::layout_next(ctx);
    const int32_t sx = sz(ctx, Size_Id::Spacing_X);
    cell.x -= sx;
    cell.w += sx;
    qui::layout_push_next(ctx, cell);
    if (qui::button_icon(ctx, "loop_settings_dropdown", "scroll_down", flat) & qui::SUBMITTED)
        qui::toggle_dropdown_menu(ctx, "#loop_settings");
    if (!qui::dropdown_menu(ctx, "#loop_settings")) return;
    qui::layout(ctx, {Unit(120)}, {Unit(Size_Id::Menu_Item_Height)});
    const auto header = [&](std::string_view text) { qui::button(ctx, text, {}, qui::DISABLED | qui::SQUARE); };
    const auto checked = [](bool on) { return on ? "check_button" : "blank"; };
    header("Timeline");
    // The gap under "Loop" is a divider's height.
    qui::push_size(ctx, Size_Id::Spacing_Y, Unit(sz(ctx, Size_Id::Divider)));
    if (qui::menu_item(ctx, "Loop", {}, checked(project.settings.loop)) & qui::SUBMITTED)
        toggle_loop(project);
    qui::pop_size(ctx);
    if (sim) {
        header("Simulation");
        if (qui::menu_item(ctx, "Loop##sim", {}, checked(sim->looping_mode == Looping::Loop_Simulation)) &
            qui::SUBMITTED)
            sim->looping_mode =
                sim->looping_mode == Looping::Loop_Simulation ? Looping::No_Looping : Looping::Loop_Simulation;
        if (qui::menu_item(ctx, "Repeat", {}, checked(sim->looping_mode == Looping::Repeat_Simulation)) &
            qui::SUBMITTED)
            sim->looping_mode =
                sim->looping_mode == Looping::Repeat_Simulation ? Looping::No_Looping : Looping::Repeat_Simulation;
        if (qui::menu_item(ctx, "Time Controls", {}, "timecontrol") & qui::SUBMITTED) {
            graph::Graph_Context& g = *project.graph;
            g.active_node_id = sim->id;
            if (g.z_counter != sim->z_index) sim->z_index = ++g.z_counter;
            view.parameter_focus.tab = "Time Control";
        }
    }
    qui::end_menu(ctx);
}

// The play position in the unit the box does not show.
void alt_time_unit_label(qui::Context& ctx, const Timeline_View& view, const nodes::Node_Simulation* sim) {
    const Project& project = view.project;
    const qui::Widget w = qui::widget(ctx, "#alt_time_unit", qui::HAND_CURSOR);
    if (w.result & qui::LEFT_CLICK) qui::perform_shortcut(ctx, "toggle-timeline-frame-units");
    if (w.result & qui::RIGHT_CLICK) qui::open_popup(ctx, "#numberbox_context");
    const int32_t sx = sz(ctx, Size_Id::Spacing_X);
    const Rect cell{w.rect.x, w.rect.y, w.rect.w + 2 * sx, w.rect.h};
    qui_onboarding::add_rect_rect(view.tour_anchors, "timeline/play_position",
                                  {w.rect.x, w.rect.y, w.rect.w + px(ctx, 60), w.rect.h}, false);

    // The number shows whole (seconds with fewer decimals where the cell is
    // narrow), and its unit beside it only where both fit: a number cut to
    // its ellipsis before a whole unit says nothing.
    const qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font_Small);
    const int32_t room = cell.w - 2 * sz(ctx, Size_Id::Padding_X);
    char number[64];
    const char* unit = "s";
    if (view.preferences.use_frame_units || !sim) {
        const char* format = seconds_format_fitting(tt::adaptive_seconds_format(project.play_position),
                                                    project.play_position, font, room);
        std::snprintf(number, sizeof number, format, project.play_position);
    } else {
        std::snprintf(number, sizeof number, "%.0f", tt::frames_from_seconds(project.play_position, sim->timestep));
        unit = "f";
    }
    if (font && qui::text_width_font(number, font) + qui::text_width_font(unit, font) > room) unit = "";
    const bool lit = ctx.hover_id == w.id || ctx.active_id == w.id;
    const auto color = [&](qui::Color_Id id) { return ctx.style.color(id); };
    const int32_t advance = qui::draw_widget_text_color(
        ctx, cell, number, color(lit ? qui::Color_Id::Text : qui::Color_Id::Text_Dim), qui::Font_Id::Font_Small, 0);
    const Rect unit_rect{cell.x + advance, cell.y, std::max(0, cell.w - advance), cell.h};
    if (*unit)
        qui::draw_widget_text_color(ctx, unit_rect, unit, color(lit ? qui::Color_Id::Text_Dim : qui::Color_Id::Dimmer),
                                    qui::Font_Id::Font_Small, qui::NO_TRUNCATE);
    const int32_t cr = sz(ctx, Size_Id::Corner_Radius);
    qui::draw_border_rounded(ctx, {cell.x, cell.y, cell.w + cr, cell.h}, color(qui::Color_Id::Widget), cr,
                             qui_renderer::All_Corners);
    ctx.last_rect = w.rect;
    ctx.last_id = w.id;
    qui::tooltip_shortcut(ctx, "toggle-timeline-frame-units", "Toggle Between Seconds / Frames");
}

void top_left_box(qui::Context& ctx, Timeline_View& view, Rect box) {
    Project& project = view.project;
    Timeline_Context& tc = view.timeline;
    nodes::Node_Simulation* sim = sole_simulation(project);
    const int32_t sx = sz(ctx, Size_Id::Spacing_X), sy = sz(ctx, Size_Id::Spacing_Y);
    const Rect inner{box.x + sx, box.y + sy, box.w - 2 * sx, box.h - 2 * sy};
    qui::push_layout(ctx, inner);
    // The first row as wide as the box allows (a narrow name column, a large
    // UI scale): the transport and the play position always, the loop
    // toggle and its menu when they fit too, then the position in the other
    // unit; nothing is laid over its neighbour.
    const auto px_of = [&](int32_t units) { return qui::unit_to_i32(ctx, Unit(units)); };
    const int32_t transport_w = px_of(126), position_w = px_of(64);
    // A row too narrow for both at their width: the position box keeps its
    // width (room for its number) before the transport keeps its margins.
    // The five buttons narrow to their icons and the gap to a divider, and
    // only then the box narrows (rather than run over the transport).
    const bool squeezed = transport_w + sx + position_w > inner.w;
    const int32_t d = sz(ctx, Size_Id::Divider);
    const int32_t gap = squeezed ? d : sx;
    const int32_t icons_w = 5 * sz(ctx, Size_Id::Height) + 4 * d;
    const int32_t box_w = std::max(1, std::min(position_w, inner.w - std::min(transport_w, icons_w) - gap));
    int32_t used = transport_w + sx + position_w;
    const bool with_loop = used + px_of(25) + px_of(6) + 2 * sx <= inner.w;
    if (with_loop) used += px_of(25) + px_of(6) + 2 * sx;
    // The other unit's label takes what room is left, up to its width; the
    // fill cell that pushes it right exists only when there is room to spare
    // (its gap would otherwise push the row past the box by a few pixels).
    const int32_t room = inner.w - used - sx;
    const bool with_alt = room >= px_of(40);
    const int32_t alt_w = std::min(px_of(48), room);
    const bool with_fill = !squeezed && (!with_alt || room - alt_w > sx);
    Unit row[6];
    size_t n = 0;
    row[n++] = squeezed ? Unit(-std::max(1, inner.w - box_w - gap)) : Unit(126);
    if (with_loop) row[n++] = Unit(25), row[n++] = Unit(6);
    if (with_fill) row[n++] = Unit(0);
    if (with_alt) row[n++] = Unit(-alt_w);
    row[n++] = Unit(-box_w);
    const Unit row_h[] = {Unit(Size_Id::Height)};
    if (squeezed) qui::push_size(ctx, Size_Id::Spacing_X, Unit(Size_Id::Divider));
    qui::layout(ctx, std::span<const Unit>(row, n), row_h);

    transport_buttons(ctx, view.tour_anchors, project);
    if (with_loop) {
        loop_toggle(ctx, project, sim);
        loop_settings_menu(ctx, view, sim);
    }
    if (with_fill) qui::layout_next(ctx);  // the empty fill cell
    if (with_alt) alt_time_unit_label(ctx, view, sim);
    const uint64_t box_id = qui::get_id_string(ctx, "#play_position");
    double play_position = project.play_position;
    if (ui_time_number_box(ctx, view, "#play_position", &play_position, true, with_alt ? qui::ROUND_RIGHT : 0) &
        qui::CHANGED)
        set_play_position(project, play_position);
    if (squeezed) qui::pop_size(ctx);
    if (ctx.active_id == box_id && ctx.io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Right})
        qui::open_popup(ctx, "#numberbox_context");
    numberbox_context_popup(ctx, view.preferences);

    // The second row: the search box gives up width to the four toggles.
    const int32_t toggles_w = std::min(px_of(104), inner.w);
    const int32_t search_w = std::max(1, std::min(px_of(180), inner.w - toggles_w - 2 * sx));
    qui::layout(ctx, {Unit(-search_w), Unit(0), Unit(-std::max(1, toggles_w))}, {});
    if (qui::performed_shortcut(ctx, "search-timeline")) ctx.active_id = qui::get_id_ptr(ctx, &tc.search_text);
    qui::textbox(ctx, tc.search_text, "Search", qui::SEARCH_ICON | qui::CLEAR_BUTTON | qui::LIVE_UPDATE);
    qui::layout_next(ctx);  // the empty fill cell
    qui::begin_hgroup(ctx, 4);
    qui::icon_toggle_button(ctx, "##toggle_curve_editor", tc.curve_editor_mode, "curves_mode", "curves_mode_active",
                            flat);
    qui_onboarding::add_rect_rect(view.tour_anchors, "timeline/toggle_curve_editor", ctx.last_rect, false);
    qui::tooltip_shortcut(ctx, "toggle-curve-editor");
    qui::icon_toggle_button(ctx, "##toggle_autokey", view.preferences.timeline_autokey, "autokey_off", "autokey_on",
                            flat);
    qui::tooltip_shortcut(ctx, "toggle-timeline-autokey");
    qui::icon_toggle_button(ctx, "##toggle_timeline_desync", view.preferences.sync_timeline_to_sim, "sync_sim",
                            "sync_sim_active", flat);
    qui::tooltip_shortcut(ctx, "toggle-timeline-sync");
    qui::icon_toggle_button(ctx, "##toggle_follow", view.follow_playhead, "follow_playhead",
                            "follow_playhead_active", flat);
    qui::tooltip_shortcut(ctx, "toggle-follow-playhead");
    qui::end_group(ctx);
    qui::pop_layout(ctx);
}

void scroll_bar(qui::Context& ctx, const Project& project, Timeline_Context& tc, Rect row, int32_t visible_width) {
    const double s = ctx.style.scale;
    const int32_t pad_x = sz(ctx, Size_Id::Padding_X);
    const double last = last_key_time(*project.graph);
    const double content =
        std::trunc(last * tc.pixels_per_second * s - tc.scroll_x) + std::trunc(tc.scroll_x) + double(pad_x);

    tc.scroll_x += pad_x;  // the bar works on a scroll that starts at 0
    const uint64_t id = qui::get_id_string(ctx, "#scroller");
    qui::update_widget(ctx, id, row, 0);
    qui::Io& io = ctx.io;
    if (ctx.active_id == id) {
        tc.scroll_x = std::max(0.0, tc.scroll_x + io.mouse_delta[0]);
        // The pointer stays where it was pressed, so the drag never runs
        // out of screen.
        if (!io.use_mouse_compatibility_mode && io.set_mouse_pos) {
            io.mouse_cursor = qui::Mouse_Cursor::None;
            io.set_mouse_pos(io.udata, io.mouse_pressed_pos);
        }
    }
    const double total = std::max(tc.scroll_x + visible_width, content);
    qui::draw_rect(ctx, row, ctx.style.color(qui::Color_Id::Widget));
    if (total > 0) {
        const Rect thumb{row.x + int32_t(std::trunc(tc.scroll_x / total * row.w)), row.y,
                         int32_t(std::trunc(visible_width / total * row.w)), row.h};
        qui::draw_rect(ctx, thumb, ctx.style.color(qui::Color_Id::Widget_Highlight));
        qui::draw_widget_highlight(ctx, id, thumb, 0);
    }
    tc.scroll_x -= pad_x;
}

// Which part of the loop region a time hits: 1 start handle, 2 end handle
// (also on an exact tie), 3 inside, 0 nothing.
int64_t loop_region_hit(double t, double start, double end, double grab) {
    const double ds = std::fabs(t - start), de = std::fabs(t - end);
    if (std::min(ds, de) <= grab) return ds < de ? 1 : 2;
    return start <= t && t <= end ? 3 : 0;
}

void loop_region_tooltip(qui::Context& ctx, int64_t mode, double start, double end,
                         const nodes::Node_Simulation* sim) {
    char text[160];
    if (!sim) {
        if (mode == 1) std::snprintf(text, sizeof text, "Start: %f s", start);
        else if (mode == 2) std::snprintf(text, sizeof text, "End: %f s", end);
        else std::snprintf(text, sizeof text, "Start: %f s\nEnd: %f s", start, end);
    } else {
        // Whole frames printed from the double: a stored region far out
        // would not fit an int.
        const auto frames = [&](double t) { return std::trunc(tt::frames_from_seconds(t, sim->timestep)); };
        if (mode == 1) std::snprintf(text, sizeof text, "Start: %f s (%.0f f)", start, frames(start));
        else if (mode == 2) std::snprintf(text, sizeof text, "End: %f s (%.0f f)", end, frames(end));
        else
            std::snprintf(text, sizeof text, "Start: %f s (%.0f f)\nEnd: %f s (%.0f f)", start, frames(start), end,
                          frames(end));
    }
    qui::tooltip_text(ctx, text, {}, true);
}

qui::Widget_Result loop_region_row(qui::Context& ctx, const Timeline_View& view, std::string_view label,
                                   double* time) {
    qui::push_id_string(ctx, label);
    qui::layout(ctx, {Unit(60), Unit(120)}, {Unit(Size_Id::Height)});
    qui::label_dotted(ctx, label);
    const qui::Widget_Result r = ui_time_number_box(ctx, view, label, time, false, 0);
    qui::pop_id(ctx);
    return r;
}

void loop_region(qui::Context& ctx, Timeline_View& view, Rect ruler) {
    const Project& project = view.project;
    const Timeline_Context& tc = view.timeline;
    nodes::Node_Simulation* sim = sole_simulation(project);
    const bool shown = project.settings.loop || (sim && sim->looping_mode == Looping::Loop_Simulation);
    if (!shown) return;
    const bool pushed = ui_timeline_push_loop_region_color(ctx, project);
    // Edited here and stored once at the end of the pass.
    std::array<double, 2> region = project.settings.loop_region;
    double& start = region[0];
    double& end = region[1];
    const double s = ctx.style.scale;
    const double p = tc.pixels_per_second * s;
    const double t0 = tc.scroll_x / p;
    const Rect rect{ruler.x + qui::to_px((start - t0) * p), ruler.y + ruler.h - px(ctx, 9),
                    qui::to_px((end - t0) * p - (start - t0) * p) + int32_t(std::lround(s)), ruler.h};

    const uint64_t id = qui::get_id_string(ctx, "#timeruler-loop-region");
    const uint64_t mode_id = qui::hash_label("#mode", id);
    int64_t mode = qui::get_state(ctx, mode_id, qui::Basic::of_i64(0)).i;
    const qui::Widget_Result r = qui::update_widget(ctx, id, rect, 0);
    qui::Io& io = ctx.io;
    const double t = (io.mouse_pos[0] - ruler.x + tc.scroll_x) / p;
    const int64_t hit = loop_region_hit(t, start, end, 8 * s / p);
    const bool active = ctx.active_id == id;
    if ((ctx.hover_id == id || active) && (hit == 1 || hit == 2 || mode == 1 || mode == 2))
        io.mouse_cursor = qui::Mouse_Cursor::Horizontal_Resize;
    if (active) {
        if (io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left}) mode = hit;
    } else {
        mode = 0;
    }
    if (r & qui::ACTIVATED) io.active_in_value = mode == 2 ? std::array{end, end} : std::array{start, start};
    if (active) {
        const double moved = io.active_in_value[0] + double(io.mouse_pos[0] - io.mouse_pressed_pos[0]) / p;
        if (mode == 1) {
            start = std::max(0.0, moved);
        } else if (mode == 3) {
            const double new_start = std::max(0.0, moved);
            end += new_start - start;
            start = new_start;
        } else if (mode == 2) {
            end = moved;
        }
    }
    // A handle dragged past the other end becomes that end.
    if (start > end) {
        std::swap(start, end);
        mode = mode == 1 ? 2 : 1;
    }
    start = std::max(start, 0.0);
    qui::set_state(ctx, mode_id, qui::Basic::of_i64(mode));
    if (active && mode != 0) {
        ctx.last_rect = {io.mouse_pos[0], rect.y, 0, 0};
        loop_region_tooltip(ctx, mode, start, end, sim);
    }

    qui::push_size(ctx, Size_Id::Corner_Radius, Unit(3));
    const int32_t cr = sz(ctx, Size_Id::Corner_Radius);
    const qui_renderer::Color accent = ctx.style.color(qui::Color_Id::Accent);
    const Rect bar{rect.x, rect.y, rect.w, px(ctx, 9) - sz(ctx, Size_Id::Divider)};
    qui::draw_rect(ctx, bar, with_alpha(accent, 0.2));
    const int32_t strip = px(ctx, 3);
    for (const Rect clip : {Rect{bar.x, bar.y, strip, bar.h}, Rect{bar.x + bar.w - strip, bar.y, strip, bar.h}}) {
        qui::push_clip_rect(ctx, clip, true, qui::SQUARE);
        qui::draw_border_rounded(ctx, bar, accent, cr, qui_renderer::All_Corners);
        qui::pop_clip(ctx);
    }
    qui::pop_size(ctx);
    if (pushed) qui::pop_color(ctx);

    // Named outside the menu, whose window scopes the ids made inside it.
    const uint64_t edit_window_id = qui::get_id_string(ctx, "Edit Loop Region");
    if (r & qui::RIGHT_CLICK) qui::open_popup(ctx, "#loop_region_context_menu");
    if (qui::begin_window(ctx, "#loop_region_context_menu", {0, 0}, {0, 0}, qui::menu_window_flags)) {
        qui::push_size(ctx, Size_Id::Spacing_Y, Unit(0));
        qui::layout(ctx, {Unit(Size_Id::Width)}, {Unit(Size_Id::Menu_Item_Height)});
        if (qui::menu_item(ctx, "Edit Loop Region") & qui::SUBMITTED) {
            qui::Window* w = qui::get_window_by_id(ctx, edit_window_id, 0);
            w->open = true;
            w->z_index = ++ctx.top_z_index;
            w->rect = {io.mouse_pos[0], io.mouse_pos[1], 0, 0};
        }
        qui::pop_size(ctx);
        qui::end_window(ctx);
    }
    if (qui::begin_window(ctx, "Edit Loop Region", {io.mouse_pos[0], io.mouse_pos[1]}, {0, 0},
                          qui::AUTO_SIZE | qui::NO_CREATE)) {
        loop_region_row(ctx, view, "Left", &start);
        loop_region_row(ctx, view, "Right", &end);
        qui::end_window(ctx);
        if (start > end) std::swap(start, end);
    }
    if (std::memcmp(region.data(), project.settings.loop_region.data(), sizeof region) != 0)
        set_loop_region(view.project, region);
}

void ruler_box(qui::Context& ctx, Timeline_View& view, Rect box) {
    Timeline_Context& tc = view.timeline;
    qui::push_clip_rect(ctx, box, true, qui::SQUARE);
    const int32_t py = sz(ctx, Size_Id::Padding_Y), pad_x = sz(ctx, Size_Id::Padding_X);
    const Rect inner{box.x + pad_x, box.y + py, box.w - 2 * pad_x, box.h - 2 * py};
    qui::push_layout(ctx, inner);
    qui::layout(ctx, {Unit(0)}, {Unit(Size_Id::Height), Unit(0)});
    scroll_bar(ctx, view.project, tc, qui::layout_next(ctx), box.w);

    Rect ruler = qui::layout_next(ctx);
    // The ruler starts where the keys area does, not at the box's inset, so
    // its ticks, the loop region and the keys below share one time axis.
    ruler.x -= pad_x;
    ruler.w += pad_x;
    const int32_t down = px(ctx, 2);
    ruler.y += down;
    ruler.h += sz(ctx, Size_Id::Spacing_Y) + sz(ctx, Size_Id::Divider) - down;
    qui::layout_push_next(ctx, ruler);
    const nodes::Node_Simulation* sim = sole_simulation(view.project);
    double offset = tc.scroll_x;
    double per_unit = tc.pixels_per_second;
    if (view.preferences.use_frame_units && sim && sim->timestep > 1) per_unit = tc.pixels_per_second / sim->timestep;
    qui::timeruler(ctx, offset, per_unit);
    if (ctx.active_id == qui::get_id_string(ctx, "#timeruler")) tc.ruler_pressed = true;
    loop_region(ctx, view, ruler);
    qui::pop_layout(ctx);
    qui::pop_clip(ctx);
}

}  // namespace

void ui_timeline(qui::Context& ctx, Timeline_View& view) {
    BEGIN_BLOCK("UI: Timeline");
    if (!view.project.graph) return;
    Timeline_Context& tc = view.timeline;
    if (!tc.initialized) {
        tc.initialized = true;
        tc.scroll_x = -sz(ctx, Size_Id::Padding_X);
        tc.scroll_y = 0;
        tc.pixels_per_second = timeline_default_pixels_per_second;
        tc.zoom_y = 1;
    }
    qui::layout(ctx, {Unit(0)}, {Unit(0)});
    const Rect cell = qui::layout_peek(ctx);
    tc.panel_rect = cell;
    qui::push_clip_rect(ctx, cell, true, qui::SQUARE);
    qui::layout_begin_column(ctx, Unit(0), Unit(0));

    // Both dividers can be dragged; the box above the names keeps room for
    // its two rows of controls, the ruler and the lanes a strip each. The
    // name column's divider goes on as the line beside the lanes, and can be
    // grabbed all the way down.
    const int32_t header =
        qui_panel_tree::hvsplit_sized(ctx, "split1", false, true, {timeline_header_height, timeline_header_height, 24});
    const int32_t names = qui_panel_tree::hvsplit_sized(
        ctx, "split2", false, false,
        {timeline_name_column_width, timeline_name_column_width, 64, std::max(0, cell.h - header)});
    tc.name_column_width = double(names) / ctx.style.scale;
    const Rect top_left = qui::layout_next(ctx);
    const Rect ruler = qui::layout_next(ctx);
    top_left_box(ctx, view, top_left);
    ruler_box(ctx, view, ruler);

    ui_timeline_main(ctx, view);

    qui::layout_end_column(ctx);
    qui::pop_clip(ctx);
    // The graph is looked up again: the lanes area's menus may have replaced it.
    if (view.project.graph) sort_all_lanes(*view.project.graph);
}

qui::Widget_Result ui_time_number_box(qui::Context& ctx, const Timeline_View& view, std::string_view label,
                                      double* seconds, bool adaptive_precision, qui::Widget_Flags flags) {
    const Project& project = view.project;
    const nodes::Node_Simulation* sim = single_enabled_simulation(*project.graph);
    // The unit is spelt out only where it fits beside the value; else its
    // letter, or none (the box leaves out a unit it has no room for). A time
    // in seconds loses decimals before it would be cut.
    const qui::Rect box = qui::layout_peek(ctx);
    const qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font);
    // Measured as the box places them: the value, a blank, the unit.
    const auto long_unit_fits = [&](const char* format, double value, std::string_view unit) {
        qui::Frame_Text text;
        text.format_number(format, value);
        return font && qui::text_width_font(text.view(), font) + qui::text_width_font(" ", font) +
                               qui::text_width_font(unit, font) <=
                           box.w - 2 * ctx.style.size(qui::Size_Id::Padding_X);
    };
    // The box is handed a value already inside its range, so whatever
    // change it reports was typed, not a clamp of the shown value: the time
    // is written only when the user changed it. A stored time past the
    // range (a long region at a large stride) is shown as it is, and only
    // what is typed is held to the range.
    const auto past = [](double v) { return std::isfinite(v) && v > tt::time_box_max; };
    const auto shown_of = [&](double v) { return past(v) ? v : std::clamp(v, 0.0, tt::time_box_max); };
    const auto box_flags = [&](double v) { return past(v) ? flags | qui::NO_MAX_CLAMP : flags; };
    if (view.preferences.use_frame_units && sim) {
        const double shown = shown_of(tt::frames_from_seconds(*seconds, sim->timestep));
        double frames = shown;
        // Frame counts are grouped in thousands ("15,000,000"); the box
        // gives up its unit, then its padding, then the separators before
        // it would cut a digit.
        const char* format = "%'.0f";
        const qui::Widget_Result r =
            qui::number_box_f64(ctx, label, frames, long_unit_fits(format, shown, "frames") ? "frames" : "f", 0,
                                tt::time_box_max, format, box_flags(shown));
        frames = std::min(frames, tt::time_box_max);
        // A typed count that rounds to the frame shown is the time it
        // already was: the seconds stay exactly as they are.
        if ((r & qui::CHANGED) && std::round(frames) != shown)
            *seconds = tt::seconds_from_frames(frames, sim->timestep);
        return r;
    }
    const double shown = shown_of(*seconds);
    const char* format =
        seconds_format_fitting(adaptive_precision ? tt::adaptive_seconds_format(project.play_position) : "%.3f", shown,
                               font, box.w - 2 * ctx.style.size(qui::Size_Id::Padding_X));
    double value = shown;
    const qui::Widget_Result r =
        qui::number_box_f64(ctx, label, value, long_unit_fits(format, shown, "seconds") ? "seconds" : "s", 0,
                            tt::time_box_max, format, box_flags(shown));
    value = std::min(value, tt::time_box_max);
    if (r & qui::CHANGED) *seconds = value;
    return r;
}

bool ui_timeline_push_loop_region_color(qui::Context& ctx, const Project& project) {
    if (project.settings.loop) return false;
    const nodes::Node_Simulation* sim = single_enabled_simulation(*project.graph);
    if (!sim || sim->looping_mode != nodes::Simulation_Looping_Mode::Loop_Simulation) return false;
    qui::push_color(ctx, qui::Color_Id::Accent, ctx.style.color(qui::Color_Id::Node_Simulation));
    return true;
}

}  // namespace pyrelith
