/*
 * Draws a thread's recorded blocks as nested bars and reports which bar was clicked.
 * ui_profiler_draw_stuff_kind measures the tree's span, draws the header and starts one of the two
 * recursive walks. Each walk draws a node through draw_bar, places the children with
 * profiler_child_rect and passes the first clicked path id back up. The UI state is read but not
 * changed here: focusing a block is left to the caller, and going up a level to a shortcut.
 */
#include "main/editor/debug/profiler_tree.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string>

#include "main/editor/debug/profiler_tree_layout.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/tooltips.hpp"

namespace pyrelith {

using quorvax_profiler::Profile_Node;

namespace {

std::string ms_text(int64_t ns) { return fmt::format("{:.3f} ms", ns_to_ms(ns)); }
std::string mean_text(const Sample_Summary& s) {
    return fmt::format("{:.3f} \u00b1 {:.3f} ms", ns_to_ms(s.mean_ns), ns_to_ms(s.stddev_ns));
}

// Looks up without inserting, as the state is const. A path with no samples gets the shared empty
// entry, whose count of 0 makes both means and deviations read 0.000.
const Profile_Node_Statistics& statistics_of(const Profiler_Ui_State& state, const Profile_Node& node) {
    static const Profile_Node_Statistics none{};
    const auto it = state.global_statistics.find(profile_path_id(node));
    return it == state.global_statistics.end() ? none : it->second;
}

// The GPU tree passes with_cpu as false, so a GPU block shows its CPU times only when hovered in
// the CPU tree. A node that is neither kind of block shows no times, just its name and source
// position.
void node_tooltip(qui::Context& ctx, const Profiler_Ui_State& state, const Profile_Node& node, bool with_cpu) {
    const bool shown = qui::tooltip(ctx);
    if (shown) {
        const Profile_Node_Statistics& s = statistics_of(state, node);
        ui_profiler_tooltip_item(ctx, "Event", node.event.name());
        if (is_gpu_block(node)) {
            ui_profiler_tooltip_item(ctx, "GPU", ms_text(node.gpu_duration));
            ui_profiler_tooltip_item(ctx, "Mean GPU", mean_text(summarize_samples(s, true)));
        }
        if (with_cpu && (is_cpu_block(node) || is_gpu_block(node))) {
            ui_profiler_tooltip_item(ctx, "CPU", ms_text(node.duration));
            ui_profiler_tooltip_item(ctx, "Mean CPU", mean_text(summarize_samples(s, false)));
        }
        const std::source_location& loc = node.event.location;
        ui_profiler_tooltip_item(ctx, "Location",
                                 fmt::format("{}:{}:{}", loc.file_name() ? loc.file_name() : "", loc.line(), loc.column()));
        ui_profiler_tooltip_item(ctx, "Procedure", loc.function_name() ? loc.function_name() : "");
    }
    // Called with `shown` whether or not the tooltip is up, so this must stay outside the branch.
    qui::deferred_end_tooltip(ctx, shown);
}

// The bar of one node, with Up Parent before the top bar of a focused tree.
uint64_t draw_bar(qui::Context& ctx, const Profiler_Ui_State& state, const Profile_Node& node, qui::Rect bar,
                  int32_t depth, bool with_cpu) {
    // Depth 0 is also the top row of an unfocused tree; there the callee returns at once because
    // no block is focused.
    if (depth == 0) ui_profiler_draw_up_parent(ctx, state, bar);
    qui::layout_push_next(ctx, bar);
    const qui::Widget_Result r = ui_profiler_node(ctx, node);
    node_tooltip(ctx, state, node, with_cpu);
    return (r & qui::LEFT_CLICK) ? profile_path_id(node) : 0;
}

}  // namespace

qui::Widget_Result ui_profiler_node(qui::Context& ctx, const Profile_Node& node) {
    // The id comes from the block's path and the enclosing id seed, so equally named blocks at
    // different paths stay apart, as do the CPU and GPU bars of one block. The colour uses
    // node.hash instead, which does not depend on the path id.
    qui::push_id_raw(ctx, qui::hash_u64(profile_path_id(node), qui::id_seed(ctx)));
    qui::push_color(ctx, qui::Color_Id::Widget, profiler_node_color(node.hash));
    std::string label(node.event.name());
    label += "##bar";
    const qui::Widget_Result r = qui::button(ctx, label);
    qui::pop_color(ctx);
    qui::pop_id(ctx);
    return r;
}

void ui_profiler_tooltip_item(qui::Context& ctx, std::string_view label, std::string_view value) {
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(4));
    qui::push_size(ctx, qui::Size_Id::Padding_X, qui::Unit(0));
    const int32_t value_width = qui::text_width_font(value, qui::style_font(ctx, qui::Font_Id::Font));
    // The value cell is exactly as wide as its text (in unscaled pixels, as
    // negative units are taken as is).
    qui::layout(ctx, {qui::Unit(70), qui::Unit(-std::max(value_width, 1))}, {qui::Unit(8)});
    qui::label(ctx, label, qui::Color_Id::Text_Dim);
    qui::label(ctx, value);
    qui::pop_size(ctx, 2);
}

void ui_profiler_draw_up_parent(qui::Context& ctx, const Profiler_Ui_State& state, qui::Rect bar) {
    if (state.curr_node_id == 0) return;
    // A square as high as the bar, 4 pixels to its left: a bar at x 100 with height 24 puts the
    // button at x 72, ending at 96.
    qui::layout_push_next(ctx, {bar.x - bar.h - 4, bar.y, bar.h, bar.h});
    if (qui::button_icon(ctx, "##up_parent", "arrow_up") & qui::LEFT_CLICK)
        qui::perform_shortcut(ctx, "ui-profiler-up-parent");
    const bool shown = qui::tooltip(ctx);
    if (shown) {
        qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)});
        qui::label(ctx, "Up Parent");
    }
    qui::deferred_end_tooltip(ctx, shown);
}

void ui_profiler_label_text(qui::Context& ctx, std::string_view label, std::string_view value) {
    qui::label(ctx, label, qui::Color_Id::Text);
    qui::label(ctx, value, qui::Color_Id::Text);
}

uint64_t ui_profiler_draw_profile_node_cpu(qui::Context& ctx, const Profiler_Ui_State& state, Profile_Node* node,
                                           qui::Rect bar, int32_t depth, int64_t span_begin, int64_t span_end) {
    if (!node) return 0;
    // Done before the node's times are used for its tooltip and for placing its children.
    quorvax_profiler::update_profile_node(node);
    // A negative depth draws no bar for this node but still walks the children, which is how a
    // thread root is left out.
    uint64_t clicked = depth >= 0 ? draw_bar(ctx, state, *node, bar, depth, true) : 0;
    const int32_t divider = ctx.style.size(qui::Size_Id::Divider);
    for (Profile_Node* child = node->first_child; child; child = child->next) {
        const qui::Rect r = profiler_child_rect(bar, node->begin, node->end, child->begin, child->duration, divider);
        const uint64_t c = ui_profiler_draw_profile_node_cpu(ctx, state, child, r, depth + 1, span_begin, span_end);
        // The first click found wins, with a node ahead of its descendants. The loop goes on after
        // a hit so that the remaining bars are still drawn in this frame.
        if (!clicked) clicked = c;
    }
    return clicked;
}

uint64_t ui_profiler_draw_profile_node_gpu(qui::Context& ctx, const Profiler_Ui_State& state, Profile_Node* node,
                                           qui::Rect bar, int32_t depth, int64_t span_begin, int64_t span_end) {
    if (!node) return 0;
    quorvax_profiler::update_profile_node(node);
    const bool gpu = is_gpu_block(*node);
    uint64_t clicked = depth >= 0 && gpu ? draw_bar(ctx, state, *node, bar, depth, false) : 0;
    // A node that is not a GPU block passes on the span it was given, which is that of its nearest
    // GPU ancestor or, without one, of the whole tree.
    const int64_t b = gpu ? node->gpu_begin : span_begin;
    const int64_t e = gpu ? node->gpu_end : span_end;
    const int32_t divider = ctx.style.size(qui::Size_Id::Divider);
    for (Profile_Node* child = node->first_child; child; child = child->next) {
        uint64_t c = 0;
        if (is_gpu_block(*child)) {
            const qui::Rect r = profiler_child_rect(bar, b, e, child->gpu_begin, child->gpu_duration, divider);
            c = ui_profiler_draw_profile_node_gpu(ctx, state, child, r, depth + 1, b, e);
        } else {
            // Bar and depth go through unchanged, so the skipped node takes up no row: below a GPU
            // block at depth 2, a CPU block is visited at depth 2 and its GPU child is drawn at
            // depth 3.
            c = ui_profiler_draw_profile_node_gpu(ctx, state, child, bar, depth, b, e);
        }
        if (!clicked) clicked = c;
    }
    return clicked;
}

uint64_t ui_profiler_draw_stuff_kind(qui::Context& ctx, const Profiler_Ui_State& state, Profile_Node* root,
                                     uint32_t thread_id, int32_t kind, int32_t start_depth, bool paused) {
    if (kind != profiler_tree_cpu && kind != profiler_tree_gpu) return 0;
    qui::push_id_raw(ctx, qui::hash_u64(static_cast<uint64_t>(kind), qui::id_seed(ctx)));
    uint64_t clicked = 0;
    // With a block focused, only the tree it was picked in is drawn. The id pushed above has to be
    // popped on this path too.
    if (state.curr_node_id != 0 && kind != state.node_track_kind) {
        qui::pop_id(ctx);
        return 0;
    }
    const bool cpu = kind == profiler_tree_cpu;
    Clock_Range span = cpu ? ui_profiler_cpu_clock_ranges(root) : ui_profiler_gpu_clock_ranges(root);
    const bool valid = clock_range_length(span) >= 1;
    // Replaces the inverted range of a tree without matching blocks, so the walks below get plain
    // zeros.
    if (!valid) span = {0, 0};

    qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)});
    qui::draw_row_background(ctx, qui::Color_Id::Widget);
    const qui::Rect header = qui::layout_peek(ctx);
    if (qui::treenode(ctx, cpu ? "CPU" : "GPU", cpu ? "profiler_cpu" : "profiler_gpu", true)) {
        // The CPU text needs a measurable span. The GPU text depends on the pause alone, so a
        // paused tree without GPU time reads 0.000 ms.
        if ((cpu && valid) || (!cpu && paused)) {
            const std::string text =
                fmt::format("{:.3f} ms    ID: {}", ns_to_ms(clock_range_length(span)), thread_id);
            const int32_t inset = qui::unit_to_i32(ctx, qui::Unit(310));
            // Lays the text over the header row fetched earlier, starting at the inset; in a
            // window narrower than that the width stops at 0 instead of going negative.
            qui::layout_push_next(ctx, {header.x + inset, header.y, std::max(header.w - inset, 0), header.h});
            qui::label(ctx, text, qui::Color_Id::Text_Dim);
        }
        qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(4)});
        qui::layout_next(ctx);
        qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)});
        qui::Rect row = qui::layout_next(ctx);
        // The undrawn root would leave an empty row above its children. Raising it by one row
        // closes the gap: with y 100, height 20 and divider 1, the root moves to 80 and its
        // children land at 101.
        if (start_depth < 0) row.y -= row.h;
        clicked = cpu ? ui_profiler_draw_profile_node_cpu(ctx, state, root, row, start_depth, span.begin, span.end)
                      : ui_profiler_draw_profile_node_gpu(ctx, state, root, row, start_depth, span.begin, span.end);
        qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)});
        qui::end_treenode(ctx);
    }
    qui::pop_id(ctx);
    return clicked;
}

}  // namespace pyrelith
