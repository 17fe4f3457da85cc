#include "qse/fatal.hpp"

#include "qts/utf8.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace qse {

void fatal_message(std::string_view message, const std::source_location& where) {
    qts::log_message(qts::Log_Level::Fatal, message, where);
    // Once: a failure inside the procedure itself goes straight to the report.
    if (qts::Failure_Proc proc = qts::thread_context().failure_proc) {
        qts::thread_context().failure_proc = nullptr;
        proc("Panic", message, where);
    }
    // As the log writes it; the message as it is when even that copy
    // cannot be made (the process may be out of memory).
    std::string said;
    try {
        said = qts::printable_lines(message);
    } catch (const std::exception&) {
    }
    const std::string_view shown = said.empty() ? message : std::string_view(said);
    std::fprintf(stderr, "[FATAL] %.*s (%s:%u)\n", static_cast<int>(shown.size()), shown.data(), where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

}  // namespace qse
