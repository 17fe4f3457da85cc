#pragma once
// The main window's side of the home screen: it keeps the home screen's
// state, fills its item list for the section the user switched to, and
// carries out what the user picked (open a project, a preset or a
// template, make a new project, start a guided tour). The home screen
// itself only draws and reports (editor/home/home_screen.hpp).

#include "main/editor/home/home_screen.hpp"
#include "qui/context.hpp"

#include <memory_resource>

namespace pyrelith {

struct App;

// Where the home screen lists templates and presets from.
inline constexpr std::string_view templates_folder = "exe://templates";
inline constexpr std::string_view presets_folder = "exe://presets_1_1_0";

// The home screen's state of this toolkit context, made and set up on the
// first call; freed with the toolkit context (its finalizer).
qui_home_screen::Context& ui_home_screen_get_context(qui::Context& ctx, App& app);

// The root frame's content while the home screen is shown: draws it into
// the next layout cell and acts on what the user did.
void ui_home_screen(qui::Context& ctx, App& app);
// Every frame the editor is shown instead: the home screen's pictures and
// project tags are dropped (loaded again when it comes back).
void ui_home_screen_release_caches(qui::Context& ctx, App& app);

// What the main window does with one frame's result.
void handle_home_screen_result(App& app, qui_home_screen::Context& home, const qui_home_screen::Result& result,
                               std::pmr::memory_resource& alloc);

}  // namespace pyrelith
