/*
 * Counts the simulation's advection texture into histogram bins with one compute shader and draws
 * the counts into an image with another. Both share one storage buffer: the compute pass fills it
 * and remembers what it counted, and the draw pass reads the bins of one kind. Neither pass does
 * anything before `histogram_create_buffer` has run, and the calls that touch the buffer need a
 * current OpenGL context. The other functions are plain arithmetic for zoom, axis and labels.
 */
#include "main/editor/tags/histograms.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith {

namespace ps = pyrelith_simulator;

namespace {

// One 32-bit counter for each bin, kind after kind: kind k starts at k * histogram_bins, the
// offset the draw pass sends.
constexpr GLsizeiptr counter_bytes = GLsizeiptr(histogram_bins * histogram_kinds * sizeof(uint32_t));

}  // namespace

int32_t histogram_kind(int64_t kind) { return kind >= 0 && kind < histogram_kinds ? int32_t(kind) : 0; }

// The exponent is decimal: 0 gives 1, 1 gives 10. Below -3 the zoom stays at 0.001, so it cannot
// reach zero as a divisor.
double histogram_zoom(double exponent) {
    const double z = std::pow(10.0, exponent);
    // A NaN exponent must not reach the passes as a NaN bin size.
    return std::isnan(z) ? 1.0 : std::max(z, 0.001);
}

// The horizontal zoom changes what is counted, since exponent 1 makes the bins ten times narrower.
// The vertical one, `view[k][1]`, affects only the drawing.
double histogram_bin_size(const Histogram_Shared_State& s, int32_t kind) {
    const int32_t k = histogram_kind(kind);
    return histogram_base_bin_size[size_t(k)] / histogram_zoom(s.view[size_t(k)][0]);
}

// A second call keeps the buffer and its counts. A new one is cleared, because its contents start
// undefined, and is marked as not counted.
void histogram_create_buffer(Histogram_Shared_State& s) {
    if (s.buffer) return;
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, b);
    glBufferData(GL_SHADER_STORAGE_BUFFER, counter_bytes, nullptr, GL_STATIC_DRAW);
    const GLuint zero = 0;
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    s.buffer = b;
    s.has_count = false;
}

void histogram_release_buffer(Histogram_Shared_State& s) {
    if (s.buffer) {
        const GLuint b = s.buffer;
        glDeleteBuffers(1, &b);
    }
    s.buffer = 0;
    s.has_count = false;
}

bool histogram_compute_pass(ps::Context& ctx, Histogram_Shared_State& s) {
    const ps::Texture_Swap_Chain& chain = ctx.textures[size_t(ps::Texture_Name::Advection)];
    if (!s.buffer || !chain.current_handle) return false;
    // The bin sizes are compared as the floats the shader receives, so a zoom change too small to
    // alter them causes no new count.
    Histogram_Count_Key key;
    key.steps = ctx.sim_ctx.steps;
    key.size = chain.size;
    key.volume = ps::chain_handle_at(chain, 1);
    for (int32_t k = 0; k < histogram_kinds; ++k) key.bin_size[size_t(k)] = float(histogram_bin_size(s, k));
    if (s.has_count && key == s.counted) return false;

    const GLuint zero = 0;
    glClearNamedBufferData(s.buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    ps::texture_bind_texture(ctx, ps::Texture_Name::Advection, 0, 1);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.buffer);
    ps::set_uniform_i32x3(ctx, ps::Program_Type::Histograms, "size", chain.size);
    ps::set_uniform_f32x4(ctx, ps::Program_Type::Histograms, "bin_size", key.bin_size);
    ps::execute_compute(ctx, ps::Program_Type::Histograms, uint32_t(std::max(chain.size[0], 0)),
                        uint32_t(std::max(chain.size[1], 0)), uint32_t(std::max(chain.size[2], 0)), true);
    s.counted = key;
    s.has_count = true;
    return true;
}

void histogram_draw_pass(ps::Context& ctx, const Histogram_Shared_State& s, uint32_t texture, int32_t kind,
                         double low, double high, bool log_y) {
    const ps::Texture_Swap_Chain& chain = ctx.textures[size_t(ps::Texture_Name::Advection)];
    if (!s.buffer || !texture) return;
    const int32_t k = histogram_kind(kind);
    // Multiplied as doubles, since 2048 cubed no longer fits 32 bits. The image's full height
    // stands for n divided by the vertical zoom.
    double n = double(std::max(chain.size[0], 0)) * double(std::max(chain.size[1], 0)) *
               double(std::max(chain.size[2], 0));
    if (log_y) n = std::log10(n);
    const double zoom_y = histogram_zoom(s.view[size_t(k)][1]);
    const double bin = histogram_bin_size(s, k);
    glBindImageTexture(0, texture, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.buffer);
    const ps::Program_Type p = ps::Program_Type::Histogram_Draw;
    ps::set_uniform_i32(ctx, p, "bin_offset", k * histogram_bins);
    ps::set_uniform_f32x2(ctx, p, "pixel_to_hist",
                          {float(double(histogram_bins) / histogram_image_width),
                           float(n / (zoom_y * histogram_image_height))});
    // Values become bin positions: with bins of 0.5, the bounds 1 and 4 are sent as 2 and 8.
    ps::set_uniform_f32x2(ctx, p, "bounds", {float(low / bin), float(high / bin)});
    ps::set_uniform_bool(ctx, p, "log_y", log_y);
    ps::execute_compute(ctx, p, histogram_image_width, histogram_image_height, 1, true);
}

Histogram_Axis histogram_axis(double bin_size, double width, int32_t line_width) {
    Histogram_Axis a;
    // Needs a positive bin size. For 0.03, l is 0.01 and m about 3, so ticks are 0.2 apart and
    // every fifth, a step of 1, is labelled.
    const double e = std::floor(std::log10(bin_size));
    const double l = std::pow(10.0, e);
    const double m = bin_size / l;
    const double multiplier = m < 2 ? 10 : m < 5 ? 20 : 50;
    a.value_step = l * multiplier;
    a.ticks_per_label = m < 5 ? 5 : 4;
    a.spacing = std::max(2.0 * line_width, a.value_step * width / (bin_size * histogram_bins));
    return a;
}

// Larger values get fewer decimals: 0.5 gives "0.500", 12.34 "12.3", 1234 "1.2K". Text too long
// for `out` is cut but still terminated.
void histogram_axis_label(double v, std::span<char> out) {
    if (out.empty()) return;
    if (v >= 1000) std::snprintf(out.data(), out.size(), "%.1fK", v / 1000);
    else if (v >= 100) std::snprintf(out.data(), out.size(), "%.0f", v);
    else if (v >= 10) std::snprintf(out.data(), out.size(), "%.1f", v);
    else if (v >= 1) std::snprintf(out.data(), out.size(), "%.2f", v);
    else std::snprintf(out.data(), out.size(), "%.3f", v);
}

}  // namespace pyrelith
