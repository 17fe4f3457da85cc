#pragma once
// The toolkit's record of one application window (`qui::Context`): the input
// of the frame, the style, the hot and active widget ids, the begin/end
// stacks, the persistent per-id state and the arena it lives in, and the UI
// renderer. Widget ids are FNV-1a-64 hashes of labels seeded with the parent
// id on top of the id stack.

#include "qui/cut_text.hpp"
#include "qui/icons.hpp"
#include "qui/renderer/backend.hpp"
#include "qui/text_edit_state.hpp"
#include "qui/types.hpp"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qui_session {
struct Context;
}

namespace qui {

struct Context;
struct Test_State;

// Persistent scrolled area; every window body is one.
struct Panel {
    std::array<int32_t, 2> content_size{};
    std::array<int32_t, 2> scroll{};
    std::array<int32_t, 2> scroll_target{};
    int32_t focus_counter = 0;  // number of the next Tab-focusable widget; 2 at the panel's start
    int32_t pending_focus = 0;  // number of the widget to receive focus; 0 none
    std::array<int32_t, 2> last_body_size{};
    // Whether the content passes the body on each axis (it scrolls there).
    std::array<bool, 2> overflows{};
};

enum class Anchor : uint8_t {
    Center, Top, Left, Bottom, Right, Top_Left, Top_Right, Bottom_Left, Bottom_Right, None,
};

// A menu's way into the submenu it has open (widgets/menus.hpp): while the
// pointer crosses the menu heading for the submenu (inside the triangle
// from where it was to the submenu's near edge, and not resting), the menu
// ignores the pointer, so the entries it passes over neither take the
// hover nor switch or close the submenu. Judged once a frame, when the menu
// is begun, over the whole path the pointer took since the last frame.
struct Menu_Aim {
    uint64_t submenu = 0;  // the open submenu's window id; 0 none
    Rect entry{};          // the entry it hangs from, as last drawn
    std::array<int32_t, 2> apex{};  // where the heading is judged from
    // Input-clock time of the last move that made way, and of the last
    // position seen; the frame-clock time the frame that saw it began.
    double moved_time = 0, last_time = 0, frame_time = 0;
    bool clocked = false;     // `moved_time` holds an input time
    bool from_entry = false;  // the pointer was last on the entry
    bool crossing = false;    // on its way into the submenu
    int64_t frame = -1;       // the frame `crossing` was judged in
};

// Persistent movable rectangle with a z-order holding one panel.
struct Window {
    Panel panel;
    int32_t z_index = 0;
    Rect rect;
    bool open = false;
    double open_time = 0;
    bool popup = false;
    int64_t last_update_frame = 0;
    // The top-level frame it was last drawn in: whether it was closed in
    // between (its fade and auto-size restart) is told in top-level frames,
    // so frames nested inside a long step neither reopen nor age it.
    int64_t last_update_top_frame = 0;
    double last_scale = 0;
    // After a UI scale change the window keeps its centre where it was (its
    // size follows the scale and, when auto-sized, its content over the next
    // frames) until it is moved: by its title, its grip, or its owner
    // writing `rect`, told by the position it was last placed at.
    bool keeps_centre = false;
    std::array<double, 2> kept_centre{};
    // Whether `kept_centre` is where the window was placed (by its anchor,
    // before the bounds pushed or shrank it) and it has not moved since: a
    // scale change keeps that centre, not one the old scale's bounds forced.
    bool knows_centre = false;
    std::array<int32_t, 2> placed_at{};
    // Whether each side was shrunk to the bounds (it is then as large as
    // they are, which says nothing of the size wanted at another scale).
    std::array<bool, 2> shrunk{};
    bool pending_position = false;
    Anchor pending_anchor = Anchor::Center;
    std::array<int32_t, 2> pending_offset{};
    // Whether the window was placed by its anchor (`pending_anchor` and
    // `pending_offset` keep it) and not moved since, and the size of the
    // program's window it was placed in: when that size changes the window
    // is placed by its anchor again, and sides the bounds shrank take the
    // caller's size again, so it stays centred and refits.
    bool anchored = false;
    std::array<int32_t, 2> anchored_in{};
    // While its title or grip is held: the rectangle at the press. Only a
    // release that leaves the window elsewhere or another size makes it the
    // user's (a drag the bounds undo, a press that moves nothing, keeps it
    // centred and anchored).
    bool held = false;
    Rect held_from{};
    Menu_Aim aim;
};

// Looks commands up by view: testing whether a command was performed, which
// many owners do every frame, builds no string.
struct Command_Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A command performed and not consumed yet: how many times (of them, how
// many by key strokes), and the top-level frame of the last performance or
// consumption (expiry counts from there).
struct Performed_Command {
    int64_t frame = 0;
    int64_t count = 0;
    int64_t from_strokes = 0;
};

inline constexpr size_t max_queued_strokes = 64;

// Key bindings, the key strokes waiting to perform their commands, and the
// commands performed recently.
struct Shortcuts {
    std::vector<Shortcut_Item> registered;
    // Strokes in the order pressed; a stroke performs its command once the
    // commands of the strokes before it have been consumed (shortcuts.hpp).
    std::vector<Key_Stroke> queued_strokes;
    std::unordered_map<std::string, Performed_Command, Command_Hash, std::equal_to<>> performed;
    std::unordered_map<std::string, std::string> labels;
    Panel* active_panel = nullptr;
};

// One key press (auto-repeats included, modifiers alone not) or one piece of
// typed text, in the order they came: a text box edits by these, so that
// keys and text of one frame act in turn, each once. A text event
// (`stroke.key` Invalid) is `Io::text[text_begin, text_end)`.
struct Input_Event {
    Key_Stroke stroke;
    uint32_t text_begin = 0, text_end = 0;
};

// Hidden key sequences typed anywhere: the last 32 key presses (oldest
// first) and the registered sequences with their procedures.
struct Cheat_Code_Sequence {
    std::vector<Key> keys;
    std::function<void()> fn;
};
struct Cheat_Code {
    std::vector<Key> key_buffer;
    std::vector<Cheat_Code_Sequence> sequences;
};
inline constexpr size_t cheat_code_history = 32;

struct Global_Mouse_Click {
    uint64_t id = 0;
    std::array<int32_t, 2> pressed_pos{}, released_pos{};
    bool complete = false;
    bool _ready = false;
};

struct Capture_Click_Result {
    bool complete = false;
    std::array<int32_t, 2> press{}, release{};
};

// One window-system input event waiting in the toolkit's queue
// (input_queue.hpp), in the toolkit's terms.
struct Queued_Input {
    enum class Kind : uint8_t { Move, Button_Down, Button_Up, Key_Down, Key_Up, Text, Wheel, Focus_Lost, Quit };
    Kind kind = Kind::Move;
    Mouse_Button button = Mouse_Button::Left;
    Key key = Key::Invalid;
    bool repeat = false;  // Key_Down: the window system's auto-repeat
    // Move and Button_*: window pixels; Wheel: steps across and down.
    std::array<int32_t, 2> pos{};
    // Text: `Input_Queue::text[text_begin, text_end)`.
    uint32_t text_begin = 0, text_end = 0;
    // Seconds on the window system's own clock, when the event happened:
    // clicks are counted by it, not by the frames that happen to take them.
    double time = 0;
};

// A pointer position a frame took, with its event's time (`Queued_Input::time`).
struct Pointer_Sample {
    std::array<int32_t, 2> pos{};
    double time = 0;
};

// Input events not taken by a frame yet, oldest first. Each frame takes
// them in order up to the first that would change a state the frame has
// already seen change; the rest waits for the next frame.
struct Input_Queue {
    std::vector<Queued_Input> events;
    size_t next = 0;  // the first event not taken
    std::u32string text;
    // The last pass ended before a button event to bring the pointer to
    // its place first: the next takes it wherever the pointer is.
    bool pointer_first = false;
    double last_press_time = -1e30;  // event time of the last press
};

// Who a key pressed in a frame goes to: one owner each, decided once when
// the frame starts (key_routing.hpp), the innermost first: the widget
// holding the keyboard (an edit in progress, a key capture, a focused
// element), then the open popup on top that asked for the key (a menu, a
// list, a dialog), then the window under the pointer (Escape closes it),
// then the key bindings. None: a widget holds the mouse, or nobody wants
// the key.
enum class Key_Owner : uint8_t { None, Edit, Popup, Window, Commands };

// What the widget holding the keyboard takes of the keys.
enum class Keyboard_Use : uint8_t {
    Focus,  // Tab and Shift+Tab, and Escape
    Text,   // what types or edits text; the rest goes on to the commands
    All,    // every stroke (a key capture)
};

// The routes of this frame's keys, and what the frame asks for the next.
struct Key_Routes {
    std::array<Key_Owner, 128> owner{};
    std::array<Modifiers, 128> modifiers{};  // held when the key went down
    std::bitset<128> taken;
    uint64_t edit = 0;                // the widget the Edit keys go to
    const Window* popup = nullptr;    // the popup the Popup keys go to
    const Window* window = nullptr;   // the window the Window keys go to
    // A key went on to the commands past an edit in progress (or the window
    // closes): the edit ends, committed, in this frame.
    bool end_edit = false;
    bool end_edit_asked = false;  // asked before the frame's keys were routed
    // What this frame asks for the keys of the next: the widget holding the
    // keyboard, the popups that take keys, the windows Escape closes.
    struct Keyboard {
        uint64_t id = 0;
        Keyboard_Use use = Keyboard_Use::Focus;
        Widget_Flags flags = 0;
    };
    struct Popup_Keys {
        const Window* window = nullptr;
        Key_Set keys;
    };
    Keyboard keyboard, held;
    std::vector<Popup_Keys> popups, last_popups;
    std::vector<const Window*> closable, last_closable;
};

// Input of the frame and the platform's callbacks.
struct Io {
    void* udata = nullptr;
    void (*set_clipboard)(void* udata, std::string_view text) = nullptr;
    std::string (*get_clipboard)(void* udata) = nullptr;
    bool (*set_mouse_pos)(void* udata, std::array<int32_t, 2> position) = nullptr;
    Capture_Click_Result (*capture_global_click)(void* udata) = nullptr;
    std::array<int32_t, 2> window_size{};
    std::array<int32_t, 2> mouse_pos{};
    std::array<int32_t, 2> last_mouse_pos{};
    std::array<int32_t, 2> mouse_pressed_pos{};
    std::array<int32_t, 2> mouse_delta{};
    // Every pointer position this frame took from the input queue, in order,
    // with the times the window system gave them: the whole way a slow frame's
    // pointer went, not only where it ended. Empty on a platform that sets
    // `mouse_pos` itself.
    std::vector<Pointer_Sample> mouse_path;
    Mouse_Buttons mouse_down, mouse_pressed, mouse_released;
    Mouse_Cursor mouse_cursor = Mouse_Cursor::Default;
    Key_Set key_down, key_pressed, key_released, key_repeat;
    // The key strokes of this frame in order, one per key-down that is no
    // repeat and no modifier (a fast typist's five presses are five
    // strokes, where `key_pressed` holds the key once). A platform that
    // does not record them leaves the count at 0.
    std::array<Key_Stroke, 16> key_strokes{};
    int32_t key_stroke_count = 0;
    // This frame's key presses and text in order (empty on a platform that
    // does not record them; the text box then reads `key_pressed` and `text`).
    std::vector<Input_Event> input_events;
    std::vector<std::string> dropped_files;
    bool mouse_drag_protection = false;
    Modifiers modifiers, modifiers_released;
    std::array<int32_t, 2> scroll_steps{};
    std::array<int32_t, 2> scroll_delta{};
    std::u32string text;
    Key_Stroke pressed_key_stroke;
    int64_t click_count = 0;
    Mouse_Button last_mouse_button = Mouse_Button::Left;
    double last_mouse_press_time = 0;
    double last_key_press_time = 0;
    double last_input_time = 0;
    bool active_alt_press = false;
    Shortcuts shortcuts;
    Cheat_Code cheat_code;
    Panel* pressed_panel = nullptr;
    bool use_middle_click_emulation = false;
    bool use_scroll_wheel_emulation = false;
    bool use_mouse_compatibility_mode = false;
    int32_t drag_protection_delta = 0;
    std::array<double, 2> active_in_value{};
    Global_Mouse_Click global_mouse_click;
    // What the window system delivered and no frame has taken yet.
    Input_Queue input_queue;
    Key_Routes key_routes;
};

// A scalar or object kept per id: none, bool, i64, f64 or raw pointer.
struct Basic {
    enum class Tag : uint8_t { None = 0, Bool = 1, I64 = 2, F64 = 3, Pointer = 4 };
    Tag tag = Tag::None;
    union {
        bool b;
        int64_t i;
        double f;
        void* p;
    };
    Basic() : p(nullptr) {}
    static Basic of_bool(bool v) { Basic x; x.tag = Tag::Bool; x.b = v; return x; }
    static Basic of_i64(int64_t v) { Basic x; x.tag = Tag::I64; x.i = v; return x; }
    static Basic of_f64(double v) { Basic x; x.tag = Tag::F64; x.f = v; return x; }
    static Basic of_pointer(void* v) { Basic x; x.tag = Tag::Pointer; x.p = v; return x; }
};

using Finalizer_Func = void (*)(Context* ctx, void* udata);
struct Finalizer {
    Finalizer_Func fn = nullptr;
    void* udata = nullptr;
};

struct Size_Stack_Item {
    Size_Id id;
    int32_t size;
};
struct Color_Stack_Item {
    Color_Id id;
    qui_renderer::Color color;
};
struct Font_Stack_Item {
    Font_Id id;
    qui_renderer::Font* font;
};

// A grid over a body rectangle handing out cells (see layout.hpp).
struct Layout {
    Rect body;
    std::array<int32_t, 2> position{};
    std::array<int32_t, 2> size{};
    std::array<int32_t, 2> max{};
    std::array<Rect, 16> rect_buf{};
    int32_t rect_count = 0;
    std::array<int32_t, 16> widths{};
    int32_t width_count = 0;
    std::array<int32_t, 16> heights{};
    int32_t height_count = 0;
    int64_t col_idx = 0;
    int64_t row_idx = 0;
    int32_t next_row = 0;
    // Cells kept inside the body (`layout_keep_inside`): the least width a
    // narrowed cell keeps (below 0: off) and where a line it starts begins.
    int32_t keep_least = -1;
    int32_t keep_indent = 0;
};

// Numbers shown and edited by the debug-variables window for one frame.
struct Debug_Variable_Item {
    std::string label;
    enum class Kind : uint8_t { F64, F32, I64, I32 } kind = Kind::F64;
    void* var = nullptr;
};

// Bump arena for the persistent per-id objects; never reset before shutdown.
struct Arena {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    size_t offset = 0;
    size_t peak_used = 0;
    int64_t temporary_count = 0;
};
inline constexpr size_t arena_bytes = 0xA00000;  // 10 MiB

// Zeroed memory from the arena; stops the program when the arena is full.
void* arena_alloc(Arena& arena, size_t size, size_t alignment);

struct Context {
    Io io;
    Style style;
    Style default_style;
    uint64_t last_active_id = 0;
    uint64_t last_hover_id = 0;
    uint64_t active_id = 0;  // ~0 while keyboard focus moves between widgets
    uint64_t hover_id = 0;
    uint64_t last_id = 0;
    Rect last_rect;
    double current_time = 0;
    int64_t current_frame = 0;
    // Frames the application runs from inside a long computation of a frame
    // (to keep the window responsive) are nested: they advance
    // `current_frame` but not `top_level_frame`, which times what must
    // outlive them (window lifetimes, performed commands).
    int64_t top_level_frame = 0;
    bool nested_frame = false;
    bool updated_active = false;
    bool updated_hover = false;
    double hover_in_time = 0;
    Window* hover_window = nullptr;
    int64_t widget_counter = -1;
    int64_t hover_priority = -1;
    // The last grab zone (GRAB_ZONE) that took the hover: it holds the
    // pointer while `hover_id` is still its id.
    uint64_t grab_zone_hover_id = 0;
    Window* pending_hover_window = nullptr;
    // Where each window begun in a frame takes the pointer, in the order
    // they were begun. When the next frame starts, the window under the
    // pointer is found again there at the pointer's new place
    // (`begin_frame_resets`): a window drawn on top takes the pointer
    // everywhere it is drawn from the first frame the pointer is over it,
    // not one frame later, when whatever it hides has already taken it.
    struct Hover_Place {
        Window* window = nullptr;
        Rect shown, grip;
        bool modal = false;
    };
    std::vector<Hover_Place> hover_places;
    Panel* scroll_target = nullptr;
    Rect window_bounds;
    Panel* drag_scroll_target = nullptr;
    int32_t top_z_index = 0;
    bool modal_window_active = false;
    Arena arena;
    const void* stack_base_ptr = nullptr;
    double active_in_time = 0;
    double active_out_time = 0;
    uint64_t last_pressed_id = 0;
    std::vector<uint64_t> id_stack;
    std::vector<Window*> window_stack;
    std::vector<Panel*> panel_stack;
    std::vector<Layout> layout_stack;
    std::vector<Rect> clip_stack;
    std::vector<Size_Stack_Item> size_stack;
    std::vector<Color_Stack_Item> color_stack;
    std::vector<Font_Stack_Item> font_stack;
    std::unordered_map<uint64_t, Window*> window_state;
    std::unordered_map<uint64_t, Panel*> panel_state;
    std::unordered_map<uint64_t, Basic> basic_state;
    std::vector<Debug_Variable_Item> debug_variables;
    Text_Edit_State text_edit_state;
    // Copied into `text_edit_state.owner` when a box begins editing: who owns
    // the strings of the boxes drawn now. Scope 0 (the default) for strings
    // that live as long as the program; the application sets the scope while
    // it draws boxes bound to memory it replaces wholesale (an open
    // document), and names the string around each box bound to one named
    // string of it (Text_Owner_Scope).
    Text_Owner text_owner;
    // Writes the text of an edit that ends in a frame its box is not drawn
    // into the string `owner` names; false when that string is gone (its
    // node deleted, its document replaced): the edit is dropped. Unset, every
    // such edit of a document's string is dropped.
    bool (*write_owned_text)(void* udata, const Text_Owner& owner, std::string_view text) = nullptr;
    void* write_owned_text_udata = nullptr;
    // Word-wrapped lines of the widget being drawn; kept so wrapping text
    // allocates nothing once the vector has grown.
    std::vector<std::string_view> wrapped_lines;
    // Texts cut short this frame and the rest on one (cut_text.hpp).
    Cut_Texts cut_texts;
    void* qts_ctx = nullptr;
    void* qio_ctx = nullptr;
    void* qam_ctx = nullptr;
    qui_session::Context* session_ctx = nullptr;  // the display session, owned by the platform layer
    std::vector<Finalizer> finalizers;
    qui_renderer::Renderer renderer;
    Icons icons;
    // Debug checks of misuse: ids given to more than one widget in a frame
    // are logged once per id and frame. On in debug builds; tests turn it on.
#ifdef NDEBUG
    bool check_duplicate_ids = false;
#else
    bool check_duplicate_ids = true;
#endif
    std::vector<uint64_t> frame_ids;  // ids of this frame's widgets, while checking
    // What a driven test reads of each frame (test_state.hpp); null, and
    // nothing recorded, unless a test run asked for it. Owned by the
    // platform layer.
    Test_State* test_state = nullptr;

    qui_renderer::Draw_List& draw_list() { return *renderer.draw_list; }
};

struct Context_Options {
    const Style* style = nullptr;  // the default style when none
    void* qts_ctx = nullptr;
    void* qio_ctx = nullptr;
    void* qam_ctx = nullptr;
};

// A new context: style, service contexts, the 10 MiB arena, 64 layouts
// reserved, do-nothing clipboard callbacks and a drag-protection delta of 5.
// The display session and the renderer are set up by the platform layer.
std::unique_ptr<Context> create_context(const Context_Options& options = {});

// Runs every finalizer once, in registration order, and forgets them.
void run_finalizers(Context& ctx);

void null_set_clipboard(void* udata, std::string_view text);
std::string null_get_clipboard(void* udata);

// --- ids ---------------------------------------------------------------------

inline constexpr uint64_t fnv1a64_offset_basis = 0xcbf29ce484222325ull;

// The seed of a new id: the top of the id stack, else the FNV-1a offset basis.
uint64_t id_seed(const Context& ctx);
// FNV-1a-64 of a label from `seed`, restarting at the seed after every "###".
uint64_t hash_label(std::string_view text, uint64_t seed);
// FNV-1a-64 over the 8 little-endian bytes of `n`.
uint64_t hash_u64(uint64_t n, uint64_t seed);

void push_id_raw(Context& ctx, uint64_t id);
void push_id_string(Context& ctx, std::string_view text);
void push_id_ptr(Context& ctx, const void* pointer);
void pop_id(Context& ctx);
uint64_t get_id_string(Context& ctx, std::string_view text);
uint64_t get_id_int(Context& ctx, uint64_t n);
// The id of an object by its address (stored as the last id, not pushed);
// the object must outlive the frame, so a stack address stops the program.
uint64_t get_id_ptr(Context& ctx, const void* pointer);
// The shown part of a label: up to the last "##" (one character earlier when
// a "#" precedes it).
std::string_view label_text(std::string_view label);

// --- per-id state --------------------------------------------------------------

Basic get_state(const Context& ctx, uint64_t id, Basic fallback);
void set_state(Context& ctx, uint64_t id, Basic value);

struct State_Object {
    void* object;
    bool existed;
};
State_Object get_state_object_raw(Context& ctx, uint64_t id, size_t size, size_t alignment, Finalizer_Func finalizer);

// The object stored for `id`, else a new zeroed T from the arena (with the
// finalizer registered once). The arena hands out zeroed bytes and never runs
// destructors, so T must be a plain record whose all-zero bytes are its
// initial state (as windows and panels are).
template <class T>
std::pair<T*, bool> get_state_object_by_id(Context& ctx, uint64_t id, Finalizer_Func finalizer = nullptr) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    State_Object s = get_state_object_raw(ctx, id, sizeof(T), alignof(T), finalizer);
    return {static_cast<T*>(s.object), s.existed};
}

}  // namespace qui
