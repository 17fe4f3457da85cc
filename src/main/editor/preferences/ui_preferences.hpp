#pragma once
// The Preferences window: the values the preferences file keeps for the
// user, edited in place (no apply or cancel) in five sections picked from a
// list on the left. The root frame calls `ui_preferences` every pass with
// the view it builds for the frame; it draws only while the window is open
// (the window is opened by its title, "Preferences"). The file itself is
// written at shutdown.

#include "main/editor/preferences/preferences_window_state.hpp"
#include "main/project/preferences.hpp"
#include "main/project/settings.hpp"
#include "qio/dialog.hpp"
#include "qui/context.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/widgets/sections.hpp"

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

namespace pyrelith {

class Editor_Operations;

// What the window reads and changes in one frame, built by the frame for
// that frame only.
struct Preferences_View {
    Preferences& preferences;
    Preferences_Window_State& state;
    qio::Context& files;                // the file-dialog providers
    qui_panel_tree::Tree& panel_tree;   // the "UI Layout" presets
    Editor_Operations& ops;
};

// One frame of the window (nothing while it is closed).
void ui_preferences(qui::Context& ctx, const Preferences_View& view);

// The sections, in the selector's order; the index is the section's number.
inline constexpr std::array<qui::Panel_Selector_Entry, 5> PREFERENCES_SECTIONS{{
    {"General", "settings_general"},
    {"Viewport Quality", "settings_viewport"},
    {"Shortcuts", "settings_shortcuts"},
    {"Camera", "settings_camera"},
    {"User Variables", "settings_variables"},
}};
inline constexpr int64_t shortcuts_section = 2, camera_section = 3;

// The section bodies, drawn inside the window's scrolled panel.
void ui_preferences_general(qui::Context& ctx, const Preferences_View& view);
void ui_preferences_viewport_quality(qui::Context& ctx, const Preferences_View& view);
void ui_preferences_shortcuts(qui::Context& ctx, const Preferences_View& view);
void ui_preferences_camera(qui::Context& ctx, const Preferences_View& view);
void ui_preferences_user_variables(qui::Context& ctx, const Preferences_View& view);

// The width of a footer button with an icon: 140 scaled pixels, or what
// its label needs at the current font when that is more.
int32_t footer_button_width(qui::Context& ctx, std::string_view label);
// The window's horizontal margins at `window_width` pixels (its padding,
// the section list's insets and the rows' panel padding) and the least
// widths its two sides keep (section list, rows). In a window too narrow
// for both sides at their least and the margins, the margins shrink, down
// to none, before the rows' names go under their least width.
struct Margins {
    int32_t window = 0, list = 0, rows = 0;
    int32_t list_least = 0, rows_least = 0;
};
Margins preferences_margins(const qui::Context& ctx, int32_t window_width);
// The names column of a section's rows: `pixels` scaled, narrower where
// the section is too narrow to leave the values `rest` scaled pixels and a
// spacing (a large UI scale on a small window), but never narrower than
// the names' least width: the values give way first.
qui::Unit names_column(qui::Context& ctx, int32_t pixels, int32_t rest);
// The values column of rows whose names take the rest of the row
// (Camera's): `pixels` scaled, narrower where the names would keep less
// than `names` scaled pixels (at most half the row) or their least width,
// but not below the values' least (`least` pixels, else any value's
// first letters); `before` scaled pixels of other cells come first.
qui::Unit values_column(qui::Context& ctx, int32_t pixels, int32_t names, int32_t before = 0, int32_t least = 0);
// The Shortcuts section's columns at their designed widths (scaled): the
// command names, the key bindings and each of the three buttons.
inline constexpr int32_t shortcut_name_width = 190, shortcut_bindings_width = 150, shortcut_button_width = 22;
// The width a section's values and the cells beside them take at their
// designed widths: the section list gives way to them (with the names at
// their least) before they narrow.
int32_t page_values_width(const qui::Context& ctx, int64_t section);

// ---------------------------------------------------------------- General

// The "UI Layout" presets: the panel tree's layout text (base64 of its used
// bytes) for three arrangements of the four sections.
struct Layout_Preset {
    std::string_view name;
    std::string_view text;
};
inline constexpr std::array<Layout_Preset, 3> layout_presets{{
    {"Default", "AQAAAAAAAwIAOAEHBgA4AgUEADgCbJ1QjAPHafr8A03mDkYDfy09/AM="},
    {"Legacy", "AQAAAAAACAl6OQLHafr8AwcGADgCAAAAAAAAAAAAAE3mDkYDfy09/AMDAno4AWydUIwD"},
    {"Flipped",
     "BAAAAAAACAmgOQLHafr8AwcGADgCCgUAOAEODQA4Ak3mDkYDfy09/AMDAno4AWydUIwDDxAAOAIAAAAAAAAAAAAAbJ1QjAPHafr8A38tPfwDTeYORgM="},
}};
// The name of the preset whose layout text equals the tree's, else "Custom".
std::string_view layout_preset_name(const qui_panel_tree::Tree& tree);
// Replaces the tree with a preset's bytes (the rest cleared); false (tree
// unchanged) when the text is not base64.
bool apply_layout_preset(qui_panel_tree::Tree& tree, std::string_view text);

// The "UI Scale" row: the style rebuilt from the default style at
// `percent` / 100, so repeated changes never compound rounding.
void apply_ui_scale(qui::Context& ctx, double percent);

// The preferences whose home is the toolkit, put there at start-up: the UI
// scale (`startup_ui_scale`, kept within the 40 % to 250 % the zoom keys and
// the "UI Scale" row reach), the three mouse modes and the drag threshold.
// The window's rows then show what the file holds.
void apply_toolkit_preferences(qui::Context& ctx, const Preferences& p);
// Before the preferences are written: the same values as the toolkit holds
// them now (the zoom keys change the scale too).
void store_toolkit_preferences(Preferences& p, const qui::Context& ctx);

// The "Frame Limiter" rule: a limit above 0 and below 20 fps is raised to
// 20; 0 (unlimited) stays.
double frame_limit_floor(double fps);

// The MIDI port index the row shows: `port` when it names one of `count`
// ports, else 0 (an edited file may hold any number, negative too).
int64_t midi_port_index(int64_t port, size_t count);

// What the "File Dialog" row shows: the current provider's name, or "None"
// when the current provider is not among the listed names (the "null"
// provider, which has no entry).
std::string_view dialog_provider_label(const qio::Dialog_Provider_List& list);

// ---------------------------------------------------------------- Viewport Quality

// The viewport quality preset equal to `settings`, field by field (the
// bytes between fields do not count), or -1.
int64_t matching_quality_preset(const Render_Quality_Settings& settings);

// ---------------------------------------------------------------- Shortcuts

// The answer of the "Reset To Default" dialog: on "Confirm" (0) every
// binding goes and the default ones are registered again.
void reset_shortcuts_on_answer(Editor_Operations& ops, int64_t button);

// ---------------------------------------------------------------- User Variables

// Why `name` cannot be the name of `self` among `variables`, or empty when
// it can: the preferences file must store it and read back the same name
// (keys are matched without regard to ASCII case, are trimmed, and "=",
// "[" and ";" start a value, a section or a comment).
std::string user_variable_name_refusal(std::string_view name, const std::list<User_Variable>& variables,
                                       const User_Variable* self);

}  // namespace pyrelith
