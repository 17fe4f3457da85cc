/*
 * Starts an X server as a child process, learns its display number through a pipe and points
 * DISPLAY at it until the object is destroyed. Programs run against that display inherit it
 * through the environment, and a screenshot is one such run. The server and these programs go
 * through the same spawn and wait helpers, so a child that outlives its deadline is killed and
 * reaped. DISPLAY belongs to the whole process, so objects with overlapping lifetimes must be
 * destroyed in reverse order.
 */
#include "support/xvfb.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pyr_test {
namespace {

pid_t spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions) {
    // The pointers borrow the strings of argv, which must outlive the spawn call; the closing null
    // ends the list.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// The child's status, or -1 when it is still running at the deadline (it is
// then killed and reaped).
int wait_for(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // A normal exit gives its own code, a death by signal 128 plus the signal number: SIGTERM
        // (15) gives 143.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::string artifact_dir() {
    const char* env = std::getenv("PYR_TEST_ARTIFACTS");
    std::string dir = env && *env ? env : PYR_TEST_ARTIFACTS_DEFAULT;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

Xvfb::Xvfb(std::string screen) {
    // had_display_ tells an unset DISPLAY from an empty one, so the destructor can restore either
    // exactly.
    if (const char* d = std::getenv("DISPLAY")) {
        had_display_ = true;
        saved_display_ = d;
    }
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the server; the copy that dup2 makes at 3 lacks
    // the flag and survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    // The server writes its display number to descriptor 3 of its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy closed, the server's exit shows as end of file below instead of using up the
    // whole deadline.
    close(fds[1]);
    if (pid_ <= 0) {
        close(fds[0]);
        error_ = "Xvfb could not be started (is the xvfb package installed?)";
        return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Short polls let the loop recheck the deadline while the server is silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, size_t(n));
        // The number may arrive in pieces; only the newline marks it complete, so "99\n" becomes
        // ":99".
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        error_ = "Xvfb did not report a display within 15 seconds";
        return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (wait_for(pid_, std::chrono::milliseconds(5000)) < 0) {
            // wait_for killed it
        }
    }
    if (had_display_)
        setenv("DISPLAY", saved_display_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

void Xvfb::end(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    wait_for(pid_, std::chrono::milliseconds(5000));
    // Makes ok() false and keeps the destructor from signalling a pid already reaped. DISPLAY
    // stays as it is until destruction.
    pid_ = -1;
}

int Xvfb::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const pid_t pid = spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0) return -1;
    return wait_for(pid, timeout);
}

std::string Xvfb::screenshot(const std::string& name) const {
    const std::string path = artifact_dir() + "/" + name + ".png";
    if (run({"import", "-display", display_, "-window", "root", path}) != 0) return {};
    return path;
}

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        // For the last entry colon is npos, and substr then takes all that remains.
        const std::string dir(rest.substr(0, colon));
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace pyr_test
