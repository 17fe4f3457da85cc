#pragma once
// The guided-tours panel beside the editor: one entry per tour; a click
// starts it (on a new project, after the unsaved-changes question). The
// same tours are listed in the home screen's Learn section.

#include "qui/context.hpp"
#include "qui/onboarding/onboarding.hpp"

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

namespace qui_home_screen {
struct Context;
}

namespace pyrelith {

class Editor_Operations;

// What the panel reads and changes, built by the frame each frame
// (`build_guided_tours_view`, ui_main.hpp).
struct Guided_Tours_View {
    bool& show_guided_tours;  // the close button clears it
    Editor_Operations& ops;   // an entry starts its tour
};

void ui_guided_tours_panel(qui::Context& ctx, const Guided_Tours_View& view);
// The same with the header picture given as encoded image bytes; the
// picture is decoded once per toolkit context, on the panel's first frame.
void ui_guided_tours_panel(qui::Context& ctx, const Guided_Tours_View& view, std::span<const uint8_t> header_png);

// Adds both tours, in the panel's order, to the home screen's item list.
void add_guided_tours(qui_home_screen::Context& home, std::pmr::memory_resource& alloc);

// The sequence of the tour the home screen names ("basic_overview",
// "export_image"); null for any other name.
const qui_onboarding::Sequence* guided_tour_by_name(std::string_view name);

}  // namespace pyrelith
