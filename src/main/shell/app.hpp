#pragma once
// The application state and the order in which its services start and stop.

#include "graph/registry.hpp"
#include "http/http.hpp"
#include "http/net.hpp"
#include "main/editor/menu_organization.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/render_quality.hpp"
#include "qio/qio.hpp"
#include "qlf/qlf.hpp"
#include "qts/qts.hpp"
#include "qui/context.hpp"
#include "qui/types.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qui_sdl {
struct Context;
}

namespace pyrelith {

// The camera settings of a first run, and what the camera preferences'
// "Reset To Defaults" restores as a whole.
inline constexpr Camera_Control_Settings default_camera_control_settings{};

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

// The one application state, `app`. Its initial value needs no start-up
// code: the services and registries start empty, the viewport rectangle is
// 4 x 4 (an aspect ratio of 1 until the viewport draws), and every preference
// holds the value the preferences reader keeps for a missing key, among them
// the Low viewport quality and `default_camera_control_settings`.
struct App {
    // ---- window, project and registries
    qui_sdl::Context* window_ctx = nullptr;
    std::unique_ptr<Project> project;  // none before the start project is open
    graph::Registry registry;
    Node_Ui_Registry node_ui_registry;
    bool update_available = false;

    // ---- services
    qts::Context tasks;
    qio::Context files;
    qlf::Context logs;
    // The client of the application's own requests; the "net" mount has its own.
    http::Client http;
    // What the "net" mount starts with; read by `start`.
    http::Net_Options net_options;

    // ---- per-window state
    // The viewport image in window pixels, written by the viewport each frame
    // it draws.
    qui::Rect viewport_rect{0, 0, 4, 4};
    uint64_t viewport_widget_id = 0;
    bool redraw_requested = false;
    int64_t simulation_request = 0;  // 0 none, 1 reset, 2 hard reset, 3 step once
    std::vector<uint64_t> selected_node_ids;
    Parameter_Focus_Request parameter_focus;

    // ---- every value of the preferences file ([Viewport Render Quality] is
    // `preferences.viewport_quality`, [Camera] `preferences.camera_control`)
    Preferences preferences;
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
