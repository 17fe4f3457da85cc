/*
 * Draws the colour picker popup and the two swatch buttons that open it. A swatch pushes its own
 * id, opens the popup on a click and calls color_picker_window_alpha every frame. That function
 * scales the caller's colour into a working copy, lets the title buttons, wheel, hex box, rows and
 * presets edit it in turn, and writes it back scaled up. Later controls in a frame therefore see
 * the edits of earlier ones, except the HSV rows, which start from the incoming colour. Mode, drag
 * flags, intensity, reset colour and window position live in one Color_Picker_State shared by all
 * pickers.
 */
#include "qui/widgets/colorpicker.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace qui {

using qui_renderer::Color;
using qui_renderer::Vec2;

namespace {

constexpr double tau = 2.0 * std::numbers::pi;
constexpr std::array<Color, 2> checker_colors{Color{204, 204, 204, 255}, Color{128, 128, 128, 255}};

double fract(double x) { return x - std::floor(x); }
// fmin/fmax rather than std::clamp: NaN comes out as the lower bound.
double clamp_nan_low(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

// Lays down only the pattern, in steps of a third of the height so that three rows fit. Callers
// draw the translucent colour over it afterwards.
void checkerboard(Context& ctx, Rect r, float width) {
    qui_renderer::add_color_rect_with_alpha_checkerboard(begin_draw(ctx), {0, 0, 0, 0}, checker_colors,
                                                         {float(r.x), float(r.y)}, {width, float(r.h)},
                                                         float(r.h) / 3.0f, {0, 0});
}

Color rgba_bytes(const Rgba& c) { return color_bytes(c[0], c[1], c[2], c[3]); }

// The bar's pointer position as a fraction of its width.
double bar_fraction(const Context& ctx, Rect bar) {
    // An empty bar would divide by zero. Otherwise the clamp lets a drag run past either end: a
    // bar at x 40 and 100 wide gives 0.25 for a pointer at 65, and 1 for one at 300.
    if (bar.w <= 0) return 0;
    return std::clamp(double(ctx.io.mouse_pos[0] - bar.x) / double(bar.w), 0.0, 1.0);
}

// The label columns are as narrow as 8 units, so the horizontal padding is dropped for this one
// cell and truncation is off. The padding must be popped again before the next cell is drawn.
void label_cell(Context& ctx, std::string_view label) {
    push_size(ctx, Size_Id::Padding_X, Unit(0));
    draw_widget_text_color(ctx, layout_next(ctx, true), label, ctx.style.color(Color_Id::Text_Dim), Font_Id::Font,
                           NO_TRUNCATE);
    pop_size(ctx);
}

// Registered with the state object as its cleanup. Clearing the pointer matters because
// color_picker_state allocates a new string whenever it finds null.
void free_hex_text(Context*, void* object) {
    auto* state = static_cast<Color_Picker_State*>(object);
    delete state->hex_text;
    state->hex_text = nullptr;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair read as base 16 up to its first character that is not a digit.
double hex_pair(std::string_view pair) {
    // "80" gives 8 * 16 + 0 = 128, so 128 / 255. "1G" stops after the 1 and gives 1 / 255, and a
    // pair without a leading digit gives 0.
    int v = 0;
    for (char c : pair) {
        const int d = hex_digit(c);
        if (d < 0) break;
        v = v * 16 + d;
    }
    return double(v) / 255.0;
}

}  // namespace

// Accepts six characters, or seven of which the first is dropped whatever it is, after trimming
// white space. Other lengths return false and leave color untouched. Characters that are not
// digits do not cause a failure, they only shorten their pair: "#FF8000" becomes 1, 128 / 255, 0.
bool parse_color_hex(std::string_view text, std::array<double, 3>& color) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.size() == 7) text.remove_prefix(1);
    else if (text.size() != 6) return false;
    for (int i = 0; i < 3; ++i) color[size_t(i)] = hex_pair(text.substr(size_t(2 * i), 2));
    return true;
}

Color_Picker_State& color_picker_state(Context& ctx) {
    // Keyed from the offset basis itself, so every picker shares it
    // whatever the id stack.
    push_id_raw(ctx, fnv1a64_offset_basis);
    Color_Picker_State* state =
        get_state_object_by_id<Color_Picker_State>(ctx, get_id_string(ctx, "##colorpicker_ctx"), free_hex_text).first;
    pop_id(ctx);
    // The string is owned through a raw pointer and made on first use, so callers may dereference
    // hex_text without a check.
    if (!state->hex_text) state->hex_text = new std::string();
    return *state;
}

namespace {

using P = std::array<double, 2>;
P add(P a, P b) { return {a[0] + b[0], a[1] + b[1]}; }
P sub(P a, P b) { return {a[0] - b[0], a[1] - b[1]}; }
P mul(P a, double k) { return {a[0] * k, a[1] * k}; }
double dot(P a, P b) { return a[0] * b[0] + a[1] * b[1]; }
P on_circle(P c, double r, double angle) { return {c[0] + r * std::cos(angle), c[1] + r * std::sin(angle)}; }
// Twice the signed area of the triangle o, a, b. Its sign tells on which side of the line from o
// to a the point b lies, and 0 means on the line.
double cross(P o, P a, P b) { return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]); }

struct Triangle {
    P hue, black, white;
};
// Corners a third of a turn apart on a circle around c, with the hue corner at angle -tau * h.
// That is the angle at which the ring marker for h is drawn, so the corner points at its hue on
// the ring.
Triangle triangle_at(P c, double radius, double h) {
    const double theta = -tau * h;
    return {on_circle(c, radius, theta), on_circle(c, radius, theta - tau / 3), on_circle(c, radius, theta - 2 * tau / 3)};
}
// Weighted mean of the corners. The weights s * v, 1 - v and v * (1 - s) sum to 1, so s and v
// within 0..1 keep the point inside: v = 0 lands on black, s = 0 with v = 1 on white. The triangle
// drag inverts this mapping, so the two must change together.
P marker_point(const Triangle& t, double s, double v) {
    return add(add(mul(t.hue, s * v), mul(t.black, 1 - v)), mul(t.white, v * (1 - s)));
}

void open_at_mouse(Context& ctx, std::string_view title) { open_popup(ctx, title); }

constexpr std::string_view picker_title = "Color Picker";

}  // namespace

// Truncates instead of rounding: 0.5 gives 127, and 255 needs a component of 1 or more. NaN is
// caught first because std::clamp would pass it through, and converting it to an integer is
// undefined.
uint8_t color_byte(double c) {
    if (std::isnan(c)) return 0;
    return uint8_t(std::trunc(std::clamp(c * 255.0, 0.0, 255.0)));
}

Color color_bytes(double r, double g, double b, double a) {
    return {color_byte(r), color_byte(g), color_byte(b), color_byte(a)};
}

// Each channel is a trapezoid over the hue circle, shifted by a third of a turn. For h = 0 red has
// p = 3, so q = 1 and the channel is v; green and blue have p = 1, so q = 0 and they are v * (1 -
// s). fract makes hues outside 0..1 wrap, which the ring drag needs.
std::array<double, 3> hsv_to_rgb(double h, double s, double v) {
    const double offsets[3] = {1.0, 2.0 / 3.0, 1.0 / 3.0};
    std::array<double, 3> rgb{};
    for (size_t i = 0; i < 3; ++i) {
        const double p = std::fabs(fract(h + offsets[i]) * 6.0 - 3.0);
        const double q = std::clamp(p - 1.0, 0.0, 1.0);
        rgb[i] = v * ((1.0 - s) + q * s);
    }
    return rgb;
}

std::array<double, 3> rgb_to_hsv(double r, double g, double b) {
    const double value = std::max({r, g, b});
    const double m = std::min({r, g, b});
    // Greys, and NaN differences, return here before the divisions by d and value. A grey has no
    // hue and reports 0, which is why the edits below keep S and V slightly above zero.
    if (!(value > m)) return {0, 0, value};
    const double d = value - m;
    double sector;
    // The sector counts sixths of the hue circle from the brightest channel: around 0 for red, 2
    // for green, 4 for blue. Pure green gives 2 / 6, a third of a turn. Red with more blue than
    // green gives a negative sector, which fract wraps to just below 1.
    if (value == r) sector = (g - b) / d;
    else if (value != g) sector = 4.0 + (r - g) / d;
    else sector = 2.0 + (b - r) / d;
    return {fract(sector / 6.0), d / value, value};
}

// A filled disc with a white ring inside a translucent dark one, so the marker stands out on light
// and dark colours. With radius 9 the white ring spans 7 to 8 and the dark one 8 to 9. The guards
// skip rings that a small radius leaves no room for.
void draw_picker_circle(Context& ctx, Color color, double x, double y, double radius) {
    qui_renderer::Draw_List& dl = begin_draw(ctx);
    const float r = float(radius);
    const Vec2 c{float(x), float(y)};
    if (r > 0) qui_renderer::add_circle(dl, color, c, 0, r);
    if (r - 1 > 0) qui_renderer::add_circle(dl, {255, 255, 255, 255}, c, std::max(r - 2, 0.0f), r - 1);
    if (r > 0) qui_renderer::add_circle(dl, {50, 50, 50, 155}, c, std::max(r - 1, 0.0f), r);
}

void draw_ibeam(Context& ctx, Rect rect, double t) {
    const float w = float(std::max(1L, std::lround(ctx.style.scale)));
    const float x = float(rect.x + t * rect.w - w / 2.0);
    const Color c = ctx.style.color(Color_Id::Text);
    qui_renderer::Draw_List& dl = begin_draw(ctx);
    qui_renderer::add_rect(dl, c, {x, float(rect.y)}, {w, float(rect.h)});
    qui_renderer::add_rect(dl, c, {x - w, float(rect.y) - w}, {3 * w, w});
    qui_renderer::add_rect(dl, c, {x - w, float(rect.y + rect.h)}, {3 * w, w});
}

// One channel as three cells: label, number box in 0..255 and gradient bar. The label is pushed as
// an id so that the rows' "rgba_slider" ids differ. The channel is written back on every call,
// edited or not, so no result is returned.
void rgba_row(Context& ctx, std::string_view label, Rgba& color, int index) {
    const size_t i = size_t(index);
    push_id_string(ctx, label);
    double n = color[i] * 255.0;
    label_cell(ctx, label);
    number_box_f64(ctx, label, n, {}, 0, 255, "%.0f");

    const Rect bar = layout_next(ctx, true);
    Rgba left = color, right = color;
    left[i] = 0;
    right[i] = 1;
    // Colour bars are drawn opaque whatever the alpha. The alpha bar keeps its ends at 0 and 1 and
    // gets the checkerboard beneath.
    if (index < 3) left[3] = right[3] = 1;
    push_clip_rect(ctx, bar, true, 0);
    if (index == 3) checkerboard(ctx, bar, float(bar.w - 3));
    const Color l = rgba_bytes(left), r = rgba_bytes(right);
    const float x0 = float(bar.x), y0 = float(bar.y), x1 = float(bar.x + bar.w), y1 = float(bar.y + bar.h);
    qui_renderer::add_quad(begin_draw(ctx), {Vec2{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, {l, r, r, l});
    pop_clip(ctx);

    const uint64_t id = get_id_string(ctx, "rgba_slider");
    update_widget(ctx, id, bar, 0);
    // While the bar is held, the pointer replaces whatever the number box left in n.
    if (ctx.active_id == id) n = bar_fraction(ctx, bar) * 255.0;
    color[i] = n < 255 ? std::max(n, 0.0) / 255.0 : 1.0;
    draw_ibeam(ctx, bar, color[i]);
    pop_id(ctx);
}

// Like rgba_row, but for hue in degrees and saturation and value in percent, and with the edits
// reported. The caller needs that result, because hsv is clamped here even when nobody touched the
// row.
Widget_Result hsv_row(Context& ctx, std::string_view label, std::array<double, 3>& hsv, int index) {
    const size_t i = size_t(index);
    const double scale = index == 0 ? 360.0 : 100.0;
    push_id_string(ctx, label);
    double n = hsv[i] * scale;
    label_cell(ctx, label);
    Widget_Result result = index == 0 ? number_box_f64(ctx, "hsv_text", n, "\u00b0", 0, 359.99, "%.0f")
                                      : number_box_f64(ctx, "hsv_text", n, "%", 0.001, 100, "%.0f");

    const Rect bar = layout_next(ctx, true);
    // The two ends differ only in this row's component and are blended in HSV, so the hue bar runs
    // through the whole spectrum at the current saturation and value.
    std::array<float, 4> left{float(hsv[0]), float(hsv[1]), float(hsv[2]), 1}, right = left;
    left[i] = 0;
    right[i] = 1;
    push_clip_rect(ctx, bar, true, 0);
    const float x0 = float(bar.x), y0 = float(bar.y), x1 = float(bar.x + bar.w), y1 = float(bar.y + bar.h);
    qui_renderer::add_quad_hsv(begin_draw(ctx), {Vec2{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, {left, right, right, left});
    pop_clip(ctx);

    const uint64_t id = get_id_string(ctx, "hsv_slider");
    result |= update_widget(ctx, id, bar, 0);
    if (ctx.active_id == id) {
        n = bar_fraction(ctx, bar) * scale;
        result |= CHANGED;
    }
    // The floor of 0.001 keeps the colour from becoming an exact grey or black, from which the
    // next frame's rgb_to_hsv could not recover the hue.
    hsv[i] = clamp_nan_low(n / scale, 0.001, 1.0);
    draw_ibeam(ctx, bar, hsv[i]);
    pop_id(ctx);
    return result;
}

// Runs the popup for one frame and returns 0 while it is not shown. CHANGED reports an edit; the
// frame that closes the window returns SUBMITTED and CHANGED even if the colour is the same. alpha
// and presets may be null, which leaves out the alpha row and the preset section. It must run
// under the id that was pushed when the popup was opened, since the title is hashed with that
// seed.
Widget_Result color_picker_window_alpha(Context& ctx, std::string_view title, std::array<double, 3>& rgb,
                                        double* alpha, Color_Presets* presets) {
    Color_Picker_State* const state = &color_picker_state(ctx);

    Window* const window = get_window_by_id(ctx, hash_label(title, id_seed(ctx)), NO_CREATE);
    int64_t last_update = -2;
    bool pushed_colors = false;
    if (window) {
        // The position is kept in the shared state, so a picker opened from another swatch appears
        // where the last one stood. An empty Rect means none has been stored yet.
        if (state->window_rect != Rect{}) window->rect = state->window_rect;
        // Read before begin_window, so that it still tells whether the window ran in the previous
        // frame.
        last_update = window->last_update_frame;
        if (window->open) {
            push_color(ctx, Color_Id::Divider, {0, 0, 0, 0});
            push_color(ctx, Color_Id::Background2, {0, 0, 0, 0});
            // Remembered separately so that the pops match the pushes. The transparent colours
            // cover begin_window alone; the body below draws with the real Divider and
            // Background2.
            pushed_colors = true;
        }
    }
    const bool shown = begin_window(ctx, title, {0, 0}, {0, 0}, LARGE_RADIUS | AUTO_SIZE | NO_PADDING | NO_CREATE);
    if (pushed_colors) {
        pop_color(ctx);
        pop_color(ctx);
    }
    Widget_Result result = 0;
    if (shown) {
        const Style& st = ctx.style;
        const double a_in = alpha ? *alpha : 1.0;
        const bool just_opened = last_update != ctx.current_frame - 1;
        const double largest = std::max({rgb[0], rgb[1], rgb[2]});
        // Components above 1 are divided out so that the controls work in 0..1: {4, 2, 1} is
        // edited as {1, 0.5, 0.25} with k = 4 and multiplied by 4 again at the end. Colours within
        // 0..1 keep k = 1.
        double k = largest > 1 ? largest : 1.0;
        // An edit that lowers the brightest component must not change the
        // intensity the next frame divides by: the value bar held at 80 %
        // would darken the colour by 20 % in every frame of the drag.
        if (!just_opened && state->intensity > k) k = state->intensity;
        state->intensity = k;
        Rgba working{rgb[0] / k, rgb[1] / k, rgb[2] / k, a_in};
        // Kept unmodified as the reference for the CHANGED test at the end.
        const Rgba entry = working;
        const std::array<double, 3> hsv = rgb_to_hsv(working[0], working[1], working[2]);
        double H = hsv[0], S = hsv[1], V = hsv[2];
        // The colour that the reset button restores, taken once per opening and already divided by
        // k.
        if (just_opened) state->initial_color = working;

        // Title bar: its buttons are drawn outside the body's clip.
        const Rect body_clip = ctx.clip_stack.empty() ? Rect{} : ctx.clip_stack.back();
        // The body clip is lifted for the title buttons and pushed again after them, so that the
        // stack is as deep as begin_window left it.
        pop_clip(ctx);
        const int32_t B = std::max(1, int32_t(std::lround(32 * st.scale)));
        const int32_t D = std::max(1, int32_t(std::lround(24 * st.scale)));
        const int32_t T = st.size(Size_Id::Title_Height);
        const Rect wr = window->rect;
        const Rect reset_rect{wr.x + wr.w - D - T, wr.y + (T - B) / 2, B, B};
        const Widget_Flags title_flags = NO_HIGHLIGHT | NO_BACKGROUND | HAND_CURSOR;
        layout_push_next(ctx, reset_rect);
        if (button(ctx, "##reset", "reset", title_flags) & SUBMITTED) working = state->initial_color;
        layout_push_next(ctx, {reset_rect.x - D, reset_rect.y, B, B});
        const Widget_Result eye = button(ctx, "##eyedrop", "color_picker", title_flags);
        if (eye & HELD) {
            working = {0, 0, 0, 1};
            ctx.io.mouse_cursor = Mouse_Cursor::Crosshair;
        } else if ((eye & LEFT_CLICK) && ctx.io.capture_global_click) {
            // No screen pixel is read: a completed capture only turns the
            // colour black, as holding the button does.
            if (ctx.io.capture_global_click(ctx.io.udata).complete) working = {0, 0, 0, 1};
        }
        push_clip_rect(ctx, body_clip, true, 0);

        // By geometry alone: a press in a popup of this window lying over it
        // keeps the picker open.
        const auto& m = ctx.io.mouse_pos;
        const bool inside = m[0] >= wr.x && m[0] < wr.x + wr.w && m[1] >= wr.y && m[1] < wr.y + wr.h;
        // Only marks the window as closed. The rest of the body still runs in this frame, so the
        // final colour is written back and the closing is reported near the end.
        if (any_button_pressed(ctx.io) && !inside && ctx.hover_window != window)
            window->open = false;

        // Hue ring and saturation/value triangle.
        const Unit wheel_w[] = {Unit(270)};
        const Unit wheel_h[] = {Unit(170)};
        layout(ctx, wheel_w, {}, true);
        layout(ctx, wheel_w, wheel_h, true);
        const Rect C = layout_next(ctx, true);
        const P c{double(C.x + C.w / 2), double(C.y + C.h / 2)};
        const double R = double(std::min(C.w, C.h) / 2 - st.size(Size_Id::Padding_X));
        // The ring is 18 wide at scale 1, so half is 9, the radius of a resting marker. The
        // triangle is drawn out to Ri, but its marker moves in one smaller by half, so that a
        // marker in a corner touches the ring instead of covering it.
        const double Ri = R - 18 * st.scale;
        const double half = (R - Ri) / 2;
        const double rt = Ri - half;
        const Triangle shrunk = triangle_at(c, rt, H);
        const P M = marker_point(shrunk, S, V);
        const P mouse{double(ctx.io.mouse_pos[0]), double(ctx.io.mouse_pos[1])};

        const uint64_t wheel_id = get_id_string(ctx, "color_picker_interaction");
        const Widget_Result wheel = update_widget(ctx, wheel_id, C, 0);
        // The part under the pointer is chosen once, at the press, and holds until release. A drag
        // begun on the ring therefore goes on turning the hue while the pointer crosses the
        // triangle or leaves the wheel.
        if (wheel & ACTIVATED) {
            const double d = std::hypot(mouse[0] - c[0], mouse[1] - c[1]);
            if (Ri < d && d < R) {
                state->dragging_ring = true;
            } else {
                const Triangle drawn = triangle_at(c, Ri, H);
                const double c1 = cross(drawn.hue, drawn.black, mouse), c2 = cross(drawn.black, drawn.white, mouse),
                             c3 = cross(drawn.white, drawn.hue, mouse);
                // Outside means that the crosses have mixed signs. Testing for both signs makes
                // the corner order irrelevant and counts points on an edge as inside.
                const bool inside = !((c1 < 0 || c2 < 0 || c3 < 0) && (c1 > 0 || c2 > 0 || c3 > 0));
                // A press on the marker also counts, since its circle can reach beyond the
                // triangle's edge.
                if (inside || std::hypot(mouse[0] - M[0], mouse[1] - M[1]) < half) state->dragging_triangle = true;
            }
        }
        // Cleared before the flags are used, so the frame of the release no longer moves the
        // colour.
        if (wheel & DEACTIVATED) state->dragging_ring = state->dragging_triangle = false;
        if (state->dragging_ring) {
            // Inverse of the angle -tau * h: a pointer straight above the centre has the angle
            // -tau / 4 and gives 0.25. One straight below gives -0.25, which hsv_to_rgb wraps to
            // 0.75.
            H = std::atan2(mouse[1] - c[1], mouse[0] - c[0]) / -tau;
            // Only RGB survives to the next frame, so a grey or black colour would lose the hue
            // just chosen. A trace of saturation and value preserves it.
            S = clamp_nan_low(S, 0.0001, 1);
            V = clamp_nan_low(V, 0.0001, 1);
            const auto w = hsv_to_rgb(H, S, V);
            working = {w[0], w[1], w[2], working[3]};
        } else if (state->dragging_triangle) {
            // Inverts marker_point. a runs along the white-hue edge, b from black to the middle of
            // that edge, and o is black moved back by half of a. Projected on b the pointer gives
            // v; projected on a it gives u = v * (s - 0.5) + 0.5.
            const P a = sub(shrunk.hue, shrunk.white);
            const P b = sub(mul(add(shrunk.hue, shrunk.white), 0.5), shrunk.black);
            const P o = add(shrunk.black, mul(sub(shrunk.white, shrunk.hue), 0.5));
            const double u = dot(sub(mouse, o), a) / dot(a, a), v = dot(sub(mouse, o), b) / dot(b, b);
            // For s = 1 and v = 0.5 the projection is u = 0.75, and 0.25 / 0.5 + 0.5 gives 1
            // again. At the black corner v is 0 and the quotient may be NaN, which the clamp turns
            // into the lower bound. The division uses v before it is clamped.
            S = clamp_nan_low((u - 0.5) / v + 0.5, 0.0001, 1);
            V = clamp_nan_low(v, 0.0001, 1);
            const auto w = hsv_to_rgb(H, S, V);
            working = {w[0], w[1], w[2], working[3]};
        }

        // With the clip less than a pixel wide nothing of the wheel would show, so the drawing is
        // skipped. The interaction above has already run.
        if (!ctx.clip_stack.empty() && ctx.clip_stack.back().w >= 1) {
            qui_renderer::Draw_List& dl = begin_draw(ctx);
            const Vec2 cf{float(c[0]), float(c[1])};
            qui_renderer::add_color_ring(dl, cf, float(Ri), float(R), 0);
            const Triangle drawn = triangle_at(c, Ri, H);
            const float h = std::fmod(float(H), 1.0f);
            const auto vf = [](P p) { return Vec2{float(p[0]), float(p[1])}; };
            qui_renderer::add_triangle_hsv(dl, {vf(drawn.hue), vf(drawn.black), vf(drawn.white)},
                                           {std::array<float, 4>{h, 1, 1, 1}, {h, 1, 0, 1}, {h, 0, 1, 1}});
            const P ring_at = on_circle(c, (Ri + R) / 2, -tau * H);
            const auto hue = hsv_to_rgb(H, 1, 1);
            const Color ring_color = color_bytes(hue[0], hue[1], hue[2], 1);
            const P tri_at = marker_point(shrunk, S, V);
            const Color tri_color = rgba_bytes(working);
            const double big = std::ceil(1.75 * half);
            // The marker being dragged is drawn last, on top of the other, and enlarged: 1.75 * 9
            // = 15.75, rounded up to 16 at scale 1.
            if (state->dragging_ring) {
                draw_picker_circle(ctx, tri_color, tri_at[0], tri_at[1], half);
                draw_picker_circle(ctx, ring_color, ring_at[0], ring_at[1], big);
            } else {
                draw_picker_circle(ctx, ring_color, ring_at[0], ring_at[1], half);
                draw_picker_circle(ctx, tri_color, tri_at[0], tri_at[1], state->dragging_triangle ? big : half);
            }
        }

        // Everything below the wheel on Background2, inset.
        {
            const Layout& l = current_layout(ctx);
            // Oversized on purpose: the current clip cuts it to the window, so the width and the
            // height still to come need not be known.
            draw_rect(ctx, {0, l.body.y + l.next_row, 10000, 10000}, st.color(Color_Id::Background2));
        }
        layout_begin_column(ctx, Unit(18), Unit(18));
        const int32_t height = st.size(Size_Id::Height);
        const Unit preview_cols[] = {Unit(-(alpha ? 2 * height : height)), Unit(0), Unit(120)};
        const Unit row_h[] = {Unit(Size_Id::Height)};
        layout(ctx, preview_cols, row_h, true);
        if (alpha) {
            // This leads back into the present function, but under the preview's own id, so a
            // different window is looked up, and NO_CREATE keeps the lookup from making one. Null
            // presets leave the lists to the outer picker.
            color_picker_button4(ctx, "#preview", working, nullptr, DISABLED);
        } else {
            const Rect cell = layout_next(ctx, true);
            draw_rect_rounded(ctx, cell, color_bytes(working[0], working[1], working[2], 1),
                              st.size(Size_Id::Corner_Radius), qui_renderer::All_Corners);
            draw_widget_highlight(ctx, get_id_string(ctx, "#preview"), cell, DISABLED);
        }
        layout_next(ctx, true);
        push_layout(ctx, layout_next(ctx, true));
        const Unit hex_cols[] = {Unit(32), Unit(0)};
        layout(ctx, hex_cols, {}, true);
        draw_widget_text_color(ctx, layout_next(ctx, true), "HEX", st.color(Color_Id::Text_Dim), Font_Id::Font,
                               NO_TRUNCATE);
        {
            // Rounds to the nearest byte before color_byte truncates: 0.5 shows as 80 (128), where
            // color_byte alone would give 127. The range of 0..255 also means two digits per
            // channel, so the text and its terminator fill hex exactly.
            const auto round_byte = [](double c) { return unsigned(color_byte(std::round(c * 255.0) / 255.0)); };
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02X%02X%02X", round_byte(working[0]), round_byte(working[1]),
                          round_byte(working[2]));
            if (*state->hex_text != hex) state->hex_text->assign(hex);
        }
        if (textbox(ctx, *state->hex_text, {}, 0) & (SUBMITTED | DEACTIVATED)) {
            std::array<double, 3> typed{working[0], working[1], working[2]};
            // Text of the wrong length leaves working alone, and the next frame's formatting
            // replaces it in the box. Alpha is kept, as the hex form does not carry it.
            if (parse_color_hex(*state->hex_text, typed)) working = {typed[0], typed[1], typed[2], working[3]};
        }
        pop_layout(ctx);

        const Unit full[] = {Unit(0)};
        layout(ctx, full, row_h, true);
        begin_hgroup(ctx, 2);
        for (Color_Picker_Mode mode : {Color_Picker_Mode::RGB, Color_Picker_Mode::HSV}) {
            const std::string_view name = mode == Color_Picker_Mode::RGB ? "RGB" : "HSV";
            const Widget_Result r = state->mode == mode ? button_accent(ctx, name, {}, SQUARE | ALIGN_CENTER)
                                                        : button(ctx, name, {}, SQUARE | ALIGN_CENTER);
            // Takes effect in this frame already, because the rows below are chosen after the
            // loop.
            if (r & SUBMITTED) state->mode = mode;
        }
        end_group(ctx);

        const Unit row_cols[] = {Unit(8), Unit(50), Unit(0)};
        layout(ctx, row_cols, row_h, true);
        if (state->mode == Color_Picker_Mode::HSV) {
            std::array<double, 3> edit{hsv[0], hsv[1], hsv[2]};
            Widget_Result any = 0;
            any |= hsv_row(ctx, "H", edit, 0);
            any |= hsv_row(ctx, "S", edit, 1);
            any |= hsv_row(ctx, "V", edit, 2);
            // Written back only after an edit. hsv_row raises each component to at least 0.001, so
            // copying the result every frame would tint an untouched grey and undo what the wheel
            // or hex box did in this frame.
            if (any & (SUBMITTED | CHANGED)) {
                const auto w = hsv_to_rgb(edit[0], edit[1], edit[2]);
                working = {w[0], w[1], w[2], working[3]};
            }
        } else {
            rgba_row(ctx, "R", working, 0);
            rgba_row(ctx, "G", working, 1);
            rgba_row(ctx, "B", working, 2);
        }
        if (alpha) rgba_row(ctx, "A", working, 3);

        const Unit divider_h[] = {Unit(1)};
        layout(ctx, full, divider_h, true);
        {
            const Rect cell = layout_next(ctx, true);
            draw_rect(ctx, {0, cell.y, 10000, cell.h}, st.color(Color_Id::Divider));
        }

        if (presets) {
            static constexpr std::string_view lists[] = {"Recent Colors", "Saved Colors"};
            // 115 wide, or wider where the font needs it to show the whole
            // name beside the arrow.
            int32_t selector_px = unit_to_i32(ctx, Unit(115));
            if (const qui_renderer::Font* font = style_font(ctx, Font_Id::Font))
                for (std::string_view item : lists)
                    selector_px = std::max(selector_px, text_width_font(item, font) + 2 * st.size(Size_Id::Padding_X) +
                                                            st.size(Size_Id::Height));
            // Negated like the other sizes here that are already in pixels, such as height.
            const Unit selector_w[] = {Unit(-selector_px)};
            layout(ctx, selector_w, row_h, true);
            dropdown(ctx, "#preset_selector", presets->show_saved, lists, HAND_CURSOR);
            layout(ctx, full, row_h, true);
            layout_begin_column(ctx, Unit(), Unit());
            push_size(ctx, Size_Id::Spacing_X, Unit(4));
            push_size(ctx, Size_Id::Spacing_Y, Unit(4));
            // Nine columns, so a full recent list of max_recent_colors fills exactly one row.
            Unit squares[9];
            std::fill(std::begin(squares), std::end(squares), Unit(-height));
            const Unit square_h[] = {Unit(-height)};
            layout(ctx, squares, square_h, true);
            std::vector<Rgba>& shown_list = presets->show_saved == 0 ? presets->recent : presets->saved;
            // The size stands for "nothing to remove". The erase waits until after the loop, since
            // erasing inside it would shift the indices and invalidate the reference e.
            size_t remove = shown_list.size();
            for (size_t k = 0; k < shown_list.size(); ++k) {
                const Rgba& e = shown_list[k];
                // Ids come from the position and not the colour, so equal entries stay distinct
                // and each has its own context menu.
                push_id_raw(ctx, hash_u64(k, id_seed(ctx)));
                const uint64_t entry_id = id_seed(ctx);
                const Rect cell = layout_next(ctx, true);
                const Widget_Result r = update_widget(ctx, entry_id, cell, HAND_CURSOR);
                push_clip_rect(ctx, cell, true, 0);
                if (e[3] < 0.98) checkerboard(ctx, cell, float(cell.w));
                draw_rect(ctx, cell, rgba_bytes(e));
                pop_clip(ctx);
                draw_widget_highlight(ctx, entry_id, cell, HAND_CURSOR);
                // Takes the alpha of the entry as well. Entries are stored divided by the
                // intensity, so the current k is applied to them on the way out.
                if (r & LEFT_CLICK) working = e;
                if (r & RIGHT_CLICK) open_at_mouse(ctx, "context_menu");
                if (begin_window(ctx, "context_menu", {0, 0}, {0, 0}, NO_TITLE | AUTO_SIZE | NO_PADDING | NO_CREATE | POPUP)) {
                    push_size(ctx, Size_Id::Spacing_Y, Unit(0));
                    const Unit menu_w[] = {Unit(Size_Id::Width)};
                    const Unit menu_h[] = {Unit(Size_Id::Menu_Item_Height)};
                    layout(ctx, menu_w, menu_h, true);
                    if (menu_item(ctx, "Remove", {}, {}, HAND_CURSOR | SQUARE) & SUBMITTED) remove = k;
                    pop_size(ctx);
                    end_window(ctx);
                }
                pop_id(ctx);
            }
            if (remove < shown_list.size()) shown_list.erase(shown_list.begin() + std::ptrdiff_t(remove));
            if (presets->show_saved != 0) {
                // Only the saved list can be added to by hand. The colour is appended as it stands
                // after this frame's edits, without a search for duplicates.
                if (button(ctx, "##add_button", "add_button", NO_HIGHLIGHT | NO_BACKGROUND | HAND_CURSOR) & SUBMITTED)
                    presets->saved.push_back(working);
                tooltip_text(ctx, "Add the current color to presets");
            }
            pop_size(ctx, 2);
            layout_end_column(ctx);
        }

        const Unit spacer_h[] = {Unit(10)};
        layout(ctx, full, spacer_h, true);
        layout_next(ctx, true);
        layout_end_column(ctx);

        // Restores the intensity divided out at the start. Alpha was never scaled and goes back as
        // it is.
        for (size_t i = 0; i < 3; ++i) rgb[i] = working[i] * k;
        if (alpha) *alpha = working[3];
        if (!window->open) {
            result = SUBMITTED | CHANGED;
            if (presets) {
                std::vector<Rgba>& recent = presets->recent;
                // Choosing a recent colour again moves it to the newest place. The search runs
                // from the newest entry and removes the first one whose four components all differ
                // by less than 1 / 256: 0.500 and 0.503 count as equal, 0.500 and 0.505 do not.
                for (size_t j = recent.size(); j-- > 0;) {
                    bool near = true;
                    for (size_t c2 = 0; c2 < 4; ++c2) near = near && std::fabs(recent[j][c2] - working[c2]) < 1.0 / 256.0;
                    if (near) {
                        recent.erase(recent.begin() + std::ptrdiff_t(j));
                        break;
                    }
                }
                recent.push_back(working);
                // Drops from the front, where the oldest are: with ten entries, begin to end - 9
                // is one entry.
                if (recent.size() > max_recent_colors)
                    recent.erase(recent.begin(), recent.end() - std::ptrdiff_t(max_recent_colors));
            }
        }
        // Compares the bits of the normalised values, so a difference in the last place already
        // counts as a change.
        if (std::memcmp(working.data(), entry.data(), sizeof working) != 0) result |= CHANGED;
        end_window(ctx);
    }
    // Saved after end_window, so the next frame and the next picker start from this frame's final
    // rectangle.
    if (window) state->window_rect = window->rect;
    return result;
}

// The swatch's id stays pushed around both the opening and the picker call. That gives the fixed
// title a separate window for each swatch and makes both calls name the same one.
Widget_Result color_picker_button(Context& ctx, std::string_view label, std::array<double, 3>& rgb,
                                  Color_Presets* presets) {
    const Widget w = widget(ctx, label, HAND_CURSOR);
    push_id_raw(ctx, w.id);
    if (w.result & LEFT_CLICK) open_at_mouse(ctx, picker_title);
    // Drawn before the picker runs, so an edit made there shows on the swatch in the next frame.
    // Components above 1 are drawn as 1.
    draw_rect_rounded(ctx, w.rect, color_bytes(rgb[0], rgb[1], rgb[2], 1), ctx.style.size(Size_Id::Corner_Radius),
                      qui_renderer::All_Corners);
    draw_widget_highlight(ctx, w.id, w.rect, HAND_CURSOR);
    const Widget_Result result = color_picker_window_alpha(ctx, picker_title, rgb, nullptr, presets);
    pop_id(ctx);
    ctx.last_rect = w.rect;  // the swatch, not the picker's last cell
    return result;
}

// Like color_picker_button, with alpha: the left half shows the colour opaque, the right half
// shows it with its alpha over a checkerboard.
Widget_Result color_picker_button4(Context& ctx, std::string_view label, Rgba& rgba, Color_Presets* presets,
                                   Widget_Flags flags) {
    const Widget w = widget(ctx, label, flags);
    push_id_raw(ctx, w.id);
    if (w.result & LEFT_CLICK) open_at_mouse(ctx, picker_title);
    const Rect r = w.rect;
    // The right half takes the remainder, so an odd width leaves no gap: 25 splits into 12 and 13.
    const Rect left{r.x, r.y, r.w / 2, r.h}, right{r.x + r.w / 2, r.y, r.w - r.w / 2, r.h};
    const int32_t rd = (flags & SQUARE) ? 0 : radius_from_flags(ctx.style, flags);
    draw_rect_rounded(ctx, left, color_bytes(rgba[0], rgba[1], rgba[2], 1), rd,
                      qui_renderer::Top_Left | qui_renderer::Bottom_Left);
    // The pattern and the colour are plain rectangles, so the clip has to give the right end its
    // rounded corners.
    push_clip_rect(ctx, right, true, ROUND_RIGHT | (flags & LARGE_RADIUS) | (flags & SQUARE));
    checkerboard(ctx, right, float(right.w));
    draw_rect(ctx, right, rgba_bytes(rgba));
    pop_clip(ctx);
    const float line = float(std::max(ctx.style.scale, 1.0));
    qui_renderer::add_line_aa(begin_draw(ctx), {0, 0, 0, 255}, {float(r.x + r.w / 2), float(r.y)},
                              {float(r.x + r.w / 2), float(r.y + r.h)}, line);
    draw_widget_highlight(ctx, w.id, r, flags);
    // The picker takes three components and a separate alpha, so the colour goes through a copy
    // while alpha is edited in place. Without the copy back below, colour edits would be lost.
    std::array<double, 3> rgb{rgba[0], rgba[1], rgba[2]};
    const Widget_Result result = color_picker_window_alpha(ctx, picker_title, rgb, &rgba[3], presets);
    rgba[0] = rgb[0], rgba[1] = rgb[1], rgba[2] = rgb[2];
    pop_id(ctx);
    ctx.last_rect = w.rect;
    return result;
}

}  // namespace qui
