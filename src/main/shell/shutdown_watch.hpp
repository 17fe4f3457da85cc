#pragma once
// A bound on the shut-down. Once the frame loop has ended nobody can use the
// program any more, yet a step after it that waits on something that never
// answers (the display server, a driver, a worker thread) would keep the
// process alive for good, holding its recovery file and the download cache
// from the next start. The watch ends the process when the shut-down has
// not ended within its limit: the log says so, its files are flushed, and
// the process ends with `_exit` and `exit_shut_down_cut_short`, running no
// destructor. The recovery file is written before the shut-down begins.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pyrelith {

struct App;

// Long enough for the slowest orderly shut-down seen (the last writes of an
// export on a loaded machine), short enough that a hung one ends within
// seconds.
inline constexpr std::chrono::milliseconds shutdown_limit{std::chrono::seconds(20)};

class Shutdown_Watch {
public:
    Shutdown_Watch(App& app, std::chrono::milliseconds limit);
    // The shut-down ended in time: the watch stops.
    ~Shutdown_Watch();
    Shutdown_Watch(const Shutdown_Watch&) = delete;
    Shutdown_Watch& operator=(const Shutdown_Watch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace pyrelith
