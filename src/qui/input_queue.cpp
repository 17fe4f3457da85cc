#include "qui/input_queue.hpp"

#include "qts/utf8.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/shortcuts.hpp"

#include <cstdlib>

namespace qui {
namespace {

using Kind = Queued_Input::Kind;

// Two presses of one button this close in place and time are a double
// click (three a triple click, and so on).
constexpr double click_interval = 0.4;
constexpr int32_t click_distance = 3;

void press_mouse_button(Context& ctx, const Queued_Input& e) {
    Io& io = ctx.io;
    Mouse_Button b = e.button;
    if (io.modifiers == Modifiers{Modifier_Key::Alt} && b == Mouse_Button::Left && io.use_middle_click_emulation) {
        io.active_alt_press = true;
        b = Mouse_Button::Middle;
    }
    io.mouse_down.add(b);
    io.mouse_pressed.add(b);
    const bool near = std::abs(e.pos[0] - io.mouse_pressed_pos[0]) < click_distance &&
                      std::abs(e.pos[1] - io.mouse_pressed_pos[1]) < click_distance;
    // Times from one clock only go forward; one that went back (a clock that
    // wrapped, an event the window system did not stamp) starts afresh.
    const double since = e.time - io.input_queue.last_press_time;
    if (b == io.last_mouse_button && near && since >= 0 && since <= click_interval)
        ++io.click_count;
    else
        io.click_count = 1;
    // Click counting and drag protection measure from where the button went
    // down, not from where the pointer was at the previous frame.
    io.mouse_pos = e.pos;
    io.mouse_path.push_back({e.pos, e.time});
    io.mouse_pressed_pos = e.pos;
    io.input_queue.last_press_time = e.time;
    io.last_mouse_press_time = ctx.current_time;
    io.last_mouse_button = b;
    io.mouse_drag_protection = true;
}

void key_down(Context& ctx, const Queued_Input& e) {
    Io& io = ctx.io;
    io.key_down.add(e.key);
    io.key_pressed.add(e.key);
    // A repeated key-down is a press for text editing, but bindings do not
    // fire from it (it is no stroke).
    if (e.repeat) io.key_repeat.add(e.key);
    io.last_key_press_time = ctx.current_time;
    if (std::optional<Modifier_Key> m = modifier_of(e.key)) {
        io.modifiers.add(*m);
        io.modifiers_released.remove(*m);
    } else {
        // A modifier released earlier in this pass is no longer held:
        // "Alt+S, Shift+S" is not "Alt+Shift+S".
        Modifiers held = io.modifiers;
        held.bits &= ~io.modifiers_released.bits;
        io.pressed_key_stroke = {held, e.key};
        if (!e.repeat && size_t(io.key_stroke_count) < io.key_strokes.size())
            io.key_strokes[size_t(io.key_stroke_count++)] = io.pressed_key_stroke;
        io.input_events.push_back({io.pressed_key_stroke});
    }
    cheat_code_key_pressed(io.cheat_code, e.key);
}

void key_up(Context& ctx, const Queued_Input& e) {
    Io& io = ctx.io;
    io.key_down.remove(e.key);
    io.key_released.add(e.key);
    if (std::optional<Modifier_Key> m = modifier_of(e.key)) io.modifiers_released.add(*m);
}

void text(Context& ctx, const Queued_Input& e) {
    Io& io = ctx.io;
    const auto begin = uint32_t(io.text.size());
    io.text.append(io.input_queue.text, e.text_begin, e.text_end - e.text_begin);
    io.input_events.push_back({{}, begin, uint32_t(io.text.size())});
}

void wheel(Context& ctx, const Queued_Input& e) {
    Io& io = ctx.io;
    const double scale = ctx.style.scale;
    io.scroll_steps[0] += e.pos[0];
    io.scroll_steps[1] += e.pos[1];
    int32_t dx = int32_t(scale * e.pos[0] * -40.0), dy = int32_t(scale * e.pos[1] * 40.0);
    if (io.modifiers == Modifiers{Modifier_Key::Shift}) std::swap(dx, dy);
    io.scroll_delta[0] += dx;
    io.scroll_delta[1] += dy;
}

// A text event whose characters `append` adds to the queue's text.
template <class Append>
void queue_text_with(Io& io, double time, Append append) {
    Input_Queue& q = io.input_queue;
    Queued_Input e;
    e.kind = Kind::Text;
    e.time = time;
    e.text_begin = uint32_t(q.text.size());
    append(q.text);
    e.text_end = uint32_t(q.text.size());
    q.events.push_back(e);
}

}  // namespace

std::optional<Modifier_Key> modifier_of(Key k) {
    switch (k) {
    case Key::Left_Ctrl:
    case Key::Right_Ctrl:
        return Modifier_Key::Ctrl;
    case Key::Left_Shift:
    case Key::Right_Shift:
        return Modifier_Key::Shift;
    case Key::Left_Alt:
    case Key::Right_Alt:
        return Modifier_Key::Alt;
    case Key::Left_Super:
    case Key::Right_Super:
        return Modifier_Key::Super;
    default:
        return std::nullopt;
    }
}

void queue_input(Io& io, const Queued_Input& e) { io.input_queue.events.push_back(e); }

void queue_text(Io& io, std::u32string_view text, double time) {
    queue_text_with(io, time, [&](std::u32string& t) { t.append(text); });
}

void queue_text(Io& io, std::string_view utf8, double time) {
    queue_text_with(io, time, [&](std::u32string& t) {
        for (size_t i = 0; i < utf8.size();) t.push_back(qts::decode_utf8(utf8, i));
    });
}

void release_mouse_button(Context& ctx, Mouse_Button b) {
    Io& io = ctx.io;
    if (b == Mouse_Button::Left && io.active_alt_press) {
        io.active_alt_press = false;
        b = Mouse_Button::Middle;
    }
    io.mouse_down.remove(b);
    io.mouse_released.add(b);
}

bool take_input(Context& ctx) {
    Io& io = ctx.io;
    Input_Queue& q = io.input_queue;
    const std::array<int32_t, 2> start = io.mouse_pos;
    bool any = false, button = false, keys = false, wheeled = false;
    Key_Set changed;  // keys that went down or up in this pass
    while (q.next < q.events.size()) {
        const Queued_Input& e = q.events[q.next];
        bool stop = false;
        switch (e.kind) {
        case Kind::Move: stop = button || wheeled; break;
        case Kind::Button_Down:
        case Kind::Button_Up:
            stop = button || keys || wheeled;
            if (!stop && e.pos != start && !q.pointer_first) {
                io.mouse_pos = e.pos;
                io.mouse_path.push_back({e.pos, e.time});
                q.pointer_first = any = stop = true;
            }
            break;
        case Kind::Key_Down:
            stop = button || (!e.repeat && changed.has(e.key)) ||
                   (!e.repeat && !modifier_of(e.key) && size_t(io.key_stroke_count) >= io.key_strokes.size());
            break;
        case Kind::Key_Up: stop = button || changed.has(e.key); break;
        case Kind::Text: stop = button; break;
        case Kind::Wheel: stop = button; break;
        // Losing the focus forgets what is held, which must not take what
        // this pass already took with it.
        case Kind::Focus_Lost: stop = any; break;
        case Kind::Quit: break;
        }
        if (stop) break;
        ++q.next;
        any = true;
        switch (e.kind) {
        case Kind::Move:
            io.mouse_pos = e.pos;
            io.mouse_path.push_back({e.pos, e.time});
            break;
        case Kind::Button_Down:
            press_mouse_button(ctx, e);
            button = true;
            q.pointer_first = false;
            break;
        case Kind::Button_Up:
            io.mouse_pos = e.pos;
            io.mouse_path.push_back({e.pos, e.time});
            release_mouse_button(ctx, e.button);
            button = true;
            q.pointer_first = false;
            break;
        case Kind::Key_Down:
            key_down(ctx, e);
            if (!e.repeat) changed.add(e.key);
            keys = true;
            break;
        case Kind::Key_Up:
            key_up(ctx, e);
            changed.add(e.key);
            keys = true;
            break;
        case Kind::Text:
            text(ctx, e);
            keys = true;
            break;
        case Kind::Wheel:
            wheel(ctx, e);
            wheeled = true;
            break;
        case Kind::Focus_Lost:
            reset_input(ctx, true);
            q.pointer_first = false;
            break;
        case Kind::Quit:
            // The window closes: an edit in progress is committed first, as
            // the quit's own key stroke would commit it.
            perform_shortcut(ctx, "quit");
            end_edit(ctx);
            break;
        }
    }
    if (q.next == q.events.size()) {
        // Emptied: the storage stays for the next events.
        q.events.clear();
        q.text.clear();
        q.next = 0;
    } else if (q.next >= 256) {
        // Input that never stops arriving never empties the queue: the
        // events taken go (the text stays until the queue empties).
        q.events.erase(q.events.begin(), q.events.begin() + std::ptrdiff_t(q.next));
        q.next = 0;
    }
    if (std::abs(io.mouse_pos[0] - io.mouse_pressed_pos[0]) >= io.drag_protection_delta ||
        std::abs(io.mouse_pos[1] - io.mouse_pressed_pos[1]) >= io.drag_protection_delta)
        io.mouse_drag_protection = false;
    return any;
}

}  // namespace qui
