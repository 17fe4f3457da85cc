#pragma once
// A bound on the shut-down. Once the frame loop has ended nobody can use the
// program any more, yet a step after it that waits on something that never
// answers (the display server, a driver, a worker thread) would keep the
// process alive for good, holding its recovery file and the download cache
// from the next start. The watch ends the process when the shut-down goes
// on for its bound without a sign of progress: standard error says so (the
// log too while it runs, whose files are then flushed), and the process
// ends with `_exit` and `exit_shut_down_cut_short`, running no destructor.
// The recovery file is settled before the steps that may be cut short.
//
// Two things are not hangs and are given their time. A write to storage
// (a write, a sync, a rename on the native files, `qio::storage_activity`)
// counts as progress when it begins and ends, and one in progress is waited
// for up to `Shutdown_Limits::write`, which slow but working storage meets.
// And while the program waits for the user's answer (`Awaiting_User`: a box
// asking about the shut-down) the watch does not run at all; the bound
// starts again once the answer came.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pyrelith {

struct App;

struct Shutdown_Limits {
    // Long enough for the slowest step seen between two writes (the last
    // frames of an export, the driver's clean-up on a loaded machine), short
    // enough that a hung one ends within seconds.
    std::chrono::milliseconds idle{std::chrono::seconds(20)};
    // One write or sync in progress: past what the system itself takes for
    // a task stuck on storage.
    std::chrono::milliseconds write{std::chrono::seconds(120)};
};

class Shutdown_Watch {
public:
    Shutdown_Watch(App& app, Shutdown_Limits limits);
    // The shut-down ended in time: the watch stops.
    ~Shutdown_Watch();
    Shutdown_Watch(const Shutdown_Watch&) = delete;
    Shutdown_Watch& operator=(const Shutdown_Watch&) = delete;

private:
    bool done_ = false;  // guarded by the watches' common mutex
    std::thread thread_;
};

// While one lives the program waits for the user's answer, however long it
// takes: no watch cuts that short. Nests.
class Awaiting_User {
public:
    Awaiting_User();
    ~Awaiting_User();
    Awaiting_User(const Awaiting_User&) = delete;
    Awaiting_User& operator=(const Awaiting_User&) = delete;
};

}  // namespace pyrelith
