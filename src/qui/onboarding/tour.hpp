#pragma once
// The running guided tour and the anchors it points at. Panels register the
// screen rectangles of named elements every frame (`add_rect_rect`); the
// main window runs the current step once per frame (`run_step`) and, while
// a tour runs, keeps the mouse away from the rest of the interface
// (`begin_frame_input`), so that only the step window sees the real clicks.

#include "qui/context.hpp"
#include "qui/onboarding/onboarding.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qui_onboarding {

// Name -> rectangle of this frame. Names are not copied: callers pass
// constant texts. A flat list: a frame registers a few dozen, and clearing
// it keeps its storage, so registering allocates nothing once it has grown.
struct Anchors {
    std::vector<std::pair<std::string_view, qui::Rect>> items;

    void clear() { items.clear(); }
    const qui::Rect* find(std::string_view name) const;
};

// Consecutive misses after which a tour waiting for an anchor gives up.
inline constexpr int64_t failure_limit = 16;

struct Tour {
    Sequence sequence;
    int64_t action = 0;  // request of the step window: 0 none, 1 Next, 2 Skip
    int64_t step = 0;
    int64_t failures = 0;  // consecutive anchor lookups that found nothing
    std::array<int32_t, 2> click_point{};  // pending synthetic click; (0, 0) none
    double last_outside_click = 0;         // toolkit time of the last press outside the step window
    qui::Mouse_Buttons saved_mouse_pressed, saved_mouse_released, saved_mouse_down;
    // What a callback step without data of its own receives: the host's, set
    // around `run_step` for that frame only (the sequences are constant tables).
    void* callback_data = nullptr;

    bool running() const { return step < int64_t(sequence.size()); }
};

// Starts `sequence` from its first step with every counter cleared.
void start(Tour& tour, Sequence sequence);

// Stores `rect` under `name`; with `keep_first` an entry already registered
// this frame stays (the first row drawn is the one a tour points at).
void add_rect_rect(Anchors& anchors, std::string_view name, qui::Rect rect, bool keep_first);

// The anchor's rectangle. An empty name gives the zero rect. A miss counts a
// failure; the 17th consecutive one logs and ends the tour.
std::optional<qui::Rect> get_rect(Tour& tour, const Anchors& anchors, std::string_view name);

// Start-of-frame duty while a tour runs, right after the root window opened:
// saves the frame's mouse buttons, clears them (and the wheel) over the
// window bounds and the left half of the strip above them, and delivers a
// pending synthetic click.
void begin_frame_input(qui::Context& ctx, Tour& tour);

// The step of this frame, at the end of the root window: gives the saved
// mouse buttons back, then performs, calls, clicks or shows the step.
void run_step(qui::Context& ctx, Tour& tour, const Anchors& anchors);

// The contents of a step window: counter, title, text and the buttons.
void window_body(qui::Context& ctx, Tour& tour, std::string_view title, std::string_view text,
                 qui_renderer::Font* font, qui_renderer::Font* font_bold);

// The four rippling outlines around an anchor, over everything.
void draw_highlight(qui::Context& ctx, qui::Rect rect);

}  // namespace qui_onboarding
