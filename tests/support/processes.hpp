#pragma once
// What /proc tells of other processes, for tests that check that a process
// ended or that nothing was left running, and a /proc file whose text a test
// chooses.

#include "support/temp_dir.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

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

// A file under /proc whose text the test chooses: the command line of a
// process (/bin/sleep) started with `text` as its first argument and the
// seconds it sleeps as its second. Like every such file it says it holds
// no bytes (stat gives size 0) and still holds its text. The process is
// killed and reaped with this object.
class Command_Line_File {
public:
    Command_Line_File(const std::string& text, int seconds) {
        std::string sleep = std::to_string(seconds);
        char* argv[] = {const_cast<char*>(text.c_str()), sleep.data(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
        path_ = "/proc/" + std::to_string(pid_) + "/cmdline";
        // Until the exec has happened the file holds this program's command line.
        for (int i = 0; pid_ > 0 && i < 2000 && !text_.starts_with(text); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            text_ = read_file(path_);
        }
    }
    ~Command_Line_File() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Command_Line_File(const Command_Line_File&) = delete;
    Command_Line_File& operator=(const Command_Line_File&) = delete;

    // 0 when the process could not start.
    pid_t pid() const { return pid_; }
    const std::string& path() const { return path_; }
    // The file's text once the process ran the program, NUL-separated
    // arguments; what it held last when that did not happen in ten seconds.
    const std::string& text() const { return text_; }

private:
    pid_t pid_ = 0;
    std::string path_, text_;
};

}  // namespace pyr_test
