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

// Starts editing `text`, the string box `id` is handed this frame, tagged
// with `Context::text_owner`: all selected with the caret at the end, undo
// emptied. The edit of another box ends first: a string that outlives every
// frame takes its text now; any other waits for its box to be drawn later in
// this frame (text_edit_take_leaving), or ends at the frame's end.
void text_edit_enter(Context& ctx, Text_Edit_State& state, uint64_t id, std::string& text);
// Writes the state's text into `text`, the string the edited box is handed
// this frame, when they differ.
void text_edit_write(const Text_Edit_State& state, std::string& text);
// Ends the edit while its box is not drawn: the text goes into the string
// kept by address when that outlives every frame, else through
// `Context::write_owned_text` to the string its owner names, else nowhere
// (the owner is gone, or names nothing).
void text_edit_finish(Context& ctx);
// For box `id`, drawn with `text` after another box took the keyboard from
// it in this frame: its edit goes into `text` when the box is drawn under the
// owner the edit began with (true), else where text_edit_finish sends an
// edit (the id came back for another string).
bool text_edit_take_leaving(Context& ctx, uint64_t id, std::string& text);
// At the frame's end (end_frame_bookkeeping): an edit whose box did not keep
// the keyboard (it was not drawn), and one left by a box not drawn after
// another took the keyboard, end by text_edit_finish's rule.
void text_edit_end_frame(Context& ctx);
// Ends the editing of box `id` (when it is the one edited or active) without
// writing back: its string is gone.
void text_edit_release(Context& ctx, uint64_t id);
// The same for whatever edit is tagged with an owner scope other than 0 and
// `current` (the scope replaced its memory).
void text_edit_release_owned(Context& ctx, uint64_t current);

// While it lives, the boxes drawn are bound to the string `kind`, `object`
// and `index` name in the context's current owner scope (Text_Owner): an
// edit that ends where the box is not drawn reaches that string through the
// application's writer, and a box drawn with the same id under another name
// does not continue the edit.
class Text_Owner_Scope {
public:
    Text_Owner_Scope(Context& ctx, uint64_t kind, uint64_t object, uint64_t index = 0);
    ~Text_Owner_Scope();
    Text_Owner_Scope(const Text_Owner_Scope&) = delete;
    Text_Owner_Scope& operator=(const Text_Owner_Scope&) = delete;

private:
    Context& ctx_;
    Text_Owner saved_;
};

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
