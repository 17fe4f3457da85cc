#pragma once
// The export of Render nodes: the start with its validations, the per-frame
// step the post-frame procedure calls after each simulation step, the
// captures at the export size, their read-back through a ring of three
// batches, packing on the task system, the image writes and the teardown.
//
// VDB Export nodes write volumes (vdb_export.hpp) and Particles Export nodes
// particle caches (particles_export.hpp); what differs between the three
// kinds per node is answered by their table (export_kinds.hpp). Everything
// runs on an export session (export_session.hpp). A refused start comes
// back as a report; a failure tears the export down first, counts itself in
// `Export_Session::failures` and comes back as a report.

#include "main/export/export_session.hpp"
#include "qio/process.hpp"
#include "qts/qts.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph
namespace nodes {
struct Node_Render;
struct Node_Simulation;
}  // namespace nodes

namespace pyrelith {

// Validates, optionally asks about files that would be overwritten (when the
// preferences warn of it), builds the export state and resets the
// simulation. Must not be called while an export runs. A start with nothing
// to export, no project or no single Simulation node reports Ok and does
// not run. While an Import node the nodes depend on is still loading the
// start waits (`Export_State::waiting_start`, Ok); one that failed refuses
// it. A refusal counts in `Export_Session::failures` like a failure.
Export_Report export_init(Export_Session& session, std::span<graph::Node* const> nodes, bool apply_loop_fix,
                          bool check_overwrite, double start_time);
// The question asked when the Simulation node's looping does not cover the
// export (`loop_simulation`: its loop bounds, else its repeat frames).
Export_Report export_loop_fix_question(bool loop_simulation);
// The one Simulation node that is enabled and switched on; none when there
// are none or several (an export needs exactly one).
nodes::Node_Simulation* export_simulation_node(const graph::Graph_Context& graph);
// Commits a validated start whose node lists and groups are in place: the
// counters and chains, the read-back ring, the simulation reset to frame 0
// and playing, `running`.
// The text whole when it has at most `limit` bytes; otherwise its start and
// its end around "...", about `limit` bytes in all (paths named in the log).
std::string cut_in_the_middle(std::string_view text, size_t limit);

void export_begin(Export_Session& session, double start_time);
// Ends an export, whatever its state, and leaves the record empty. Waits for
// the image writes still in flight.
void export_cancel(Export_Session& session);
// What an export node wrote before its export was stopped.
struct Export_Node_Frames {
    std::string name;
    int64_t written = 0;  // frames, from its first, with every file complete
    int64_t count = 0;    // the frames it takes
};
// The log's line for an export stopped early: why ("Cancel", "quit", a
// signal's name ...), how many of its frames were written (per node when
// there are several) and that the set is incomplete.
std::string export_stopped_line(std::string_view why, std::span<const Export_Node_Frames> nodes);
// Ends a running export before its end (Cancel, quit, a signal, its project
// closed): the writes in flight are waited for and counted, the log says how
// many of its frames were written and that the set is incomplete, and the
// export is torn down. Outside the simulation step only.
void export_stop(Export_Session& session, std::string_view why);
// Ends a running export after writing what it captured: the read-back ring
// is drained and every write waited for, so each frame counted in
// `frames_done` is on disk (a cancel keeps what progress reported); then as
// `export_stop`.
void export_finish_captured(Export_Session& session, std::string_view why);
// Whether a start that waits for Import nodes to load may be retried now
// (outside the simulation step), with its nodes in `nodes`; the start is
// dropped when its project or one of its nodes is gone.
bool export_start_ready(Export_Session& session, std::vector<graph::Node*>& nodes);
// One step of a running export at `now` (seconds of the toolkit clock); does
// nothing unless an export runs and the post-frame procedure is inside its
// step. Reports a failure, or an end that could not complete.
Export_Report export_update(Export_Session& session, double now);

// The path variables ("$(project)", "$(date)", the user's ...) with their values now.
std::map<std::string, std::string> path_variables(Export_Session& session);

// The path of an export node's file (empty for a Render node without rows);
// `error` is set when the template cannot be expanded.
std::string get_export_node_filename(Export_Session& session, const graph::Node& node, int64_t frame, int64_t destination,
                                     std::string* error = nullptr);
// What a file write that did not complete says: its path and the system's
// reason ("Could not write \"/out/output_00001.png\": Is a directory.").
std::string export_write_failure(const qam::Resource* write);
// What a file whose folder cannot be made or written says ("Could not write
// "/a/out_00000.png": "/a" could not be made: Permission denied."), the
// folder made when it can be; empty when the file's folder is usable (or
// the path is not a native one, which the start refuses).
std::string export_file_folder_refusal(Export_Session& session, std::string_view path);
// The same for a file written by the export itself: `error` is the system's
// errno value (0 when it gave none).
std::string export_file_failure(std::string_view path, int error);
// Counts a file whose write completed for export node `node_id` (0: none,
// a thumbnail's file).
void export_file_written(Export_State& state, uint64_t node_id, std::string_view path);
// The folder of an export's file in full: the absolute native path of its
// directory (a relative one resolved as the write resolved it).
std::string export_folder_of(Export_Session& session, std::string_view path);
// The line an export node's end logs once every file of its frames is
// complete: "\"<name>\" finished: <files> file(s) in <folder>".
std::string export_node_finished_line(std::string_view name, int64_t files, std::string_view folder);
// What the status bar says when an export has ended: the files it wrote
// per folder, in the order of the nodes ("Export finished: 24 files in
// /a/images, 24 files in /a/volumes"); empty when it wrote none.
std::string export_finished_notice(std::span<const std::pair<std::string, int64_t>> files_per_folder);
// What an export node wrote before its export was stopped, for the status
// strip: its name, its files and their folder in full.
struct Export_Node_Written {
    std::string name;
    int64_t files = 0;
    std::string folder;
};
// What the status strip says when an export was stopped: why, each node's
// files and folder, and where each incomplete archive was kept ("Export
// stopped (Cancel): "Render" wrote 3 files in /a/images, "VDB Export" 4
// files in /a/volumes; the incomplete particle cache "/a/p.abc.partial"
// holds 3 of 24 frames").
std::string export_stopped_notice(std::string_view why, std::span<const Export_Node_Written> nodes,
                                  std::span<const Kept_Partial_Archive> kept);

// Why the native folder `folder` cannot hold an export's files, in the
// system's words ("Not a directory", "Permission denied"); empty when it can.
// A missing folder is made with those above it; the one that could not be
// made, or a file in the place of one, is named when it is not `folder`
// itself ("/home/u/Documents/Pyrelith" could not be made: Permission
// denied; "/home/u/Documents/Pyrelith": Not a directory).
std::string export_folder_refusal(const std::string& folder);
// The warning an export logs at its start for a Render node whose pictures
// are stretched: its camera's display resolution and its pictures' size
// have different shapes.
std::string export_stretch_warning(std::string_view render, std::string_view camera,
                                   std::array<double, 2> camera_size, std::array<double, 2> picture_size);
// Whether pictures of `picture_size` are stretched from a camera of
// `camera_size`: their aspects differ by more than 1 %.
bool export_pictures_stretched(std::array<double, 2> camera_size, std::array<double, 2> picture_size);

// How many of an exported node's frames, from its first, have every file
// written and complete: what a progress report may claim.
int64_t export_frames_complete(const Export_State& state, const graph::Node& node);

// Whether an expanded export path may be written: it must name a file on the
// native file system (directly or through a mount that resolves to it) with
// no ".." element, NUL or control character.
bool export_path_allowed(Export_Session& session, std::string_view path);
// Whether any file the export of these nodes would write (every frame and
// every destination, every archive) exists.
bool export_would_overwrite(Export_Session& session, std::span<graph::Node* const> nodes);
// The question asked before files are overwritten.
Export_Report export_overwrite_question();

// The export groups.
Export_Group& export_group_get_by_node_id(Export_State& state, uint64_t id);
bool export_group_init(Export_State& state, nodes::Node_Render& node, int64_t row_index, bool gpu_buffers = true);
void export_group_destroy(Export_Group& group);

// The read-back queue: reset (releases batches unmapped and pending writes),
// issue and consumption.
void async_queue_reset(Readback_Queue& queue);
void readback_begin_batch(Readback_Queue& queue);
void readback_add_copy(Readback_Queue& queue, Readback_Slot& slot, uint32_t x, uint32_t y,
                       const std::vector<Export_Mapping>& mappings);
bool readback_consume(Export_Session& session);

// Starts the writes of a node's images when they are complete.
bool write_completed_images(Export_Session& session, nodes::Node_Render& node, int64_t frame_index);

// The post-export command as an argument vector: split on blanks outside
// quotes (single quotes keep everything, double quotes allow \" and \\),
// nothing expanded. Empty when the text is empty or a quote is left open.
std::vector<std::string> split_command_arguments(std::string_view text);
// A post-export command that runs: a thread of its own hands its output
// (standard output and error) to the log line by line and then logs its exit
// status.
struct Post_Export_Command {
    std::string program;
    qts::Mutex mutex;                  // guards `process`
    qio::Process* process = nullptr;   // until its thread has joined it
    std::atomic<bool> done{false};     // the status is logged
    int64_t status = -1;               // exit status or signal number, once done
    // Once done: how it ended when that was not a status of 0, in the log's
    // words ("/bin/sh was killed: ..."); empty when it exited with 0.
    std::string outcome;
};
// "$name" performs the command "name" through the host (no record); anything else is
// split into arguments, the path variables are expanded inside each argument
// (a value never adds arguments) and the program is spawned without a shell,
// in a process group of its own.
// The frame loop does not wait for it; null when nothing was started.
std::shared_ptr<Post_Export_Command> run_post_export_command(Export_Session& session, std::string_view command);
// Waits until the command has ended, at most `timeout_ns` and only while
// `cancelled` (when given) answers false; otherwise it is killed and its end
// awaited. Logs the wait and a timeout; its thread logs the end.
enum class Post_Export_Wait { ENDED, TIMED_OUT, CANCELLED };
Post_Export_Wait wait_post_export_command(Post_Export_Command& command, int64_t timeout_ns,
                                          bool (*cancelled)() = nullptr);
// Kills the command when it still runs, with every process it started (it
// leads a process group of its own); its thread then logs the signal.
void stop_post_export_command(Post_Export_Command& command);

}  // namespace pyrelith
