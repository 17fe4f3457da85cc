#pragma once
// The per-thread context every thread carries (its logger), and the logging
// front end all packages use. The daily log files (qlf) install their writer
// as the logger; a fresh thread's logger discards every message.

#include <fmt/format.h>

#include <cstdint>
#include <source_location>
#include <string_view>
#include <type_traits>

namespace qts {

enum class Log_Level : int { Debug = 0, Info = 10, Warning = 20, Error = 30, Fatal = 40 };

struct Logger {
    using Proc = void (*)(void* data, Log_Level level, std::string_view message, const std::source_location& where);
    Proc proc = nullptr;
    void* data = nullptr;
    Log_Level lowest = Log_Level::Debug;
};

// What a thread runs when the program stops on an impossible state (a failed
// check or panic), before the default report ends the process: an
// application shows the message to the user here. It returns to the report.
using Failure_Proc = void (*)(std::string_view prefix, std::string_view message, const std::source_location& where);

struct Thread_Context {
    Logger logger;
    Failure_Proc failure_proc = nullptr;
};

// The calling thread's context.
Thread_Context& thread_context();

inline void log_message(Log_Level level, std::string_view message,
                        const std::source_location& where = std::source_location::current()) {
    const Logger& l = thread_context().logger;
    if (l.proc && level >= l.lowest) l.proc(l.data, level, message, where);
}

// A format string that also captures the caller's source location.
template <class... Args>
struct Format_Here {
    fmt::format_string<Args...> format;
    std::source_location where;
    template <class S>
    consteval Format_Here(const S& s, std::source_location w = std::source_location::current())
        : format(s), where(w) {}
};

template <class... Args>
void log(Log_Level level, Format_Here<std::type_identity_t<Args>...> f, Args&&... args) {
    const Logger& l = thread_context().logger;
    if (!l.proc || level < l.lowest) return;
    l.proc(l.data, level, fmt::vformat(static_cast<fmt::string_view>(f.format), fmt::make_format_args(args...)), f.where);
}
template <class... Args>
void log_debug(Format_Here<std::type_identity_t<Args>...> f, Args&&... args) {
    log<Args...>(Log_Level::Debug, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(Format_Here<std::type_identity_t<Args>...> f, Args&&... args) {
    log<Args...>(Log_Level::Info, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(Format_Here<std::type_identity_t<Args>...> f, Args&&... args) {
    log<Args...>(Log_Level::Warning, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_error(Format_Here<std::type_identity_t<Args>...> f, Args&&... args) {
    log<Args...>(Log_Level::Error, f, std::forward<Args>(args)...);
}

// The compact duration text used wherever a duration is printed with "%v":
// a decimal number with the unit ns, µs, ms or s; longer durations carry
// leading hour and minute parts ("1h2m3.5s").
std::string format_duration(int64_t nanoseconds);

// Monotonic raw clock and wall clock in nanoseconds.
int64_t monotonic_raw_ns();
int64_t realtime_ns();

}  // namespace qts
