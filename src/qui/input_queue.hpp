#pragma once
// The toolkit's input queue. A platform puts the window system's events
// into `Io::input_queue` as they come (`queue_input`, `queue_text`); each
// frame then takes them in order into the frame's input state
// (`take_input`) and stops before the first event that would change what
// the frame has already seen change:
// - a button event after a button changed (a press and its release, a
//   second press), after a key or text, or after a wheel step;
// - a move or a wheel step after a button changed (a press and a release
//   are seen where they happened);
// - a move after a wheel step (the wheel scrolls what was under the
//   pointer when it turned);
// - a key's down or up after that key went down or up (a key down and its
//   up, the same key twice), or after a button changed; a key-down when
//   the frame's strokes are full;
// - text after a button changed;
// - a button event away from where the pointer was at the pass's start:
//   the pointer goes there and the button follows in the next pass, so
//   hover is settled at its place first.
// Auto-repeats of a held key are no change and never stop a pass. Whatever
// is left is taken by the next frame, which the platform runs without
// waiting (`input_pending`). So a press, its moves and its release that
// all reach one slow frame act as they would have one per frame, a
// double-click is counted by the events' own times, and keys keep their
// order relative to clicks. Nested frames take from the same queue: every
// event is taken by exactly one frame.

#include "qui/context.hpp"

#include <string_view>

namespace qui {

void queue_input(Io& io, const Queued_Input& e);
// Typed text (UTF-8, invalid bytes become U+FFFD) as one event.
void queue_text(Io& io, std::string_view utf8, double time);
void queue_text(Io& io, std::u32string_view text, double time);

// Events are waiting for a frame.
inline bool input_pending(const Io& io) { return io.input_queue.next < io.input_queue.events.size(); }

// Takes the next events into the frame's input state (see above); true
// when the pass took an event or moved the pointer to a held one.
bool take_input(Context& ctx);

// A button goes up (Left is Middle while an Alt+Left emulates it). Also for
// releases the window system never reported.
void release_mouse_button(Context& ctx, Mouse_Button b);

// The modifier a key is, if any.
std::optional<Modifier_Key> modifier_of(Key k);

}  // namespace qui
