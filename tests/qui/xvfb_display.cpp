// The keymap wait reads X's own events through SDL, so this source includes
// X11's headers (and is compiled on its own).

#include "xvfb_display.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <atomic>

namespace qui_test {
namespace {

std::atomic<int> mapping_reports{0};

int count_mapping_reports(void*, SDL_Event* e) {
    if (e->type == SDL_SYSWMEVENT && e->syswm.msg && e->syswm.msg->subsystem == SDL_SYSWM_X11 &&
        e->syswm.msg->msg.x11.event.type == MappingNotify)
        ++mapping_reports;
    return 0;
}

}  // namespace

bool remap_keys(const pyr_test::Xvfb& x, const std::vector<std::string>& args, const std::function<void()>& step,
                std::chrono::milliseconds limit) {
    // X's events reach the watch only while SDL is asked to pass them on.
    const Uint8 passed = SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_AddEventWatch(count_mapping_reports, nullptr);
    const int before = mapping_reports.load();
    std::vector<std::string> argv{"xmodmap"};
    argv.insert(argv.end(), args.begin(), args.end());
    bool ok = x.run(argv) == 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (ok && mapping_reports.load() == before) {
        if (std::chrono::steady_clock::now() >= end)
            ok = false;
        else
            step();
    }
    SDL_DelEventWatch(count_mapping_reports, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, passed);
    return ok;
}

}  // namespace qui_test
