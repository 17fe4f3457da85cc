// The Shortcuts section: every command of the default binding table with
// the key strokes bound to it now; add a stroke by pressing it, put a
// command's defaults back, remove its strokes, or reset every binding.

#include "main/editor/preferences/ui_preferences.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/draw.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace pyrelith {

using namespace qui;

namespace {

// One listed command: the matched ranges of its id, its bindings and the
// lines they are drawn on. Kept between frames so the lists reuse their
// storage.
struct Listed_Command {
    std::string_view command;
    std::vector<Search_Range> ranges;
    std::string name;
    std::vector<std::string> bindings;
    size_t binding_count = 0;
    std::vector<std::string> lines;
    size_t line_count = 0;
};

// Between two bindings on one line.
constexpr std::string_view binding_gap = "     ";

// Lays the row's bindings out on lines, each binding whole: the first line
// `first` pixels wide (beside the name or the buttons), the others `rest`
// pixels (the whole row); a binding goes on the next line where it does not
// fit after the ones before it. Only a binding wider than a whole row is
// cut (it reads whole in its tooltip).
void lay_out_bindings(Context& ctx, Listed_Command& row, int32_t first, int32_t rest) {
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    const int32_t pad = 2 * ctx.style.size(Size_Id::Padding_X);
    static thread_local std::string candidate;
    row.line_count = 0;
    const auto new_line = [&] {
        if (row.lines.size() <= row.line_count) row.lines.emplace_back();
        row.lines[row.line_count++].clear();
    };
    new_line();
    for (size_t b = 0; b < row.binding_count; ++b) {
        const std::string& binding = row.bindings[b];
        std::string& line = row.lines[row.line_count - 1];
        candidate.assign(line);
        if (!candidate.empty()) candidate += binding_gap;
        candidate += binding;
        const int32_t room = row.line_count == 1 ? first : rest;
        const bool fits = !font || text_width_font(candidate, font) + pad <= room;
        // A line under the first always takes its first binding.
        if (fits || (line.empty() && row.line_count > 1)) {
            line.assign(candidate);
            continue;
        }
        new_line();
        row.lines[row.line_count - 1].assign(binding);
    }
}

void remove_bindings(std::vector<Shortcut_Item>& registered, std::string_view command) {
    std::erase_if(registered, [&](const Shortcut_Item& s) { return s.command == command; });
}

// The command another than `command` that `stroke` performs now; empty
// when none does.
std::string_view held_by_other(const Context& ctx, Key_Stroke stroke, std::string_view command) {
    for (const Shortcut_Item& s : ctx.io.shortcuts.registered)
        if (s.key_stroke == stroke && !s.command.empty() && s.command != command) return s.command;
    return {};
}

void close_add_popup(Context& ctx, Preferences_Window_State& st) {
    if (Window* w = get_window_by_id(ctx, id_seed(ctx), NO_CREATE)) w->open = false;
    st.held_by.clear();
}

// Waits for a key stroke and binds it to the pending command. The popup
// holds the keyboard meanwhile, so the stroke acts on nothing else (the
// command it is bound to now, a window Escape would close). Escape alone
// cancels, as a click outside does; a stroke another command holds is
// asked about first, and taken from it only on "Bind" (or Return).
void add_popup(Context& ctx, Preferences_Window_State& st) {
    if (!begin_window(ctx, "add_shortcut", {0, 0}, {0, 0}, NO_CREATE | POPUP | MODAL | NO_TITLE | AUTO_SIZE)) {
        st.held_by.clear();
        return;
    }
    const uint64_t capture = get_id_string(ctx, "#capture");
    layout(ctx, {Unit(200)}, {});
    if (st.held_by.empty()) {
        ctx.active_id = capture;
        ctx.updated_active = true;
        claim_keyboard(ctx, capture, Keyboard_Use::All);
        text(ctx, fmt::format("Press shortcut to map to \"{}\"...", prettify_name(st.pending_shortcut)));
        if (const std::optional<Key_Stroke> stroke = edit_stroke(ctx, capture)) {
            ctx.active_id = 0;
            const std::string_view other = held_by_other(ctx, *stroke, st.pending_shortcut);
            if (stroke->key == Key::Escape && stroke->modifiers.empty()) {
                close_add_popup(ctx, st);
            } else if (!other.empty()) {
                st.held_stroke = *stroke;
                st.held_by.assign(other);
            } else {
                add_shortcut(ctx, key_stroke_to_string(*stroke), st.pending_shortcut);
                close_add_popup(ctx, st);
            }
        }
    } else {
        // The question: Return and Escape answer it as its buttons do.
        Window& popup = *ctx.window_stack.back();
        Key_Set keys;
        keys.add(Key::Return);
        keys.add(Key::Escape);
        claim_popup_keys(ctx, popup, keys);
        text(ctx, fmt::format("\"{}\" is bound to \"{}\". Bind it to \"{}\" instead?",
                              key_stroke_to_string(st.held_stroke), get_command_label(ctx, st.held_by),
                              prettify_name(st.pending_shortcut)));
        layout(ctx, {Unit(100), Unit(100)}, {Unit(Size_Id::Height)});
        const bool bind = (button_accent(ctx, "Bind") & SUBMITTED) || take_popup_key(ctx, Key::Return);
        const bool cancel = (button(ctx, "Cancel") & SUBMITTED) || take_popup_key(ctx, Key::Escape);
        if (bind) add_shortcut(ctx, key_stroke_to_string(st.held_stroke), st.pending_shortcut);
        if (bind || cancel) close_add_popup(ctx, st);
    }
    end_window(ctx);
}

}  // namespace

void reset_shortcuts_on_answer(Editor_Operations& ops, int64_t button) {
    if (button == 0) ops.reset_shortcuts_to_defaults();
}

void ui_preferences_shortcuts(Context& ctx, const Preferences_View& view) {
    Preferences_Window_State& st = view.state;
    std::vector<Shortcut_Item>& registered = ctx.io.shortcuts.registered;
    const std::span<const Default_Shortcut> defaults = default_shortcuts();

    layout(ctx, {Unit(0)}, {Unit(0), Unit(30)});
    begin_panel(ctx, "#panel", SQUARE);
    layout_begin_column(ctx, Unit(ctx.style.size(Size_Id::Padding_X)), Unit(0));

    // The commands the search text matches, each once, in table order.
    static thread_local std::vector<Listed_Command> listed;
    size_t count = 0;
    for (const Default_Shortcut& d : defaults) {
        if (count > 0 && listed[count - 1].command == d.command) continue;
        Search_Match m = search_match(d.command, st.search_text);
        if (!m.matched) continue;
        if (listed.size() <= count) listed.emplace_back();
        Listed_Command& row = listed[count++];
        if (row.command != d.command) {
            row.command = d.command;
            row.name = prettify_name(d.command);
        }
        row.ranges = std::move(m.ranges);
        row.binding_count = 0;
        for (const Shortcut_Item& s : registered)
            if (s.command == d.command) {
                if (row.bindings.size() <= row.binding_count) row.bindings.emplace_back();
                row.bindings[row.binding_count++].assign(key_stroke_to_string(s.key_stroke));
            }
    }

    push_size(ctx, Size_Id::Spacing_Y, Unit(0));
    push_size(ctx, Size_Id::Spacing_X, Unit(0));
    // The names give way to the bindings (down to their least), and a row
    // that cannot hold both goes on two lines: the name, then its bindings
    // and buttons. A binding is the row's value and shows whole: those that
    // do not fit beside the name (or the buttons) go on lines of their own
    // under it.
    const int32_t body_w = current_layout(ctx).body.w;
    const int32_t button_w = unit_to_i32(ctx, Unit(shortcut_button_width));
    const int32_t buttons = 3 * button_w, bindings_least = least_value_width(ctx);
    const bool beside = names_beside_values(ctx, body_w, bindings_least, buttons);
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    const int32_t pad = 2 * ctx.style.size(Size_Id::Padding_X);
    // A name's room: what its row's first binding leaves beside it.
    const auto name_room = [&](const Listed_Command& row) {
        const int32_t first =
            row.binding_count > 0 && font ? text_width_font(row.bindings[0], font) + pad : bindings_least;
        return body_w - buttons - first;
    };
    // The names' column: its designed width where the bindings keep theirs,
    // wider (as wide as the names) where every row's first binding keeps
    // its room beside it; a name wider than the column takes the room its
    // own row leaves before it is cut.
    int32_t names_w = 0;
    if (beside) {
        names_w = name_column_width(ctx, unit_to_i32(ctx, Unit(shortcut_name_width)),
                                    unit_to_i32(ctx, Unit(shortcut_bindings_width)) + buttons);
        int32_t widest = 0, room = body_w;
        for (size_t i = 0; i < count && font; ++i) {
            widest = std::max(widest, text_width_font(listed[i].name, font) + pad);
            room = std::min(room, name_room(listed[i]));
        }
        names_w = std::max(names_w, std::min(widest, room));
    }
    const Unit row_h = Unit(Size_Id::Menu_Item_Height);
    const Unit button_cell = Unit(-button_w);
    const qui_renderer::Color dim = ctx.style.color(Color_Id::Text_Dim);
    bool open_add = false;
    for (size_t i = 0; i < count; ++i) {
        Listed_Command& row = listed[i];
        push_id_string(ctx, row.command);
        int32_t name_w = names_w;
        if (beside && font) name_w = std::max(names_w, std::min(text_width_font(row.name, font) + pad, name_room(row)));
        lay_out_bindings(ctx, row, body_w - name_w - buttons, body_w);
        if (beside) {
            layout(ctx, {Unit(-name_w), Unit(0), button_cell, button_cell, button_cell}, {row_h});
        } else {
            layout(ctx, {Unit(0)}, {row_h});
        }
        if (i % 2 == 0) draw_row_background(ctx, Color_Id::Background3);
        draw_widget_text_highlight(ctx, layout_next(ctx, true), row.name, row.ranges, 0);
        if (!beside) {
            layout(ctx, {Unit(0), button_cell, button_cell, button_cell}, {row_h});
            if (i % 2 == 0) draw_row_background(ctx, Color_Id::Background3);
        }
        draw_widget_text_color(ctx, layout_next(ctx, true), row.lines[0], dim, Font_Id::Font, 0);
        if (button_icon(ctx, "add", "add_button") & SUBMITTED) {
            st.pending_shortcut = row.command;
            open_add = true;
        }
        tooltip_text(ctx, "Add a new shortcut for this command");
        if (button_icon(ctx, "reset", "reset") & SUBMITTED) {
            remove_bindings(registered, row.command);
            for (const Default_Shortcut& d : defaults)
                if (d.command == row.command) add_shortcut(ctx, d.key, d.command);
        }
        tooltip_text(ctx, "Reset shortcut to default");
        if (button_icon(ctx, "delete", "delete") & SUBMITTED) remove_bindings(registered, row.command);
        tooltip_text(ctx, "Remove all shortcuts for this command");
        for (size_t k = 1; k < row.line_count; ++k) {
            layout(ctx, {Unit(0)}, {row_h});
            if (i % 2 == 0) draw_row_background(ctx, Color_Id::Background3);
            draw_widget_text_color(ctx, layout_next(ctx, true), row.lines[k], dim, Font_Id::Font, 0);
        }
        pop_id(ctx);
    }
    pop_size(ctx, 2);

    if (open_add) {
        st.held_by.clear();
        Window* w = get_window_by_id(ctx, get_id_string(ctx, "add_shortcut"), 0);
        w->open = true;
        w->z_index = ++ctx.top_z_index;
        w->pending_position = true;
        w->pending_anchor = qui::Anchor::Center;
        w->pending_offset = {0, 0};
    }
    add_popup(ctx, st);

    layout_end_column(ctx);
    end_panel(ctx, SQUARE);

    layout_begin_column(ctx, Unit(ctx.style.size(Size_Id::Padding_X)), Unit(0));
    layout(ctx, {Unit(0), Unit(-footer_button_width(ctx, "Reset To Defaults"))}, {Unit(0)});
    layout_next(ctx, true);
    if (button(ctx, "Reset To Defaults", "reset") & SUBMITTED)
        view.ops.show_dialog("Reset To Default",
                             "Are you sure you want to reset all the keyboard shortcuts to the defaults?",
                             "This will remove all your custom keyboard shortcuts.", "", {"Confirm", "Cancel"},
                             reset_shortcuts_on_answer, 1);
    layout_end_column(ctx);
}

}  // namespace pyrelith
