// The windows that show a hovered group's comment, edit a group's comment
// (with a confirm button beside it) and edit a note's text.

#include "main/editor/graph_editor/graph_editor_internal.hpp"
#include "main/editor/graph_editor/graph_menus.hpp"
#include "qui/composite/owned_state.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>

namespace qui_graph_graph {

using qui::Rect;

namespace {

// The shared flags leave the size to the content: each window here that uses them passes {0, 0} as
// its size and relies on AUTO_SIZE.
constexpr qui::Window_Flags comment_window_flags = qui::NO_TITLE | qui::AUTO_SIZE | qui::NO_CLOSE | qui::NO_MOVE;

// Returns a view into the caller's string, so the result must be copied before that string changes
// or dies. Text made only of blanks gives an empty view.
std::string_view trimmed(std::string_view t) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

// Draws nothing without a hovered group. Placement has to come first, because it yields both the
// width used by the layout and the side that decides where the arrow goes.
void comment_display(qui::Context& ctx, Graph_Editor_State& s) {
    graph::Group* group = s.hovered_comment_group;
    if (!group) return;
    const qui::Style& st = ctx.style;
    const auto [width, below] = position_and_size_node_comment_window(ctx, s, s.canvas_rect, "#group_comment", *group, true);
    qui::push_color(ctx, qui::Color_Id::Background, st.color(qui::Color_Id::Background3));
    const qui::Window_Flags flags = comment_window_flags | qui::NO_PADDING | (below ? qui::ARROW_TOP : qui::ARROW_BOTTOM);
    if (qui::begin_window(ctx, "#group_comment", {0, 0}, {0, 0}, flags)) {
        // The width is in window pixels while layout units are scaled by the style, so it is
        // divided back: 300 pixels at scale 1.5 become 200 units. The floor of 0.01 keeps a zero
        // scale from dividing by zero.
        qui::layout(ctx, {qui::Unit(int32_t(std::lround(width / std::max(st.scale, 0.01))))},
                    {qui::Unit(qui::Size_Id::Height)});
        Rect cell = qui::layout_next(ctx, true);
        const int32_t pad_x = st.size(qui::Size_Id::Padding_X), pad_y = st.size(qui::Size_Id::Padding_Y);
        // The window has NO_PADDING, so the padding is cut out of the cell by hand. The clamp
        // stops a small cell from going negative: height 10 with padding 8 gives 0, not -6.
        cell = {cell.x + pad_x, cell.y + pad_y, std::max(cell.w - 2 * pad_x, 0), std::max(cell.h - 2 * pad_y, 0)};
        qui::push_layout(ctx, cell);
        qui::layout(ctx, {qui::Unit(0)}, {});
        qui::text(ctx, group->comment, qui::Font_Id::Font);
        qui::pop_layout(ctx);
        qui::end_window(ctx);
    }
    // Popped outside the if, since the colour was pushed before begin_window and must come off
    // even when the window is not shown.
    qui::pop_color(ctx);
}

// Edits s.comment_text, a copy, and writes it to the group only at the end. A commit comes from
// the confirm button, from Enter in the box or from the box losing focus.
void comment_editor(qui::Context& ctx, Graph_Editor_State& s) {
    const qui::Style& st = ctx.style;
    const uint64_t editor_id = qui::get_id_string(ctx, "#set_group_comment");
    const bool starting = s.edit_comment_request && s.comment_group;
    if (starting) {
        // Looked up with flags 0 rather than NO_CREATE so that the window exists on its first use,
        // as the result is dereferenced at once.
        qui::Window& w = *qui::get_window_by_id(ctx, editor_id, 0);
        w.open = true;
        w.popup = true;
        s.comment_text = s.comment_group->comment;
    }
    // Placed only while open: looking the window up by itself would make it.
    qui::Window* editor = qui::get_window_by_id(ctx, editor_id, qui::NO_CREATE);
    // A deleted group's editor closes with nothing to commit.
    if (editor && editor->open && !s.comment_group) editor->open = false;
    int32_t width = 0;
    if (editor && editor->open && s.comment_group)
        width = position_and_size_node_comment_window(ctx, s, s.canvas_rect, "#set_group_comment", *s.comment_group, false)
                    .first;
    bool submit = false;
    // The button window is placed from the editor's rectangle, just past its right edge: x 100,
    // width 200 and spacing 8 put it at 308. It runs before the editor, so a click is already in
    // submit when the text is committed.
    if (editor && editor->open && s.comment_group) {
        qui::Window& buttons = *qui::get_window_by_id(ctx, qui::get_id_string(ctx, "#submit_buttons"), 0);
        buttons.rect.x = editor->rect.x + editor->rect.w + st.size(qui::Size_Id::Spacing_X);
        buttons.rect.y = editor->rect.y + std::max(int32_t(std::lround(4 * st.scale)), 1);
        buttons.z_index = 16'777'215;
        if (qui::begin_window(ctx, "#submit_buttons", {buttons.rect.x, buttons.rect.y}, {0, 0},
                              comment_window_flags | qui::NO_PADDING)) {
            qui::layout(ctx, {qui::Unit(22)}, {qui::Unit(22)});
            const qui::Widget_Result r = qui::button_accent(ctx, "###submit_comment", "check_comment", qui::HAND_CURSOR);
            submit = (r & qui::ACTIVATED) != 0;
            qui::end_window(ctx);
        }
    }
    if (qui::begin_window(ctx, "#set_group_comment", {0, 0}, {0, 0}, comment_window_flags | qui::NO_PADDING | qui::POPUP | qui::NO_CREATE)) {
        qui::layout(ctx, {qui::Unit(int32_t(std::lround(width / std::max(st.scale, 0.01))))},
                    {qui::Unit(qui::Size_Id::Height)});
        qui::push_color(ctx, qui::Color_Id::Widget, st.color(qui::Color_Id::Background3));
        // The id comes from the address of the string, so it can be compared with ctx.active_id
        // and made active before the text box itself runs.
        const uint64_t box_id = qui::get_id_ptr(ctx, &s.comment_text);
        if (starting) {
            ctx.active_id = box_id;
            ctx.updated_active = true;
        }
        const qui::Widget_Result r = qui::textbox(ctx, s.comment_text, {}, qui::LIVE_UPDATE);
        const bool entered = (r & qui::SUBMITTED) != 0;
        // Three cases: the opening frame skips the focus test, a box that is no longer active
        // closes the editor and commits, and a box still active commits only when submitted.
        if (starting) {
            submit = submit || entered;
        } else if (ctx.active_id != box_id) {
            // The top of the window stack is the editor only between its begin_window and
            // end_window.
            ctx.window_stack.back()->open = false;
            submit = true;
        } else {
            submit = submit || entered;
        }
        qui::pop_color(ctx);
        qui::end_window(ctx);
    }
    if (submit && s.comment_group) s.comment_group->comment = std::string(trimmed(s.comment_text));
}

// Kept by the context between frames; 0 means that no text box is remembered.
struct Note_Box {
    uint64_t id = 0;
};

void note_editor(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    // The edited note is only compared by address with the graph's notes until a match is found,
    // so a pointer to a deleted note is not followed.
    graph::Note* note = nullptr;
    for (const auto& n : g.notes)
        if (n.get() == s.edited_note && n) note = n.get();
    // The text box of the note last edited, by id: its string may be gone.
    uint64_t& last_box = qui::get_owned_state<Note_Box>(ctx, qui::get_id_string(ctx, "#note_box")).id;
    if (!note) {
        // A deleted note's editor must not keep editing its text: the box
        // would write into the freed string when it next commits.
        const uint64_t id = qui::get_id_string(ctx, "Edit Note");
        if (qui::Window* w = qui::get_window_by_id(ctx, id, qui::NO_CREATE)) w->open = false;
        qui::text_edit_release(ctx, last_box);
        last_box = 0;
        s.edit_note_request = false;
        return;
    }
    const qui::Style& st = ctx.style;
    const int32_t w = int32_t(std::lround(450 * st.scale)), h = int32_t(std::lround(400 * st.scale));
    const std::array<int32_t, 2> m = ctx.io.mouse_pos;
    // Centres the window on the mouse. With a width of 450 the offset is -449 / 2 = -224, so a
    // mouse at x 600 gives 376.
    const std::array<int32_t, 2> pos{m[0] + (1 - w) / 2, m[1] + (1 - h) / 2};
    if (s.edit_note_request) {
        qui::Window* win = qui::open_popup(ctx, "Edit Note");
        if (win) win->rect = {pos[0], pos[1], w, h};
    }
    qui::push_size(ctx, qui::Size_Id::Content_Padding_X, qui::Unit(0));
    qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, qui::Unit(0));
    if (qui::begin_window(ctx, "Edit Note", pos, {w, h}, qui::POPUP | qui::NO_CREATE | qui::RESIZABLE)) {
        qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)});
        qui::push_font(ctx, qui::Font_Id::Font, st.fonts[size_t(qui::Font_Id::Font_Mono)]);
        const uint64_t box_id = qui::get_id_ptr(ctx, &note->text);
        // Remembered while the note is alive, so that the branch above can release the box by id
        // once the note is gone.
        last_box = box_id;
        if (s.edit_note_request) {
            ctx.active_id = box_id;
            ctx.updated_active = true;
        }
        // Unlike the group comment, the note's own string is edited in place and there is no
        // commit step afterwards.
        qui::textbox(ctx, note->text, {}, qui::MULTILINE | qui::LIVE_UPDATE);
        qui::pop_font(ctx);
        qui::end_window(ctx);
    }
    qui::pop_size(ctx);
    qui::pop_size(ctx);
    s.edit_note_request = false;
}

}  // namespace

// comment_editor leaves edit_comment_request set and menus_pass clears it after this call, whereas
// note_editor clears its own request.
void detail::comment_and_note_windows(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    comment_display(ctx, s);
    comment_editor(ctx, s);
    note_editor(ctx, s, g);
}

}  // namespace qui_graph_graph
