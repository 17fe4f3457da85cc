#include "main/editor/viewport/viewport_stats.hpp"

#include "main/project/project.hpp"
#include "nodes/graph_error.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/format.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace pyrelith {

namespace {

using qui::Rect;
using qui::Unit;

// `format` with one number, or the format's text around "----" when the
// number is not finite.
void put_number(std::array<char, 48>& out, const char* format, const char* dashes, double value) {
    if (std::isfinite(value)) std::snprintf(out.data(), out.size(), format, value);
    else std::snprintf(out.data(), out.size(), "%s", dashes);
}

void stat_label(qui::Context& ctx, std::string_view label, std::string_view value) {
    const qui::Style& st = ctx.style;
    qui::draw_rect(ctx, qui::layout_peek(ctx), st.color(qui::Color_Id::Widget));
    qui::layout_begin_column(ctx, Unit(0), Unit(0));
    qui::layout(ctx, {Unit(0), Unit(90)}, {Unit(0)});
    qui::draw_widget_text_color(ctx, qui::layout_next(ctx), label, st.color(qui::Color_Id::Text_Dim),
                                qui::Font_Id::Font, 0);
    qui::draw_widget_text_color(ctx, qui::layout_next(ctx), value, st.color(qui::Color_Id::Text),
                                qui::Font_Id::Font, qui::ALIGN_RIGHT);
    qui::layout_end_column(ctx);
}

}  // namespace

Viewport_Stat_Values format_viewport_stats(const Viewport_Stats_Input& in) {
    Viewport_Stat_Values v;
    const double t_step = double(in.step_ns) / 1000000.0;
    const double m = double(in.num_voxels[0] * in.num_voxels[1] * in.num_voxels[2]) * 0.000001;
    const double speed = m / (t_step * 0.001);
    std::snprintf(v.text[0].data(), v.text[0].size(), "%lldx%lldx%lld", static_cast<long long>(in.num_voxels[0]),
                  static_cast<long long>(in.num_voxels[1]), static_cast<long long>(in.num_voxels[2]));
    put_number(v.text[1], "%.1f Mvox", "---- Mvox", m);
    put_number(v.text[2], "%.1f ms", "---- ms", t_step);
    // 0 / 0 (no grid, no measurement) is not a speed either.
    put_number(v.text[3], "%.0f Mvox/s", "---- Mvox/s", speed >= 10000 ? std::numeric_limits<double>::infinity() : speed);
    std::snprintf(v.text[4].data(), v.text[4].size(), "%lldx%lld", static_cast<long long>(in.output_size[0]),
                  static_cast<long long>(in.output_size[1]));
    put_number(v.text[5], "%.1f ms", "---- ms", double(in.render_ns) / 1000000.0);
    put_number(v.text[6], "%.1f fps", "---- fps", in.fps);
    const uint64_t n = static_cast<uint64_t>(in.particles);
    if (n <= 1023) std::snprintf(v.text[7].data(), v.text[7].size(), "%llu", static_cast<unsigned long long>(n));
    else if (n <= 1048575) std::snprintf(v.text[7].data(), v.text[7].size(), "%.1f K", double(n) / 1024.0);
    else std::snprintf(v.text[7].data(), v.text[7].size(), "%.1f M", double(n) / 1048576.0);
    return v;
}

double Frame_Rate_Ring::sample(double now_seconds) {
    if (!started) {
        started = true;
        last_time = now_seconds;
        return std::numeric_limits<double>::quiet_NaN();
    }
    dts[size_t(dt_idx)] = now_seconds - last_time;
    last_time = now_seconds;
    dt_idx = (dt_idx + 1) % int64_t(dts.size());
    dt_len = std::min<int64_t>(dt_len + 1, int64_t(dts.size()));
    double sum = 0;
    for (int64_t i = 0; i < dt_len; ++i) sum += dts[size_t(i)];
    const double avg = sum / double(dt_len);
    return avg > 0.001 ? 1.0 / avg : 1000.0;
}

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

Frame_Rate_Ring& viewport_frame_rate_ring() {
    static Frame_Rate_Ring ring;
    return ring;
}

void ui_viewport_stats(qui::Context& ctx, const pyrelith_simulator::Context* simulator) {
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(0));
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit(qui::Size_Id::Divider));
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small_Bold));
    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Menu_Item_Height)});

    Viewport_Stats_Input in;
    if (const pyrelith_simulator::Context* sim = simulator) {
        for (size_t i = 0; i < 3; ++i) in.num_voxels[i] = sim->sim_ctx.num_voxels[i];
        for (size_t i = 0; i < 2; ++i) in.output_size[i] = sim->sim_ctx.output_size[i];
        in.particles = sim->gpu_particles_ctx.compact_particle_count;
    }
    in.step_ns = quorvax_profiler::get_delayed_gpu_timestamp_mean("Simulator: Step");
    in.render_ns = quorvax_profiler::get_delayed_gpu_timestamp_mean("Simulator: Render");
    in.fps = viewport_frame_rate_ring().sample(monotonic_seconds());
    const Viewport_Stat_Values values = format_viewport_stats(in);
    for (size_t i = 0; i < viewport_stat_labels.size(); ++i) stat_label(ctx, viewport_stat_labels[i], values[i]);

    qui::pop_font(ctx);
    qui::pop_size(ctx, 2);
}

void ui_iconed_column(qui::Context& ctx, std::string_view icon) {
    const Rect b = qui::current_layout(ctx).body;
    // Centred, and never wider than the body nor above its top (a small
    // window, a large UI scale): the text column then wraps narrower.
    const int32_t w = std::min(qui::unit_to_i32(ctx, Unit(490)), std::max(b.w, 1));
    const int32_t h = qui::unit_to_i32(ctx, Unit(130));
    qui::layout_push_next(ctx, {b.x + (b.w - w) / 2, b.y + std::max(0, (b.h - h) / 2), w, h});
    qui::layout_begin_column(ctx, Unit(0), Unit(0));
    const int32_t icon_w = std::min(qui::unit_to_i32(ctx, Unit(162)), w / 3);
    qui::layout(ctx, {Unit(-std::max(icon_w, 1)), Unit(0)}, {Unit(0)});
    qui::draw_widget_icon(ctx, ~uint64_t(0), qui::layout_next(ctx), icon, 0);
    const Rect text = qui::layout_next(ctx);
    qui::layout_end_column(ctx);
    qui::layout_push_next(ctx, text);
}

bool ui_viewport_errors(qui::Context& ctx, const Project* project) {
    // Kept between frames so that the strings keep their storage.
    static std::vector<std::string> errors;
    if (!project || !project->graph) return false;
    nodes::get_all_graph_errors(project->graph->nodes, true, errors);
    if (errors.empty()) return false;

    const qui::Style& st = ctx.style;
    ui_iconed_column(ctx, "poor_robot");
    qui::layout_begin_column(ctx, Unit(0), Unit(0));
    qui::Frame_Text heading;
    heading.append("For the simulation to render the following step")
        .append(errors.size() == 1 ? "" : "s")
        .append(" needs to be taken:");
    qui::push_color(ctx, qui::Color_Id::Text, st.color(qui::Color_Id::Text_Dim));
    qui::text(ctx, heading.view());
    qui::pop_color(ctx);

    const Unit columns[] = {Unit(16), Unit(0)};
    qui::layout(ctx, columns, std::span<const Unit>{});
    const int32_t down = qui::unit_to_i32(ctx, Unit(2));
    for (const std::string& message : errors) {
        qui::draw_widget_icon(ctx, ~uint64_t(0), qui::layout_next(ctx), "attention_color", 0);
        const Rect cell = qui::layout_next(ctx);
        qui::layout_push_next(ctx, {cell.x, cell.y + down, cell.w, cell.h});
        qui::text(ctx, message);
    }
    qui::layout_end_column(ctx);
    return true;
}

}  // namespace pyrelith
