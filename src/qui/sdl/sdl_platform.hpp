#pragma once
// The toolkit on SDL2: the window, its events turned into the input state,
// the platform callbacks, the window hit test that gives the borderless
// window its resize edges and draggable caption, message boxes, the display
// configuration hash and the orderly shutdown.

#include "qui/sdl/step.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qui_sdl {

// Lookups in the input maps (qui/sdl/input_maps.hpp), which start-up builds.
// SDL key code to toolkit key; nullopt for keys the toolkit does not know.
std::optional<qui::Key> map_sdl_key(int32_t sdl_keycode);
// SDL button 1, 2, 3 to Left, Middle, Right.
std::optional<qui::Mouse_Button> map_sdl_button(uint8_t sdl_button);

// Drains SDL's queue into the toolkit's input queue and takes this frame's
// share of it (qui/input_queue.hpp); once nothing is left waiting, also
// reconciles lost button releases, tracks the pointer, ends drag protection.
// Applies the cursor. True when an event came or input waits for the next
// frame.
bool process_events(Context& ctx);
// Button state and global pointer position (SDL_GetGlobalMouseState);
// replaceable where no real pointer exists.
extern uint32_t (*global_mouse_state)(int* x, int* y);
// Where the pointer is taken to be once it has left the window with no
// button held: far from every window pixel.
inline constexpr std::array<int32_t, 2> pointer_away{-100000, -100000};

// The clipboard, pointer warp and click-capture callbacks in `qui::Io`.
void init_io(Context& ctx);

enum class Message_Box_Button : int64_t { Unknown = 0, Yes = 1, No = 2, Ok = 3 };
enum class Message_Box_Kind : int32_t { Yes_No = 0, Ok = 1 };

// Unattended runs (tests, CI, batch export) must never wait on a dialog:
// while set, `message_box` logs the box and returns its default button. It
// starts set when the environment has PYRELITH_UNATTENDED non-empty.
void set_unattended(bool unattended);
bool unattended();

// A modal box without the UI; the pressed button, Unknown when SDL could
// not show it (or a Yes/No box was closed unanswered). A box with one button
// answers with it to Return, Escape and its window's close button alike; a
// Yes/No box answers Yes to Return and No to Escape.
Message_Box_Button message_box(std::string_view title, std::string_view message, Message_Box_Kind kind, bool error);

// Hit-test results, as SDL numbers them.
enum Hit_Test : int32_t {
    HIT_NORMAL = 0, HIT_DRAGGABLE, HIT_RESIZE_TOPLEFT, HIT_RESIZE_TOP, HIT_RESIZE_TOPRIGHT, HIT_RESIZE_RIGHT,
    HIT_RESIZE_BOTTOMRIGHT, HIT_RESIZE_BOTTOM, HIT_RESIZE_BOTTOMLEFT, HIT_RESIZE_LEFT,
};
// The hit test of a window of `size` with border `border` for a point.
Hit_Test hit_test(std::array<int32_t, 2> size, int32_t border, bool maximized, bool on_caption,
                  std::array<int32_t, 2> point);
// The SDL callback: the window's size and the style's resize border.
int32_t mouse_hittest(void* sdl_window, const void* sdl_point, void* context);

// Adler-32 over the width and height (little-endian i32) of each display's
// current mode, in display order; 1 with no display.
uint32_t display_config_hash(std::span<const std::pair<int32_t, int32_t>> modes);
uint32_t get_display_config_hash();

// The window's X11 id (what a display session's `dock` takes); 0 when the
// window is not an X11 window.
uint64_t native_window(const Context& ctx);

// The window's place and size on the screen as the X server has them: the
// top-left corner of the frame a window manager put around it (the window's
// own corner less the frame's left and top, _NET_FRAME_EXTENTS), else the
// window's own, and the window's own size. It is what `place_hidden_window`
// takes, so a place read here and set again stays. Nullopt where the window
// is not an X11 window or the server cannot say. Asks the server (round
// trips): not for every frame.
std::optional<std::array<int32_t, 4>> window_rect(const Context& ctx);

// Moves and sizes the window, still hidden, to `rect` (x, y, width, height).
// On X11 it then waits, at most `limit`, until the server has the window
// there, and lets SDL take the events that report it while the window is
// still a child of the root. SDL reads the place such an event gives as
// relative to the window's parent when it takes the event: taken once a
// window manager has reparented the window into its frame, the frame's own
// place would be counted twice and SDL's position be off by it. Returns
// the size the window got: a size below the window's least is raised.
std::array<int32_t, 2> place_hidden_window(Context& ctx, std::array<int32_t, 4> rect,
                                           std::chrono::milliseconds limit = std::chrono::seconds(2));

// Whether a window manager that maximises windows runs on the window's
// screen: one that names itself on the root window (_NET_SUPPORTING_WM_CHECK,
// its own window saying the same: one that ended leaves the root's word
// behind) and lists both maximised states as supported. True where the
// window is not an X11 window: SDL's own maximise is trusted there. Asks the
// server.
bool window_manager_maximizes(const Context& ctx);

// Maximises the window through the window manager where one maximises;
// else the program moves and sizes it over the usable area of its display
// itself and keeps its normal place for `restore_window`. Either way
// `is_maximized` says so from now on.
void maximize_window(Context& ctx);
// Back to the normal place: through the window manager, or to the place the
// program kept when it filled the area itself.
void restore_window(Context& ctx);
// Maximised as the user sees it: by the window manager (as SDL last heard)
// or filled by the program. No round trip.
bool is_maximized(const Context& ctx);
// Whether the window manager has the window maximised, as the server holds
// it now (_NET_WM_STATE, both ways), whether SDL has heard of it yet or not.
// False where the window is not an X11 window. Asks the server.
bool window_manager_maximized(const Context& ctx);
// `is_maximized`, or maximised by the window manager before SDL heard of
// it; except that a window the program filled and something else has moved
// or sized since is normal again where it now is (the fill is forgotten).
// Asks the server: for the moment the state is stored.
bool maximized_on_screen(Context& ctx);

// Stamps mouse button events with the window system's own time of the
// press (X11's server time) instead of the moment SDL took them from the
// connection, and keeps the server's times of the moves SDL reports for
// `take_move_server_time`. SDL takes events once a frame, so on a slow frame
// the two presses of one double-click can be taken a frame apart and look
// slower than they were, and a quick move's steps would all look
// simultaneous. Without X11 SDL's times stay.
void stamp_input_with_server_time();
// The server time (milliseconds) of the move that put the pointer at (x, y),
// the oldest not taken yet (the moves before it are forgotten); none when
// the window system gave none.
std::optional<uint32_t> take_move_server_time(int32_t x, int32_t y);

// The smallest window the interface is laid out for.
inline constexpr int32_t min_window_width = 800, min_window_height = 600;

struct Init_Options {
    std::string title = "Pyrelith";
    int32_t width = 1280, height = 800;
    std::string renderer_backend = "gl";
    bool borderless = false;
    bool hidden = false;
    Frame_Proc frame_proc = nullptr;
    Wants_Update_Proc wants_update = nullptr;
    void* user_data = nullptr;
    void* qio_ctx = nullptr;
    // The task system and asset library decode the icons and images.
    void* qts_ctx = nullptr;
    void* qam_ctx = nullptr;
};

// Why `init` made no context.
enum class Init_Failure : uint8_t {
    None,
    Video,       // SDL's video did not start (no display server to reach)
    Window,      // the window was not made
    Gl_Context,  // the driver refused the OpenGL 4.5 core context (an older driver)
    Renderer,    // the renderer did not start on the context it had
};

// SDL video, the window (at least 800 x 600) with its GL context, the
// renderer, the input maps, the toolkit context with its platform table,
// callbacks and hit test, and the display session. Nullptr (with the reason
// logged, and given in `failure` when there is one) when any of it fails.
Context* init(const Init_Options& options, Init_Failure* failure = nullptr);
// Destroys the window without waiting on the window system: a window that
// is already gone (another client destroyed it) ends as quickly as one that
// is not. Nothing without a window.
void destroy_window(Context& ctx);
// Shuts the layer down: session, input, finalizers, shortcuts, textures,
// renderer, window, SDL; then frees both contexts. A null context is fine.
void fini(Context* ctx);

}  // namespace qui_sdl
