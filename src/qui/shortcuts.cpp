#include "qui/shortcuts.hpp"

#include "qui/key_routing.hpp"
#include "qui/text_util.hpp"

#include <algorithm>
#include <string>

namespace qui {

const std::array<std::string_view, key_count> key_strings = {
    "invalid", "lctrl", "lshift", "lalt", "lsuper", "rctrl", "rshift", "ralt", "rsuper",
    "escape", "return", "tab", "backspace", "space", "delete", "insert", "'", ",", "-", ".", "/",
    ";", "=", "\\", "[", "]", "`", "home", "end", "capslock",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s",
    "t", "u", "v", "w", "x", "y", "z",
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
    "keypad_0", "keypad_1", "keypad_2", "keypad_3", "keypad_4", "keypad_5", "keypad_6", "keypad_7",
    "keypad_8", "keypad_9",
    "keypad_divide", "keypad_multiply", "keypad_subtract", "keypad_add", "keypad_enter", "keypad_decimal",
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
    "right", "up", "left", "down",
};

std::string key_stroke_to_string(Key_Stroke stroke) {
    std::string out;
    if (stroke.modifiers.has(Modifier_Key::Ctrl)) out += "Ctrl+";
    if (stroke.modifiers.has(Modifier_Key::Alt)) out += "Alt+";
    if (stroke.modifiers.has(Modifier_Key::Super)) out += "Super+";
    if (stroke.modifiers.has(Modifier_Key::Shift)) out += "Shift+";
    const size_t k = static_cast<size_t>(stroke.key);
    std::string name(k < key_count ? key_strings[k] : key_strings[0]);
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = char(name[0] - 'a' + 'A');
    return out + name;
}

std::optional<Key_Stroke> string_to_key_stroke(std::string_view text) {
    Key_Stroke stroke;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('+', start);
        if (end == std::string_view::npos) end = text.size();
        std::string part(text.substr(start, end - start));
        for (char& c : part)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (part == "ctrl") {
            stroke.modifiers.add(Modifier_Key::Ctrl);
        } else if (part == "shift") {
            stroke.modifiers.add(Modifier_Key::Shift);
        } else if (part == "alt") {
            stroke.modifiers.add(Modifier_Key::Alt);
        } else if (part == "super") {
            stroke.modifiers.add(Modifier_Key::Super);
        } else {
            auto it = std::find(key_strings.begin(), key_strings.end(), part);
            if (it != key_strings.end()) {
                stroke.key = static_cast<Key>(it - key_strings.begin());
                return stroke;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

void add_shortcut(Context& ctx, std::string_view key_text, std::string_view command) {
    std::optional<Key_Stroke> stroke = string_to_key_stroke(key_text);
    if (!stroke) return;
    for (Shortcut_Item& item : ctx.io.shortcuts.registered) {
        if (item.key_stroke == *stroke) {
            item.command = command;
            return;
        }
    }
    ctx.io.shortcuts.registered.push_back({*stroke, std::string(command)});
}

namespace {

Performed_Command& perform(Context& ctx, std::string_view command) {
    auto& performed = ctx.io.shortcuts.performed;
    auto it = performed.find(command);
    if (it == performed.end()) it = performed.emplace(command, Performed_Command{}).first;
    it->second.frame = ctx.top_level_frame;
    ++it->second.count;
    return it->second;
}

// Performs the commands bound to the stroke; false when none is.
bool fire_stroke(Context& ctx, Key_Stroke stroke) {
    if (static_cast<size_t>(stroke.key) >= 128) return false;
    bool any = false;
    for (const Shortcut_Item& item : ctx.io.shortcuts.registered)
        if (item.key_stroke == stroke) {
            ++perform(ctx, item.command).from_strokes;
            any = true;
        }
    return any;
}

}  // namespace

void perform_shortcut(Context& ctx, std::string_view command) { perform(ctx, command); }

bool performed_shortcut(Context& ctx, std::string_view command) {
    auto& performed = ctx.io.shortcuts.performed;
    auto it = performed.find(command);
    if (it == performed.end()) return false;
    // The next performance waits its turn from now, not from when it was made.
    if (it->second.from_strokes > 0) --it->second.from_strokes;
    if (--it->second.count <= 0) performed.erase(it);
    else it->second.frame = ctx.top_level_frame;
    return true;
}

bool stroke_command_pending(const Context& ctx) {
    for (const auto& [command, p] : ctx.io.shortcuts.performed)
        if (p.from_strokes > 0) return true;
    return false;
}

std::string get_command_label(const Context& ctx, std::string_view command) {
    auto it = ctx.io.shortcuts.labels.find(std::string(command));
    if (it != ctx.io.shortcuts.labels.end()) return it->second;
    return prettify_name(command);
}

void shortcuts_frame_step(Context& ctx) {
    Io& io = ctx.io;
    Shortcuts& shortcuts = io.shortcuts;
    std::erase_if(shortcuts.performed,
                  [&](const auto& e) { return ctx.top_level_frame - e.second.frame >= performed_frames; });
    const int32_t strokes = std::min<int32_t>(io.key_stroke_count, int32_t(io.key_strokes.size()));
    // Only the strokes routed to the bindings count (key_routing.hpp): what
    // an edit, a capture, a popup or the window under the pointer took is
    // theirs. Strokes still waiting when a widget takes the keyboard were
    // typed into it; while it holds the mouse, or the keyboard for anything
    // but an edit, nothing is a command. Past an edit a bound stroke is.
    const Key_Routes& routes = io.key_routes;
    if (ctx.active_id != 0) {
        shortcuts.queued_strokes.clear();
        if (routes.held.id == 0 || routes.held.use != Keyboard_Use::Text) return;
    }
    const auto for_commands = [&](Key k) { return key_owner(ctx, k) == Key_Owner::Commands; };
    // A key held down repeats as text, never as a command. Repeats are no
    // strokes, so the strokes of a frame in which some key also repeats
    // are real presses and all count.
    if (strokes > 0) {
        for (int32_t i = 0; i < strokes && shortcuts.queued_strokes.size() < max_queued_strokes; ++i)
            if (for_commands(io.key_strokes[size_t(i)].key)) shortcuts.queued_strokes.push_back(io.key_strokes[size_t(i)]);
    } else if (io.key_repeat.empty()) {
        // Without a record of strokes, the keys pressed this frame with the
        // modifiers held count once each (none in a frame with a repeat,
        // which cannot be told from a press here).
        for (const Shortcut_Item& item : shortcuts.registered) {
            const Key k = item.key_stroke.key;
            if (item.key_stroke.modifiers == io.modifiers && static_cast<size_t>(k) < 128 && io.key_pressed.has(k) &&
                for_commands(k))
                perform_shortcut(ctx, item.command);
        }
    }
    // One stroke at a time, in the order pressed: the next performs its
    // commands only once those of the last have been consumed (or expired),
    // so two strokes never meet their handlers in one frame, where the
    // handlers' own order would decide. Strokes that are bound to nothing
    // are passed over at once.
    if (stroke_command_pending(ctx)) return;
    size_t taken = 0;
    while (taken < shortcuts.queued_strokes.size())
        if (fire_stroke(ctx, shortcuts.queued_strokes[taken++])) break;
    shortcuts.queued_strokes.erase(shortcuts.queued_strokes.begin(),
                                   shortcuts.queued_strokes.begin() + std::ptrdiff_t(taken));
}

void register_cheat_code(Cheat_Code& detector, std::span<const Key> keys, std::function<void()> fn) {
    const size_t n = std::min(keys.size(), cheat_code_history);
    detector.sequences.push_back({std::vector<Key>(keys.begin(), keys.begin() + n), std::move(fn)});
}

void cheat_code_key_pressed(Cheat_Code& detector, Key key) {
    std::vector<Key>& buf = detector.key_buffer;
    if (buf.empty()) buf.assign(cheat_code_history, Key::Invalid);
    std::shift_left(buf.begin(), buf.end(), 1);
    buf.back() = key;
    for (const Cheat_Code_Sequence& s : detector.sequences) {
        if (s.keys.empty() || s.keys.size() > buf.size()) continue;
        if (std::equal(s.keys.begin(), s.keys.end(), buf.end() - ptrdiff_t(s.keys.size())) && s.fn) s.fn();
    }
}

}  // namespace qui
