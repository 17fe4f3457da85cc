#pragma once
// The application state and the order in which its services start and stop.

#include "graph/registry.hpp"
#include "http/http.hpp"
#include "http/net.hpp"
#include "main/export/export_session.hpp"
#include "main/shell/node_ui_registry.hpp"
#include "main/shell/dialog.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/render_quality.hpp"
#include "qam/qam.hpp"
#include "qio/qio.hpp"
#include "qlf/qlf.hpp"
#include "qts/qts.hpp"
#include "qui/composite/dialog_box.hpp"
#include "qui/composite/status_bar.hpp"
#include "qui/context.hpp"
#include "qui/onboarding/onboarding.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/types.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qui_sdl {
struct Context;
}
namespace pyrelith_simulator {
struct Context;
}
namespace overlay {
struct Overlay_Context;
}
namespace pyrelith_simulator {
enum class Simulation_Request : int64_t;
}

namespace pyrelith {

// The off-screen target of the viewport's overlay and the 3D-texture
// viewer's settings (shell/viewport.hpp).
struct Viewport_Render_State;

// The panels' states between frames (editor/editor_panels.hpp).
struct Editor_Panels;
// What the panels may ask of the application (editor/editor_operations.hpp).
class Editor_Operations;


// The shell's clock: the frame limiter and the recovery autosave measure on
// it. Monotonic, so a wall clock set back never stalls the loop; tests put
// their own in.
struct Shell_Clock {
    double (*now)() = nullptr;           // seconds
    void (*sleep)(double seconds) = nullptr;
};
Shell_Clock monotonic_shell_clock();

// The per-frame simulation state kept between frames (shell/post_frame.hpp).
struct Simulation_Frame;
class Busy_Watch;

// The recovery file this run may write (shell/start_project.hpp).
struct Recovery_State {
    std::string path;       // where autosaves go; empty until start-up chose
    std::string lock_path;  // native path of the lock file held
    int lock_fd = -1;       // advisory lock held while this instance may autosave
    int slot = 0;           // 1 for the first instance's file, 2 for the second's ...
    bool written = false;   // this run wrote the file
    bool settled = false;   // the prompt was answered Discard, or Load and the file loaded
    bool keep = false;      // written for a session that ended without its prompts (a lost window)
    bool may_autosave = true;  // false for command-line runs and when no slot was free
    // Why the last autosave failed, as the system says it ("No space left
    // on device"), and the notice the status strip shows for it; both empty
    // while writes succeed.
    std::string failure, failure_notice;
    // A recovery file whose slot another instance holds while it is stopped
    // (it cannot go on with the session now): offered, never claimed or
    // removed, since the slot stays that instance's. Empty when none.
    std::string stopped_holder_file;
    int stopped_holder_pid = 0;
};

// The core services and the registries of node types (shell/app.cpp,
// `start` and `stop`).
struct App_Services {
    graph::Registry registry;
    Node_Ui_Registry node_ui_registry;
    qts::Context tasks;
    qio::Context files;
    qlf::Context logs;
    qam::Context assets;
    // The client of the application's own requests; the "net" mount has its own.
    http::Client http;
    // What the "net" mount starts with; read by `start`.
    http::Net_Options net_options;
};

// The window and the GPU contexts, made once at start-up and freed at
// shutdown.
struct App_Gpu {
    qui_sdl::Context* window_ctx = nullptr;
    std::string gl_renderer;  // GL_RENDERER of the window's context, once it exists
    std::unique_ptr<pyrelith_simulator::Context> simulator;
    std::unique_ptr<Viewport_Render_State> viewport_render_state;
    std::unique_ptr<overlay::Overlay_Context> overlay;
};

// The open project and what lives with it: recovery, autosave, the
// simulation's state between frames and the operations deferred around it.
struct App_Session {
    std::unique_ptr<Project> project;  // none before the start project is open
    // What the next simulation step does besides stepping; asked for through
    // the named requests of shell/project_ops.hpp.
    pyrelith_simulator::Simulation_Request simulation_request{};
    // The automatic thumbnail was taken at this arrival on its trigger frame.
    bool automatic_thumbnail_taken = false;
    double last_autosave_time = 0;      // seconds of `App_Loop::clock`
    // The recovery prompt is open: no autosave until it is answered. The
    // preference itself stays as the user set it, since the run may end
    // while the prompt is open and the preferences are saved then.
    bool recovery_prompt_open = false;
    Recovery_State recovery;
    std::string recovery_found;  // the file the recovery prompt asks about
    bool recovery_found_held = false;  // it is another instance's (`Recovery_State::stopped_holder_file`)
    // The project the command line (else "autoload") names, opened when the
    // recovery prompt is not answered "Load".
    std::string recovery_start_path;
    std::unique_ptr<Simulation_Frame> simulation_frame;
    // Operations that would replace the project, its graph or the simulator's
    // input, asked for inside the simulation step (by the frames nested in
    // it): they run at the start of the next top-level frame, in order
    // (shell/project_ops.hpp, `run_outside_step`).
    std::vector<std::function<void(App&)>> outside_step_queue;
    // The unsaved-changes prompt's deferred action and what it works on,
    // and whether it ends the run (a quit).
    void (*deferred_action)(App& app) = nullptr;
    bool deferred_ends_run = false;
    // Run once a save that first asked about its file (changed on disk,
    // write-protected) has saved (the unsaved-changes prompt's "Save").
    void (*action_after_save)(App& app) = nullptr;
    // The save the write-protection question holds back: the file, whether
    // it becomes the project's file and the read-only flag it is written
    // with.
    struct Protected_Save {
        std::string path;
        bool set_as_current = true;
        bool read_only = false;
    } protected_save;
    // The write-protected file the user answered "Overwrite" for: the next
    // write of that file goes ahead, that one only.
    std::string overwrite_protected;
    std::string deferred_open_path;
    // The "Project Load Error" dialog of an old-format file.
    std::string old_format_filename;
    bool old_path_was_valid = false;
    // The built-in template project's image, made on first use.
    std::vector<uint8_t> template_image;
    // The watch over a main thread held up in work it cannot leave
    // (shell/busy_watch.hpp), which keeps a copy of the recovery file's
    // contents; none outside an interactive run's frame loop.
    Busy_Watch* busy_watch = nullptr;
};

// The frame loop's clock and schedule.
struct App_Loop {
    bool redraw_requested = false;
    // Test runs end the frame loop after this many passes (0: never); from
    // the environment variable PYRELITH_QUIT_AFTER_FRAMES.
    int64_t quit_after_frames = 0;
    // Test runs slow every simulation step by this many milliseconds, taken
    // in slices with the smooth-UI yield between them (nested frames), once
    // the window shows (`window_shown`: before, it would only delay the
    // start); from PYRELITH_TEST_STEP_SLEEP_MS.
    int64_t test_step_sleep_ms = 0;
    bool window_shown = false;
    // A command-line export without a display: its frames draw nothing (no
    // editor, overlay or viewport image, no nested frames) and are not held
    // to the frame limit; set at start-up.
    bool headless_export = false;
    // An end was asked inside the simulation step (a quit with nothing to
    // ask, an answer of the quit question that ends the run): the step
    // stops at its next yield, and the end, which waits for a top-level
    // frame as every command and answer given there does, runs in the next
    // one, after which the frame loop clears the flag (`run_frame_loop`).
    bool end_asked = false;
    Shell_Clock clock = monotonic_shell_clock();
    double next_frame_time = 0;          // the frame limiter's schedule, seconds of `clock`
};

// The editor's per-window state: viewport, selection, dialogs, tours and the
// main window's layout.
struct App_Editor {
    bool update_available = false;
    // The update check found a version the user was not asked about yet: the
    // "Update Available" dialog is due (the dialog box shows it).
    bool offer_update = false;
    // The viewport image in window pixels, written by the viewport each frame
    // it draws.
    qui::Rect viewport_rect{0, 0, 4, 4};
    uint64_t viewport_widget_id = 0;
    // Where the window last was while neither maximised nor minimised
    // (screen pixels); stored in the preferences at shutdown.
    qui::Rect normal_window_rect{};
    // SDL's record of the window's place and size when it was last read.
    qui::Rect seen_window_rect{};
    // The normal place the window was first seen at in this run, and whether
    // the preferences read had it maximised: a window found so at the end
    // was not placed by the user in this run.
    qui::Rect first_window_rect{};
    bool maximized_as_read = false;
    // The window was stored maximised: it is maximised once it is shown at
    // its normal place, so that the window manager knows where it restores to.
    bool maximize_when_shown = false;
    std::vector<uint64_t> selected_node_ids;
    // The home screen covers the editor; set at start-up, cleared by every
    // new or opened project.
    bool show_home_screen = false;
    // The graph editor fits every node into its view on the next frame that
    // draws them; set by every new or opened project.
    bool fit_graph_view = false;
    // The one modal dialog and the answer procedure of its request (shell/dialog.hpp).
    qui_dialog::Dialog dialog_box;
    Dialog_Answer dialog_answer = nullptr;
    // The open dialog asks about the application, not the open project: it
    // outlives a replaced project (shell/dialog.hpp).
    bool dialog_about_application = false;
    // Input hints of this frame, drawn and emptied by the main window.
    qui_status_bar::Status_Bar status_bar;
    // What the export's progress window last refused ("Undo is not possible
    // while exporting") and when (toolkit seconds): it says so for a while.
    std::string export_refusal;
    double export_refusal_time = -1e9;
    qui_onboarding::Sequence deferred_tour;
    // The running guided tour and the anchors the panels registered this
    // frame (emptied at the start of every frame by the main window).
    qui_onboarding::Tour tour;
    qui_onboarding::Anchors tour_anchors;
    bool show_guided_tours = false;
    // Input overlays for screen recordings, drawn by the main window; the
    // flash is toggled by a developer key sequence, the others by commands.
    bool input_flash = false;
    bool input_feedback = false;
    bool software_cursor = false;

    // ---- main window (editor/main_window)
    bool show_debug_window = false;
    bool follow_playhead = false;
    bool screen_recording_mode = false;
    // The four-panel layout: the working copy of the current layout slot
    // (`preferences.layouts[preferences.layout_index]`) and its frame state.
    qui_panel_tree::Tree panel_tree = qui_panel_tree::default_tree();
    qui_panel_tree::State panel_tree_state;
    // Each panel's state between frames (editor/editor_panels.hpp), made
    // with the application.
    std::unique_ptr<Editor_Panels> panels;
    // The panels' named operations on this application, made on first use
    // (editor/main_window/app_operations.hpp), and the answer and deferred
    // action they queued.
    std::unique_ptr<Editor_Operations> operations;
    void (*editor_answer)(Editor_Operations& ops, int64_t button) = nullptr;
    void (*deferred_editor_action)(Editor_Operations& ops) = nullptr;
};

// The one application state, `app`, in records by area. Its initial value
// needs no start-up code: the services and registries start empty, the
// viewport rectangle is 4 x 4 (an aspect ratio of 1 until the viewport
// draws), and every preference holds the value the preferences reader keeps
// for a missing key, among them the Low viewport quality and
// `default_camera_control_settings`.
struct App {
    // Defined where the GPU records are complete.
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    App_Services services;
    App_Gpu gpu;
    App_Session session;
    App_Loop loop;
    App_Editor editor;
    // The export, its variation series and the command-line run; linked to
    // the services, project and simulator by `export_session(app)`
    // (shell/export_host.hpp).
    Export_Session export_session;

    // ---- every value of the preferences file ([Viewport Render Quality] is
    // `preferences.viewport_quality`, [Camera] `preferences.camera_control`)
    Preferences preferences;
};

// The application state of the process. It is never destroyed: a process
// that ends from inside a library (exit() in a window-system handler) must
// not run destructors over services that are stopped or still in use.
extern App& app;

// The banner logged first: the product name in ASCII art, seven lines.
extern const std::string_view banner;

// The core services, in this order: the log files become the calling
// thread's logger, the banner is logged, then the task system, the file
// system (whose "net" mount is the network client's, with its cache
// "home://net-cache.zip"; then the "config" mount, `mount_user_config`),
// the log files, the asset library and the HTTP client start; the fatal-error handler becomes the thread's failure
// procedure, the version is logged and the node types are registered with
// the Add Node menu beside them.
void start(App& app);
// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config,
// else `data_home` (where the logs go).
std::string user_config_home(const qio::Environment& environment, std::string_view data_home);
// Mounts "config" at "<configuration folder>/Quorvax/pyrelith", where the
// preferences live (the user's, never the program's folder), and logs
// "Detected path CONFIG = <folder>"; false (logged) when it cannot.
bool mount_user_config(qio::Context& files);
// The native folder the "config" mount serves (it may not exist yet).
std::string user_config_folder(const qio::Context& files);
// Logs "Exiting ..." and stops what `start` started: the log files, the
// asset library, the HTTP client, the file system (which writes the net
// cache's index) and the task system last.
void stop(App& app);

}  // namespace pyrelith
