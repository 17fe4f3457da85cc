#pragma once
// A private X server for the SDL layer's tests: the session variables that
// would steer SDL elsewhere are cleared, and the software GL driver stays
// loaded for the whole run (what it never frees is then named in the leak
// checks' suppressions instead of showing up as an unknown module).

#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace qui_test {

inline std::unique_ptr<pyr_test::Xvfb> start_x_display() {
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    auto xvfb = std::make_unique<pyr_test::Xvfb>();
    static void* const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    (void)driver;
    return xvfb;
}

// Runs xmodmap with `args` on the display, then calls `step` (one frame of
// the window) until SDL has taken the server's report of the new keymap
// (SDL_KEYMAPCHANGED): keys typed before that would be read with the old
// one. False when xmodmap failed or no report came within `limit`.
template <class Step>
bool remap_keys(const pyr_test::Xvfb& x, const std::vector<std::string>& args, Step step,
                std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    static std::atomic<int> changes{0};
    const auto count = [](void*, SDL_Event* e) {
        if (e->type == SDL_KEYMAPCHANGED) ++changes;
        return 0;
    };
    SDL_AddEventWatch(count, nullptr);
    const int before = changes.load();
    std::vector<std::string> argv{"xmodmap"};
    argv.insert(argv.end(), args.begin(), args.end());
    bool ok = x.run(argv) == 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (ok && changes.load() == before) {
        if (std::chrono::steady_clock::now() >= end) ok = false;
        else step();
    }
    SDL_DelEventWatch(count, nullptr);
    return ok;
}

}  // namespace qui_test
