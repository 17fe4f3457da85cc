#pragma once
// The way from a menu into the submenu it has open. A hand heading for an
// entry of the submenu crosses the menu's other entries on its way; they
// must neither take the pointer nor switch or close the submenu, on slow
// frames as on fast ones. The menu keeps which submenu it has open and the
// entry it hangs from (`menu_aim_submenu`, called by the entry each frame);
// each frame, when the menu is begun, `menu_aim_judge` follows the whole
// path the pointer took since the last frame (`Io::mouse_path`), each
// position against the one before it:
// - on the entry: a way into the submenu may start from there;
// - inside the submenu: it has arrived;
// - elsewhere, after the entry or while crossing: still on its way while
//   it lies inside the triangle from the position before it to the
//   submenu's near edge (lengthened by a row at either end), or past that
//   edge beside the submenu, and the crossing has not rested: one that
//   makes no way for `menu_aim_rest` seconds, told by the events' own
//   times (by the frame clock in a frame that took no move), ends there.
// A path that leaves the way is off it until it comes back to the entry,
// and a button press or release ends a crossing: a click acts where it
// lands. While crossing, nothing in the menu is under the pointer
// (`menu_aim_crossing`), so a slow frame that sees the pointer over a
// sibling entry on the way acts as the fast frames before and after it.

#include "qui/context.hpp"

namespace qui {

inline constexpr double menu_aim_rest = 0.4;

// Judges this frame's path for `menu`, a menu window being begun.
void menu_aim_judge(Context& ctx, Window& menu);
// The pointer is on its way from `menu` into its submenu in this frame.
bool menu_aim_crossing(const Context& ctx, const Window& menu);
// A submenu entry of `menu` says whether its window (`submenu`, hanging
// from `entry`) stays open this frame.
void menu_aim_submenu(Context& ctx, Window& menu, uint64_t submenu, Rect entry, bool open);

}  // namespace qui
