#pragma once
// The last steps of start-up: the start project, the recovery prompt or the
// project named on the command line (or by the preference "autoload"), and
// the command-line conversion of project files to read-only copies.
//
// The recovery files: every instance of the program keeps one of its own in
// the user's data folder, "home://recovery.pyrel-recover" for the first,
// "home://recovery-<n>.pyrel-recover" for the n-th running at once, each
// claimed by an advisory lock beside it ("<file>.lock", removed at a clean
// exit). The frame procedure rewrites it every `recovery_autosave_interval`
// seconds, atomically (a complete temporary file renamed over it). A file a
// run left behind without a clean exit is offered by the next instance that
// claims its slot; a slot with such a file is claimed before a free one. A
// file whose slot a stopped instance holds is offered too, but stays that
// instance's: it is neither claimed nor removed.
// Command-line runs never autosave and claim nothing. At a clean exit the
// file is removed only when this run wrote it, or the prompt was answered
// "Discard", or "Load" and it loaded.

#include "main/export/commandline_export.hpp"  // project_argument

#include <span>
#include <string>
#include <string_view>

namespace pyrelith {

struct App;

inline constexpr std::string_view home_recovery_file_path = "home://recovery.pyrel-recover";
// Where earlier versions kept it: beside the program.
inline constexpr std::string_view program_folder_recovery_file_path = "exe://recovery.pyrel-recover";
// How many instances at once keep a recovery file.
inline constexpr int max_recovery_slots = 64;

// The recovery file of slot `slot` (1 for the first instance).
std::string recovery_slot_path(int slot);
// Claims this run's recovery slot. A run that may not autosave
// (`command_line`, or every slot is held) keeps `may_autosave` false.
void recovery_init(App& app, bool command_line);
// The recovery file a previous run left in this run's slot (for the first
// slot, also one an earlier version left beside the program); empty when
// there is none or this run claimed no slot.
std::string find_recovery_file(App& app);
// One autosave; false when nothing was written. The slot's lock is taken
// again first when its folder went away (and the folder made again), or a
// free slot when another instance took this one meanwhile. A write that fails is
// logged with the system's reason once for as long as it fails for that
// reason, and its notice ("Autosave failed: <reason> (<file>)") stays in
// `Recovery_State::failure_notice` until a write succeeds, which is logged
// once too.
bool write_recovery_file(App& app);
// Before the program waits on what it does not control (a file chooser,
// which waits for the user however long they take, while the session may
// end): the project's pending edit is committed and, when the project has
// changes nobody saved, written to the recovery file at once. True when it
// was written.
bool bring_recovery_up_to_date(App& app);
// At a clean exit: removes the file when this run owns it, and removes and
// drops the lock.
void recovery_fini(App& app);
// Once a run that ends without its prompts has kept its file
// (`Recovery_State::keep`): drops the slot's lock at once, so that a start
// made while the rest of the shut-down runs claims the slot and offers the
// file. Nothing otherwise.
void release_kept_recovery_slot(App& app);

// The process other than this one that holds an advisory lock (flock) on
// the file at the native path, as /proc/locks lists it; 0 when none does or
// the system cannot tell.
int lock_holder(const std::string& native_path);
// Whether the process is stopped (by a signal such as SIGSTOP, or by a
// debugger): it holds what it holds but goes on with nothing.
bool process_stopped(int pid);
// What this start cannot have because another instance holds it, for the
// user: the recovery file offered (`recovery_offered`) when a stopped
// instance holds it, the download cache when a stopped instance holds it or
// any instance does while this run reads network paths. Empty when nothing
// is held.
std::string other_instance_notice(App& app, bool recovery_offered);

// Start project, then the recovery prompt or the project to open. False
// when the project argument (or "autoload") names a project that failed to
// open (its "Project Load Error" dialog is queued).
bool create_start_project(App& app, std::span<const std::string_view> args);
// The answer of "Recovery File": "Load" opens the file as an untitled,
// unsaved project; any other answer ("Discard", or closed unanswered) opens
// the project the command line or "autoload" named; any answer restores the
// autosave interval. A file that fails to load is moved aside
// ("<name>.damaged-<seconds>"), never removed, and the load error names where
// it is; only a file that loaded, or one the user discarded, is removed at a
// clean exit.
void recovery_file_answer(App& app, int64_t button);

// "--convert-to-read-only" and project paths: each file is loaded, marked
// read-only and written back in place. Returns the exit status: 0 when every
// file converted, 1 when any failed.
int convert_to_read_only(App& app, std::span<const std::string_view> paths);

}  // namespace pyrelith
