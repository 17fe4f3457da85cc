#include "qlf/qlf.hpp"

#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace qlf {
namespace {

constexpr std::string_view log_dir = "home://logs/";

// Level headers by band of ten.
constexpr std::string_view level_headers[] = {"[DEBUG] --- ", "[INFO ] --- ", "[WARN ] --- ", "[ERROR] --- ",
                                              "[FATAL] --- "};
constexpr std::string_view level_colors[] = {"\x1b[90m", "\x1b[0m", "\x1b[33m", "\x1b[31m", "\x1b[31m"};

size_t level_band(qts::Log_Level level) {
    int v = static_cast<int>(level);
    if (v < 0) return 0;
    return static_cast<size_t>(v / 10 < 4 ? v / 10 : 4);
}

std::string_view cut_at_product(std::string_view path) {
    size_t at = path.find("Pyrelith");
    return at == std::string_view::npos ? path : path.substr(at);
}

// How long the writer waits for standard output to take a line before it
// drops the line; once that happened it no longer waits at all until the
// console takes a line again, so a pipe nobody reads cannot stall the writer
// (and with it `fini`).
constexpr int CONSOLE_WAIT_MS = 100;

// Drops a SIGPIPE the writer's own write raised (it is blocked in the writer).
void consume_sigpipe() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
}

bool default_console_write(std::string_view line) {
    thread_local bool stalled = false;  // the writer thread's own view of the console
    size_t done = 0;
    while (done < line.size()) {
        pollfd p{1, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, stalled ? 0 : CONSOLE_WAIT_MS);
        } while (r < 0 && errno == EINTR);
        if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) {
            consume_sigpipe();
            return false;
        }
        if (r == 0) {
            stalled = true;
            return true;  // the line is dropped; the console may come back
        }
        // Pieces of at most PIPE_BUF bytes: a pipe that polls writable takes
        // that much without blocking.
        const size_t n = std::min<size_t>(line.size() - done, PIPE_BUF);
        const ssize_t w = ::write(1, line.data() + done, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) {
            consume_sigpipe();
            return false;  // closed pipe, closed descriptor: the console is gone
        }
        done += static_cast<size_t>(w);
        stalled = false;
    }
    return true;
}

bool default_is_terminal() { return isatty(1) == 1; }

void default_error_write(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Appends one line with a single write(2), so that lines of several
// processes appending to the same file never tear each other apart.
bool append_line(int fd, std::string_view line) {
    ssize_t w;
    do {
        w = ::write(fd, line.data(), line.size());
    } while (w < 0 && errno == EINTR);
    return w == static_cast<ssize_t>(line.size());
}

void close_file(Context& ctx) {
    if (ctx.file >= 0) ::close(ctx.file);
    ctx.file = -1;
    ctx.file_ok = false;
}

int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

void log_own(Context& ctx, std::string text, const std::source_location& where = std::source_location::current()) {
    write(&ctx, qts::Log_Level::Info, text, where);
}

void format_into(std::string& out, const Entry& e, Options o) {
    out.clear();
    if (o.has(Option::Level)) {
        const size_t band = level_band(e.level);
        if (o.has(Option::Terminal_Color)) out += level_colors[band];
        out += level_headers[band];
        if (o.has(Option::Terminal_Color)) out += "\x1b[0m";
    }
    if (o.has(Option::Date) || o.has(Option::Time)) {
        const time_t secs = static_cast<time_t>(e.time / 1'000'000'000 - (e.time % 1'000'000'000 < 0 ? 1 : 0));
        tm t{};
        gmtime_r(&secs, &t);
        out += '[';
        if (o.has(Option::Date)) fmt::format_to(std::back_inserter(out), "{}-{:02}-{:02} ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        if (o.has(Option::Time)) fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec);
        out += "] ";
    }
    const std::string_view path = cut_at_product(e.location.file);
    if (o.has(Option::Short_File_Path) || o.has(Option::Long_File_Path) || o.has(Option::Line) ||
        o.has(Option::Procedure)) {
        out += '[';
        bool wrote = false;
        if (o.has(Option::Short_File_Path)) {
            size_t slash = path.rfind('/');
            out += slash == std::string_view::npos ? path : path.substr(slash + 1);
            wrote = true;
        }
        if (o.has(Option::Long_File_Path)) {
            out += path;
            wrote = true;
        }
        if (o.has(Option::Line)) {
            if (wrote) out += ':';
            fmt::format_to(std::back_inserter(out), "{}", e.location.line);
            wrote = true;
        }
        if (o.has(Option::Procedure)) {
            if (wrote) out += ':';
            out += e.location.procedure;
            out += "()";
        }
        out += "] ";
    }
    if (o.has(Option::Thread_Id)) fmt::format_to(std::back_inserter(out), "[{}] ", e.thread_id);
    // The last line before a file or a terminal: whatever a message quotes,
    // no control byte but its line feeds reaches them raw.
    qts::append_printable(out, e.text, true);
    out += '\n';
}

// Takes the oldest pending entry; the caller holds wake's mutex.
Entry* take_pending(Context& ctx) {
    if (ctx.pending_head == ctx.pending.size()) return nullptr;
    Entry* e = ctx.pending[ctx.pending_head++];
    if (ctx.pending_head == ctx.pending.size()) {
        ctx.pending.clear();
        ctx.pending_head = 0;
    }
    return e;
}

void writer_proc(void* data) {
    auto& ctx = *static_cast<Context*>(data);
    // A console that has gone away (the reading end of a pipe closed) must
    // not kill the process: the writer's writes then fail with EPIPE instead.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    // While idle the writer runs queued work like any waiting thread; what
    // that work logs is written like every other line, not dropped.
    qts::thread_context().logger = logger(ctx);
    open(ctx);
    std::string line;  // reused for every line
    for (;;) {
        qts::mutex_lock(ctx.wake.mutex);
        while (ctx.pending_head == ctx.pending.size() && ctx.status.load() == Status::RUNNING)
            qts::event_wait(ctx.wake);
        Entry* e = take_pending(ctx);
        qts::mutex_unlock(ctx.wake.mutex);

        if (!e) {
            if (ctx.status.load() == Status::RUNNING) continue;
            qts::mutex_lock(ctx.finished.mutex);
            ctx.status.store(Status::FINISHED);
            qts::event_signal_pop(ctx.finished);
            return;
        }

        Options file_options;
        std::optional<Options> console_options;
        {
            auto g = qts::mutex_guard(ctx.options_mutex);
            file_options = ctx.file_options;
            console_options = ctx.console_options;
        }
        // The file first: a slow or stuck console must not hold it up.
        if (ctx.file >= 0 && ctx.file_ok) {
            format_into(line, *e, file_options);
            if (!append_line(ctx.file, line)) ctx.file_ok = false;  // nothing more goes to this file today
        }
        if (console_options && !ctx.console_gone) {
            format_into(line, *e, *console_options);
            if (!(ctx.console_write ? ctx.console_write : default_console_write)(line)) ctx.console_gone = true;
        }

        const Date today = utc_date(ctx.clock());
        if (today == ctx.date) continue;
        log_own(ctx, "Rotating logs");
        close_file(ctx);
        ctx.date = today;
        open(ctx);
    }
}

}  // namespace

Date utc_date(int64_t time_ns) {
    time_t secs = static_cast<time_t>(time_ns / 1'000'000'000);
    if (time_ns % 1'000'000'000 < 0) --secs;
    tm t{};
    gmtime_r(&secs, &t);
    return Date{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

std::optional<int64_t> filename_to_time(std::string_view name) {
    std::string_view parts[4];
    size_t count = 0, start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '-' || name[i] == '.') {
            if (count == 4) return std::nullopt;
            parts[count++] = name.substr(start, i - start);
            start = i + 1;
        }
    }
    if (count != 4) return std::nullopt;
    int64_t v[3];
    for (int k = 0; k < 3; ++k) {
        if (parts[k].empty() || parts[k].size() > 9) return std::nullopt;
        int64_t n = 0;
        for (char c : parts[k]) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        v[k] = n;
    }
    if (v[0] < 1 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) return std::nullopt;
    tm t{};
    t.tm_year = static_cast<int>(v[0] - 1900);
    t.tm_mon = static_cast<int>(v[1] - 1);
    t.tm_mday = static_cast<int>(v[2]);
    const int64_t secs = static_cast<int64_t>(timegm(&t));
    int64_t ns;
    if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &ns)) return secs < 0 ? INT64_MIN : INT64_MAX;
    return ns;
}

std::string log_file_name(const Date& d) { return fmt::format("{:04}-{:02}-{:02}.log", d.year, d.month, d.day); }

std::string procedure_name(std::string_view sig) {
    std::string s(sig);
    for (size_t at; (at = s.find("(anonymous namespace)::")) != std::string::npos;) s.erase(at, 23);
    size_t paren = s.find('(');
    if (paren != std::string::npos) s.resize(paren);
    size_t space = s.rfind(' ');
    if (space != std::string::npos) s.erase(0, space + 1);
    return s;
}

std::string format(const Entry& entry, Options options) {
    std::string out;
    format_into(out, entry, options);
    return out;
}

void write(void* data, qts::Log_Level level, std::string_view text, const std::source_location& where) {
    auto& ctx = *static_cast<Context*>(data);
    auto* e = new (std::nothrow) Entry;
    if (!e) return;
    e->level = level;
    e->text.assign(text);
    e->location = Location{where.file_name(), where.line(), where.column(), procedure_name(where.function_name())};
    e->time = ctx.clock();
    e->thread_id = qts::current_tid();

    if (!ctx.early_log_disabled.load()) {
        auto g = qts::mutex_guard(ctx.early_mutex);
        // Checked again under the lock: `init` sets the flag before it takes
        // the early list, so an entry appended here after that would be lost.
        if (!ctx.early_log_disabled.load()) {
            ctx.early_entries.push_back(e);
            return;
        }
    }
    {
        qts::mutex_lock(ctx.wake.mutex);
        const Status s = ctx.status.load();
        if (s == Status::FINISHED || s == Status::UNSTARTED) {
            // The writer has gone (or fini has run): nobody would write or free it.
            qts::mutex_unlock(ctx.wake.mutex);
            delete e;
            return;
        }
        ctx.pending.push_back(e);
        ctx.entries.emplace_back(e);
        qts::event_signal_pop(ctx.wake);
    }
}

void open(Context& ctx) {
    auto listing = qio::list(*ctx.qio_ctx, log_dir);
    if (!listing) return;
    const int64_t now = ctx.clock();
    for (const qio::Ent& ent : *listing) {
        if (ent.kind != qio::Ent_Kind::FILE) continue;
        auto t = filename_to_time(ent.name);
        if (t && saturating_sub(now, *t) < ctx.retention_ns) continue;
        const std::string path = std::string(log_dir) + ent.name;
        // One file that cannot be removed must not stop the sweep nor leave
        // the day without a log file.
        if (qio::remove(*ctx.qio_ctx, path)) log_own(ctx, fmt::format("Removing expired log {}", path));
    }
    // The day's file is appended to natively: only a descriptor opened with
    // O_APPEND lets several processes add whole lines to one file.
    const std::string path = std::string(log_dir) + log_file_name(ctx.date);
    std::optional<std::string> native;
    {
        qts::Recursive_Guard g(ctx.qio_ctx->mount_mutex);
        auto r = qio::find_mount_for_path_unlocked(*ctx.qio_ctx, path);
        if (r && r->mount == ctx.qio_ctx->sys_mount) native = r->path;
    }
    close_file(ctx);
    if (!native) return;
    int fd;
    do {
        fd = ::open(native->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    ctx.file = fd;
    ctx.file_ok = fd >= 0;
}

void init(Context& ctx, qio::Context& io, qts::Context& tasks) {
    const int64_t start = qts::monotonic_raw_ns();
    ctx.qio_ctx = &io;
    ctx.wake.ctx = &tasks;
    ctx.finished.ctx = &tasks;
    close_file(ctx);
    ctx.console_gone = false;
    {
        auto g = qts::mutex_guard(ctx.options_mutex);
        ctx.file_options = file_line_options;
        const bool terminal = (ctx.console_is_terminal ? ctx.console_is_terminal : default_is_terminal)();
        ctx.console_options = terminal ? file_line_options.with(Option::Terminal_Color) : file_line_options;
    }

    bool made = false;
    {
        qts::Recursive_Guard g(io.mount_mutex);
        auto r = qio::find_mount_for_path_unlocked(io, log_dir);
        if (r) made = qio::mount_mkdir(*r->mount, r->path);
    }
    if (!made) {
        // Without a directory there is no file, but standard output still
        // gets every line.
        (ctx.error_write ? ctx.error_write : default_error_write)(
            fmt::format("Could not create the log directory {}: logging to standard output only\n", log_dir));
    }

    ctx.status.store(Status::RUNNING);
    ctx.date = utc_date(ctx.clock());
    if (!ctx.early_log_disabled.exchange(true)) {
        auto g = qts::mutex_guard(ctx.early_mutex);
        qts::mutex_lock(ctx.wake.mutex);
        for (Entry* e : ctx.early_entries) {
            ctx.pending.push_back(e);
            ctx.entries.emplace_back(e);
        }
        qts::mutex_unlock(ctx.wake.mutex);
        ctx.early_entries.clear();
        ctx.early_entries.shrink_to_fit();
    }
    ctx.thread = qts::thread_create(writer_proc, &ctx);
    if (!ctx.thread) {
        // Without a writer the entries would only pile up: fall back to
        // holding them as before initialisation.
        qts::log_error("Could not start the log writer thread");
    }
    qts::log_debug("Initialized QLF in {}", qts::format_duration(qts::monotonic_raw_ns() - start));
}

void fini(Context& ctx) {
    if (ctx.status.load() != Status::UNSTARTED && ctx.thread) {
        qts::mutex_lock(ctx.wake.mutex);
        ctx.status.store(Status::QUITTING);
        qts::event_signal_pop(ctx.wake);
        qts::mutex_lock(ctx.finished.mutex);
        while (ctx.status.load() != Status::FINISHED) qts::event_wait(ctx.finished);
        qts::mutex_unlock(ctx.finished.mutex);
    }
    qts::thread_destroy(ctx.thread);
    ctx.thread = nullptr;

    {
        // From here on `write` drops messages instead of touching the lists.
        qts::mutex_lock(ctx.wake.mutex);
        ctx.early_log_disabled.store(true);
        ctx.status.store(Status::FINISHED);
        ctx.entries.clear();
        ctx.pending.clear();
        ctx.pending_head = 0;
        qts::mutex_unlock(ctx.wake.mutex);
    }
    {
        auto g = qts::mutex_guard(ctx.early_mutex);
        for (Entry* e : ctx.early_entries) delete e;
        ctx.early_entries.clear();
    }
    close_file(ctx);
}

}  // namespace qlf
