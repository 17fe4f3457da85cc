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

namespace {

// The server time of the last X11 button event, waiting for the SDL event
// SDL makes of it next (SDL hands the raw event to the filter first).
// Filters run on the thread that pumps events, the main thread.
bool pending_time = false;
uint32_t server_time_ms = 0;

int stamp_filter(void*, SDL_Event* e) {
    if (e->type == SDL_SYSWMEVENT) {
        const SDL_SysWMmsg* m = e->syswm.msg;
        // Buttons 4 to 7 are wheel steps, which SDL makes no button events of.
        if (m && m->subsystem == SDL_SYSWM_X11 &&
            (m->msg.x11.event.type == ButtonPress || m->msg.x11.event.type == ButtonRelease)) {
            const unsigned button = m->msg.x11.event.xbutton.button;
            if (button <= 3 || button >= 8) {
                server_time_ms = uint32_t(m->msg.x11.event.xbutton.time);
                pending_time = true;
            }
        }
        // Passed on for event watches (tests wait on X's own reports); the
        // event pass skips them.
        return 1;
    }
    if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
        if (pending_time) e->button.timestamp = server_time_ms;
        pending_time = false;
    }
    return 1;
}

}  // namespace

void stamp_buttons_with_server_time() {
    SDL_SetEventFilter(stamp_filter, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

}  // namespace qui_sdl
