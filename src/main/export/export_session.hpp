#pragma once
// The export session: everything an export runs on, apart from any window.
// It links the services, the simulator, the project and the preferences the
// export reads, holds the running export's records and counters, the
// variation series and the command-line run, and reaches its host (the
// editor, or nobody in a command-line run) through two procedures.
//
// The export never shows anything: a refused start, a failed step, or a
// start that needs an answer first comes back as an `Export_Report`, which
// the editor turns into its dialog and the command-line export into its log
// lines and exit status. Times are passed in (seconds of the toolkit clock),
// so the export reads no clock of its own.

#include "main/export/commandline_export.hpp"
#include "main/export/export_state.hpp"
#include "main/export/variation.hpp"
#include "main/project/project.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qam {
struct Context;
}
namespace qio {
struct Context;
}
namespace qts {
struct Context;
}
namespace pyrelith_simulator {
struct Context;
}

namespace pyrelith {

struct Preferences;

enum class Export_Status : uint8_t {
    Ok,                 // started, stepped or ended as it should
    Refused,            // the start was refused; nothing runs
    Failed,             // a running export failed and was torn down, or its end could not complete
    Confirm_Overwrite,  // files would be overwritten: start again without the check after "Overwrite"
    Confirm_Loop_Fix,   // the looping settings do not cover the export: start again with the fix after `confirm`
};

// What the export has to tell: the heading and the text of the message.
struct Export_Report {
    Export_Status status = Export_Status::Ok;
    std::string heading;
    std::string text;
    std::string confirm;  // the confirming button of a question
    bool ok() const { return status == Export_Status::Ok; }
};

struct Export_Services {
    qts::Context* tasks = nullptr;
    qio::Context* files = nullptr;
    qam::Context* assets = nullptr;
};

// What the export asks of the application it runs in.
struct Export_Host {
    void* data = nullptr;
    // Performs an application command by name ("$name" post-export commands,
    // "switch-tab-to-export" once images were written); null: none.
    void (*perform_command)(void* data, std::string_view name) = nullptr;
    // Asks for a simulation reset before the next step (the export's start).
    void (*reset_simulation)(void* data) = nullptr;
};

struct Export_Session {
    // ---- links, set by the host before each call
    Export_Services services;
    pyrelith_simulator::Context* simulator = nullptr;
    Project* project = nullptr;
    Preferences* preferences = nullptr;
    Export_Host host;

    // ---- the export
    Export_State state;
    // Failed exports and exports cancelled in the progress window since start
    // (a command-line run tells them from an export that ended well).
    int64_t failures = 0;
    int64_t cancels = 0;
    // Toolkit clock seconds at which the last export ended; kept past the
    // reset of `state`, so views of exported files know when they changed.
    double last_export_end_time = 0;
    // What the last export wrote, in words for the editor's status strip
    // ("Export finished: 24 files in /a/images", or for one stopped early
    // "Export stopped (Cancel): ..."); empty when it wrote nothing.
    std::string last_export_notice;
    // The notice is of an export stopped before its end (its files are an
    // incomplete set).
    bool last_export_stopped = false;
    // The last failure of a running export (a command-line run ends with it).
    Export_Report last_failure;

    // ---- the variation series
    Variation_Exporter variations;
    Variation_Export_Config variation_config;
    bool confirmed_overwrite = false;  // in this variation series

    // ---- the command-line export (commandline_export.hpp)
    Command_Line_Export command_line;

    qts::Context& tasks() const { return *services.tasks; }
    qio::Context& files() const { return *services.files; }
    qam::Context& assets() const { return *services.assets; }
};

}  // namespace pyrelith
