#pragma once
// Runs one test of this test program in a child copy of it, with a chosen
// environment: what a process reads from /proc/self/environ can only be
// controlled that way. Disabled tests (DISABLED_...) may be chosen.

#include <string>
#include <vector>

namespace pyr_test {

struct Child_Result {
    int status = -1;     // exit status, or 128 + the signal
    std::string output;  // standard output and standard error together
};

// Runs the tests matching `filter` with exactly `env`; the output goes to the
// file `out_path` and is returned.
Child_Result run_self(const std::string& filter, const std::vector<std::string>& env, const std::string& out_path);

}  // namespace pyr_test
