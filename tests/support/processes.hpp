#pragma once
// What /proc tells of other processes, for tests that check that a process
// ended or that nothing was left running.

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace pyr_test {

struct Process_State {
    char state = '?';  // R, S, D, Z ...
    pid_t parent = 0;
    pid_t group = 0;  // its process group
};

// Nothing when the process is gone.
inline std::optional<Process_State> process_state(pid_t pid) {
    std::string stat;
    if (!std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat)) return std::nullopt;
    // "pid (name) state parent ...": the name may hold anything but the last ')'.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 4 >= stat.size()) return std::nullopt;
    char* end = nullptr;
    const auto parent = pid_t(std::strtol(stat.c_str() + name_end + 4, &end, 10));
    return Process_State{stat[name_end + 2], parent, pid_t(std::strtol(end, nullptr, 10))};
}

// Gone, or a zombie nobody reaped yet.
inline bool process_ended(pid_t pid) {
    const std::optional<Process_State> s = process_state(pid);
    return !s || s->state == 'Z';
}

}  // namespace pyr_test
