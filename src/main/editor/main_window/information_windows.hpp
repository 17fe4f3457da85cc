#pragma once
// The read-only windows about the program and the project: "3rd Party
// Licenses", "Release Notes", "Project Notes" and "About". Each exists once
// an opener has put its title into the preferences' `open_window` (the Help
// menu, the title bar's notes button, start-up after an update, a project
// that shows its notes on open); `ui_main` draws them in this order.

#include "qui/context.hpp"

#include <span>
#include <string_view>

namespace pyrelith {

class Editor_Operations;

// The texts the program carries: the notices of the libraries it links and
// the fonts it draws with (built from their Debian copyright files), and the
// release notes (markdown, newest version first).
extern const std::string_view third_party_notices;
std::string_view release_notes_text();

// The commands a "shortcut://" link in a project's notes may perform: the
// notes come with the project file, so they may open windows, start a tour,
// move the view and show or hide panels, never quit, save, load, edit the
// graph or move the playhead.
std::span<const std::string_view> project_notes_link_commands();

// What "Project Notes" shows and may do, built by the frame right before
// the window (`build_project_notes_view`, ui_main.hpp): the notes view the
// open project's text, which opening another project frees.
struct Project_Notes_View {
    std::string_view notes;  // empty without a project
    Editor_Operations& ops;  // a "project://" link opens that project
};

void ui_licenses_window(qui::Context& ctx);
// Its tutorial link starts the basic tour through `ops`.
void ui_release_notes_window(qui::Context& ctx, Editor_Operations& ops);
void ui_project_notes_window(qui::Context& ctx, const Project_Notes_View& view);
void ui_about_window(qui::Context& ctx);

}  // namespace pyrelith
