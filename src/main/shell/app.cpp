/*
 * Holds the process's single App and brings its core services up and down. start hands each
 * service pointers to the ones it builds on, so the task system comes before the file system and
 * both before the assets; stop ends these in reverse. A configuration folder or HTTP client that
 * cannot be set up is logged, and start-up goes on without it.
 */
#include "main/shell/app.hpp"

#include "main/editor/editor_operations.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/project/version.hpp"
#include "main/shell/callbacks.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/variation_host.hpp"
#include "main/shell/viewport.hpp"
#include "nodes/node_types.hpp"
#include "overlay/overlay_context.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qts/utf8.hpp"

#include <ctime>
#include <unistd.h>

namespace pyrelith {

namespace {

// A union does not destroy its members by itself, so the empty destructor leaves the App standing
// when the process exits.
union Immortal_App {
    App value;
    Immortal_App() : value() {}
    ~Immortal_App() {}
};
// Constructed during static initialisation; static initialisers in other files may run earlier and
// must not use it.
Immortal_App immortal_app;


double monotonic_seconds() { return double(qts::monotonic_raw_ns()) / 1e9; }

// The negated test also turns away NaN. For 2.25 s, sleep takes 2 and nanosleep the remaining
// 250,000,000 ns.
void sleep_seconds(double seconds) {
    if (!(seconds > 0)) return;
    // Whole seconds with sleep, the rest with nanosleep.
    const auto ns = static_cast<int64_t>(seconds * 1e9);
    if (ns / 1'000'000'000 > 0) ::sleep(static_cast<unsigned>(ns / 1'000'000'000));
    // nanosleep refuses a nanosecond field of 1,000,000,000 or more, which the remainder cannot
    // reach.
    const timespec rest{0, static_cast<long>(ns % 1'000'000'000)};
    if (rest.tv_nsec > 0) ::nanosleep(&rest, nullptr);
}

}  // namespace

App& app = immortal_app.value;

Shell_Clock monotonic_shell_clock() { return {monotonic_seconds, sleep_seconds}; }

// Constructor and destructor are defined here because the unique_ptr members need their types
// complete to make and delete them.
App::App() { editor.panels = std::make_unique<Editor_Panels>(); }
App::~App() = default;

// The product name in lower case, logged first in every run.
const std::string_view banner =
    "\n"
    "                          _ _ _   _     \n"
    "  _ __  _   _ _ __ ___| (_) |_| |__  \n"
    " | '_ \\| | | | '__/ _ \\ | | __| '_ \\ \n"
    " | |_) | |_| | | |  __/ | | |_| | | |\n"
    " | .__/ \\__, |_|  \\___|_|_|\\__|_| |_|\n"
    " |_|    |___/                         ";

void start(App& app) {
    // Every thread logs through the daily log files; messages logged before
    // they are initialised are held and written once the writer runs.
    const qts::Logger logger = qlf::logger(app.services.logs);
    qts::thread_context().logger = logger;
    qts::log_info("{}", banner);

    qts::init(app.services.tasks, logger);
    // Keeps the address of net_options, so the options must be filled in before start is called.
    http::use_net_mount(app.services.files, &app.services.net_options);
    qio::init(app.services.files, &app.services.tasks);
    mount_user_config(app.services.files);
    qlf::init(app.services.logs, app.services.files, app.services.tasks);
    qam::init(app.services.assets, &app.services.tasks, &app.services.files);
    if (!http::init(app.services.http, &app.services.tasks)) qts::log_error("The HTTP client could not be set up");
    // From here on a failed check shows its message before the process ends.
    qts::thread_context().failure_proc = fatal_error_handler;
    qts::log_info("Version: {}", version_text);

    nodes::registry_init(app.services.registry);
    // Built from the registry, so the node types must be registered first.
    app.services.node_ui_registry = build_node_ui_registry(app.services.registry);
    install_variation_host(app);
    reset_variation_export_config(app.export_session.variation_config);
}

// A variable set to an empty string counts as missing. With XDG_CONFIG_HOME empty and HOME
// "/home/u" the result is "/home/u/.config"; data_home is returned without that suffix.
std::string user_config_home(const qio::Environment& environment, std::string_view data_home) {
    if (const auto it = environment.find("XDG_CONFIG_HOME"); it != environment.end() && !it->second.empty())
        return it->second;
    if (const auto it = environment.find("HOME"); it != environment.end() && !it->second.empty())
        return it->second + "/.config";
    return std::string(data_home);
}

std::string user_config_folder(const qio::Context& files) {
    return user_config_home(files.environment, files.platform_paths[static_cast<size_t>(qio::Platform_Path::HOME)]) +
           "/Quorvax/pyrelith";
}

bool mount_user_config(qio::Context& files) {
    const std::string folder =
        user_config_home(files.environment, files.platform_paths[static_cast<size_t>(qio::Platform_Path::HOME)]);
    qts::log_info("Detected path CONFIG = {}", qts::printable_text(folder));
    const qio::Mount_Flags flags{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE};
    const qio::Mount_Request request{{qio::File_Flag::READ, qio::File_Flag::WRITE}, user_config_folder(files)};
    if (qio::mount(files, "config", flags, qio::MOUNT_PATH, request)) return true;
    qts::log_error("The configuration folder {} could not be mounted; the preferences are not kept",
                   qts::printable_text(folder));
    return false;
}

// The assets were given both the files and the tasks, and the HTTP client the tasks, so each ends
// before what it was given.
void stop(App& app) {
    qts::log_info("Exiting ...");
    qlf::fini(app.services.logs);
    qam::fini(app.services.assets);
    http::fini(app.services.http);
    qio::fini(app.services.files);
    qts::fini(app.services.tasks);
}

}  // namespace pyrelith
