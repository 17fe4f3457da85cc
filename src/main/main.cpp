// Pyrelith: start-up and shutdown of the application's services.

#include "qts/qts.hpp"

#include <cstdio>
#include <string_view>

namespace pyrelith {
namespace {

void stdout_logger(void*, qts::Log_Level, std::string_view message, const std::source_location&) {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int main(int /*argc*/, char** /*argv*/) {
    qts::Logger logger{stdout_logger, nullptr, qts::Log_Level::Debug};
    qts::thread_context().logger = logger;

    qts::Context tasks;
    qts::init(tasks, logger);
    qts::log_info("Pyrelith {} with {} workers", "0.1.0", qts::worker_count(tasks));
    qts::fini(tasks);
    qts::log_info("Exiting ...");
    return 0;
}

}  // namespace pyrelith

int main(int argc, char** argv) { return pyrelith::main(argc, argv); }
