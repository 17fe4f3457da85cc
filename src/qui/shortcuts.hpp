#pragma once
// Key strokes and their text, key bindings, and the commands performed this
// frame or recently. A command is marked performed by a key binding, a menu
// item, a button or code, and consumed once per performance by its owner
// (five presses are five performances); an unconsumed performance is
// forgotten three top-level frames after the last performance or
// consumption of its command. Nested frames (see `Context::nested_frame`)
// neither age nor consume anything by themselves.
//
// Key strokes perform their commands one stroke at a time, in the order
// pressed, however many arrive in one frame: a stroke waits until every
// command performed by the strokes before it has been consumed or has
// expired. Handlers run in a fixed order within a frame; this way each of
// them sees the strokes' commands in the order the keys were pressed.

#include "qui/context.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qui {

inline constexpr int64_t performed_frames = 3;

// Lower-case names of every key, indexed by `Key`.
extern const std::array<std::string_view, key_count> key_strings;

// "Ctrl+", "Alt+", "Super+", "Shift+" (those held, in this order) and the
// key's name with its first character in upper case: "Ctrl+Shift+Z".
std::string key_stroke_to_string(Key_Stroke stroke);
// Reads "+"-separated parts in any case: modifiers gather until the first
// part naming a key, which ends the parse; other parts are skipped. Nullopt
// when no part names a key.
std::optional<Key_Stroke> string_to_key_stroke(std::string_view text);

// Binds a key text to a command; one command per stroke (a second binding
// of the same stroke replaces the command). Unparsable texts bind nothing.
void add_shortcut(Context& ctx, std::string_view key_text, std::string_view command);

// One more performance of the command.
void perform_shortcut(Context& ctx, std::string_view command);
// True once per performance: one performance is consumed.
bool performed_shortcut(Context& ctx, std::string_view command);
// Whether a command a key stroke performed is still waiting for its owner.
bool stroke_command_pending(const Context& ctx);

// The label recorded for a command, else the command prettified.
std::string get_command_label(const Context& ctx, std::string_view command);

// Run by the frame step at the start of every frame, after the frame counter
// has advanced: forgets old performances, queues the frame's key strokes
// (`Io::key_strokes`, at most 64 waiting; auto-repeats are no strokes),
// then, unless a stroke's command is still pending, performs
// the commands of the next queued stroke that has a binding. While a widget
// is active nothing is queued and the queue is emptied. A platform that
// records no strokes gets the bindings whose exact modifier set is held and
// whose key was pressed performed at once, unless a key repeats in the
// frame.
void shortcuts_frame_step(Context& ctx);

// --- key-sequence detector -------------------------------------------------------

// Registers a sequence of at most 32 keys and the procedure it calls.
void register_cheat_code(Cheat_Code& detector, std::span<const Key> keys, std::function<void()> fn);
// Shifts one key press into the history and calls every sequence that the
// history now ends with.
void cheat_code_key_pressed(Cheat_Code& detector, Key key);

}  // namespace qui
