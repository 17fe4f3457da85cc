#pragma once
// Daily log files: the one sink all logging of the process reaches.
//
// `qlf::write` (installed as every thread's logger) only records the message;
// a writer thread formats it, appends it to "home://logs/YYYY-MM-DD.log" (one
// file per UTC day) and then echoes it to standard output. Messages logged
// before `init` are held and written once the writer runs. Old and foreign
// files in the log directory are removed whenever a day's file is opened.
//
// Several processes may log into the same day's file: each line is appended
// with one write(2) on a descriptor opened with O_APPEND, and the file is
// never cut back, so lines of different processes interleave whole.

#include "qio/qio.hpp"
#include "qts/qts.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace qlf {

enum class Status : int64_t { UNSTARTED = 0, RUNNING = 1, QUITTING = 2, FINISHED = 3 };

// Line options, by bit number.
enum class Option : uint16_t {
    Level = 0,
    Date = 1,
    Time = 2,
    Short_File_Path = 3,
    Long_File_Path = 4,
    Line = 5,
    Procedure = 6,
    Terminal_Color = 7,
    Thread_Id = 8,
};

struct Options {
    uint16_t bits = 0;
    constexpr Options() = default;
    constexpr Options(std::initializer_list<Option> list) {
        for (Option o : list) bits = static_cast<uint16_t>(bits | (1u << static_cast<unsigned>(o)));
    }
    constexpr bool has(Option o) const { return (bits >> static_cast<unsigned>(o)) & 1u; }
    constexpr Options with(Option o) const {
        Options r = *this;
        r.bits = static_cast<uint16_t>(bits | (1u << static_cast<unsigned>(o)));
        return r;
    }
    constexpr Options without(Option o) const {
        Options r = *this;
        r.bits = static_cast<uint16_t>(bits & ~(1u << static_cast<unsigned>(o)));
        return r;
    }
    constexpr bool operator==(const Options&) const = default;
};

// The options of the file's lines; the console adds Terminal_Color on a terminal.
inline constexpr Options file_line_options{Option::Level, Option::Date,  Option::Time,
                                           Option::Long_File_Path, Option::Line, Option::Procedure};

struct Location {
    std::string file;
    uint32_t line = 0;
    uint32_t column = 0;
    std::string procedure;
};

struct Entry {
    qts::Log_Level level = qts::Log_Level::Info;
    std::string text;
    Location location;
    int64_t time = 0;  // wall clock, nanoseconds since 1970-01-01 UTC
    uint32_t thread_id = 0;
};

struct Date {
    int64_t year = 0, month = 0, day = 0;
    bool operator==(const Date&) const = default;
};

struct Context {
    // Early log: entries logged before init.
    std::atomic<bool> early_log_disabled{false};
    qts::Mutex early_mutex;
    std::vector<Entry*> early_entries;

    qio::Context* qio_ctx = nullptr;
    qts::Event wake;      // signalled when entries are added and when the writer must stop
    qts::Event finished;  // signalled by the writer when it has ended
    std::vector<Entry*> pending;  // not yet written, oldest first (from pending_head on)
    size_t pending_head = 0;
    std::vector<std::unique_ptr<Entry>> entries;  // every entry since init, owned until fini
    int file = -1;          // the day's file, opened with O_APPEND; -1 when there is none
    bool file_ok = false;   // cleared by a failed write: nothing more goes to this file today
    bool console_gone = false;  // standard output refused a line (closed pipe): no more echo
    qts::Atomic<Status> status;
    Date date;
    qts::Thread* thread = nullptr;
    int64_t retention_ns = 15'768'000LL * 1'000'000'000LL;  // 182.5 days

    qts::Mutex options_mutex;
    Options file_options;
    std::optional<Options> console_options;

    // Seams: the wall clock, the standard-output writer, the terminal test and
    // the standard-error writer for the one warning init may give.
    int64_t (*clock)() = qts::realtime_ns;
    // False when the console is gone for good; the writer then stops echoing.
    bool (*console_write)(std::string_view line) = nullptr;  // null: standard output
    bool (*console_is_terminal)() = nullptr;                 // null: isatty(1)
    void (*error_write)(std::string_view line) = nullptr;    // null: standard error
};

// The logger procedure (logger data: the Context). Never fails towards the
// caller and never blocks except on short internal locks.
void write(void* ctx, qts::Log_Level level, std::string_view text, const std::source_location& where);

// A logger that writes through `ctx`, Debug and up.
inline qts::Logger logger(Context& ctx) { return qts::Logger{write, &ctx, qts::Log_Level::Debug}; }

// Creates "home://logs/" and starts the writer thread. When the directory
// cannot be made, one warning goes to standard error and the writer echoes
// to standard output only.
void init(Context& ctx, qio::Context& io, qts::Context& tasks);

// One line of an entry with the given options, ending in a line feed.
std::string format(const Entry& entry, Options options);

// Removes expired and foreign files, then opens the file of `ctx.date`.
void open(Context& ctx);

// Stops the writer after everything pending is written, then releases
// everything. Messages logged afterwards are dropped.
void fini(Context& ctx);

// Helpers shared with tests.
Date utc_date(int64_t time_ns);
// The UTC midnight a log file name stands for ("2023-01-01.log"), in
// nanoseconds, saturated to the range of int64_t for dates that lie too far
// away; nothing when the name reads as no date.
std::optional<int64_t> filename_to_time(std::string_view name);
std::string log_file_name(const Date& d);
// The procedure name of a source location's function signature
// ("void qio::init(Context&)" -> "qio::init").
std::string procedure_name(std::string_view signature);

}  // namespace qlf
