#pragma once
// Text-edit commands that only a multi-line text box performs: a single-line
// box skips a key stroke bound to one of them, and the next binding of the
// same stroke is tried.

#include <cstdint>
#include <unordered_set>

namespace qui {

// Command codes of the text box's key table with a meaning only across lines.
inline constexpr int64_t TEXT_COMMAND_NEWLINE = 10;          // Return, keypad Enter: insert "\n"
inline constexpr int64_t TEXT_COMMAND_LINE_UP = 13;          // Up: caret to the line above
inline constexpr int64_t TEXT_COMMAND_LINE_DOWN = 14;        // Down: caret to the line below
inline constexpr int64_t TEXT_COMMAND_SELECT_LINE_UP = 23;   // Shift+Up: same, keeping the anchor
inline constexpr int64_t TEXT_COMMAND_SELECT_LINE_DOWN = 24; // Shift+Down

// The five commands above. Built once by `init_multiline_commands` at
// start-up, read-only afterwards.
extern std::unordered_set<int64_t> multiline_commands;
void init_multiline_commands();

}  // namespace qui
