#include "main/editor/main_window/menu_bar.hpp"

#include "main/editor/editor_operations.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "qts/utf8.hpp"
#include "qui/cut_text.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace pyrelith {

Help_Links help_links{};

namespace {

using namespace qui;

constexpr size_t recent_projects_shown = 11;

std::string_view base_name(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A menu's entries in a column of `width` pixels, wider when an entry's
// label and key stroke would not fit side by side. The menu drops from its
// title in the strip, or, `nested` under the overflow title, cascades from
// an entry of that title's menu.
bool begin_menu(Context& ctx, std::string_view label, int32_t width, bool nested,
                std::span<const std::pair<std::string_view, std::string_view>> entries = {}) {
    if (!(nested ? submenu(ctx, label) : dropdown_menu(ctx, label))) return false;
    int32_t w = unit_to_i32(ctx, Unit(width));
    const int32_t gap = 3 * ctx.style.size(Size_Id::Padding_X);
    for (const auto& [text, command] : entries) {
        std::string_view hint;
        std::string stroke;
        for (const Shortcut_Item& item : ctx.io.shortcuts.registered)
            if (item.command == command) {
                stroke = key_stroke_to_string(item.key_stroke);
                break;
            }
        hint = stroke;
        w = std::max(w, text_width_font(text, style_font(ctx, Font_Id::Font_Bold)) +
                            text_width_font(hint, style_font(ctx, Font_Id::Font)) + gap);
    }
    layout(ctx, {Unit(-w)}, {});
    return true;
}

constexpr std::pair<std::string_view, std::string_view> file_entries[] = {
    {"New Project", "project-new"},   {"Open Project...", "project-open"}, {"Save", "project-save"},
    {"Save As...", "project-save-as"}, {"Increment and Save", "project-increment-and-save"},
    {"Import...", "import-file"},      {"Quit", "quit"},
};

void command_entry(Context& ctx, std::string_view command, Widget_Flags flags = 0) {
    const std::string label = get_command_label(ctx, command);
    menu_item_shortcut_with_label(ctx, command, label, {}, flags);
}

void file_menu(Context& ctx, const Menu_Bar_View& view, bool nested) {
    if (!begin_menu(ctx, "File", 190, nested, file_entries)) return;
    menu_item_shortcut_with_label(ctx, "project-new", "New Project");
    menu_item_shortcut_with_label(ctx, "project-open", "Open Project...");
    if (!view.preferences.recent_projects.empty() && submenu(ctx, "Recent Projects...")) {
        recent_projects_submenu(ctx, view);
        end_menu(ctx);
    }
    menu_item_divider(ctx);
    menu_item_shortcut_with_label(ctx, "project-save", "Save");
    menu_item_shortcut_with_label(ctx, "project-save-as", "Save As...");
    menu_item_shortcut_with_label(ctx, "project-increment-and-save", "Increment and Save");
    menu_item_divider(ctx);
    menu_item_shortcut_with_label(ctx, "import-file", "Import...");
    menu_item_shortcut_with_label(ctx, "export-all", "Export...");
    menu_item_shortcut_with_label(ctx, "open-export-variations", "Export Variations...");
    menu_item_divider(ctx);
    menu_item_shortcut_with_label(ctx, "quit", "Quit");
    end_menu(ctx);
}

void edit_menu(Context& ctx, const Menu_Bar_View& view, bool nested) {
    if (!begin_menu(ctx, "Edit", 150, nested)) return;
    const Project* project = view.ops.project();
    const Undo_History* undo = project ? &project->undo : nullptr;
    const bool can_undo = undo && undo->current > 0;
    const bool can_redo = undo && undo->current < int64_t(undo->entries.size()) - 1;
    command_entry(ctx, "undo", can_undo ? 0 : DISABLED);
    command_entry(ctx, "redo", can_redo ? 0 : DISABLED);
    for (std::string_view c : {"delete", "cut", "copy", "paste"}) command_entry(ctx, c);
    end_menu(ctx);
}

void simulation_menu(Context& ctx, const Menu_Bar_View&, bool nested) {
    if (!begin_menu(ctx, "Simulation", 150, nested)) return;
    for (std::string_view c : {"hard-reset", "reset", "step-once", "pause"}) command_entry(ctx, c);
    end_menu(ctx);
}

void settings_menu(Context& ctx, const Menu_Bar_View& view, bool nested) {
    if (!begin_menu(ctx, "Settings", 150, nested)) return;
    Preferences& preferences = view.preferences;
    if (menu_item(ctx, "Project Settings...") & SUBMITTED) preferences.open_window = "Project Settings";
    if (menu_item(ctx, "Preferences...") & SUBMITTED) preferences.open_window = "Preferences";
    end_menu(ctx);
}

void help_menu(Context& ctx, const Menu_Bar_View& view, bool nested) {
    if (!begin_menu(ctx, "Help", 150, nested)) return;
    std::string& open_window = view.preferences.open_window;
    if (!help_links.website.empty()) menu_item_external_link(ctx, "Pyrelith Website...", help_links.website);
    if (!help_links.documentation.empty())
        menu_item_external_link(ctx, "Documentation...", help_links.documentation);
    if (menu_item(ctx, "Guided Tours...") & SUBMITTED) view.show_guided_tours = true;
    if (menu_item(ctx, "Release Notes...") & SUBMITTED) open_window = "Release Notes";
    const Project* project = view.ops.project();
    if (project && !project->settings.notes_text.empty() && (menu_item(ctx, "Project Notes...") & SUBMITTED))
        open_window = "Project Notes";
    if (menu_item(ctx, "3rd Party Licenses...") & SUBMITTED) open_window = "3rd Party Licenses";
    if (menu_item(ctx, "About...") & SUBMITTED) open_window = "About";
    end_menu(ctx);
}

// The menus in the order of their titles.
struct Menu {
    std::string_view title;
    void (*draw)(Context&, const Menu_Bar_View&, bool nested);
};
constexpr Menu menus[] = {
    {"File", file_menu},         {"Edit", edit_menu}, {"Simulation", simulation_menu},
    {"Settings", settings_menu}, {"Help", help_menu},
};
constexpr size_t menu_count = std::size(menus);

// The menus that did not fit, each a submenu with its own entries.
void overflow_menu(Context& ctx, const Menu_Bar_View& view, size_t first_hidden) {
    if (!dropdown_menu(ctx, menu_overflow_title)) return;
    // Room for each title beside the arrow its entry shows.
    int32_t w = unit_to_i32(ctx, Unit(150));
    for (size_t i = first_hidden; i < menu_count; ++i)
        w = std::max(w, menu_item_width(ctx, menus[i].title) + ctx.style.size(Size_Id::Menu_Item_Height));
    layout(ctx, {Unit(-w)}, {});
    for (size_t i = first_hidden; i < menu_count; ++i) menus[i].draw(ctx, view, true);
    end_menu(ctx);
}

// A menu whose title is not drawn this frame (it moved to or from the
// overflow title) is closed rather than left open unseen, to show up again
// where its title reappears.
void close_menu(Context& ctx, std::string_view title) {
    if (Window* w = get_window_by_id(ctx, hash_label(title, id_seed(ctx)), NO_CREATE)) w->open = false;
}

void close_every_popup(Context& ctx) {
    for (auto& [id, w] : ctx.window_state)
        if (w && w->popup) w->open = false;
}

// With a menu open, hovering another title moves the menu there; the
// submenus the old one held close with it.
void follow_mouse(Context& ctx, Menu_Bar& bar) {
    if (bar.hovered.empty()) return;
    const uint64_t seed = id_seed(ctx);
    const Window* own = get_window_by_id(ctx, hash_label(bar.hovered, seed), NO_CREATE);
    if (own && own->open) return;
    bool any_open = false;
    for (std::string_view t : bar.titles) {
        const Window* w = get_window_by_id(ctx, hash_label(t, seed), NO_CREATE);
        any_open = any_open || (w && w->open);
    }
    if (!any_open) return;
    close_every_popup(ctx);
    open_popup(ctx, bar.hovered);
}

// `text` in at most `width` pixels of `font`: whole when it fits, else its
// start and its end around "...", cut between characters, so that the
// extension and the folders that tell an entry apart stay in sight.
std::string cut_middle(std::string_view text, qui_renderer::Font* font, int32_t width) {
    if (text_width_font(text, font) <= width) return std::string(text);
    std::vector<size_t> at{0};  // where each character starts, and the end
    for (size_t i = 0; i < text.size();) {
        qts::decode_utf8(text, i);
        at.push_back(i);
    }
    const size_t count = at.size() - 1;
    const auto keeping = [&](size_t kept) {
        const size_t front = (kept + 1) / 2, back = kept / 2;
        return fmt::format("{}...{}", text.substr(0, at[front]), text.substr(at[count - back]));
    };
    // The most characters that fit.
    size_t lo = 0, hi = count;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (text_width_font(keeping(mid), font) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return keeping(lo);
}

// The entries the submenu shows (newest first) and their labels, made
// again when the list or the room changes.
void update_recent_menu(Context& ctx, const std::vector<std::string>& recent, Recent_Projects_Menu& menu) {
    qui_renderer::Font* bold = style_font(ctx, Font_Id::Font_Bold);
    const int32_t pad = 2 * ctx.style.size(Size_Id::Padding_X);
    // At most two fifths of the window: a long name never spreads the menu
    // over the window.
    const int32_t room = std::max<int32_t>(int32_t(std::lround(90 * ctx.style.scale)), ctx.io.window_size[0] * 2 / 5);
    const size_t shown = std::min(recent.size(), recent_projects_shown);
    const bool same = menu.room == room && menu.paths.size() == shown &&
                      std::equal(menu.paths.begin(), menu.paths.end(), recent.rbegin());
    if (!same) {
        menu.room = room;
        menu.paths.assign(recent.rbegin(), recent.rbegin() + std::ptrdiff_t(shown));
        std::vector<std::string_view> paths, names;
        for (const std::string& path : menu.paths) {
            paths.push_back(path);
            names.push_back(base_name(path));
        }
        menu.labels = recent_labels(paths, names);
        for (std::string& label : menu.labels) {
            label = cut_middle(label, bold, room - pad);
            // "##" ends what a label shows: a name that holds it shows whole.
            if (label.find('#') != std::string::npos) label += "##";
        }
    }
    int32_t w = int32_t(std::lround(90 * ctx.style.scale));
    for (const std::string& label : menu.labels) w = std::max(w, text_width_font(label_text(label), bold) + pad);
    std::string hint;
    for (const Shortcut_Item& item : ctx.io.shortcuts.registered)
        if (item.command == "open-project-palette") {
            hint = key_stroke_to_string(item.key_stroke);
            break;
        }
    const int32_t gap = 3 * ctx.style.size(Size_Id::Padding_X);
    menu.width = std::max(w, text_width_font("More...", bold) + text_width_font(hint, style_font(ctx, Font_Id::Font)) + gap);
}

}  // namespace

int32_t menu_title_width(Context& ctx, std::string_view label) {
    return text_width_font(label, style_font(ctx, Font_Id::Font)) + 2 * ctx.style.size(Size_Id::Padding_X);
}

Widget_Result menu_bar_item(Context& ctx, Menu_Bar& bar, std::string_view label) {
    push_color(ctx, Color_Id::Widget, {0, 0, 0, 0});
    layout_rect_cut(ctx, 0, Unit(-menu_title_width(ctx, label)), Unit(0));
    const Widget_Result r = dropdown_button(ctx, label, {}, false, SQUARE);
    bar.titles_end = std::max(bar.titles_end, ctx.last_rect.x + ctx.last_rect.w);
    if (r & SUBMITTED) toggle_dropdown_menu(ctx, label);
    if (ctx.hover_id != 0 && ctx.hover_id == ctx.last_id) bar.hovered = label;
    bar.titles.push_back(label);
    pop_color(ctx);
    return r;
}

bool title_bar_button(Context& ctx, std::string_view icon, qui_renderer::Color hover) {
    std::array<char, 64> id{};
    id[0] = id[1] = '#';
    const size_t n = std::min(icon.size(), id.size() - 2);
    std::copy_n(icon.begin(), n, id.begin() + 2);
    const std::string_view label(id.data(), n + 2);

    const Rect cell = layout_next(ctx, true);
    const int32_t py = ctx.style.size(Size_Id::Padding_Y);
    const Rect r{cell.x, cell.y - py, cell.w, cell.h + 2 * py};
    layout_push_next(ctx, r);
    const Widget w = widget(ctx, label, HAND_CURSOR);
    const bool lit = ctx.hover_id == w.id || ctx.active_id == w.id;
    if (lit) draw_rect(ctx, r, hover);
    draw_widget_icon_color(ctx, r, icon, ctx.style.color(lit ? Color_Id::Text : Color_Id::Text_Dim));
    return (w.result & LEFT_CLICK) != 0;
}

void ui_menu_bar(Context& ctx, const Menu_Bar_View& view, int32_t room) {
    Menu_Bar& bar = view.bar;
    bar.titles.clear();
    bar.hovered = {};
    bar.titles_end = 0;
    // Every title when all fit; else the leading titles that fit beside the
    // overflow title, which then lists the rest. Titles are never cut: one
    // that does not fit whole goes under the overflow title.
    size_t shown = 0;
    int32_t used = 0;
    while (shown < menu_count && used + menu_title_width(ctx, menus[shown].title) <= room)
        used += menu_title_width(ctx, menus[shown++].title);
    bool overflow = false;
    if (shown < menu_count) {
        const int32_t more = menu_title_width(ctx, menu_overflow_title);
        while (shown > 0 && used + more > room) used -= menu_title_width(ctx, menus[--shown].title);
        overflow = used + more <= room;
    }
    bar.hidden = menu_count - shown;
    push_size(ctx, Size_Id::Spacing_X, Unit(0));
    for (size_t i = 0; i < shown; ++i) {
        menu_bar_item(ctx, bar, menus[i].title);
        menus[i].draw(ctx, view, false);
    }
    for (size_t i = shown; i < menu_count; ++i) close_menu(ctx, menus[i].title);
    if (overflow) {
        menu_bar_item(ctx, bar, menu_overflow_title);
        overflow_menu(ctx, view, shown);
    } else {
        close_menu(ctx, menu_overflow_title);
    }
    pop_size(ctx);
    follow_mouse(ctx, bar);
}

void recent_projects_submenu(Context& ctx, const Menu_Bar_View& view) {
    Recent_Projects_Menu& menu = view.recent_projects;
    update_recent_menu(ctx, view.preferences.recent_projects, menu);
    layout(ctx, {Unit(-menu.width)}, {});
    for (size_t i = 0; i < menu.paths.size(); ++i) {
        const std::string& path = menu.paths[i];
        push_id_string(ctx, path);
        const bool submitted = menu_item(ctx, menu.labels[i]) & SUBMITTED;
        // An entry that reads otherwise than its file's name shows the
        // whole path when the pointer rests on it.
        if (const std::string_view shown = label_text(menu.labels[i]); shown != base_name(path))
            note_text(ctx, ctx.last_rect, shown, path);
        pop_id(ctx);
        if (submitted) {
            // Copied: opening rewrites the list. Inside the simulation step
            // the open waits for the next top-level frame.
            const std::string chosen = path;
            view.ops.open_project(chosen);
            return;
        }
    }
    menu_item_shortcut_with_label(ctx, "open-project-palette", "More...");
}

}  // namespace pyrelith
