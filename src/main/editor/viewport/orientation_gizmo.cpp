/*
 * Draws the six axis directions as discs in the image's lower left corner and lets the user turn
 * the camera with them. The axes are projected with the camera's vectors and sorted by depth, and
 * that one order serves drawing, hit testing and the visible zones alike. Dragging the area or a
 * disc rotates the camera about its pivot, while a click on a disc starts a transition to that
 * axis's view. The two are told apart by gizmo_dragging_amount, which the viewport state keeps
 * between frames. Input is handled before drawing, on positions computed at the start of the call.
 */
#include "main/editor/viewport/orientation_gizmo.hpp"

#include "main/editor/viewport/camera_control.hpp"
#include "main/editor/viewport/camera_transition.hpp"
#include "main/editor/viewport/viewport_state.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/project/project.hpp"
#include "nodes/node_camera.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/renderer/font.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/colorpicker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith {

namespace {

using V3 = std::array<double, 3>;

// One direction: its world vector, its label and colour, and the angles handed to
// init_camera_transition when its disc is clicked.
struct Axis_Row {
    V3 world;
    std::string_view label;
    V3 color;
    double pitch, yaw;
};
// The positive axes come first, and the drawing relies on it: an index below 3 gets a line and a
// label. Each negative axis follows three places after its positive one with the same colour.
constexpr Axis_Row axis_rows[6] = {
    {{1, 0, 0}, "X", {1.0, 0.0, 0.24}, 0, 90},   {{0, 1, 0}, "Y", {0.0, 0.9, 0.0}, 0, 180},
    {{0, 0, 1}, "Z", {0.0, 0.54, 1.0}, -90, 0},  {{-1, 0, 0}, "", {1.0, 0.0, 0.24}, 0, -90},
    {{0, -1, 0}, "", {0.0, 0.9, 0.0}, 0, 0},     {{0, 0, -1}, "", {0.0, 0.54, 1.0}, 90, 0},
};

double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Clamped before the cast and then cut off, so 0.54 becomes 137.
uint8_t channel(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0); }

qui_renderer::Color rgba(const V3& c, uint8_t a) { return {channel(c[0]), channel(c[1]), channel(c[2]), a}; }

// The colour at half its HSV value.
V3 darkened(const V3& c) {
    // Goes through hue and saturation so that halving the value leaves both alone. Green 0, 0.9, 0
    // has hue 1/3 and saturation 1 and comes out as 0, 0.45, 0. Black has saturation 0 instead of
    // a division by zero, and greys keep hue 0.
    const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    const double v = mx, d = mx - mn;
    const double s = mx > 0 ? d / mx : 0;
    double h = 0;
    if (d > 0) {
        if (mx == c[0])
            h = (c[1] - c[2]) / d;
        else if (mx == c[1])
            h = 2 + (c[2] - c[0]) / d;
        else
            h = 4 + (c[0] - c[1]) / d;
        h /= 6;
        // Reds leaning to blue give a negative hue: 1, 0, 0.24 makes -0.24 / 6 = -0.04, which
        // wraps to 0.96.
        if (h < 0) h += 1;
    }
    return qui::hsv_to_rgb(h, s, v / 2);
}

// The right and bottom edges are outside. With no clip pushed every point counts as inside.
bool point_in_clip(const qui::Context& ctx, std::array<int32_t, 2> p) {
    if (ctx.clip_stack.empty()) return true;
    const qui::Rect& c = ctx.clip_stack.back();
    return p[0] >= c.x && p[0] < c.x + c.w && p[1] >= c.y && p[1] < c.y + c.h;
}

}  // namespace

std::array<Camera_Gizmo_Axis, 6> camera_gizmo_axes(const nodes::Node_Camera& c) {
    std::array<Camera_Gizmo_Axis, 6> axes;
    for (size_t i = 0; i < 6; ++i) {
        const Axis_Row& r = axis_rows[i];
        // The world vector seen from the camera: x to the right, y negated because the screen's y
        // grows downwards, z the depth along the view. A camera looking along +Y with Z up has Y
        // at depth 1 in the middle, Z straight above it and -Y nearest.
        axes[i] = {int64_t(i), {dot(r.world, c.right), -dot(r.world, c.up), dot(r.world, c.forward)}, r.label, r.color,
                   r.pitch, r.yaw};
    }
    // Stable insertion sort, farthest first (std::stable_sort would take a
    // buffer from the heap every frame).
    for (size_t i = 1; i < axes.size(); ++i)
        for (size_t j = i; j > 0 && axes[j].direction[2] > axes[j - 1].direction[2]; --j) std::swap(axes[j], axes[j - 1]);
    return axes;
}

Camera_Gizmo_Layout camera_gizmo_layout(int64_t font_size, qui::Rect r, qui::Rect keep_clear) {
    Camera_Gizmo_Layout l;
    // The gizmo takes 12 units square: fewer pixels a unit in a smaller image.
    l.u = static_cast<int32_t>(std::floor(0.6 * double(font_size)));
    // Font size 16 gives 9 pixels a unit, but an image 96 pixels high allows only 96 / 12 = 8. The
    // lower bound of 1 keeps the radii above zero in a tiny image.
    l.u = std::max(1, std::min({l.u, r.h / 12, r.w / 12}));
    const float u = float(l.u);
    l.centre = {float(r.x) + 6 * u, float(r.y + r.h) - 6 * u};
    // Beside what it must not lie under rather than beneath it.
    const float top = l.centre[1] - 6 * u, right = l.centre[0] + 6 * u;
    // Moves the gizmo right only where its square and the kept area really overlap. With u = 9 in
    // an image 1200 x 200 at the origin, the centre is 54, 146 and the top 92. A kept area of 50 x
    // 150 reaches below that, so x becomes 50 + 54 = 104.
    if (keep_clear.w > 0 && keep_clear.h > 0 && top < float(keep_clear.y + keep_clear.h) &&
        right > float(keep_clear.x) && float(keep_clear.x + keep_clear.w) > float(r.x))
        l.centre[0] = std::max(l.centre[0], float(keep_clear.x + keep_clear.w) + 6 * u);
    l.arm = 4 * u;
    l.disc_radius = u;
    l.hit_radius = 1.5f * u;
    // The arm of 4 units plus the grab margin of 1.5, so the area covers each disc with its whole
    // margin.
    l.area_radius = 5.5f * u;
    return l;
}

// Gives an index into `centres`, or -1. The centres must come in drawing order, farthest first, as
// both passes walk from the back of the array to prefer the disc in front.
int camera_gizmo_disc_at(std::span<const std::array<float, 2>> centres, float disc_radius, float hit_radius,
                         std::array<float, 2> p) {
    const auto distance2 = [&](size_t k) {
        const double dx = double(p[0]) - centres[k][0], dy = double(p[1]) - centres[k][1];
        return dx * dx + dy * dy;
    };
    const double r = disc_radius, m = std::max(hit_radius, disc_radius);
    // On a disc as drawn: the last drawn over the point is the one seen.
    for (size_t k = centres.size(); k-- > 0;)
        if (distance2(k) <= r * r) return int(k);
    // Beside the discs: the nearest margin, the front one on a tie.
    int best = -1;
    double best_d = m * m;
    // The strict comparison keeps the front disc when two are equally near. The second condition
    // lets a point exactly on the margin count while nothing has been found yet.
    for (size_t k = centres.size(); k-- > 0;)
        if (const double d = distance2(k); d < best_d || (best < 0 && d <= best_d)) best = int(k), best_d = d;
    return best;
}

// Finds a square of pixels that is surely part of disc `k` as seen, for tests to point at. It
// searches the disc's bounding box twice, first for the greatest depth there is, then for the
// point nearest the middle that is deep enough. An empty rect means the disc is hidden or outside
// the clip.
qui::Rect camera_gizmo_visible_zone(std::span<const std::array<float, 2>> centres, float disc_radius, size_t k,
                                    qui::Rect clip) {
    if (k >= centres.size() || clip.w <= 0 || clip.h <= 0 || !(disc_radius > 0)) return {};
    const double r = disc_radius;
    const std::array<float, 2> c = centres[k];
    // How far a point lies inside the visible part: from the disc's own edge,
    // the edges of the discs drawn over it and the clip's.
    const auto depth = [&](double x, double y) {
        // Positive inside the visible part and negative outside. The discs after `k` are the ones
        // drawn over it, so the others need no test.
        double d = r - std::hypot(x - c[0], y - c[1]);
        for (size_t j = k + 1; j < centres.size(); ++j)
            d = std::min(d, std::hypot(x - centres[j][0], y - centres[j][1]) - r);
        return std::min({d, x - clip.x, double(clip.x + clip.w - 1) - x, y - clip.y, double(clip.y + clip.h - 1) - y});
    };
    const int32_t x0 = int32_t(std::floor(c[0] - r)), x1 = int32_t(std::ceil(c[0] + r));
    const int32_t y0 = int32_t(std::floor(c[1] - r)), y1 = int32_t(std::ceil(c[1] + r));
    double deepest = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) deepest = std::max(deepest, depth(x, y));
    if (deepest < 1) return {};
    // Where a user looks for the disc: its middle, where its label is, when
    // that is seen a quarter radius deep; else as near it as that.
    const double enough = std::max(1.0, std::min(deepest, r / 4));
    double best = 0, nearest = 0;
    std::array<int32_t, 2> at{};
    bool found = false;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const double d = depth(x, y);
            if (d < enough) continue;
            const double n = std::hypot(x - c[0], y - c[1]);
            if (!found || n < nearest) found = true, nearest = n, best = d, at = {x, y};
        }
    // Every point of the square lies within `best` of its centre.
    const int32_t h = std::max(0, int32_t(std::floor((best - 0.25) / std::sqrt(2.0))));
    return {at[0] - h, at[1] - h, 2 * h + 1, 2 * h + 1};
}

bool is_mouse_over_circle(const qui::Context& ctx, std::array<float, 2> centre, float radius) {
    const qui::Window* top = ctx.window_stack.empty() ? nullptr : ctx.window_stack.back();
    // The window being drawn must be the one under the pointer, or a circle covered by another
    // window would react.
    if (top != ctx.hover_window) return false;
    const std::array<int32_t, 2> p = ctx.io.mouse_pos;
    const double dx = p[0] - centre[0], dy = p[1] - centre[1];
    if (dx * dx + dy * dy > double(radius) * radius) return false;
    return point_in_clip(ctx, p);
}

// The press position is tested apart from the present one, so that a click counts only when it
// began on the circle too.
qui::Widget_Result update_widget_circle(qui::Context& ctx, uint64_t id, std::array<float, 2> centre, float radius) {
    const double dx = ctx.io.mouse_pressed_pos[0] - centre[0], dy = ctx.io.mouse_pressed_pos[1] - centre[1];
    return update_widget_shape(ctx, id, is_mouse_over_circle(ctx, centre, radius),
                               dx * dx + dy * dy <= double(radius) * radius);
}

// Does the hover, press and click handling for a shape the caller has tested itself: `over` for
// the pointer now, `pressed_on` for where the button went down. It works on the context's shared
// ids, so calls must come in drawing order, once a frame for each id.
qui::Widget_Result update_widget_shape(qui::Context& ctx, uint64_t id, bool over, bool pressed_on) {
    qui::Io& io = ctx.io;
    qui::Widget_Result result = 0;
    const int64_t n = ++ctx.widget_counter;
    // While a button is down the hover can go to the active widget alone, so dragging across other
    // shapes does not wake them.
    if (over && (!qui::any_button_down(io) || ctx.active_id == id) && ctx.hover_id != id) {
        if (id != 0) {
            // The number grows with each call, so a shape updated later takes the hover from one
            // beneath it.
            if (n >= ctx.hover_priority) {
                ctx.hover_id = id;
                ctx.hover_priority = n;
                ctx.updated_hover = true;
            }
        } else {
            ctx.hover_id = 0;
            ctx.hover_priority = -1;
            ctx.updated_hover = true;
        }
        if (ctx.hover_id == id) result |= qui::HOVERED;
    }
    if (ctx.active_id == id) {
        // Leaving the shape with the button held keeps it active, which lets a drag go on outside.
        // It ends when no button is down, or when a new press happens off the shape.
        if ((!over && qui::any_button_pressed(io)) || !qui::any_button_down(io)) {
            ctx.active_id = 0;
        } else if (io.mouse_down.has(qui::Mouse_Button::Left) || io.mouse_pressed.has(qui::Mouse_Button::Left)) {
            result |= qui::HELD;
        }
        ctx.updated_active = true;
    }
    bool click_test = false;
    if (ctx.hover_id == id) {
        ctx.updated_hover = true;
        // This comes after the HELD test above, so the frame of the press reports ACTIVATED and
        // HELD starts with the next call.
        if (qui::any_button_pressed(io) && ctx.active_id != id) {
            ctx.active_id = id;
            ctx.updated_active = true;
            result |= qui::ACTIVATED;
            ctx.active_in_time = ctx.current_time;
            ctx.last_pressed_id = id;
            click_test = true;
        } else if (!over) {
            ctx.hover_id = 0;
            ctx.hover_priority = -1;
            result |= qui::UNHOVERED;
        }
    }
    // Compares with the widget that was active before, so the release is reported even when the
    // pointer is no longer over the shape.
    if (ctx.active_id != id && ctx.last_active_id == id) {
        result |= qui::DEACTIVATED;
        ctx.active_out_time = ctx.current_time;
    }
    if (ctx.hover_id != id && !click_test) return result;
    // A click needs the press and the release on the same shape: the hover test above covers the
    // release, this one the press.
    if (pressed_on) {
        if (io.mouse_released.has(qui::Mouse_Button::Left)) result |= qui::LEFT_CLICK;
        if (io.mouse_released.has(qui::Mouse_Button::Right)) result |= qui::RIGHT_CLICK;
    }
    return result;
}

namespace {

// The gizmo's layout over `image`, clear of the manipulator switcher, which
// floats in the image's top-left corner.
Camera_Gizmo_Layout placed_gizmo(const qui::Context& ctx, const Viewport_View& view, qui::Rect image) {
    // Stays empty when the switcher is turned off, and the layout then has nothing to keep clear
    // of. Otherwise it spans three stacked buttons with padding: buttons of 30 and paddings of 4
    // make 42 x 102.
    qui::Rect switcher{};
    if (view.preferences.show_viewport_manipulator_switcher) {
        const int32_t px = ctx.style.size(qui::Size_Id::Content_Padding_X);
        const int32_t py = ctx.style.size(qui::Size_Id::Content_Padding_Y);
        const int32_t button = ctx.style.size(qui::Size_Id::Tool_Button_Size);
        switcher = {image.x, image.y, button + 3 * px, 3 * button + 3 * py};
    }
    return camera_gizmo_layout(ctx.style.font_sizes[size_t(qui::Font_Id::Font)], image, switcher);
}

}  // namespace

qui::Rect camera_gizmo_area(const qui::Context& ctx, const Viewport_View& view, qui::Rect image) {
    if (!view.preferences.show_viewport_camera_gizmo) return {};
    const Camera_Gizmo_Layout l = placed_gizmo(ctx, view, image);
    // Half of the 12 units the layout reserves, a little more than the circle that takes the
    // mouse.
    const int32_t half = 6 * l.u;
    return {int32_t(std::lround(l.centre[0])) - half, int32_t(std::lround(l.centre[1])) - half, 2 * half, 2 * half};
}

void ui_viewport_camera_gizmo(qui::Context& ctx, const Viewport_View& view, nodes::Node_Camera* camera,
                              qui::Rect image) {
    if (!camera || !view.preferences.show_viewport_camera_gizmo) return;
    const std::array<Camera_Gizmo_Axis, 6> axes = camera_gizmo_axes(*camera);
    const Camera_Gizmo_Layout l = placed_gizmo(ctx, view, image);
    std::array<std::array<float, 2>, 6> centres;
    for (size_t k = 0; k < 6; ++k)
        centres[k] = {l.centre[0] + l.arm * float(axes[k].direction[0]),
                      l.centre[1] + l.arm * float(axes[k].direction[1])};

    qui::push_clip_rect(ctx, image, true, 0);
    qui::push_id_string(ctx, "##camera-gizmo-widget");
    const uint64_t area_id = qui::get_id_string(ctx, "##camera-gizmo-widget");
    const std::array<uint64_t, 6> disc_ids = [&] {
        std::array<uint64_t, 6> ids{};
        char label[32];
        for (size_t i = 0; i < 6; ++i) {
            // The id is made from the axis's fixed index, not from its place in the sorted array.
            // The places change as the camera turns, and a held disc would otherwise pass its drag
            // on to another axis.
            std::snprintf(label, sizeof label, "axis-%lld", static_cast<long long>(axes[i].index));
            ids[i] = qui::get_id_string(ctx, label);
        }
        return ids;
    }();

    // The gizmo takes the mouse through its own circles, which the toolkit
    // does not see: record them (drawn whether or not they can be used) so
    // that driven tests find the gizmo and its discs. A disc is recorded by
    // the part of it that is seen and takes the pointer; one hidden behind
    // the others is not recorded. The gizmo is marked with the direction
    // its camera looks in ("looks=x,y,z", world axes).
    if (qui::recording_for_tests(ctx)) [[unlikely]] {
        const qui::Widget_Flags flags = camera->locked || nodes::is_camera_controlled(*camera) ? qui::DISABLED : 0;
        const int32_t side = int32_t(std::ceil(2 * l.area_radius));
        qui::test_state_widget(ctx, area_id,
                               {int32_t(std::floor(l.centre[0] - l.area_radius)),
                                int32_t(std::floor(l.centre[1] - l.area_radius)), side, side},
                               flags);
        char looks[96];
        std::snprintf(looks, sizeof looks, "looks=%.4f,%.4f,%.4f", camera->forward[0], camera->forward[1],
                      camera->forward[2]);
        qui::mark_for_tests(ctx, area_id, looks);
        for (size_t k = 0; k < 6; ++k)
            qui::test_state_widget(ctx, disc_ids[k], camera_gizmo_visible_zone(centres, l.disc_radius, k, image),
                                   flags);
    }

    const qui::Io& io = ctx.io;
    const Camera_Control_Settings& settings = view.preferences.camera_control;
    double dx = io.mouse_delta[0], dy = io.mouse_delta[1];
    if (settings.zoom_invert_direction_mouse) dx = -dx, dy = -dy;
    // A reference into the viewport state, as the distance has to add up over the frames of one
    // drag.
    double& dragging_amount = view.state.gizmo_dragging_amount;

    bool dragging = false;
    // A locked camera, or one that is_camera_controlled reports, still has its gizmo drawn but
    // takes no input from it.
    if (!camera->locked && !nodes::is_camera_controlled(*camera)) {
        // The area under the discs first, as every element takes the mouse
        // in drawing order. (The area taken after the discs kept the hover
        // it had while the pointer moved onto a disc.) Of the discs, the
        // one seen under the pointer takes it, whose grab margin never
        // reaches over another disc.
        if (update_widget_circle(ctx, area_id, l.centre, l.area_radius) & qui::HELD) dragging = true;
        // camera_gizmo_disc_at knows neither windows nor clips, so the area's own test decides
        // first whether the discs can be pointed at.
        const bool reachable = is_mouse_over_circle(ctx, l.centre, l.area_radius);
        const int under = reachable ? camera_gizmo_disc_at(centres, l.disc_radius, l.hit_radius,
                                                           {float(io.mouse_pos[0]), float(io.mouse_pos[1])})
                                    : -1;
        const int pressed_on = camera_gizmo_disc_at(
            centres, l.disc_radius, l.hit_radius, {float(io.mouse_pressed_pos[0]), float(io.mouse_pressed_pos[1])});
        for (size_t k = 0; k < 6; ++k) {
            const qui::Widget_Result r =
                update_widget_shape(ctx, disc_ids[k], under == int(k), pressed_on == int(k));
            // A click is the left button alone released after less than 2 pixels of movement. This
            // reads the amount before the reset below, which happens in this same frame because
            // nothing is held any more.
            if ((r & qui::DEACTIVATED) && io.mouse_released == qui::Mouse_Buttons{qui::Mouse_Button::Left} &&
                dragging_amount < 2 && view.project)
                init_camera_transition(ctx, view.project->camera_transition, *camera, axes[k].pitch,
                                       axes[k].yaw, 0);
            if (r & qui::HELD) dragging = true;
        }
        if (dragging) {
            // Adds the length of the path, not the distance from the start, so moving away and
            // back still counts as a drag. Steps of 1, 1 and then 1, 0 make 2.41, which is past
            // the click limit.
            dragging_amount += std::sqrt(dx * dx + dy * dy);
            // Hides the cursor and puts it back where the press was each frame, so a drag is not
            // stopped by the screen's edge. The stored position follows only when the move
            // succeeded.
            if (!io.use_mouse_compatibility_mode) {
                ctx.io.mouse_cursor = qui::Mouse_Cursor::None;
                if (io.set_mouse_pos && io.set_mouse_pos(io.udata, io.mouse_pressed_pos))
                    ctx.io.mouse_pos = io.mouse_pressed_pos;
            }
            camera_rotate_pivot(*camera, settings, dx, dy);
        } else {
            dragging_amount = 0;
        }
    }

    qui_renderer::Draw_List& dl = qui::begin_draw(ctx);
    if (dragging || is_mouse_over_circle(ctx, l.centre, l.area_radius))
        qui_renderer::add_circle(dl, {255, 255, 255, 100}, {l.centre[0], l.centre[1]}, 0, l.area_radius);
    qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font);
    for (size_t k = 0; k < 6; ++k) {
        const Camera_Gizmo_Axis& a = axes[k];
        // Opposite axes have opposite depths, so after the sort the first three are the half
        // facing away. They are drawn darker and slightly transparent.
        const bool far = k < 3;
        const uint8_t alpha = far ? 215 : 255;
        qui_renderer::Color color = rgba(far ? darkened(a.color) : a.color, alpha);
        if (!dragging && ctx.hover_id == disc_ids[k]) color = {255, 255, 255, 255};
        const std::array<float, 2> p = centres[k];
        const bool positive = a.index < 3;
        if (positive) qui_renderer::add_line_aa(dl, color, {l.centre[0], l.centre[1]}, {p[0], p[1]}, 3);
        qui_renderer::add_circle(dl, color, {p[0], p[1]}, 0, l.disc_radius);
        if (positive && font) {
            const float w = qui_renderer::string_width_in_pixels(*font, a.label);
            const qui_renderer::Glyph_Data* g = qui_renderer::find_or_create_glyph_from_rune(*font, char32_t(a.label[0]));
            // The label is centred on the disc by its width and its glyph's height; a glyph that
            // cannot be had counts as height 0.
            const float h = g ? g->height : 0;
            qui::draw_text(ctx, *font, a.label, {32, 34, 36, alpha}, {p[0] - w / 2, p[1] + h / 2});
        }
    }
    qui::pop_id(ctx);
    qui::pop_clip(ctx);
}

}  // namespace pyrelith
