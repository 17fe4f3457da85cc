#pragma once
// Voxel histograms of the four advected quantities (density, temperature,
// fuel, flames): 100 bins per kind counted on the GPU from the simulation's
// Advection volume and drawn on the GPU into a 512 x 128 RGBA8 image.

#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace pyrelith_simulator {
struct Context;
}

namespace pyrelith::node_details {

inline constexpr int32_t histogram_bins = 100;
inline constexpr int32_t histogram_kinds = 4;
inline constexpr int32_t histogram_image_width = 512;
inline constexpr int32_t histogram_image_height = 128;

// Value units per bin at zoom 1, by kind (density, temperature, fuel, flames).
inline constexpr std::array<double, 4> histogram_base_bin_size{0.01, 100.0, 0.01, 0.01};

// What the last count was taken from; a count is repeated when any of it
// changes (the simulation stepped, the volume was resized or replaced, or a
// zoom changed a bin size).
struct Histogram_Count_Key {
    int64_t steps = -1;
    std::array<int32_t, 3> size{};
    uint64_t volume = 0;
    std::array<float, 4> bin_size{};
    bool operator==(const Histogram_Count_Key&) const = default;
};

// The GPU counters and the views shared by every histogram of one widget id.
struct Histogram_Shared_State {
    uint32_t buffer = 0;  // 400 unsigned 32-bit counters, kind k's bin b at k * 100 + b
    Histogram_Count_Key counted{};
    bool has_count = false;
    std::array<std::array<double, 2>, 4> view{};  // per kind: x exponent, y exponent
};

// Per kind: the image the draw pass writes and the "Log Y" flag.
struct Histogram_Kind_State {
    qui_renderer::Texture* texture;
    bool log_y;
};

// Any kind outside 0..3 is density.
int32_t histogram_kind(int64_t kind);
// max(10^exponent, 0.001).
double histogram_zoom(double exponent);
// The bin size of kind k under the shared views: base size / zoom x.
double histogram_bin_size(const Histogram_Shared_State& s, int32_t kind);

// Creates the zeroed counter buffer when there is none; deletes it.
void histogram_create_buffer(Histogram_Shared_State& s);
void histogram_release_buffer(Histogram_Shared_State& s);

// The count and draw passes themselves run on the simulator's programs:
// histogram_compute_pass and histogram_draw_pass (viewport/gpu_previews.hpp).

// The value axis under the preview for bin size `bin_size` and a preview
// `width` px wide: the value between labelled ticks, the ticks per labelled
// tick and the tick spacing in pixels (`line_width` the tick width).
struct Histogram_Axis {
    double value_step = 0;
    int32_t ticks_per_label = 5;
    double spacing = 0;
};
Histogram_Axis histogram_axis(double bin_size, double width, int32_t line_width);
// The label of tick value v ("5.0K", "250", "12.0", "2.00", "0.500").
void histogram_axis_label(double v, std::span<char> out);

// The histogram widget of kind `kind` (0 density, 1 temperature, 2 fuel, 3
// flames) in the current layout, low..high (value units) drawn bright. The
// GPU passes run on `sim` (none without one) and are skipped while an
// export runs, so the image keeps its last content.
void ui_histogram(qui::Context& ctx, pyrelith_simulator::Context* sim, bool export_running, int64_t kind,
                  double low, double high);

}  // namespace pyrelith::node_details
