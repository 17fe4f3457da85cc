#pragma once
// Commands performed this frame or recently. A command is marked performed
// by a key binding, a menu item, a button or code, and consumed once by its
// owner; an unconsumed performance is forgotten three frames later.

#include "qui/context.hpp"

#include <string_view>

namespace qui {

inline constexpr int64_t performed_frames = 3;

void perform_shortcut(Context& ctx, std::string_view command);
// True once per performance: the entry is consumed.
bool performed_shortcut(Context& ctx, std::string_view command);

// Run by the frame step at the start of every frame, after the frame counter
// has advanced: forgets old performances, then marks the commands of the
// bindings whose exact modifier set is held and whose key was pressed (not
// while a widget is active or a key is auto-repeating).
void shortcuts_frame_step(Context& ctx);

}  // namespace qui
