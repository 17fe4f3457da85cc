#pragma once
// The preferences file "config://config.ini" (in the user's configuration
// folder): read once at start-up, written once at a clean shutdown, in
// between held in memory. Earlier versions kept it beside the program; such
// a file is carried over to the user's folder once and never written.
//
// The file is INI text written in a fixed order of sections and keys, so a
// run that changes nothing rewrites it byte for byte; lines this version
// does not read are written back as they were, so that a later version's
// settings outlast a run of this one. It is always UTF-8: a name that is not
// (a file name from another system) is written with escapes. Writing goes through
// `qio::write_entire_file`: a temporary file in the same directory, synced,
// then renamed over the old one, so a failed write leaves the previous file
// and is reported. A file that exists but cannot be read, or that is torn
// (NUL bytes, invalid UTF-8, a last line without its line feed), is renamed
// aside with the suffix ".damaged-<seconds since 1970>" and logged before
// what could be read of it is used, so the rewrite at exit never destroys
// the only copy of the user's settings; the start says so on screen.
//
// Main thread only.

#include "color_gradient/color_gradient.hpp"
#include "main/project/settings.hpp"
#include "main/project/web_addresses.hpp"
#include "qio/process.hpp"
#include "qse/enum_names.hpp"
#include "qui/types.hpp"
#include "qui/widgets/color_presets.hpp"

#include <array>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
}

namespace pyrelith {

QSE_ENUM(Grid_Type, int64_t, None, Dot, Grid)
QSE_ENUM(Anchor, int64_t, Center, Top, Left, Bottom, Right, Top_Left, Top_Right, Bottom_Left, Bottom_Right)
QSE_ENUM(Camera_Control_Kind, int64_t, Default, Blender, Industry_Compatible)
QSE_ENUM(Camera_Zoom_Axis, int64_t, Vertical, Horizontal)
// The kinds of file dialog that remember their last folder.
QSE_ENUM(Last_Directory_Type, int64_t, Project, Backplate, Vector_Field, Animation, Export_Image, Export_Vdb,
         Color_Gradient, Color_Gradient_Image, Export_Particles)
inline constexpr size_t last_directory_type_count = 9;

struct Camera_Control_Settings {
    Camera_Control_Kind control_kind = Camera_Control_Kind::Default;
    double pan_sensitivity = 10;             // 1 .. 100
    double orbit_sensitivity_degrees = 0.4;  // 0.001 .. 15
    bool orbit_invert_y = false;
    Camera_Zoom_Axis zoom_axis = Camera_Zoom_Axis::Vertical;
    bool zoom_invert_direction_mouse = false;
    bool zoom_invert_direction_wheel = false;
    friend bool operator==(const Camera_Control_Settings&, const Camera_Control_Settings&) = default;
};

// The camera settings of a first run, and what the camera preferences'
// "Reset To Defaults" restores as a whole.
inline constexpr Camera_Control_Settings default_camera_control_settings{};

struct User_Variable {
    std::string name;
    std::string value;
    friend bool operator==(const User_Variable&, const User_Variable&) = default;
};

struct Image_Dimension_Preset {
    std::string name;
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const Image_Dimension_Preset&, const Image_Dimension_Preset&) = default;
};

using Color = qui::Rgba;  // red, green, blue, alpha

// Every value the preferences file keeps, with its default.
struct Preferences {
    // "General"
    bool show_startup = false;
    double ui_scale = 1;
    bool vsync = false;
    bool export_warn_on_overwrite = true;
    int64_t max_undo_history = 1024;  // 128 .. 65536
    bool enable_smooth_ui = true;
    bool use_middle_click_emulation = true;
    bool use_scroll_wheel_emulation = false;
    bool use_mouse_compatibility_mode = false;
    int32_t mouse_drag_protection_delta = 5;
    bool show_floating_viewport = true;
    bool show_graph_tree = false;
    bool play_on_load = true;
    bool add_key_on_timeline_override = false;
    bool timeline_autokey = true;
    bool sync_timeline_to_sim = true;
    double frame_limit = 60;
    double recovery_autosave_interval = 60;
    double content_scale = 1;  // read only to choose the UI scale; written as 1
    std::string version;       // of the program that wrote the file
    bool enable_midi_support = false;
    int64_t midi_port = 0;
    bool unlit = false;
    std::string old_pyrelith_path = "C:\\PyrelithBeta\\PyrelithBeta.exe";
    double debug_sleep = 0;
    bool debug = false;
    std::string autoload;
    std::string template_project;
    std::string post_export_command;
    std::string last_update_available_version;
    std::string dialog_provider = "gtk3";
    bool use_long_caption_filepath = false;
    // Paths a project names on the network ("http://", "https://") may be
    // read; otherwise they fail naming the host. Written only when set.
    bool allow_network_paths = false;

    // "UI"
    int64_t layout_index = 0;  // 0 .. 3
    std::array<std::string, 4> layouts;
    double graph_tree_split = 0.2;
    Grid_Type graph_grid_type = Grid_Type::Dot;
    bool show_minimap = false;
    double minimap_scale = 1;
    Anchor minimap_location = Anchor::Bottom_Right;

    // "Window": the normal (not maximised) window
    uint32_t display_config = 0;
    bool maximized = false;
    int32_t x = 0, y = 0, width = 0, height = 0;

    // "Viewport"
    bool show_viewport_settings = true;
    bool show_viewport_stats = false;
    bool show_viewport_icons = false;
    bool show_viewport_camera_gizmo = true;
    bool show_viewport_manipulator_switcher = true;
    bool show_viewport_render_settings = true;
    double manip_scale = 100;
    bool capture_show_crop_handles = true;

    Render_Quality_Settings viewport_quality;  // "Viewport Render Quality"

    // "Timeline"
    bool use_frame_units = true;
    bool show_modulator_output = false;

    // The list sections.
    // Registration order; an empty command keeps a default key stroke free.
    std::vector<qui::Shortcut_Item> shortcuts;
    // A list: the editor's text boxes hold the address of the name and value
    // they edit, which must not move when another variable is added, removed
    // or dragged to another place.
    std::list<User_Variable> user_variables;
    std::vector<Image_Dimension_Preset> image_dimension_presets;
    std::array<std::string, last_directory_type_count> last_directories;
    std::vector<std::string> recent_projects;  // absolute paths, oldest first, at most 100
    // "Color Picker", "Saved Colors", "Recent Colors": the one record every
    // colour picker shows and edits, so a colour picked anywhere is recent
    // everywhere and is saved with the rest.
    qui::Color_Presets color_presets;
    std::vector<color_gradient::Color_Gradient> saved_gradients;

    Camera_Control_Settings camera_control;  // "Camera"
    // "Home": the start page's feeds and links; the section is written only
    // when one of them is set.
    Web_Addresses web_addresses;

    // Key lines of the file this version does not read (a later version's
    // settings, a section it added, a binding of a key this version does
    // not know), in the file's order with the section each stood in (as
    // written): a rewrite puts them back as they were, so that running this
    // version does not take a later one's settings away.
    struct Kept_Line {
        std::string section;
        std::string key;   // lower-cased
        std::string line;  // the line as written
        std::string value; // as read, for a line that cannot be written as it was
    };
    std::vector<Kept_Line> kept_lines;

    // The title of a window to open at the end of the frame, or empty: set
    // while reading ("#startup", "Release Notes"), by menus, buttons and
    // commands; the main window opens it and empties it.
    std::string open_window;

    // The file's text as this run's values stood once start-up had read
    // them (`note_preferences_as_read`); empty before. Another instance may
    // write the file while this one runs (the file no longer holds the
    // bytes read, `file_read`): the save then keeps its values wherever this
    // run left the setting as it was read. `window_left_alone`: the user
    // neither moved, resized nor (un)maximised the window in this run.
    std::string as_read;
    std::optional<std::string> file_read;
    bool window_left_alone = false;

    // The start found the file damaged or unreadable and set it aside
    // (`load_config`): where the old file is kept (empty when it could not
    // be moved), and whether any of its settings could be read.
    struct Set_Aside {
        std::string kept_as;
        bool partly_read = false;
    };
    std::optional<Set_Aside> set_aside;
};

// The scale the UI style is multiplied by at start-up: "ui_scale" when
// "content_scale" is 1, else 1.
double startup_ui_scale(const Preferences& p);
// The swap interval: -1 (adaptive) with "vsync", else 0.
int swap_interval(const Preferences& p);

// The recovery autosave's whole seconds, the interval the Preferences show
// and the autosave keeps: 0 (off) for 0, less or NaN; otherwise rounded to
// whole seconds and at least `min_autosave_interval`, so that no value that
// reads "0 s" rewrites the recovery file in every frame.
inline constexpr double min_autosave_interval = 1;
double autosave_interval(double seconds);

// ---------------------------------------------------------------- text form

// Reads parsed INI text into `p` (which holds the defaults, and the values
// whose default is what is held when reading starts). Recent projects are
// made absolute through the file system.
void read_preferences(Preferences& p, std::string_view text, qio::Context& files,
                      std::string_view running_version);
// The whole file: every section once, in the fixed order, each with the
// kept lines that stood in it, then the sections this version does not
// know. What the file cannot hold (a user variable named with "=", a kept
// line whose key is not UTF-8) is left out and, with `left_out`, named there.
std::string write_preferences(const Preferences& p, std::string_view running_version,
                              std::vector<std::string>* left_out = nullptr);

// f64 as the file writes it: shortest text that reads back the same, plain
// when the decimal exponent lies in -4 .. 5, else scientific with a sign and
// at least two exponent digits ("60", "0.2", "1e+06", "1e-05").
std::string format_f64(double v);

// ---------------------------------------------------------------- the file

inline constexpr std::string_view config_path = "config://config.ini";
// Where earlier versions kept the file: the program's folder, which is not
// the user's to write.
inline constexpr std::string_view program_folder_config_path = "exe://config.ini";

// Renames the native file `native` to "<native>.damaged-<seconds since
// 1970>", or with "-2", "-3" ... after it when that name is taken (a file is
// never replaced): the new name, or empty when it could not be renamed.
std::string move_aside(const std::string& native);

// Reads the file into `p`; a missing file leaves the defaults. A file that is
// unreadable or torn is first renamed aside (see above). Returns false when
// the file was set aside (`p.set_aside` then says where it is kept). When `path` does not exist and `carried_from`
// does, that file's bytes are copied to `path` first and read from there;
// when the copy cannot be written they are read as they are, and the old
// file is left alone either way.
bool load_config(Preferences& p, qio::Context& files, std::string_view running_version,
                 std::string_view path = config_path, std::string_view carried_from = program_folder_config_path);
// Records the current values as the ones this run read (`as_read`).
void note_preferences_as_read(Preferences& p, std::string_view running_version);
// Three texts of the file as `write_preferences` writes them: what this run
// read (`base`), what it holds now (`mine`) and what is in the file now
// (`theirs`, written by another instance meanwhile). Each setting this run
// changed comes from `mine`, every other from `theirs`. A setting is one key
// line (a key binding, a user variable, a dialog's last folder among them),
// except the window's place and size, which only make sense together and
// are taken whole. In the numbered lists (recent projects, presets, saved
// and recent colours, gradients) a setting is an entry: the entries this run
// added or used again come last, in its order (the newest), those it removed
// are left out, and the others stand as `theirs` has them.
std::string merge_preferences(std::string_view base, std::string_view mine, std::string_view theirs);
// Replaces the file with the current values; false (and logged) when it could
// not be written, in which case the old file is unchanged. When the file no
// longer holds what this run read (`as_read`: another instance saved since),
// the settings this run did not change keep the file's values (a window left
// alone counts as unchanged wherever it opened).
bool save_config(const Preferences& p, qio::Context& files, std::string_view running_version,
                 std::string_view path = config_path);

// ---------------------------------------------------------------- lists

// The absolute form of a path: `qio::path_absname` when the file exists,
// else its folder's absolute form joined with its name, else (for a native
// path whose folder is gone too) the path cleaned. Empty when none applies.
std::optional<std::string> absolute_path(qio::Context& files, std::string_view path);

// Records a project file as the most recent one: made absolute (nothing
// happens when that fails), never a recovery file, moved to the end when
// present, the oldest dropped beyond 100.
void update_recent_projects(std::vector<std::string>& recent, std::string_view path, qio::Context& files);
inline constexpr size_t max_recent_projects = 100;
// What a list of recent projects shows for each of `paths` (of files): its
// entry in `names` shown readably (control characters and bytes that are
// not UTF-8 as escapes, `qts::printable_text`) and, where another path's
// name is the same, the trailing folders that tell the two apart:
// "scene.pyrel (a/shots)" beside "scene.pyrel (b/shots)" for
// "/p/a/shots/scene.pyrel" and "/p/b/shots/scene.pyrel"; all of its
// folders, from "/", when no fewer do.
std::vector<std::string> recent_labels(std::span<const std::string_view> paths,
                                       std::span<const std::string_view> names);

// Every instance's recovery file ends so; none is ever a recent project.
inline constexpr std::string_view recovery_file_extension = ".pyrel-recover";
bool is_recovery_file(std::string_view path);

// Stores the folder of `path` as the last folder of a dialog kind: a native
// folder for paths on the native file system (also through "exe://",
// "cwd://", "home://"), else "mount://folder". Returns the stored text.
const std::string& set_last_directory(std::array<std::string, last_directory_type_count>& dirs,
                                      Last_Directory_Type kind, std::string_view path, qio::Context& files);
// The folder of a project file with its final "/", empty for a project
// without a path: where file dialogs about the project open (an empty
// folder opens the user's home).
std::string project_folder(std::string_view project_path);
// Where a dialog of the kind opens: its last folder, else the folder of the
// project (`project_path`, when it has one), else empty: the user's home.
std::string dialog_start_directory(const std::array<std::string, last_directory_type_count>& dirs,
                                   Last_Directory_Type kind, std::string_view project_path = {});

// Adds a binding, or replaces the command of the binding of the same key
// stroke; a text that names no key stroke binds nothing.
void bind_shortcut(std::vector<qui::Shortcut_Item>& shortcuts, std::string_view key_text, std::string_view command);

// ---------------------------------------------------------------- export path variables

// The UTC day containing `t`, "YYYY-MM-DD" (at least four year digits).
std::string date_string(std::time_t t);

// The user's documents folder: XDG_DOCUMENTS_DIR of "user-dirs.dirs" in
// XDG_CONFIG_HOME (else HOME/.config), when it is "$HOME/..." or absolute;
// otherwise HOME itself, as the desktop falls back. Empty without an
// absolute HOME.
std::string user_documents_directory(const qio::Environment& environment);

// What "$(projectdir)" stands for: the folder of the project's file, or for
// a project with no file yet (a new one, a template or preset opened
// untitled) "Pyrelith" in the user's documents folder, so that its exports
// land there rather than wherever the program was started from; "." only
// when there is no documents folder either (no absolute HOME).
std::string project_directory(qio::Context& files, std::string_view project_path);

// The variables of export templates: the user's ("$(name)"), then the global
// ones, which hide user variables of the same name. `variation_index` is the
// variation exporter's current index (the number shown is index + 1).
std::map<std::string, std::string> get_global_and_user_variables(const std::list<User_Variable>& user_variables,
                                                                 std::string_view project_path,
                                                                 int64_t variation_index, std::string_view version,
                                                                 std::time_t now, qio::Context& files);

}  // namespace pyrelith
