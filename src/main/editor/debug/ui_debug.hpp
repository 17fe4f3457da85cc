#pragma once
// The developer's debug window: collapsible sections with live facts about
// the toolkit, the fonts, the project, the task system, the simulation, the
// undo history, the graph, the profiler and the file system, drawn in the
// right part of the root window while `show_debug_window` is set. Which
// sections are expanded persists in "home://.debug_ui".
//
// Below it, the pieces the "Simulation" section is made of: the statistic
// rows and histogram plots of the GPU's whole-grid sums, and the decoding of
// the shape operations the emitters, colliders and forces hand to the GPU.

#include "qui/context.hpp"
#include "qui/renderer/color.hpp"

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pyrelith_simulator {
struct Context;
}
namespace qts {
struct Context;
}
namespace qio {
struct Context;
}

namespace pyrelith {

struct Project;

// What the window reads in a frame (the main window builds it,
// `build_debug_window_view`); the services are the real ones, read under
// their own locks.
struct Debug_Window_View {
    const Project* project;                  // null before the start project is open
    pyrelith_simulator::Context* simulator;  // null without a window
    qts::Context& tasks;
    qio::Context& files;
};

// Draws the window into the next layout cell.
void ui_debug(qui::Context& ctx, const Debug_Window_View& view);

namespace debug_window {

// ---------------------------------------------------------------- statistics

// Mean, standard deviation and maximum of one quantity from its 64-bit
// fixed-point sums (24 fractional bits) over `count` cells. A count of 0 or
// less gives a mean and deviation of 0; the variance is kept in 0 .. 10^12
// (rounding can make it negative, a NaN counts as 0).
struct Value_Stats {
    double mean = 0, deviation = 0, max = 0;
};
Value_Stats value_stats(int64_t sum, int64_t sum_of_squares, uint32_t encoded_max, int64_t count);
// The mean alone: sum x 2^-24 / count, 0 for a count of 0 or less.
double value_mean(int64_t sum, int64_t count);

// "%.7f ± %.7f ≤ %.7f  %s" of the statistics times `scale` and the label.
std::string value_text(std::string_view label, int64_t sum, int64_t sum_of_squares, uint32_t encoded_max,
                       double scale, int64_t count);
// "%.7f  %s" of the mean and the label.
std::string value2_text(std::string_view label, int64_t sum, int64_t count);

// The two rows as wrapped text in the next cell.
void print_value(qui::Context& ctx, std::string_view label, int64_t sum, int64_t sum_of_squares,
                 uint32_t encoded_max, double scale, int64_t count);
void print_value2(qui::Context& ctx, std::string_view label, int64_t sum, int64_t count);

// ---------------------------------------------------------------- histograms

// The height (0 .. 1, more when the count exceeds n on the linear plot) of a
// bin holding `c` of `n`. Logarithmic: 24 powers of two fill the plot.
double histogram_height(uint64_t c, double n, bool logarithmic);

// The scale of a histogram: 1 + the largest of bins 1 to the last (bin 0,
// where every zero lands, is left out), or 1 with fewer than two bins.
// 64-bit, so a full 32-bit bin does not wrap to 0.
uint64_t histogram_scale(std::span<const uint32_t> bins);

// One line of a histogram's outline in plot coordinates (-1 .. 1, v = 1 is
// the top edge).
struct Segment {
    double u0, v0, u1, v1;
};
// The step outline: per bin a rise (or fall) from the previous bin's height
// at its left edge, capped at the top edge, then its top unless it overflows;
// finally the right edge down to the bottom. Nothing for no bins.
template <class F>
void for_each_histogram_segment(std::span<const uint32_t> bins, double n, bool logarithmic, F&& segment) {
    const size_t count = bins.size();
    if (count == 0) return;
    auto v_of = [](double h) { return std::min(2 * h - 1, 1.0); };
    double previous = 0;
    for (size_t i = 0; i < count; ++i) {
        const double x0 = 2.0 * double(i) / double(count) - 1, x1 = 2.0 * double(i + 1) / double(count) - 1;
        const double h = histogram_height(bins[i], n, logarithmic);
        segment(Segment{x0, v_of(previous), x0, v_of(h)});
        if (h <= 1) segment(Segment{x0, 2 * h - 1, x1, 2 * h - 1});
        previous = h;
    }
    segment(Segment{1, v_of(previous), 1, -1});
}

// Takes the next cell, fills it in `Background4` and draws the dashed guides
// at x = a and y = b (plot coordinates); returns the cell.
qui::Rect begin_histogram(qui::Context& ctx, double a, double b);
// The bins' outline over `rect` in `color`.
void histogram(qui::Context& ctx, qui::Rect rect, std::span<const uint32_t> bins, double n,
               qui_renderer::Color color, bool logarithmic);
// A linear and a logarithmic plot of the bins, 150 pixels high each.
void draw_hist(qui::Context& ctx, std::span<const uint32_t> bins);

// ---------------------------------------------------------------- shape operations

// How an operation's type changes the signed-distance stack: shapes push,
// blends pop two and push one, modifiers and other values leave it.
int depth_change(int32_t type);
// The kind's name: the shape, modifier or blend it encodes (from the low 8
// bits of the adjusted value), the number itself for other values or names
// that do not exist.
std::string op_kind_name(int32_t type);

// The part [first, first + count) of a list of `size` entries that a chain
// (start, count) may read: empty for a chain that starts outside the list
// or has no operations; cut at the list's end. Computed in 64 bits.
struct Chain_Range {
    size_t first = 0, count = 0;
};
Chain_Range chain_range(int64_t start, int64_t count, size_t size);

}  // namespace debug_window

}  // namespace pyrelith
