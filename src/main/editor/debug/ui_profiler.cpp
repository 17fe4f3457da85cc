/*
 * Shows one recorded profiler frame, with its figures, controls and bar trees, as an
 * immediate-mode window redrawn on each call. A pass first indexes the shown frame's nodes by path
 * id, then handles the buttons and the up-parent shortcut, and last draws the trees, so the index
 * must be filled before anything looks a node up. Between passes the focus lives in
 * Profiler_Ui_State as a path id and a tree kind, not as a pointer, and is looked up again in each
 * frame's index. The tree drawing hands back the id of a clicked bar, or 0, and `focus` stores it
 * for the next pass.
 */
#include "main/editor/debug/ui_profiler.hpp"

#include "main/editor/debug/profiler_export.hpp"
#include "main/editor/debug/profiler_tree.hpp"
#include "main/editor/editor_operations.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/window.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace pyrelith {

using quorvax_profiler::Profile_Node;
using quorvax_profiler::Profile_Root;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;

namespace {

constexpr qui::Window_Flags profiler_window_flags = qui::NO_CREATE | qui::RESIZABLE | qui::LARGE_RADIUS;
constexpr qui::Widget_Flags button_flags = qui::ALIGN_CENTER | qui::HAND_CURSOR;

// The returned text points into `buf`, so it lasts only until the buffer is written again or goes
// away. No terminating zero is added.
template <size_t N, class... Args>
std::string_view format_into(std::array<char, N>& buf, fmt::format_string<Args...> f, Args&&... args) {
    const auto r = fmt::format_to_n(buf.data(), N, f, std::forward<Args>(args)...);
    // format_to_n reports the length the full text would have had, so the view is cut to the
    // buffer: a 150-character text in 128 bytes gives a view of 128.
    return {buf.data(), std::min(static_cast<size_t>(r.size), N)};
}

void report_export(Editor_Operations& ops, const Profiler_Export_Result& r) {
    if (r.ok)
        ops.show_dialog("Export to JSON Success", "Export to JSON Success",
                        fmt::format("Export to JSON Successful, Path: {}", qts::quoted(r.file_name)), "popup_success",
                        {"OK"}, nullptr);
    else
        ops.show_dialog("Export to JSON Error", "Export to JSON Error", "Failed to export to JSON", "popup_error",
                        {"OK"}, nullptr);
}

// The current node becomes `clicked` (picked in the tree of `kind`); a node
// not in the shown frame falls back to the top level.
void focus(Profiler_Ui_State& s, const Profiler_Node_Map& map, uint64_t clicked, int32_t kind) {
    s.node_track_kind = kind;
    s.curr_node_id = clicked;
    if (!map.contains(s.curr_node_id)) {
        s.curr_node_id = 0;
        s.node_track_kind = 0;
    }
}

// Gives 0 for a node without a root or thread, the same fallback the all-threads loop uses.
uint32_t thread_id_of(const Profile_Node& n) {
    return n.root && n.root->thread ? n.root->thread->thread_id : 0;
}

}  // namespace

void ui_profiler(qui::Context& ctx, const Profiler_View& view) {
    // Leaves before anything is pushed; past this point every path must reach pop_layout and
    // end_window.
    if (!qui::begin_window(ctx, "Profiler", {240, 240}, {640, 640}, profiler_window_flags)) return;
    BEGIN_BLOCK("UI: Profiler");
    Profiler_Ui_State& s = view.state;
    s.global_statistics.reserve(2048);
    auto& st = quorvax_profiler::g_state;
    // Read once, so the button's caption and the value it flips agree. After a click the trees of
    // this pass still get the old value.
    const bool paused = quorvax_profiler::has_flag(quorvax_profiler::PAUSED);

    Rect body = qui::layout_next(ctx);
    const int32_t pad = ctx.style.size(Size_Id::Padding_X);
    body.x += pad;
    // Keeps a very narrow window from giving a negative width: 15 wide with a padding of 10
    // becomes 0, not -5.
    body.w = std::max(body.w - 2 * pad, 0);
    qui::push_layout(ctx, body);

    // The const is cast away because the root nodes are written below and the trees take mutable
    // nodes. With no frame to show the body stays empty.
    quorvax_profiler::Frame* frame = const_cast<quorvax_profiler::Frame*>(profiler_viewed_frame());
    if (frame) {
        // The shown frame's nodes by path id; rebuilt every frame, its
        // buckets kept.
        static Profiler_Node_Map map;
        // The map outlives the call but points at nodes of the frame shown last, so old entries
        // must go before any lookup.
        map.clear();
        for (Profile_Root* r = frame->roots; r; r = r->next) {
            // Every thread's root gets the span of the whole frame, so the trees of different
            // threads share one time range.
            r->node.begin = frame->start;
            r->node.end = frame->end;
            r->node.duration = frame->end - frame->start;
            add_nodes_to_map(s.global_statistics, map, &r->node, frame->number);
        }

        // One buffer serves all the formatted texts below; each format_into overwrites the one
        // before.
        std::array<char, 128> buf{};
        qui::layout(ctx, {Unit(270), Unit(0)}, {Unit(16)});
        qui::label(ctx, "Frame");
        qui::label(ctx, format_into(buf, "{}", frame->number));

        qui::layout(ctx, {Unit(0), Unit(70), Unit(70)}, {Unit(Size_Id::Height)});
        qui::layout_next(ctx);
        const int32_t grow = qui::unit_to_i32(ctx, Unit(3));
        // Extends a button above and below its row: with `grow` 3, y 20 and height 30 become y 17
        // and height 36.
        const auto grown = [grow](Rect r) { return Rect{r.x, r.y - grow, r.w, r.h + 2 * grow}; };
        // Both cells are taken before either button is drawn, so Pause keeps its place when Reset
        // is not shown.
        const Rect reset = grown(qui::layout_next(ctx));
        const Rect pause = grown(qui::layout_next(ctx));
        if (s.curr_node_id != 0) {
            qui::layout_push_next(ctx, reset);
            if (qui::button_dim(ctx, "Reset", button_flags) & qui::SUBMITTED) s.curr_node_id = 0;
        }
        qui::layout_push_next(ctx, pause);
        if (qui::button_accent(ctx, paused ? "Resume" : "Pause", {}, button_flags) & qui::SUBMITTED)
            quorvax_profiler::set_flag(quorvax_profiler::PAUSED, !paused);

        qui::layout(ctx, {Unit(270), Unit(100)}, {Unit(Size_Id::Height)});
        qui::label(ctx, "Viewing Frame Offset", qui::Color_Id::Text);
        qui::integer_box<uint32_t>(ctx, "#viewing-frame-offset", st.frame_offset, 4, 62);
        // Holds the offset in range whatever it was before, so 100 becomes 62. The frame of this
        // pass is already picked, so a new offset cannot change it.
        st.frame_offset = std::clamp<uint32_t>(st.frame_offset, 4, 62);

        // Signed counts make the used number a plain difference: 40 created and 15 expired show 25
        // used.
        const auto created = static_cast<int64_t>(st.timestamps.size());
        const auto expired = static_cast<int64_t>(st.free_timestamps.size());
        qui::layout(ctx, {Unit(270), Unit(0)}, {Unit(Size_Id::Height)});
        ui_profiler_label_text(ctx, "Elapsed (CPU)", format_into(buf, "{:.3f} ms", ns_to_ms(frame->duration)));
        ui_profiler_label_text(ctx, "OpenGL Timestamp Query Used", format_into(buf, "{}", created - expired));
        ui_profiler_label_text(ctx, "OpenGL Timestamp Query Created", format_into(buf, "{}", created));
        ui_profiler_label_text(ctx, "OpenGL Timestamp Query Expired", format_into(buf, "{}", expired));

        qui::layout(ctx, {Unit(270), Unit(270), Unit(0)}, {Unit(Size_Id::Height)});
        // Both buttons every frame: with two clicks in one frame the second
        // export is the one reported.
        const bool gpu_only = qui::button_accent(ctx, "Export Frame to JSON (GPU)", {}, button_flags) & qui::SUBMITTED;
        const bool both = qui::button_accent(ctx, "Export Frame to JSON (CPU+GPU)", {}, button_flags) & qui::SUBMITTED;
        Profiler_Export_Result exported;
        if (gpu_only) exported = profiler_export_to_json(view.files, profiler_export_gpu, s.global_statistics);
        if (both)
            exported = profiler_export_to_json(view.files, profiler_export_cpu | profiler_export_gpu,
                                               s.global_statistics);
        if (gpu_only || both) report_export(view.ops, exported);

        qui::layout(ctx, {Unit(120), Unit(120)}, {Unit(Size_Id::Height)});

        if (qui::performed_shortcut(ctx, "ui-profiler-up-parent")) {
            const auto found = map.find(s.curr_node_id);
            // Cleared before the climb, so a node that is missing from the frame or has no parent
            // ends at the top level.
            s.curr_node_id = 0;
            if (found != map.end()) {
                // The CPU tree goes up one level; the GPU tree to the nearest
                // OpenGL block above (or the topmost ancestor).
                for (const Profile_Node* p = found->second->parent; p; p = p->parent) {
                    // Stored before the test, so the climb always leaves the last ancestor it
                    // visited. From C under B under A in the GPU tree, with only A an OpenGL
                    // block, it stores B, then A, and stops.
                    s.curr_node_id = profile_path_id(*p);
                    if (s.node_track_kind == profiler_tree_cpu || is_gpu_block(*p)) break;
                }
            }
        }

        // Rows below stand without gaps until the matching pop_size after both branches.
        qui::push_size(ctx, Size_Id::Spacing_Y, Unit(0));
        qui::layout(ctx, {Unit(0)}, {Unit(Size_Id::Content_Padding_Y)});
        qui::layout_next(ctx);
        qui::layout(ctx, {Unit(0)}, {Unit(Size_Id::Height)});
        // Only peeked at, so the first tree still gets this row; the oversized background is drawn
        // first to lie behind the trees.
        const Rect views = qui::layout_peek(ctx);
        qui::draw_rect(ctx, {0, views.y, 10000, 10000}, ctx.style.color(qui::Color_Id::Background2));

        if (s.curr_node_id != 0) {
            const auto found = map.find(s.curr_node_id);
            if (found != map.end()) {
                Profile_Node* node = found->second;
                const uint32_t thread = thread_id_of(*node);
                // Both trees are drawn before either result is used, so a click changes the focus
                // only after the pass has drawn one consistent node. A CPU click wins over a GPU
                // one.
                const uint64_t cpu = ui_profiler_draw_stuff_kind(ctx, s, node, thread, profiler_tree_cpu, 0, paused);
                const uint64_t gpu = ui_profiler_draw_stuff_kind(ctx, s, node, thread, profiler_tree_gpu, 0, paused);
                if (cpu)
                    focus(s, map, cpu, profiler_tree_cpu);
                else if (gpu)
                    focus(s, map, gpu, profiler_tree_gpu);
            } else {
                // The focused block is not in this frame: back to all threads.
                s.curr_node_id = 0;
                s.node_track_kind = 0;
            }
        } else {
            // Once set, later threads are still drawn but their clicks are ignored, so the first
            // thread in the list with a click decides.
            bool picked = false;
            for (Profile_Root* r = frame->roots; r; r = r->next) {
                const uint32_t thread = r->thread ? r->thread->thread_id : 0;
                // Each thread's trees under an id of their own.
                qui::push_id_raw(ctx, qui::hash_u64(thread, qui::id_seed(ctx)));
                const uint64_t cpu = ui_profiler_draw_stuff_kind(ctx, s, &r->node, thread, profiler_tree_cpu, -1, paused);
                const uint64_t gpu = ui_profiler_draw_stuff_kind(ctx, s, &r->node, thread, profiler_tree_gpu, -1, paused);
                qui::pop_id(ctx);
                if (picked) continue;
                if (cpu) {
                    focus(s, map, cpu, profiler_tree_cpu);
                    picked = true;
                } else if (gpu) {
                    focus(s, map, gpu, profiler_tree_gpu);
                    picked = true;
                }
            }
        }
        qui::pop_size(ctx);
    }
    // Outside the frame test, because the body layout was pushed before it.
    qui::pop_layout(ctx);
    qui::end_window(ctx);
}

}  // namespace pyrelith
