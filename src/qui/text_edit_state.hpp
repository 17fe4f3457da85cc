#pragma once
// The one piece of text being edited in a context. Only one text box or
// number field is edited at a time; its text lives here while it is active
// and is written back into the string its box is handed in the frame the
// editing ends. A box that is not drawn in that frame reaches its string
// only through what owns it (`Text_Owner`), or not at all.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qui {

struct Context;

// Who owns the string a text box edits. `scope` says who may free it
// wholesale: 0 when it lives as long as the program, else a token the
// application gives an open document (a new one whenever the document's
// memory is replaced). `kind`, `object` and `index` name the string inside
// its scope for the application's writer (`Context::write_owned_text`): a
// node's id and which of its strings, say. Kind 0 names nothing.
struct Text_Owner {
    uint64_t scope = 0;
    uint64_t kind = 0;
    uint64_t object = 0;
    uint64_t index = 0;
    friend bool operator==(const Text_Owner&, const Text_Owner&) = default;
};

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
    // `Context::text_owner` when editing began. A box drawn under another
    // owner with the same id (a node freed and another made at its address)
    // does not continue this edit.
    Text_Owner owner;
    // The string kept by address, for an edit that ends in a frame its box
    // is not drawn: only one that outlives every frame (owner scope 0, or
    // the number text below). A document's string is never kept: it is
    // found again through `owner` (text_edit_finish).
    std::string* lasting_text = nullptr;
    // An edit that another box took the keyboard from in this frame before
    // its own box was drawn: the box writes it into the string it is handed
    // when it is drawn later in the frame; at the frame's end what is left
    // goes where text_edit_finish sends an edit.
    uint64_t leaving_id = 0;
    std::string leaving_text;
    Text_Owner leaving_owner;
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
