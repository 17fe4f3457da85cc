#pragma once
// A private X server for tests that need a real display: Xvfb started on a
// free display number (it picks one and reports it through -displayfd),
// DISPLAY pointed at it for the test, and the server stopped afterwards.
// Every wait is bounded, so a broken server fails the test instead of
// hanging it.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pyr_test {

class Xvfb {
public:
    // Starts the server; `ok()` tells whether it came up (`error()` says why not).
    explicit Xvfb(std::string screen = "1024x768x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return pid_ > 0 && !display_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }

    // Runs a program (no shell) against this display and waits at most
    // `timeout` for it: its exit status, or -1 when it could not start or
    // did not end in time (it is then killed).
    int run(const std::vector<std::string>& argv,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

    // Writes a PNG of the whole screen into the test artefact directory (kept
    // by CI); returns its path, empty when the picture could not be made.
    std::string screenshot(const std::string& name) const;

    // Ends the server now with `signal` (SIGKILL: as it crashes) and reaps
    // it, as a session's end or a crash takes the display from its clients.
    void end(int signal);

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    std::string saved_display_;
    bool had_display_ = false;
};

// An executable file of that name is in a folder of PATH.
bool on_path(const char* program);

// Where tests leave files for people to look at after a run.
std::string artifact_dir();

}  // namespace pyr_test
