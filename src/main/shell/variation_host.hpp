#pragma once
// The application's side of the variation exporter: the six host procedures
// start-up installs (starting an export with the overwrite question asked once
// per series, whether an export runs, the project's graph, replacing it from
// a snapshot, saving a project copy, forgetting the overwrite confirmation).

#include <map>
#include <string>
#include <string_view>

namespace pyrelith {

struct App;

// Fills the exporter's host table and its project-copy extension ("pyrel").
void install_variation_host(App& app);
// Ends a running series: its export stops and the user's graph is back.
// Inside the simulation step it waits for the next top-level frame. Nothing
// when no series runs. (Quitting does not end a series before its question
// is answered: the end of the run ends it, through `stop_exports`.)
void end_variation_series(App& app);
// Replaces every variable text of the map that occurs in the path by its
// value, pass after pass (a value may hold further variables), at most 8
// passes; stops after a pass that replaced nothing.
std::string replace_variables(std::string_view path, const std::map<std::string, std::string>& variables);

}  // namespace pyrelith
