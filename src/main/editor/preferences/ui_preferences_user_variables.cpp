// The User Variables section: the name and value pairs export file paths
// use as "$(name)". Rows are edited in place, dragged into another order
// and deleted; a name the preferences file could not give back as typed is
// refused, and the section says why.

#include "main/editor/preferences/ui_preferences.hpp"
#include "qui/composite/reorderable.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/formatted_text.hpp"
#include "qui/widgets/textbox.hpp"

#include <algorithm>
#include <iterator>

namespace pyrelith {

using namespace qui;

namespace {

// Edits the list of user variables in a fixed order each frame: draw the rows, move a dragged one,
// check changed names, then erase a deleted one. Names are typed straight into the variables, and
// `accepted_names` holds the last good name of each, to restore when a new one is refused. That
// map is keyed by the variable's address, which works because a std::list keeps its elements in
// place while others are added, moved or erased. Names are compared with only A to Z folded to
// lower case.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The size test must come first, as this std::equal reads as many characters of `b` as `a` has.
// "Fire" equals "FIRE", while letters outside ASCII must match byte for byte.
bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Fixed text in the next cell widened into the spacing around it, so that
// "$(" and ") =" sit close to the boxes.
void unspaced_label(Context& ctx, std::string_view text, Widget_Flags align) {
    // Takes the cell, widens it and pushes it back, so the next `layout_next` returns the wider
    // one. With a spacing of 4 it grows by 8 pixels on each side.
    Rect r = layout_next(ctx, true);
    const int32_t sx = ctx.style.size(Size_Id::Spacing_X);
    r.x -= 2 * sx;
    r.w += 4 * sx;
    layout_push_next(ctx, r);
    draw_widget_text_color(ctx, layout_next(ctx, true), text, ctx.style.color(Color_Id::Text_Dim), Font_Id::Font,
                           NO_TRUNCATE | align);
}

// The toolkit's text editor must not keep writing into a variable that goes.
void forget_edit(Context& ctx, const User_Variable& v) {
    // Compares addresses, not text, so it must run while the variable still exists.
    Text_Edit_State& st = ctx.text_edit_state;
    if (st.lasting_text == &v.name || st.lasting_text == &v.value) {
        st.lasting_text = nullptr;
        st.id = 0;
        if (ctx.active_id != 0) ctx.active_id = 0;
    }
}

}  // namespace

// Returns an empty string when the name can be taken, otherwise the reason from the first rule it
// breaks. `self` is the variable being named, left out by address so that it does not clash with
// itself.
std::string user_variable_name_refusal(std::string_view name, const std::list<User_Variable>& variables,
                                       const User_Variable* self) {
    if (name.empty()) return "A variable needs a name: one without is not saved.";
    for (const char c : name) {
        if (c == '=' || c == '[' || c == ';') return "Names cannot contain \"=\", \"[\" or \";\".";
        // Without the cast, bytes of UTF-8 letters could be negative where char is signed, and
        // would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "Names cannot contain line breaks, tabs or other control characters.";
    }
    // The name is not empty here, so front and back exist. Tabs and line breaks were refused
    // above, so only a plain space can fail this test.
    if (is_blank(name.front()) || is_blank(name.back())) return "Names cannot start or end with a space.";
    for (const User_Variable& v : variables)
        if (&v != self && same_key(v.name, name))
            return "A variable named \"" + v.name + "\" exists already (names differing only in case count as the same).";
    return {};
}

void ui_preferences_user_variables(Context& ctx, const Preferences_View& view) {
    std::list<User_Variable>& vars = view.preferences.user_variables;
    Preferences_Window_State& st = view.state;

    layout(ctx, {Unit(20), Unit(0)}, {Unit(20)});
    draw_widget_icon(ctx, 0, layout_next(ctx, true), "info_small", 0);
    push_color(ctx, Color_Id::Text_Dim, ctx.style.color(Color_Id::Text));
    markup_text(ctx,
                "Custom variables can be added for use with export node filepaths. For example, adding the variable "
                "with the name $code{bring_back} and the value $code{firefly} will replace all instances of "
                "$code{$(bring_back)} with $code{firefly} in all export node filepaths.");
    pop_color(ctx);

    layout(ctx, {Unit(0)}, {Unit(12)});
    {
        const Rect r = layout_next(ctx, true);
        const int32_t t = ctx.style.size(Size_Id::Divider);
        draw_rect(ctx, {r.x, r.y + (r.h - t) / 2, r.w, t}, ctx.style.color(Color_Id::Dimmer));
    }

    layout(ctx, {Unit(16), Unit(12), Unit(120), Unit(8), Unit(0), Unit(24)}, {Unit(Size_Id::Height)});
    qui_reorderable::begin(ctx, "#user_variable_reorderable", ctx.last_rect);
    // Deletion waits until after the loop, because erasing the current element would invalidate
    // the iterator the loop advances.
    const User_Variable* marked = nullptr;
    int64_t i = 0;
    for (User_Variable& v : vars) {
        // The rows share their widget names, so the row's position keeps their ids apart.
        push_id_raw(ctx, hash_u64(uint64_t(i), id_seed(ctx)));
        button_icon(ctx, "drag_section", "section_drag");
        const Rect handle = ctx.last_rect;
        unspaced_label(ctx, "$( ", ALIGN_RIGHT);
        textbox(ctx, v.name, "Variable Name", 0, name_max_bytes);
        unspaced_label(ctx, " ) =", 0);
        textbox(ctx, v.value, "Value");
        if (button_icon(ctx, "delete", "delete") & SUBMITTED) marked = &v;
        pop_id(ctx);
        // The later widgets have replaced `last_rect`, so the drag icon's rectangle is put back
        // for the reorder step.
        ctx.last_rect = handle;
        qui_reorderable::update_item(ctx);
        ++i;
    }
    const qui_reorderable::Result moved = qui_reorderable::end_raw(ctx);
    // `to` counts positions before the move, and the size itself means the end: in A, B, C, moving
    // from 0 to 3 gives B, C, A, and from 0 to 2 gives B, A, C. Splicing relinks the element
    // without copying it, so addresses held elsewhere stay good.
    if (moved.moved && moved.from < int64_t(vars.size()) && moved.to <= int64_t(vars.size()) && moved.from != moved.to)
        vars.splice(std::next(vars.begin(), moved.to), vars, std::next(vars.begin(), moved.from));

    // Names committed by the boxes this frame (or by a box another one
    // closed): taken, or put back with the reason.
    for (User_Variable& v : vars) {
        // A variable seen for the first time has its name recorded unchecked, so a newly added one
        // may stay empty. Later changes are checked: "gold" edited to "go=ld" is refused and
        // becomes "gold" again.
        auto [it, fresh] = st.accepted_names.try_emplace(&v, v.name);
        if (fresh || it->second == v.name) continue;
        std::string why = user_variable_name_refusal(v.name, vars, &v);
        if (why.empty()) {
            it->second = v.name;
            st.variable_name_refusal.clear();
        } else {
            // The message quotes the refused name, so it is built before the old one is restored.
            st.variable_name_refusal = "\"" + v.name + "\" was not taken. " + why;
            v.name = it->second;
        }
    }

    if (marked) {
        const auto at = std::find_if(vars.begin(), vars.end(), [&](const User_Variable& v) { return &v == marked; });
        forget_edit(ctx, *at);
        // A variable added later could get the same address, and a leftover entry would then pass
        // for its accepted name.
        st.accepted_names.erase(marked);
        vars.erase(at);
    }

    if (!st.variable_name_refusal.empty()) {
        layout(ctx, {Unit(16), Unit(12), Unit(0)}, {Unit(Size_Id::Height)});
        layout_next(ctx, true);
        layout_next(ctx, true);
        icon_label(ctx, st.variable_name_refusal, "attention_color");
    }

    layout(ctx, {Unit(16), Unit(12), Unit(100)}, {Unit(Size_Id::Height)});
    layout_next(ctx, true);
    layout_next(ctx, true);
    if (button(ctx, "Add Variable") & SUBMITTED) vars.emplace_back();
}

}  // namespace pyrelith
