/*
 * Draws the debug panel, a column of collapsible sections showing the live state of the UI,
 * project, task scheduler, simulator, profiler and file system. ui_debug opens the panel and calls
 * one section function per open header. The debug_window helpers turn raw simulator sums,
 * histogram bins and shape operations into text, curves and ranges. Not everything here just
 * reads: the Scheduler section resizes the thread pool, the Profiler section writes the recording
 * flags, and the Stats section runs the simulator's statistics. Some values outlive a frame,
 * namely the panel state, the slider's thread count and the list of mount rows.
 */
#include "main/editor/debug/ui_debug.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/project/project.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_traversal.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/types_enums.hpp"
#include "pyrelith_simulator/solver/debug_stats.hpp"
#include "qio/dialog.hpp"
#include "qio/qio.hpp"
#include "qse/enum_names.hpp"
#include "qts/qts.hpp"
#include "qts/sync.hpp"
#include "qui/debug_panel/debug_panel.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/font.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/window.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace pyrelith {

namespace debug_window {

// ---------------------------------------------------------------- statistics

double value_mean(int64_t sum, int64_t count) {
    // Reached with 0 when the grid size is unusable, see section_stats; the mean then reads 0
    // instead of dividing by zero.
    if (count <= 0) return 0;
    return pyrelith_simulator::debug_stats_fixed_to_double(sum) / double(count);
}

// The deviation comes from two running sums, as the mean of the squares minus the square of the
// mean. Samples 1 and 3 have sum 4 and sum of squares 10, so mean 2, variance 5 - 4 = 1 and
// deviation 1. The maximum is decoded separately and does not depend on `count`.
Value_Stats value_stats(int64_t sum, int64_t sum_of_squares, uint32_t encoded_max, int64_t count) {
    Value_Stats s;
    s.mean = value_mean(sum, count);
    const double mean_of_squares = value_mean(sum_of_squares, count);
    double variance = mean_of_squares - s.mean * s.mean;
    // Written so that a NaN lands on 0 as well.
    if (!(variance > 0)) variance = 0;
    // Caps the deviation at 1e6, also when the variance is infinite.
    if (variance > 1e12) variance = 1e12;
    s.deviation = std::sqrt(variance);
    s.max = pyrelith_simulator::debug_stats_decode_max(encoded_max);
    return s;
}

std::string value_text(std::string_view label, int64_t sum, int64_t sum_of_squares, uint32_t encoded_max,
                       double scale, int64_t count) {
    const Value_Stats s = value_stats(sum, sum_of_squares, encoded_max, count);
    // Scaling the finished values is enough, since mean, deviation and maximum all grow in
    // proportion to a positive scale.
    return fmt::format("{:.7f} ± {:.7f} ≤ {:.7f}  {}", s.mean * scale, s.deviation * scale, s.max * scale, label);
}

std::string value2_text(std::string_view label, int64_t sum, int64_t count) {
    return fmt::format("{:.7f}  {}", value_mean(sum, count), label);
}

void print_value(qui::Context& ctx, std::string_view label, int64_t sum, int64_t sum_of_squares,
                 uint32_t encoded_max, double scale, int64_t count) {
    qui::text(ctx, value_text(label, sum, sum_of_squares, encoded_max, scale, count));
}

void print_value2(qui::Context& ctx, std::string_view label, int64_t sum, int64_t count) {
    qui::text(ctx, value2_text(label, sum, count));
}

// ---------------------------------------------------------------- histograms

double histogram_height(uint64_t c, double n, bool logarithmic) {
    // Written as a negation so that a NaN scale also gives height 0.
    if (!(n > 0)) return 0;
    const double ratio = double(c) / n;
    if (!logarithmic) return ratio;
    if (ratio >= 1) return 1;
    if (c == 0) return 0;
    // Maps the ratios 2^-24 to 1 onto heights 0 to 1, with smaller ratios held at 0: a ratio of
    // 2^-12 gives (-12 + 24) / 24 = 0.5. An empty bin has returned by now, so log2 never sees 0.
    return (std::max(std::log2(ratio), -24.0) + 24) / 24;
}

uint64_t histogram_scale(std::span<const uint32_t> bins) {
    if (bins.size() < 2) return 1;
    uint64_t largest = 0;
    // Bin 0 is left out, so a very full first bin cannot flatten the others. Bins {900, 3, 7} give
    // a scale of 8, which puts bin 0 at 112.5 on the linear plot, as histogram_height limits only
    // the logarithmic one.
    for (size_t i = 1; i < bins.size(); ++i) largest = std::max<uint64_t>(largest, bins[i]);
    // The added 1 keeps the scale above 0 when the bins are empty; the 64-bit type keeps a full
    // 32-bit bin from wrapping here.
    return largest + 1;
}

// Draws the background and two dashed guides, then returns the cell for the curve. The guides use
// coordinates from -1 to 1 with y pointing up: `a` is the vertical line's position across, `b` the
// horizontal line's height. So b = 1 is the top edge and b = -1 the bottom.
qui::Rect begin_histogram(qui::Context& ctx, double a, double b) {
    const qui::Rect r = qui::layout_next(ctx, true);
    qui::draw_rect_rounded(ctx, r, ctx.style.color(qui::Color_Id::Background4),
                           ctx.style.size(qui::Size_Id::Corner_Radius), 15);
    qui::push_clip_rect(ctx, r, true, 0);
    const qui_renderer::Color guide = ctx.style.color(qui::Color_Id::Dimmer);
    const int32_t y = r.y + int32_t(std::lround(r.h * (1 - b) / 2));
    const int32_t x = r.x + int32_t(std::lround(r.w * (a + 1) / 2));
    qui::draw_line_dashed(ctx, {r.x, y}, {r.x + r.w, y}, guide, 3, 3);
    qui::draw_line_dashed(ctx, {x, r.y}, {x, r.y + r.h}, guide, 3, 3);
    qui::pop_clip(ctx);
    return r;
}

void histogram(qui::Context& ctx, qui::Rect rect, std::span<const uint32_t> bins, double n,
               qui_renderer::Color color, bool logarithmic) {
    const double cx = rect.x + rect.w / 2.0, cy = rect.y + rect.h / 2.0;
    // Maps the segment coordinates, -1 to 1 on both axes, to pixels around the centre. v is
    // subtracted because screen y grows downwards: in a 200 by 150 rectangle at the origin, (0.5,
    // 1) becomes (150, 0).
    auto point = [&](double u, double v) -> qui::Point {
        return {int32_t(std::lround(cx + u * rect.w / 2)), int32_t(std::lround(cy - v * rect.h / 2))};
    };
    for_each_histogram_segment(bins, n, logarithmic, [&](const Segment& s) {
        qui::draw_line_aa(ctx, point(s.u0, s.v0), point(s.u1, s.v1), color);
    });
}

void draw_hist(qui::Context& ctx, std::span<const uint32_t> bins) {
    // One scale serves both plots, so the linear curve and the logarithmic one below describe the
    // same ratios.
    const double n = double(histogram_scale(bins));
    const qui::Unit fill[] = {qui::Unit(0)};
    const qui::Unit rows[] = {qui::Unit(150)};
    qui::layout(ctx, fill, rows, true);
    constexpr qui_renderer::Color blue{0x3F, 0x7F, 0xFF, 0xFF};
    // The vertical guide at 60 percent of the width, the horizontal one on
    // the bottom edge.
    constexpr double a = 0.19999999999999996, b = -1;
    for (const bool logarithmic : {false, true}) {
        const qui::Rect r = begin_histogram(ctx, a, b);
        histogram(ctx, r, bins, n, blue, logarithmic);
    }
}

// ---------------------------------------------------------------- shape operations

int depth_change(int32_t type) {
    // How an operation changes the number of values on the evaluation stack: a shape adds one, a
    // modifier works in place, and a blend turns two into one. The ranges match those in
    // op_kind_name, so the two have to be changed together.
    if (type < 99) return 1;
    if (type < 200) return 0;
    if (type < 300) return -1;
    return 0;
}

std::string op_kind_name(int32_t type) {
    std::string_view name;
    if (type < 99) {
        // The kinds share one number space, so the base of 100 or 200 is taken off before the
        // modifier or blend is looked up: type 203 is blend 3.
        name = qse::enum_name(static_cast<pyrelith_simulator::Emit_Type>(uint8_t(type & 0xFF)));
    } else if (type < 200) {
        name = qse::enum_name(static_cast<nodes::Modifier_Type>(uint8_t((type - 100) & 0xFF)));
    } else if (type < 300) {
        name = qse::enum_name(static_cast<nodes::Blend_Type>(uint8_t((type - 200) & 0xFF)));
    }
    // A type of 300 or more, or one the enum has no name for, is shown as its number.
    return name.empty() ? fmt::format("{}", type) : std::string(name);
}

Chain_Range chain_range(int64_t start, int64_t count, size_t size) {
    // Tested before the subtraction below, which would wrap for a start beyond the end.
    if (start < 0 || count <= 0 || uint64_t(start) >= size) return {};
    const uint64_t left = size - uint64_t(start);
    // Cuts a chain that runs past the list: start 6 and count 5 in a list of 8 give {6, 2}.
    return {size_t(start), size_t(std::min<uint64_t>(uint64_t(count), left))};
}

}  // namespace debug_window

namespace {

using namespace debug_window;
using qui::Color_Id;
using qui::Unit;
namespace dp = qui_debug_panel;

// "%v" of a bit set: the names of its members in braces.
template <class Names>
std::string set_text(size_t count, auto&& has, Names&& name) {
    // Members appear in index order whatever order they were set in, for instance "{Left,
    // Middle}"; an empty set gives "{}".
    std::string out = "{";
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        if (!has(i)) continue;
        if (!first) out += ", ";
        out += name(i);
        first = false;
    }
    return out + "}";
}

std::string mouse_text(qui::Mouse_Buttons b) {
    static constexpr const char* names[] = {"Left", "Right", "Middle"};
    return set_text(3, [&](size_t i) { return b.has(qui::Mouse_Button(i)); }, [](size_t i) { return names[i]; });
}

std::string keys_text(const qui::Key_Set& k) {
    return set_text(
        qui::key_count, [&](size_t i) { return i != 0 && k.has(qui::Key(i)); },
        [](size_t i) { return qui::key_stroke_to_string({.key = qui::Key(i)}); });
}

void dim_row_text(qui::Context& ctx, std::string_view text) {
    const Unit fill[] = {Unit(0)};
    qui::layout(ctx, fill, {}, true);
    qui::label(ctx, text, Color_Id::Text_Dim);
}

void section_ui(qui::Context& ctx, double last_time) {
    // last_time is stamped at the end of ui_debug, so this is the time since the panel was last
    // drawn, and it equals the frame time only while the panel is drawn every frame. A gap of 0.02
    // s reads 50.0 fps (20.0 ms).
    const double d = ctx.current_time - last_time;
    dp::label_text(ctx, "FPS", "{:.1f} fps ({:.1f} ms)", 1 / d, d * 1000);
    dp::label_text(ctx, "Current Frame", "{}", ctx.current_frame);
    const size_t used = ctx.arena.offset;
    // The percentage is taken of 10485760 bytes, which is 10 MiB, so 1 MiB in use reads 1024 KiB
    // (10.00%). The figure is fixed here and not read from the arena.
    dp::label_text(ctx, "Arena Usage", "{} KiB ({:.2f}%)", used / 1024, float(used) * 100.0f / 10485760.0f);
    dp::label_text(ctx, "Window Count", "{}", ctx.window_state.size());
    dp::label_text(ctx, "Panel Count", "{}", ctx.panel_state.size());
    dp::label_text(ctx, "Basic State Count", "{}", ctx.basic_state.size());
    dp::label_text(ctx, "Active Id", "{:x}", ctx.active_id);
    dp::label_text(ctx, "Hover Id", "{:x}", ctx.hover_id);
    dp::label_value(ctx, "Mouse Pressed", mouse_text(ctx.io.mouse_pressed));
    dp::label_value(ctx, "Mouse Down", mouse_text(ctx.io.mouse_down));
    dp::label_value(ctx, "Key Pressed", keys_text(ctx.io.key_pressed));
    dp::label_value(ctx, "Key Down", keys_text(ctx.io.key_down));
}

void section_fonts(qui::Context& ctx) {
    const qui_renderer::Font* font = ctx.style.fonts[size_t(qui::Font_Id::Font)];
    // Without a normal font there is no library to ask, and the rows below show zeros.
    const qui_renderer::Font_Library* lib = font ? font->library : nullptr;
    size_t fonts = 0, atlases = 0;
    uint64_t bytes = 0;
    double fill = 0;
    if (lib) {
        fonts = lib->fonts.size();
        atlases = lib->atlases.size();
        for (const auto& atlas : lib->atlases) {
            bytes += atlas->bitmap.data.size();
            const double w = atlas->bitmap.width, h = atlas->bitmap.height;
            // A skipped atlas adds no fill but still counts in the average below, so it lowers the
            // usage shown.
            if (atlas->lines.empty() || !(w > 0) || !(h > 0)) continue;
            const qui_renderer::Font_Line& last = *atlas->lines.back();
            // Treats what lies above the last line as used, plus the part of the last line up to
            // its x. In a 512 by 512 atlas whose last line has y 256, height 32 and x 256, that is
            // 0.03125 + 0.5, about 53%.
            fill += double(last.x) * last.height / (w * h) + double(last.y) / h;
        }
    }
    const double mean_fill = atlases ? fill / double(atlases) : 0;
    dp::label_text(ctx, "Fonts", "{}", fonts);
    dp::label_text(ctx, "Atlases", "{}", atlases);
    dp::label_text(ctx, "Atlas Memory", "{:.3f} MiB", double(bytes) / double(1 << 20));
    dp::label_text(ctx, "Atlas Usage", "{:.3f} %", 100 * mean_fill);
}

void section_project(qui::Context& ctx, const Project* p) {
    if (!p) return;
    // Compares positions instead of keeping a flag, so coming back to the clean state index reads
    // false again.
    dp::label_text(ctx, "Dirty:", "{}", p->undo.state != p->clean_state);
    dp::label_text(ctx, "Current State Index:", "{}", p->undo.state);
    dp::label_text(ctx, "Clean State Index:", "{}", p->clean_state);
    dp::label_text(ctx, "Filename", "{}", p->path);
    dp::label_text(ctx, "Play Position", "{}", p->play_position);
    dp::label_text(ctx, "Loop Region", "[{}, {}]", p->settings.loop_region[0], p->settings.loop_region[1]);
}

void section_scheduler(qui::Context& ctx, qts::Context& tasks) {
    auto [threads, existed] = qui::get_state_object_by_id<double>(ctx, qui::get_id_string(ctx, "#threads"));
    // The slider's value is kept in the UI state and takes the real thread count just once, when
    // that state is created. Later the slider leads, and a pool size set elsewhere does not move
    // it. The lock is held for the read of the thread list alone.
    if (!existed) {
        qts::Mutex_Guard lock(tasks.mutex);
        *threads = double(tasks.threads.size());
    }
    const Unit cols[] = {Unit(120), Unit(0)};
    qui::layout(ctx, cols, {}, true);
    qui::push_color(ctx, Color_Id::Text, ctx.style.color(Color_Id::Text_Dim));
    qui::label_dotted(ctx, "Threads");
    qui::pop_color(ctx);
    qui::slider(ctx, "#threads", *threads, "", 1, 128, 1, "%.0f");

    const qts::Statistics stats = qts::statistics(tasks);
    dp::label_text(ctx, "Tasks", "{}", stats.queue_length);
    dp::horizontal_divider(ctx);
    for (size_t i = 0; i < stats.workers.size(); ++i) {
        char label[16];
        std::snprintf(label, sizeof label, "%2d:", int(i));
        dp::label_text(ctx, label, "{:.1f}% ({})", stats.workers[i].busy_percent,
                       stats.workers[i].idle ? "idle" : "running");
    }
    // Runs each time the section is drawn, not just when the slider moves. It comes after the
    // statistics were read, so the worker rows above show the pool as it was before this call.
    qts::resize(tasks, int64_t(std::lround(*threads)));
}

// The emitters or colliders linked into the Simulation node's pin `pin`, in
// link order (through passthrough pins).
template <class T>
std::vector<graph::Node*> linked_nodes(const graph::Node& sim, std::string_view pin) {
    // The pointers in the result are borrowed from the graph, so they are used within the frame
    // and not stored.
    std::vector<graph::Node*> out;
    for (const auto& input : sim.inputs) {
        if (!input || !input->info || input->info->label != pin) continue;
        // One pin can lead to several nodes; those of another type than T are dropped, so indices
        // into the result count matching nodes only.
        for (graph::Pin* p : graph::resolve_links(*input))
            if (p && graph::node_cast<T>(p->parent)) out.push_back(p->parent);
    }
    return out;
}

// The rows of one chain of shape operations: its operations with their
// stack depth and running maximum, then the final depth. Only the part of
// the chain inside the list is read.
void chain_rows(qui::Context& ctx, std::span<const pyrelith_simulator::Distance_Op> ops, int64_t start,
                int64_t count, bool print) {
    // The range is cut to the list first, so the indexing below stays in bounds whatever start and
    // count the uniforms hold.
    const Chain_Range range = chain_range(start, count, ops.size());
    int depth = 0, deepest = 0;
    for (size_t k = 0; k < range.count; ++k) {
        const pyrelith_simulator::Distance_Op& op = ops[range.first + k];
        // The depth is updated before the row is written, so each row shows the state after its
        // operation. Two shapes and a blend give 1/1, 2/2 and 1/2, and the closing row repeats
        // 1/2.
        depth += depth_change(op.type);
        deepest = std::max(deepest, depth);
        char label[64];
        std::snprintf(label, sizeof label, "Op %d (%d/%d)", int(k), depth, deepest);
        dp::label_value(ctx, label, op_kind_name(op.type));
        // The printed line adds position, rotation and parameters, which the panel has no room
        // for; the flush below makes the lines appear without waiting for the buffer to fill.
        if (print) {
            std::fputs(fmt::format("Op {} ({}/{}): [{}, {}, {}] [{}, {}, {}, {}] {} [{}]\n", k, depth, deepest,
                                   op.pos[0], op.pos[1], op.pos[2], op.rot[0], op.rot[1], op.rot[2], op.rot[3],
                                   op.type, fmt::join(op.params, ", "))
                           .c_str(),
                       stdout);
        }
    }
    if (print) std::fflush(stdout);
    dp::label_text(ctx, "Depth", "{}/{}", depth, deepest);
}

void section_stats(qui::Context& ctx, pyrelith_simulator::Context* gpu, const nodes::Node_Simulation* sim) {
    if (!gpu) return;
    // Comes before the buffer is read, and also runs when no single simulation is known; in that
    // case just the rows are left out, because there is no grid size to average over.
    pyrelith_simulator::do_debug_stats(*gpu);
    if (!sim) return;
    const pyrelith_simulator::Debug_Stats_Buffer buffer = pyrelith_simulator::read_debug_stats(*gpu);
    // Truncated per axis; a value that is no count (negative, NaN, beyond
    // any grid) makes no cells rather than an undefined conversion.
    int64_t cells = 1;
    for (const graph::Integer& n : sim->num_voxels)
        cells *= n.value >= 0 && n.value < 65536 ? int64_t(n.value) : 0;
    using pyrelith_simulator::Debug_Plain_Stat;
    using pyrelith_simulator::Debug_Stat;
    // The second member is the factor applied for display, so temperatures are shown multiplied by
    // 1000.
    static constexpr std::pair<Debug_Stat, double> rows[] = {
        {Debug_Stat::Smoke, 1},    {Debug_Stat::Temperature, 1000}, {Debug_Stat::Fuel, 1},
        {Debug_Stat::Flames, 1},   {Debug_Stat::Speed, 1},          {Debug_Stat::Divergence, 1},
        {Debug_Stat::Vorticity, 1},
    };
    // Indexed by the numeric value of Debug_Stat, not by the position in `rows`: a new or moved
    // enum value needs the same change here.
    static constexpr const char* names[] = {"Smoke", "Temperature", "Fuel", "Flames", "Speed", "Divergence",
                                            "Vorticity"};
    const Unit fill[] = {Unit(0)};
    qui::layout(ctx, fill, {}, true);
    for (const auto& [stat, scale] : rows)
        print_value(ctx, names[size_t(stat)], buffer.sum(stat), buffer.sum_of_squares(stat), buffer.encoded_max(stat),
                    scale, cells);
    static constexpr std::pair<Debug_Plain_Stat, const char*> plain[] = {
        {Debug_Plain_Stat::Velocity_X, "Velocity X"}, {Debug_Plain_Stat::Velocity_Y, "Velocity Y"},
        {Debug_Plain_Stat::Velocity_Z, "Velocity Z"}, {Debug_Plain_Stat::Curl_X, "Curl X"},
        {Debug_Plain_Stat::Curl_Y, "Curl Y"},         {Debug_Plain_Stat::Curl_Z, "Curl Z"},
    };
    // These use the sum alone, so they show a mean without deviation or maximum. It is signed, and
    // opposite directions cancel out.
    for (const auto& [stat, name] : plain) print_value2(ctx, name, buffer.sum(stat), cells);
    using pyrelith_simulator::debug_stats_bins;
    draw_hist(ctx, {buffer.histogram(Debug_Stat::Divergence), debug_stats_bins});
    draw_hist(ctx, {buffer.histogram(Debug_Stat::Speed), debug_stats_bins});
}

void section_simulation(qui::Context& ctx, const Debug_Window_View& view, dp::Debug_Panel_State& state) {
    pyrelith_simulator::Context* gpu = view.simulator;
    const Project* project = view.project;
    if (gpu) {
        dp::label_text(ctx, "Time:", "{} s", gpu->sim_ctx.simulation_time);
        dp::label_text(ctx, "Steps:", "{}", gpu->sim_ctx.steps);
    }
    // Stays null without a project or graph. The operation rows below need both this node and the
    // simulator, while time and steps need the simulator alone.
    const nodes::Node_Simulation* sim =
        project && project->graph ? single_enabled_simulation(*project->graph) : nullptr;
    if (sim && gpu) {
        const pyrelith_simulator::Simulation_Context& s = gpu->sim_ctx;
        const std::vector<graph::Node*> emitters = linked_nodes<nodes::Node_Emitter>(*sim, "Emitters");
        const std::vector<graph::Node*> colliders = linked_nodes<nodes::Node_Collider>(*sim, "Colliders");
        // The first number is worked out from the node in the graph. The one in brackets comes
        // from the simulator's uniforms and is the same in each emitter row, as it covers the
        // whole operation list.
        for (size_t i = 0; i < emitters.size(); ++i)
            dp::label_text(ctx, fmt::format("Stack Depth Emitter {}", i), "{} ({})",
                           nodes::get_shape_node_stack_depth(emitters[i]), s.uniforms_distance_ops_max_depth);
        for (size_t i = 0; i < colliders.size(); ++i)
            dp::label_text(ctx, fmt::format("Stack Depth Collider {}", i), "{} ({})",
                           nodes::get_shape_node_stack_depth(colliders[i]),
                           s.uniforms_distance_ops_colliders_max_depth);
        dp::horizontal_divider(ctx);
        // Lists the operations as stored, not split by owner. Emitters and forces index into the
        // first list, colliders into their own, and both loops number their rows from 0.
        for (size_t i = 0; i < s.uniforms_distance_ops.size(); ++i)
            dp::label_text(ctx, fmt::format("Op {}", i), "{}", s.uniforms_distance_ops[i].type);
        for (size_t i = 0; i < s.uniforms_distance_ops_colliders.size(); ++i)
            dp::label_text(ctx, fmt::format("Op {}", i), "{}", s.uniforms_distance_ops_colliders[i].type);
        dp::horizontal_divider(ctx);
        // On for the one frame in which it is ticked.
        bool print = false;
        // Only chains whose header below is open are printed, as the others never reach
        // chain_rows.
        dp::label_checkbox(ctx, "print", &print);
        // The uniform tables hold 8 emitters and 8 colliders; a further linked
        // node has a header but no entry to read.
        for (size_t i = 0; i < emitters.size(); ++i) {
            // The header call has to stay first in this condition: it draws the row, and the index
            // test then stops the read for a node beyond the table.
            if (!dp::header(ctx, state, fmt::format("Emitter {}", i)) || i >= s.advection_uniforms.emitter.size())
                continue;
            const auto& e = s.advection_uniforms.emitter[i];
            chain_rows(ctx, s.uniforms_distance_ops, e.start_shapes, e.num_shapes, print);
        }
        for (size_t i = 0; i < colliders.size(); ++i) {
            if (!dp::header(ctx, state, fmt::format("Collider {}", i)) || i >= s.collision_uniforms.collider.size())
                continue;
            const auto& c = s.collision_uniforms.collider[i];
            chain_rows(ctx, s.uniforms_distance_ops_colliders, c.start_shapes, c.num_shapes, print);
        }
        // Walks the uniform table itself and not the linked nodes, so no index test is needed
        // here.
        for (size_t t = 0; t < s.uniforms_forces.size(); ++t) {
            if (!dp::header(ctx, state, fmt::format("Force {}", t))) continue;
            const auto& f = s.uniforms_forces[t];
            chain_rows(ctx, s.uniforms_distance_ops, f.start_shapes, f.num_shapes, print);
        }
    }
    // Outside the block above, so the header is there even without a simulation; section_stats
    // copes with null for either pointer.
    if (dp::header(ctx, state, "Stats")) section_stats(ctx, gpu, sim);
}

void section_undo(qui::Context& ctx, const Project* p) {
    if (!p) return;
    const Undo_History& u = p->undo;
    const auto entries = int64_t(u.entries.size());
    dp::label_text(ctx, "Memory Usage", "{:.3f} KiB", double(u.total_size) / 1024);
    dp::label_text(ctx, "Undo States", "{}", u.current);
    // `current` is the index of the present state, which is counted neither as undo nor as redo: 5
    // entries at index 2 give 2 undo and 2 redo states.
    dp::label_text(ctx, "Redo States", "{}", entries - u.current - 1);
    dp::label_text(ctx, "Total States", "{}", entries);
    dp::label_text(ctx, "Max States", "{}", u.max_entries + 1);
}

void section_graph(qui::Context& ctx, const Project* p) {
    if (!p || !p->graph) return;
    const graph::Graph_Context& g = *p->graph;
    size_t links = 0;
    for (const graph::Node* n : g.nodes) {
        if (!n) continue;
        // Links are gathered from the output side alone, so a link that is also known to its input
        // is not counted twice. Null nodes are skipped here but do count in the Node Count row.
        for (const auto& out : n->outputs)
            if (out) links += out->raw_links.size();
    }
    dp::label_text(ctx, "Node Count", "{}", g.nodes.size());
    dp::label_text(ctx, "Link Count", "{}", links);
    dp::label_text(ctx, "Active Node", "{:x}", g.active_node_id);
}

void section_profiler(qui::Context& ctx) {
    namespace prof = quorvax_profiler;
    size_t unused = 0;
    // There is no stored count, so the free list is walked on each draw, at a cost that grows with
    // its length.
    for (const prof::Profile_Node* n = prof::g_state.free_nodes; n; n = n->free_next) ++unused;
    const size_t total = prof::g_state.node_pool.size();
    // Stops at 0 instead of wrapping should the free list come out longer than the pool.
    const size_t used = total >= unused ? total - unused : 0;
    // Profile nodes are the pool's blocks; nothing is allocated beside them.
    constexpr size_t block_size = sizeof(prof::Profile_Node);
    dp::label_text(ctx, "Pool: Total Memory Reserved", "{:.3f} KiB", double((unused + used) * block_size) / 1024);
    dp::label_text(ctx, "Pool: Used Blocks", "{}", used);
    dp::label_text(ctx, "Pool: Unused Blocks", "{}", unused);
    dp::label_text(ctx, "Pool: Out Band", "{}", 0);

    const uint32_t old = prof::g_state.flags.load();
    bool paused = (old & prof::flag_bit(prof::PAUSED)) != 0;
    bool recording = (old & prof::flag_bit(prof::RECORDING)) != 0;
    const bool was_paused = paused, was_recording = recording;
    dp::label_checkbox(ctx, "Paused", &paused);
    dp::label_checkbox(ctx, "Event Recording", &recording);
    // Collects the boxes that changed in this frame as a mask. Applied by XOR to the word loaded
    // above, it toggles those bits and leaves the others as loaded; without a change nothing is
    // stored.
    uint32_t flip = 0;
    if (paused != was_paused) flip |= prof::flag_bit(prof::PAUSED);
    if (recording != was_recording) flip |= prof::flag_bit(prof::RECORDING);
    // Every recording thread reads this word: one store, never bit by bit.
    if (flip) prof::g_state.flags.exchange(old ^ flip);
}

// The mount rows, copied under the mount table's lock; the list keeps its
// capacity from frame to frame.
struct Mount_Row {
    std::string label;
    uint64_t total_files = 0, opened_files = 0, rd_bytes = 0, wr_bytes = 0;
};

void section_filesystem(qui::Context& ctx, qio::Context& files) {
    dim_row_text(ctx, "Dialog Providers");
    const qio::Dialog_Provider_List providers = qio::dialog_providers(files);
    for (size_t i = 0; i < providers.names.size(); ++i) {
        // The index is compared as signed, so a negative `current` highlights no provider.
        const bool current = int64_t(i) == providers.current;
        if (current) qui::push_color(ctx, Color_Id::Text, ctx.style.color(Color_Id::Text_Highlight));
        dp::label_value(ctx, "", providers.names[i]);
        if (current) qui::pop_color(ctx);
    }

    // Only ever grows, so entries past `count` can be left over from an earlier frame with more
    // mounts. The drawing loop must therefore stop at `count`, not at rows.size().
    static std::vector<Mount_Row> rows;
    size_t count = 0;
    {
        // Held just for the copy and released before any drawing, so formatting and layout do not
        // block users of the mount table. Labels are copied as text, so a mount that goes away
        // afterwards does no harm to the rows.
        qts::Recursive_Guard lock(files.mount_mutex);
        if (rows.size() < files.mounts.size()) rows.resize(files.mounts.size());
        for (const auto& m : files.mounts) {
            if (!m) continue;
            // `count` moves on only for mounts that exist, so the rows stay dense and cannot
            // outrun the size set above.
            Mount_Row& r = rows[count++];
            r.label.assign(m->label);
            r.total_files = m->statistics.total_files.load();
            r.opened_files = m->statistics.opened_files.load();
            r.rd_bytes = m->statistics.rd_bytes.load();
            r.wr_bytes = m->statistics.wr_bytes.load();
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const Mount_Row& r = rows[i];
        if (i > 0) dp::horizontal_divider(ctx);
        dp::label_value(ctx, "Mount", r.label);
        dp::label_text(ctx, "Total Files", "{}", r.total_files);
        dp::label_text(ctx, "Opened Files", "{}", r.opened_files);
        dp::label_value(ctx, "Reads", dp::human_size_bytes(r.rd_bytes));
        dp::label_value(ctx, "Writes", dp::human_size_bytes(r.wr_bytes));
    }
}

}  // namespace

void ui_debug(qui::Context& ctx, const Debug_Window_View& view) {
    // Pushed around begin_panel alone and popped at once, so the zero padding does not carry over
    // to the rows inside.
    qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, Unit(0));
    qui::begin_panel(ctx, "#debug", qui::SQUARE);
    qui::pop_size(ctx);

    // The sections draw with the small fonts from here on. These two fonts and the spacing must be
    // popped before the panel ends, in reverse order, as is done below.
    qui::push_font(ctx, qui::Font_Id::Font, ctx.style.fonts[size_t(qui::Font_Id::Font_Small)]);
    qui::push_font(ctx, qui::Font_Id::Font_Bold, ctx.style.fonts[size_t(qui::Font_Id::Font_Small_Bold)]);
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(6));

    dp::Debug_Panel_State& state = dp::begin(ctx, "home://.debug_ui");
    const Project* project = view.project;

    // A closed header skips its section's work altogether. The thread pool is therefore resized
    // only while Scheduler is open, and the simulator's statistics run from here only while
    // Simulation and its Stats header are both open.
    if (dp::header(ctx, state, "UI")) section_ui(ctx, state.last_time);
    if (dp::header(ctx, state, "Fonts")) section_fonts(ctx);
    if (dp::header(ctx, state, "Project")) section_project(ctx, project);
    if (dp::header(ctx, state, "Scheduler")) section_scheduler(ctx, view.tasks);
    if (dp::header(ctx, state, "Simulation")) section_simulation(ctx, view, state);
    if (dp::header(ctx, state, "Undo/Redo")) section_undo(ctx, project);
    if (dp::header(ctx, state, "Graph")) section_graph(ctx, project);
    if (dp::header(ctx, state, "Profiler")) section_profiler(ctx);
    if (dp::header(ctx, state, "Filesystem")) section_filesystem(ctx, view.files);

    // Room below the last row.
    const Unit fill[] = {Unit(0)};
    qui::layout(ctx, fill, {}, true);
    qui::layout_next(ctx, true);
    qui::layout_next(ctx, true);
    qui::pop_size(ctx);
    qui::pop_font(ctx);
    qui::pop_font(ctx);
    qui::end_panel(ctx, qui::SQUARE);

    // Set last because section_ui needs the previous draw's time; stamping it earlier would make
    // the measured gap 0.
    state.last_time = ctx.current_time;
}

}  // namespace pyrelith
