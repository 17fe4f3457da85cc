#pragma once
// The viewport's menu bar: "Cameras" picks the camera the viewport looks
// through, "View" switches what the viewport shows and which of its
// floating windows are open. Most View entries perform a command, so an
// entry and its key have the same effect; the main window's command handler
// and the viewport's manipulator handler carry them out. Main thread only.

#include "main/project/settings.hpp"
#include "qui/context.hpp"
#include "qui/widgets/format.hpp"

#include <string_view>

namespace pyrelith {

struct Viewport_View;
struct Project;

// Draws the two entries side by side in the next layout cell.
void ui_viewport_menu_bar(qui::Context& ctx, const Viewport_View& view);

// One entry of a viewport menu bar: a transparent dropdown button as wide
// as its label that opens or closes the dropdown `dropdown_id`, in at most
// `room` pixels of the row (all that is left of it when negative).
// Successive entries follow each other in the row. A label that would not
// keep its first letters is left out (the icon stays).
void menubar_item(qui::Context& ctx, std::string_view label, std::string_view dropdown_id, std::string_view icon,
                  int32_t room = -1);
// The pixels such an entry takes to show its whole label, and to show its
// icon and its label's first letters.
int32_t menubar_item_width(qui::Context& ctx, std::string_view label);
int32_t menubar_item_least(qui::Context& ctx, std::string_view label);
// The least the Scene tab's bar needs for its titles' first letters (the
// camera's, when there is a project, and View's).
int32_t viewport_menu_bar_least(qui::Context& ctx, const Project* project);

// The Cameras entry's label: "Default" for the default camera, else the
// current camera node's label, else "Camera %d" with its 1-based place
// among the enabled camera nodes (0 when it is not enabled).
void current_camera_menu_label(const Project& project, qui::Frame_Text& out);

// The viewport quality preset equal to `q` in every field; -1 when none.
int64_t render_quality_preset_index(const Render_Quality_Settings& q);

}  // namespace pyrelith
