/*
 * Turns frame numbers, axis values and points into pixel positions, then issues draw calls in an
 * order where later shapes lie over earlier ones. Sizes of ticks and dots pass through one scaling
 * helper, and positions stay in double until a rectangle needs whole pixels. The ruler finds the
 * first frame in view, walks to the right edge, and hands each gap to a recursive subdivider that
 * shares its label routine. The one-dimensional graph only builds points for the two-dimensional
 * one. Apart from a scratch buffer, nothing is kept between calls.
 */
#include "qui/widgets/graphs.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/format.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qui {

using qui_renderer::Color;

namespace {

// Never below 1, so a one-pixel tick survives a small scale: 1 at 0.4 rounds to 0 and becomes 1.
int32_t scaled(const Context& ctx, double px) { return std::max(1, int32_t(std::lround(px * ctx.style.scale))); }

// The % operator keeps the sign of a, so -1 % 3 is -1; adding m and reducing again gives 2. Needs
// m above 0.
int64_t floor_mod(int64_t a, int64_t m) { return ((a % m) + m) % m; }

void ruler_label(Context& ctx, int32_t x, Rect r, int32_t t, std::string_view text, Color color) {
    // Centred on its tick, slid inside the ruler when the tick is near an
    // end (frame 0 at the start reads whole); a tick outside the ruler has
    // no label, which would only show cut.
    if (x < r.x || x >= r.x + r.w) return;
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font_Small);
    const int32_t w = (font ? text_width_font(text, font) : 0) + 2 * t;
    // Also keeps the clamp below valid, as its upper bound must not fall under its lower one.
    if (w > r.w) return;
    const int32_t left = std::clamp(x - w / 2, r.x, r.x + r.w - w);
    draw_widget_text_color(ctx, {left, r.y, w, r.h / 2}, text, color, Font_Id::Font_Small,
                           ALIGN_CENTER | NO_TRUNCATE);
}

bool axis_empty(const Marker_Axis& a) { return a.range[0] == 0 && a.range[1] == 0 && a.format.empty(); }

// Interpolates linearly: 0.5 on a range of 10 to 30 prints 20. The format is a view that need not
// end in a null, so it is copied to get a C string.
void axis_label(Context& ctx, const Marker_Axis& a, double fraction, Rect where, Widget_Flags align) {
    Frame_Text format, label;
    format.append(a.format);
    label.format_number(format.c_str(), fraction * (a.range[1] - a.range[0]) + a.range[0]);
    draw_widget_text_color(ctx, where, label.view(), ctx.style.color(Color_Id::Dimmer), Font_Id::Font_Small,
                           align | NO_TRUNCATE);
}

}  // namespace

// Marks the middle of the gap, then treats both halves alike. From frame 3 with spacing 200 and
// fraction 0.5 it labels 3.50, then 3.25 and 3.75 at spacing 100, and stops at 50. The negated
// tests also stop on NaN.
void timeruler_sub_division(Context& ctx, Rect r, int32_t tick_h, int32_t t, Color color, double x, double spacing,
                            double frame, double fraction) {
    if (!(spacing > 80) || !(fraction >= 0.005)) return;
    const double half = spacing * 0.5, m = x + half;
    const int32_t mx = to_px(m);
    draw_rect(ctx, {mx, r.y + r.h - t - tick_h, t, tick_h}, color);
    Frame_Text label;
    label.format_number("%.2f", frame + fraction);
    ruler_label(ctx, mx, r, t, label.view(), color);
    timeruler_sub_division(ctx, r, tick_h, t, color, x, half, frame, fraction / 2);
    timeruler_sub_division(ctx, r, tick_h, t, color, m, half, frame + fraction, fraction / 2);
}

void timeruler(Context& ctx, double& offset, double& pixels_per_frame) {
    const uint64_t id = get_id_string(ctx, "#timeruler");
    // The cell is taken and the widget registered before the early return, so a bad zoom does not
    // shift the layout that follows.
    const Rect R = layout_next(ctx, true);
    update_widget(ctx, id, R, 0);
    const double d = pixels_per_frame * ctx.style.scale;
    // A spacing of 0 never advances and a negative one never ends the loop;
    // an offset that is not finite has no first frame.
    if (!std::isfinite(d) || !(d > 0) || !std::isfinite(offset)) return;

    // Labels every g frames, g doubling until they are at least 50 pixels
    // apart (capped where frame numbers stop being exact).
    constexpr int64_t most_frames = int64_t(1) << 52;
    int64_t g = d > 40 ? 1 : 5;
    // At d = 4, g goes 5, 10, 20, which puts labels 80 pixels apart.
    for (double h = 10; d < h && g < most_frames; h /= 2) g *= 2;
    const int32_t t = scaled(ctx, 1), long_tick = scaled(ctx, 7), short_tick = scaled(ctx, 2);
    const Color dim = ctx.style.color(Color_Id::Text_Dim), text = ctx.style.color(Color_Id::Text);

    const double a = std::fabs(offset);
    // r is how far the offset reaches past a whole frame, in 0 to d. Offset 25 at d = 10 rounds to
    // 3 frames, leaving -5, corrected to 5; frame 2 then sits 5 pixels left of the ruler.
    double r = a - std::round(a / d) * d;
    if (r < 0) r += d;
    double x0 = double(R.x) - std::copysign(r, offset);
    double F = std::trunc(offset / d);
    // Frames start at 0: offset -25 at d = 10 gives F = -2 and x0 5 pixels in, moved 20 further so
    // frame 0 lands at 25.
    if (F < 0) {
        x0 += d * -F;
        F = 0;
    }
    const int32_t xs = to_px(x0);
    if (xs < R.x + R.w) draw_rect(ctx, {xs, R.y + R.h - t, R.x + R.w - xs, t}, dim);
    // Only the frames that draw something are visited, so the loop is bounded
    // by the ruler's width in pixels however small a frame is: every frame
    // above 6 pixels, every fifth above 0.8, else the labelled ones.
    const int64_t every = d > 6 ? 1 : d > 0.8 ? 5 : g;
    const double step = d * double(every);
    if (!(step >= 1) || !(F < double(most_frames))) return;
    // Rounded up to a multiple of the stride, or the walk would miss the labelled frames: F = 7
    // with stride 5 starts at 10, three frames right of x0.
    const double first = std::ceil(F / double(every)) * double(every);
    int64_t frame = int64_t(first);
    for (double x = x0 + (first - F) * d; x < double(R.x + R.w); x += step, frame += every) {
        const int32_t xi = to_px(x);
        const bool on_label = frame % g == 0, on_five = frame % 5 == 0;
        if ((d > 6 || on_five) && (d > 0.8 || on_label)) {
            // At d = 8 labels fall on every tenth frame, yet 5 and 15 still get long ticks.
            const int32_t height = (on_label || (d >= 5 && on_five)) ? long_tick : short_tick;
            draw_rect(ctx, {xi, R.y + R.h - height - t, t, height}, dim);
        }
        if (on_label) {
            Frame_Text label;
            label.format_number("%.0f", double(frame));
            ruler_label(ctx, xi, R, t, label.view(), text);
        }
        // Draws only when d is above 80; the stride is then 1, so x and x + d are neighbouring
        // frames.
        timeruler_sub_division(ctx, R, short_tick, t, dim, x, d, double(frame), 0.5);
    }
}

void marker_overlay(Context& ctx, Rect R, const Marker_Axis& x_axis, const Marker_Axis& y_axis) {
    push_size(ctx, Size_Id::Padding_X, Unit(5));
    const int32_t t = scaled(ctx, 1), s = scaled(ctx, 3), L = scaled(ctx, 20);
    const Color dimmer = ctx.style.color(Color_Id::Dimmer);
    if (!axis_empty(y_axis)) {
        for (int32_t G = 0; G <= 100; G += 10) {
            // Subtracting the tick's thickness keeps the lowest one inside the rectangle. Pixel y
            // grows downwards, hence 100 - G.
            const int32_t y = R.y + int32_t(std::trunc(double(100 - G) * double(R.h - t) / 100.0));
            if (G != 0 && G != 100) draw_rect(ctx, {R.x, y, G == 50 ? 2 * s : s, t}, dimmer);
            if (G == 0 || G == 50 || G == 100)
                axis_label(ctx, y_axis, G / 100.0, {R.x - 1000, y - L / 2, 1000, L}, ALIGN_RIGHT);
        }
    }
    if (!axis_empty(x_axis)) {
        for (int32_t F = 0; F <= 100; F += 2) {
            const int32_t x = R.x + int32_t(std::trunc(double(F) * double(R.w - t) / 100.0));
            if (F != 0 && F != 100) {
                const int32_t h = F % 10 == 0 ? 2 * s : s;
                draw_rect(ctx, {x, R.y + R.h - h, t, h}, dimmer);
            }
            // The wide box is centred on the tick, so centring the text lines it up whatever its
            // length.
            if (F % 10 == 0) axis_label(ctx, x_axis, F / 100.0, {x - 500, R.y + R.h, 1000, L}, ALIGN_CENTER);
        }
    }
    pop_size(ctx);
}

void line_graph_2d(Context& ctx, std::span<const std::array<double, 2>> points, double x_marker, double y_marker) {
    const Rect C = layout_next(ctx, true);
    draw_rect_rounded(ctx, C, ctx.style.color(Color_Id::Background4), ctx.style.size(Size_Id::Corner_Radius),
                      qui_renderer::All_Corners);
    push_clip_rect(ctx, C, true, SQUARE);
    const Color dimmer = ctx.style.color(Color_Id::Dimmer);
    // Maps 1 to the top and -1 to the bottom: 0.5 in a cell 100 high lies 25 pixels down.
    const int32_t hy = C.y + int32_t(std::trunc(C.h * (1 - y_marker) * 0.5));
    const int32_t vx = C.x + int32_t(std::trunc(C.w * (x_marker + 1) * 0.5));
    draw_line_dashed(ctx, {C.x + 1, hy}, {C.x + C.w, hy}, dimmer, 3, 3);
    draw_line_dashed(ctx, {vx, C.y}, {vx, C.y + C.h}, dimmer, 3, 3);
    const auto at = [&](const std::array<double, 2>& p) {
        return qui_renderer::Vec2{float(C.x + C.w / 2.0 + p[0] * C.w / 2.0), float(C.y + C.h / 2.0 - p[1] * C.h / 2.0)};
    };
    const Color text = ctx.style.color(Color_Id::Text);
    // Starting at 1 means an empty or single-point span draws no segment.
    for (size_t i = 1; i < points.size(); ++i)
        qui_renderer::add_line_aa(begin_draw(ctx), text, at(points[i - 1]), at(points[i]), float(ctx.style.scale));
    pop_clip(ctx);
}

void line_graph_1d(Context& ctx, std::span<const double> values, double x_marker, double y_marker) {
    // Reused between calls on a thread to save allocations, so it must be cleared first.
    static thread_local std::vector<std::array<double, 2>> points;
    points.clear();
    const size_t n = values.size();
    // Five values land at -1, -0.5, 0, 0.5 and 1; a lone value goes to -1, avoiding a division by
    // zero.
    for (size_t i = 0; i < n; ++i)
        points.push_back({n > 1 ? double(i) / double(n - 1) * 2 - 1 : -1.0, values[i]});
    line_graph_2d(ctx, points, x_marker, y_marker);
}

void infinite_loader(Context& ctx, std::string_view label) {
    const Rect C = layout_next(ctx, true);
    const int32_t w = scaled(ctx, 10);
    const double steps = ctx.current_time * 5;
    const int64_t lit = floor_mod(int64_t(std::trunc(steps)), 3);
    const double f = steps - std::floor(steps);
    const Color text = ctx.style.color(Color_Id::Text), dimmer = ctx.style.color(Color_Id::Dimmer);
    for (int64_t i = 0; i < 3; ++i) {
        // The lit dot starts at full text colour and fades to the dim one before the next takes
        // over: at time 0.5, steps is 2.5, so dot 2 is half faded.
        const double b = i == lit ? 1 - f : 0;
        const auto mix = [&](uint8_t a, uint8_t c) { return uint8_t(std::trunc(a * b + c * (1 - b))); };
        const Color tint{mix(text.r, dimmer.r), mix(text.g, dimmer.g), mix(text.b, dimmer.b), mix(text.a, dimmer.a)};
        draw_widget_icon_color(ctx, {C.x + int32_t(i) * w, C.y, w, C.h}, "animation_curve_point", tint);
    }
    draw_widget_text_color(ctx, {C.x + 3 * w, C.y, std::max(0, C.w - 3 * w), C.h}, label, text, Font_Id::Font, 0);
}

}  // namespace qui
