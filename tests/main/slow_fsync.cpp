// Slow storage on a test's word, with no root and no special file system:
// preloaded into the real program (LD_PRELOAD), this library stands in for
// fsync and fdatasync. While the file that SLOW_FSYNC_CONTROL names exists,
// its text says how slow: "<milliseconds>" delays every sync that long,
// "<milliseconds> <text>" only the syncs of files whose path holds the text
// ("9000 net-cache.zip"). The sync itself then runs as it would.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using Sync = int (*)(int);

// The delay the control file asks for a sync of `fd`; 0 for none.
long delay_ms(int fd) {
    const char* control = std::getenv("SLOW_FSYNC_CONTROL");
    if (!control || !*control) return 0;
    std::FILE* f = std::fopen(control, "re");
    if (!f) return 0;
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    char* rest = nullptr;
    const long ms = std::strtol(text, &rest, 10);
    if (ms <= 0) return 0;
    while (*rest == ' ') ++rest;
    std::string match(rest);
    while (!match.empty() && (match.back() == '\n' || match.back() == ' ')) match.pop_back();
    if (match.empty()) return ms;
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len <= 0) return 0;
    target[len] = '\0';
    return std::strstr(target, match.c_str()) ? ms : 0;
}

int slow(const char* name, int fd) {
    const int saved = errno;
    if (const long ms = delay_ms(fd); ms > 0) {
        timespec left{ms / 1000, (ms % 1000) * 1'000'000};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    errno = saved;
    static_assert(sizeof(void*) == sizeof(Sync));
    void* real = ::dlsym(RTLD_NEXT, name);
    Sync sync;
    std::memcpy(&sync, &real, sizeof sync);
    if (!sync) {
        errno = ENOSYS;
        return -1;
    }
    return sync(fd);
}

}  // namespace

extern "C" int fsync(int fd) { return slow("fsync", fd); }
extern "C" int fdatasync(int fd) { return slow("fdatasync", fd); }
