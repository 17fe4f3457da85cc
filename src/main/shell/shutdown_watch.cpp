#include "main/shell/shutdown_watch.hpp"

#include "main/shell/app.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/lifecycle.hpp"
#include "qio/qio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace pyrelith {
namespace {

using Clock = std::chrono::steady_clock;

// What the watch and the waits for the user share.
struct Watch_State {
    std::mutex mutex;
    std::condition_variable changed;
    int awaiting_user = 0;
    Clock::time_point answered{};  // when the last wait for the user ended
};

Watch_State& watch_state() {
    static Watch_State state;
    return state;
}

double seconds(std::chrono::milliseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

Shutdown_Watch::Shutdown_Watch(App& app, Shutdown_Limits limits) {
    const Clock::time_point started = Clock::now();
    thread_ = std::thread([this, &app, limits, started] {
        // A fresh thread's logger drops every line.
        qts::thread_context().logger = qlf::logger(app.services.logs);
        Watch_State& w = watch_state();
        std::unique_lock lock(w.mutex);
        bool writing = false;
        for (;;) {
            if (done_) return;
            if (w.awaiting_user > 0) {
                w.changed.wait(lock);
                continue;
            }
            // The bound runs from the latest sign of progress: the start,
            // an answer of the user, a write beginning or ending.
            const qio::Storage_Activity storage = qio::storage_activity();
            writing = storage.in_progress > 0;
            const Clock::time_point deadline =
                std::max({started, w.answered, storage.last_change}) + (writing ? limits.write : limits.idle);
            if (Clock::now() >= deadline) break;
            w.changed.wait_until(lock, deadline);
        }
        const std::string message =
            writing ? fmt::format("The shut-down did not end within {} s of a write to storage that has not "
                                  "finished; the process ends now",
                                  seconds(limits.write))
                    : fmt::format("The shut-down did not end within {} s; the process ends now", seconds(limits.idle));
        // Standard error always: the log may already be closed.
        print_message_line(stderr, message);
        if (app.services.logs.status.load() == qlf::Status::RUNNING) {
            qts::log_error("{}", message);
            qlf::fini(app.services.logs);
        }
        ::_exit(exit_shut_down_cut_short);
    });
}

Shutdown_Watch::~Shutdown_Watch() {
    Watch_State& w = watch_state();
    {
        std::lock_guard lock(w.mutex);
        done_ = true;
    }
    w.changed.notify_all();
    thread_.join();
}

Awaiting_User::Awaiting_User() {
    Watch_State& w = watch_state();
    std::lock_guard lock(w.mutex);
    ++w.awaiting_user;
}

Awaiting_User::~Awaiting_User() {
    Watch_State& w = watch_state();
    {
        std::lock_guard lock(w.mutex);
        --w.awaiting_user;
        w.answered = Clock::now();
    }
    w.changed.notify_all();
}

}  // namespace pyrelith
