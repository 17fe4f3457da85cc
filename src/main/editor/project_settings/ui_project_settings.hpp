#pragma once
// The Project Settings window: what is stored with the open project rather
// than with the application (tags, export quality, notes, thumbnail,
// projection recipe) and the project-wide tools (read-only copy, favourites
// and CSV of the parameters changed from a reference project, new seeds for
// every randomised parameter). Like every settings window it edits the live
// values: a page list on the left, the page's rows on the right.
//
// The root frame calls `ui_project_settings` on every pass with the view it
// builds for the frame; it draws nothing while the window is closed. The
// window opens through `Preferences::open_window` = "Project Settings".
//
// Every edit changes the project at once; the frame's undo commit keeps the
// settings and tags with the graph (project.hpp, `Undo_Project_Values`), so
// the edits are undone like graph edits and count as unsaved changes.
//
// Main thread only.

#include "main/editor/project_settings/thumbnail_section.hpp"
#include "main/project/projection_recipe_summary.hpp"
#include "main/project/settings.hpp"
#include "qui/widgets/sections.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qui {
struct Context;
}
namespace graph {
struct Graph_Context;
}
namespace qio {
struct Context;
}
namespace qam {
struct Context;
}

namespace pyrelith {

struct Project;
struct Preferences;
class Editor_Operations;

// The pages; the index is the page number.
inline constexpr std::array<qui::Panel_Selector_Entry, 5> PROJECT_SETTINGS_SECTIONS{{
    {"General", "settings_general"},
    {"Renderer", "settings_renderer"},
    {"Notes", "settings_notes"},
    {"Thumbnail", "settings_thumbnail"},
    {"Debug", "settings_notes"},
}};
inline constexpr int64_t project_settings_general = 0, project_settings_renderer = 1, project_settings_notes = 2,
                         project_settings_thumbnail = 3, project_settings_debug = 4;

// What the window keeps between frames (`Editor_Panels::project_settings`).
// The texts outlive closing the window and changing the project.
struct Project_Settings_Window_State {
    std::string search_text;  // the title-bar search of the Renderer page
    std::string pending_tag;  // the new-tag box
    // The recipe text last parsed for the Debug page and what came of it:
    // parsed again only when the text changes, so a bad line is reported
    // once, not every frame.
    std::string parsed_recipe_text;
    Projection_Recipe_Summary parsed_recipe;
    bool recipe_parsed = false;
    Thumbnail_Section_State thumbnail;
};

// What the window reads and changes in one frame, built by the frame for
// that frame only.
struct Project_Settings_View {
    Project* project;  // the open project; null before the start project opens
    Project_Settings_Window_State& state;
    Preferences& preferences;  // `open_window`, for "Show Window" of the Notes page
    qio::Context& files;       // CSV export, thumbnail import
    qam::Context& assets;      // thumbnail decoding
    Editor_Operations& ops;
};

// Draws the window for this frame and handles its input.
void ui_project_settings(qui::Context& ctx, const Project_Settings_View& view);

// The id under which page `section`'s rows are drawn, so that a row keeps
// its id whichever page was drawn before.
uint64_t project_settings_section_id(int64_t section);

// The new-tag box's commit: the text normalised (project.hpp,
// `normalize_tag`) goes to the end of the project's tags, replacing an equal
// one. A text that normalises to nothing adds nothing: such a tag could
// never be removed again. The box is emptied either way. True when a tag was
// added.
bool commit_pending_tag(Project& project, std::string& pending);

// Draws a new value inside the stored range of every randomised parameter
// of every node, in graph order. Returns how many parameters were drawn.
int64_t randomize_all_seeds(graph::Graph_Context& graph);

// Answer of the "Reset To Default" dialog: 0 ("Confirm") puts
// the settings of a new project over the project's own.
void reset_project_settings_on_answer(Editor_Operations& ops, int64_t button);

}  // namespace pyrelith
