#pragma once
// What the command line and the environment say about the kind of run:
// a command-line export or conversion runs without anyone at the screen, and
// test runs end themselves.

#include "main/shell/shutdown_watch.hpp"
#include "qio/process.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pyrelith {

// The command line's usage: modes, options and exit statuses.
std::string usage_text();
// What "--help" or "-h" (the usage) or "--version" ("Pyrelith <version>")
// asks to print instead of running, when an option is one of them; nothing
// otherwise. Help wins over the version.
std::optional<std::string> informational_output(std::span<const std::string_view> args);

// The options are the arguments after the program up to "--", which ends
// them (what follows it are projects, whatever they look like).

// An option beginning with "--export".
bool has_export_argument(std::span<const std::string_view> args);
// An option is exactly "--empty": the start project is an empty graph
// rather than the template.
bool wants_empty_project(std::span<const std::string_view> args);
// The second argument is exactly "--convert-to-read-only".
bool is_conversion_run(std::span<const std::string_view> args);
// Export or conversion.
inline bool is_command_line_run(std::span<const std::string_view> args) {
    return has_export_argument(args) || is_conversion_run(args);
}
// An option is exactly "--allow-network": a project's network paths may be
// read in this run.
bool has_allow_network_argument(std::span<const std::string_view> args);
// Neither the program path nor an option is exactly "--nosplash".
bool wants_splash(std::span<const std::string_view> args);
// PYRELITH_QUIT_AFTER_FRAMES as a positive count; 0 when absent or not one.
int64_t quit_after_frames(const qio::Environment& environment);
// PYRELITH_TEST_STEP_SLEEP_MS: milliseconds a test run adds to every
// simulation step (so that the window's nested frames happen on a fast
// machine); 0 when absent or not a count.
int64_t test_step_sleep_ms(const qio::Environment& environment);
// The shut-down's bounds: PYRELITH_TEST_SHUTDOWN_LIMIT_MS and
// PYRELITH_TEST_SHUTDOWN_WRITE_LIMIT_MS, whole milliseconds above 0, put a
// test run's own in place of the usual `idle` and `write` ones.
Shutdown_Limits shutdown_limits(const qio::Environment& environment);
// PYRELITH_TEST_FATAL_AT_START non-empty: a test run stops with a fatal
// error once the splash shows, as a start-up failure would.
bool test_fatal_at_start(const qio::Environment& environment);
// PYRELITH_TEST_STATE: the file a driven test reads the window's state from
// after every frame (qui_sdl::record_for_tests); empty when absent.
std::string test_state_path(const qio::Environment& environment);

}  // namespace pyrelith
