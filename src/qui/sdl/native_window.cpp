// Kept apart: the window-system header defines macros (None, Status) that
// clash with the toolkit's names.
#include "qts/log.hpp"
#include "qui/sdl/sdl_platform.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <dlfcn.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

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

// The few Xlib calls asked of the server directly, from the library SDL
// loads at run time (the program does not link it).
struct Xlib {
    Status (*get_geometry)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*) =
        nullptr;
    Bool (*translate_coordinates)(Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
    Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
    int (*get_window_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                               unsigned long*, unsigned char**) = nullptr;
    int (*free_data)(void*) = nullptr;
    int (*sync)(Display*, Bool) = nullptr;
    XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
    Bool (*query_extension)(Display*, const char*, int*, int*, int*) = nullptr;
    int (*put_back_event)(Display*, XEvent*) = nullptr;
    bool ok = false;
};

const Xlib& xlib() {
    static const Xlib x = [] {
        Xlib l;
        // Kept loaded: SDL holds the same library.
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return l;
        const auto find = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
            return slot != nullptr;
        };
        l.ok = find(l.get_geometry, "XGetGeometry") && find(l.translate_coordinates, "XTranslateCoordinates") &&
               find(l.intern_atom, "XInternAtom") && find(l.get_window_property, "XGetWindowProperty") &&
               find(l.free_data, "XFree") && find(l.sync, "XSync") &&
               find(l.set_error_handler, "XSetErrorHandler") && find(l.query_extension, "XQueryExtension") &&
               find(l.put_back_event, "XPutBackEvent");
        return l;
    }();
    return x;
}

struct X_Window {
    Display* display = nullptr;
    Window window = 0;
};

std::optional<X_Window> x_window_of(const Context& ctx) {
    auto* w = static_cast<SDL_Window*>(ctx.window);
    if (!w || !xlib().ok) return std::nullopt;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return std::nullopt;
    return X_Window{info.info.x11.display, info.info.x11.window};
}

// The window's place and size on the screen: its corner in root
// coordinates, whatever it was reparented into.
std::optional<std::array<int32_t, 4>> root_geometry(const X_Window& x) {
    const Xlib& l = xlib();
    Window root = 0, child = 0;
    int at_x = 0, at_y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!l.get_geometry(x.display, x.window, &root, &at_x, &at_y, &w, &h, &border, &depth)) return std::nullopt;
    if (!l.translate_coordinates(x.display, x.window, root, 0, 0, &at_x, &at_y, &child)) return std::nullopt;
    return std::array<int32_t, 4>{at_x, at_y, int32_t(w), int32_t(h)};
}

// The left and top of the frame a window manager says it put around the
// window; zeros without one, or for values no frame has.
std::array<int32_t, 2> frame_left_top(const X_Window& x) {
    const Xlib& l = xlib();
    const Atom extents = l.intern_atom(x.display, "_NET_FRAME_EXTENTS", True);
    if (extents == 0) return {0, 0};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::array<int32_t, 2> out{0, 0};
    if (l.get_window_property(x.display, x.window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                              &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 4) {
        // Format 32 comes as longs: left, right, top, bottom.
        const auto* v = reinterpret_cast<const long*>(data);
        constexpr long most = 4096;
        if (v[0] >= 0 && v[0] <= most && v[2] >= 0 && v[2] <= most) out = {int32_t(v[0]), int32_t(v[2])};
    }
    if (data) l.free_data(data);
    return out;
}

// The 32-bit items of a window's property of that type (at most `most`);
// empty when it has none. Format 32 comes as longs.
std::vector<unsigned long> property_items(Display* d, Window w, Atom property, Atom type, long most) {
    const Xlib& l = xlib();
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (l.get_window_property(d, w, property, 0, most, False, type, &got, &format, &count, &after, &data) ==
            Success &&
        data && got == type && format == 32) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        out.assign(v, v + count);
    }
    if (data) l.free_data(data);
    return out;
}

// Requests on a window that may be gone fail quietly: the error is noted
// here instead of reaching the program's handler. Start-up is over when it
// is used, so no other thread talks to the server meanwhile.
bool quiet_request_failed = false;
int note_quiet_error(Display*, XErrorEvent*) {
    quiet_request_failed = true;
    return 0;
}

}  // namespace

std::optional<std::array<int32_t, 4>> window_rect(const Context& ctx) {
    const std::optional<X_Window> x = x_window_of(ctx);
    if (!x) return std::nullopt;
    std::optional<std::array<int32_t, 4>> g = root_geometry(*x);
    if (!g) return std::nullopt;
    const std::array<int32_t, 2> frame = frame_left_top(*x);
    (*g)[0] -= frame[0];
    (*g)[1] -= frame[1];
    return g;
}

bool window_manager_maximizes(const Context& ctx) {
    const std::optional<X_Window> x = x_window_of(ctx);
    if (!x) return true;
    const Xlib& l = xlib();
    Display* d = x->display;
    Window root = 0;
    int at_x = 0, at_y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!l.get_geometry(d, x->window, &root, &at_x, &at_y, &w, &h, &border, &depth)) return false;
    const Atom check = l.intern_atom(d, "_NET_SUPPORTING_WM_CHECK", True);
    const Atom supported = l.intern_atom(d, "_NET_SUPPORTED", True);
    const Atom vertical = l.intern_atom(d, "_NET_WM_STATE_MAXIMIZED_VERT", True);
    const Atom horizontal = l.intern_atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", True);
    if (!check || !supported || !vertical || !horizontal) return false;
    const std::vector<unsigned long> named = property_items(d, root, check, XA_WINDOW, 1);
    if (named.size() != 1 || named[0] == 0) return false;
    l.sync(d, False);
    quiet_request_failed = false;
    const XErrorHandler before = l.set_error_handler(note_quiet_error);
    const std::vector<unsigned long> own = property_items(d, Window(named[0]), check, XA_WINDOW, 1);
    l.sync(d, False);
    l.set_error_handler(before);
    if (quiet_request_failed || own != named) return false;
    const std::vector<unsigned long> atoms = property_items(d, root, supported, XA_ATOM, 4096);
    const auto lists = [&](Atom a) { return std::find(atoms.begin(), atoms.end(), a) != atoms.end(); };
    return lists(vertical) && lists(horizontal);
}

bool window_manager_maximized(const Context& ctx) {
    const std::optional<X_Window> x = x_window_of(ctx);
    if (!x) return false;
    const Xlib& l = xlib();
    const Atom state = l.intern_atom(x->display, "_NET_WM_STATE", True);
    const Atom vertical = l.intern_atom(x->display, "_NET_WM_STATE_MAXIMIZED_VERT", True);
    const Atom horizontal = l.intern_atom(x->display, "_NET_WM_STATE_MAXIMIZED_HORZ", True);
    if (!state || !vertical || !horizontal) return false;
    const std::vector<unsigned long> atoms = property_items(x->display, x->window, state, XA_ATOM, 64);
    const auto has = [&](Atom a) { return std::find(atoms.begin(), atoms.end(), a) != atoms.end(); };
    return has(vertical) && has(horizontal);
}

std::array<int32_t, 2> place_hidden_window(Context& ctx, std::array<int32_t, 4> rect,
                                           std::chrono::milliseconds limit) {
    auto* w = static_cast<SDL_Window*>(ctx.window);
    if (!w) return {rect[2], rect[3]};
    SDL_SetWindowPosition(w, rect[0], rect[1]);
    SDL_SetWindowSize(w, rect[2], rect[3]);
    // The size SDL asked for, within the window's limits.
    int width = rect[2], height = rect[3];
    SDL_GetWindowSize(w, &width, &height);
    const std::optional<X_Window> x = x_window_of(ctx);
    if (!x) return {width, height};
    const std::array<int32_t, 4> wanted{rect[0], rect[1], width, height};
    // A window manager applies the request when it gets to it: a loaded
    // machine may take a while.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        xlib().sync(x->display, False);
        const std::optional<std::array<int32_t, 4>> g = root_geometry(*x);
        if (g == wanted) break;
        if (std::chrono::steady_clock::now() >= end) {
            qts::log_warn("The window was not moved to {}x{}+{}+{} in time (it is at {}x{}+{}+{})", wanted[2],
                          wanted[3], wanted[0], wanted[1], g ? (*g)[2] : 0, g ? (*g)[3] : 0, g ? (*g)[0] : 0,
                          g ? (*g)[1] : 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SDL_PumpEvents();
    return {width, height};
}

bool is_maximized(const Context& ctx) {
    auto* w = static_cast<SDL_Window*>(ctx.window);
    return ctx.filled_from || (w && (SDL_GetWindowFlags(w) & SDL_WINDOW_MAXIMIZED) != 0);
}

void maximize_window(Context& ctx) {
    auto* w = static_cast<SDL_Window*>(ctx.window);
    if (!w || is_maximized(ctx)) return;
    if (window_manager_maximizes(ctx)) {
        SDL_MaximizeWindow(w);
    } else {
        // Nothing would act on the request: SDL would only call the window
        // maximised. The program fills the area a maximised window takes.
        const std::optional<std::array<int32_t, 4>> normal = window_rect(ctx);
        const int display = SDL_GetWindowDisplayIndex(w);
        SDL_Rect area{};
        if (!normal || display < 0 || SDL_GetDisplayUsableBounds(display, &area) != 0 || area.w <= 0 ||
            area.h <= 0) {
            qts::log_warn("The window could not be maximised: {}", normal ? SDL_GetError() : "its place is unknown");
            return;
        }
        ctx.filled_from = normal;
        SDL_SetWindowPosition(w, area.x, area.y);
        SDL_SetWindowSize(w, area.w, area.h);
        // A display smaller than the window's least size keeps that size.
        int width = area.w, height = area.h;
        SDL_GetWindowSize(w, &width, &height);
        ctx.filled = {area.x, area.y, width, height};
    }
    ctx.maximized = is_maximized(ctx);
}

void restore_window(Context& ctx) {
    auto* w = static_cast<SDL_Window*>(ctx.window);
    if (!w) return;
    if (const std::optional<std::array<int32_t, 4>> normal = ctx.filled_from) {
        ctx.filled_from.reset();
        SDL_SetWindowPosition(w, (*normal)[0], (*normal)[1]);
        SDL_SetWindowSize(w, (*normal)[2], (*normal)[3]);
    } else {
        SDL_RestoreWindow(w);
    }
    ctx.maximized = is_maximized(ctx);
}

bool maximized_on_screen(Context& ctx) {
    if (ctx.filled_from) {
        const std::optional<std::array<int32_t, 4>> now = window_rect(ctx);
        if (now && *now != ctx.filled) {
            ctx.filled_from.reset();
            ctx.maximized = is_maximized(ctx);
        }
    }
    return is_maximized(ctx) || window_manager_maximized(ctx);
}

namespace {

// The server time of the last X11 button event, waiting for the SDL event
// SDL makes of it next (SDL hands the raw event to the filter first). SDL
// stamps its events when it takes them from the connection, once a frame:
// the server's times say when they happened. Filters run on the thread
// that pumps events, the main thread, as does the event pass.
bool pending_press = false;
uint32_t press_time_ms = 0;

// The server times of the moves SDL reports, by where each put the pointer:
// the core motion and crossing events come before SDL's event for them,
// XInput2's motion after it, so the event pass finds each move's time here
// when it takes SDL's event (`take_move_server_time`). Oldest first.
struct Move_Time {
    int32_t x = 0, y = 0;
    uint32_t ms = 0;
};
std::array<Move_Time, 64> move_times;
size_t move_first = 0, move_count = 0;

void note_move(double x, double y, unsigned long ms) {
    if (move_count == move_times.size()) {
        move_first = (move_first + 1) % move_times.size();
        --move_count;
    }
    // Whole pixels as SDL makes them of XInput2's fractions: cut, not rounded.
    move_times[(move_first + move_count++) % move_times.size()] = {int32_t(x), int32_t(y), uint32_t(ms)};
}

// The XInput extension's opcode on this connection (-1 without it), asked
// once: a generic event of another extension holds other data.
int xinput_opcode(Display* display) {
    static int opcode = -2;
    if (opcode == -2) {
        int event = 0, error = 0;
        opcode = -1;
        if (display && xlib().ok && !xlib().query_extension(display, "XInputExtension", &opcode, &event, &error))
            opcode = -1;
    }
    return opcode;
}

int stamp_filter(void*, SDL_Event* e) {
    if (e->type == SDL_SYSWMEVENT) {
        const SDL_SysWMmsg* m = e->syswm.msg;
        pending_press = false;
        if (m && m->subsystem == SDL_SYSWM_X11) {
            const XEvent& x = m->msg.x11.event;
            if (x.type == ButtonPress || x.type == ButtonRelease) {
                // Buttons 4 to 7 are wheel steps, which SDL makes no button events of.
                const unsigned button = x.xbutton.button;
                if (button <= 3 || button >= 8) {
                    press_time_ms = uint32_t(x.xbutton.time);
                    pending_press = true;
                }
            } else if (x.type == MotionNotify) {
                note_move(x.xmotion.x, x.xmotion.y, x.xmotion.time);
            } else if (x.type == EnterNotify) {
                note_move(x.xcrossing.x, x.xcrossing.y, x.xcrossing.time);
            } else if (x.type == GenericEvent && x.xcookie.evtype == XI_Motion && x.xcookie.data &&
                       x.xcookie.extension == xinput_opcode(x.xcookie.display)) {
                const auto* d = static_cast<const XIDeviceEvent*>(x.xcookie.data);
                note_move(d->event_x, d->event_y, d->time);
            }
        }
        // Passed on for event watches (tests wait on X's own reports); the
        // event pass skips them.
        return 1;
    }
    if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
        if (pending_press) e->button.timestamp = press_time_ms;
        pending_press = false;
    }
    return 1;
}

}  // namespace

std::optional<uint32_t> take_move_server_time(int32_t x, int32_t y) {
    for (size_t i = 0; i < move_count; ++i) {
        const Move_Time& t = move_times[(move_first + i) % move_times.size()];
        if (t.x != x || t.y != y) continue;
        // The moves before it were SDL's to merge or leave out.
        const uint32_t ms = t.ms;
        move_first = (move_first + i + 1) % move_times.size();
        move_count -= i + 1;
        return ms;
    }
    return std::nullopt;
}

void stamp_input_with_server_time() {
    SDL_SetEventFilter(stamp_filter, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void destroy_window(Context& ctx) {
    auto* w = static_cast<SDL_Window*>(ctx.window);
    if (!w) return;
    // SDL hides a shown window before it destroys it, and on X11 the hide
    // withdraws the window and then waits, without a bound, for the
    // server's unmap event. For a window another client destroyed that
    // event has come and gone (or SDL's look at whether the window is mapped
    // read attributes the failed request left unset), and the wait never
    // ends. An unmap event of the window at the head of the queue ends it at
    // once; where SDL does not wait, the event is dropped with the window.
    if (SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN) {
        if (const std::optional<X_Window> x = x_window_of(ctx)) {
            XEvent unmapped{};
            unmapped.xunmap.type = UnmapNotify;
            unmapped.xunmap.display = x->display;
            unmapped.xunmap.event = x->window;
            unmapped.xunmap.window = x->window;
            xlib().put_back_event(x->display, &unmapped);
        }
    }
    SDL_DestroyWindow(w);
    ctx.window = nullptr;
}

}  // namespace qui_sdl
