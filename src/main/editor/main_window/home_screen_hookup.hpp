#pragma once
// The main window's side of the home screen: it keeps the home screen's
// state, fills its item list for the section the user switched to (and
// again for the project cards when the home screen comes back from the
// editor or the recent projects change), and carries out what the user
// picked (open a project, a preset or a
// template, make a new project, start a guided tour). The home screen
// itself only draws and reports (editor/home/home_screen.hpp).

#include "main/editor/home/home_screen.hpp"
#include "qui/context.hpp"

#include <memory_resource>

namespace http {
struct Client;
}
namespace qio {
struct Context;
}
namespace qui_thumbnail {
struct Context;
}

namespace pyrelith {

struct Preferences;
class Editor_Operations;

// What the home screen's hookup reads and uses, built by the frame each
// frame (`build_home_screen_view`, ui_main.hpp).
struct Home_Screen_View {
    // Lent to the home screen's record when it is made: web feeds, the
    // pictures of its cards and the folders it lists.
    http::Client& http;
    qui_thumbnail::Context& thumbnails;
    qio::Context& files;
    // The recent projects (oldest first) and the web addresses.
    const Preferences& preferences;
    // Opening, new projects and tours.
    Editor_Operations& ops;
};

// Where the home screen lists templates and presets from.
inline constexpr std::string_view templates_folder = "exe://templates";
inline constexpr std::string_view presets_folder = "exe://presets_1_1_0";

// The home screen's state of this toolkit context, made and set up on the
// first call; freed with the toolkit context (its finalizer).
qui_home_screen::Context& ui_home_screen_get_context(qui::Context& ctx, const Home_Screen_View& view);

// The root frame's content while the home screen is shown: draws it into
// the next layout cell and acts on what the user did.
void ui_home_screen(qui::Context& ctx, const Home_Screen_View& view);
// Every frame the editor is shown instead: the home screen's pictures
// (`thumbnails`) and project tags are dropped (loaded again when it comes
// back, with its project cards made anew).
void ui_home_screen_release_caches(qui::Context& ctx, qui_thumbnail::Context& thumbnails);

// What the main window does with one frame's result.
void handle_home_screen_result(const Home_Screen_View& view, qui_home_screen::Context& home,
                               const qui_home_screen::Result& result, std::pmr::memory_resource& alloc);

}  // namespace pyrelith
