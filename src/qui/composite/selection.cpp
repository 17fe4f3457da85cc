/*
 * Tracks a rubber-band rectangle from the press position to the pointer and fades it out after
 * release, and adds small input and overlap tests for selectable items. The caller keeps the
 * rectangle and the selecting flag between frames; the time of the last update is stored under the
 * rectangle's address, which must therefore stay stable.
 */
#include "qui/composite/selection.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"

#include <cmath>

namespace qui {

namespace {
// The factor 5.0 in the fade is 1 / 0.2, so the two must change together: at age 0.1 the opacity
// is 0.5.
constexpr double band_fade_seconds = 0.2;

qui_renderer::Color faded(qui_renderer::Color c, double a) {
    c.a = uint8_t(int32_t(double(c.a) * a));
    return c;
}
}  // namespace

void selection(Context& ctx, Rect* rect, bool* selecting) {
    const Io& io = ctx.io;
    const uint64_t id = get_id_ptr(ctx, rect);
    double t = get_state(ctx, id, Basic::of_f64(0)).f;

    auto update = [&] {
        const int32_t x0 = std::min(io.mouse_pressed_pos[0], io.mouse_pos[0]);
        const int32_t y0 = std::min(io.mouse_pressed_pos[1], io.mouse_pos[1]);
        const int32_t x1 = std::max(io.mouse_pressed_pos[0], io.mouse_pos[0]);
        const int32_t y1 = std::max(io.mouse_pressed_pos[1], io.mouse_pos[1]);
        *rect = {x0, y0, x1 - x0, y1 - y0};
        t = ctx.current_time;
    };

    const Mouse_Buttons left{Mouse_Button::Left};
    if (io.mouse_down == left && *selecting) {
        update();
    } else {
        if (io.mouse_down != left) *selecting = false;
        const Rect clip = ctx.clip_stack.empty() ? Rect{0, 0, io.window_size[0], io.window_size[1]} : ctx.clip_stack.back();
        // A press already claimed by a widget leaves active_id nonzero and starts no band; Ctrl
        // may be held, Shift and Alt may not.
        if (io.mouse_pressed == left && is_mouse_over(ctx, clip) && ctx.active_id == 0 &&
            !io.modifiers.has(Modifier_Key::Shift) && !io.modifiers.has(Modifier_Key::Alt)) {
            *selecting = true;
            update();
        }
    }

    const double age = ctx.current_time - t;
    const double a = age < band_fade_seconds ? 1.0 - 5.0 * age : 0.0;
    if (a > 0) {
        draw_border_dashed(ctx, *rect, faded(ctx.style.color(Color_Id::Selection_Border), a));
        draw_rect(ctx, *rect, faded(ctx.style.color(Color_Id::Selection_Background), a));
    }
    set_state(ctx, id, Basic::of_f64(t));
}

}  // namespace qui

namespace qui_selection::detail {

using namespace qui;

bool left_pressed(const Context& ctx) { return ctx.io.mouse_pressed.has(Mouse_Button::Left); }

bool ctrl_alone(const Context& ctx) { return ctx.io.modifiers == Modifiers{Modifier_Key::Ctrl}; }

bool last_item_pressed(const Context& ctx) {
    const Mouse_Buttons& p = ctx.io.mouse_pressed;
    // Without the zero test, having no active widget and no last widget would count as a match.
    return ctx.active_id == ctx.last_id && ctx.last_id != 0 &&
           (p.has(Mouse_Button::Left) || p.has(Mouse_Button::Right));
}

// Touching edges do not count: spans 0 to 10 and 10 to 20 compare 10 < 10. An empty rectangle
// overlaps nothing.
bool overlaps(Rect a, Rect b) {
    return std::max(a.x, b.x) < std::min(a.x + a.w, b.x + b.w) && std::max(a.y, b.y) < std::min(a.y + a.h, b.y + b.h);
}

// The release clears both flags within this call, so a caller that acts on the end of a drag must
// read them first.
void end_press(const Context& ctx, bool& pressed, bool& dragging) {
    if (pressed && !ctx.io.mouse_drag_protection) dragging = true;
    if (ctx.io.mouse_down != Mouse_Buttons{Mouse_Button::Left}) pressed = dragging = false;
}

}  // namespace qui_selection::detail
