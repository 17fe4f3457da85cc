#include "main/editor/viewport/viewport_stats.hpp"

#include "main/project/project.hpp"
#include "nodes/graph_error.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/draw.hpp"
#include "qui/icons.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/window.hpp"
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

namespace {

// The notice scrolls, and only up and down: its width follows the area.
constexpr qui::Window_Flags notice_flags = qui::NO_PADDING | qui::NO_BACKGROUND | qui::NO_HORIZONTAL_SCROLLBAR;

// The notice's measures at the current scale. Without fonts (a headless
// frame) its text takes no room.
struct Notice_Metrics {
    const qui_renderer::Font* font = nullptr;
    int32_t line_h = 0;       // one line of text
    int32_t row_h = 0;        // a step's row at least, and each row of the caller's
    int32_t gap_x = 0, gap_y = 0;
    int32_t step_icon_w = 0;  // the attention icon's column
    int32_t down = 0;         // a step's text below its row's top
};

Notice_Metrics notice_metrics(qui::Context& ctx) {
    Notice_Metrics m;
    m.font = qui::style_font(ctx, qui::Font_Id::Font);
    m.line_h = qui::line_box_height(ctx, qui::Font_Id::Font);
    m.row_h = ctx.style.size(qui::Size_Id::Height);
    m.gap_x = ctx.style.size(qui::Size_Id::Spacing_X);
    m.gap_y = ctx.style.size(qui::Size_Id::Spacing_Y);
    m.step_icon_w = qui::unit_to_i32(ctx, Unit(16));
    m.down = qui::unit_to_i32(ctx, Unit(2));
    return m;
}

// How tall `text` is where `qui::text` wraps it in a cell `width` wide.
int32_t wrapped_height(qui::Context& ctx, const Notice_Metrics& m, std::string_view text, int32_t width) {
    if (!m.font || text.empty() || width < 1) return 0;
    qui::format_to_lines(m.font, text, width, ctx.wrapped_lines);
    return int32_t(ctx.wrapped_lines.size()) * m.line_h;
}

int32_t step_text_width(const Notice_Metrics& m, int32_t width) { return width - m.step_icon_w - m.gap_x; }

int32_t step_height(qui::Context& ctx, const Notice_Metrics& m, std::string_view step, int32_t width) {
    return std::max(m.row_h, m.down + wrapped_height(ctx, m, step, step_text_width(m, width)));
}

// The text's height in a column `width` wide, laid out as
// begin_iconed_column draws it: heading, steps and rows a Spacing_Y apart.
int32_t text_height(qui::Context& ctx, const Notice_Metrics& m, const Iconed_Text& text, int32_t width) {
    int64_t y = 0;
    bool any = false;
    const auto add = [&](int64_t h) {
        y += (any ? m.gap_y : 0) + h;
        any = true;
    };
    if (!text.heading.empty()) add(wrapped_height(ctx, m, text.heading, width));
    for (std::string_view step : text.steps) add(step_height(ctx, m, step, width));
    const int64_t rows = std::clamp<int64_t>(text.rows, 0, 1 << 20);
    if (rows > 0) add(rows * (m.row_h + m.gap_y) - m.gap_y);
    return int32_t(std::min<int64_t>(y, 1 << 30));
}

}  // namespace

bool begin_iconed_column(qui::Context& ctx, Rect area, std::string_view icon, const Iconed_Text& text) {
    const Notice_Metrics m = notice_metrics(ctx);
    // The text keeps a widget's padding from the area's edges (a panel's
    // own would leave a low area almost no room at a large scale).
    const int32_t pad_x = ctx.style.size(qui::Size_Id::Padding_X);
    const int32_t pad_y = ctx.style.size(qui::Size_Id::Padding_Y);
    // Lower than two lines or than a scroll bar can be (two of its widths),
    // or narrower than a dozen letters beside the bar, the area would show
    // nothing readable: the notice is left out.
    const int32_t bar = ctx.style.size(qui::Size_Id::Scrollbar_Size);
    if (area.h < std::max(2 * m.line_h + 2 * pad_y, 2 * bar) ||
        area.w < bar + 2 * pad_x + qui::unit_to_i32(ctx, Unit(120)))
        return false;

    const uint64_t id = qui::get_id_string(ctx, icon);
    qui::begin_panel_raw(ctx, *qui::get_panel_by_id(ctx, id), id, area, notice_flags);
    // The room for the text: the panel's body (its visible size, less the
    // scroll bar while the text overflows, moved up by the scroll) inside
    // the padding.
    const Rect panel_body = qui::current_layout(ctx).body;
    const Rect body{panel_body.x + pad_x, panel_body.y + pad_y, std::max(1, panel_body.w - 2 * pad_x),
                    std::max(1, panel_body.h - 2 * pad_y)};
    const int32_t block_w = std::min(qui::unit_to_i32(ctx, Unit(490)), body.w);

    // The icon's column: a third of the block at most, as tall as the area
    // allows. Where the text beside it would not fit, the column narrows to
    // the icon, and then the icon goes and the text takes the whole width.
    const int32_t least_icon = qui::unit_to_i32(ctx, Unit(24));
    const int32_t icon_h = std::min(qui::unit_to_i32(ctx, Unit(130)), body.h);
    const int32_t wide = std::min(qui::unit_to_i32(ctx, Unit(162)), block_w / 3);
    const qui::Icon_Lookup own = qui::get_icon_texture_data(ctx, icon);
    const int32_t narrow = std::min(wide, std::max(own.found ? own.size[0] : 0, least_icon));
    int32_t column = 0;
    int32_t text_h = 0;
    if (wide >= least_icon && icon_h >= least_icon) {
        for (const int32_t c : {wide, narrow}) {
            text_h = text_height(ctx, m, text, block_w - c - m.gap_x);
            if (text_h <= body.h) {
                column = c;
                break;
            }
        }
    }
    if (column == 0) text_h = text_height(ctx, m, text, block_w);

    // Centred while it fits; from the top, scrolling, where it does not.
    const int32_t block_h = std::max(column > 0 ? icon_h : 0, text_h);
    const Rect block{body.x + (body.w - block_w) / 2, body.y + std::max(0, (body.h - block_h) / 2), block_w, block_h};
    // The panel's content, measured for its scroll bar: the block and the
    // padding below it.
    qui::layout_push_next(ctx, {block.x, block.y, block.w, block.h + pad_y});
    qui::layout_next(ctx, true);
    if (column > 0) qui::draw_widget_icon_fitted(ctx, {block.x, block.y, column, icon_h}, icon);

    const int32_t skip = column > 0 ? column + m.gap_x : 0;
    const int32_t x = block.x + skip, w = block.w - skip;
    int32_t y = block.y;
    if (!text.heading.empty()) {
        const int32_t h = wrapped_height(ctx, m, text.heading, w);
        qui::push_color(ctx, qui::Color_Id::Text, ctx.style.color(qui::Color_Id::Text_Dim));
        qui::layout_push_next(ctx, {x, y, w, h});
        qui::text(ctx, text.heading);
        qui::pop_color(ctx);
        y += h + m.gap_y;
    }
    for (std::string_view step : text.steps) {
        qui::draw_widget_icon(ctx, ~uint64_t(0), {x, y, m.step_icon_w, m.row_h}, "attention_color", 0);
        const int32_t tw = step_text_width(m, w);
        qui::layout_push_next(ctx, {x + m.step_icon_w + m.gap_x, y + m.down, tw, wrapped_height(ctx, m, step, tw)});
        qui::text(ctx, step);
        y += step_height(ctx, m, step, w) + m.gap_y;
    }
    // The caller's rows, in a column of their own below.
    qui::push_layout(ctx, {x, y, w, std::max(0, block.y + block.h - y)});
    return true;
}

void end_iconed_column(qui::Context& ctx) {
    qui::pop_layout(ctx);
    qui::end_panel(ctx, notice_flags);
}

void ui_iconed_column(qui::Context& ctx, Rect area, std::string_view icon, const Iconed_Text& text) {
    if (begin_iconed_column(ctx, area, icon, text)) end_iconed_column(ctx);
}

bool ui_viewport_errors(qui::Context& ctx, const Project* project) {
    // Kept between frames so that the strings keep their storage.
    static std::vector<std::string> errors;
    static std::vector<std::string_view> steps;
    if (!project || !project->graph) return false;
    nodes::get_all_graph_errors(project->graph->nodes, true, errors);
    if (errors.empty()) return false;
    steps.assign(errors.begin(), errors.end());
    const std::string_view heading = errors.size() == 1
                                         ? "For the simulation to render the following step needs to be taken:"
                                         : "For the simulation to render the following steps needs to be taken:";
    ui_iconed_column(ctx, qui::current_layout(ctx).body, "poor_robot", {heading, steps});
    return true;
}

}  // namespace pyrelith
