#include "main/editor/node_details/node_view.hpp"

#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "main/project/text_owners.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

int32_t scaled(const qui::Context& ctx, double px) { return int32_t(std::lround(px * ctx.style.scale)); }

// The full-width row where the next row of the layout starts.
qui::Rect next_row_rect(qui::Context& ctx) {
    const qui::Layout& l = qui::current_layout(ctx);
    return {l.body.x, l.body.y + l.next_row, l.body.w, 0};
}

uint8_t channel(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }
qui_renderer::Color mix(qui_renderer::Color a, qui_renderer::Color b, double k) {
    return {channel(k * a.r + (1 - k) * b.r), channel(k * a.g + (1 - k) * b.g), channel(k * a.b + (1 - k) * b.b),
            channel(k * a.a + (1 - k) * b.a)};
}

int64_t parameter_index(const graph::Node& node, std::string_view name) {
    auto it = node.info->parameter_name_map.find(name);
    return it == node.info->parameter_name_map.end() ? -1 : it->second;
}

void node_icon(const Parameters_Options* options, const graph::Node& node, bool large, std::string& out) {
    if (options && options->node_ui_registry)
        qui_graph_nodes::node_icon_id(*options->node_ui_registry, node, large, out);
    else
        out.clear();
}

qui_renderer::Color node_color(const qui::Context& ctx, const Parameters_Options* options, const graph::Node& node) {
    if (options && options->node_ui_registry)
        return qui_graph_nodes::get_node_color(ctx, options->node_ui_registry->node_ui_info, node);
    return ctx.style.color(qui::Color_Id::Accent);
}

// Anchor names are kept by view until the frame ends: each distinct name is
// stored once for the whole run (their number is bounded by the node types'
// parameters and tag items).
std::string_view interned(std::string_view name) {
    static std::set<std::string, std::less<>> names;
    auto it = names.find(name);
    if (it == names.end()) it = names.emplace(name).first;
    return *it;
}

std::string_view tab_description(const graph::Node& node, std::string_view tab) {
    auto it = node.info->tab_descriptions.find(tab);
    return it == node.info->tab_descriptions.end() ? std::string_view() : std::string_view(it->second);
}

// The view's working lists, reused every frame so that a steady panel
// allocates nothing (main thread only; the view does not nest).
struct View_Scratch {
    graph::Text_List tabs, items;
    std::vector<std::string_view> names;
    std::vector<qui::Tab_Info> infos;
    std::string icon;
};
View_Scratch& scratch() {
    static View_Scratch s;
    return s;
}

}  // namespace

graph::Node* find_node(const graph::Graph_Context& graph, uint64_t id) {
    for (graph::Node* node : graph.nodes)
        if (node && node->id == id) return node;
    return nullptr;
}

int64_t focus_tab_index(const graph::Text_List& tabs, std::string_view tab) {
    if (tab.empty()) return -1;
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i] == tab) return int64_t(i);
    return -1;
}

std::vector<std::string> node_items(graph::Node& node, std::string_view tab) {
    graph::Text_List items;
    node.vtable->get_parameters(&node, tab, items);
    std::vector<std::string> out;
    out.reserve(items.size());
    for (std::string_view item : items) out.emplace_back(item);
    return out;
}

void node_header(qui::Context& ctx, Parameters_Options* options, graph::Node* node, std::string_view suffix) {
    const uint64_t id = qui::get_id_string(ctx, "#node-header");
    // The title, a rename asked for, or the rename box. The gesture that asks
    // (a double click on the title, "Rename" in its menu) ends in a frame
    // that has already laid the title out: a box drawn then would sit below
    // it, away from the pointer, and a press in that frame would take the
    // keyboard straight back. The box takes the keyboard in the next frame,
    // in the title's place.
    enum : int64_t { Title = 0, Asked = 1, Renaming = 2 };
    const qui::Basic stored = qui::get_state(ctx, id, qui::Basic::of_i64(Title));
    const int64_t phase = stored.tag == qui::Basic::Tag::I64 ? stored.i : Title;
    const graph::Node_Info& info = *node->info;
    if (phase == Title) {
        std::string& icon = scratch().icon;
        node_icon(options, *node, true, icon);
        const qui::Rect cell = qui::layout_peek(ctx);
        qui::header(ctx, qui_graph_nodes::node_label(*node), suffix, icon, info.known_issues);
        const qui::Rect rect{cell.x, cell.y, scaled(ctx, 360), ctx.last_rect.h > 0 ? ctx.last_rect.h : cell.h};
        const qui::Widget_Result result = qui::update_widget(ctx, id, rect, 0);
        if (!info.description.empty()) qui::tooltip_text(ctx, info.description);
        bool start = (result & qui::LEFT_CLICK) && ctx.io.click_count == 2;
        if (result & qui::RIGHT_CLICK) qui::open_popup(ctx, "#node-title-context");
        if (qui::begin_window(ctx, "#node-title-context", {}, {}, qui::menu_window_flags)) {
            qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
            qui::layout(ctx, {Unit(qui::Size_Id::Width)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);
            if (qui::menu_item(ctx, "Rename", {}, {}, qui::SQUARE | qui::HAND_CURSOR) & qui::LEFT_CLICK) start = true;
            qui::pop_size(ctx);
            qui::end_window(ctx);
        }
        if (start) qui::set_state(ctx, id, qui::Basic::of_i64(Asked));
        return;
    }
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font2));
    qui::layout(ctx, {Unit(20), Unit(360)}, {Unit(qui::Size_Id::Header_Height)}, true);
    qui::layout_next(ctx);
    qui::Rect box = qui::layout_next(ctx);
    const int32_t inset = scaled(ctx, 16);
    box.y += inset;
    box.h = std::max(1, box.h - 2 * inset);
    const uint64_t box_id = qui::get_id_string(ctx, "#node-label");
    if (phase == Asked) {
        ctx.active_id = box_id;
        qui::set_state(ctx, id, qui::Basic::of_i64(Renaming));
    }
    {
        const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Node_Label), node->id);
        qui::textbox_raw(ctx, box_id, box, node->label, info.label, 0, qui::name_max_bytes);
    }
    if (ctx.active_id != box_id) qui::set_state(ctx, id, qui::Basic::of_i64(Title));
    qui::pop_font(ctx);
    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Height)}, true);
}

bool no_active_node_header(qui::Context& ctx, Parameters_Options* options) {
    if (options && options->graph && find_node(*options->graph, options->graph->active_node_id)) return false;
    // In a panel of its own: the section's panel does not scroll, and a
    // notice taller than a short body (a large scale, a small window) would
    // lose its last lines at the bottom.
    qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
    qui::begin_panel(ctx, "#no_node", qui::SQUARE | qui::NO_BACKGROUND | qui::NO_PADDING);
    parameters_empty(ctx, "empty_node_details",
                     "To view and edit parameters of a node, select a single node from the Node Graph panel.");
    qui::end_panel(ctx, 0);
    return true;
}

int32_t min_rows_height(const qui::Context& ctx) {
    return 4 * (ctx.style.size(qui::Size_Id::Height) + ctx.style.size(qui::Size_Id::Spacing_Y));
}

namespace {

// The scrolled panel of a node's rows over the next cell of the layout.
qui::Panel& begin_rows_panel(qui::Context& ctx, bool has_tabs) {
    qui::push_color(ctx, qui::Color_Id::Background, ctx.style.color(qui::Color_Id::Background2));
    if (has_tabs) qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, Unit());
    begin_parameter_rows(ctx, 0);
    if (has_tabs) qui::pop_size(ctx);
    return *ctx.panel_stack.back();
}

}  // namespace

void parameters_node(qui::Context& ctx, Parameters_Options* options, graph::Node* node, graph::Text_List* result,
                     const Title_Button* title_button) {
    if (result) result->clear();
    if (!node || !node->info) return;
    View_Scratch& work = scratch();
    Parameter_Focus no_focus;
    Parameter_Focus& focus = options && options->focus ? *options->focus : no_focus;

    qui::push_id_raw(ctx, qui::get_id_int(ctx, node->id));
    auto [state, existed] =
        qui::get_state_object_by_id<Node_Parameters_State>(ctx, qui::get_id_string(ctx, "#node_parameters"));
    (void)existed;

    qui::push_color(ctx, qui::Color_Id::Dynamic_Accent, node_color(ctx, options, *node));
    graph::Text_List& tabs = work.tabs;
    tabs.clear();
    node->vtable->get_tabs(node, tabs);
    const bool has_tabs = !tabs.empty();
    const bool has_rows = node->info->parameter_count > 0;

    // The cell the whole view fills; with a scrolling head the rows' panel
    // takes all of it and the head is its first content.
    const qui::Rect area = [&] {
        const qui::Layout& l = qui::current_layout(ctx);
        return qui::Rect{l.body.x, l.body.y + l.next_row, l.body.w, std::max(0, l.body.h - l.next_row)};
    }();
    const bool head_scrolls = has_rows && state->head_scrolls;
    qui::Panel* rows_panel = nullptr;
    if (head_scrolls) {
        // The head keeps its ids inside the panel: a rename in progress and
        // the chosen tab outlive a change of place.
        const uint64_t seed = qui::id_seed(ctx);
        qui::layout_push_next(ctx, area);
        rows_panel = &begin_rows_panel(ctx, has_tabs);
        qui::push_id_raw(ctx, seed);
    }
    const int32_t head_top = head_scrolls ? next_row_rect(ctx).y : area.y;
    int32_t head_right = head_scrolls ? next_row_rect(ctx).x + next_row_rect(ctx).w
                                      : area.x + area.w - ctx.style.size(qui::Size_Id::Content_Padding_X);
    // A window floating over the head's right end (where the head stands
    // unscrolled): the head ends left of it, unless that leaves it no room.
    if (const qui::Rect over = options ? options->floating_over : qui::Rect{};
        over.w > 0 && over.h > 0 && over.y < area.y + state->head_height && over.y + over.h > area.y &&
        over.x < head_right && over.x + over.w > area.x) {
        const int32_t end = over.x - ctx.style.size(qui::Size_Id::Spacing_X);
        if (end - area.x >= scaled(ctx, 240)) head_right = end;
    }

    // Inside the panel its own padding already insets the head sideways.
    qui::layout_begin_column(ctx, head_scrolls ? Unit() : Unit(qui::Size_Id::Content_Padding_X),
                             Unit(qui::Size_Id::Padding_Y));
    if (qui::Layout& column = qui::current_layout(ctx); head_right < column.body.x + column.body.w) {
        column.body.w = std::max(1, head_right - column.body.x);
        qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Height)}, true);
    }
    node_header(ctx, options, node, {});
    // After the title, whose rename area may reach under it (a narrow head,
    // a large scale): the button takes the pointer there.
    if (title_button) {
        const int32_t h = ctx.style.size(qui::Size_Id::Height);
        qui::layout_push_next(ctx, {head_right - title_button->width,
                                    head_top + ctx.style.size(qui::Size_Id::Content_Padding_Y), title_button->width, h});
        if (qui::button(ctx, title_button->label, title_button->icon, qui::NO_TRUNCATE | qui::HAND_CURSOR) &
            qui::LEFT_CLICK)
            qui::perform_shortcut(ctx, title_button->command);
    }

    int64_t focus_index = focus_tab_index(tabs, focus.tab);

    if (has_tabs) {
        std::vector<std::string_view>& names = work.names;
        names.clear();
        for (std::string_view tab : tabs) names.push_back(tab);
        std::vector<qui::Tab_Info>& infos = work.infos;
        infos.assign(tabs.size(), qui::Tab_Info{});
        for (size_t t = 0; t < tabs.size(); ++t) {
            work.items.clear();
            node->vtable->get_parameters(node, tabs[t], work.items);
            for (std::string_view item : work.items) {
                const int64_t index = parameter_index(*node, item);
                if (index >= 0 &&
                    graph::get_parameter_override(*node, index) == graph::Parameter_Override::Automation) {
                    infos[t].icon = "keyframe_tiny";
                    break;
                }
            }
            infos[t].tooltip = tab_description(*node, tabs[t]);
        }
        qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
        const auto [tab_result, clicked] = qui::tab_group(ctx, "#node_tabs", names, infos, state->current_tab);
        qui::pop_size(ctx);
        if ((tab_result & (qui::CHANGED | qui::LEFT_CLICK)) && clicked >= 0) focus_index = clicked;
    }
    qui::layout_end_column(ctx);
    if (head_scrolls) qui::pop_id(ctx);
    // The head's height, from the top of the view to where the rows start.
    const int32_t head_height =
        head_scrolls ? next_row_rect(ctx).y + rows_panel->scroll[1] - area.y : next_row_rect(ctx).y - area.y;

    if (!has_rows) {
        qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
        const qui::Rect rest = qui::layout_next(ctx);
        qui::draw_rect(ctx, rest, ctx.style.color(qui::Color_Id::Background2));
        qui::draw_widget_text_color(ctx, rest, "This node has no parameters.", ctx.style.color(qui::Color_Id::Text_Dim),
                                    qui::Font_Id::Font, qui::ALIGN_CENTER);
    } else {
        qui::Rect panel_rect = area;
        if (!head_scrolls) {
            qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
            panel_rect = qui::layout_peek(ctx);
            rows_panel = &begin_rows_panel(ctx, has_tabs);
        }
        qui::Panel& panel = *rows_panel;
        const int64_t section_count = has_tabs ? int64_t(tabs.size()) : 1;
        const int64_t start_tab = section_count - 1;
        state->current_tab = has_tabs ? start_tab : 0;
        const int32_t spacing_y = ctx.style.size(qui::Size_Id::Spacing_Y);
        int32_t scroll_target = -1;
        qui::Rect last_header{}, last_row{};

        for (int64_t i = 0; i < section_count; ++i) {
            const std::string_view tab = has_tabs ? tabs[size_t(i)] : std::string_view();
            qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(i)));
            bool open = true;
            if (!tab.empty()) {
                double t = 1;
                if (i == state->clicked_tab) t = std::min(1.0, 2 * (ctx.current_time - state->clicked_time));
                t = std::max(0.0, t);
                const double k = std::pow(0.7 * (1 - t) + t, 0.4);
                qui::push_color(ctx, qui::Color_Id::Background3,
                                mix(ctx.style.color(qui::Color_Id::Background3), ctx.style.color(qui::Color_Id::Accent), k));
                qui::push_color(ctx, qui::Color_Id::Text_Dim,
                                mix(ctx.style.color(qui::Color_Id::Text_Dim), ctx.style.color(qui::Color_Id::Text), t));
                qui::layout(ctx, {Unit(0)}, {Unit(34)}, true);
                const qui::Rect header = qui::layout_peek(ctx);
                open = collapsable_header(ctx, tab, i == focus_index) || i == focus_index;
                // A click in the frame of the forcing still closes it: read back what it stored.
                open = qui::get_state(ctx, qui::get_id_string(ctx, tab), qui::Basic::of_bool(true)).b;
                const std::string_view description = tab_description(*node, tab);
                if (!description.empty()) {
                    qui::push_id_string(ctx, tab);
                    qui::update_widget(ctx, qui::get_id_string(ctx, "#tab_tooltip"), header, 0);
                    qui::tooltip_text(ctx, description);
                    qui::pop_id(ctx);
                }
                qui::pop_color(ctx);
                qui::pop_color(ctx);
                if (state->current_tab == start_tab && panel_rect.y < header.y - spacing_y)
                    state->current_tab = std::max<int64_t>(0, i - 1);
                if (i == focus_index) scroll_target = header.y - panel_rect.y + panel.scroll[1];
                last_header = header;
            }
            if (open) {
                work.items.clear();
                node->vtable->get_parameters(node, tab, work.items);
                for (std::string_view item : work.items) {
                    if (item.starts_with("#")) {
                        // Measured without taking a cell: a peeked cell stays queued and
                        // would be handed to the tag's first cell in place of its own.
                        const qui::Rect before = next_row_rect(ctx);
                        // Each tag row in a scope of its own: rows draw the
                        // same widgets ("#label", a button's caption), and
                        // two of them would otherwise share hover and
                        // activation.
                        qui::push_id_string(ctx, item);
                        if (options && options->param_tag) options->param_tag(&ctx, options, node, item);
                        qui::pop_id(ctx);
                        const qui::Rect after = next_row_rect(ctx);
                        if (options && options->onboarding) {
                            char name[256];
                            std::snprintf(name, sizeof name, "node_details/parameters/%.*s",
                                          int(std::min<size_t>(item.size(), 200)), item.data());
                            qui_onboarding::add_rect_rect(*options->onboarding, interned(name),
                                                          {before.x, before.y, before.w, after.y - before.y}, false);
                        }
                        qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Height)}, true);
                        continue;
                    }
                    const int64_t index = parameter_index(*node, item);
                    if (index < 0 || index >= node->info->parameter_count) continue;
                    const qui::Rect row = qui::layout_peek(ctx);
                    if (index == focus.param_idx) {
                        if (focus.scroll) scroll_target = row.y + panel.scroll[1] - panel_rect.y - spacing_y;
                        const double fade = std::max(0.0, 1 - (ctx.current_time - focus.time) / 2);
                        qui_renderer::Color accent = ctx.style.color(qui::Color_Id::Accent);
                        accent.a = uint8_t(std::clamp(accent.a * fade, 0.0, 255.0));
                        const int32_t grow = scaled(ctx, 4);
                        if (accent.a > 0)
                            qui::draw_border_rounded(ctx, {row.x - grow, row.y - grow, row.w + 2 * grow, row.h + 2 * grow},
                                                     accent, ctx.style.size(qui::Size_Id::Corner_Radius), qui_renderer::All_Corners);
                    }
                    if (options && options->onboarding) {
                        char name[256];
                        std::snprintf(name, sizeof name, "node_details/parameters/%lld", (long long)index);
                        qui_onboarding::add_rect_rect(*options->onboarding, interned(name), row, false);
                        // The tours name rows by field path ("ground_scale", "first_frame").
                        std::snprintf(name, sizeof name, "node_details/parameters/%.*s",
                                      int(std::min<size_t>(item.size(), 200)), item.data());
                        qui_onboarding::add_rect_rect(*options->onboarding, interned(name), row, false);
                    }
                    param_row(ctx, options, node, index, {}, 0);
                    last_row = ctx.last_rect;
                    // A row on two lines (a narrow panel) is all of its lines.
                    if (options && options->onboarding) {
                        const int32_t h = std::max(row.h, next_row_rect(ctx).y - row.y - spacing_y);
                        char name[256];
                        std::snprintf(name, sizeof name, "node_details/parameters/%lld", (long long)index);
                        qui_onboarding::add_rect_rect(*options->onboarding, interned(name), {row.x, row.y, row.w, h},
                                                      false);
                    }
                }
            }
            qui::pop_id(ctx);
        }
        if (has_tabs) {
            // Room below the last section so that it can be scrolled to the top.
            const int32_t filler =
                last_header.y + panel_rect.h - last_header.h - (last_row.y + last_row.h) + spacing_y / 2;
            if (filler > 0) {
                qui::layout(ctx, {Unit(0)}, {Unit(-filler)}, true);
                qui::layout_next(ctx);
            }
        }
        if (scroll_target >= 0) {
            panel.scroll[1] = scroll_target;
            panel.scroll_target[1] = scroll_target;
        }
        qui::layout(ctx, {Unit(0)}, {Unit(-std::max(1, spacing_y))}, true);
        qui::layout_next(ctx);
        qui::end_panel(ctx, 0);
        qui::pop_color(ctx);

        // The head scrolls from the next frame when it leaves the rows less
        // than a few rows' room; it comes back out only with a row to spare
        // (inside the panel it may wrap its tabs narrower), so the choice
        // does not swing between frames.
        const int32_t spare = head_scrolls ? ctx.style.size(qui::Size_Id::Height) : 0;
        const bool scrolls = area.h - head_height < min_rows_height(ctx) + spare;
        if (scrolls != head_scrolls) {
            // The same rows stay in view; a list at its top stays there, head first.
            for (int32_t* y : {&panel.scroll[1], &panel.scroll_target[1]})
                if (*y > 0) *y = std::max(0, *y + (scrolls ? head_height : -head_height));
        }
        state->head_scrolls = scrolls;
    }
    state->head_height = head_height;

    if (result)
        node->vtable->get_parameters(
            node, tabs.empty() ? std::string_view() : tabs[size_t(std::max<int64_t>(state->current_tab, 0))], *result);
    if (focus_index >= 0) {
        state->current_tab = focus_index;
        state->clicked_tab = focus_index;
        state->clicked_time = ctx.current_time;
    }
    qui::pop_color(ctx);
    focus.tab.clear();
    focus.scroll = false;
    qui::pop_id(ctx);
}

}  // namespace pyrelith::node_details
