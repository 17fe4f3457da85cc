#include "main/shell/app.hpp"

#include "main/project/version.hpp"
#include "nodes/node_types.hpp"

namespace pyrelith {

App app;

void start(App& app) {
    // Every thread logs through the daily log files; messages logged before
    // they are initialised are held and written once the writer runs.
    const qts::Logger logger = qlf::logger(app.logs);
    qts::thread_context().logger = logger;

    qts::init(app.tasks, logger);
    http::use_net_mount(app.files, &app.net_options);
    qio::init(app.files, &app.tasks);
    qlf::init(app.logs, app.files, app.tasks);
    if (!http::init(app.http, &app.tasks)) qts::log_error("The HTTP client could not be set up");
    qts::log_info("Version: {}", version_text);

    nodes::registry_init(app.registry);
    app.node_ui_registry.menu_organization = menu_organization;
}

void stop(App& app) {
    qts::log_info("Exiting ...");
    qlf::fini(app.logs);
    http::fini(app.http);
    qio::fini(app.files);
    qts::fini(app.tasks);
}

}  // namespace pyrelith
