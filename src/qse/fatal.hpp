#pragma once
// Programming errors and impossible states stop the process with a message.
// The message goes to the calling thread's logger at the Fatal level and to
// standard error (a logger may not exist yet, or may not flush), then the
// process aborts.

#include "qts/log.hpp"

#include <source_location>
#include <string_view>

namespace qse {

[[noreturn]] void fatal_message(std::string_view message,
                                const std::source_location& where = std::source_location::current());

template <class... Args>
[[noreturn]] void fatal(qts::Format_Here<std::type_identity_t<Args>...> f, Args&&... args) {
    fatal_message(fmt::vformat(static_cast<fmt::string_view>(f.format), fmt::make_format_args(args...)), f.where);
}

}  // namespace qse
