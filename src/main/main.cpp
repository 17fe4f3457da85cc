// Pyrelith: start-up and shutdown of the application's services.

#include "expr_lang/expr_lang.hpp"
#include "qio/qio.hpp"
#include "qlf/qlf.hpp"
#include "qts/qts.hpp"

namespace pyrelith {

// The process's services, started in this order and stopped in reverse.
struct App {
    qts::Context tasks;
    qio::Context files;
    qlf::Context logs;
};

App app;

int main(int /*argc*/, char** /*argv*/) {
    // Global tables first, before anything else runs.
    expr_lang::init_function_maps();

    // Every thread logs through the daily log files; messages logged before
    // they are initialised are held and written once the writer runs.
    const qts::Logger logger = qlf::logger(app.logs);
    qts::thread_context().logger = logger;

    qts::init(app.tasks, logger);
    qio::init(app.files, &app.tasks);
    qlf::init(app.logs, app.files, app.tasks);
    qts::log_info("Version: {}", "0.1.0");

    qts::log_info("Exiting ...");
    qlf::fini(app.logs);
    qio::fini(app.files);
    qts::fini(app.tasks);
    return 0;
}

}  // namespace pyrelith

int main(int argc, char** argv) { return pyrelith::main(argc, argv); }
