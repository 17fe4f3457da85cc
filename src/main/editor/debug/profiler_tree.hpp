#pragma once
// The profiler window's CPU and GPU bar trees: every block is a button one
// row below its parent; hovering shows its times and running statistics,
// clicking returns its path id so the window can focus it.

#include <cstdint>
#include <string_view>

#include "main/editor/debug/profiler_stats.hpp"
#include "qui/context.hpp"

namespace pyrelith {

inline constexpr int32_t profiler_tree_cpu = 0;
inline constexpr int32_t profiler_tree_gpu = 1;

// One bar in the next layout cell, labelled with the block's name and tinted
// by its scope identity; the button's result bits.
qui::Widget_Result ui_profiler_node(qui::Context& ctx, const quorvax_profiler::Profile_Node& node);
// One "label  value" tooltip row.
void ui_profiler_tooltip_item(qui::Context& ctx, std::string_view label, std::string_view value);
// The "arrow_up" button left of a focused bar.
void ui_profiler_draw_up_parent(qui::Context& ctx, const Profiler_Ui_State& state, qui::Rect bar);
// One label/value row of the window.
void ui_profiler_label_text(qui::Context& ctx, std::string_view label, std::string_view value);

// Draws `node` (when depth >= 0) and its subtree in `bar`; the path id of a
// clicked bar, or 0.
uint64_t ui_profiler_draw_profile_node_cpu(qui::Context& ctx, const Profiler_Ui_State& state,
                                           quorvax_profiler::Profile_Node* node, qui::Rect bar, int32_t depth,
                                           int64_t span_begin, int64_t span_end);
// As the CPU tree, over GPU blocks only: other nodes draw nothing and their
// GPU descendants sit directly under the nearest GPU ancestor.
uint64_t ui_profiler_draw_profile_node_gpu(qui::Context& ctx, const Profiler_Ui_State& state,
                                           quorvax_profiler::Profile_Node* node, qui::Rect bar, int32_t depth,
                                           int64_t span_begin, int64_t span_end);

// One "CPU" or "GPU" tree of a thread under its collapsible header. Start
// depth -1 draws the root's children as the top row, 0 the root itself (a
// focused block, with Up Parent). The path id of a clicked bar, or 0.
uint64_t ui_profiler_draw_stuff_kind(qui::Context& ctx, const Profiler_Ui_State& state,
                                     quorvax_profiler::Profile_Node* root, uint32_t thread_id, int32_t kind,
                                     int32_t start_depth, bool paused);

}  // namespace pyrelith
