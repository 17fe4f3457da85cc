#pragma once
// A private X server for the SDL layer's tests: the session variables that
// would steer SDL elsewhere are cleared, and the software GL driver stays
// loaded for the whole run (what it never frees is then named in the leak
// checks' suppressions instead of showing up as an unknown module).

#include "support/xvfb.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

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

}  // namespace qui_test
