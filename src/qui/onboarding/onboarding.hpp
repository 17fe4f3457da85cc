#pragma once
// Guided tours: a tour is a list of steps played in order. A step shows a
// window beside a named screen element, clicks one, calls a procedure or
// performs a command. Panels register the rectangles of the elements by
// anchor name every frame.

#include <span>
#include <string_view>
#include <variant>

namespace qui_onboarding {

// Performs the command as if its key binding had been pressed, then goes on.
struct Shortcut {
    std::string_view command;
};

// Calls `fn(udata)` once, then goes on.
struct Callback {
    void* udata = nullptr;
    void (*fn)(void* udata) = nullptr;
};

// Clicks the centre of the anchor's rectangle (a left click delivered at the
// start of the next frame), then goes on.
struct Click {
    std::string_view rect;  // anchor name
};

// Shows a step window with the title and the text (toolkit markup) beside
// the anchor's rectangle and waits for the user. An empty anchor ties the
// window to no element.
struct Item {
    std::string_view rect;
    std::string_view title;
    std::string_view text;
};

using Entry = std::variant<Shortcut, Callback, Click, Item>;
using Sequence = std::span<const Entry>;

}  // namespace qui_onboarding
