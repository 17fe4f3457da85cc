#pragma once
// The one piece of text being edited in a context. Only one text box or
// number field is edited at a time; its text lives here while it is active
// and is written back to the owner's string when editing ends.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qui {

struct Context;

struct Text_Edit_Undo_State {
    std::array<int64_t, 2> selection{};
    std::string text;
};

struct Text_Edit_State {
    Context* ctx = nullptr;
    uint64_t id = 0;  // the box being edited; 0 none
    std::string text;
    // [0] the caret (the end that moves), [1] the anchor; byte offsets on
    // rune starts or the end.
    std::array<int64_t, 2> selection{};
    int64_t up_index = 0, down_index = 0;  // caret targets of Up and Down
    int64_t line_start = 0, line_end = 0;  // the caret's line
    std::vector<Text_Edit_Undo_State> undo, redo;
    double last_input_time = 0;  // the caret blink restarts here
    double last_edit_time = 0;   // consecutive edits closer than 0.3 s form one undo step
    std::string* text_ptr = nullptr;  // the owner's string, written on commit
    // `Context::text_owner` when editing began: nonzero when `text_ptr` may
    // be freed while the box is not drawn (text_edit_release_owned).
    uint64_t owner = 0;
    uint64_t pending_number_edit = 0;  // a number widget that enters typed entry on its next draw
    std::string number_edit_text;
    bool error = false;  // the text was rejected; cleared by the next change
    double last_error_time = 0;
    std::array<int32_t, 2> scroll{};  // [0] horizontal scroll of a single-line box
    // Most bytes the text may grow to by insertion (0: no limit); the box
    // being edited sets it every frame. A longer text, as loaded, is kept:
    // only insertions are cut.
    int64_t max_bytes = 0;
    double limit_time = -1;  // when an insertion was last cut at the limit
};

}  // namespace qui
