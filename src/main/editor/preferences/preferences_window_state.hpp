#pragma once
// What the Preferences window keeps between frames beside the preference
// values it edits in place.

#include "main/shell/window.hpp"
#include "qui/types.hpp"

#include <string>
#include <unordered_map>

namespace pyrelith {

struct User_Variable;

struct Preferences_Window_State {
    // The title-bar search box; it filters the shortcut list and the
    // viewport quality rows (the box itself shows only with the shortcuts).
    std::string search_text;
    // A preference that only takes effect after a restart was changed.
    bool restart_required = false;
    // The command whose new key stroke the "add_shortcut" popup records.
    std::string pending_shortcut;
    // A stroke pressed there that another command holds (`held_by`): the
    // popup asks before it takes the stroke from that command.
    qui::Key_Stroke held_stroke;
    std::string held_by;
    // Why the last user-variable name typed was not taken; empty when it was.
    std::string variable_name_refusal;
    // The last name taken for each variable (by its address, which the list
    // keeps), so that a refused name typed into a box can be put back.
    std::unordered_map<const User_Variable*, std::string> accepted_names;
    // A UI scale (percent) chosen this frame, applied after the window.
    double pending_ui_scale = 0;
    // The swap-interval call the "Vsync" row uses (null: the window system's).
    Swap_Interval_Call swap_interval_call = nullptr;
};

}  // namespace pyrelith
