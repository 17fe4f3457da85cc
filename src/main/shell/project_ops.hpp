#pragma once
// The operations that replace the open project or write it: new, open (with
// the unsaved-changes prompt and the old-format dialog), save, save as,
// read-only copies, increment-and-save, the resets after every replacement,
// and the answers of their dialogs. A prompt stores one deferred action (the
// operation to run after "Save" or "Don't Save"); the next prompt replaces it.
//
// Main thread only. Dialog answers run in a later frame.
//
// While the simulation step runs (`App::export_session.state.stepping`), the
// frames nested in it keep the window responsive but must leave the
// project, its graph and the simulator alone: every entry point below that
// replaces the project queues itself with `run_outside_step` instead and
// runs at the start of the next top-level frame.

#include "main/project/project.hpp"
#include "qio/dialog.hpp"
#include "qio/process.hpp"
#include "qui/onboarding/onboarding.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qio {
struct Context;
}

namespace pyrelith {

struct App;

using Deferred_Action = void (*)(App& app);

// The simulation's named requests, carried out by the next simulation step.
// A reset sends the project back to its first frame and the step starts the
// simulation over, reusing what it may (`request_simulation_reset`) or
// rebuilding everything (`request_simulation_hard_reset`). A single step
// advances the paused project by one step of its simulation and has the
// next step take exactly that one. Nothing without a project.
void request_simulation_reset(App& app);
void request_simulation_hard_reset(App& app);
void request_simulation_step_once(App& app);
// Seconds of simulated time; 0 without a simulator.
double simulation_time(const App& app);

// True inside the simulation step and in the frames nested in it.
bool inside_step(const App& app);
// Runs `operation` now outside the step; inside it, queues it for the start
// of the next top-level frame.
void run_outside_step(App& app, std::function<void(App&)> operation);
// Queues `operation` for the start of the next top-level frame, whatever
// frame this is.
void queue_after_step(App& app, std::function<void(App&)> operation);
// Runs the queued operations in order (those they queue run too), each
// exactly once; nothing inside the step. Before each one the project's
// pending edit is committed to the undo history, so every queued edit is a
// step of its own. Called by the frame procedure at the start of every
// top-level frame.
void run_outside_step_queue(App& app);
// Commits the project's graph to the undo history now when it changed since
// the last snapshot (nothing otherwise): an edit counts as unsaved, and as
// an undo step of its own, from the frame it was made in. True when a
// snapshot was taken.
bool commit_pending_edit(App& app);
// Frees the open project and puts `project` in its place. Inside the step
// it stops the program: the step still reads the old project.
void replace_project(App& app, std::unique_ptr<Project> project);
// After the open project's graph (or the whole project) was replaced: bumps
// `graph_generation` and ends any text edit bound to the old project's
// strings without writing it back (they are freed). Every replacement goes
// through here.
void graph_replaced(App& app);
// Tags the text boxes that begin editing from now on as the open project's
// (or as nobody's when there is none), and ends an edit tagged with a
// project that is no longer open.
void track_project_text_boxes(App& app);

// The application's services and preferences as a project operation needs
// them, and the user's graph for every write of the project while the live
// graph is not the user's (see `live_graph_is_users`).
Project_Context project_context(App& app);
// False while a variation series runs: the live graph then holds the values
// drawn for the current variation, and the user's graph is the series'
// snapshot. Every file of the project written meanwhile (Save, Save As,
// Increment and Save, the recovery file) takes the snapshot, through
// `project_context`, and nothing of the live graph is committed to the undo
// history or taken into its snapshot, so the drawn values mark nothing edited.
bool live_graph_is_users(const App& app);

// Replaces the project: the preferences' template project when it loads,
// else the built-in template (`use_template`) or an empty graph.
void new_project_internal(App& app, bool use_template);
// After a new or opened project: the autosave clock restarts, the home
// screen hides, "Project Notes" opens when the project asks for it, the
// graph editor is asked to fit every node into its first view, and
// "center-graph" then "hard-reset" are performed.
void post_project_init(App& app);

// After the program held values of the open project on its own (a grid or
// an image size the device cannot take, written back by the simulation's
// set-up): a project without unsaved changes and without input since its
// last snapshot takes them into that snapshot, so they do not mark it edited,
// as values held while a file is read do not. Otherwise they join the edits.
// The file stays as it is until the user saves.
void keep_held_values_unedited(App& app);

// Asks first when there are unsaved changes; true when a project was opened
// at once. An empty path asks for the file. `as_untitled` opens a copy of
// the file (a template): once loaded, the project has no path, so saving
// asks for one and the file itself is never written; a cancelled prompt or
// a failed load leaves the current project and its path as they were.
bool open_project(App& app, std::string_view path, bool as_untitled = false);
std::optional<std::string> select_pyrelith_project_to_open(App& app);
// True when a file chooser can be shown; otherwise the "No File Dialog"
// error dialog says what to install and the caller shows no chooser.
bool file_dialog_ready(App& app);
// What every file chooser of the run asks of the application
// (`qio::Context::dialog_hooks`): before one shows, the recovery file is
// brought up to date; while one shows, an end signal or the window's loss
// closes it unanswered, so that the end does not wait for the user.
qio::Dialog_Hooks chooser_hooks(App& app);

// Why a project did not load, in words for the load-error dialog.
std::string_view load_error_text(serialize::Reader_Error error);
// The same for the project at `path`: what the path is when it names no
// file (a directory, a device, a pipe), or that the file is empty.
std::string load_failure_text(App& app, std::string_view path, serialize::Reader_Error error);
// Loads and switches; on failure shows why and keeps the current project.
// `as_untitled`: see `open_project`. A file in the program's folder (a
// template or preset it ships with) always opens untitled.
bool open_project_internal(App& app, std::string_view path, bool as_untitled = false);
// The project of a command-line export, opened as itself wherever it is, the
// program's folder included: that run only reads it (it never saves or
// autosaves), so a file the program ships with is not at risk, and the path
// variables see the file's own name and folder.
bool open_project_to_export(App& app, std::string_view path);

// The path names a file at or below the program's folder ("exe://"), which
// holds what the program ships with and is never written as a project.
bool in_program_folder(qio::Context& files, std::string_view path);

// Saves over the project's file; when another program (another instance of
// this one) changed that file since this project read or wrote it, asks
// first ("File Changed On Disk": "Save As", the answer Return gives,
// "Overwrite", "Cancel") and returns false.
bool save_project(App& app);
bool save_as_project(App& app, bool read_only, bool set_as_current);
// Refuses (with "Could not save project") a target in the program's folder;
// asks first ("Write-Protected File") before replacing a file the user's
// permissions do not let them change, and returns false.
bool save_project_as(App& app, std::string_view path, bool set_as_current);
// Saves beside the project's file under the next free numbered name
// (`increment_filename`), made exclusively first: it never replaces a file.
void increment_and_save_project(App& app);

// The first free numbered file name after `path`, in the same folder: a
// number at the end of the file's name (before its extension) counts up
// keeping at least its digit width, any other name gets "_2", "_3" ...;
// folders' names are never changed. `exists` tests a candidate.
std::string increment_filename(std::string_view path, bool (*exists)(const std::string& path));
// The "Write-Protected File" question's words for the file at `path` owned
// by user id `owner`, asked of user id `user`: what "Overwrite" does to it
// (the user's own file keeps its permissions; another user's becomes the
// user's).
std::string protected_file_text(std::string_view path, uint32_t owner, uint32_t user);

// The "Could not save project" box's words for a save to `path` that failed
// with the system's reason `error` (an errno value; 0 when none is known).
std::string save_failure_text(std::string_view path, int error);

// The file exists on the native file system (any kind of file).
bool native_path_exists(const std::string& path);

// Runs `action` now when the project has no unsaved changes; otherwise
// stores it and shows the "Save Project" prompt. Inside the step it runs in
// the next top-level frame. `ends_run`: the action ends the run (a quit):
// the prompt's answers that go on to it, given inside a step, stop the step
// (`answer_ends_run`).
void run_or_ask_to_save(App& app, Deferred_Action action, bool ends_run = false);
// Inside the step, where a quit waits for the next top-level frame: the
// project's pending edit is committed (that reads the graph the step
// simulates and changes nothing of it), and with nothing unsaved the end is
// certain: the step stops at its next yield (`App_Loop::end_asked`).
void ask_end_inside_step(App& app);
// Whether `button` of the dialog answered by `answer` goes on to end the
// run: "Save" or "Don't Save" of the "Save Project" prompt of an action
// that ends it.
bool answer_ends_run(const App& app, void (*answer)(App& app, int64_t button), int64_t button);

// Starts a guided tour on a new project from the template, asking about
// unsaved changes first. Every toolkit window drawn in this or the previous
// frame closes.
void onboarding_start(App& app, const qui_onboarding::Sequence& tour);

// Dialog answers.
void try_close_project_on_answer(App& app, int64_t button);
void save_over_changed_file_answer(App& app, int64_t button);
// The answer of "Write-Protected File", asked by every save onto a file the
// user's permissions do not let them change (`write_protected`): "Cancel"
// (also Return's and Escape's answer) writes nothing, "Save As" asks for
// another file, "Overwrite" replaces the file this once.
void save_over_protected_file_answer(App& app, int64_t button);
void save_project_on_read_only_answer(App& app, int64_t button);
void project_load_error_answer(App& app, int64_t button);
// "Update Available": "Update" asks about unsaved changes before the
// updater starts and the program quits.
void update_available_answer(App& app, int64_t button);

// The built-in template: the default scene as a project file image, at the
// grid `new_project_grid` picks for the window's GPU, exporting below the
// user's documents folder.
std::vector<uint8_t> builtin_template_image(App& app);
// That image, made on first use and kept for the run.
std::span<const uint8_t> builtin_template(App& app);

// The new project's grid (voxels along each side of its cube) for the GL
// renderer named: one that plays at interactive rates there. A software
// rasterizer gets the small grid, any other device the large one.
inline constexpr int64_t new_project_grid_software = 48, new_project_grid_gpu = 128;
int64_t new_project_grid(std::string_view gl_renderer);

}  // namespace pyrelith
