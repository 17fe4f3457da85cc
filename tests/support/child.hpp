#pragma once
// Runs one test of this test program in a child copy of it, with a chosen
// environment: what a process reads from /proc/self/environ can only be
// controlled that way. Disabled tests (DISABLED_...) may be chosen.

#include <string>
#include <sys/types.h>
#include <vector>

namespace pyr_test {

struct Child_Result {
    int status = -1;     // exit status, or 128 + the signal
    std::string output;  // standard output and standard error together
};

// Starts a program (argv[0] is its path; no shell) with exactly `env`, its
// standard output and error going to the file `out_path`; its process id, 0
// when it could not start. The caller waits for it.
pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& out_path);

// Runs a program (argv[0] is its path; no shell) with exactly `env`; its
// standard output and error go to the file `out_path` and are returned.
Child_Result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& out_path);

// Runs the tests matching `filter` with exactly `env`; the output goes to the
// file `out_path` and is returned.
Child_Result run_self(const std::string& filter, const std::vector<std::string>& env, const std::string& out_path);

// What a program started by a test takes from the test's own environment, as
// "NAME=value" entries: PATH, the user's cache (Mesa's shader cache stays
// warm between runs) and a sanitizer build's options. With `home`, HOME too;
// without it, a test that gives the program a HOME of its own still keeps
// the user's cache.
std::vector<std::string> inherited_environment(bool home);

}  // namespace pyr_test
