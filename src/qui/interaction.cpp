#include "qui/interaction.hpp"

#include "qts/log.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/menu_aim.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"

#include <algorithm>
#include <string>

namespace qui {
namespace {

constexpr uint64_t focus_moving = ~uint64_t(0);
// Added to the rank of an element with HOVER_PRIORITY: it outranks every
// element made in the frame.
constexpr int64_t priority_rank = int64_t(1) << 32;

bool point_in(Rect r, int32_t x, int32_t y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

bool over_at(const Context& ctx, Rect rect, std::array<int32_t, 2> p) {
    const Window* top = ctx.window_stack.empty() ? nullptr : ctx.window_stack.back();
    if (top != ctx.hover_window) return false;
    // A menu the pointer crosses on its way into its submenu is not under it.
    if (top && menu_aim_crossing(ctx, *top)) return false;
    if (!point_in(rect, p[0], p[1])) return false;
    return ctx.clip_stack.empty() || point_in(ctx.clip_stack.back(), p[0], p[1]);
}

bool overlaps(Rect a, Rect b) {
    const Rect i = rect_intersection(a, b);
    return i.w > 0 && i.h > 0;
}

// Whether the panel can scroll a widget outside its clip `c` into view:
// its content passes its body on the axis where the widget lies outside.
bool scrolls_into_view(const Panel& p, Rect rect, Rect c) {
    const bool off_y = rect.y + rect.h <= c.y || rect.y >= c.y + c.h;
    const bool off_x = rect.x + rect.w <= c.x || rect.x >= c.x + c.w;
    return !(off_y && !p.overflows[1]) && !(off_x && !p.overflows[0]);
}

}  // namespace

bool is_mouse_over(const Context& ctx, Rect rect) { return over_at(ctx, rect, ctx.io.mouse_pos); }

bool priority_hovered(const Context& ctx) {
    return ctx.hover_id != 0 && (ctx.hover_priority >= priority_rank || ctx.hover_id == ctx.grab_zone_hover_id);
}

bool tab_focus_slot(Context& ctx, uint64_t id, Rect rect) {
    if (ctx.panel_stack.empty()) return false;
    Panel& p = *ctx.panel_stack.back();
    // A widget nothing of which is drawn (its cell squeezed to nothing, or
    // outside the clip it is drawn in where the panel cannot scroll to it)
    // is not a place for the keyboard: a key typed there would edit a value
    // nobody sees.
    const Rect c = ctx.clip_stack.empty() ? rect : ctx.clip_stack.back();
    const bool drawn = rect.w > 0 && rect.h > 0 && c.w > 0 && c.h > 0 &&
                       (overlaps(rect, c) || scrolls_into_view(p, rect, c));
    if (!drawn) return false;
    const bool target = p.pending_focus != 0 && p.pending_focus == p.focus_counter;
    ++p.focus_counter;
    if (!target) return false;
    ctx.active_id = id;
    ctx.updated_active = true;
    p.pending_focus = 0;
    // The panel scrolls the widget into view, whole where it fits.
    if (rect.y < c.y)
        p.scroll_target[1] -= c.y - rect.y;
    else if (rect.y + rect.h > c.y + c.h)
        p.scroll_target[1] += std::min(rect.y + rect.h - (c.y + c.h), rect.y - c.y);
    if (rect.x < c.x)
        p.scroll_target[0] -= c.x - rect.x;
    else if (rect.x + rect.w > c.x + c.w)
        p.scroll_target[0] += std::min(rect.x + rect.w - (c.x + c.w), rect.x - c.x);
    return true;
}

bool is_mouse_wheel_zoom_target(const Context& ctx, Rect rect) {
    const Io& io = ctx.io;
    if (io.use_scroll_wheel_emulation && io.mouse_down == Mouse_Buttons{Mouse_Button::Left, Mouse_Button::Middle})
        return over_at(ctx, rect, io.mouse_pressed_pos);
    return is_mouse_over(ctx, rect);
}

Widget_Result update_widget(Context& ctx, uint64_t id, Rect rect, Widget_Flags flags) {
    if (ctx.test_state) [[unlikely]]
        test_state_widget(ctx, id, rect, flags);
    if (flags & DISABLED) return 0;
    Io& io = ctx.io;
    Widget_Result result = 0;
    const int64_t n = ++ctx.widget_counter;
    const bool over = is_mouse_over(ctx, rect);
    if (ctx.check_duplicate_ids && id != 0) ctx.frame_ids.push_back(id);
    // A cut text under the pointer is covered by an element made after it,
    // unless that element holds it (a card or a row whose texts come first).
    Cut_Texts& cut = ctx.cut_texts;
    if (over && cut.pointed && rect_intersection(rect, cut.pointed_rect) != cut.pointed_rect) cut.pointed = false;

    // Hover: the element called last wins among overlapping ones, unless an
    // element with priority holds it. A button held since an earlier frame
    // keeps hover where the press was (a drag passes over other elements);
    // one pressed this frame may land on a new element, since the pointer
    // can have moved there in the same frame.
    Mouse_Buttons held_before = io.mouse_down;
    held_before.bits &= ~io.mouse_pressed.bits;
    if (over && !(!held_before.empty() && ctx.active_id != id) && ctx.hover_id != id) {
        if (id != 0) {
            const int64_t rank = n + ((flags & HOVER_PRIORITY) ? priority_rank : 0);
            if (rank >= ctx.hover_priority) {
                ctx.hover_id = id;
                ctx.hover_priority = rank;
                ctx.updated_hover = true;
                if (flags & GRAB_ZONE) ctx.grab_zone_hover_id = id;
            }
        } else {
            ctx.hover_id = 0;
            ctx.hover_priority = -1;
            ctx.updated_hover = true;
        }
        if (ctx.hover_id == id) result |= HOVERED;
    }

    const bool tab_focus = (flags & KEEP_FOCUS) && !(flags & NO_TAB_FOCUS);
    if (ctx.active_id == id) {
        // Escape is this widget's only when nothing nearer took it (it holds
        // the keyboard, key_routing.hpp).
        const bool released = (!over && any_button_pressed(io)) || (!(flags & KEEP_FOCUS) && !any_button_down(io)) ||
                              ((flags & ESCAPE_RELEASES) && edit_key(ctx, id, Key::Escape));
        if (released) {
            ctx.active_id = 0;
            ctx.updated_active = true;
        } else {
            ctx.updated_active = true;
            if (flags & KEEP_FOCUS) claim_keyboard(ctx, id, Keyboard_Use::Focus, flags);
            if ((io.mouse_down.has(Mouse_Button::Left) || io.mouse_pressed.has(Mouse_Button::Left)) &&
                !io.mouse_drag_protection)
                result |= HELD;
            if (tab_focus && !ctx.panel_stack.empty()) {
                // Taken once: the widget the focus reaches in this frame
                // does not pass it on again.
                Panel& p = *ctx.panel_stack.back();
                const bool forward = take_edit_key(ctx, id, Key::Tab, {});
                const bool backward = !forward && take_edit_key(ctx, id, Key::Tab, {Modifier_Key::Shift});
                if (forward || backward) {
                    p.pending_focus = forward ? p.focus_counter + 1 : p.focus_counter - 1;
                    io.mouse_pressed_pos = {-1000000, -1000000};
                    ctx.active_id = focus_moving;
                    ctx.updated_active = true;
                }
                ++p.focus_counter;
            }
        }
    } else if (tab_focus && tab_focus_slot(ctx, id, rect)) {
        result |= ACTIVATED;
    }

    if (ctx.hover_id == id) {
        ctx.updated_hover = true;
        // Hover can be last frame's: only the element under the pointer in
        // the frame of the press is pressed.
        if (over && any_button_pressed(io) && ctx.active_id != id) {
            ctx.active_id = id;
            ctx.updated_active = true;
            result |= ACTIVATED;
            ctx.active_in_time = ctx.current_time;
            ctx.last_pressed_id = id;
        } else if (!over) {
            ctx.hover_id = 0;
            ctx.hover_priority = -1;
            result |= UNHOVERED;
        }
        if (flags & HAND_CURSOR) io.mouse_cursor = Mouse_Cursor::Hand;
    }

    if (ctx.active_id != id && ctx.last_active_id == id) {
        result |= DEACTIVATED;
        ctx.active_out_time = ctx.current_time;
    }

    if (ctx.hover_id == id && over) {
        Mouse_Buttons clicked;
        if (result & DEACTIVATED)
            clicked = io.mouse_released;
        else if (io.mouse_pressed == io.mouse_released)
            clicked = io.mouse_pressed;
        if (clicked.has(Mouse_Button::Left)) result |= LEFT_CLICK;
        if (clicked.has(Mouse_Button::Right)) result |= RIGHT_CLICK;
    }
    return result;
}

Widget widget(Context& ctx, std::string_view label, Widget_Flags flags) {
    Widget w;
    w.id = get_id_string(ctx, label);
    w.rect = layout_next(ctx, true);
    w.result = update_widget(ctx, w.id, w.rect, flags);
    return w;
}

bool check_next_widget_not_clipped(Context& ctx, Unit margin_x, Unit margin_y) {
    const Rect cell = layout_next(ctx, true);
    if (ctx.clip_stack.empty()) {
        layout_push_next(ctx, cell);
        return true;
    }
    const int32_t mx = unit_to_i32(ctx, margin_x), my = unit_to_i32(ctx, margin_y);
    const Rect c = ctx.clip_stack.back();
    const int32_t x0 = std::max(cell.x, c.x - mx), x1 = std::min(cell.x + cell.w, c.x + c.w + mx);
    const int32_t y0 = std::max(cell.y, c.y - my), y1 = std::min(cell.y + cell.h, c.y + c.h + my);
    if (x1 > x0 && y1 > y0) {
        layout_push_next(ctx, cell);
        return true;
    }
    return false;
}

void reset_input(Context& ctx, bool full) {
    Io& io = ctx.io;
    // A press, release, key, text or wheel step of this frame is input even
    // when nothing is held at its end: a key tapped within one frame still
    // counts for whoever waits for the input to settle.
    const bool any_this_frame = !io.mouse_pressed.empty() || !io.mouse_released.empty() || !io.key_pressed.empty() ||
                                !io.key_released.empty() || !io.text.empty() || io.scroll_steps != std::array<int32_t, 2>{};
    io.mouse_pressed.clear();
    io.mouse_released.clear();
    io.mouse_delta = {0, 0};
    io.key_pressed.clear();
    io.key_released.clear();
    io.key_repeat.clear();
    io.scroll_steps = {0, 0};
    io.scroll_delta = {0, 0};
    io.last_mouse_pos = io.mouse_pos;
    io.mouse_path.clear();
    io.text.clear();
    io.pressed_key_stroke = {};
    io.key_stroke_count = 0;
    io.input_events.clear();
    io.dropped_files.clear();
    if (io.global_mouse_click._ready) {
        io.global_mouse_click.complete = true;
        io.global_mouse_click._ready = false;
    } else if (io.global_mouse_click.complete) {
        io.global_mouse_click.complete = false;
    }
    io.modifiers.bits &= ~io.modifiers_released.bits;
    io.modifiers_released.clear();

    Key_Set non_modifiers = io.key_down;
    for (Key k : {Key::Left_Ctrl, Key::Right_Ctrl, Key::Left_Shift, Key::Right_Shift, Key::Left_Alt, Key::Right_Alt,
                  Key::Left_Super, Key::Right_Super})
        non_modifiers.remove(k);
    if (any_this_frame || any_button_down(io) || !non_modifiers.empty() || ctx.active_id != 0)
        io.last_input_time = ctx.current_time;

    if (full) {
        io.mouse_down.clear();
        io.key_down.clear();
        io.modifiers.clear();
    }
}

namespace {

// The window under the pointer where the last frame drew its windows, by
// the rule `begin_window` names it by (the one on top, a modal one over
// everything), found again at the pointer's place in this frame. A window
// that took the hover without a place drawn yet (a popup a press opened)
// keeps it, and one closed since takes nothing.
void hover_window_at_frame_start(Context& ctx) {
    const std::array<int32_t, 2> p = ctx.io.mouse_pos;
    Window* under = nullptr;
    bool placed = false;  // the last frame's hover window had a place
    for (const Context::Hover_Place& h : ctx.hover_places) {
        if (h.window == ctx.hover_window && h.shown.w > 0 && h.shown.h > 0) placed = true;
        if (!h.window->open) continue;
        if (point_in(h.shown, p[0], p[1]) || point_in(h.grip, p[0], p[1])) {
            if (!under || h.modal || h.window->z_index > under->z_index) under = h.window;
        } else if (h.modal) {
            under = h.window;
        }
    }
    ctx.hover_places.clear();
    if ((placed || !ctx.hover_window) && under != ctx.hover_window) {
        ctx.hover_window = under;
        ctx.hover_priority = -1;
    }
}

}  // namespace

void begin_frame_resets(Context& ctx) {
    Io& io = ctx.io;
    ctx.scroll_target = nullptr;
    ctx.window_bounds = {0, 0, io.window_size[0], io.window_size[1]};
    ctx.widget_counter = -1;
    if (io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left}) io.pressed_panel = nullptr;
    io.mouse_delta = {io.mouse_pos[0] - io.last_mouse_pos[0], io.mouse_pos[1] - io.last_mouse_pos[1]};
    io.mouse_cursor = Mouse_Cursor::Default;
    hover_window_at_frame_start(ctx);
    if (ctx.test_state) [[unlikely]]
        test_state_begin_frame(ctx);
}

void end_frame_checks(Context& ctx) {
    if (!ctx.frame_ids.empty()) {
        // Sorting keeps the check free of per-frame allocation.
        std::sort(ctx.frame_ids.begin(), ctx.frame_ids.end());
        for (size_t i = 1; i < ctx.frame_ids.size(); ++i)
            if (ctx.frame_ids[i] == ctx.frame_ids[i - 1] && (i < 2 || ctx.frame_ids[i - 2] != ctx.frame_ids[i]))
                qts::log_warn("Two widgets with the id {:#x} in frame {}: they share hover and activation",
                              ctx.frame_ids[i], ctx.current_frame);
        ctx.frame_ids.clear();
    }

    const std::pair<const char*, size_t> left[] = {
        {"id", ctx.id_stack.size()},         {"clip", ctx.clip_stack.size()},
        {"layout", ctx.layout_stack.size()}, {"window", ctx.window_stack.size()},
        {"panel", ctx.panel_stack.size()},   {"size", ctx.size_stack.size()},
        {"color", ctx.color_stack.size()},   {"font", ctx.font_stack.size()},
    };
    if (std::none_of(std::begin(left), std::end(left), [](const auto& p) { return p.second != 0; })) return;
    std::string what;
    for (const auto& [name, count] : left)
        if (count) what += (what.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(count);
    qts::log_error("UI frame {} ended with pushes not popped ({}); the stacks are reset", ctx.current_frame, what);
    // Style values come back in reverse order of their pushes.
    if (!ctx.size_stack.empty()) pop_size(ctx, int64_t(ctx.size_stack.size()));
    while (!ctx.color_stack.empty()) pop_color(ctx);
    while (!ctx.font_stack.empty()) pop_font(ctx);
    ctx.id_stack.clear();
    ctx.clip_stack.clear();
    ctx.layout_stack.clear();
    ctx.window_stack.clear();
    ctx.panel_stack.clear();
}

void end_frame_bookkeeping(Context& ctx) {
    end_frame_checks(ctx);
    Io& io = ctx.io;
    if (ctx.hover_id != ctx.last_hover_id || ctx.hover_id == ctx.active_id) ctx.hover_in_time = ctx.current_time;
    ctx.last_active_id = ctx.active_id;
    ctx.last_hover_id = ctx.hover_id;
    if (!ctx.updated_active) ctx.active_id = 0;
    ctx.updated_active = false;
    if (!ctx.updated_hover) {
        ctx.hover_id = 0;
        ctx.hover_priority = -1;
    }
    ctx.updated_hover = false;
    if (ctx.scroll_target && !io.modifiers.has(Modifier_Key::Ctrl) && !io.modifiers.has(Modifier_Key::Alt)) {
        ctx.scroll_target->scroll_target[0] -= io.scroll_delta[0];
        ctx.scroll_target->scroll_target[1] -= io.scroll_delta[1];
    }
    // The hover's rank orders the elements of one window under the pointer.
    // Once the pointer is over another window, the element that holds the
    // hover is no longer under it, and its rank must not keep an element of
    // the new window drawn before it (a title strip's menu is drawn before
    // the panels beneath it) from taking the hover in the next frame: a
    // press that arrived with the move is taken then.
    if (ctx.pending_hover_window != ctx.hover_window) ctx.hover_priority = -1;
    ctx.hover_window = ctx.pending_hover_window;
    ctx.pending_hover_window = nullptr;
    if (any_button_pressed(io) && ctx.hover_window && ctx.hover_window->z_index >= 0 &&
        ctx.hover_window->z_index < ctx.top_z_index) {
        ++ctx.top_z_index;
        ctx.hover_window->z_index = ctx.top_z_index;
    }
    reset_input(ctx, false);
}

void panel_focus_begin(Context& ctx, Panel& panel) {
    panel.focus_counter = 2;
    if (panel.pending_focus != 0) {
        ctx.active_id = focus_moving;
        ctx.updated_active = true;
    }
}

void panel_focus_end(Panel& panel) {
    if (panel.pending_focus == 0) return;
    if (panel.pending_focus >= panel.focus_counter)
        panel.pending_focus = 2;
    else if (panel.pending_focus == 1)
        panel.pending_focus = panel.focus_counter - 1;
}

}  // namespace qui
