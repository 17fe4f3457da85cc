/*
 * Works out, from the program's arguments and environment alone, which kind of run was asked for
 * and what a test run overrides. Most argument questions scan the options that `options_of` cuts
 * out of the argument list; the conversion test looks at one fixed position instead. Numbers from
 * the environment all go through `environment_count`, which turns unusable text into 0, so callers
 * read 0 as "not set". Nothing is stored between calls, so the functions can be called in any
 * order.
 */
#include "main/shell/run_mode.hpp"

#include "main/export/commandline_export.hpp"
#include "main/project/version.hpp"
#include "main/shell/lifecycle.hpp"

#include <fmt/format.h>

#include <charconv>

namespace pyrelith {

std::string usage_text() {
    // The exit statuses are filled in from the same constants the program uses, so the help
    // follows when one changes. Each named placeholder needs its `fmt::arg` below, and one
    // argument may serve several places, as `declined` does. A literal brace in the text would
    // have to be doubled.
    return fmt::format(
        "Pyrelith {version}: smoke, fire and particles simulated and rendered on the GPU.\n"
        "\n"
        "Usage:\n"
        "  pyrelith [--nosplash] [--allow-network] [--] [<project.pyrel>]\n"
        "      Opens the editor (a display is needed), with the project when one is given.\n"
        "  pyrelith --export <output directory> [--] <project.pyrel>\n"
        "      Exports every linked Render node (PNG), VDB Export node and Particles\n"
        "      Export node of the project into <output directory>/ExportImage_i,\n"
        "      ExportVdb_i or ExportParticles_i, without a display when there is none.\n"
        "      --export-all is the same; --export-image, --export-vdb and\n"
        "      --export-particles export one kind.\n"
        "  pyrelith --convert-to-read-only <project.pyrel>...\n"
        "      Marks each project read-only in place (the editor then saves it only as a\n"
        "      copy), without a display when there is none; the option must come first.\n"
        "      Status {declined} when a file did not load, held records this version cannot\n"
        "      read, or could not be written back.\n"
        "  pyrelith --help | -h\n"
        "      Prints this help.\n"
        "  pyrelith --version\n"
        "      Prints the version.\n"
        "\n"
        "Options:\n"
        "  --allow-network  reads the network paths (http://, https://) a project names\n"
        "  --nosplash       starts without the splash screen\n"
        "  --               ends the options: what follows is the project, whatever it\n"
        "                   begins with (pyrelith -- -scene.pyrel)\n"
        "  An argument that is neither an option nor the one project is refused, named:\n"
        "  in a box in the editor, with status {bad} in a command-line export.\n"
        "\n"
        "Exit status:\n"
        "  {ok}  normal end; exported; the editor ended by SIGTERM, SIGINT or SIGHUP (unsaved\n"
        "     changes are kept in the recovery file, offered at the next start)\n"
        "  {declined}  continuing on integrated graphics declined; a project --convert-to-read-only\n"
        "     could not convert\n"
        "  {bad}  bad command line (unknown mode or option, no output directory, no project,\n"
        "     a second export argument or project); no window could be opened (no display)\n"
        "  {unreadable}  project missing or unreadable\n"
        "  {failed}  export refused at start, failed in a frame, or a file could not be written;\n"
        "     the graphics driver lacks what the program needs (named in the message)\n"
        "  {cancelled}  export cancelled (SIGTERM or SIGINT)\n"
        "  {cut}  the shut-down did not end within its time and was cut short (the recovery file\n"
        "     was written before it)\n",
        fmt::arg("version", version_text), fmt::arg("ok", exit_normal),
        fmt::arg("declined", exit_declined_integrated_graphics), fmt::arg("bad", exit_bad_command_line),
        fmt::arg("unreadable", exit_project_unreadable), fmt::arg("failed", exit_export_failed),
        fmt::arg("cancelled", exit_export_cancelled), fmt::arg("cut", exit_shut_down_cut_short));
}

namespace {

// The options: the arguments after the program up to "--", which ends them.
std::span<const std::string_view> options_of(std::span<const std::string_view> args) {
    // Without this return an empty list would reach `subspan(1, ...)`, an offset past its end.
    if (args.empty()) return args;
    // Starts at 1 to pass over the program path.
    size_t end = 1;
    while (end < args.size() && args[end] != "--") ++end;
    // For `pyrelith --nosplash -- -a.pyrel` the loop stops at index 2 and one element,
    // `--nosplash`, is left. With the program path alone `end` stays 1 and the result is empty.
    return args.subspan(1, end - 1);
}

}  // namespace

std::optional<std::string> informational_output(std::span<const std::string_view> args) {
    // Only noted, not returned at once, so that a help option further along still wins: `--version
    // --help` prints the usage.
    bool version = false;
    const std::span<const std::string_view> options = options_of(args);
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--help" || options[i] == "-h") return usage_text();
        if (options[i] == "--version") version = true;
    }
    if (version) return fmt::format("Pyrelith {}\n", version_text);
    return std::nullopt;
}

// A prefix test, so `--export`, `--export-vdb` and even an unknown `--export-foo` all count, and
// `is_command_line_run` then holds as well.
bool has_export_argument(std::span<const std::string_view> args) {
    for (std::string_view a : options_of(args))
        if (a.starts_with("--export")) return true;
    return false;
}

bool wants_empty_project(std::span<const std::string_view> args) {
    for (std::string_view a : options_of(args))
        if (a == "--empty") return true;
    return false;
}

// Reads position 1 directly instead of searching the options, so `pyrelith --nosplash
// --convert-to-read-only a.pyrel` is not a conversion. The size test must come first, as it guards
// the index.
bool is_conversion_run(std::span<const std::string_view> args) {
    return args.size() >= 2 && args[1] == "--convert-to-read-only";
}

bool has_allow_network_argument(std::span<const std::string_view> args) {
    for (std::string_view a : options_of(args))
        if (a == "--allow-network") return true;
    return false;
}

bool wants_splash(std::span<const std::string_view> args) {
    // `options_of` leaves out the first argument, so it is tested here on its own.
    if (!args.empty() && args[0] == "--nosplash") return false;
    for (std::string_view a : options_of(args))
        if (a == "--nosplash") return false;
    return true;
}

namespace {

// A variable holding a whole count of 0 or more; 0 when absent or not one.
int64_t environment_count(const qio::Environment& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end()) return 0;
    const std::string& text = it->second;
    int64_t n = 0;
    // `from_chars` takes no leading blank or plus sign and reports a number too large for 64 bits
    // through `ec`.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be used up: for "12ms" `end` stops at the "m" and the result is 0. "-5"
    // parses fully and is turned away by its sign; an empty text fails in `ec`.
    if (ec != std::errc{} || end != text.data() + text.size() || n < 0) return 0;
    return n;
}

}  // namespace

// A variable set to "0" gives the same result as an absent one.
int64_t quit_after_frames(const qio::Environment& environment) {
    return environment_count(environment, "PYRELITH_QUIT_AFTER_FRAMES");
}

int64_t test_step_sleep_ms(const qio::Environment& environment) {
    return environment_count(environment, "PYRELITH_TEST_STEP_SLEEP_MS");
}

Shutdown_Limits shutdown_limits(const qio::Environment& environment) {
    Shutdown_Limits limits;
    // The test for above 0 keeps the usual bound when the variable is absent, malformed or "0";
    // "250" sets 250 ms. The two bounds are replaced independently, and `Shutdown_Watch` applies
    // `write` while a storage write is in progress and `idle` otherwise.
    if (const int64_t ms = environment_count(environment, "PYRELITH_TEST_SHUTDOWN_LIMIT_MS"); ms > 0)
        limits.idle = std::chrono::milliseconds(ms);
    if (const int64_t ms = environment_count(environment, "PYRELITH_TEST_SHUTDOWN_WRITE_LIMIT_MS"); ms > 0)
        limits.write = std::chrono::milliseconds(ms);
    return limits;
}

// The value is not parsed, so "0" also counts as set.
bool test_fatal_at_start(const qio::Environment& environment) {
    auto it = environment.find("PYRELITH_TEST_FATAL_AT_START");
    return it != environment.end() && !it->second.empty();
}

// An absent variable and one set to nothing both come back as an empty string.
std::string test_state_path(const qio::Environment& environment) {
    auto it = environment.find("PYRELITH_TEST_STATE");
    return it == environment.end() ? std::string() : it->second;
}

}  // namespace pyrelith
