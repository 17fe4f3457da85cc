#pragma once
// The editor as the user meets it, drawn once per frame by the frame
// procedure after the dialog box and before the project step: the root
// window with its menu-bar strip (logo, home button, menus, centred title,
// window buttons), the home screen or the four sections with the status
// strip, the guided-tours panel, the input overlays and the tour, then the
// windows opened by name, and last the commands that belong to no panel.

#include "qui/context.hpp"

#include <string>
#include <string_view>

namespace pyrelith {

struct App;
struct Project;
struct Debug_Window_View;
struct Profiler_View;

// One frame of the editor. The result: whether the project advances in
// time this frame (its playing flag after the transport commands, false
// when a reset or a single step ran).
bool ui_main(qui::Context& ctx, App& app);

// The logo of a date (UTC): "logo_halloween" on 31 October,
// "logo_christmas" on 24 to 26 December, else "logo".
std::string_view logo_icon(int month, int day);

// The title and whether " (Edited)" follows it: the file's name (its full
// path with `long_path`), "Untitled" for a never-saved project with
// changes, nothing for one without.
struct Window_Title {
    std::string_view name;
    bool edited = false;
};
Window_Title window_title(const Project& project, bool long_path);

// Opens the window titled `title` (under the current id scope) centred at
// its default size on top.
void open_window_by_title(qui::Context& ctx, std::string_view title);

// The per-frame views of what the frame draws beside the sections (each
// declared in its panel's header), as the frame builds them; never kept
// across frames.
struct Menu_Bar_View;
struct Home_Screen_View;
struct Guided_Tours_View;
struct Project_Notes_View;
struct Project_Settings_View;
struct Preferences_View;
struct Onboarding_Jump_View;
Debug_Window_View build_debug_window_view(App& app);
Profiler_View build_profiler_view(App& app);
Menu_Bar_View build_menu_bar_view(App& app);
Home_Screen_View build_home_screen_view(App& app);
Guided_Tours_View build_guided_tours_view(App& app);
Project_Notes_View build_project_notes_view(App& app);
Project_Settings_View build_project_settings_view(App& app);
Preferences_View build_preferences_view(App& app);
Onboarding_Jump_View build_onboarding_jump_view(App& app);

}  // namespace pyrelith
