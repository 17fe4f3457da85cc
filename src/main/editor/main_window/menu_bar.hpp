#pragma once
// The menu bar of the main window: the menus File, Edit, Simulation,
// Settings and Help, whose entries perform commands (so a menu entry, its
// key binding, the command palette and a markup link reach one handler),
// the recent-projects submenu, the overflow title that lists the menus whose
// titles do not fit the strip, the open menu following the mouse from title
// to title, and the title-bar buttons of the borderless window.

#include "main/editor/main_window/main_window_state.hpp"
#include "qui/context.hpp"

#include <string_view>

namespace pyrelith {

struct Preferences;
class Editor_Operations;

// What the menu bar reads and changes, built by the frame each frame
// (`build_menu_bar_view`, ui_main.hpp).
struct Menu_Bar_View {
    Menu_Bar& bar;                   // this frame's titles
    Recent_Projects_Menu& recent_projects;  // made when the submenu shows
    // The recent projects (oldest first); `open_window` takes the title of
    // the window an entry opens.
    Preferences& preferences;
    bool& show_guided_tours;
    // Opening a recent project. The undo state and the project's notes are
    // asked of `ops.project()` where they are drawn: opening a project from
    // the File menu replaces the project the later menus read.
    Editor_Operations& ops;
};

// One menu title in the next cell cut from the left of the strip: a press
// opens or closes its menu. Records the title (and whether it is hovered).
qui::Widget_Result menu_bar_item(qui::Context& ctx, Menu_Bar& bar, std::string_view label);

// A title-bar button in the next cell grown by Padding_Y above and below:
// while hovered or held it fills its cell with `hover` and shows the icon
// in Text, else the icon in Text_Dim. True when clicked.
bool title_bar_button(qui::Context& ctx, std::string_view icon, qui_renderer::Color hover);

// The title under which the menus that do not fit the strip are listed,
// each as a submenu with its own entries.
inline constexpr std::string_view menu_overflow_title = "...";

// The width of a menu title's cell in the strip.
int32_t menu_title_width(qui::Context& ctx, std::string_view label);

// The five menus, cut from the left of the strip's layout within `room`
// pixels (the titles that do not fit go under the overflow title), then the
// open menu following the mouse to another title.
void ui_menu_bar(qui::Context& ctx, const Menu_Bar_View& view, int32_t room);

// The recent projects' entries, newest first: eleven at most, then "More...".
// An entry shows the file's name, with the folders that tell it apart from
// another entry of the same name ("scene.pyrel (a/shots)"); one too wide for
// the menu, which is at most two fifths of the window wide, is cut in the
// middle, and the whole path shows in its tooltip.
void recent_projects_submenu(qui::Context& ctx, const Menu_Bar_View& view);

// The two Help links' addresses; empty leaves an entry out.
struct Help_Links {
    std::string_view website;
    std::string_view documentation;
};
extern Help_Links help_links;

}  // namespace pyrelith
