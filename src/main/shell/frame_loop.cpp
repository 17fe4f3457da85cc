#include "main/shell/frame_loop.hpp"

#include "main/shell/app.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/x_connection.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/key_routing.hpp"
#include "qui/sdl/step.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <SDL2/SDL_video.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <utility>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pyrelith {

Debug_Sleep split_debug_sleep(double debug_sleep) {
    if (!(debug_sleep > 0)) return {};
    const auto n = static_cast<int64_t>(debug_sleep * 1e9);
    const double s = double(n / 1'000'000'000) + double(n % 1'000'000'000) / 1e9;
    const auto w = static_cast<uint32_t>(s);
    return {w, static_cast<int64_t>((s - w) * 1e9)};
}

namespace {

volatile std::sig_atomic_t received_end_signal = 0;
int end_event_fd = -1;
struct sigaction before_term {}, before_int {}, before_hup {};

void on_end_signal(int sig) {
    received_end_signal = sig;
    if (end_event_fd >= 0) {
        const int saved = errno;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(end_event_fd, &one, sizeof one);
        errno = saved;
    }
    const struct sigaction& before = sig == SIGTERM ? before_term : sig == SIGINT ? before_int : before_hup;
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN &&
        before.sa_handler != nullptr)
        before.sa_handler(sig);
}

void debug_pause(double debug_sleep) {
    const Debug_Sleep d = split_debug_sleep(debug_sleep);
    if (d.seconds != 0) ::sleep(d.seconds);
    if (d.nanoseconds >= 1) {
        const timespec ts{static_cast<time_t>(d.nanoseconds / 1'000'000'000), d.nanoseconds % 1'000'000'000};
        ::nanosleep(&ts, nullptr);
    }
}

// The pass of a command-line export without a display: nobody sees the
// window, so the toolkit's step (events, the editor's frame, the window's
// clear, draw and swap) is left out; the export's own frame and the
// post-frame procedure run on the toolkit's clock.
void headless_export_pass(App& app, qui_sdl::Context& window) {
    window.ui->current_time = window.clock ? window.clock() : qui_sdl::get_time();
    run_headless_export_frame(app);
}

}  // namespace

void run_frame_loop(App& app) {
    qui_sdl::Context& window = *app.gpu.window_ctx;
    if (window.quit) return;
    bool first_pass = true;
    bool edit_ended_for_signal = false;
    int64_t passes = 0;
    do {
        quorvax_profiler::g_state.frame_start = qts::monotonic_raw_ns();
        if (app.loop.headless_export)
            headless_export_pass(app, window);
        else
            qui_sdl::step(window);
        if (x_window_lost()) break;  // nothing more is drawn
        if (received_end_signal != 0) {
            // What the user was typing when the signal came (a logout, a
            // session's end) is their latest edit: one more frame ends the
            // edit, committed, as the window's close does. The busy watch
            // bounds that frame as any other.
            if (!edit_ended_for_signal && window.ui && qui::edit_in_progress(*window.ui)) {
                qui::end_edit(*window.ui);
                edit_ended_for_signal = true;
                quorvax_profiler::end_frame();
                continue;
            }
            window.quit = true;
        }
        // An end asked inside the last step has had its top-level frame. Had
        // it not ended the run after all (its save failed, or asked about
        // its file first), the step it stopped left the simulation between
        // its passes: an export or a series going on would write a frame no
        // whole step made.
        if (std::exchange(app.loop.end_asked, false) && !window.quit && app.gpu.simulator &&
            app.gpu.simulator->stopping)
            stop_exports(app, "the quit did not go ahead");
        // A quit taken in this frame ends the loop now: the step would run
        // once more with no frame drawn, for seconds with a heavy scene.
        if (window.post_frame_proc && !window.quit) window.post_frame_proc(window, window.user_data);
        quorvax_profiler::end_frame();
        if (app.preferences.debug_sleep > 0) debug_pause(app.preferences.debug_sleep);
        if (first_pass && window.window) {
            SDL_ShowWindow(static_cast<SDL_Window*>(window.window));
            app.loop.window_shown = true;
        }
        first_pass = false;
        if (app.loop.quit_after_frames > 0 && ++passes >= app.loop.quit_after_frames) window.quit = true;
    } while (!window.quit);
}

void install_end_signals() {
    if (end_event_fd < 0) end_event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &before_term);
    sigaction(SIGINT, &sa, &before_int);
    // A hang-up ignored on purpose (nohup) stays ignored.
    sigaction(SIGHUP, nullptr, &before_hup);
    if (before_hup.sa_handler != SIG_IGN) sigaction(SIGHUP, &sa, nullptr);
}

int end_signal() { return received_end_signal; }

int end_signal_event_fd() { return end_event_fd; }

bool end_under_way(const App& app) {
    const qui_sdl::Context* window = app.gpu.window_ctx;
    return (window && window->quit) || app.loop.end_asked || received_end_signal != 0 || x_window_lost();
}

}  // namespace pyrelith
