#pragma once
// The one-time initialisation of the global tables that cannot be constant
// data: it runs once, first thing in the process entry, before any other
// thread exists, and nothing changes the tables afterwards.
//
// Constant tables need no step here and are complete before any code runs:
// the expression built-ins (expr_lang), the gizmo unit geometry (overlay),
// the Add Node menu and the guided tours (main), the process providers (qio),
// the GPU program table (pyrelith_simulator). Node-type records are built by
// their builders when the registry registers them during start-up.

#include <span>
#include <string_view>
#include <vector>

namespace pyrelith {

// Builds, in this order: the argument list, the multi-line text commands and
// the default component labels, the mouse-button and keyboard maps; last it
// seeds the process-wide random generator from the processor's cycle counter.
// Opens no file and starts no thread. A second call stops the program.
void init_builtin_tables(int argc, char** argv);

// The process's command-line arguments, the program's path first; each views
// the process's own argument memory. Empty before `init_builtin_tables`.
std::span<const std::string_view> args();

// One view per element of an argument vector, in order.
std::vector<std::string_view> make_args(int argc, char** argv);

}  // namespace pyrelith
