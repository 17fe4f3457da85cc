#include "qui/menu_aim.hpp"

#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qui {
namespace {

using Point = std::array<int64_t, 2>;

bool inside(Rect r, std::array<int32_t, 2> p) {
    return p[0] >= r.x && p[1] >= r.y && int64_t(p[0]) < int64_t(r.x) + r.w && int64_t(p[1]) < int64_t(r.y) + r.h;
}

// Twice the signed area of the triangle a, b, c.
int64_t turn(Point a, Point b, Point c) { return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]); }

bool in_triangle(Point a, Point b, Point c, Point p) {
    const int64_t d1 = turn(a, b, p), d2 = turn(b, c, p), d3 = turn(c, a, p);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0, positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

}  // namespace

bool menu_aim_crossing(const Context& ctx, const Window& menu) {
    return menu.aim.crossing && menu.aim.submenu != 0 && menu.aim.frame == ctx.current_frame;
}

void menu_aim_judge(Context& ctx, Window& menu) {
    Menu_Aim& a = menu.aim;
    a.frame = ctx.current_frame;
    if (a.submenu == 0) {
        a.crossing = false;
        return;
    }
    const Window* sub = get_window_by_id(ctx, a.submenu, NO_CREATE);
    const Io& io = ctx.io;
    // A submenu not drawn yet has no place to head for; a click acts where
    // it lands.
    if (!sub || !sub->open || sub->rect.w <= 0 || sub->rect.h <= 0 || !io.mouse_pressed.empty() ||
        !io.mouse_released.empty()) {
        a.crossing = false;
        a.from_entry = inside(a.entry, io.mouse_pos);
        a.apex = {io.mouse_pos[0], io.mouse_pos[1]};
        if (!io.mouse_path.empty()) {
            a.last_time = io.mouse_path.back().time;
            a.frame_time = ctx.current_time;
            a.clocked = true;
        }
        if (a.from_entry) a.moved_time = a.last_time;
        return;
    }

    const Rect s = sub->rect;
    const bool right = s.x >= a.entry.x + a.entry.w / 2;
    const int64_t near_x = right ? int64_t(s.x) : int64_t(s.x) + s.w;
    const int64_t reach = ctx.style.size(Size_Id::Menu_Item_Height);
    const int64_t top = int64_t(s.y) - reach, bottom = int64_t(s.y) + s.h + reach;
    // A hand held still trembles by a pixel or two: that is neither way made
    // nor a turn away.
    const int32_t slack = std::max(2, int32_t(std::lround(3 * ctx.style.scale)));

    const auto step = [&](std::array<int32_t, 2> p, double t, bool event_time) {
        if (event_time && !a.clocked) {
            // The first event time after positions without one: the rest is
            // counted from here.
            a.moved_time = t;
            a.clocked = true;
        }
        // The submenu is drawn over the entry where they meet (where
        // neither side of the menu has room): there the pointer is in it.
        if (inside(s, p)) {
            a.from_entry = a.crossing = false;
            a.apex = {p[0], p[1]};
            return;
        }
        if (inside(a.entry, p)) {
            a.from_entry = true;
            a.crossing = false;
            a.apex = {p[0], p[1]};
            a.moved_time = t;
            return;
        }
        if (!a.crossing && !a.from_entry) return;
        // A crossing starts as the pointer leaves the entry, however long it
        // rested there.
        if (a.from_entry) a.moved_time = t;
        const Point apex{a.apex[0], a.apex[1]}, q{p[0], p[1]};
        const bool close = std::abs(q[0] - apex[0]) <= slack && std::abs(q[1] - apex[1]) <= slack;
        const bool past = (right ? q[0] >= near_x : q[0] <= near_x) && q[1] >= top && q[1] <= bottom;
        const bool heading = close || past || in_triangle(apex, {near_x, top}, {near_x, bottom}, q);
        a.from_entry = false;
        a.crossing = heading && t - a.moved_time <= menu_aim_rest;
        if (a.crossing && !close) {
            a.apex = {p[0], p[1]};
            a.moved_time = t;
        }
    };

    if (!io.mouse_path.empty()) {
        for (const Pointer_Sample& p : io.mouse_path) step(p.pos, p.time, true);
        a.last_time = io.mouse_path.back().time;
        a.frame_time = ctx.current_time;
        // The platform may place the pointer once more after the queue.
        if (io.mouse_pos != io.mouse_path.back().pos) step(io.mouse_pos, a.last_time, true);
        return;
    }
    // No event said when: as long after the last one as the frame clock has
    // run since the frame that took it.
    const double now = a.last_time + std::max(0.0, ctx.current_time - a.frame_time);
    if (io.mouse_pos != io.last_mouse_pos) {
        step(io.mouse_pos, now, false);
        a.last_time = now;
        a.frame_time = ctx.current_time;
    } else if (a.crossing && now - a.moved_time > menu_aim_rest) {
        a.crossing = false;
    }
}

void menu_aim_submenu(Context& ctx, Window& menu, uint64_t submenu, Rect entry, bool open) {
    Menu_Aim& a = menu.aim;
    if (!open) {
        if (a.submenu == submenu) a = Menu_Aim{};
        return;
    }
    if (a.submenu != submenu) {
        const Io& io = ctx.io;
        a = Menu_Aim{};
        a.submenu = submenu;
        a.apex = io.mouse_pos;
        a.from_entry = inside(entry, io.mouse_pos);
        a.clocked = !io.mouse_path.empty();
        a.last_time = a.moved_time = a.clocked ? io.mouse_path.back().time : 0;
        a.frame_time = ctx.current_time;
        a.frame = ctx.current_frame;
    }
    a.entry = entry;
}

}  // namespace qui
