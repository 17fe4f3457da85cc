/*
 * Shows a curve as a line graph edited with the mouse, writing straight into the two lists the
 * caller passes. Within a frame the order is fixed: the line is drawn from stored samples, the
 * graph's box may add a point or open the menu, the handles are updated and drawn, at most one
 * marked point is removed, and a hash of the lists then decides whether to sample again. An edit
 * therefore reaches the line one frame later. Samples, selected index and hash persist between
 * frames in a state object found by id.
 */
#include "qui/value_curve/value_curve_widget.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/graphs.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

namespace qui_value_curve {

using namespace qui;

namespace {

constexpr Widget_Flags menu_entry = HAND_CURSOR | SQUARE;
constexpr uint64_t fnv_prime = 0x100000001b3ull;

uint64_t fnv_byte(uint64_t h, uint8_t b) { return (h ^ b) * fnv_prime; }

// Hashes the bit patterns, lowest byte first, so the result does not depend on the machine's byte
// order. Comparing bits also keeps a not-a-number stable: unequal to itself as a double, it still
// hashes alike each frame and causes no endless resampling.
uint64_t fnv_doubles(uint64_t h, std::span<const double> values) {
    for (double v : values) {
        uint64_t bits = std::bit_cast<uint64_t>(v);
        for (int k = 0; k < 8; ++k, bits >>= 8) h = fnv_byte(h, uint8_t(bits & 0xff));
    }
    return h;
}

// A coordinate of the unit square in pixels of a span. A point from a
// damaged file (not a number, outside 0..1) is shown where the samples put
// it: held to 0..1, not a number as 0.
int32_t to_pixels(double t, int32_t span) {
    // The comparison is false for not-a-number, which sends it to 0 together with the negatives.
    // With a span of 101, t = 0.5 gives 50.5 and so pixel 50, and t = 7 gives 101.
    const double u = t >= 0 ? std::min(t, 1.0) : 0.0;
    return int32_t(std::trunc(u * double(span)));
}

void reset_points(std::vector<double>& xs, std::vector<double>& ys) {
    xs.assign({0.0, 1.0});
    ys.assign({0.0, 1.0});
}

// Drops values that have no partner in the other list, so that adding or
// removing a point keeps the lists paired.
void pair_lists(std::vector<double>& xs, std::vector<double>& ys) {
    const size_t n = std::min(xs.size(), ys.size());
    xs.resize(n);
    ys.resize(n);
}

// Rects that do not meet give a size of 0, not a negative one: spans 0..10 and 20..30 make x0 = 20
// and x1 = 10, so the width is max(0, -10) = 0.
Rect intersect(Rect a, Rect b) {
    const int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void context_menu(Context& ctx, std::vector<double>& xs, std::vector<double>& ys) {
    // Called every frame; while the popup is closed it returns before anything is pushed, so the
    // pop and end_window below run only for an open window.
    if (!begin_window(ctx, "#curve_context_menu", {0, 0}, {0, 0}, menu_window_flags)) return;
    push_size(ctx, Size_Id::Spacing_Y, Unit(0));
    const Unit widths[] = {Unit(Size_Id::Width)};
    const Unit heights[] = {Unit(Size_Id::Menu_Item_Height)};
    layout(ctx, widths, heights, true);
    if (menu_item(ctx, "Reset", {}, {}, menu_entry) & SUBMITTED) reset_points(xs, ys);
    // Flipping reverses the order of the positions (0.25 becomes 0.75), which is fine because the
    // sampling accepts unsorted lists. The new values are picked up by the hash check in
    // value_curve.
    if (menu_item(ctx, "Flip Horizontally", {}, {}, menu_entry) & SUBMITTED)
        for (double& x : xs) x = 1 - x;
    if (menu_item(ctx, "Flip Vertically", {}, {}, menu_entry) & SUBMITTED)
        for (double& y : ys) y = 1 - y;
    pop_size(ctx);
    end_window(ctx);
}

}  // namespace

uint64_t value_curve_hash(std::span<const double> xs, std::span<const double> ys,
                          graph::Curve_Interpolation interpolation) {
    uint64_t h = fnv_byte(fnv1a64_offset_basis, uint8_t(interpolation));
    h = fnv_doubles(h, xs);
    return fnv_doubles(h, ys);
}

void value_curve(Context& ctx, std::string_view id, std::vector<double>& xs, std::vector<double>& ys,
                 graph::Curve_Interpolation interpolation) {
    Rect cell = layout_next(ctx, true);
    // The next cell is taken, made four times as high and queued again, so that the graph below is
    // laid out in the enlarged one.
    cell.h *= 4;
    layout_push_next(ctx, cell);
    push_id_string(ctx, id);

    // From here on both lists hold at least one value, and the removal further down keeps it so.
    if (xs.empty() || ys.empty()) reset_points(xs, ys);

    auto [state, existed] = get_state_object_by_id<Value_Curve_State>(ctx, get_id_string(ctx, "##value_curve_ctx"));
    if (!existed) {
        // Zeroed state would start with the first point selected, and a
        // Delete pressed anywhere (deleting a node in the graph, say) would
        // take it: nothing is selected until the user picks a point.
        state->selected = -1;
        // The line is drawn before the hash check at the end of the function, so a new state needs
        // its samples now.
        update_curve_values(*state, xs, ys, interpolation);
    }
    const size_t n = std::min(xs.size(), ys.size());
    // The lists belong to the caller and may have shrunk since the last frame, so an index past
    // the end is dropped.
    if (state->selected >= int64_t(n)) state->selected = -1;

    std::array<std::array<double, 2>, sample_count> points;
    for (size_t k = 0; k < points.size(); ++k) points[k] = {state->samples[k].x, state->samples[k].y};
    line_graph_2d(ctx, points, 0, 0);
    const Rect r = ctx.last_rect;
    const Io& io = ctx.io;

    // Has to come before the handle loop: a handle at the edge reaches a little outside the graph,
    // and a press on that part clears the selection here and sets it again there.
    if (any_button_pressed(io) && !is_mouse_over(ctx, r)) state->selected = -1;

    const uint64_t box_id = get_id_string(ctx, "curve_box");
    const Widget_Result box = update_widget(ctx, box_id, r, 0);
    // The id follows the index, not the point: when a removal moves the last point into another
    // slot, it takes over that slot's id.
    const auto handle_id = [&](size_t i) {
        char name[32];
        const int len = std::snprintf(name, sizeof name, "curve_handle%zu", i);
        return get_id_string(ctx, std::string_view(name, size_t(len)));
    };
    // The size checks guard the divisions below against a graph without area.
    if (ctx.active_id == box_id && io.mouse_pressed.has(Mouse_Button::Left) && r.w > 0 && r.h > 0) {
        // Pairing first gives the two new values the same index at the end of both lists.
        pair_lists(xs, ys);
        xs.push_back(double(io.mouse_pos[0] - r.x) / double(r.w));
        // Pixels count downwards and values upwards, hence the subtraction: in a graph at y = 50
        // and 80 high, a press at 70 is 20 / 80 = 0.25 from the top and gives 0.75.
        ys.push_back(1.0 - double(io.mouse_pos[1] - r.y) / double(r.h));
        state->selected = int64_t(xs.size()) - 1;
        // The same press drags the new point.
        ctx.active_id = handle_id(xs.size() - 1);
        ctx.updated_active = true;
    }
    if (box & RIGHT_CLICK) open_popup(ctx, "#curve_context_menu");
    context_menu(ctx, xs, ys);

    // Counted anew, because the press or the menu above may have changed the number of points.
    const size_t count = std::min(xs.size(), ys.size());
    const int32_t side = ctx.style.size(Size_Id::Height);
    const int32_t gx = ctx.style.size(Size_Id::Spacing_X), gy = ctx.style.size(Size_Id::Spacing_Y);
    // Handles take the pointer only within the graph plus one spacing on each side, so one on the
    // border can still be grabbed by its outer half without reaching far into neighbouring
    // widgets.
    const Rect reach{r.x - gx, r.y - gy, r.w + 2 * gx, r.h + 2 * gy};
    const qui_renderer::Color accent = ctx.style.color(Color_Id::Accent), text = ctx.style.color(Color_Id::Text);
    int64_t marked = -1;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t hid = handle_id(i);
        // Placed before the drag below moves the point, so a dragged handle is drawn where it was
        // a frame ago. A value of 0.25 in a graph 80 high lies 60 pixels below its top.
        const Rect square{r.x + to_pixels(xs[i], r.w) - side / 2, r.y + to_pixels(1.0 - ys[i], r.h) - side / 2,
                          side, side};
        const Widget_Result result = update_widget(ctx, hid, intersect(square, reach), 0);
        if (result & ACTIVATED) state->selected = int64_t(i);
        if (ctx.active_id == hid && r.w > 0 && r.h > 0) {
            // Clamping lets the pointer leave the graph during a drag while the point slides along
            // the border.
            xs[i] = std::clamp(double(io.mouse_pos[0] - r.x) / double(r.w), 0.0, 1.0);
            ys[i] = 1.0 - std::clamp(double(io.mouse_pos[1] - r.y) / double(r.h), 0.0, 1.0);
        }
        // Only noted here and removed after the loop, so that the lists keep their length while
        // they are walked.
        if ((result & LEFT_CLICK) && io.click_count == 2) marked = int64_t(i);
        if (free_key(ctx, Key::Delete) && state->selected == int64_t(i))
            marked = int64_t(i);
        draw_widget_icon_color(ctx, square, "animation_curve_point", state->selected == int64_t(i) ? accent : text);
    }
    // A curve never loses its last point; order is not kept.
    if (marked >= 0 && count >= 2) {
        pair_lists(xs, ys);
        const size_t m = size_t(marked);
        // The last point fills the gap: removing index 0 of a, b, c leaves c, b. Both lists must
        // be changed alike or the pairs break.
        xs[m] = xs.back();
        ys[m] = ys.back();
        xs.pop_back();
        ys.pop_back();
        // The index would now name a different point or none.
        state->selected = -1;
    }

    // Taken after all edits, so one comparison covers adding, dragging, removing and the menu as
    // well as changes made by the caller.
    const uint64_t h = value_curve_hash(xs, ys, interpolation);
    if (h != state->hash) {
        state->hash = h;
        update_curve_values(*state, xs, ys, interpolation);
    }

    // The handles and the menu may have replaced the last rect; callers are to find the graph's.
    ctx.last_rect = r;
    pop_id(ctx);
    marker_overlay(ctx, r, {{0, 100}, "%0.0f"}, {{0, 100}, "%0.0f"});

    const Unit spacer[] = {Unit(8)};
    layout(ctx, std::span<const Unit>(), spacer, true);
    layout_next(ctx, true);
    const Unit row[] = {Unit(Size_Id::Height)};
    layout(ctx, std::span<const Unit>(), row, true);
}

}  // namespace qui_value_curve
