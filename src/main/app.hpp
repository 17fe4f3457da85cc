#pragma once
// The application state and the order in which its services start and stop.

#include "graph/registry.hpp"
#include "http/http.hpp"
#include "http/net.hpp"
#include "main/menu_organization.hpp"
#include "main/render_quality.hpp"
#include "qio/qio.hpp"
#include "qlf/qlf.hpp"
#include "qse/enum_names.hpp"
#include "qts/qts.hpp"
#include "qui/context.hpp"
#include "qui/graph/graph_types.hpp"
#include "qui/types.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace graph {
struct Graph_Context;
}
namespace qui_sdl {
struct Context;
}

namespace pyrelith {

// How mouse buttons and modifiers move the viewport camera; stored by name.
QSE_ENUM(Camera_Control_Kind, uint8_t, Default, Blender, Industry_Compatible)
// Which mouse axis zooms; stored by name.
QSE_ENUM(Camera_Zoom_Axis, uint8_t, Vertical, Horizontal)

// The viewport camera's mouse bindings and speeds: preference section [Camera].
struct Camera_Control_Settings {
    Camera_Control_Kind control_kind = Camera_Control_Kind::Default;
    bool orbit_invert_y = false;
    double orbit_sensitivity_degrees = 0;  // degrees per unit of mouse movement (orbit, first-person turn)
    double pan_sensitivity = 0;            // multiplier of first-person key movement
    Camera_Zoom_Axis zoom_axis = Camera_Zoom_Axis::Vertical;
    bool zoom_invert_direction_mouse = false;
    bool zoom_invert_direction_wheel = false;
    double pan_speed = 0;  // set by the camera control before each use; not a preference

    friend bool operator==(const Camera_Control_Settings&, const Camera_Control_Settings&) = default;
};

// The camera settings of a first run, and what "Reset To Defaults" restores.
inline constexpr Camera_Control_Settings default_camera_control_settings = {
    .control_kind = Camera_Control_Kind::Default,
    .orbit_invert_y = false,
    .orbit_sensitivity_degrees = 0.4,
    .pan_sensitivity = 10,
    .zoom_axis = Camera_Zoom_Axis::Vertical,
    .zoom_invert_direction_mouse = false,
    .zoom_invert_direction_wheel = false,
    .pan_speed = 0,
};

// The kinds of file dialog that remember their last folder.
QSE_ENUM(Last_Directory_Type, int64_t, Project, Backplate, Vector_Field, Animation, Export_Image, Export_Vdb,
         Color_Gradient, Color_Gradient_Image, Export_Particles)
inline constexpr size_t last_directory_type_count = 9;

// What the graph editor needs to know of node types beyond their records.
struct Node_Ui_Registry {
    std::span<const Menu_Category> menu_organization;  // the Add Node menu
};

// A request to the Node Details panel to bring a parameter into view.
struct Parameter_Focus_Request {
    bool request = false;
    int64_t parameter_index = 0;
    double time = 0;
};

// The one application state, `app`. Every field starts zero except the
// viewport rectangle, the viewport quality and the camera control; start-up
// fills the services and the preferences reader the preference fields.
struct App {
    // ---- window, project and registries
    qui_sdl::Context* window_ctx = nullptr;
    graph::Graph_Context* graph = nullptr;  // the open project's graph; none before a project is open
    graph::Registry registry;
    Node_Ui_Registry node_ui_registry;
    bool update_available = false;
    std::vector<std::string> recent_projects;
    std::array<std::string, last_directory_type_count> last_directories;  // by Last_Directory_Type

    // ---- services
    qts::Context tasks;
    qio::Context files;
    qlf::Context logs;
    // The client of the application's own requests; the "net" mount has its own.
    http::Client http;
    // What the "net" mount starts with; read by `start`.
    http::Net_Options net_options;

    // ---- tools and per-window state
    // The viewport image in window pixels, written by the viewport each frame
    // it draws. Until then 4 x 4, so the aspect ratio is 1.
    qui::Rect viewport_rect{0, 0, 4, 4};
    uint64_t viewport_widget_id = 0;
    std::vector<std::array<double, 4>> recent_colors;
    std::vector<std::array<double, 4>> saved_colors;
    bool show_saved_colors = false;  // [Color Picker] show_saved
    std::array<std::string, 4> layouts;
    int64_t layout_index = 0;
    double graph_tree_split = 0;

    // ---- flags and preference values (named by their preference keys)
    bool redraw_requested = false;
    bool debug = false;
    bool show_startup = false;
    bool show_onboarding = false;
    bool show_home_screen = false;
    bool show_viewport_settings = false;
    bool show_viewport_stats = false;
    bool show_viewport_icons = false;
    bool show_viewport_camera_gizmo = false;
    bool show_viewport_manipulator_switcher = false;
    bool show_floating_viewport = false;
    bool show_modulator_output = false;
    bool show_graph_tree = false;
    bool add_key_on_timeline_override = false;
    // The viewport's render quality: the Low preset until the preferences say
    // otherwise (their fallback for a missing key is the value held here).
    Render_Quality_Settings viewport_quality = VIEWPORT_QUALITY_PRESETS[size_t(Render_Quality_Preset_Type::Low)];
    bool show_viewport_render_settings = false;
    bool enable_midi_support = false;
    bool capture_show_crop_handles = false;
    bool software_cursor = false;
    bool input_feedback = false;
    bool timeline_autokey = false;
    bool export_warn_on_overwrite = false;
    bool play_on_load = false;
    qui_graph_graph::Grid_Type graph_grid_type = qui_graph_graph::Grid_Type::None;
    bool vsync = false;
    bool unlit = false;
    bool maximized = false;
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t display_config = 0;
    bool follow_playhead = false;
    bool sync_timeline_to_sim = false;
    bool enable_smooth_ui = false;
    int64_t max_undo_history = 0;
    std::string autoload;
    std::string template_project;
    double frame_limit = 0;
    double last_frame_time = 0;
    double recovery_autosave_interval = 0;
    double last_autosave_time = 0;
    bool sharex_mode = false;
    bool input_shake = false;
    bool use_frame_units = false;
    double manip_scale = 0;
    int64_t midi_port = 0;
    std::string last_update_available_version;
    std::string old_pyrelith_path;
    std::string dialog_provider;
    bool use_long_caption_filepath = false;
    bool show_minimap = false;
    double minimap_scale = 0;
    qui::Anchor minimap_location = qui::Anchor::Center;
    int64_t simulation_request = 0;  // 0 none, 1 reset, 2 hard reset, 3 step once
    std::vector<uint64_t> selected_node_ids;
    Camera_Control_Settings camera_control = default_camera_control_settings;
    Parameter_Focus_Request parameter_focus;
    std::string post_export_command;
};

// The application state of the process.
extern App app;

// Installs the log files as the calling thread's logger, then starts the task
// system, the file system (whose "net" mount is the network client's, with
// its cache "home://net-cache.zip"), the log files and the HTTP client, and
// registers the node types with the Add Node menu beside them.
void start(App& app);
// Stops what `start` started: the log files, the HTTP client, the file
// system (which writes the net cache's index) and the task system last.
void stop(App& app);

}  // namespace pyrelith
