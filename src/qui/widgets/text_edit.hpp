#pragma once
// Editing the context's one piece of text: entering and committing, insert
// and delete, caret and selection moves by rune, word and line, the
// clipboard commands, and undo/redo with time-based grouping (edits less
// than 0.3 s apart form one step). The key table maps strokes to commands;
// the text box runs it once per frame while it is active.

#include "qui/context.hpp"
#include "qui/text_commands.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qui {

enum class Text_Edit_Translation : uint8_t {
    Start, End, Left, Right, Up, Down, Word_Left, Word_Right, Line_Start, Line_End,
};

enum class Text_Edit_Command : uint8_t {
    Undo, Redo, Cut, Copy, Paste, Select_All, Backspace, Delete, Delete_Word_Left, Delete_Word_Right, New_Line,
    Left, Right, Up, Down, Word_Left, Word_Right, Text_Start, Text_End, Line_Start, Line_End, Select_Left,
    Select_Right, Select_Up, Select_Down, Select_Word_Left, Select_Word_Right, Select_Text_Start, Select_Text_End,
    Select_Line_Start, Select_Line_End,
};
static_assert(int64_t(Text_Edit_Command::New_Line) == TEXT_COMMAND_NEWLINE &&
              int64_t(Text_Edit_Command::Up) == TEXT_COMMAND_LINE_UP &&
              int64_t(Text_Edit_Command::Down) == TEXT_COMMAND_LINE_DOWN &&
              int64_t(Text_Edit_Command::Select_Up) == TEXT_COMMAND_SELECT_LINE_UP &&
              int64_t(Text_Edit_Command::Select_Down) == TEXT_COMMAND_SELECT_LINE_DOWN);

struct Text_Edit_Key {
    Key_Stroke stroke;
    Text_Edit_Command command;
};
// Scanned in order; several entries may apply in one frame.
extern const std::array<Text_Edit_Key, 38> text_edit_keys;

// Tab, line feed and ASCII punctuation (including space).
bool is_non_word(uint8_t c);

// Starts editing `*text_ptr` for box `id` (committing another box first):
// all selected with the caret at the end, undo emptied.
void text_edit_enter(Context& ctx, Text_Edit_State& state, uint64_t id, std::string* text_ptr);
// Writes the state's text to the owner's string when it differs.
void text_edit_update_text_ptr(Text_Edit_State& state);
// Ends the editing of box `id` (when it is the one edited or active) without
// writing back: its string is gone, and committing the pending text later
// (when another box takes the keyboard) would write into freed memory.
void text_edit_release(Context& ctx, uint64_t id);
// The same for whatever box is edited, when its text was tagged with an
// owner other than 0 and `current` (the owner replaced its memory).
void text_edit_release_owned(Context& ctx, uint64_t current);
// Before every change: empties redo; snapshots for undo unless the last
// edit was less than 0.3 s ago.
void text_edit_check_undo(Text_Edit_State& state);
// Undo (undo -> redo) or redo (redo -> undo); nothing when `from` is empty.
void text_edit_undo(Text_Edit_State& state, std::vector<Text_Edit_Undo_State>& from,
                    std::vector<Text_Edit_Undo_State>& to);
// Replaces the selection (if any) with `s`; the caret ends after it.
void text_edit_input_text_string(Text_Edit_State& state, std::string_view s);
// Deletes the selection, or from the caret to its translated position.
void text_edit_delete_to(Text_Edit_State& state, Text_Edit_Translation translation);
// A byte offset in [0, length].
int64_t text_edit_translate_position(const Text_Edit_State& state, int64_t start, Text_Edit_Translation translation);
// With PASSWORD and a non-empty text: "*" at every rune start and a zero
// byte at every continuation byte, built in `storage`; else the text.
std::string_view handle_password_string(std::string_view text, Widget_Flags flags, std::string& storage);

// Runs one command. In PASSWORD boxes Copy and Cut do nothing: a password
// never reaches the system clipboard.
void text_edit_perform(Context& ctx, Text_Edit_State& state, Text_Edit_Command command, Widget_Flags flags);
// The key table over this frame's pressed keys (auto-repeats included):
// multi-line commands only in MULTILINE boxes, New_Line not with ENTER_SUBMITS.
// Each key acts once however often it was pressed; for platforms that do
// not record `Io::input_events`.
void text_edit_dispatch_keys(Context& ctx, Text_Edit_State& state, Widget_Flags flags);
// The key table for one key press with the modifiers held at the time.
void text_edit_dispatch_stroke(Context& ctx, Text_Edit_State& state, Key_Stroke stroke, Widget_Flags flags);

}  // namespace qui
