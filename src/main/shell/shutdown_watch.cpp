#include "main/shell/shutdown_watch.hpp"

#include "main/shell/app.hpp"
#include "main/shell/lifecycle.hpp"

#include <unistd.h>

namespace pyrelith {

Shutdown_Watch::Shutdown_Watch(App& app, std::chrono::milliseconds limit) {
    thread_ = std::thread([this, &app, limit] {
        std::unique_lock lock(mutex_);
        if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
        qts::log_error("The shut-down did not end within {} s; the process ends now",
                       std::chrono::duration<double>(limit).count());
        if (app.services.logs.status.load() == qlf::Status::RUNNING) qlf::fini(app.services.logs);
        ::_exit(exit_shut_down_cut_short);
    });
}

Shutdown_Watch::~Shutdown_Watch() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    thread_.join();
}

}  // namespace pyrelith
