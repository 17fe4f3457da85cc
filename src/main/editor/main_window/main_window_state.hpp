#pragma once
// What the main window keeps between frames beside the `App` fields the
// other areas read: the fullscreen section, the two most recently active
// nodes, the measured width of the recent-projects submenu, the input
// flash's counters and the reused per-frame lists of the menu bar.

#include "qui/types.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pyrelith {

// Which section fills the editor area.
enum class Fullscreen_Panel : int64_t { None = 0, Graph = 1, Parameters = 2, Viewport = 3, Timeline = 4 };

// The menu titles drawn this frame, in order, and the one under the mouse.
// Menus whose titles do not fit the strip are gathered, in their order,
// under one overflow title drawn after the others (`menu_overflow_title`).
struct Menu_Bar {
    std::vector<std::string_view> titles;  // cleared every frame; keeps its storage
    std::string_view hovered;
    int32_t titles_end = 0;  // right edge of the last title (window pixels)
    size_t hidden = 0;       // menus under the overflow title this frame (the last ones)
};

// One key stroke of the input-feedback history.
struct Input_Feedback_Entry {
    qui::Key_Stroke key_stroke;
    std::string key_text;  // "Ctrl+S", made when the stroke is recorded
    double time = 0;
    std::string command;  // the bound command; empty when the stroke is unbound
};
inline constexpr size_t input_feedback_history = 6;

// The recent-projects submenu as it last showed: the paths it was made
// for (newest first) and the room its entries had, each entry's label (the
// name, told apart from names alike, cut in the middle to fit) and the
// menu's width. Labels are made again only when the paths or the room change.
struct Recent_Projects_Menu {
    std::vector<std::string> paths;
    int32_t room = 0;
    std::vector<std::string> labels;
    int32_t width = 0;
};

struct Main_Window_State {
    Fullscreen_Panel fullscreen_panel = Fullscreen_Panel::None;
    // The active node seen last and the one before it ("switch-to-previous-node").
    uint64_t active_id = 0;
    uint64_t prev_active_id = 0;
    Recent_Projects_Menu recent_projects;
    // The input flash: presses counted while it is on, and the last press time.
    int64_t flash_tick = 0;
    double last_input_time = 0;
    // Newest first.
    std::array<Input_Feedback_Entry, input_feedback_history> feedback{};
    size_t feedback_count = 0;
    Menu_Bar menu_bar;
    // The title the window system shows (task bar), set when it changes;
    // the scratch copy is composed every frame without allocating.
    std::string system_title, system_title_next;
    // Whether an executable updater is beside the program, looked at again
    // every few seconds while an update is offered (toolkit time).
    bool updater_present = false;
    double updater_checked_time = -1e300;
};

}  // namespace pyrelith
