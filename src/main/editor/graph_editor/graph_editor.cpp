/*
 * Runs one frame of the node graph's canvas and keeps the editor's state in step with a graph that
 * other code may change between frames. `graph` first drops pointers to deleted items and takes
 * over the active node, then sets the canvas's origin and scale, measures every item into a cache
 * sorted by address, and runs the drawing and input passes from that cache. Menus, wheel zoom and
 * commands follow in the normal style, after which dead pointers are dropped again and the
 * selection is reported back. Edits that add or remove nodes or links go through `edit_structure`,
 * which may postpone them, so they name nodes and pins by id and index instead of by pointer.
 */
#include "main/editor/graph_editor/graph_editor.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/editor/graph_editor/graph_commands.hpp"
#include "main/editor/graph_editor/graph_editor_internal.hpp"
#include "main/editor/graph_editor/minimap.hpp"
#include "main/editor/graph_editor/graph_menus.hpp"
#include "main/editor/graph_editor/graph_tree.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "qui/composite/owned_state.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/font.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>

namespace qui_graph_graph {

using qui::Rect;
using namespace detail;

// ---------------------------------------------------------------- helpers

namespace detail {

int32_t px(const qui::Context& ctx, int32_t n) { return qui::unit_to_i32(ctx, qui::Unit(n)); }

qui_renderer::Color lerp_color(qui_renderer::Color a, qui_renderer::Color b, double f) {
    // The result is cut to a whole number: 100 and 200 at 0.25 give 125. `f` must lie between 0
    // and 1, or a channel can leave the range of a byte.
    const auto mix = [f](uint8_t x, uint8_t y) { return uint8_t(int32_t(double(x) * (1 - f) + double(y) * f)); };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// The comparisons are strict: rectangles that only share an edge do not meet (0 to 10 and 10 to 20
// give 10 < 10), and an empty rectangle meets nothing.
bool rects_meet(Rect a, Rect b) {
    return std::max(a.x, b.x) < std::min(a.x + a.w, b.x + b.w) && std::max(a.y, b.y) < std::min(a.y + a.h, b.y + b.h);
}

// Id 0 stands for no node. The search is linear over the graph's nodes, so avoid calling it once
// per node in a frame.
graph::Node* find_node(const graph::Graph_Context& g, uint64_t id) {
    if (id == 0) return nullptr;
    for (graph::Node* n : g.nodes)
        if (n->id == id) return n;
    return nullptr;
}

}  // namespace detail

// A binary search, so the entries must be sorted by address, as `update_rects_cache` leaves them.
// A missing item gives an empty rectangle at (0, 0), which a caller cannot tell from a real one by
// the value alone.
Rect Rect_Cache::get(const void* item) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), item,
                                     [](const auto& e, const void* p) { return std::less<const void*>()(e.first, p); });
    return it != entries.end() && it->first == item ? it->second : Rect{};
}

// For callers that must tell an item that has not been measured from one whose rectangle is empty.
bool Rect_Cache::contains(const void* item) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), item,
                                     [](const auto& e, const void* p) { return std::less<const void*>()(e.first, p); });
    return it != entries.end() && it->first == item;
}

namespace {

// Gives the address in the form `collect_live_items` stores, so the two can be compared. An entity
// that holds nothing gives null, which counts as dead.
const void* entity_address(const graph::Entity_Ptr& e) {
    return std::visit(
        [](auto p) -> const void* {
            if constexpr (std::is_same_v<decltype(p), std::monostate>) return nullptr;
            else return p;
        },
        e);
}

// Lists the addresses of everything the graph holds now, sorted for binary search. Pins go in as
// their `Pin` base, whose address may differ from that of the derived pin, so every lookup must
// convert in the same way.
void collect_live_items(const graph::Graph_Context& g, std::vector<const void*>& live) {
    live.clear();
    for (const graph::Node* n : g.nodes) {
        live.push_back(n);
        for (const auto& p : n->inputs) live.push_back(static_cast<const graph::Pin*>(p.get()));
        for (const auto& p : n->outputs) live.push_back(static_cast<const graph::Pin*>(p.get()));
    }
    for (const auto& gr : g.groups) live.push_back(gr.get());
    for (const auto& nt : g.notes) live.push_back(nt.get());
    std::sort(live.begin(), live.end(), std::less<const void*>());
}

// Clears the pointer unless its address is in the sorted list. Pin types are converted to their
// base first, the form in which the list holds them; a null pointer stays null.
template <class T>
void keep_if_live(T*& p, const std::vector<const void*>& live) {
    const void* a = p;
    if constexpr (std::is_base_of_v<graph::Pin, T>) a = static_cast<const graph::Pin*>(p);
    if (p && !std::binary_search(live.begin(), live.end(), a, std::less<const void*>())) p = nullptr;
}

// Both pins must list each other; a link recorded at one end only does not count.
bool linked(const graph::Output_Pin* output, const graph::Input_Pin* input) {
    if (!output || !input) return false;
    const auto& out_links = output->raw_links;
    const auto& in_links = input->raw_links;
    return std::find(out_links.begin(), out_links.end(), input) != out_links.end() &&
           std::find(in_links.begin(), in_links.end(), output) != in_links.end();
}

// The ends are checked first, so that `linked` reads the link lists of live pins only. The hit is
// cleared as a whole when one end is gone, and also when both pins live on but are no longer
// linked.
void keep_link_if_live(Link_Hit& hit, const std::vector<const void*>& live) {
    keep_if_live(hit.output, live);
    keep_if_live(hit.input, live);
    if (!linked(hit.output, hit.input)) hit = {};
}

// The set is rebuilt only if something was dropped, so the usual frame leaves it alone. `scratch`
// belongs to the caller, and its memory is used again from call to call.
void keep_live_entities(qui_selection::Key_Set<graph::Entity_Ptr>& set, const std::vector<const void*>& live,
                        std::vector<graph::Entity_Ptr>& scratch) {
    scratch.clear();
    bool dropped = false;
    for (const graph::Entity_Ptr& e : set.keys()) {
        const void* a = entity_address(e);
        if (a && std::binary_search(live.begin(), live.end(), a, std::less<const void*>())) scratch.push_back(e);
        else dropped = true;
    }
    if (!dropped) return;
    set.clear();
    // The survivors are appended in bulk and the set is settled once at the end, not after each
    // key.
    for (const graph::Entity_Ptr& e : scratch) set.append_unsorted(e);
    set.settle();
}

}  // namespace

// Must run after anything that may delete items and before the kept pointers are used again. The
// live list is built once and every pointer is tested against it. A new pointer that the state
// keeps between frames has to be added here and in `forget_all_items`.
void forget_deleted_items(Graph_Editor_State& s, const graph::Graph_Context& g) {
    std::vector<const void*>& live = s.live_items;
    collect_live_items(g, live);
    keep_if_live(s.dragged_output_pin, live);
    keep_if_live(s.dragged_input_pin, live);
    keep_if_live(s.target_input_pin, live);
    keep_if_live(s.target_output_pin, live);
    keep_if_live(s.dropped_output_pin, live);
    keep_if_live(s.dropped_input_pin, live);
    keep_if_live(s.menu_pin, live);
    keep_link_if_live(s.hovered_link, live);
    keep_link_if_live(s.grabbed_link, live);
    keep_link_if_live(s.link_candidate, live);
    // A pending link is kept even while its two ends are not linked, so each end is checked by
    // itself; `keep_link_if_live` would clear it.
    keep_if_live(s.pending_link.output, live);
    keep_if_live(s.pending_link.input, live);
    keep_if_live(s.comment_group, live);
    keep_if_live(s.hovered_comment_group, live);
    keep_if_live(s.pressed_group, live);
    keep_if_live(s.edited_note, live);
    keep_if_live(s.renaming_node, live);
    keep_if_live(s.hovered_node, live);
    keep_if_live(s.tooltip_node, live);
    // Besides the selection itself, the sets kept during a box selection or a drag hold pointers
    // too and need the same check.
    keep_live_entities(s.selection.selected, live, s.selected_scratch);
    keep_live_entities(s.selection.box_base, live, s.selected_scratch);
    keep_live_entities(s.selection.touched, live, s.selected_scratch);
    keep_live_entities(s.dragged_items, live, s.selected_scratch);
}

// For a change of graph. Nothing is compared with the new graph, since an address kept from the
// old one could by chance match an item of the new one; requests, the tooltip and the cached
// rectangles go as well.
void forget_all_items(Graph_Editor_State& s) {
    s.selection.selected.clear();
    s.selection.box_base.clear();
    s.selection.touched.clear();
    s.selection.pressed = s.selection.dragging = false;
    s.last_active_node_id = 0;
    s.dragged_output_pin = s.dropped_output_pin = s.target_output_pin = nullptr;
    s.dragged_input_pin = s.dropped_input_pin = s.target_input_pin = nullptr;
    s.menu_pin = nullptr;
    s.hovered_link = s.grabbed_link = s.link_candidate = {};
    s.pending_link = {};
    s.comment_group = s.hovered_comment_group = s.pressed_group = nullptr;
    s.dragged_items.clear();
    s.edited_note = nullptr;
    s.edit_note_request = s.edit_comment_request = false;
    s.renaming_node = nullptr;
    s.rename_focus_pending = false;
    s.hovered_node = nullptr;
    s.tooltip_node = nullptr;
    s.deferred_tooltip.clear();
    s.rects_cache.entries.clear();
}

// Null ends or a link that is already gone give false and change nothing, so an edit that runs
// late may call this without checking first.
bool unlink_if_linked(graph::Output_Pin* output, graph::Input_Pin* input) {
    if (!linked(output, input)) return false;
    graph::unlink_pin(output, input);
    return true;
}

// The kind is compared with the index of the alternative in `Entity_Ptr`, so the values of
// `Item_Kind` must follow the order of those alternatives.
void get_selected_items_of_type(const Graph_Editor_State& s, Item_Kind kind, std::vector<graph::Entity_Ptr>& out) {
    out.clear();
    for (const graph::Entity_Ptr& e : s.selection.selected.keys())
        if (e.index() == size_t(kind)) out.push_back(e);
}

// Returns a copy, so the caller may change the selection while it goes through the nodes.
std::vector<graph::Node*> get_selected_nodes(const Graph_Editor_State& s) {
    std::vector<graph::Node*> out;
    for (const graph::Entity_Ptr& e : s.selection.selected.keys())
        if (auto* n = std::get_if<graph::Node*>(&e)) out.push_back(*n);
    return out;
}

// `node_layout` widens the title for this icon, so a change of the condition also changes the
// node's measured width.
bool node_has_icon_at_top_right(const Graph_Editor_State& s, const graph::Node& node) {
    if (!node.info) return false;
    if (node.info->toggleable) return true;
    return s.options && s.options->current_nodes && s.options->current_nodes->contains(node.info->type);
}

// Asks whether the state exists first, because fetching it could create it. The id string must
// stay the same as the one `graph` uses.
Graph_Editor_State* find_graph_editor_state(qui::Context& ctx) {
    const uint64_t id = qui::get_id_string(ctx, "#graph_ctx");
    if (!ctx.basic_state.contains(id)) return nullptr;
    return &qui::get_owned_state<Graph_Editor_State>(ctx, id);
}

// ---------------------------------------------------------------- view

namespace {

// Loads the fonts of the slots whose size the style changed; a renderer
// without fonts (no text measurement) has nothing to load.
void reload_changed_fonts(qui::Context& ctx) {
    qui::Style& style = ctx.style;
    if (!qui_renderer::font_library(ctx.renderer)) return;
    for (size_t i = 0; i < qui::font_id_count; ++i) {
        const qui_renderer::Font* f = style.fonts[i];
        if (!f) return;
        // Compared after rounding to the sizes fonts are loaded at, so a zoom step too small to
        // change that size loads nothing. One slot that differs reloads all of them, which is why
        // the loop ends there.
        if (int64_t(f->character_height) != qui_renderer::quantize_font_size(style.font_sizes[i])) {
            qui_renderer::load_style_fonts(ctx.renderer, style);
            return;
        }
    }
}

// Position and target change together, so no difference is left between them that could move the
// view afterwards.
void set_scroll(qui::Panel& p, int axis, int32_t value) {
    p.scroll[size_t(axis)] = value;
    p.scroll_target[size_t(axis)] = value;
}

void draw_grid(qui::Context& ctx, const Graph_Editor_State& s, Grid_Type type) {
    if (type == Grid_Type::None) return;
    const int32_t sp = px(ctx, 14);
    // Zoomed far out, the grid is left out: the dots would run together, and their number grows
    // with the square of the density. At a spacing of 3 pixels, a canvas of 1200 by 600 would need
    // about 80,000 rectangles.
    if (sp < 6) return;
    const Rect c = ctx.clip_stack.empty() ? s.canvas_rect : ctx.clip_stack.back();
    // The remainder makes the grid move with the scroll. It keeps the sign of the negated origin:
    // with a spacing of 14, an origin of 20 gives -6 and a first column 6 pixels inside the clip,
    // and an origin of -20 gives 6 and a column 6 pixels before it.
    const int32_t rx = (-s.origin[0]) % sp, ry = (-s.origin[1]) % sp;
    if (type == Grid_Type::Dot) {
        const int32_t d = px(ctx, 2);
        const qui_renderer::Color color = ctx.style.color(qui::Color_Id::Grid_Dot);
        for (int32_t y = c.y - ry; y < c.y + c.h + sp; y += sp)
            for (int32_t x = c.x - rx; x < c.x + c.w + sp; x += sp) qui::draw_rect(ctx, {x, y, d, d}, color);
        return;
    }
    const int32_t t = px(ctx, 1);
    const qui_renderer::Color color = ctx.style.color(qui::Color_Id::Grid_Line);
    for (int32_t x = c.x - rx; x < c.x + c.w + rx; x += sp) qui::draw_rect(ctx, {x, c.y, t, c.h}, color);
    for (int32_t y = c.y - ry; y < c.y + c.h + ry; y += sp) qui::draw_rect(ctx, {c.x, y, c.w, t}, color);
}

}  // namespace

namespace {

// Zooms to `z` as it is, keeping the graph point at `focus` in place.
void zoom_keeping(Graph_Editor_State& s, double z, std::array<int32_t, 2> focus) {
    // Before the first frame there is no panel to scroll, so only the zoom is stored.
    if (!s.canvas_panel) {
        s.zoom = z;
        return;
    }
    qui::Panel& p = *s.canvas_panel;
    for (int a = 0; a < 2; ++a) {
        const int32_t r = focus[size_t(a)] - (a == 0 ? s.canvas_rect.x : s.canvas_rect.y);
        // Scroll plus focus is the point's distance from the content's start in pixels, which
        // grows with the zoom. With a scroll of 100, a focus 200 pixels into the canvas and a zoom
        // from 1 to 2, the point goes from 300 to 600, and a scroll of 400 shows it at 200 again.
        const double scrolled = (double(p.scroll[size_t(a)]) + r) * z / s.zoom - r;
        set_scroll(p, a, int32_t(scrolled));
    }
    // Stored last, because both axes above divide by the old zoom.
    s.zoom = z;
}

}  // namespace

void zoom_at(Graph_Editor_State& s, double new_zoom, std::array<int32_t, 2> focus) {
    // A first view fitted below the limit (a large UI scale) zooms out no
    // further from there, and zooms in as usual.
    zoom_keeping(s, std::clamp(new_zoom, std::min(min_zoom, s.zoom), max_zoom), focus);
}

// Returns true when the view needs no further look. False means that the zoom was changed and the
// rectangles no longer match it, so the caller measures again in the next frame and repeats. With
// no nodes or no panel there is nothing to fit.
bool fit_view_on_nodes(Graph_Editor_State& s, std::span<graph::Node* const> nodes) {
    if (nodes.empty() || !s.canvas_panel) return true;
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const graph::Node* n : nodes) {
        const Rect r = s.rects_cache.get(n);
        x0 = std::min<int64_t>(x0, r.x);
        y0 = std::min<int64_t>(y0, r.y);
        x1 = std::max<int64_t>(x1, int64_t(r.x) + r.w);
        y1 = std::max<int64_t>(y1, int64_t(r.y) + r.h);
    }
    const Rect c = s.canvas_rect;
    // A margin of 24 units, less in a small canvas (a large UI scale).
    const double margin = 24 * std::max(s.unzoomed_style.scale, 0.01);
    // The margin is capped at a sixteenth of the side: at a UI scale of 1, a canvas 1600 wide
    // keeps 24 on each side, while one 160 wide keeps 10 and leaves 140.
    const double avail_w = c.w - 2 * std::min(margin, c.w / 16.0), avail_h = c.h - 2 * std::min(margin, c.h / 16.0);
    // At least one pixel, so the divisions below are defined even if no rectangle has a size.
    const double box_w = double(std::max<int64_t>(x1 - x0, 1)), box_h = double(std::max<int64_t>(y1 - y0, 1));
    const std::array<double, 2> centre{double(c.x) + c.w / 2.0, double(c.y) + c.h / 2.0};
    // Where the box is now: a command of this frame ("center-graph") may
    // have scrolled since the rectangles were measured.
    qui::Panel& p = *s.canvas_panel;
    // The rectangles belong to the scroll stored when they were measured. If a command has
    // scrolled 50 pixels further since, everything now lies 50 pixels nearer to the start, and
    // that is taken off.
    std::array<double, 2> mid{(double(x0) + double(x1)) / 2 - (p.scroll[0] - s.measured_scroll[0]),
                              (double(y0) + double(y1)) / 2 - (p.scroll[1] - s.measured_scroll[1])};
    bool settled = true;
    if (avail_w > 0 && avail_h > 0) {
        // Never nearer than the normal view: a small graph is shown at zoom 1.
        // At a large UI scale the canvas is small: the fit may go below the
        // wheel's limit, as far as nodes are drawn at that limit at 100 %.
        const double wanted = std::min(s.zoom * std::min(avail_w / box_w, avail_h / box_h), 1.0);
        const double ui_scale = s.unzoomed_style.scale > 0 ? s.unzoomed_style.scale : 1.0;
        const double target = std::clamp(wanted, fit_min_zoom(ui_scale), max_zoom);
        const bool fits = box_w <= avail_w && box_h <= avail_h;
        // A box that fits is left alone unless the zoom could grow by more than 2 %, so small
        // differences in measured text do not keep the fit going. A target equal to the current
        // zoom also counts as settled, as when a limit holds it there.
        if (!(fits && target <= s.zoom * 1.02) && target != s.zoom) {
            const double k = target / s.zoom;
            zoom_keeping(s, target, {int32_t(centre[0]), int32_t(centre[1])});
            // Zooming about the canvas's centre scales the box's distance from it: with the centre
            // at 500 and the middle at 700, a factor of 0.5 puts the middle at 600, and the scroll
            // below covers the remaining 100.
            mid = {centre[0] + (mid[0] - centre[0]) * k, centre[1] + (mid[1] - centre[1]) * k};
            settled = false;
        }
    }
    set_scroll(p, 0, p.scroll[0] + int32_t(std::lround(mid[0] - centre[0])));
    set_scroll(p, 1, p.scroll[1] + int32_t(std::lround(mid[1] - centre[1])));
    return settled;
}

// Measures one node and appends its rectangle and those of its pins to `out`, unsorted. Sizes come
// from the style in force and the position from the state's origin and scale, so the two agree
// only while the style is zoomed for the canvas. The label widths left in the state belong to the
// node measured last.
Rect detail::node_layout(qui::Context& ctx, Graph_Editor_State& s, const graph::Node& node,
                         std::vector<std::pair<const void*, Rect>>& out) {
    const qui::Style& st = ctx.style;
    const int32_t height = st.size(qui::Size_Id::Height);
    const int32_t pad_x = st.size(qui::Size_Id::Padding_X), pad_y = st.size(qui::Size_Id::Padding_Y);
    const int32_t node_width = st.size(qui::Size_Id::Node_Width);
    const qui_renderer::Font* font = st.fonts[size_t(qui::Font_Id::Font_Small)];
    const std::array<int32_t, 2> o = s.origin;
    const double scale = s.scale;
    // Renamed parameters label their pins: a long label is cut, not measured whole.
    const double widest_label = 2.0 * node_width;
    const graph::Node* n = &node;
    const size_t ni = n->inputs.size(), no = n->outputs.size();
    s.input_label_widths.assign(ni, 0);
    s.output_label_widths.assign(no, 0);
    for (size_t i = 0; i < ni; ++i) {
        const graph::Pin_Info_Base* info = n->inputs[i]->info;
        std::string_view label;
        // `param_idx` counts from 1, and 0 means that the pin belongs to no parameter, hence the
        // minus one. When the parameter gives no label, the pin's own label is used.
        if (info && info->param_idx > 0) label = graph::get_parameter_label(*n, info->param_idx - 1);
        if (label.empty() && info) label = info->label;
        // Whole pixels covering the label, as text_width_font measures.
        s.input_label_widths[i] =
            int32_t(std::ceil(std::min(qui::text_width_up_to(label, font, widest_label), widest_label) - 1e-3));
    }
    for (size_t i = 0; i < no; ++i) {
        const graph::Pin_Info_Base* info = n->outputs[i]->info;
        s.output_label_widths[i] = qui::text_width_font(info ? std::string_view(info->label) : std::string_view(), font);
    }
    // A long name widens its node only so far; the title then ends in
    // "...". Measured no further than that, whatever a file holds.
    const double widest_title = 4.0 * node_width;
    const double title_text =
        std::min(qui::text_width_up_to(qui_graph_nodes::node_label(*n), font, widest_title), widest_title);
    // The small amount taken off before rounding up absorbs floating-point noise: a text of
    // 40.0004 pixels takes 40, not 41. One row height and two paddings are added beside the text.
    int32_t title = int32_t(std::ceil(title_text - 1e-3)) + height + 2 * pad_x;
    if (node_has_icon_at_top_right(s, *n)) title += height + pad_x;
    // Inputs and outputs share rows, so three inputs and one output take three rows. Each row
    // needs room for both labels and three row heights; the widest row, the title or the style's
    // node width decides.
    const size_t rows = std::max(ni, no);
    int32_t w = std::max(title, node_width);
    for (size_t i = 0; i < rows; ++i) {
        const int32_t in = i < ni ? s.input_label_widths[i] : 0;
        const int32_t out_w = i < no ? s.output_label_widths[i] : 0;
        w = std::max(w, in + out_w + 3 * height);
    }
    // One row more than the pins for the header, and one and a half vertical paddings: with rows
    // of 20, a padding of 4 and three pin rows the height is 86.
    const Rect r{o[0] + qui::to_px(n->pos[0] * scale), o[1] + qui::to_px(n->pos[1] * scale), w,
                 height * int32_t(rows + 1) + pad_y + pad_y / 2};
    out.emplace_back(n, r);
    for (size_t i = 0; i < ni; ++i)
        out.emplace_back(static_cast<const graph::Pin*>(n->inputs[i].get()),
                         Rect{r.x, r.y + height + pad_y + int32_t(i) * height, s.input_label_widths[i] + height, height});
    // Output rectangles end at the node's right edge, so their start depends on the final width;
    // inputs start at the left edge. Both are keyed by the pin's base address, the form used in
    // the live list too.
    for (size_t i = 0; i < no; ++i) {
        const int32_t pw = s.output_label_widths[i] + height;
        out.emplace_back(static_cast<const graph::Pin*>(n->outputs[i].get()),
                         Rect{r.x + w - pw, r.y + height + pad_y + int32_t(i) * height, pw, height});
    }
    return r;
}

// The origin, the scale and the zoomed style must be set before this runs, and it has to run again
// if nodes move. Lookups are valid only after the final sort.
void update_rects_cache(qui::Context& ctx, Graph_Editor_State& s, const graph::Graph_Context& g) {
    auto& cache = s.rects_cache.entries;
    cache.clear();
    const std::array<int32_t, 2> o = s.origin;
    const double scale = s.scale;
    for (const graph::Node* n : g.nodes) node_layout(ctx, s, *n, cache);
    // Groups and notes store their size in graph units, so it is scaled; a node's size is measured
    // from its text instead.
    const auto item_rect = [&](const std::array<double, 2>& pos, const std::array<double, 2>& size) {
        return Rect{o[0] + qui::to_px(pos[0] * scale), o[1] + qui::to_px(pos[1] * scale), qui::to_px(size[0] * scale),
                    qui::to_px(size[1] * scale)};
    };
    for (const auto& gr : g.groups) cache.emplace_back(gr.get(), item_rect(gr->pos, gr->size));
    for (const auto& nt : g.notes) cache.emplace_back(nt.get(), item_rect(nt->pos, nt->size));
    std::sort(cache.begin(), cache.end(),
              [](const auto& a, const auto& b) { return std::less<const void*>()(a.first, b.first); });
}

namespace {

// Must agree with the row count in `node_layout`, since the growth worked out below relies on it.
size_t node_row_count(const graph::Node& n) { return std::max(n.inputs.size(), n.outputs.size()); }

// A node that gained rows since the last frame grows downwards over whatever
// lay below it. Those nodes move down just far enough to keep the gap free
// nodes keep, and in turn push the nodes below them; nodes beside it or far
// enough below stay where they are. Only growth is handled: a node that
// shrinks leaves the others alone.
bool make_room_below_grown_nodes(Graph_Editor_State& s, graph::Graph_Context& g, int32_t row_height) {
    // Row counts are kept by node id, not by address, so they can be compared from one frame to
    // the next.
    auto& last = s.node_rows;
    auto& now = s.node_rows_scratch;
    now.clear();
    for (const graph::Node* n : g.nodes) now.emplace_back(n->id, node_row_count(*n));
    std::sort(now.begin(), now.end());
    const bool first = last.empty();
    std::swap(last, now);  // `now` holds the previous frame's counts from here on
    // Without earlier counts, in the first frame or after a change of graph, this call only
    // records them.
    if (first || s.scale <= 0 || row_height <= 0) return false;
    // Pairing the id with 0 makes the search stop at the first entry of that id, whatever its
    // count. A node that was not there last frame gives `SIZE_MAX` and is not treated as grown.
    const auto rows_before = [&](uint64_t id) -> size_t {
        const auto it = std::lower_bound(now.begin(), now.end(), std::pair<uint64_t, size_t>{id, 0});
        return it != now.end() && it->first == id ? it->second : SIZE_MAX;
    };
    constexpr double gap = 12;
    auto& boxes = s.node_boxes_scratch;
    boxes.clear();
    bool moved = false;
    for (size_t i = 0; i < g.nodes.size(); ++i) {
        const graph::Node* grown = g.nodes[i];
        const size_t before = rows_before(grown->id), rows = node_row_count(*grown);
        if (before == SIZE_MAX || rows <= before) continue;
        // Built for the first grown node only, so a frame without growth pays just for the counts.
        // Positions come from the nodes and sizes from the cache, all in graph units; for further
        // grown nodes the boxes already hold the moves made so far.
        if (boxes.empty()) {
            for (const graph::Node* n : g.nodes) {
                const Rect r = s.rects_cache.get(n);
                boxes.push_back({n->pos[0], n->pos[1], double(r.w) / s.scale, double(r.h) / s.scale});
            }
            auto& order = s.node_order_scratch;
            order.resize(g.nodes.size());
            for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        }
        // The nodes in order of their tops: a pushed node can only push those
        // that come after it.
        auto& order = s.node_order_scratch;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a][1] < boxes[b][1]; });
        // The rectangles were measured with the new rows, so the old bottom is the present one
        // less this growth: two more rows of 20 pixels at a scale of 2 are 20 units.
        const double growth = double(row_height) * double(rows - before) / s.scale;
        // Pushers: node index, its bottom before and after.
        struct Pusher {
            size_t index;
            double old_bottom, new_bottom;
        };
        std::vector<Pusher> pushers{{i, boxes[i][1] + boxes[i][3] - growth, boxes[i][1] + boxes[i][3]}};
        for (const size_t m : order) {
            if (m == i) continue;
            auto& b = boxes[m];
            double shift = 0;
            for (const Pusher& p : pushers) {
                const auto& pb = boxes[p.index];
                const bool beside = b[0] >= pb[0] + pb[2] || pb[0] >= b[0] + b[2];
                // Only nodes that lay below the pusher's old bottom are moved, with one unit of
                // tolerance for rounding. A node that already overlapped the pusher stays where
                // the user put it.
                if (beside || b[1] < p.old_bottom - 1) continue;  // beside it, or not below it
                // With a new bottom of 150, a node whose top is at 140 needs 22 to keep the gap,
                // and one at 170 needs nothing. With several pushers the largest need counts.
                shift = std::max(shift, p.new_bottom + gap - b[1]);
            }
            if (shift <= 0) continue;
            // Recorded before the box moves: both bottoms are worked out from the old top, and
            // doing it afterwards would add the shift twice.
            pushers.push_back({m, b[1] + b[3], b[1] + b[3] + shift});
            b[1] += shift;
            g.nodes[m]->pos[1] = b[1];
            moved = true;
        }
    }
    // True tells the caller that positions changed and the rectangles must be measured again
    // before anything is drawn.
    return moved;
}

}  // namespace

// ---------------------------------------------------------------- structural edits

namespace detail {

// An edit runs at once and is followed by the clearing of dead pointers, unless the caller holds
// the structure. In that case the edit is handed over to run later, and without a callback to take
// it it is dropped.
void edit_structure(Graph_Editor_State& s, graph::Graph_Context& g, Structure_Edit edit) {
    if (!edit) return;
    if (!s.options || !s.options->hold_structure) {
        edit(g);
        forget_deleted_items(s, g);
        return;
    }
    if (s.options->defer_structure_edit) s.options->defer_structure_edit(std::move(edit));
}

// Names a pin by its node's id and its place in the list, which can be kept after the pin itself
// is deleted. A pin without a node gives the default reference.
Pin_Ref pin_ref(const graph::Pin& pin, bool input) {
    Pin_Ref ref;
    if (!pin.parent) return ref;
    ref.node = pin.parent->id;
    if (input) {
        const auto& list = pin.parent->inputs;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == &pin) ref.index = i;
    } else {
        const auto& list = pin.parent->outputs;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == &pin) ref.index = i;
    }
    return ref;
}

// Looks the reference up in the graph as it is now; null when the node is gone or has too few
// pins.
graph::Input_Pin* find_input(const graph::Graph_Context& g, Pin_Ref ref) {
    const graph::Node* n = find_node(g, ref.node);
    return n && ref.index < n->inputs.size() ? n->inputs[ref.index].get() : nullptr;
}

graph::Output_Pin* find_output(const graph::Graph_Context& g, Pin_Ref ref) {
    const graph::Node* n = find_node(g, ref.node);
    return n && ref.index < n->outputs.size() ? n->outputs[ref.index].get() : nullptr;
}

// The pins are read only while the edit is made; the edit itself keeps references. When it runs,
// the pins are looked up and the link rules tested again, as the graph may have changed since the
// user asked.
Structure_Edit link_edit(const graph::Output_Pin& output, const graph::Input_Pin& input) {
    return [out = pin_ref(output, false), in = pin_ref(input, true)](graph::Graph_Context& g) {
        graph::Output_Pin* o = find_output(g, out);
        graph::Input_Pin* i = find_input(g, in);
        if (o && i && g.registry && graph::can_link_pin_reason(*g.registry, *o, *i, true).can_link)
            graph::link_pin(o, i);
    };
}

// Either lookup may give null and the link may be gone by then; `unlink_if_linked` does nothing in
// both cases.
Structure_Edit unlink_edit(const graph::Output_Pin& output, const graph::Input_Pin& input) {
    return [out = pin_ref(output, false), in = pin_ref(input, true)](graph::Graph_Context& g) {
        unlink_if_linked(find_output(g, out), find_input(g, in));
    };
}

// The loops end only because each unlinking takes an entry out of this pin's list; the last entry
// goes first.
Structure_Edit unlink_all_edit(const graph::Pin& pin, bool input) {
    return [ref = pin_ref(pin, input), input](graph::Graph_Context& g) {
        if (input) {
            if (graph::Input_Pin* p = find_input(g, ref))
                while (!p->raw_links.empty()) graph::unlink_pin(p->link(p->raw_links.size() - 1), p);
        } else if (graph::Output_Pin* p = find_output(g, ref)) {
            while (!p->raw_links.empty()) graph::unlink_pin(p, p->link(p->raw_links.size() - 1));
        }
    };
}

// Frees a node that never reached the graph, as when a postponed edit is dropped without being
// run.
Owned_Node::~Owned_Node() {
    if (node) graph::delete_node(node);
}

// Copies of the edit share one holder, so the node has a single owner. Running the edit takes the
// node out of the holder, which makes a second run do nothing and keeps the destructor from
// deleting a node the graph now has.
Structure_Edit add_node_edit(graph::Node* node, bool make_active) {
    return [held = std::make_shared<Owned_Node>(node), make_active](graph::Graph_Context& g) {
        graph::Node* n = std::exchange(held->node, nullptr);
        if (!n) return;
        // The instance limit is tested when the edit runs, since other nodes may have been added
        // meanwhile. The node has already left its holder here, so a refusal must delete it.
        if (!n->info || !graph::can_add_node_type_reason(g, n->info->type).ok) {
            graph::delete_node(n);
            return;
        }
        graph::add_node_without_selecting(g, n);
        g.last_added_id = n->id;
        if (make_active) g.active_node_id = n->id;
    };
}

// Finds a place for a node that is not in the graph yet, as near to its own position as the search
// allows, clear of other nodes and within the visible canvas. The node is not moved; the caller
// uses the returned position.
std::array<double, 2> free_position(qui::Context& ctx, Graph_Editor_State& s, const graph::Graph_Context& g,
                                    const graph::Node& node, std::vector<std::pair<const void*, Rect>>& scratch) {
    // Everything in graph units.
    struct Box {
        double x, y, w, h;
    };
    const double scale = s.scale > 0 ? s.scale : 1.0;
    const auto to_graph = [&](Rect r) {
        return Box{double(r.x - s.origin[0]) / scale, double(r.y - s.origin[1]) / scale, double(r.w) / scale,
                   double(r.h) / scale};
    };
    scratch.clear();
    const Rect own = node_layout(ctx, s, node, scratch);
    // The layout is measured with the style in force, whose scale may not be
    // the canvas's (menus run unzoomed).
    const double style_scale = ctx.style.scale > 0 ? ctx.style.scale : 1.0;
    // Only the size of the measured rectangle is used: 300 pixels at a style scale of 1.5 are 200
    // graph units.
    const double w = double(own.w) / style_scale, h = double(own.h) / style_scale;
    constexpr double gap = 12, step = 24;
    std::vector<Box> others;
    others.reserve(g.nodes.size() + s.held_node_boxes.size());
    // Nodes that have no rectangle yet are passed over, since an empty one at the screen's corner
    // would block a wrong place. The held boxes are in graph units already and need no conversion.
    for (const graph::Node* n : g.nodes)
        if (n != &node && s.rects_cache.contains(n)) others.push_back(to_graph(s.rects_cache.get(n)));
    for (const auto& b : s.held_node_boxes) others.push_back({b[0], b[1], b[2], b[3]});
    const Box view = to_graph(s.canvas_clip);
    const auto inside = [&](double x, double y) {
        // An empty view sets no limit, so a place is still found while the canvas has no visible
        // area.
        return view.w <= 0 || view.h <= 0 ||
               (x >= view.x + gap && y >= view.y + gap && x + w <= view.x + view.w - gap && y + h <= view.y + view.h - gap);
    };
    const auto free = [&](double x, double y) {
        // The gap is kept on every side and the tests are strict: beside a node that spans 0 to
        // 100, x = 112 is free and 111 is not.
        for (const Box& o : others)
            if (x < o.x + o.w + gap && o.x < x + w + gap && y < o.y + o.h + gap && o.y < y + h + gap) return false;
        return true;
    };
    const double x0 = node.pos[0], y0 = node.pos[1];
    // Rings of candidates around the wanted place, nearest ring first and
    // the nearest candidate of the first ring that has a free one.
    for (int k = 0; k <= 40; ++k) {
        double best = -1;
        std::array<double, 2> at{};
        for (int dy = -k; dy <= k; ++dy)
            for (int dx = -k; dx <= k; ++dx) {
                // Keeps the rim of the square only, as inner places were tried by earlier rings:
                // ring 2 has 16 candidates out of 25.
                if (std::max(std::abs(dx), std::abs(dy)) != k) continue;
                const double x = x0 + dx * step, y = y0 + dy * step;
                if (!inside(x, y) || !free(x, y)) continue;
                const double d = double(dx * dx + dy * dy);
                if (best < 0 || d < best) best = d, at = {x, y};
            }
        // The first ring with a free place wins, even if the next holds a slightly nearer one: a
        // corner of ring 3 (squared distance 18) is taken before a straight step of ring 4 (16).
        if (best >= 0) return at;
    }
    // No free place in reach: at least inside the view when it fits there.
    double x = x0, y = y0;
    // Each axis is limited separately, and overlap is accepted here. The condition keeps the lower
    // bound of the clamp below the upper one; on an axis where the node does not fit, the wanted
    // coordinate stays.
    if (view.w > w + 2 * gap) x = std::clamp(x, view.x + gap, view.x + view.w - gap - w);
    if (view.h > h + 2 * gap) y = std::clamp(y, view.y + gap, view.y + view.h - gap - h);
    return {x, y};
}

}  // namespace detail

// ---------------------------------------------------------------- frame

namespace {

// Brings the graph's active node into the selection at the start of a frame. An id that differs
// from the one last reported was set elsewhere and replaces the whole selection; an id that names
// no node leaves it empty.
void active_node_inbound(Graph_Editor_State& s, graph::Graph_Context& g) {
    auto& sel = s.selection.selected;
    if (g.active_node_id != s.last_active_node_id) {
        sel.clear();
        if (graph::Node* n = find_node(g, g.active_node_id)) sel.insert(graph::Entity_Ptr{n});
        s.last_active_node_id = g.active_node_id;
    }
    graph::Node* only = nullptr;
    int64_t count = 0;
    for (const graph::Entity_Ptr& e : sel.keys())
        if (auto* n = std::get_if<graph::Node*>(&e)) only = *n, ++count;
    // A single selected node must be the active one. Several selected nodes are left alone,
    // because the active id is 0 for them.
    if (count == 1 && only->id != g.active_node_id) {
        sel.clear();
        if (graph::Node* n = find_node(g, g.active_node_id)) sel.insert(graph::Entity_Ptr{n});
    }
}

// The counterpart at the end of the frame: exactly one selected node becomes the active one, while
// none or several give 0. The id is also remembered, so the next frame does not take the editor's
// own change for one made elsewhere.
void active_node_outbound(Graph_Editor_State& s, graph::Graph_Context& g, Graph_Options& options) {
    graph::Node* only = nullptr;
    int64_t count = 0;
    for (const graph::Entity_Ptr& e : s.selection.selected.keys())
        if (auto* n = std::get_if<graph::Node*>(&e)) only = *n, ++count;
    if (count == 1) {
        g.active_node_id = only->id;
        // The selected node is raised above the others. The test keeps the counter from rising
        // every frame while the same node stays on top.
        if (g.z_counter != only->z_index) only->z_index = ++g.z_counter;
        s.last_active_node_id = g.active_node_id;
    } else {
        g.active_node_id = 0;
        s.last_active_node_id = 0;
    }
    if (!options.selected_node_ids) return;
    options.selected_node_ids->clear();
    for (const graph::Entity_Ptr& e : s.selection.selected.keys())
        if (auto* n = std::get_if<graph::Node*>(&e)) options.selected_node_ids->push_back((*n)->id);
}

// While the search is active the matches replace the selection in each frame; an empty text
// selects nothing. A single match is also scrolled to the centre, which needs the rectangles of
// this frame and shows from the next one, as the origin is already set.
void search_selection(Graph_Editor_State& s, graph::Graph_Context& g, std::string_view text) {
    auto& sel = s.selection.selected;
    sel.clear();
    if (!text.empty())
        for (graph::Node* n : g.nodes)
            if (qui::search_match(qui_graph_nodes::node_label(*n), text).matched) sel.insert(graph::Entity_Ptr{n});
    if (sel.size() != 1 || !s.canvas_panel) return;
    auto* n = std::get_if<graph::Node*>(&sel.keys()[0]);
    if (!n) return;
    const Rect r = s.rects_cache.get(*n);
    const Rect c = s.canvas_rect;
    qui::Panel& p = *s.canvas_panel;
    set_scroll(p, 0, p.scroll[0] + (r.x + r.w / 2 - c.x - c.w / 2));
    set_scroll(p, 1, p.scroll[1] + (r.y + r.h / 2 - c.y - c.h / 2));
}

// The rename box edits the node's label in place: when the node is gone,
// the text editor must not write into it when it next commits.
void release_rename_box(qui::Context& ctx, Graph_Editor_State& s, graph::Node* renaming_before) {
    if (!renaming_before || s.renaming_node) return;
    qui::text_edit_release(ctx, s.rename_box_id);
}

}  // namespace

void graph(qui::Context& ctx, graph::Graph_Context& g, Graph_Options& options, std::string_view search_text,
           bool search_active) {
    BEGIN_BLOCK("UI: Graph");
    bool created = false;
    Graph_Editor_State& s = qui::get_owned_state<Graph_Editor_State>(ctx, qui::get_id_string(ctx, "#graph_ctx"), &created);
    if (created) {
        s.zoom = 1.0;
        s.last_ui_scale = 1.0;
        // Requested as a command so that it runs in the command phase at the end of the frame,
        // when the nodes have been measured.
        qui::perform_shortcut(ctx, "center-graph");
    }
    // Another graph, or the same address holding a new one: nothing kept
    // names anything in it.
    graph::Node* renaming = s.renaming_node;
    if (s.graph != &g || s.graph_generation != options.graph_generation) {
        forget_all_items(s);
        // Ids of the new graph may match ids of the old one, and a difference in rows would then
        // be taken for growth and move nodes.
        s.node_rows.clear();
    }
    s.graph_generation = options.graph_generation;
    // Items deleted since the last frame (other panels, commands).
    forget_deleted_items(s, g);
    // `renaming` was read before the pointers were cleared; that is how the release can tell that
    // a rename was under way and its node has gone.
    release_rename_box(ctx, s, renaming);

    const qui::Io& io = ctx.io;
    if (!io.key_pressed.empty()) s.dropped_output_pin = nullptr, s.dropped_input_pin = nullptr;
    s.graph = &g;
    s.options = &options;
    if (!options.hold_structure) s.held_node_boxes.clear();
    // Rises from 0 to 1 within 0.15 seconds of the last mouse press, so 0.075 seconds give 0.5.
    s.press_fade = std::min((ctx.current_time - io.last_mouse_press_time) / 0.15, 1.0);
    s.search_text = search_text;
    // The tooltip is set anew by this frame (the last frame's stays readable until now).
    s.deferred_tooltip.clear();
    active_node_inbound(s, g);

    // With the graph tree shown, the tree takes the left part of a split
    // whose divider the preferences keep, and the canvas the right part.
    const bool with_tree = options.show_graph_tree && *options.show_graph_tree;
    // The choice is read once into `with_tree`, because the layout pushed here must be popped near
    // the end of the frame even if the preference changes in between.
    if (with_tree) {
        qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)});
        qui_panel_tree::hvsplit(ctx, "#graph_tree_split", false, options.graph_tree_split, false, 0.2);
        const Rect left = qui::layout_next(ctx, true);
        const Rect right = qui::layout_next(ctx, true);
        const int32_t sx = ctx.style.size(qui::Size_Id::Spacing_X);
        const int32_t bar = std::max(1, int32_t(std::lround(20 * ctx.style.scale)));
        // Leaves room for spacing on both sides and for a strip of 20 units: at a UI scale of 1, a
        // part 300 wide with a spacing of 8 gives a tree 264 wide. A part too narrow draws no
        // tree.
        const Rect tree{left.x + sx, left.y, std::max(0, left.w - 2 * sx - bar), left.h};
        if (tree.w > 0 && tree.h > 0) graph_tree(ctx, s, g, tree, search_text);
        qui::push_layout(ctx, right);
    }
    // The canvas takes the rest of the layout.
    qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)});
    const Rect canvas = qui::layout_peek(ctx);
    const uint64_t panel_id = qui::get_id_string(ctx, "#node_graph");
    qui::Panel& panel = *qui::get_panel_by_id(ctx, panel_id);
    constexpr qui::Window_Flags canvas_flags =
        qui::MIDDLE_DRAG_SCROLL | qui::AUTO_SCROLL_ON_DRAG | qui::NO_HORIZONTAL_SCROLLBAR | qui::NO_VERTICAL_SCROLLBAR;
    qui::begin_panel_raw(ctx, panel, panel_id, canvas, canvas_flags);
    s.canvas_panel = &panel;
    s.canvas_rect = canvas;
    s.canvas_clip = ctx.clip_stack.empty() ? canvas : ctx.clip_stack.back();
    // Keep the point at the centre of the canvas in place when it resizes.
    if (s.last_canvas_size != std::array<int32_t, 2>{canvas.w, canvas.h} && !created) {
        // Half the change in size goes into the scroll: from 800 to 600 wide it grows by 100, so
        // the content that was 400 pixels in is now 300 pixels in, at the new centre. The frame
        // that creates the state has no earlier size to compare.
        set_scroll(panel, 0, panel.scroll[0] + (s.last_canvas_size[0] / 2 - canvas.w / 2));
        set_scroll(panel, 1, panel.scroll[1] + (s.last_canvas_size[1] / 2 - canvas.h / 2));
    }
    s.last_canvas_size = {canvas.w, canvas.h};
    if (ctx.style.scale != s.last_ui_scale) {
        // The scroll is in pixels and the content grows with the UI scale, so it is multiplied
        // alike: 300 becomes 450 when the scale goes from 1 to 1.5.
        const double k = ctx.style.scale / s.last_ui_scale;
        set_scroll(panel, 0, int32_t(panel.scroll[0] * k));
        set_scroll(panel, 1, int32_t(panel.scroll[1] * k));
        s.last_ui_scale = ctx.style.scale;
    }
    {
        const qui::Layout& l = qui::current_layout(ctx);
        // The screen position of the graph point (0, 0); conversions between graph and screen in
        // this frame start from it.
        s.origin = {l.body.x, l.body.y};
    }
    // Everything on the canvas is drawn with a copy of the style zoomed.
    s.scale = ctx.style.scale * s.zoom;
    // Saved before the style is zoomed: the canvas passes read unzoomed sizes from it, and it is
    // put back before the menus run.
    s.unzoomed_style = ctx.style;
    qui::scale_style(ctx.style, s.zoom);
    reload_changed_fonts(ctx);

    draw_grid(ctx, s, options.grid_type ? *options.grid_type : Grid_Type::None);
    update_rects_cache(ctx, s, g);
    // `fit_view_on_nodes` compares this with the scroll at the end of the frame to correct
    // rectangles that have become out of date.
    s.measured_scroll = panel.scroll;
    // Moved nodes make the rectangles wrong, so they are measured a second time before the passes
    // below use them.
    if (make_room_below_grown_nodes(s, g, ctx.style.size(qui::Size_Id::Height))) update_rects_cache(ctx, s, g);
    if (search_active) search_selection(s, g, search_text);

    qui_selection::begin_items(ctx, s.selection);
    // The passes run from back to front: notes, groups, links, then the nodes in the order of
    // `nodes_by_z`.
    notes_pass(ctx, s, g);
    groups_pass(ctx, s, g);
    link_pass(ctx, s, g);
    // Cleared only here, so until this point it still names the node of the last frame; the nodes
    // then set it anew.
    s.hovered_node = nullptr;
    for (graph::Node* n : s.nodes_by_z) graph_node(ctx, s, g, *n);

    finish_selection(ctx, s);
    build_dragged_items(s, g);
    handle_dropped_files(ctx, s, g);
    export_progress_bars(ctx, s);
    move_dragged_items(ctx, s);
    end_of_canvas_links(ctx, s, g);

    // Menus, windows and tooltips keep their normal size.
    ctx.style = s.unzoomed_style;
    // The restored style has other font sizes than the zoomed one, so the fonts must be checked
    // again or the menus would use those of the canvas.
    reload_changed_fonts(ctx);
    show_deferred_tooltip(ctx, s);

    menus_pass(ctx, s, g);
    // A press over the visible canvas makes it the active shortcut panel, which `graph_commands`
    // tests later in this same frame.
    if (qui::is_mouse_over(ctx, s.canvas_clip) && qui::any_button_pressed(io)) ctx.io.shortcuts.active_panel = &panel;
    qui::end_panel(ctx, canvas_flags);
    if (with_tree) {
        // The tree's shadow over the canvas's left edge.
        const int32_t w = std::max(1, int32_t(std::lround(28 * ctx.style.scale)));
        qui::draw_rect_textured(ctx, {canvas.x, canvas.y, w, canvas.h}, qui_renderer::Texture_Id(qui::Texture_Id::Shadow),
                                {255, 255, 255, 0x2D}, {1, 1}, {0, 1});
        qui::pop_layout(ctx);
    }

    const int32_t wheel = io.scroll_delta[1];
    if (wheel != 0 && qui::is_mouse_wheel_zoom_target(ctx, canvas)) {
        // A wheel step of 60 gives a factor of 1.2 and one of -60 gives 0.8. While the wheel is
        // emulated by dragging with both buttons held, the mouse moves, so the point where it was
        // pressed serves as a steady focus.
        std::array<int32_t, 2> focus = io.mouse_pos;
        if (io.use_scroll_wheel_emulation &&
            io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left, qui::Mouse_Button::Middle})
            focus = io.mouse_pressed_pos;
        zoom_at(s, s.zoom * (double(wheel) / 300.0 + 1.0), focus);
    }
    status_bar_hints(ctx, s);

    graph_commands(ctx, s, g);
    // Comes after the commands so that a scroll made by them is allowed for. The counter rises
    // only in frames whose fit changed the zoom, and the eighth such frame ends the request as it
    // stands.
    if (options.fit_view && *options.fit_view) {
        // A few frames at most: text measured at another zoom is not exactly
        // proportional, so a fit is checked again at the zoom it chose.
        if (g.nodes.empty() || fit_view_on_nodes(s, g.nodes) || ++s.fit_view_frames >= 8) {
            *options.fit_view = false;
            s.fit_view_frames = 0;
        }
    }
    minimap(ctx, s, g);  // reads only live items: deleted ones are no longer in the graph's lists
    // Commands may have deleted items.
    renaming = s.renaming_node;
    forget_deleted_items(s, g);
    release_rename_box(ctx, s, renaming);
    // Comes last, after the dead pointers are gone, since it reads the selected nodes and reports
    // their ids to the caller.
    active_node_outbound(s, g, options);
}

}  // namespace qui_graph_graph
