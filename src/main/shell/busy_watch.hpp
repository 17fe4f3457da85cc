#pragma once
// A watch over a main thread held up in work it cannot leave. An end (an
// end signal, the display's loss) is acted on at the main thread's next
// yield or frame, within a second or two; but a graphics driver building a
// program at its first use holds that thread inside the driver for a minute
// and more on a software rasteriser beside other work. Meanwhile the window
// shows its last frame, the end waits, and a session's end that kills the
// program after its grace time loses the user's unsaved edit.
//
// The watch has a thread and a connection to the display of its own
// (`qui_sdl::Display_Watch`), and a copy of what the recovery file would
// hold, taken by the main thread whenever the project's committed state
// changes (`keep`):
// - an end signal, or the display's loss, that the frame loop has not ended
//   on within `busy_watch_limit` ends the run from the watch: the copy goes
//   to the recovery file, kept for the next start (a project with nothing
//   unsaved instead loses the file this run wrote), the slot's lock file
//   goes, the log and standard error say so, and the process ends with
//   `_exit`: `exit_shut_down_cut_short` after a signal, `exit_no_window`
//   after the display's loss, as a lost display ends it otherwise;
// - a window that has shown no new frame for `frozen_window_notice_after`
//   while the driver builds a program for its first use
//   (`pyrelith_simulator::program_being_prepared`) shows a notice saying so
//   over its middle, drawn again every second until a frame covers it, and
//   the log says so once.
// Once the frame loop has ended (`stand_down`), the shut-down's own watch
// (shell/shutdown_watch.hpp) bounds the rest.

#include "qui/sdl/display_watch.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pyrelith {

struct App;
struct Project;

// Long enough for a step's longest pass on a loaded machine, short enough
// that the end comes well within a session's grace time.
inline constexpr std::chrono::milliseconds busy_watch_limit{std::chrono::seconds(5)};
inline constexpr std::chrono::milliseconds frozen_window_notice_after{std::chrono::seconds(3)};

class Busy_Watch {
public:
    // Watches the end signals `install_end_signals` takes and the window's
    // display (main thread, with the window open).
    Busy_Watch(App& app, std::chrono::milliseconds limit);
    ~Busy_Watch();
    Busy_Watch(const Busy_Watch&) = delete;
    Busy_Watch& operator=(const Busy_Watch&) = delete;

    // Main thread, every top-level frame: a new copy when the project, its
    // committed state, its unsaved changes or the recovery slot changed
    // since the last one (nothing is encoded otherwise).
    void keep(App& app);
    // Main thread, before it ends the run itself (the frame loop has ended,
    // the display was lost): the watch stands down. When it is ending the
    // run already, this waits for that end and never returns.
    void stand_down();

private:
    // What the recovery file would hold, and where it goes.
    struct Kept {
        std::shared_ptr<const std::vector<uint8_t>> image;  // none: nothing unsaved
        bool written = false;                              // this run wrote the file
        std::string path, lock_path;
    };
    enum class End { None, Signal, Display_Lost };
    void watch();
    void show_frozen_notice(bool& said);
    [[noreturn]] void end_now(const Kept& kept, End why);

    App& app_;
    std::chrono::milliseconds limit_;
    int stop_fd_ = -1;
    std::unique_ptr<qui_sdl::Display_Watch> display_;
    double scale_ = 1;
    std::mutex mutex_;
    Kept kept_;
    enum class Phase { Watching, Stood_Down, Ending } phase_ = Phase::Watching;
    // What the copy was taken of (main thread only).
    const Project* project_ = nullptr;
    int64_t state_ = -1;
    bool unsaved_ = false, written_ = false;
    std::string path_, lock_path_;
    std::thread thread_;
};

}  // namespace pyrelith
