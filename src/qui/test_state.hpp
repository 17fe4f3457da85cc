#pragma once
// What a driven test reads of a running window: after every frame, when a
// test run asks for it, the widgets that frame drew (named by what the user
// sees, with the part of their rectangle that is shown), the windows open,
// hover, press and keyboard focus, the pointer and counts of the input the
// frames took. A test finds what it clicks from here and waits for the state
// a gesture should produce, instead of computing places and sleeping.
//
// Off unless a context's `test_state` is set: the hooks in the id, widget and
// window procedures then cost one test of a null pointer each.
//
// Names come from the labels widgets hash into their ids (`get_id_string`,
// `push_id_string`): the shown part of the label, or the whole label when
// nothing of it is shown ("##play/pause"). Widgets whose ids come from
// addresses (graph nodes, pins, text boxes) are named by their panels with
// `name_for_tests`.

#include "qui/context.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qui {

struct Test_State {
    // A widget drawn this frame: the visible part of its rectangle, the
    // window it belongs to and its depth.
    struct Widget {
        uint64_t id = 0;
        Rect rect;
        uint64_t window = 0;
        int32_t z = 0;
        bool disabled = false;
        bool panel = false;  // a scrolled area (a window's body, a canvas)
    };
    // A window begun this frame: the part of its rectangle that is shown
    // (a window kept inside its parent's clip may reach past it).
    struct Window {
        uint64_t id = 0;
        Rect rect;
        int32_t z = 0;
        bool popup = false, modal = false;
    };
    // A text drawn this frame by the toolkit's text procedures: the shown
    // part of its rectangle, what it shows and the whole text (they differ
    // when it was cut short, `shown` is empty when it was left out).
    struct Text {
        Rect rect;
        uint64_t window = 0;
        int32_t z = 0;
        bool cut = false;
        std::string shown, whole;
    };
    // A tooltip shown this frame: its window's rectangle and its text.
    struct Tooltip {
        Rect rect;
        std::string text;
    };
    std::vector<Text> texts;
    std::vector<Tooltip> tooltips;
    // This frame's labels (as hashed into ids), names (given by panels,
    // which win over labels) and marks by id; marks are words a panel adds
    // ("node selected", "pin input", "tab selected").
    std::unordered_map<uint64_t, std::string> labels, names, marks;
    std::vector<Widget> widgets;
    std::vector<Window> windows;
    // The id of each window record widgets were drawn in (kept across frames:
    // records live as long as the context).
    std::unordered_map<const qui::Window*, uint64_t> window_ids;
    // The pointer's path in each of the last frames that took one
    // (`Io::mouse_path`), oldest first: what a slow frame saw of a quick
    // gesture. At most `pointer_frames_kept` frames.
    struct Pointer_Frame {
        int64_t frame = 0;
        std::vector<std::array<int32_t, 2>> path;
    };
    static constexpr size_t pointer_frames_kept = 32;
    std::vector<Pointer_Frame> pointer_frames;
    size_t oldest_pointer_frame = 0;
    // Input the frames took, counted from the start: button presses and
    // releases, key presses (not modifiers alone; auto-repeats included) and
    // typed characters.
    int64_t presses = 0, releases = 0, keys = 0, characters = 0;
};

// Gives a widget id a name (and marks) for this frame's test state.
void name_for_tests(Context& ctx, uint64_t id, std::string_view name, std::string_view marks = {});
// Adds marks to a widget id for this frame's test state.
void mark_for_tests(Context& ctx, uint64_t id, std::string_view marks);
inline bool recording_for_tests(const Context& ctx) { return ctx.test_state != nullptr; }

// The hooks (called by the toolkit itself while recording).
void test_state_label(Context& ctx, uint64_t id, std::string_view label);
void test_state_widget(Context& ctx, uint64_t id, Rect rect, Widget_Flags flags);
void test_state_panel(Context& ctx, uint64_t id, Rect rect);
void test_state_text(Context& ctx, Rect rect, std::string_view shown, std::string_view whole, bool cut);
void test_state_tooltip(Context& ctx, Rect rect, std::string_view text);
// `shown` is the part of the window's rectangle inside the clips it is drawn
// in: the part that takes the pointer.
void test_state_window(Context& ctx, uint64_t id, std::string_view label, const qui::Window& window, Rect shown,
                       bool modal);
// Forgets the last frame's widgets and windows, counts this frame's input.
void test_state_begin_frame(Context& ctx);

// The toolkit's part of the state text, one line each, fields separated by
// tabs (names never hold a tab or a line break):
//   mouse <x> <y>
//   input <presses> <releases> <keys> <characters>
//   hover <name> <label>    active <name>            focus <name> <text>
//   window <x> <y> <w> <h> <z> <popup|modal|-> <name>
//   widget <x> <y> <w> <h> <z> <window name> <marks|-> <name> <label>
//   panel <x> <y> <w> <h> <z> <window name> - <name> <label>
//   text <x> <y> <w> <h> <z> <window name> <cut|whole> <shown> <whole text>
//   tooltip <x> <y> <w> <h> <text>
//   path <frame> <x>,<y> <x>,<y> ...     (per kept frame, oldest first)
// Windows, widgets, panels, texts and tooltips in the order drawn. A name is what the user
// sees of the label ("Enable" of "Enable##unlit"), the label the whole of it
// (for widgets whose shown text repeats); an id without either is written
// as "#" and its hexadecimal value. A window's rectangle is its shown part,
// the part that takes the pointer.
void write_test_state(const Context& ctx, std::string& out);

}  // namespace qui
