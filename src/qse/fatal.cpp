#include "qse/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace qse {

void fatal_message(std::string_view message, const std::source_location& where) {
    qts::log_message(qts::Log_Level::Fatal, message, where);
    // Once: a failure inside the procedure itself goes straight to the report.
    if (qts::Failure_Proc proc = qts::thread_context().failure_proc) {
        qts::thread_context().failure_proc = nullptr;
        proc("Panic", message, where);
    }
    std::fprintf(stderr, "[FATAL] %.*s (%s:%u)\n", static_cast<int>(message.size()), message.data(),
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

}  // namespace qse
