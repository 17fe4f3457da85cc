/*
 * Spawns programs directly, sends what they print to a file, and reads that file back once they
 * have ended. run_self turns a test filter into a command line for the running binary and passes
 * it to run_program, which relies on start_program for the launch and then waits.
 * inherited_environment stands apart: it builds entries that a caller can pass as `env`.
 */
#include "support/child.hpp"

#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pyr_test {

pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& out_path) {
    // The pointers borrow the strings of `argv` and `env`, so both must stay unchanged until the
    // spawn returns. posix_spawn finds the end of each array by its null entry.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: descriptor 1 is opened on the file first, then 2 becomes a copy of it.
    // Both share one file offset, so neither stream overwrites the other.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, and may leave `pid`
    // unspecified on failure, hence the reset to 0.
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Child_Result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& out_path) {
    Child_Result r;
    if (const pid_t pid = start_program(argv, env, out_path); pid != 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by signal 9 gives 137. If nothing was started, the status keeps its
        // initial -1.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.output = read_file(out_path);
    return r;
}

Child_Result run_self(const std::string& filter, const std::vector<std::string>& env, const std::string& out_path) {
    std::string self(4096, '\0');
    // readlink writes no terminator and returns the length, which cuts the buffer down to the
    // path.
    self.resize(static_cast<size_t>(readlink("/proc/self/exe", self.data(), self.size())));
    return run_program({self, "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"}, env, out_path);
}

std::vector<std::string> inherited_environment(bool home) {
    std::vector<std::string> env;
    for (const char* name : {"HOME", "PATH", "XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR", "ASAN_OPTIONS",
                             "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(name); v && (home || std::string_view(name) != "HOME"))
            env.push_back(std::string(name) + "=" + v);
    // With HOME left out, a cache placed under HOME would move. For HOME=/h the child gets
    // XDG_CACHE_HOME=/h/.cache, unless one of the two cache variables is already set.
    if (!home && !std::getenv("XDG_CACHE_HOME") && !std::getenv("MESA_SHADER_CACHE_DIR"))
        if (const char* h = std::getenv("HOME")) env.push_back(std::string("XDG_CACHE_HOME=") + h + "/.cache");
    return env;
}

}  // namespace pyr_test
