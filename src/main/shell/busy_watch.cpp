/*
 * Runs a second thread that ends the process when the main thread is too busy to do so itself. The
 * main thread calls keep to leave a copy of its unsaved project; the watch sleeps in poll until it
 * is stood down, an end signal comes or the display connection is lost. If the main thread has not
 * stood it down within the limit after such an event, the watch writes the copy to the recovery
 * file and exits. The mutex guards that copy and the phase, which settles which of the two threads
 * ends the run.
 */
#include "main/shell/busy_watch.hpp"

#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/frame_loop.hpp"
#include "main/shell/lifecycle.hpp"
#include "main/shell/project_ops.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qio/qio.hpp"
#include "qts/utf8.hpp"
#include "qui/sdl/step.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pyrelith {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view signal_name(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP"; }

// Compared with the window's presented_ns, so both must count on the same clock.
int64_t now_ns() { return int64_t(qui_sdl::get_time() * 1e9); }

// A program's name as the user may read it: "Particles Physics".
std::string readable(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

}  // namespace

Busy_Watch::Busy_Watch(App& app, std::chrono::milliseconds limit) : app_(app), limit_(limit) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    // A negative stop_fd_ means that no thread was started; stand_down and the destructor return
    // at once on it.
    if (stop_fd_ < 0) {
        qts::log_warn("The program runs without its watch on a busy main thread: {}", std::strerror(errno));
        return;
    }
    // Set before the thread starts, since the thread reads display_ and scale_ without the lock.
    if (app.gpu.window_ctx) {
        display_ = qui_sdl::Display_Watch::open(*app.gpu.window_ctx);
        if (app.gpu.window_ctx->ui) scale_ = app.gpu.window_ctx->ui->style.scale;
    }
    // Its lines go where the main thread's go.
    thread_ = std::thread([this, logger = qts::thread_context().logger] {
        qts::thread_context().logger = logger;
        watch();
    });
}

Busy_Watch::~Busy_Watch() {
    if (stop_fd_ < 0) return;
    // The thread is woken and joined before its descriptor is closed, so it cannot poll a closed
    // one. If the watch is already ending the process, this call does not return.
    stand_down();
    if (thread_.joinable()) thread_.join();
    ::close(stop_fd_);
}

// Serialises the project only when something it depends on has changed. With the other values as
// before, a second call at undo state 12 returns early, while state 13 makes a new copy.
void Busy_Watch::keep(App& app) {
    const Recovery_State& r = app.session.recovery;
    const Project* project = app.session.project.get();
    const bool unsaved = project && has_unsaved_changes(*project) && r.may_autosave && !r.path.empty();
    const int64_t state = project ? project->undo.state : -1;
    if (project == project_ && state == state_ && unsaved == unsaved_ && r.written == written_ && r.path == path_ &&
        r.lock_path == lock_path_)
        return;
    project_ = project;
    state_ = state;
    unsaved_ = unsaved;
    written_ = r.written;
    path_ = r.path;
    lock_path_ = r.lock_path;
    // When nothing is unsaved the copy has no image, and end_now then removes a recovery file this
    // run wrote instead of writing one.
    Kept kept{nullptr, r.written, r.path, r.lock_path};
    if (unsaved) {
        // The recovery file's own encoding: the user's graph while a
        // variation series holds the live one.
        std::optional<std::vector<uint8_t>> image = serialize_project_to_bytes(project_context(app), *app.session.project);
        if (image) kept.image = std::make_shared<const std::vector<uint8_t>>(std::move(*image));
    }
    // The slow serialising is done by now, so the watch waits for no more than a move.
    std::lock_guard lock(mutex_);
    kept_ = std::move(kept);
}

// Whichever thread takes the mutex first decides: from Watching the phase goes either to
// Stood_Down here or to Ending in the watch. Calling it again after standing down changes nothing.
void Busy_Watch::stand_down() {
    if (stop_fd_ < 0) return;
    bool ending = false;
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::Watching) phase_ = Phase::Stood_Down;
        // Remembered so that the wait happens outside the lock. It is a local that nothing clears,
        // so the main thread stays paused, even across handled signals, until the watch exits the
        // process.
        ending = phase_ == Phase::Ending;
    }
    // The watch writes the recovery file and ends the process: nothing of
    // the main thread's own end may run beside it.
    while (ending) ::pause();
    // An eventfd takes an 8-byte count. The watch does not read it back, so the descriptor stays
    // readable and even a poll begun later returns at once.
    const uint64_t one = 1;
    if (::write(stop_fd_, &one, sizeof one) < 0) qts::log_warn("The watch on a busy main thread could not be stopped");
}

void Busy_Watch::watch() {
    const int signals = end_signal_event_fd();
    End end = End::None;
    Clock::time_point end_since{};
    bool said_frozen = false;
    for (;;) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        fds[count++] = {stop_fd_, POLLIN, 0};
        // The index is noted even when no signal entry is added, and the display may then take
        // that place. After a signal both signal_at and display_at are 1, which is why the test
        // below also compares the descriptor.
        const nfds_t signal_at = count;
        // Left out once an end is pending: nothing here reads the descriptor, so it would make
        // each poll return at once instead of waiting out the limit.
        if (signals >= 0 && end == End::None) fds[count++] = {signals, POLLIN, 0};
        const nfds_t display_at = count;
        const bool display = display_ && end != End::Display_Lost;
        if (display) fds[count++] = {display_->fd(), POLLIN, 0};
        // A second's ticks look at the window; an end waits its bound.
        int timeout = display ? 1000 : -1;
        // With a limit of 5000 ms and 1200 ms gone, 3800 ms are left: poll waits that long without
        // a display, or 1000 ms with one so that the notice is still looked after. An overdue end
        // gives 0.
        if (end != End::None) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_since + limit_ - Clock::now());
            timeout = int(std::clamp<int64_t>(left.count(), 0, timeout < 0 ? INT32_MAX : timeout));
        }
        const int r = ::poll(fds.data(), count, timeout);
        // An interrupted poll goes on through the loop: the entries' revents are still zero, and
        // an end that is due is still carried out.
        if (r < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;  // stood down
        if (r > 0 && signals >= 0 && signal_at < count && fds[signal_at].fd == signals && fds[signal_at].revents != 0) {
            end = End::Signal;
            end_since = Clock::now();
        }
        // Activity on the connection is not yet a loss; still_there() decides.
        if (r > 0 && display && fds[display_at].revents != 0 && !display_->still_there()) {
            // The main thread finds this out at its next request; held up,
            // it cannot make one.
            if (end == End::None) end_since = Clock::now();
            // A loss after a signal changes the reason but not the deadline. With a 5 s limit, a
            // signal at 10 s and a loss at 12 s end the run at 15 s, reported as a lost display.
            end = End::Display_Lost;
        }
        if (end != End::None && Clock::now() - end_since >= limit_) {
            Kept kept;
            {
                std::lock_guard lock(mutex_);
                // The main thread stood the watch down between the poll and this lock, so it ends
                // the run itself.
                if (phase_ != Phase::Watching) return;
                phase_ = Phase::Ending;
                // Copies the pointer to the image, not its bytes; the copy keeps the image alive
                // if keep replaces kept_ meanwhile.
                kept = kept_;
            }
            end_now(kept, end);
        }
        if (end != End::Display_Lost && display_) show_frozen_notice(said_frozen);
    }
}

// Called after each wake-up that leaves the watch running, so about once a second while a display
// is watched.
void Busy_Watch::show_frozen_notice(bool& said) {
    const qui_sdl::Context* window = app_.gpu.window_ctx;
    const pyrelith_simulator::Context* sim = app_.gpu.simulator.get();
    if (!window || !sim) return;
    const int64_t presented = window->presented_ns.load(std::memory_order_relaxed);
    const std::string_view program = pyrelith_simulator::program_being_prepared(*sim);
    // Zero means that no frame was presented yet, which does not count as frozen. The threshold
    // goes from milliseconds to nanoseconds: 3000 becomes 3,000,000,000.
    const bool frozen = presented > 0 && now_ns() - presented >= int64_t(frozen_window_notice_after.count()) * 1'000'000;
    if (!frozen || program.empty()) {
        // Cleared when the freeze is over, so that the next one is logged again.
        said = false;
        return;
    }
    const std::string name = readable(program);
    const std::string lines[] = {
        "Preparing a GPU program",
        fmt::format("The graphics driver is building \"{}\", which this project uses", name),
        "for the first time on this machine; on a software renderer this can take",
        "a minute. It is done once: the window answers again when it is ready.",
    };
    // Drawn anew on each call, while the log line below is written once per freeze.
    const bool shown = display_->show_notice(lines, scale_);
    if (!said)
        qts::log_info("The window has shown no new frame for {:.0f} s: the graphics driver is building the program {}{}",
                      std::chrono::duration<double>(frozen_window_notice_after).count(), program,
                      shown ? "" : " (the notice could not be drawn over the window)");
    said = true;
}

// Runs on the watch thread and does not return. The recovery file is dealt with before the lock
// file is unlinked, so a start that finds the slot free does not meet a half-written file.
void Busy_Watch::end_now(const Kept& kept, End why) {
    // This is the limit, not a measured time: 5000 ms is reported as "5 s ago".
    const double waited = std::chrono::duration<double>(limit_).count();
    const std::string what = why == End::Signal ? fmt::format("{} came", signal_name(end_signal()))
                                                : std::string("The connection to the X server was lost");
    qts::log_error("{} {:.0f} s ago while the program was busy (the graphics driver may be building a program): "
                   "the run ends now",
                   what, waited);
    qio::Context& files = app_.services.files;
    std::string said;
    if (kept.image && !kept.path.empty()) {
        int error = 0;
        // error stays 0 when the failure carries no system error, and the general wording is used
        // then.
        if (qio::write_entire_file(files, kept.path, *kept.image, &error)) {
            said = fmt::format("the project's unsaved changes are kept in the recovery file {}",
                               qts::printable_text(kept.path));
            qts::log_warn("The project's unsaved changes are kept in the recovery file {}",
                          qts::printable_text(kept.path));
        } else {
            said = fmt::format("the project's unsaved changes could not be kept: {}",
                               error ? std::strerror(error) : "the recovery file could not be written");
            qts::log_error("{}", said);
        }
    } else if (kept.written && !kept.path.empty() && qio::remove(files, kept.path)) {
        // Saved since it was written: nothing of it is to be offered.
        qts::log_info("Removed {}", qts::printable_text(kept.path));
    }
    // The slot is free for the next start at once; the lock itself goes
    // with the process.
    if (!kept.lock_path.empty()) ::unlink(kept.lock_path.c_str());
    print_message_line(stderr, fmt::format("{} while the program was busy; it ended {:.0f} s later without its "
                                           "shut-down{}{}",
                                           what, waited, said.empty() ? "" : ": ", said));
    // Comes after the last log message and before _exit, which runs no destructors or exit
    // handlers that could finish the log files. Logs that are not running are left alone.
    if (app_.services.logs.status.load() == qlf::Status::RUNNING) qlf::fini(app_.services.logs);
    ::_exit(why == End::Signal ? exit_shut_down_cut_short : exit_no_window);
}

}  // namespace pyrelith
