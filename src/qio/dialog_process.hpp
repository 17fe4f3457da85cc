#pragma once
// How a dialog provider runs its chooser's process (the providers' own
// header): the child starts from its argument vector with the context's
// environment and its standard error on /dev/null; its output is read while
// it runs, in waits of `dialog_poll_ns` between which the context's
// `dialog_hooks.abandon` is asked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qio {

struct Context;

struct Chooser_Run {
    int64_t status = -1;  // as `process_join` gives it
    std::string output;   // everything the child wrote to standard output
};

// Nothing when the process could not start, or was abandoned (then killed
// and reaped, and said in the log).
std::optional<Chooser_Run> run_chooser_process(Context& ctx, std::span<const std::string> command);

}  // namespace qio
