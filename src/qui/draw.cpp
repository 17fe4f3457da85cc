/*
 * Turns integer rectangles, points and unscaled style sizes into calls on the renderer's draw
 * list, and measures text through an installed procedure. The drawing helpers pass through
 * begin_draw, which first makes sure the list has a draw command for the current window's depth,
 * so a primitive cannot land in another window's command. Line widths come from ctx.style.scale,
 * read anew on every call. The measuring functions draw nothing and depend on string_width_proc
 * having been set beforehand.
 */
#include "qui/draw.hpp"

#include "qui/layout.hpp"
#include "qui/renderer/font.hpp"
#include "qui/text_util.hpp"

#include <algorithm>
#include <cmath>

namespace qui {

using qui_renderer::Color;
using qui_renderer::Vec2;

// Null until the font layer installs its procedure. Until then the two measuring functions below
// return 0, so a layout computed too early sees text without width.
String_Width_Proc string_width_proc = nullptr;

namespace {

Vec2 pos(Rect r) { return {float(r.x), float(r.y)}; }
Vec2 size(Rect r) { return {float(r.w), float(r.h)}; }
Vec2 vec(Point p) { return {float(p[0]), float(p[1])}; }

// The renderer takes corner radii as a fraction of half the shorter side: radius 5 in a 40 by 20
// rectangle gives 5 / 20 * 2 = 0.5, and radius 10 gives 1. An empty rectangle yields 0 instead of
// a division by zero.
float fraction_of_shorter_side(int32_t radius, Rect r) {
    const float shorter = float(std::min(r.w, r.h));
    return shorter > 0 ? float(radius) / shorter * 2.0f : 0.0f;
}

}  // namespace

qui_renderer::Draw_List& begin_draw(Context& ctx) {
    qui_renderer::Draw_List& dl = ctx.draw_list();
    // This has to come before the list is handed out, because primitives are appended to whatever
    // command is current.
    qui_renderer::add_draw_command_on_change(dl, current_z_index(ctx));
    return dl;
}

int32_t current_z_index(const Context& ctx) {
    // The stack can hold a null entry on top, which counts as being outside a window.
    return ctx.window_stack.empty() || !ctx.window_stack.back() ? 0 : ctx.window_stack.back()->z_index;
}

float draw_text(Context& ctx, qui_renderer::Font& font, std::string_view text, Color color, Vec2 position) {
    begin_draw(ctx);
    return qui_renderer::add_text(ctx.renderer, font, text, color, position);
}

void draw_rect(Context& ctx, Rect rect, Color color) { qui_renderer::add_rect(begin_draw(ctx), color, pos(rect), size(rect)); }

void draw_rect_rounded(Context& ctx, Rect rect, Color color, int32_t radius, qui_renderer::Rounded_Corners corners) {
    qui_renderer::add_rect_rounded(begin_draw(ctx), color, corners, pos(rect), size(rect),
                                   fraction_of_shorter_side(radius, rect));
}

void draw_rect_textured(Context& ctx, Rect rect, qui_renderer::Texture_Id texture, Color color,
                        std::array<double, 2> uv0, std::array<double, 2> uv1) {
    qui_renderer::add_rect_textured(begin_draw(ctx), texture, color, pos(rect), size(rect),
                                    {float(uv0[0]), float(uv0[1])}, {float(uv1[0]), float(uv1[1])});
}

void draw_border(Context& ctx, Rect r, Color color) {
    qui_renderer::Draw_List& dl = begin_draw(ctx);
    // The width is cut to whole pixels, so scale 1.5 gives 1 and a scale below 1 gives 0, which
    // draws nothing. The clamp also keeps it from exceeding the longer side.
    const int32_t t = int32_t(std::min(std::max(ctx.style.scale, 0.0), double(std::max(r.w, r.h))));
    if (t <= 0) return;
    // A pinwheel: no pixel is covered twice.
    const Rect parts[4] = {{r.x, r.y, r.w - t, t},
                           {r.x + r.w - t, r.y, t, r.h - t},
                           {r.x + t, r.y + r.h - t, r.w - t, t},
                           {r.x, r.y + t, t, r.h - t}};
    // For a 10 by 6 rectangle and t = 1 the strips hold 9 + 5 + 9 + 5 = 28 pixels, exactly the
    // perimeter. A pixel covered twice would show as a darker corner with a translucent color.
    for (const Rect& p : parts) qui_renderer::add_rect(dl, color, pos(p), size(p));
}

void draw_border_rounded(Context& ctx, Rect rect, Color color, int32_t radius, qui_renderer::Rounded_Corners corners) {
    // Radii below 2, zero and negative ones included, become 1, so the outline keeps a slight
    // rounding.
    const int32_t r = radius < 2 ? 1 : radius;
    qui_renderer::add_rect_rounded_outline(begin_draw(ctx), color, corners, pos(rect), size(rect),
                                           fraction_of_shorter_side(r, rect), float(ctx.style.scale));
}

void draw_border_dashed(Context& ctx, Rect r, Color color) {
    qui_renderer::Draw_List& dl = begin_draw(ctx);
    const float t = float(std::round(ctx.style.scale));
    const float dash = float(std::round(4 * ctx.style.scale));
    const float x = float(r.x), y = float(r.y), w = float(r.w), h = float(r.h);
    qui_renderer::add_dashed_line(dl, color, {x, y}, {x + w, y}, t, dash, t);
    qui_renderer::add_dashed_line(dl, color, {x, y + h}, {x + w, y + h}, t, dash, t);
    // The vertical sides start t below the top and stop t above the bottom, leaving the corners to
    // the horizontal lines.
    qui_renderer::add_dashed_line(dl, color, {x, y + t}, {x, y + h - t}, t, dash, t);
    qui_renderer::add_dashed_line(dl, color, {x + w, y + t}, {x + w, y + h - t}, t, dash, t);
}

void draw_line_aa(Context& ctx, Point from, Point to, Color color) {
    // The width never falls below one pixel, so the line stays visible at scales under 1.
    qui_renderer::add_line_aa(begin_draw(ctx), color, vec(from), vec(to), float(std::max(1.0, ctx.style.scale)));
}

void draw_line_dashed(Context& ctx, Point from, Point to, Color color, int32_t dash, int32_t gap) {
    const double s = ctx.style.scale;
    // Dash and gap arrive in unscaled units and are rounded after scaling: a dash of 3 at scale
    // 1.5 becomes 5 pixels.
    qui_renderer::add_dashed_line(begin_draw(ctx), color, vec(from), vec(to), float(std::round(s)),
                                  float(std::round(dash * s)), float(std::round(gap * s)));
}

std::pair<Point, Point> calculate_smooth_horizontal_line(const Context& ctx, Point a, Point b) {
    const double scale = ctx.style.scale;
    // Positive only when b lies left of a. At scale 1 a link running back 50 pixels gives 1.0, so
    // l doubles to 2; from 90 pixels on l stays at 2.8.
    const double fx = std::max(0.0, double(a[0] - b[0]) * 0.02 / scale);
    // Vertical distance counts up to 100 pixels at scale 1, where h reaches 1. Ends on the same
    // height give h = 0, hence t = 0 and a straight line.
    const double fy = std::max(0.0, std::abs(double(a[1] - b[1])) * 0.01 / scale);
    const double h = fy < 1.0 ? fy : 1.0;
    const double l = fx < 1.8 ? fx + 1.0 : 2.8;
    const int32_t base = unit_to_i32(ctx, Unit(30));
    int64_t t = int64_t(l * h * double(base));
    const double dx = double(b[0] - a[0]), dy = double(b[1] - a[1]);
    const double d2 = dx * dx + dy * dy;
    // A tangent longer than the distance between the ends is replaced by a smoothstep of their
    // ratio times that distance. At v = 1 this gives back d, so the curve does not jump when the
    // condition switches. With t = 0 the test is false, which keeps the division below from a zero
    // divisor.
    if (d2 < double(t) * double(t)) {
        const double d = std::sqrt(d2);
        const double v = d / double(t);
        t = int64_t((3.0 - 2.0 * v) * v * v * d + 0.5);
    }
    return {Point{a[0] + int32_t(t), a[1]}, Point{b[0] - int32_t(t), b[1]}};
}

void draw_smooth_horizontal_line(Context& ctx, Point from, Point to, Color color, int32_t thickness) {
    if (color.a == 0) return;
    if (color.a < 255) {
        // A translucent link is drawn as a darker opaque one.
        const double k = color.a / 255.0;
        // The color is multiplied by its alpha, as if blended over black: channel 200 at alpha 128
        // becomes 100.
        auto mul = [&](uint8_t c) { return uint8_t(std::clamp(std::round(c * k), 0.0, 255.0)); };
        color = {mul(color.r), mul(color.g), mul(color.b), 255};
    }
    const auto [c1, c2] = calculate_smooth_horizontal_line(ctx, from, to);
    qui_renderer::Draw_List& dl = begin_draw(ctx);
    qui_renderer::add_bezier_curve(dl, vec(from), vec(c1), vec(c2), vec(to), float(thickness * ctx.style.scale), color);
}

double text_width_up_to(std::string_view text, const qui_renderer::Font* font, double limit) {
    if (!string_width_proc) return 0;
    // Prefixes four times longer each time, cut at rune starts.
    for (size_t bytes = 256;; bytes *= 4) {
        // The last round measures the complete text, so the exact width is returned even when it
        // exceeds the limit. Earlier rounds stop at 256, 1024, 4096 bytes and so on; each starts
        // again from the beginning, but the growth keeps the repeated work small.
        if (bytes >= text.size()) return string_width_proc(text, font, nullptr);
        const double w = string_width_proc(utf8_prefix(text, bytes), font, nullptr);
        if (w > limit) return w;
    }
}

// Text is placed at fractional pens: a width in whole pixels covers all of
// it, so whatever is laid out after the text starts past its end.
static int32_t covering_pixels(double width) { return int32_t(std::ceil(width - 1e-3)); }

// Rounds up, forgiving a thousandth of a pixel of float noise: 12.0005 gives 12 and 12.3 gives 13.
int32_t text_width_font(std::string_view text, const qui_renderer::Font* font) {
    if (!string_width_proc) return 0;
    if (text.find('\n') == std::string_view::npos) return covering_pixels(string_width_proc(text, font, nullptr));
    double widest = 0;
    size_t start = 0;
    // The comparison includes text.size() so that a trailing line feed still yields its empty last
    // line; the step past the end then finishes the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        widest = std::max(widest, string_width_proc(text.substr(start, end - start), font, nullptr));
        start = end + 1;
    }
    // The line feed's width is added once, however many lines there are.
    return covering_pixels(widest + string_width_proc("\n", font, nullptr));
}

}  // namespace qui
