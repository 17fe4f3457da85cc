/*
 * Builds the bar's two dropdown titles and the menus under them, redrawn on each call from the
 * project, the preferences and the overlay's gizmo mode. ui_viewport_menu_bar divides the row's
 * width between the titles, and menubar_item turns each share into a full, shortened or icon-only
 * button, or into none. Picking a camera or flipping an entry that has no command takes effect
 * here at once, while command entries only show their state. The camera title and the Cameras menu
 * filter and number nodes alike, so both give a camera the same name.
 */
#include "main/editor/viewport/viewport_menu_bar.hpp"

#include "main/editor/viewport/viewport_view.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"
#include "main/project/render_quality.hpp"
#include "nodes/node_camera.hpp"
#include "overlay/overlay_context.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace pyrelith {

namespace {

using qui::Unit;

std::string_view check_icon(bool on) { return on ? "check_button" : "blank"; }

// A camera node the Cameras menu lists: enabled and switched on.
bool listed_camera(const graph::Node* n) {
    return graph::node_cast<nodes::Node_Camera>(n) && !n->disabled && n->on;
}

// Appends to `out` the node's own label, or "Camera" and the caller's number when the label is
// empty.
void camera_name(const graph::Node& node, int64_t number, qui::Frame_Text& out) {
    if (!node.label.empty()) {
        out.append(node.label);
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "Camera %lld", static_cast<long long>(number));
    out.append(buf);
}

void cameras_menu(qui::Context& ctx, Project& project) {
    const graph::Node* current = get_current_camera(project);
    qui::layout(ctx, {Unit(110)}, {});
    // A null default camera still leaves this entry usable: it is ticked when the current camera
    // is null too, and submitting it passes id 0.
    if (qui::menu_item(ctx, "Default", {}, check_icon(current == project.default_camera), qui::SQUARE) & qui::SUBMITTED)
        make_camera_current(project, project.default_camera ? project.default_camera->id : 0);
    int64_t number = 0;
    for (graph::Node* n : project.graph->nodes) {
        if (!listed_camera(n)) continue;
        // Labelled cameras use up a number as well: with "Front" first and an unlabelled camera
        // second, the second is "Camera 2". current_camera_menu_label has to count the same way.
        ++number;
        qui::Frame_Text label;
        camera_name(*n, number, label);
        // Two cameras may carry the same label; the node keeps its entry apart.
        qui::push_id_ptr(ctx, n);
        const bool chosen =
            qui::menu_item(ctx, label.view(), {}, check_icon(n == current), qui::SQUARE) & qui::SUBMITTED;
        // Popped before the choice is acted on, so that the id stack is balanced whether or not
        // the entry was submitted.
        qui::pop_id(ctx);
        if (chosen) make_camera_current(project, n->id);
    }
}

// `preset` indexes the settings table and also names the enum value, so the two must stay in the
// same order. The tick compares whole settings: with values that match no preset, none of the
// three entries is ticked.
void quality_selector(qui::Context& ctx, const Preferences& prefs, std::string_view command, size_t preset) {
    const Render_Quality_Settings& p = VIEWPORT_QUALITY_PRESETS[preset];
    const std::string_view name =
        qse::enum_info<Render_Quality_Preset_Type>().name_of(static_cast<int64_t>(preset));
    qui::menu_item_shortcut_with_label(ctx, command, name, check_icon(prefs.viewport_quality == p),
                                       qui::SQUARE);
}

void view_menu(qui::Context& ctx, const Viewport_View& view) {
    Project* project = view.project;
    const Project_Settings none{};
    const Project_Settings& s = project ? project->settings : none;
    Preferences& prefs = view.preferences;
    // Without an overlay the entry shows as ticked; only a hidden gizmo clears it.
    const bool manipulators = !view.overlay || view.overlay->gizmo_mode != overlay::GIZMO_HIDDEN;

    // As wide as the widest entry with its key (at least 160).
    static constexpr std::pair<std::string_view, std::string_view> commands[] = {
        {"toggle-viewport-simulation", "Simulation"},   {"toggle-viewport-unlit-mode", "Unlit mode"},
        {"toggle-viewport-bounding-box", "Bounding Box"}, {"toggle-viewport-shapes", "Shapes"},
        {"toggle-viewport-backplates", "Backplates"},   {"toggle-viewport-manipulators", "Manipulators"},
        {"toggle-viewport-settings", "Settings"},       {"toggle-viewport-stats", "Stats"}};
    int32_t width = qui::unit_to_i32(ctx, Unit(160));
    for (const auto& [id, label] : commands) width = std::max(width, qui::menu_item_shortcut_width(ctx, id, label, "blank"));
    for (std::string_view label : {"Manipulator Switcher", "Entity Icons", "Camera Gizmo"})
        width = std::max(width, qui::menu_item_width(ctx, label, {}, "blank"));
    // `width` is already in pixels, unlike the unscaled Unit(160) it started from, hence the
    // negative Unit, as in menubar_item.
    qui::layout(ctx, {Unit(-width)}, {});
    // Draws the entry and its tick but ignores the result: nothing is toggled here, so `on` must
    // be read from the state the command changes.
    const auto command = [&](std::string_view id, std::string_view label, bool on) {
        qui::menu_item_shortcut_with_label(ctx, id, label, check_icon(on), qui::SQUARE);
    };
    // For entries without a command: a click flips the referenced flag in place, and the new tick
    // shows at the next draw.
    const auto direct = [&](std::string_view label, bool& flag) {
        if (qui::menu_item(ctx, label, {}, check_icon(flag), qui::SQUARE) & qui::SUBMITTED) flag = !flag;
    };
    command("toggle-viewport-simulation", "Simulation", s.show_simulation);
    command("toggle-viewport-unlit-mode", "Unlit mode", prefs.unlit);
    command("toggle-viewport-bounding-box", "Bounding Box", s.show_bbox);
    command("toggle-viewport-shapes", "Shapes", s.show_shapes);
    command("toggle-viewport-backplates", "Backplates", s.show_backplates);
    // Gives the Masking entry something to flip when there is no project: it shows unticked, and a
    // click is lost with this local.
    bool masking_without_project = false;
    direct("Masking", project ? project->settings.show_masking : masking_without_project);
    command("toggle-viewport-manipulators", "Manipulators", manipulators);
    qui::menu_item_divider(ctx);
    direct("Manipulator Switcher", prefs.show_viewport_manipulator_switcher);
    direct("Entity Icons", prefs.show_viewport_icons);
    direct("Camera Gizmo", prefs.show_viewport_camera_gizmo);
    qui::menu_item_divider(ctx);
    if (qui::submenu(ctx, "Render Quality", "blank")) {
        quality_selector(ctx, prefs, "set-viewport-quality-low", 0);
        quality_selector(ctx, prefs, "set-viewport-quality-medium", 1);
        quality_selector(ctx, prefs, "set-viewport-quality-high", 2);
        qui::end_menu(ctx);
    }
    qui::menu_item_divider(ctx);
    command("toggle-viewport-settings", "Settings", prefs.show_viewport_settings);
    command("toggle-viewport-stats", "Stats", prefs.show_viewport_stats);
}

}  // namespace

// Returns the first match, as an index into the same table that quality_selector uses.
int64_t render_quality_preset_index(const Render_Quality_Settings& q) {
    for (size_t i = 0; i < VIEWPORT_QUALITY_PRESETS.size(); ++i)
        if (VIEWPORT_QUALITY_PRESETS[i] == q) return int64_t(i);
    return -1;
}

void current_camera_menu_label(const Project& project, qui::Frame_Text& out) {
    const graph::Node* current = get_current_camera(project);
    if (!current || current == project.default_camera) {
        out.append("Default");
        return;
    }
    int64_t number = 0;
    if (project.graph)
        for (const graph::Node* n : project.graph->nodes) {
            if (!listed_camera(n)) continue;
            ++number;
            // Stops with `number` at the current camera's place. With three cameras, the second
            // disabled and the third current, the count is 2.
            if (n == current) break;
        }
    // A current camera that is not listed never reaches the break, so the loop has counted all the
    // listed ones; 0 replaces that misleading total.
    if (!listed_camera(current)) number = 0;
    camera_name(*current, number, out);
}

// For example, a label of 40 pixels with Height 20 and Padding_X 6 gives 40 + 40 + 12 = 92.
int32_t menubar_item_width(qui::Context& ctx, std::string_view label) {
    const qui::Style& st = ctx.style;
    // The label after its icon square, then the arrow's square.
    return qui::text_width_font(label, qui::style_font(ctx, qui::Font_Id::Font_Small)) +
           2 * st.size(qui::Size_Id::Height) + 2 * st.size(qui::Size_Id::Padding_X);
}

int32_t menubar_item_least(qui::Context& ctx, std::string_view label) {
    const qui::Style& st = ctx.style;
    // The icon square and the label's first letters (the arrow gives way).
    return qui::few_letters_width(qui::style_font(ctx, qui::Font_Id::Font_Small), label, 3) +
           st.size(qui::Size_Id::Height) + 2 * st.size(qui::Size_Id::Padding_X) + 1;
}

void menubar_item(qui::Context& ctx, std::string_view label, std::string_view dropdown_id, std::string_view icon,
                  int32_t room) {
    qui::push_color(ctx, qui::Color_Id::Widget, {0, 0, 0, 0});
    // The button's label is drawn in the small font because both width functions measure with it;
    // changing one without the other would misjudge when a label fits.
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small));
    const qui::Style& st = ctx.style;
    const int32_t w = menubar_item_width(ctx, label);
    // In what is left of the bar (at most `room`): the label shortened with
    // an ellipsis while it keeps its first letters, else the icon alone
    // (with its arrow where it fits), and the entry left out when not even
    // the icon fits.
    room = room < 0 ? qui::layout_room(ctx) : std::min(room, qui::layout_room(ctx));
    // This is the icon's square alone, less than menubar_item_least. With a full width of 92, a
    // labelled least of 51 and a square of 20, a room of 60 shortens the label, 30 leaves the
    // icon, and 10 drops the entry.
    const int32_t least = st.size(qui::Size_Id::Height);
    if (room >= least) {
        const int32_t cell = std::min(w, room);
        qui::layout(ctx, {Unit(-cell)}, {}, false);
        const bool labelled = cell >= menubar_item_least(ctx, label);
        // Drawn as its icon, the entry keeps an id of its own (another
        // entry may be drawn as its icon beside it) and is named by its
        // label; the menu it opens is the one drawn under the bar's id.
        if (!labelled) qui::push_id_string(ctx, label);
        const bool pressed =
            qui::dropdown_button(ctx, labelled ? label : std::string_view(), icon, true, 0) & qui::SUBMITTED;
        if (!labelled) {
            // Uses ctx.last_id, so it must directly follow the button, before another widget
            // replaces that id.
            if (qui::recording_for_tests(ctx)) [[unlikely]]
                qui::name_for_tests(ctx, ctx.last_id, label, "icon");
            qui::pop_id(ctx);
        }
        // Runs after the label's id is popped, so the dropdown's id is formed under the bar's seed
        // in both the labelled and the icon form.
        if (pressed) qui::toggle_dropdown_menu(ctx, dropdown_id);
    } else if (qui::Window* menu = qui::get_window_by_id(ctx, qui::hash_label(dropdown_id, qui::id_seed(ctx)),
                                                         qui::NO_CREATE)) {
        menu->open = false;  // its entry is gone: nothing to hang from
    }
    qui::pop_font(ctx);
    qui::pop_color(ctx);
}

// Adds up the same titles that ui_viewport_menu_bar draws: without a project there is no camera
// title to make room for.
int32_t viewport_menu_bar_least(qui::Context& ctx, const Project* project) {
    int32_t least = menubar_item_least(ctx, "View");
    if (project) {
        qui::Frame_Text label;
        current_camera_menu_label(*project, label);
        least += menubar_item_least(ctx, label.view());
    }
    return least;
}

void ui_viewport_menu_bar(qui::Context& ctx, const Viewport_View& view) {
    qui::layout_begin_column(ctx, Unit(0), Unit(0));
    qui::layout(ctx, {}, {Unit(0)});
    // With no gap between the entries, their widths add up exactly to the room shared out below.
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit(0));

    // Both titles keep their first letters before either takes its whole
    // width: in a short bar the camera's (the first) gives way first, down
    // to its icon, then it is left out.
    const int32_t room = qui::layout_room(ctx);
    const int32_t view_w = menubar_item_width(ctx, "View");
    if (Project* project = view.project) {
        qui::Frame_Text label;
        current_camera_menu_label(*project, label);
        // View keeps what the camera title leaves, but no less than its first letters and no more
        // than its full width. With View at 80 (least 50) and the camera at 120, a room of 180
        // keeps 60 for View and gives the camera all 120; a room of 90 keeps 50 and leaves the
        // camera 40.
        const int32_t view_keeps =
            std::min(view_w, std::max(menubar_item_least(ctx, "View"), room - menubar_item_width(ctx, label.view())));
        // The clamp matters in a very short bar: a negative share would be read by menubar_item as
        // no limit, whereas 0 leaves the entry out and closes its menu.
        menubar_item(ctx, label.view(), "#Cameras", "viewport_camera_menu", std::max(0, room - view_keeps));
        if (qui::dropdown_menu(ctx, "#Cameras")) {
            cameras_menu(ctx, *project);
            qui::end_menu(ctx);
        }
    }
    // Passes no limit, so View takes up to its full width from whatever the camera title really
    // left, including a share it did not use.
    menubar_item(ctx, "View", "#View", "viewport_view_menu");
    if (qui::dropdown_menu(ctx, "#View")) {
        view_menu(ctx, view);
        qui::end_menu(ctx);
    }

    qui::pop_size(ctx);
    qui::layout_end_column(ctx);
}

}  // namespace pyrelith
