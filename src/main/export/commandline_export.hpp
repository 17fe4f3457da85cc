#pragma once
// The command-line export: `pyrelith --export <directory> <project.pyrel>`
// opens the project, points every linked export node of the mode's kinds at a
// numbered directory below <directory> (made when missing; one that cannot
// hold files ends the run with the system's reason before anything is
// simulated), exports them once and ends the process. The frame procedure steps it once per frame; nobody waits at the
// screen, so every outcome is an exit status:
//
//   0  exported          3  project missing or unreadable   5  cancelled
//   2  bad command line  4  export refused at start or a write failed
//
// SIGTERM, SIGINT and the progress window's Cancel cancel the export: the
// writes in flight are finished first, so every file on disk is whole, and
// on a signal every frame a progress line reported is written first. A
// post-export command is waited for (at most `post_export_timeout_ns`, then
// killed) and its output and exit status go to the log; the run's status is
// the export's.
//
// The steps run on the export session; the shell calls them once per frame
// and ends the process with the exit status (shell/export_host.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph

namespace pyrelith {

struct Export_Session;
struct Export_Report;

inline constexpr int exit_export_done = 0;
inline constexpr int exit_bad_command_line = 2;
inline constexpr int exit_project_unreadable = 3;
inline constexpr int exit_export_failed = 4;
inline constexpr int exit_export_cancelled = 5;

// Node kinds an export mode collects.
enum Export_Kind : uint32_t {
    EXPORT_RENDER = 1,
    EXPORT_VDB = 2,
    EXPORT_PARTICLES = 4,
};
// The kinds of a mode argument ("--export", "--export-all", "--export-image",
// "--export-vdb", "--export-particles", whole text); 0 for any other text.
uint32_t export_mode_kinds(std::string_view argument);

struct Command_Line_Export_Arguments {
    std::string_view mode;       // the first argument beginning with "--export"
    std::string_view directory;  // the argument after it
    std::string_view project;    // the project file
    uint32_t kinds = 0;
};
struct Command_Line_Parse {
    std::optional<Command_Line_Export_Arguments> arguments;  // none: no export asked for, or an error
    std::string error;                                       // the message of a bad command line
};
// Looks for the export argument; a bad mode, a missing directory, a missing
// project, a second export argument or a second project is an error.
Command_Line_Parse parse_command_line_export(std::span<const std::string_view> args);

// The arguments after the program, read as a Linux command line: "--" ends
// the options, so everything after it is a project whatever it begins with;
// before it, an argument beginning with "-" is an option, and the one after
// an export mode is its output directory. Projects are taken whatever their
// names end in. Nothing for a "--convert-to-read-only" run, whose arguments
// are all files.
struct Command_Line_Operands {
    std::vector<std::string_view> projects;  // in command-line order
    std::vector<std::string_view> unknown;   // unknown options and empty arguments
};
Command_Line_Operands scan_command_line(std::span<const std::string_view> args);
// Why the arguments that are neither a known option nor the project are
// refused, one clause each naming it ("unknown option "-x""); empty when
// none is. `exporting`: a second project is the export's own error.
std::string refused_arguments_text(const Command_Line_Operands& scan, bool exporting);

// The project argument: the first project of `scan_command_line`.
std::string_view project_argument(std::span<const std::string_view> args);

// The graph's export nodes of these kinds in graph order, without those
// whose inputs are all unlinked.
std::vector<graph::Node*> collect_export_nodes(graph::Graph_Context& graph, uint32_t kinds);
// Points node i at "<directory>/ExportImage_i" (Render, PNG; a node set to
// EXR is logged), "<directory>/ExportVdb_i" or "<directory>/ExportParticles_i",
// each with the file-name template "output_#####" ("output_00000" for a
// single-file particle cache). The directory is used as given: a "#" or
// "$(...)" in it is not expanded.
void configure_export_nodes(std::span<graph::Node* const> nodes, std::string_view directory);

// The progress lines of a run: one per frame of the node with the most
// frames (`total`). Line k is due once every node has its share k / `total`
// of its frames complete ({complete, count} per node: frames whose files are
// all written, `export_frames_complete`; nodes without frames take no part);
// the last one only once the export has `ended` well, when every file is
// complete. The number of lines due.
int64_t command_line_lines_due(std::span<const std::array<int64_t, 2>> nodes, int64_t total, bool ended);

// The exit message of a refused or failed export: `what`, the report's
// heading and its text, each its own clause ("The export failed: Failed to
// export: Could not write ...").
std::string export_report_line(std::string_view what, const Export_Report& report);

// The state machine: 1 start, 2 started (or waiting for Import nodes to
// load), 3 running, 4 finished; 0 nothing to do (an interactive run). An
// export that ends in step 2 (it failed in its first frame) ends the run too.
struct Command_Line_Export {
    int64_t step = 1;
    bool ran = false;  // the export was seen running
    std::vector<uint64_t> node_ids;  // the nodes exported
    int64_t lines_total = 0;         // frames of the node with the most
    int64_t lines_reported = 0;
    std::vector<std::array<int64_t, 2>> frames_taken;  // {complete, count} per node, refilled each step
    int64_t failures_at_start = 0;  // `Export_Session::failures` when the export started
    int64_t cancels_at_start = 0;   // `Export_Session::cancels` then
    // How long the run waits for the post-export command once the export
    // has finished; the command is killed after it.
    int64_t post_export_timeout_ns = int64_t(600) * 1'000'000'000;
};

struct Command_Line_Exit {
    int status = exit_export_done;
    std::string message;
};
struct Command_Line_Step {
    std::optional<Command_Line_Exit> exit;  // the run should end
    // Nobody can answer a dialog while the export runs: an open one is to be
    // logged and closed unanswered, whatever the editor would do with it.
    bool dismiss_dialogs = false;
};
// One step at `now` (seconds of the toolkit clock). Prints the progress lines
// on standard output, "Exported frame k of N (p%)", N the frames of the node
// with the most; the last once every file is complete.
Command_Line_Step commandline_export_step(Export_Session& session, std::span<const std::string_view> args,
                                          double now);

// SIGTERM and SIGINT set the cancel request instead of ending the process.
void install_export_cancel_signals();
bool export_cancel_requested();
void clear_export_cancel_request();

}  // namespace pyrelith
