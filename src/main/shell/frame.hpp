#pragma once
// The frame procedure: once per pass of the frame loop, inside the toolkit's
// step. It applies the stored window placement once, runs the dialog box,
// builds the editor, advances the project by one frame, reads MIDI input,
// commits undo snapshots once input has settled and performs undo and redo,
// takes at most one project command, and writes the recovery file.
//
// While the simulation step runs (the export state's in-step flag: the
// smooth-UI yield steps the UI from inside it) nothing here may replace or
// free the graph the simulator is reading: no undo or redo, no project
// command, no autosave.

#include "graph/midi_handler.hpp"

#include <cstdint>

namespace graph {
struct Graph_Context;
}
namespace qui_sdl {
struct Context;
}

namespace pyrelith {

struct App;

// Installed as the window context's `frame_proc`.
void frame(qui_sdl::Context& window, void* user_data);
// The same on an application state whose `window_ctx` is set.
void run_frame(App& app);
// The frame of a command-line export without a display
// (`App::loop.headless_export`), which nobody sees: the command-line export's
// step, the operations queued inside the last simulation step, dialogs
// logged and dismissed, the project step (playing as the project says), and
// a start that waits for Import nodes. Nothing of the editor is laid out or
// drawn.
void run_headless_export_frame(App& app);
// The project step of a frame: the play position (time 0 after a reset
// request; one step of the simulation's rate on while `play`), the graph's
// update and the MIDI poll.
void step_project_frame(App& app, bool play);

// The time the project step is given while playing: `simulation_time` plus
// one step of the only enabled, switched-on Simulation node's rate (1/rate
// when the rate is above 1, else 1); with none or several, 1/60.
double playing_step_time(const graph::Graph_Context& graph, double simulation_time);

// Undo and redo of one frame (the toolkit's clock `now`): commits once input
// has been quiet for 0.05 s, then, with `moves`, takes an "undo" or "redo"
// command. True when the graph changed (the project commands then wait a
// frame).
bool handle_project_undo_redo(App& app, bool moves = true);

// Takes the first performed project command, in the order "project-new",
// "project-save", "project-save-as", "project-increment-and-save",
// "project-open", "import-file".
void handle_project_commands(App& app);

// At shutdown: the window's normal place and size (as last seen while it was
// neither maximised nor minimised), whether it is maximised, and the
// displays they belong to, into the preferences.
void store_window_geometry(App& app);

// Writes the recovery file when an interval has passed since the last
// attempt (a failed write is tried again an interval later, not in every
// frame), and sets the window's wake time to the next one, so that an idle
// window still autosaves.
void recovery_autosave(App& app);

// The keep-awake test: a redraw was asked for, the project plays, a MIDI
// message waits (looked at, not read), an export runs, or a command-line
// export has not ended the run yet.
bool wants_update(qui_sdl::Context& window, void* user_data);
bool wants_update(App& app, const graph::Midi_State& midi, const graph::Midi_Library& library);

}  // namespace pyrelith
