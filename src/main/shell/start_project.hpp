#pragma once
// The last steps of start-up: the start project, the recovery prompt or the
// project named on the command line (or by the preference "autoload"), and
// the command-line conversion of project files to read-only copies.
//
// The recovery file: the frame procedure rewrites it every
// `recovery_autosave_interval` seconds, atomically (a complete temporary
// file renamed over it), at "exe://recovery.pyrel-recover", or under
// "home://" when the executable's folder cannot be written. An advisory lock
// beside it names the instance that may autosave: a second instance neither
// autosaves, nor asks about, nor removes the first one's file. Command-line
// runs never autosave. At a clean exit the file is removed only when this run
// wrote it, or the prompt was answered "Discard", or "Load" and it loaded.

#include "main/export/commandline_export.hpp"  // project_argument

#include <span>
#include <string>
#include <string_view>

namespace pyrelith {

struct App;

inline constexpr std::string_view home_recovery_file_path = "home://recovery.pyrel-recover";

// Chooses where this run's recovery file lives and takes the lock. A run
// that may not autosave (`command_line`, or another instance holds the lock)
// keeps `may_autosave` false.
void recovery_init(App& app, bool command_line);
// The recovery file a previous run left, where start-up looks for it (the
// chosen place first, then the other); empty when there is none.
std::string find_recovery_file(App& app);
// One autosave; false when nothing was written.
bool write_recovery_file(App& app);
// At a clean exit: removes the file when this run owns it, and drops the lock.
void recovery_fini(App& app);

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
