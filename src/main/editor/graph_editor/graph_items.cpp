// Comment groups and notes, moving items and files dropped on the canvas.

#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "main/editor/graph_editor/graph_editor_internal.hpp"
#include "qui/composite/selection.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/formatted_text.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qui_graph_graph {

using qui::Color_Id;
using qui::Rect;
using qui_renderer::Color;
using namespace detail;

namespace {

// Indexed directly by color_idx: group_color hands out entries 1 to 9 only, so the transparent
// entry 0 just keeps the numbering free of an offset.
constexpr std::array<Color, 10> group_palette{{
    {0, 0, 0, 0},
    {34, 44, 99, 255},
    {53, 37, 93, 255},
    {106, 31, 55, 255},
    {74, 46, 37, 255},
    {76, 57, 25, 255},
    {70, 65, 20, 255},
    {31, 71, 32, 255},
    {24, 67, 63, 255},
    {16, 52, 56, 255},
}};

// Per axis (x, y), grow is the sign by which mouse travel enlarges the item, and move is 1 where
// the dragged corner lies on the left or top side, so that the position has to follow the size.
struct Corner_Handle {
    qui::Anchor anchor;
    std::array<double, 2> move;
    std::array<double, 2> grow;
    qui::Mouse_Cursor cursor;
    std::string_view label;
};
constexpr std::array<Corner_Handle, 4> corner_handles_table{{
    {qui::Anchor::Bottom_Right, {0, 0}, {+1, +1}, qui::Mouse_Cursor::Nwse_Resize, "#resize_handle0"},
    {qui::Anchor::Bottom_Left, {1, 0}, {-1, +1}, qui::Mouse_Cursor::Nesw_Resize, "#resize_handle1"},
    {qui::Anchor::Top_Right, {0, 1}, {+1, -1}, qui::Mouse_Cursor::Nesw_Resize, "#resize_handle2"},
    {qui::Anchor::Top_Left, {1, 1}, {-1, -1}, qui::Mouse_Cursor::Nwse_Resize, "#resize_handle3"},
}};

// In graph units, not pixels: it is compared after the mouse travel has been divided by the scale,
// so the limit is the same at every zoom.
constexpr double min_item_size = 60;

struct Handles {
    bool active = false;
    bool hovered_or_active = false;
};

// The four corner handles of a group or note: dragging one resizes the item,
// its opposite corner staying where it is.
Handles corner_handles(qui::Context& ctx, const Graph_Editor_State& s, Rect r, std::array<double, 2>& pos,
                       std::array<double, 2>& size) {
    qui::Io& io = ctx.io;
    Handles out;
    // On a frame with a mouse release no handle is laid out, so the item keeps its last size and
    // both flags come back false.
    if (!io.mouse_released.empty()) return out;
    // The handles are placed in a rectangle o larger than the item on each side, so they stick out
    // past its corners. With hs = 16, o is 5, and a 100 wide item gives a 110 wide rectangle.
    const int32_t hs = px(ctx, 16), o = hs / 3;
    const Rect e{r.x - o, r.y - o, r.w + 2 * o, r.h + 2 * o};
    for (const Corner_Handle& h : corner_handles_table) {
        qui::layout_push_next(ctx, qui::position_rect({0, 0, hs, hs}, e, h.anchor, {0, 0}));
        const qui::Widget w = qui::widget(ctx, h.label, 0);
        const bool hovered = ctx.hover_id == w.id, active = ctx.active_id == w.id;
        if (hovered || active) io.mouse_cursor = h.cursor;
        // The size at the press is kept as the base. Each later frame adds the whole travel since
        // the press to it, so rounding and the minimum size do not build up over a long drag.
        if (w.result & qui::ACTIVATED) io.active_in_value = {size[0], size[1]};
        if (ctx.active_id == w.id) {
            for (size_t a = 0; a < 2; ++a) {
                const double moved = double(io.mouse_pos[a] - io.mouse_pressed_pos[a]);
                // Example for the top left handle at scale 2: size 200 at the press and the mouse
                // 40 pixels to the left give 200 + -40 / (-1 * 2) = 220.
                const double next = std::max(io.active_in_value[a] + moved / (h.grow[a] * s.scale), min_item_size);
                // Uses the size from before this step, so it has to come ahead of the assignment
                // below. Going from 200 to 220 moves the position by -20 and the far edge stays
                // put; since next is already clamped, this also holds at the minimum size.
                pos[a] -= h.move[a] * (next - size[a]);
                size[a] = next;
            }
        }
        out.active = out.active || active;
        out.hovered_or_active = out.hovered_or_active || hovered || active;
    }
    return out;
}

// Scales the alpha the colour already has and truncates: 255 at 0.1 becomes 25. k has to stay
// within 0 to 1 for the result to fit the byte.
Color with_alpha(Color c, double k) {
    c.a = uint8_t(int32_t(c.a * k));
    return c;
}

// Edges may touch: an item exactly as large as the group counts as inside, while one that sticks
// out by a single pixel does not.
bool inside(Rect item, Rect g) {
    return item.x >= g.x && item.y >= g.y && item.x + item.w <= g.x + g.w && item.y + item.h <= g.y + g.h;
}

// Decides by the cached screen rectangles, not by the graph positions, so the answer is as current
// as s.rects_cache. Works for lists of raw and of owning pointers; the returned pointers own
// nothing.
template <class T, class List>
std::vector<T*> items_in_group(const List& list, const Graph_Editor_State& s, const graph::Group& group) {
    std::vector<T*> out;
    const Rect g = s.rects_cache.get(&group);
    for (const auto& item : list) {
        T* p = &*item;
        // The group's own rectangle passes inside(), so without this test a group would be listed
        // as its own content. The addresses are compared untyped because T may be another type
        // than Group.
        if (static_cast<const void*>(p) == static_cast<const void*>(&group)) continue;
        if (inside(s.rects_cache.get(p), g)) out.push_back(p);
    }
    return out;
}

}  // namespace

// Zero, negative values and everything above 9 fall back to the style's header colour, so an index
// of any value is accepted here.
Color group_color(const qui::Context& ctx, int64_t color_idx) {
    if (color_idx >= 1 && color_idx <= 9) return group_palette[size_t(color_idx)];
    return ctx.style.color(Color_Id::Group_Header);
}

std::vector<graph::Node*> get_nodes_in_group(const graph::Graph_Context& g, const Graph_Editor_State& s,
                                             const graph::Group& group) {
    return items_in_group<graph::Node>(g.nodes, s, group);
}
// Containment is purely geometric, so groups nested at any depth are found in one call, without
// recursion.
std::vector<graph::Group*> get_groups_in_group(const graph::Graph_Context& g, const Graph_Editor_State& s,
                                               const graph::Group& group) {
    return items_in_group<graph::Group>(g.groups, s, group);
}
std::vector<graph::Note*> get_notes_in_group(const graph::Graph_Context& g, const Graph_Editor_State& s,
                                             const graph::Group& group) {
    return items_in_group<graph::Note>(g.notes, s, group);
}

std::pair<int32_t, bool> position_and_size_node_comment_window(qui::Context& ctx, Graph_Editor_State& s, Rect canvas,
                                                               std::string_view label, const graph::Group& group,
                                                               bool display) {
    qui::Window& w = *qui::get_window_by_id(ctx, qui::get_id_string(ctx, label), 0);
    // Without a cached rectangle there is nothing to attach the window to: its rectangle is
    // emptied, which also resets the height used below, and the width returned is 0.
    if (!s.rects_cache.contains(&group)) {
        w.rect = {};
        return {0, false};
    }
    const Rect item = s.rects_cache.get(&group);
    const qui::Style& st = ctx.style;
    const int32_t pad_x = st.size(qui::Size_Id::Padding_X), pad_y = st.size(qui::Size_Id::Padding_Y);
    // The group's width held between 300 and 400 scaled pixels: at a scale of 1 a 250 wide group
    // gives 300 and a 900 wide one gives 400. When only displayed, a short comment shrinks this to
    // its text plus padding.
    int32_t width = std::min(std::max(item.w, px(ctx, 300)), px(ctx, 400));
    if (display && !group.comment.empty())
        width = std::min(width, qui::text_width_font(group.comment, st.fonts[size_t(qui::Font_Id::Font)]) + 2 * pad_x);
    int32_t x = item.x + (item.w - width) / 2;
    // The height is the one the window already has, since this function sets only position and
    // width. Example: item.y = 50, height 60 and padding 5 give -15, which is above a canvas
    // starting at 0, so the window goes below the header instead.
    int32_t y = item.y - (w.rect.h + pad_y);
    bool below = false;
    if (y < canvas.y) {
        // Below the header strip, not below the whole group, so the window then covers part of the
        // group's body.
        y = item.y + st.size(qui::Size_Id::Height) + pad_y;
        below = true;
    }
    // The far limit is applied last and therefore wins when the window is larger than the canvas:
    // 400 in a 300 wide canvas at 0 ends up at x = -100.
    x = std::min(std::max(x, canvas.x), canvas.x + canvas.w - width);
    y = std::min(std::max(y, canvas.y), canvas.y + canvas.h - w.rect.h);
    w.rect = {x, y, width, w.rect.h};
    return {width, below};
}

// ---------------------------------------------------------------- notes and groups

void detail::notes_pass(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    // Note texts come from project files: their links may not run commands.
    static const qui::Markup_Options note_markup = [] {
        qui::Markup_Options o;
        o.links.shortcuts = qui::Shortcut_Links::None;
        return o;
    }();
    for (const auto& owned : g.notes) {
        graph::Note* note = owned.get();
        const Rect r = s.rects_cache.get(note);
        qui::layout_push_next(ctx, r);
        qui::layout_next(ctx, true);
        qui::push_id_ptr(ctx, note);
        const uint64_t id = qui::id_seed(ctx);
        const qui::Widget_Result result = qui::update_widget(ctx, id, r, 0);
        if ((result & qui::LEFT_CLICK) && ctx.io.click_count == 2) {
            s.edited_note = note;
            s.edit_note_request = true;
        }
        // May change the note's position and size, but r is a copy, so the rest of this pass still
        // draws with the rectangle from before the resize.
        const Handles h = corner_handles(ctx, s, r, note->pos, note->size);
        // Only the text is skipped for a note out of view; its widget, handles and selection still
        // run.
        if (rects_meet(r, s.canvas_clip)) {
            qui::push_clip_rect(ctx, r, true, qui::SQUARE);
            qui::layout_push_next(ctx, r);
            qui::markup_text(ctx, note->text, note_markup);
            qui::pop_clip(ctx);
        }
        if (qui::is_mouse_over(ctx, r) || h.hovered_or_active)
            qui::draw_border_dashed(ctx, r, with_alpha(ctx.style.color(Color_Id::Text), 0.2));
        // The handles and the text have run widgets of their own since the note's. update_item is
        // passed neither id nor rectangle, so the context has to name the note again first.
        ctx.last_id = id;
        qui::pop_id(ctx);
        ctx.last_rect = r;
        qui_selection::update_item(ctx, s.selection, graph::Entity_Ptr{note});
        if (qui_selection::is_selected(s.selection, graph::Entity_Ptr{note}))
            qui::draw_border_dashed(ctx, r, ctx.style.color(Color_Id::Accent));
    }
}

void detail::groups_pass(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    qui::Io& io = ctx.io;
    // These two are found anew each frame. s.comment_group is deliberately not among them: it
    // keeps the last pressed group for the menu and the comment window on later frames.
    s.pressed_group = nullptr;
    s.hovered_comment_group = nullptr;
    for (const auto& owned : g.groups) {
        graph::Group* group = owned.get();
        const Rect r = s.rects_cache.get(group);
        const Color c = group_color(ctx, group->color_idx);
        qui::push_id_ptr(ctx, group);
        // The bold font stands in for the regular one until the matching pop, so the header text,
        // drawn with Font_Id::Font, comes out bold.
        qui::push_font(ctx, qui::Font_Id::Font, ctx.style.fonts[size_t(qui::Font_Id::Font_Bold)]);
        qui::push_color(ctx, Color_Id::Widget, c);
        qui::push_clip_rect(ctx, r, true, qui::LARGE_RADIUS);
        // Only this strip is the group's widget, so a press on the body is not taken by the
        // header.
        const Rect header{r.x, r.y, r.w, ctx.style.size(qui::Size_Id::Height)};
        qui::layout_push_next(ctx, header);
        qui::layout_next(ctx, true);
        const uint64_t hid = qui::get_id_string(ctx, "#header");
        const qui::Widget_Result result = qui::update_widget(ctx, hid, header, 0);
        qui::draw_widget_background(ctx, header, c, qui::SQUARE);
        qui::draw_widget_text_color(ctx, header, group->comment, ctx.style.color(Color_Id::Text), qui::Font_Id::Font, 0);
        ctx.last_id = hid;
        ctx.last_rect = header;
        qui_selection::update_item(ctx, s.selection, graph::Entity_Ptr{group});
        if ((ctx.active_id == hid && qui::any_button_pressed(io)) || (result & qui::RIGHT_CLICK)) {
            s.pressed_group = group;
            s.comment_group = group;
        }
        // The block above has already made this group s.comment_group, which is what the edit
        // request refers to. Clearing the press has to stay after that block, as it tests the
        // pressed buttons.
        if (ctx.active_id == hid && io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left} &&
            io.click_count == 2) {
            s.edit_comment_request = true;
            // Nothing later in the frame takes the double click for itself.
            io.mouse_pressed.clear();
        }
        qui::draw_rect(ctx, r, with_alpha(c, 0.1));
        const bool selected = qui_selection::is_selected(s.selection, graph::Entity_Ptr{group});
        qui::draw_border_rounded(ctx, r, selected ? ctx.style.color(Color_Id::Accent) : c,
                                 ctx.style.size(qui::Size_Id::Corner_Radius2), qui_renderer::All_Corners);
        // Nothing may be held down, so the comment does not pop up during a drag or resize.
        if (ctx.hover_id == hid && !group->comment.empty() && ctx.active_id == 0) s.hovered_comment_group = group;
        // The clip ends before the handles, which reach outside r and would otherwise be cut off.
        qui::pop_clip(ctx);
        corner_handles(ctx, s, r, group->pos, group->size);
        qui::pop_color(ctx);
        qui::pop_font(ctx);
        qui::pop_id(ctx);
    }
}

// ---------------------------------------------------------------- moving and dropping

void detail::finish_selection(qui::Context& ctx, Graph_Editor_State& s) {
    // Has to be saved before end_items, which may change the dragging flag; build_dragged_items
    // compares the two to find the frame on which a drag begins.
    s.was_dragging = s.selection.dragging;
    qui_selection::end_items(ctx, s.selection);
}

void detail::build_dragged_items(Graph_Editor_State& s, graph::Graph_Context& g) {
    // The set is built once, on the first frame of a drag. Groups carried over other nodes
    // therefore do not pick them up on the way.
    if (!s.selection.dragging || s.was_dragging) return;
    auto& items = s.dragged_items;
    items.clear();
    std::vector<graph::Group*> groups;
    for (const graph::Entity_Ptr& e : s.selection.selected.keys()) {
        if (std::holds_alternative<graph::Node*>(e)) items.append_unsorted(e);
        if (auto* gr = std::get_if<graph::Group*>(&e)) {
            groups.push_back(*gr);
            for (graph::Group* inner : get_groups_in_group(g, s, **gr)) groups.push_back(inner);
        }
        if (std::holds_alternative<graph::Note*>(e)) items.append_unsorted(e);
    }
    // A group can be collected twice, once as selected and once as the content of another selected
    // group; sorting brings equal pointers together so that unique can remove the repeats.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (graph::Group* gr : groups) {
        items.append_unsorted(graph::Entity_Ptr{gr});
        for (graph::Node* n : get_nodes_in_group(g, s, *gr)) items.append_unsorted(graph::Entity_Ptr{n});
        for (graph::Note* n : get_notes_in_group(g, s, *gr)) items.append_unsorted(graph::Entity_Ptr{n});
    }
    // A node that is selected and also lies in a dragged group has been appended twice.
    // move_dragged_items adds the mouse delta once per key, so the set must hold each item once by
    // then.
    items.settle();
}

void detail::move_dragged_items(qui::Context& ctx, Graph_Editor_State& s) {
    if (!s.selection.dragging || s.scale == 0) return;
    // Screen travel to graph units: 10 pixels at scale 0.5 move an item by 20.
    const double dx = double(ctx.io.mouse_delta[0]) / s.scale, dy = double(ctx.io.mouse_delta[1]) / s.scale;
    for (const graph::Entity_Ptr& e : s.dragged_items.keys()) {
        std::array<double, 2>* pos = nullptr;
        if (auto* n = std::get_if<graph::Node*>(&e)) pos = &(*n)->pos;
        else if (auto* gr = std::get_if<graph::Group*>(&e)) pos = &(*gr)->pos;
        else if (auto* nt = std::get_if<graph::Note*>(&e)) pos = &(*nt)->pos;
        if (!pos) continue;
        (*pos)[0] += dx;
        (*pos)[1] += dy;
    }
}

void detail::handle_dropped_files(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    const qui::Io& io = ctx.io;
    if (io.dropped_files.empty() || !qui::is_mouse_over(ctx, s.canvas_clip) || !g.registry) return;
    // Of several files dropped together only the last one is used.
    const std::string& path = io.dropped_files.back();
    Graph_Action& action = s.options->action;
    // A hovered node takes the drop for itself: if it cannot import the file, nothing happens and
    // no new node is made.
    if (graph::Node* n = s.hovered_node) {
        if (n->info && graph::can_import_file(*n->info, path)) {
            action = {};
            action.kind = Graph_Action_Kind::Import_File;
            action.node_id = n->id;
        }
        return;
    }
    const graph::Registry& registry = *g.registry;
    // The first type in registration order that accepts the file wins, so that order decides
    // between types sharing a format.
    for (graph::Type_Id type : registry.registration_order) {
        const graph::Node_Traits* traits = graph::find_node_traits(registry, type);
        if (!traits || !traits->info || !graph::can_import_file(*traits->info, path)) continue;
        graph::Node* node = graph::new_node(registry, type);
        // Puts the node's position under the mouse: with the origin at 100 and scale 2, a mouse at
        // 300 gives 100 graph units.
        node->pos = {double(io.mouse_pos[0] - s.origin[0]) / s.scale, double(io.mouse_pos[1] - s.origin[1]) / s.scale};
        // Copied now because the edit takes over ownership, and the node may be freed if the edit
        // is dropped; the id can still be looked up afterwards.
        const uint64_t id = node->id;
        // Counted when it is added: while the step holds the graph that is
        // after the step.
        edit_structure(s, g, [held = std::make_shared<Owned_Node>(node)](graph::Graph_Context& graph) {
            // Taking the pointer out of the holder keeps its destructor from freeing a node the
            // graph now owns, and makes a second run of the edit do nothing.
            graph::Node* n = std::exchange(held->node, nullptr);
            if (!n) return;
            // A limit of 0 means none. The new node is not in the list yet, so with a limit of 2
            // and two enabled nodes of the type it is still added, but disabled.
            if (const int64_t limit = n->info ? n->info->max_instances : 0; limit != 0) {
                int64_t enabled = 0;
                for (const graph::Node* o : graph.nodes)
                    if (o->info && o->info->type == n->info->type && !o->disabled) ++enabled;
                if (enabled >= limit) n->disabled = true;
            }
            graph.nodes.push_back(n);
            n->z_index = ++graph.z_counter;
            graph.active_node_id = n->id;
            graph.last_added_id = n->id;
        });
        // Finding the id shows that the edit ran at once. Otherwise the selection is left alone,
        // so it never holds a pointer to a node outside the graph.
        if (detail::find_node(g, id)) {
            // Selected alone, so that it stays the active node at the end of
            // the frame (the active node follows the selection there).
            s.selection.selected.clear();
            s.selection.selected.insert(graph::Entity_Ptr{node});
        }
        // Set whether or not the node is in the graph yet, so whoever handles the action has to
        // look the id up and allow for finding nothing.
        action = {};
        action.kind = Graph_Action_Kind::Import_File;
        action.node_id = id;
        return;
    }
}

}  // namespace qui_graph_graph
