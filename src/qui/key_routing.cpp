#include "qui/key_routing.hpp"

#include "qui/input_queue.hpp"
#include "qui/widgets/text_edit.hpp"

#include <algorithm>

namespace qui {
namespace {

constexpr Modifiers shift_only{Modifier_Key::Shift};
constexpr Modifiers ctrl_only{Modifier_Key::Ctrl};

size_t index_of(Key key) { return static_cast<size_t>(key); }

bool is_function_key(Key k) { return k >= Key::F1 && k <= Key::F12; }

bool bound(const Context& ctx, Key_Stroke stroke) {
    const std::vector<Shortcut_Item>& registered = ctx.io.shortcuts.registered;
    return std::any_of(registered.begin(), registered.end(),
                       [&](const Shortcut_Item& s) { return s.key_stroke == stroke && !s.command.empty(); });
}

// The open popup on top that asked for `key`.
const Window* popup_for(const Key_Routes& routes, Key key) {
    const Window* best = nullptr;
    for (const Key_Routes::Popup_Keys& p : routes.last_popups)
        if (p.window->open && p.keys.has(key) && (!best || p.window->z_index > best->z_index)) best = p.window;
    return best;
}

}  // namespace

bool keyboard_takes(Keyboard_Use use, Widget_Flags flags, Key_Stroke stroke, bool typed) {
    const Key k = stroke.key;
    const Modifiers m = stroke.modifiers;
    const bool alone = m.empty();
    if (use == Keyboard_Use::All) return true;
    if (k == Key::Tab && (alone || m == shift_only)) return true;
    if (k == Key::Escape && alone) return true;
    if (use == Keyboard_Use::Focus) return false;
    if (typed) return true;
    if (k == Key::Return || k == Key::Kp_Enter) return alone || m == shift_only || m == ctrl_only;
    if (k == Key::Up || k == Key::Down) return (flags & (MULTILINE | NUMERIC)) && (alone || m == shift_only);
    if ((alone || m == shift_only) && !is_function_key(k)) return true;
    // The editing chords (Ctrl+Z, Ctrl+A, Ctrl+Left, ...).
    return std::any_of(text_edit_keys.begin(), text_edit_keys.end(),
                       [&](const Text_Edit_Key& e) { return e.stroke == stroke; });
}

void route_keys(Context& ctx) {
    Io& io = ctx.io;
    Key_Routes& r = io.key_routes;
    r.owner.fill(Key_Owner::None);
    r.taken.reset();
    r.edit = 0;
    r.popup = nullptr;
    r.window = nullptr;
    r.end_edit = false;

    // The stroke each key of the frame went down with, and whether it typed
    // text (a key followed by its text types, whatever is held: AltGr).
    std::bitset<128> typed, stroked;
    for (size_t i = 0; i < io.input_events.size(); ++i) {
        const Key_Stroke s = io.input_events[i].stroke;
        if (s.key == Key::Invalid || index_of(s.key) >= 128) continue;
        if (!stroked.test(index_of(s.key))) {
            r.modifiers[index_of(s.key)] = s.modifiers;
            stroked.set(index_of(s.key));
        }
        if (i + 1 < io.input_events.size() && io.input_events[i + 1].stroke.key == Key::Invalid)
            typed.set(index_of(s.key));
    }

    Key_Routes::Keyboard held = r.keyboard.id != 0 && r.keyboard.id == ctx.active_id ? r.keyboard
                                                                                      : Key_Routes::Keyboard{};
    // A widget given the keyboard by its panel (a search box focused as its
    // menu opens) holds it before it could ask: as an edit, while no button
    // is held that would make it the mouse's.
    constexpr uint64_t focus_moving = ~uint64_t(0);
    if (held.id == 0 && ctx.active_id != 0 && ctx.active_id != focus_moving && io.mouse_down.empty() &&
        io.mouse_pressed.empty() && io.mouse_released.empty())
        held = {ctx.active_id, Keyboard_Use::Text, 0};
    r.held = held;
    r.keyboard = {};  // asked for again by the widget that keeps it
    // A widget that holds the mouse (a drag, a press) or focus on its way
    // between widgets takes the keys from everyone, and acts on none.
    const bool mouse_held = ctx.active_id != 0 && held.id == 0;
    bool command_past_edit = false;
    for (size_t k = 0; k < key_count && k < 128; ++k) {
        const Key key = static_cast<Key>(k);
        if (!io.key_pressed.has(key) || modifier_of(key)) continue;
        if (!stroked.test(k)) r.modifiers[k] = io.modifiers;
        const Key_Stroke stroke{r.modifiers[k], key};
        Key_Owner& owner = r.owner[k];
        if (held.id != 0 && keyboard_takes(held.use, held.flags, stroke, typed.test(k))) {
            owner = Key_Owner::Edit;
            r.edit = held.id;
            continue;
        }
        if (mouse_held) continue;
        if (stroke.modifiers.empty()) {
            if (const Window* p = popup_for(r, key)) {
                owner = Key_Owner::Popup;
                r.popup = p;
                continue;
            }
            const Window* under = ctx.hover_window;
            if (key == Key::Escape && under && under->open &&
                std::find(r.last_closable.begin(), r.last_closable.end(), under) != r.last_closable.end()) {
                owner = Key_Owner::Window;
                r.window = under;
                continue;
            }
        }
        // Past a focused element or a capture the bindings wait; past an
        // edit in progress a bound stroke acts, and the edit ends.
        if (held.id == 0) {
            owner = Key_Owner::Commands;
        } else if (held.use == Keyboard_Use::Text && bound(ctx, stroke)) {
            owner = Key_Owner::Commands;
            command_past_edit = true;
        }
    }
    if (held.id != 0 && held.use == Keyboard_Use::Text && (command_past_edit || r.end_edit_asked)) {
        r.end_edit = true;
        r.edit = held.id;
    }
    r.end_edit_asked = false;
}

void key_routes_end_frame(Context& ctx) {
    Key_Routes& r = ctx.io.key_routes;
    // The box that ends the edit was not drawn: the keyboard goes all the
    // same (its text ends by the frame's rule, text_edit_end_frame).
    if (r.end_edit && r.edit != 0 && ctx.active_id == r.edit) ctx.active_id = 0;
    r.end_edit = false;
    std::swap(r.popups, r.last_popups);
    r.popups.clear();
    std::swap(r.closable, r.last_closable);
    r.closable.clear();
}

Key_Owner key_owner(const Context& ctx, Key key) {
    const size_t k = index_of(key);
    return k < 128 && ctx.io.key_pressed.has(key) ? ctx.io.key_routes.owner[k] : Key_Owner::None;
}

void claim_keyboard(Context& ctx, uint64_t id, Keyboard_Use use, Widget_Flags flags) {
    ctx.io.key_routes.keyboard = {id, use, flags};
}

void claim_popup_keys(Context& ctx, const Window& w, Key_Set keys) {
    for (Key_Routes::Popup_Keys& p : ctx.io.key_routes.popups)
        if (p.window == &w) {
            p.keys.bits |= keys.bits;
            return;
        }
    ctx.io.key_routes.popups.push_back({&w, keys});
}

void claim_escape_closes(Context& ctx, const Window& w) { ctx.io.key_routes.closable.push_back(&w); }

bool edit_key(const Context& ctx, uint64_t id, Key key, std::optional<Modifiers> mods) {
    const Key_Routes& r = ctx.io.key_routes;
    return id != 0 && r.edit == id && key_owner(ctx, key) == Key_Owner::Edit &&
           (!mods || r.modifiers[index_of(key)] == *mods);
}

bool take_edit_key(Context& ctx, uint64_t id, Key key, Modifiers mods) {
    if (!edit_key(ctx, id, key, mods) || ctx.io.key_routes.taken.test(index_of(key))) return false;
    ctx.io.key_routes.taken.set(index_of(key));
    return true;
}

bool popup_key(const Context& ctx, Key key) {
    const Key_Routes& r = ctx.io.key_routes;
    return key_owner(ctx, key) == Key_Owner::Popup && !ctx.window_stack.empty() && r.popup == ctx.window_stack.back() &&
           r.modifiers[index_of(key)].empty() && !r.taken.test(index_of(key));
}

bool take_popup_key(Context& ctx, Key key) {
    if (!popup_key(ctx, key)) return false;
    ctx.io.key_routes.taken.set(index_of(key));
    return true;
}

bool take_window_escape(Context& ctx, const Window& w) {
    Key_Routes& r = ctx.io.key_routes;
    const size_t k = index_of(Key::Escape);
    if (key_owner(ctx, Key::Escape) != Key_Owner::Window || r.window != &w || r.taken.test(k)) return false;
    r.taken.set(k);
    return true;
}

bool free_key(const Context& ctx, Key key, Modifiers mods) {
    return key_owner(ctx, key) == Key_Owner::Commands && ctx.io.key_routes.modifiers[index_of(key)] == mods;
}

std::optional<Key_Stroke> edit_stroke(const Context& ctx, uint64_t id) {
    const Io& io = ctx.io;
    if (id == 0 || io.key_routes.edit != id) return std::nullopt;
    // Strokes first: an auto-repeat is no stroke.
    for (int32_t i = 0; i < io.key_stroke_count && i < int32_t(io.key_strokes.size()); ++i)
        if (key_owner(ctx, io.key_strokes[size_t(i)].key) == Key_Owner::Edit) return io.key_strokes[size_t(i)];
    if (io.key_stroke_count > 0) return std::nullopt;
    const Key_Stroke s = io.pressed_key_stroke;
    if (s.key != Key::Invalid && io.key_repeat.empty() && key_owner(ctx, s.key) == Key_Owner::Edit) return s;
    return std::nullopt;
}

bool edit_ending(const Context& ctx, uint64_t id) {
    const Key_Routes& r = ctx.io.key_routes;
    return id != 0 && r.end_edit && r.edit == id;
}

void end_edit(Context& ctx) { ctx.io.key_routes.end_edit_asked = true; }

bool edit_in_progress(const Context& ctx) {
    const Key_Routes& r = ctx.io.key_routes;
    return ctx.active_id != 0 && r.keyboard.id == ctx.active_id && r.keyboard.use == Keyboard_Use::Text;
}

}  // namespace qui
