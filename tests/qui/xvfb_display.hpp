#pragma once
// A private X server for the SDL layer's tests: the session variables that
// would steer SDL elsewhere are cleared, and the software GL driver stays
// loaded for the whole run (what it never frees is then named in the leak
// checks' suppressions instead of showing up as an unknown module).

#include "support/xvfb.hpp"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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
// the window) until SDL has read the server's report of the new keymap (a
// MappingNotify): keys typed after that are read with the new one. SDL's own
// SDL_KEYMAPCHANGED is no sign of it: SDL sends that only when a key it has
// a scancode for changes, and the spare keycodes tests map letters to have
// none. False when xmodmap failed or no report came within `limit`.
bool remap_keys(const pyr_test::Xvfb& x, const std::vector<std::string>& args, const std::function<void()>& step,
                std::chrono::milliseconds limit = std::chrono::minutes(2));

}  // namespace qui_test
