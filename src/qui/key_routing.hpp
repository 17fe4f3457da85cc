#pragma once
// One owner for each key of a frame. A key pressed goes to the innermost
// that wants it, decided once when the frame starts from what the last
// frame asked for (`Key_Routes`):
//   1. the widget holding the keyboard (`claim_keyboard`): an edit in
//      progress takes what types or edits text, Escape, Return and Tab; a
//      key capture takes every stroke; a focused element Tab and Escape;
//   2. the open popup on top that asked for the key (`claim_popup_keys`:
//      menus and popups Escape, lists their arrows and Return, a dialog
//      Escape and Return);
//   3. the window under the pointer, for Escape alone, when it has a close
//      button (`claim_escape_closes`);
//   4. the key bindings (shortcuts.hpp). A bound stroke that passes an edit
//      in progress on to them ends that edit, committed, in this frame: the
//      program's commands act while a field has the keyboard.
// A key of a widget that holds the mouse goes nowhere. Each consumer asks
// for its own keys here, so a key taken is taken once: Escape that ends an
// edit neither closes a menu, nor the window under the pointer, nor
// performs a command bound to it.

#include "qui/context.hpp"

#include <optional>

namespace qui {

// Routes the keys of the frame (run by the frame step after the input was
// taken and the window under the pointer found, before the key bindings).
void route_keys(Context& ctx);
// At the frame's end: an edit asked to end that no box ended lets go of
// the keyboard, and what this frame asked for replaces the last frame's.
void key_routes_end_frame(Context& ctx);

Key_Owner key_owner(const Context& ctx, Key key);

// The widget `id`, holding the keyboard, asks for the keys of the next
// frame (every frame it holds it).
void claim_keyboard(Context& ctx, uint64_t id, Keyboard_Use use, Widget_Flags flags = 0);
// The open popup `w` asks for `keys` pressed alone.
void claim_popup_keys(Context& ctx, const Window& w, Key_Set keys);
// Escape alone closes the window `w` while the pointer is over it and
// nothing nearer takes the key.
void claim_escape_closes(Context& ctx, const Window& w);

// Whether `key`, pressed this frame (with exactly `mods` held, when given),
// is the edit's of widget `id` (peeking: a widget that acts on the key and
// reports it reads it as often as it likes).
bool edit_key(const Context& ctx, uint64_t id, Key key, std::optional<Modifiers> mods = std::nullopt);
// The same with exactly `mods`, taken once: true for the first asker only.
bool take_edit_key(Context& ctx, uint64_t id, Key key, Modifiers mods);
// `key` alone, for the popup of the current window (the last begun).
bool take_popup_key(Context& ctx, Key key);
bool popup_key(const Context& ctx, Key key);
// Escape alone for the window `w`, taken.
bool take_window_escape(Context& ctx, const Window& w);
// `key` with exactly `mods`, for whoever acts on keys the bindings leave
// (a panel's own Delete or arrows): true when no widget, popup or window
// nearer took it.
bool free_key(const Context& ctx, Key key, Modifiers mods = {});
// The first stroke of this frame that went to widget `id`.
std::optional<Key_Stroke> edit_stroke(const Context& ctx, uint64_t id);

// Whether the edit of widget `id` is to end, committed, in this frame
// (a command's stroke passed it, or the program's window closes).
bool edit_ending(const Context& ctx, uint64_t id);
// Asks the edit in progress to end, committed, in the next frame drawn
// (the program's window closes: what was typed is kept).
void end_edit(Context& ctx);
// Whether a text edit held the keyboard when the last frame ended (what was
// typed there is not yet the value it edits).
bool edit_in_progress(const Context& ctx);

// Whether the widget holding the keyboard with `use` and `flags` takes the
// stroke; `typed` when the stroke typed text.
bool keyboard_takes(Keyboard_Use use, Widget_Flags flags, Key_Stroke stroke, bool typed);

}  // namespace qui
