#pragma once
// The application's side of the export session (main/export/export_session.hpp):
// `export_session` links the session to the application as it is now (the
// services, the open project, the simulator, the preferences, and the
// commands and simulation reset the export asks for), and the entry points
// below, which the editor, the progress window, the variation series and the
// command-line run call, pass the toolkit clock in and turn the export's
// reports into the application's dialogs: "Export Error" for a refusal or a
// failure, and the questions with their answers (start again after
// "Overwrite", or with the looping fix).

#include "main/export/commandline_export.hpp"
#include "main/export/export_session.hpp"
#include "main/shell/dialog.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Render;
}

namespace pyrelith {

struct App;

// The application's session, linked to what the application holds now.
Export_Session& export_session(App& app);
// Seconds of the toolkit clock; 0 without a window.
double export_clock(const App& app);
// The report as a dialog; nothing for Ok. `on_loop_fix` answers the looping
// question (button 0: fix and start again).
void show_export_report(App& app, const Export_Report& report, Dialog_Answer on_loop_fix = nullptr);

// Starts an export (main/export/export.hpp) and shows what it reports.
void export_init(App& app, std::span<graph::Node* const> nodes, bool apply_loop_fix, bool check_overwrite,
                 double start_time);
// Starts a thumbnail capture (main/export/thumbnail_export.hpp), closing the home screen first.
void export_init_thumbnail(App& app, nodes::Node_Render& node, int64_t row_index, bool apply_loop_fix,
                           double start_time);
// Retries a start that waits for Import nodes to load (once per frame,
// outside the simulation step); nothing when none waits.
void export_resume_start(App& app);
// The export's step of this frame; a failure becomes its dialog.
void export_update(App& app);
void export_cancel(App& app);
// Ends a running export before its end, saying why in the log with how many
// of its frames were written (main/export/export.hpp). Outside the step.
void export_stop(App& app, std::string_view why);
// Whether an export or a variation series holds nodes of the project's
// graph: nothing may free a node then, nor replace the graph.
bool export_holds_graph(const App& app);
// Ends what holds the graph: the running export (as `export_stop`) and the
// variation series, which puts the graph from before it back. Outside the
// simulation step only; nothing when neither runs.
void stop_exports(App& app, std::string_view why);
// Whether none of the files the nodes' export would write exists. When one
// does, asks "Files will be overwritten" and returns false; `continuation`
// runs when the user answers "Overwrite".
bool export_check_overwrite(App& app, std::span<graph::Node* const> nodes, void (*continuation)(App& app));

// Forgets the starts the export questions hold back (after "Overwrite", the
// looping fix): they name nodes of a project that was closed.
void forget_export_questions();

// The command-line export's step of this frame; the exit status and its
// message once the run should end. A dialog opened while the export runs is
// logged and closed unanswered.
std::optional<Command_Line_Exit> commandline_export(App& app, std::span<const std::string_view> args);
// Ends a command-line run: the export (writes in flight included) is
// finished, the message logged and printed, the log files flushed, and the
// process exits without the normal shutdown.
[[noreturn]] void end_command_line_run(App& app, int status, std::string_view message);
// Prints a message to standard output or error as one or more lines: text a
// message quotes from outside cannot send a terminal a control byte.
void print_message_line(std::FILE* to, std::string_view message);

}  // namespace pyrelith
