// Kept apart: the window-system header defines macros (None, Status) that
// clash with the toolkit's names.
#include "qui/sdl/sdl_platform.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace qui_sdl {

uint64_t native_window(const Context& ctx) {
    auto* w = static_cast<SDL_Window*>(ctx.window);
    if (!w) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return uint64_t(info.info.x11.window);
}

}  // namespace qui_sdl
