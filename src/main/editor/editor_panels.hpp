#pragma once
// What the editor's panels keep between frames, one record per panel, held
// by the application's editor state (`App_Editor::panels`). Only the main
// window's frame and its sections reach it; every other panel is handed the
// part it draws in its per-frame view.

#include "main/editor/debug/profiler_stats.hpp"
#include "main/editor/graph_editor/graph_section.hpp"
#include "main/editor/home/thumbnail.hpp"
#include "main/editor/main_window/main_window_state.hpp"
#include "main/editor/main_window/secondary_windows.hpp"
#include "main/editor/main_window/sections.hpp"
#include "main/editor/node_details/override_cycler.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/preferences/preferences_window_state.hpp"
#include "main/editor/project_settings/ui_project_settings.hpp"
#include "main/editor/timeline/timeline.hpp"
#include "main/editor/viewport/viewport_state.hpp"

namespace pyrelith {

struct Editor_Panels {
    node_details::Parameter_Focus parameter_focus;
    Main_Window_State main_window;
    Secondary_Windows_State secondary_windows;
    Project_Settings_Window_State project_settings;
    Viewport_Widget_State viewport;
    Graph_Section_State graph_section;
    Sections_State sections;
    node_details::Parameters_Editor_State parameters;
    node_details::Parameters_Section_State parameters_section;
    Timeline_Context timeline;
    // The one thumbnail store: the home screen's pictures and the project
    // previews. Set up with the window, updated once a frame before the UI,
    // finalised before the window closes.
    qui_thumbnail::Context thumbnails;
    // The profiler window's focus and per-block statistics (editor/debug/ui_profiler).
    Profiler_Ui_State profiler;
    Preferences_Window_State preferences_window;
};

}  // namespace pyrelith
