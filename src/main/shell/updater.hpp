#pragma once
// The external updater "wyUpdate" beside the executable: asked at start-up
// whether a newer version exists (exit status 2 means yes), and started
// detached to install it when the user answers "Update". It is run from an
// argument vector (never through a shell), only when nobody but its owner can
// change it, and start-up waits for its answer only a bounded time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qio {
struct Context;
}

namespace pyrelith {

struct App;

// "<executable directory>/wyUpdate"; one argument however many spaces it holds.
std::string updater_path(std::string_view exe_directory);

// How long start-up waits for the update check before killing the updater.
inline constexpr int64_t update_check_time_limit_ns = int64_t(10) * 1'000'000'000;

// The program may be run: it exists and neither its group nor others may
// write it (anyone who could would choose what this process runs).
bool updater_is_trusted(const std::string& path);

// Runs the updater with "/quickcheck" "/justcheck" through the file system's
// process provider and waits for it at most `time_limit_ns`; true exactly
// when it exits with status 2. A missing, untrusted, failing or hanging
// updater (killed at the limit) reports no update.
bool check_for_update(qio::Context& files, const std::string& path, int64_t time_limit_ns);

// Start-up's update check: skipped in command-line, conversion and test runs
// (PYRELITH_UNATTENDED); sets `update_available`, and `offer_update` when the
// running version was not offered yet.
void run_update_check(App& app, std::span<const std::string_view> args, bool unattended);

// Starts the updater detached, without arguments, and ends the frame loop.
// When it cannot be started the program keeps running: the "Update Error"
// dialog says so and the update button hides.
bool start_updater(App& app);

// The answer to "Update Available": 0 ("Update") starts the updater detached
// without arguments and ends the frame loop; every answer records the
// running version as offered.
void update_answer(App& app, int64_t button);

}  // namespace pyrelith
