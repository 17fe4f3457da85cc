#pragma once
// The viewport's statistics rows, its graph-error notice and the centred
// icon-and-text block that empty views share.
//
// The statistics are formatted into fixed buffers and the error list is
// kept from frame to frame, so a steady frame that shows either allocates
// nothing. Main thread only.

#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace pyrelith_simulator {
struct Context;
}

namespace pyrelith {

struct Project;

// What the statistics rows show. Times are the profiler's mean GPU
// durations in nanoseconds (0: no measurement yet); `fps` is the frame-rate
// ring's reading (not finite while it has no interval yet).
struct Viewport_Stats_Input {
    std::array<int64_t, 3> num_voxels{};
    std::array<int64_t, 2> output_size{};
    int64_t step_ns = 0;
    int64_t render_ns = 0;
    double fps = 0;
    int64_t particles = 0;
};

inline constexpr std::array<std::string_view, 8> viewport_stat_labels = {
    "Bounds", "Voxels", "Sim Time", "Sim Speed", "Resolution", "Render Time", "UI Framerate", "Particles"};

// The value texts of the eight rows, in the order of `viewport_stat_labels`.
struct Viewport_Stat_Values {
    std::array<std::array<char, 48>, 8> text{};
    std::string_view operator[](size_t row) const { return text[row].data(); }
};

// Speeds of 10000 Mvox/s or more (a zero step time among them) and every
// figure that is not a finite number show "----" in place of the number.
Viewport_Stat_Values format_viewport_stats(const Viewport_Stats_Input& in);

// The UI frame rate over the last 32 intervals between successive samples.
// The first sample only sets the start: there is no interval before it.
struct Frame_Rate_Ring {
    bool started = false;
    double last_time = 0;  // seconds
    std::array<double, 32> dts{};
    int64_t dt_idx = 0;
    int64_t dt_len = 0;

    // Records the interval since the previous sample; the rate (1000 when
    // the mean interval is 1 ms or less), NaN while no interval exists.
    double sample(double now_seconds);
};

// Seconds on the monotonic clock: a wall clock set back must not make the
// rate negative or huge.
double monotonic_seconds();

// The ring the statistics rows sample, shared by every view that shows them.
Frame_Rate_Ring& viewport_frame_rate_ring();

// The eight rows, one per cell of the current layout, figures taken from
// the simulator (none: no grid, image or particles) and the profiler.
void ui_viewport_stats(qui::Context& ctx, const pyrelith_simulator::Context* simulator);

// When the project's graph cannot simulate: the notice with one line per
// problem and its remedy in place of the view (the current layout's body),
// and true. Otherwise false,
// with nothing drawn and no layout cell taken.
bool ui_viewport_errors(qui::Context& ctx, const Project* project);

// What an empty view says: a dimmed heading, one line per step to take
// (each after the attention icon) and `rows` rows the caller draws below
// them, one layout row of the style's Height each (a list of buttons).
struct Iconed_Text {
    std::string_view heading;
    std::span<const std::string_view> steps;
    int64_t rows = 0;
};

// An empty view's notice in `area`: `icon` on the left of the text, the two
// centred as a block at most 490 wide while they fit. Where they do not,
// the icon yields first: it shrinks, its column narrows to it, then it goes;
// a text still taller than the area scrolls in a panel of its own (named
// after the icon), whose wheel and scroll bar reach every line. Nothing of
// it is drawn or takes the pointer outside `area`; an area too small to
// show two lines of it and a scroll bar shows nothing. True when the
// notice is drawn: the caller then draws its `rows` in the next cells and
// calls end_iconed_column.
bool begin_iconed_column(qui::Context& ctx, qui::Rect area, std::string_view icon, const Iconed_Text& text);
void end_iconed_column(qui::Context& ctx);
// A notice without rows of the caller's, begun and ended.
void ui_iconed_column(qui::Context& ctx, qui::Rect area, std::string_view icon, const Iconed_Text& text);

}  // namespace pyrelith
