/*
 * Edits the text of one box at a time in a Text_Edit_State, which holds its own copy of the text,
 * a selection in byte offsets and the undo and redo stacks. Entering a box loads the copy, and key
 * strokes are looked up in a table and performed as commands on it. The text then goes back to the
 * box's string, or to a lasting string or the application's writer when the box is not there to
 * take it. An edit displaced by another box waits in a second slot until its box claims it or the
 * frame ends.
 */
#include "qui/widgets/text_edit.hpp"

#include "qui/clipboard.hpp"
#include "qui/text_util.hpp"

#include <algorithm>

namespace qui {

namespace {

// Measured from the previous edit, not from the start of the group, so steady typing with shorter
// pauses stays one undo step however long it runs.
constexpr double undo_group_seconds = 0.3;

constexpr Modifiers ctrl{Modifier_Key::Ctrl};
constexpr Modifiers shift{Modifier_Key::Shift};
constexpr Modifiers ctrl_shift{Modifier_Key::Ctrl, Modifier_Key::Shift};
constexpr Modifiers none{};

// UTF-8 bytes of the form 10xxxxxx, which never begin a rune; the caret must not stop in front of
// one.
bool is_continuation(uint8_t c) { return c >= 0x80 && c <= 0xBF; }
bool is_space(uint8_t c) { return c == 9 || c == 10 || c == 32; }

int64_t length(const Text_Edit_State& s) { return int64_t(s.text.size()); }

int64_t clamp_offset(const Text_Edit_State& s, int64_t i) { return std::clamp<int64_t>(i, 0, length(s)); }

// Keeps both ends inside the text, but does not move them to a rune start.
void clamp_selection(Text_Edit_State& s) {
    s.selection[0] = clamp_offset(s, s.selection[0]);
    s.selection[1] = clamp_offset(s, s.selection[1]);
}

// selection[0] is the caret that moves and selection[1] the anchor; either may be the larger, so
// ranges go through sel_lo and sel_hi.
bool has_selection(const Text_Edit_State& s) { return s.selection[0] != s.selection[1]; }
int64_t sel_lo(const Text_Edit_State& s) { return std::min(s.selection[0], s.selection[1]); }
int64_t sel_hi(const Text_Edit_State& s) { return std::max(s.selection[0], s.selection[1]); }

// Takes its ends in either order, so a caller can pass the caret and a target on either side of
// it. The undo check comes before the erase because it has to store the old text and selection.
void delete_range(Text_Edit_State& s, int64_t lo, int64_t hi) {
    lo = clamp_offset(s, lo), hi = clamp_offset(s, hi);
    if (hi < lo) std::swap(lo, hi);
    text_edit_check_undo(s);
    s.text.erase(size_t(lo), size_t(hi - lo));
    s.selection = {lo, lo};
}

void delete_selection(Text_Edit_State& s) { delete_range(s, sel_lo(s), sel_hi(s)); }

// Both ends land on the new caret, which drops the selection.
void move_to(Text_Edit_State& s, Text_Edit_Translation t) {
    const int64_t p = text_edit_translate_position(s, s.selection[0], t);
    s.selection = {p, p};
}

// The anchor stays put, so repeated calls grow or shrink the selection around it.
void select_to(Text_Edit_State& s, Text_Edit_Translation t) {
    s.selection[0] = text_edit_translate_position(s, s.selection[0], t);
}

}  // namespace

// Modifiers are matched exactly, which is why Shift+Backspace and the Ctrl+Shift deletions have
// rows of their own.
const std::array<Text_Edit_Key, 38> text_edit_keys = {{
    {{ctrl, Key::Z}, Text_Edit_Command::Undo},
    {{ctrl, Key::Y}, Text_Edit_Command::Redo},
    {{ctrl, Key::X}, Text_Edit_Command::Cut},
    {{shift, Key::Delete}, Text_Edit_Command::Cut},
    {{ctrl, Key::C}, Text_Edit_Command::Copy},
    {{ctrl, Key::Insert}, Text_Edit_Command::Copy},
    {{ctrl, Key::V}, Text_Edit_Command::Paste},
    {{shift, Key::Insert}, Text_Edit_Command::Paste},
    {{ctrl, Key::A}, Text_Edit_Command::Select_All},
    {{none, Key::Backspace}, Text_Edit_Command::Backspace},
    {{shift, Key::Backspace}, Text_Edit_Command::Backspace},
    {{none, Key::Delete}, Text_Edit_Command::Delete},
    {{ctrl, Key::Backspace}, Text_Edit_Command::Delete_Word_Left},
    {{ctrl_shift, Key::Backspace}, Text_Edit_Command::Delete_Word_Left},
    {{ctrl, Key::Delete}, Text_Edit_Command::Delete_Word_Right},
    {{ctrl_shift, Key::Delete}, Text_Edit_Command::Delete_Word_Right},
    {{none, Key::Return}, Text_Edit_Command::New_Line},
    {{none, Key::Kp_Enter}, Text_Edit_Command::New_Line},
    {{none, Key::Left}, Text_Edit_Command::Left},
    {{none, Key::Right}, Text_Edit_Command::Right},
    {{none, Key::Up}, Text_Edit_Command::Up},
    {{none, Key::Down}, Text_Edit_Command::Down},
    {{ctrl, Key::Left}, Text_Edit_Command::Word_Left},
    {{ctrl, Key::Right}, Text_Edit_Command::Word_Right},
    {{ctrl, Key::Home}, Text_Edit_Command::Text_Start},
    {{ctrl, Key::End}, Text_Edit_Command::Text_End},
    {{none, Key::Home}, Text_Edit_Command::Line_Start},
    {{none, Key::End}, Text_Edit_Command::Line_End},
    {{shift, Key::Left}, Text_Edit_Command::Select_Left},
    {{shift, Key::Right}, Text_Edit_Command::Select_Right},
    {{shift, Key::Up}, Text_Edit_Command::Select_Up},
    {{shift, Key::Down}, Text_Edit_Command::Select_Down},
    {{ctrl_shift, Key::Left}, Text_Edit_Command::Select_Word_Left},
    {{ctrl_shift, Key::Right}, Text_Edit_Command::Select_Word_Right},
    {{ctrl_shift, Key::Home}, Text_Edit_Command::Select_Text_Start},
    {{ctrl_shift, Key::End}, Text_Edit_Command::Select_Text_End},
    {{shift, Key::Home}, Text_Edit_Command::Select_Line_Start},
    {{shift, Key::End}, Text_Edit_Command::Select_Line_End},
}};

// ASCII space, tab, newline and punctuation, except the underscore (95). Bytes from 128 up count
// as word bytes, so "foo_bar" and accented words are crossed whole and a word move does not stop
// inside a rune.
bool is_non_word(uint8_t c) {
    return c == 9 || c == 10 || (c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
           (c >= 123 && c <= 126);
}

namespace {

// Where an edit goes when its box is not drawn to take it: into a string
// that outlives every frame, else through the application's writer to the
// string its owner names (which refuses when the owner is gone), else
// nowhere.
void write_unseen(Context& ctx, std::string* lasting, const Text_Owner& owner, const std::string& text) {
    if (lasting) {
        if (*lasting != text) *lasting = text;
    } else if (owner.kind != 0 && owner.scope != 0 && ctx.write_owned_text) {
        ctx.write_owned_text(ctx.write_owned_text_udata, owner, text);
    }
}

void clear_leaving(Text_Edit_State& state) {
    state.leaving_id = 0;
    state.leaving_text.clear();
    state.leaving_owner = {};
}

}  // namespace

// Begins an edit on `text`. Entering the same box for the same owner first writes the pending edit
// into `text`, so the reload below does not lose it. An edit from another box is either finished
// at once, when its string is lasting, or parked in the leaving slot.
void text_edit_enter(Context& ctx, Text_Edit_State& state, uint64_t id, std::string& text) {
    if (state.id == id && state.owner == ctx.text_owner) {
        text_edit_write(state, text);
    } else if (state.id != 0) {
        if (state.lasting_text) {
            text_edit_finish(ctx);
        } else {
            // Its box may still be drawn in this frame and take the text
            // into the string it is handed then.
            if (state.leaving_id != 0) write_unseen(ctx, nullptr, state.leaving_owner, state.leaving_text);
            // There is one leaving slot, so an edit already parked there was written out just
            // above before being replaced.
            state.leaving_id = state.id;
            state.leaving_text = std::move(state.text);
            state.leaving_owner = state.owner;
        }
    }
    state.id = id;
    state.text = text;
    // Selects everything with the caret at the end, so typing at once replaces the old text.
    state.selection = {length(state), 0};
    state.last_input_time = ctx.current_time;
    state.owner = ctx.text_owner;
    // The pointer is kept only for a string that outlives the frame; otherwise it stays null and
    // the edit is written back by owner.
    state.lasting_text = (ctx.text_owner.scope == 0 || &text == &state.number_edit_text) ? &text : nullptr;
    state.error = false;
    state.last_error_time = 0;
    state.scroll = {0, 0};
    state.limit_time = -1;
    state.undo.clear();
    state.redo.clear();
}

void text_edit_write(const Text_Edit_State& state, std::string& text) {
    if (text != state.text) text = state.text;
}

// Ends the current edit and keeps its text. The id is cleared before the write, so a writer that
// calls back into this function returns at once.
void text_edit_finish(Context& ctx) {
    Text_Edit_State& state = ctx.text_edit_state;
    if (state.id == 0) return;
    state.id = 0;
    write_unseen(ctx, state.lasting_text, state.owner, state.text);
    state.lasting_text = nullptr;
    state.owner = {};
}

// Called by a box to collect its own parked edit; true means `text` now holds it. If the same id
// now stands for another owner, the edit goes to the old owner through the writer and `text` is
// left alone. ctx.text_owner must therefore be set for the box before the call.
bool text_edit_take_leaving(Context& ctx, uint64_t id, std::string& text) {
    Text_Edit_State& state = ctx.text_edit_state;
    if (id == 0 || state.leaving_id != id) return false;
    const bool same_owner = state.leaving_owner == ctx.text_owner;
    if (same_owner)
        text.swap(state.leaving_text);
    else
        write_unseen(ctx, nullptr, state.leaving_owner, state.leaving_text);
    clear_leaving(state);
    return same_owner;
}

// Has to run after the frame's boxes are drawn: an edit still parked by then was not claimed and
// goes to its owner. The current edit is finished too once the active id has moved to something
// else.
void text_edit_end_frame(Context& ctx) {
    Text_Edit_State& state = ctx.text_edit_state;
    if (state.leaving_id != 0) {
        write_unseen(ctx, nullptr, state.leaving_owner, state.leaving_text);
        clear_leaving(state);
    }
    if (state.id != 0 && ctx.active_id != state.id) text_edit_finish(ctx);
}

// Drops the edit without writing it anywhere, unlike text_edit_finish, and takes the focus from
// the box.
void text_edit_release(Context& ctx, uint64_t id) {
    if (id == 0) return;
    Text_Edit_State& state = ctx.text_edit_state;
    if (state.id == id) {
        state.id = 0;
        state.lasting_text = nullptr;
        state.owner = {};
    }
    if (state.leaving_id == id) clear_leaving(state);
    if (ctx.active_id == id) ctx.active_id = 0;
}

// Discards edits whose owner belongs to a scope other than `current`. With current 7, an edit of
// scope 5 is dropped unwritten, while those of scope 7 and of scope 0, which have no owner scope,
// stay.
void text_edit_release_owned(Context& ctx, uint64_t current) {
    Text_Edit_State& state = ctx.text_edit_state;
    const auto replaced = [&](const Text_Owner& o) { return o.scope != 0 && o.scope != current; };
    if (state.leaving_id != 0 && replaced(state.leaving_owner)) clear_leaving(state);
    if (state.id != 0 && replaced(state.owner)) text_edit_release(ctx, state.id);
}

// Names the owner of the boxes drawn during this object's lifetime. The outer scope number carries
// over, and the destructor restores the previous owner, so these can nest.
Text_Owner_Scope::Text_Owner_Scope(Context& ctx, uint64_t kind, uint64_t object, uint64_t index)
    : ctx_(ctx), saved_(ctx.text_owner) {
    ctx.text_owner = {saved_.scope, kind, object, index};
}

Text_Owner_Scope::~Text_Owner_Scope() { ctx_.text_owner = saved_; }

// Must be called before the text changes. For edits at 1.0, 1.2 and 1.4 seconds after a pause,
// only the first stores a state, since the later gaps are 0.2; one at 1.8 stores another. A new
// edit also empties redo, whose states no longer follow from the text.
void text_edit_check_undo(Text_Edit_State& state) {
    const double now = state.ctx ? state.ctx->current_time : 0.0;
    state.redo.clear();
    if (now - state.last_edit_time > undo_group_seconds) state.undo.push_back({state.selection, state.text});
    state.last_edit_time = now;
}

// Serves both directions: undo passes (undo, redo) and redo passes them swapped. The present state
// goes onto `to` before the top of `from` replaces it, so each step can be reversed.
void text_edit_undo(Text_Edit_State& state, std::vector<Text_Edit_Undo_State>& from,
                    std::vector<Text_Edit_Undo_State>& to) {
    if (from.empty()) return;
    to.push_back({state.selection, state.text});
    Text_Edit_Undo_State top = std::move(from.back());
    from.pop_back();
    state.selection = top.selection;
    state.text = std::move(top.text);
    clamp_selection(state);
}

// Replaces the selection with `s`, or inserts at the caret when nothing is selected.
void text_edit_input_text_string(Text_Edit_State& state, std::string_view s) {
    if (s.empty()) return;
    clamp_selection(state);
    // The selected bytes will be replaced, so they count as free. With max_bytes 10, 8 bytes of
    // text and 3 selected, room is 10 - (8 - 3) = 5. It is negative when the text is already over
    // the limit, hence the clamp to 0 below.
    if (state.max_bytes > 0) {
        const int64_t room = state.max_bytes - (length(state) - (sel_hi(state) - sel_lo(state)));
        if (int64_t(s.size()) > room) {
            // Cut at a rune start: what fits goes in, the rest is left out
            // and the box says so.
            s = utf8_prefix(s, size_t(std::max<int64_t>(room, 0)));
            state.limit_time = state.ctx ? state.ctx->current_time : 0.0;
            state.last_error_time = state.limit_time;  // the border flashes the error colour
            // When nothing fits, the selection must survive, so this returns before it is deleted.
            if (s.empty()) return;
        }
    }
    if (has_selection(state)) delete_selection(state);
    // After a deletion just above, this falls at the same time and stores nothing, so replacing a
    // selection undoes in one step.
    text_edit_check_undo(state);
    const int64_t at = state.selection[0];
    state.text.insert(size_t(at), s);
    state.selection = {at + int64_t(s.size()), at + int64_t(s.size())};
}

// A selection is deleted whole whatever the translation; otherwise the span between the caret and
// the translated position goes.
void text_edit_delete_to(Text_Edit_State& state, Text_Edit_Translation translation) {
    clamp_selection(state);
    if (has_selection(state))
        delete_selection(state);
    else
        delete_range(state, state.selection[0], text_edit_translate_position(state, state.selection[0], translation));
}

// Returns where a caret at `start` would move, without changing the state. Each case may step
// outside the text, as Left does from 0 with -1, because the final clamp brings it back.
int64_t text_edit_translate_position(const Text_Edit_State& state, int64_t start, Text_Edit_Translation translation) {
    const std::string& t = state.text;
    const int64_t n = length(state);
    const auto at = [&](int64_t i) { return uint8_t(t[size_t(i)]); };
    start = std::clamp<int64_t>(start, 0, n);
    int64_t p = start;
    switch (translation) {
        case Text_Edit_Translation::Start: p = 0; break;
        case Text_Edit_Translation::End: p = n; break;
        // Steps over whole runes: in "aé", bytes 61 C3 A9, Left from 3 passes the continuation
        // byte at 2 and stops at 1, and Right from 1 stops at 3.
        case Text_Edit_Translation::Left:
            p = start - 1;
            while (p > 0 && is_continuation(at(p))) --p;
            break;
        case Text_Edit_Translation::Right:
            p = start + 1;
            while (p < n && is_continuation(at(p))) ++p;
            break;
        // Vertical and line moves depend on the layout, so they use the indices stored in the
        // state and ignore `start`; those must match the present caret.
        case Text_Edit_Translation::Up: p = state.up_index; break;
        case Text_Edit_Translation::Down: p = state.down_index; break;
        case Text_Edit_Translation::Line_Start: p = state.line_start; break;
        case Text_Edit_Translation::Line_End: p = state.line_end; break;
        // Skips spaces, then a run of one class. In "foo, bar", from 8 it stops at 5, before
        // "bar", and from 5 it skips the space and stops at 3, before the comma.
        case Text_Edit_Translation::Word_Left: {
            int64_t i = start - 1;
            while (i >= 0 && is_space(at(i))) --i;
            if (i >= 0) {
                const bool cls = is_non_word(at(i));
                while (i >= 0 && is_non_word(at(i)) == cls) --i;
            }
            p = i + 1;
            break;
        }
        // Stops at the end of a run, not at the next word's start: "foo bar" gives 3 from 0, then
        // 7. A space is itself a non-word byte, so a run starting with punctuation takes in the
        // spaces after it: "foo, bar" goes from 3 to 5.
        case Text_Edit_Translation::Word_Right: {
            int64_t i = start;
            while (i < n && is_space(at(i))) ++i;
            if (i < n) {
                const bool cls = is_non_word(at(i));
                while (i < n && is_non_word(at(i)) == cls) ++i;
            }
            p = i;
            break;
        }
    }
    return std::clamp<int64_t>(p, 0, n);
}

// Puts a star at each rune's first byte and a zero at its other bytes, so the length is unchanged
// and byte offsets into the real text still fit: "aé" becomes star, star, zero. The result may
// view `storage`, which must outlive it.
std::string_view handle_password_string(std::string_view text, Widget_Flags flags, std::string& storage) {
    if (!(flags & PASSWORD) || text.empty()) return text;
    storage.assign(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        if (!is_continuation(uint8_t(text[i]))) storage[i] = '*';
    return storage;
}

void text_edit_perform(Context& ctx, Text_Edit_State& s, Text_Edit_Command command, Widget_Flags flags) {
    using C = Text_Edit_Command;
    using T = Text_Edit_Translation;
    clamp_selection(s);
    switch (command) {
        case C::Undo: text_edit_undo(s, s.undo, s.redo); break;
        case C::Redo: text_edit_undo(s, s.redo, s.undo); break;
        case C::Copy:
        case C::Cut: {
            // Leaves before the deletion as well, so Cut in a password box neither copies nor
            // removes anything.
            if (flags & PASSWORD) break;
            // A view into s.text, so the clipboard has to be given it before Cut erases those
            // bytes.
            const std::string_view selected =
                std::string_view(s.text).substr(size_t(sel_lo(s)), size_t(sel_hi(s) - sel_lo(s)));
            if (ctx.io.set_clipboard) ctx.io.set_clipboard(ctx.io.udata, selected);
            if (command == C::Cut) delete_selection(s);
            break;
        }
        // Goes through the same path as typing, so it replaces the selection and obeys max_bytes;
        // clipboard content that is not text is ignored.
        case C::Paste: {
            const Clipboard_Value v = get_clipboard(ctx);
            if (v.type == CLIPBOARD_TEXT)
                text_edit_input_text_string(
                    s, std::string_view(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size()));
            break;
        }
        case C::Select_All: s.selection = {length(s), 0}; break;
        case C::Backspace: text_edit_delete_to(s, T::Left); break;
        case C::Delete: text_edit_delete_to(s, T::Right); break;
        case C::Delete_Word_Left: text_edit_delete_to(s, T::Word_Left); break;
        case C::Delete_Word_Right: text_edit_delete_to(s, T::Word_Right); break;
        case C::New_Line: text_edit_input_text_string(s, "\n"); break;
        case C::Left:
        case C::Right:
            // With a selection the arrow only collapses it to the edge on that side: for 2 to 5,
            // Left gives 2 and Right gives 5.
            if (has_selection(s)) {
                const int64_t p = command == C::Left ? sel_lo(s) : sel_hi(s);
                s.selection = {p, p};
            } else {
                move_to(s, command == C::Left ? T::Left : T::Right);
            }
            break;
        case C::Up: move_to(s, T::Up); break;
        case C::Down: move_to(s, T::Down); break;
        case C::Word_Left: move_to(s, T::Word_Left); break;
        case C::Word_Right: move_to(s, T::Word_Right); break;
        case C::Text_Start: move_to(s, T::Start); break;
        case C::Text_End: move_to(s, T::End); break;
        case C::Line_Start: move_to(s, T::Line_Start); break;
        case C::Line_End: move_to(s, T::Line_End); break;
        case C::Select_Left: select_to(s, T::Left); break;
        case C::Select_Right: select_to(s, T::Right); break;
        case C::Select_Up: select_to(s, T::Up); break;
        case C::Select_Down: select_to(s, T::Down); break;
        case C::Select_Word_Left: select_to(s, T::Word_Left); break;
        case C::Select_Word_Right: select_to(s, T::Word_Right); break;
        case C::Select_Text_Start: select_to(s, T::Start); break;
        case C::Select_Text_End: select_to(s, T::End); break;
        case C::Select_Line_Start: select_to(s, T::Line_Start); break;
        case C::Select_Line_End: select_to(s, T::Line_End); break;
    }
}

namespace {

// Whether a matching row acts in this kind of box. Commands in the multiline set need MULTILINE,
// and New_Line is also refused under ENTER_SUBMITS, so Enter adds no line break there.
bool applies(const Text_Edit_Key& k, Widget_Flags flags) {
    if (multiline_commands.empty()) init_multiline_commands();
    if (multiline_commands.contains(int64_t(k.command)) && !(flags & MULTILINE)) return false;
    return !(k.command == Text_Edit_Command::New_Line && (flags & ENTER_SUBMITS));
}

}  // namespace

// Performs every matching key pressed in this frame, in table order rather than in the order
// pressed: Backspace and Left together delete first and then move.
void text_edit_dispatch_keys(Context& ctx, Text_Edit_State& state, Widget_Flags flags) {
    const Io& io = ctx.io;
    for (const Text_Edit_Key& k : text_edit_keys)
        if (k.stroke.modifiers == io.modifiers && io.key_pressed.has(k.stroke.key) && applies(k, flags))
            text_edit_perform(ctx, state, k.command, flags);
}

// Handles one given stroke, so the caller decides the order. No stroke appears twice in the table,
// so at most one command runs.
void text_edit_dispatch_stroke(Context& ctx, Text_Edit_State& state, Key_Stroke stroke, Widget_Flags flags) {
    for (const Text_Edit_Key& k : text_edit_keys)
        if (k.stroke == stroke && applies(k, flags)) text_edit_perform(ctx, state, k.command, flags);
}

}  // namespace qui
