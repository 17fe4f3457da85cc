/*
 * Draws one voxel histogram widget and drives the GPU passes behind it. On each call ui_histogram
 * looks up two persistent objects: the counters and zoom exponents shared by the kinds under one
 * id, and the texture and Log Y flag of a single kind. Dragging and the reset button change the
 * exponents first, then histogram_bin_size turns them into the bin width from which the axis is
 * labelled. The passes come last, count before draw, so they work from the same exponents as the
 * axis. The buffer functions call OpenGL directly and need a current context.
 */
#include "main/editor/node_details/tags/histograms.hpp"

#include "main/editor/viewport/gpu_previews.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith::node_details {

namespace {

// One block holds the counters of every kind: 100 bins * 4 kinds * 4 bytes = 1600 bytes.
constexpr GLsizeiptr counter_bytes = GLsizeiptr(histogram_bins * histogram_kinds * sizeof(uint32_t));

}  // namespace

// The range is tested on the 64-bit value before narrowing; 4294967297 would otherwise turn into 1
// and pass as temperature. The result can index the per-kind arrays.
int32_t histogram_kind(int64_t kind) { return kind >= 0 && kind < histogram_kinds ? int32_t(kind) : 0; }

// An exponent of 1 gives 10, and -5 gives the floor of 0.001, which keeps the divisor in
// histogram_bin_size above zero.
double histogram_zoom(double exponent) {
    const double z = std::pow(10.0, exponent);
    // A NaN exponent must not reach the passes as a NaN bin size.
    return std::isnan(z) ? 1.0 : std::max(z, 0.001);
}

double histogram_bin_size(const Histogram_Shared_State& s, int32_t kind) {
    // Density at x exponent 1 has zoom 10, so its bin shrinks from 0.01 to 0.001 and the 100 bins
    // then cover 0 to 0.1.
    const int32_t k = histogram_kind(kind);
    return histogram_base_bin_size[size_t(k)] / histogram_zoom(s.view[size_t(k)][0]);
}

void histogram_create_buffer(Histogram_Shared_State& s) {
    if (s.buffer) return;
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, b);
    glBufferData(GL_SHADER_STORAGE_BUFFER, counter_bytes, nullptr, GL_STATIC_DRAW);
    const GLuint zero = 0;
    // glBufferData with a null pointer leaves the contents undefined, so the counters are cleared
    // before a pass can use them.
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    s.buffer = b;
    // A fresh buffer holds no count yet, whatever `counted` still says about an earlier one.
    s.has_count = false;
}

void histogram_release_buffer(Histogram_Shared_State& s) {
    if (s.buffer) {
        const GLuint b = s.buffer;
        glDeleteBuffers(1, &b);
    }
    // Zeroing the handle makes a repeated call do nothing more and lets histogram_create_buffer
    // make a new buffer later.
    s.buffer = 0;
    s.has_count = false;
}

// Splits bin_size into a power of ten and a factor m from 1 up to 10, then steps by 10, 20 or 50
// times that power, which gives about 10 to 25 ticks over the 100 bins. Temperature at zoom 1 has
// bin size 100, so m is 1, neighbouring ticks are 1000 apart and every fifth one is labelled (0,
// 5000). On a 512 px preview the spacing is 1000 * 512 / 10000 = 51.2 px.
Histogram_Axis histogram_axis(double bin_size, double width, int32_t line_width) {
    Histogram_Axis a;
    const double e = std::floor(std::log10(bin_size));
    const double l = std::pow(10.0, e);
    const double m = bin_size / l;
    const double multiplier = m < 2 ? 10 : m < 5 ? 20 : 50;
    a.value_step = l * multiplier;
    a.ticks_per_label = m < 5 ? 5 : 4;
    // The lower bound of two tick widths keeps neighbouring ticks from merging into a solid bar.
    a.spacing = std::max(2.0 * line_width, a.value_step * width / (bin_size * histogram_bins));
    return a;
}

void histogram_axis_label(double v, std::span<char> out) {
    if (out.empty()) return;
    if (v >= 1000) std::snprintf(out.data(), out.size(), "%.1fK", v / 1000);
    else if (v >= 100) std::snprintf(out.data(), out.size(), "%.0f", v);
    else if (v >= 10) std::snprintf(out.data(), out.size(), "%.1f", v);
    else if (v >= 1) std::snprintf(out.data(), out.size(), "%.2f", v);
    else std::snprintf(out.data(), out.size(), "%.3f", v);
}

namespace {

constexpr const char* kind_suffix[histogram_kinds] = {"#density", "#temperature", "#fuel", "#flames"};

void finalize_shared(qui::Context*, void* object) { histogram_release_buffer(*static_cast<Histogram_Shared_State*>(object)); }

// The texture belongs to the renderer backend and has to be given back through it, so this state
// needs its own cleanup callback.
void finalize_kind(qui::Context* ctx, void* object) {
    auto& s = *static_cast<Histogram_Kind_State*>(object);
    const qui_renderer::Renderer& r = ctx->renderer;
    if (s.texture && r.backend) r.backend->texture_destroy(r.ctx, s.texture);
    s.texture = nullptr;
}

int32_t scaled(const qui::Context& ctx, double px) {
    // At scale 1.5 a length of 3 becomes 4.5 and rounds to 5; the minimum of 1 keeps thin parts
    // visible at small scales.
    return std::max(int32_t(std::lround(px * ctx.style.scale)), 1);
}

void draw_axis(qui::Context& ctx, qui::Rect preview, double bin_size) {
    const int32_t lw = std::max(int32_t(std::lround(ctx.style.scale)), 1);
    const Histogram_Axis axis = histogram_axis(bin_size, preview.w, lw);
    // The loop below ends because x grows by the spacing, so a zero or NaN spacing has to stop
    // here. The negated comparison catches NaN as well.
    if (!(axis.spacing > 0) || !std::isfinite(axis.spacing)) return;
    const int32_t tick = scaled(ctx, 3);
    const qui_renderer::Color dimmer = ctx.style.color(qui::Color_Id::Dimmer);
    const int32_t bottom = preview.y + preview.h;
    double x = preview.x;
    char text[32];
    for (int64_t t = 0; x < double(preview.x + preview.w - lw); ++t, x += axis.spacing) {
        // x adds up as a double and is cut to whole pixels just for drawing, so steps of 51.2 px
        // land at offsets 51, 102 and 153 without drifting.
        const int32_t xi = int32_t(x);
        const bool labelled = t % axis.ticks_per_label == 0;
        const int32_t h = labelled ? 2 * tick : tick;
        qui::draw_rect(ctx, {xi, bottom - h, lw, h}, dimmer);
        if (labelled) {
            histogram_axis_label(double(t) * axis.value_step, text);
            // The box reaches 500 px to either side of the tick, so centring puts the text under
            // the tick whatever its length.
            qui::draw_widget_text_color(ctx, {xi - 500, bottom, 1000, scaled(ctx, 20)}, text, dimmer,
                                        qui::Font_Id::Font_Small, qui::ALIGN_CENTER | qui::NO_TRUNCATE);
        }
    }
}

}  // namespace

void ui_histogram(qui::Context& ctx, pyrelith_simulator::Context* sim, bool export_running, int64_t kind, double low,
                  double high) {
    const bool known = kind >= 0 && kind < histogram_kinds;
    const int32_t k = histogram_kind(kind);
    qui::push_id_string(ctx, "#voxel_histograms");
    // Looked up before the kind's id is pushed, so the kinds share this object; "#hist" is looked
    // up after the push and so belongs to one kind.
    auto [shared, shared_existed] =
        qui::get_state_object_by_id<Histogram_Shared_State>(ctx, qui::get_id_string(ctx, "#ctx"), finalize_shared);
    if (sim && !shared->buffer) histogram_create_buffer(*shared);
    qui::push_id_string(ctx, known ? kind_suffix[k] : "");
    auto [hist, hist_existed] =
        qui::get_state_object_by_id<Histogram_Kind_State>(ctx, qui::get_id_string(ctx, "#hist"), finalize_kind);
    const qui_renderer::Renderer& r = ctx.renderer;
    if (!hist_existed) {
        hist->log_y = true;
        // Never read: the first draw pass writes every texel.
        static const std::vector<uint8_t> blank(size_t(histogram_image_width) * histogram_image_height * 4, 0);
        if (r.backend)
            hist->texture = r.backend->texture_create(
                r.ctx, {histogram_image_width, histogram_image_height, qui_renderer::Channel_Kind::RGBA, blank},
                qui_renderer::Texture_Filter::NEAREST, qui_renderer::Texture_Wrap::CLAMP, "");
    }
    auto& view = shared->view[size_t(k)];

    const qui::Rect cell = qui::layout_next(ctx, true);
    qui::push_layout(ctx, cell);
    qui::layout(ctx, {qui::Unit(512), qui::Unit(100)}, {qui::Unit(qui::Size_Id::Height)}, true);

    // Preview: dragging zooms, the pointer held in place so the drag is unbounded.
    const qui::Rect column = qui::layout_next(ctx, true);
    const qui::Rect preview{column.x, column.y, scaled(ctx, histogram_image_width), scaled(ctx, histogram_image_height)};
    const uint64_t preview_id = qui::get_id_string(ctx, "#preview");
    const qui::Widget_Result result = qui::update_widget(ctx, preview_id, preview, 0);
    if (result & qui::HELD) {
        // Dragging 1000 px to the right adds 1 to the exponent, which makes the bins ten times
        // narrower.
        view[0] += double(ctx.io.mouse_delta[0]) * 0.001;
        view[1] += double(ctx.io.mouse_delta[1]) * 0.001;
        if (!ctx.io.use_mouse_compatibility_mode) {
            ctx.io.mouse_cursor = qui::Mouse_Cursor::None;
            // mouse_pos is overwritten just when the platform reports that the pointer moved, so
            // the two stay in step.
            if (ctx.io.set_mouse_pos && ctx.io.set_mouse_pos(ctx.io.udata, ctx.io.mouse_pressed_pos))
                ctx.io.mouse_pos = ctx.io.mouse_pressed_pos;
        }
    }

    // Controls.
    const qui::Rect controls = qui::layout_next(ctx, true);
    qui::push_layout(ctx, {controls.x, controls.y, controls.w, preview.h});
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, 0);
    qui::layout(ctx, {qui::Unit(22)}, {qui::Unit(qui::Size_Id::Height)}, true);
    const bool at_default = view[0] == 0 && view[1] == 0 && hist->log_y;
    if (qui::button_icon(ctx, "##reset", "reset",
                         qui::NO_BACKGROUND | qui::HAND_CURSOR | (at_default ? qui::DISABLED : 0)) &
        qui::LEFT_CLICK) {
        if (!at_default) {
            // Resets this kind's exponents and leaves those of the other kinds in the shared state
            // alone.
            view = {0, 0};
            hist->log_y = true;
        }
    }
    qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
    const qui::Rect check = qui::layout_peek(ctx);
    const int32_t shift = scaled(ctx, 4);
    qui::layout_push_next(ctx, {check.x + shift, check.y, check.w - shift, check.h});
    qui::checkbox(ctx, "Log Y", hist->log_y, qui::HAND_CURSOR);
    qui::pop_size(ctx);
    qui::pop_layout(ctx);

    // Image, first texel row at the bottom, and the value axis.
    const double bin = histogram_bin_size(*shared, k);
    qui_renderer::Texture_Id tid = 0;
    if (hist->texture && r.backend && r.backend->texture_reference(r.ctx, hist->texture, &tid)) {
        qui::push_clip_rect(ctx, preview, true, qui::SQUARE);
        qui::draw_rect_textured(ctx, preview, tid, {255, 255, 255, 255}, {0, 1}, {1, 0});
        qui::pop_clip(ctx);
    }
    qui::push_size(ctx, qui::Size_Id::Padding_X, 5);
    draw_axis(ctx, preview, bin);
    qui::pop_size(ctx);
    qui::pop_layout(ctx);
    // The widget's rows: the preview, the axis labels and a gap.
    qui::layout_push_next(ctx, {cell.x, cell.y, cell.w, preview.h + scaled(ctx, 20) + scaled(ctx, 8)});
    qui::layout_next(ctx, true);

    if (sim && !export_running && shared->buffer) {
        // Takes no kind, unlike the draw pass: the counters are shared, and they must be up to
        // date before the image is drawn from them.
        histogram_compute_pass(*sim, *shared);
        const uint64_t handle = hist->texture && r.backend ? r.backend->texture_handle(r.ctx, hist->texture) : 0;
        if (handle) histogram_draw_pass(*sim, *shared, uint32_t(handle), k, low, high, hist->log_y);
    }
    qui::pop_id(ctx);
    qui::pop_id(ctx);
}

}  // namespace pyrelith::node_details
