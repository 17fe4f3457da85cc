#pragma once
// The named operations a panel may ask of the application: dialogs, opening
// and saving projects, exports, files given to nodes and work deferred past
// the simulation step. Panels never see the application state itself; each
// is handed, every frame, a view of what it draws and changes plus these
// operations (the main window implements them, main_window/app_operations).

#include "qui/onboarding/onboarding.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Camera;
struct Node_Render;
struct Node_Camera;
}
namespace pyrelith::node_details {
struct Pending_Cycler_Change;
}

namespace pyrelith {

struct Project;
struct Project_Context;
class Editor_Operations;

// A dialog's answer: the index of the pressed button (0 for the first), or
// `dialog_dismissed` (shell/dialog.hpp) when it closed unanswered. It runs
// frames later, so it finds what it works on again through `ops`.
using Editor_Answer = void (*)(Editor_Operations& ops, int64_t button);
// An action run later (after the unsaved-changes prompt, or outside the step).
using Editor_Action = void (*)(Editor_Operations& ops);

class Editor_Operations {
public:
    virtual ~Editor_Operations() = default;

    // ---- what the operations work on
    // The open project; null before the start project is open.
    virtual Project* project() = 0;

    // ---- dialogs (one modal dialog; a new request replaces a queued one)
    // `icon`: "popup_error", "popup_warning", "popup_success" or "popup_file_warning".
    // `cancel`: the index of the button that changes nothing, which Escape
    // answers; -1 when none does (Escape then answers a box of one button
    // with it and closes any other unanswered).
    virtual void show_dialog(std::string_view title, std::string_view message, std::string_view detail,
                             std::string_view icon, std::vector<std::string> buttons, Editor_Answer answer,
                             int64_t cancel = -1) = 0;
    // Icon "popup_error", one button "Okay", no answer.
    virtual void show_error_dialog(std::string_view title, std::string_view message, std::string_view detail) = 0;
    // A file chooser can be shown; otherwise the "No File Dialog" error says
    // what to install and the caller shows none.
    virtual bool file_dialog_ready() = 0;

    // ---- the simulation step
    // True inside the simulation step and in the frames nested in it.
    virtual bool inside_step() = 0;
    // Now outside the step; inside it, at the start of the next top-level frame.
    virtual void run_outside_step(std::function<void(Editor_Operations&)> operation) = 0;

    // ---- projects
    // Asks first about unsaved changes; true when a project was opened at
    // once. An empty path asks for the file.
    virtual bool open_project(std::string_view path, bool as_untitled = false) = 0;
    virtual std::optional<std::string> select_project_to_open() = 0;
    virtual void new_project(bool use_template) = 0;
    virtual bool save_as_project(bool read_only, bool set_as_current) = 0;
    // Runs `action` now, or after the "Save Project" prompt when there are
    // unsaved changes. `ends_run`: the action ends the run (a quit), which a
    // long simulation step must not hold up.
    virtual void run_or_ask_to_save(Editor_Action action, bool ends_run = false) = 0;
    // A quit waiting for a frame outside the step: with nothing to ask, the
    // step stops at its next yield so that the quit comes at once.
    virtual void ask_end_inside_step() = 0;
    // A guided tour on a new project from the template (asks about unsaved
    // changes first).
    virtual void start_tour(const qui_onboarding::Sequence& tour) = 0;
    // What loading another project file needs of the application.
    virtual Project_Context project_context() = 0;

    // ---- exports
    virtual bool export_running() = 0;
    virtual void export_nodes(std::span<graph::Node* const> nodes, bool apply_loop_fix, bool check_overwrite,
                              double start_time) = 0;
    virtual void export_thumbnail(nodes::Node_Render& node, int64_t row_index, bool apply_loop_fix,
                                  double start_time) = 0;
    virtual void cancel_export() = 0;
    // Seconds of the toolkit clock; 0 without a window.
    virtual double export_clock() = 0;

    // ---- the program
    virtual bool start_updater() = 0;

    // Operations added for one area go below, in a block per area.

    // ---- viewport
    // The image becomes the camera's backplate, shown from its first frame,
    // and the renderer loads it again even when the path is unchanged.
    virtual void load_camera_backplate(nodes::Node_Camera& camera, std::string_view path) = 0;

    // ---- main window: layout, palettes, pop-outs, overlays, status strip, quitting
    // Begins the variation series as the project's configuration says; true
    // when it started.
    virtual bool start_variation_export() = 0;
    // Ends the frame loop after this pass.
    virtual void quit() = 0;

    // ---- project settings, preferences
    // The built-in template project's file, read on first use and kept: the
    // reference the changed parameters are measured against.
    virtual std::span<const uint8_t> template_project_bytes() = 0;
    // Every key binding of the window goes and the default ones are
    // registered again; nothing without a window.
    virtual void reset_shortcuts_to_defaults() = 0;

    // ---- timeline
    // How many frames of the backplate image sequence that `first_file`
    // starts exist on disk (1 for a mounted "://" path, 0 when the first is
    // missing).
    virtual int64_t backplate_frame_count(std::string_view first_file) = 0;

    // ---- Node Details
    // The override cycler's change that waits for its confirmation dialog;
    // the dialog's answer takes it from here.
    virtual node_details::Pending_Cycler_Change& pending_cycler_change() = 0;
    // Loads the file at `path` into a Camera node (its backplate, loaded
    // again by the renderer) or an Import node (its old model goes now, the
    // frame's Import update reads the new one); other nodes are left alone.
    virtual void import_file_to_node(graph::Node& node, std::string_view path) = 0;
    // The expanded path of an export node's file for `frame` (-1: none) and
    // `destination` (a Render node's row); empty for a Render node without rows.
    virtual std::string export_node_filename(const graph::Node& node, int64_t frame, int64_t destination) = 0;
};

}  // namespace pyrelith
