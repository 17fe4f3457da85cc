/*
 * Takes screenshots of a screen region and turns a window into a dock, through whichever display
 * server the environment names. start() picks one of three function tables and runs its init; the
 * instance this yields stays in the context as an untyped pointer, which later calls hand back to
 * the same table until stop() ends it. The Wayland table runs an external program and decodes the
 * picture it prints, while the X11 table calls libX11 through pointers resolved at run time. A
 * screenshot that fails comes back as nullopt.
 */
#include "qui/session/session.hpp"

#include "qio/process.hpp"
#include "qio/qio.hpp"
#include "qio/stream.hpp"
#include "qts/log.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <memory>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qui_session {
namespace {

// --- null ------------------------------------------------------------------------

std::optional<void*> null_init(Context&) { return std::optional<void*>(nullptr); }
// stop() skips fini for a null instance, and null_init yields exactly that: a successful start
// whose pointer is null, as opposed to nullopt, which means that init failed.
void null_fini(void*) {}
std::optional<std::vector<uint8_t>> null_screenshot(void*, std::array<int64_t, 2>, std::array<int64_t, 2>) {
    return std::nullopt;
}

// --- wayland ---------------------------------------------------------------------

struct Wayland_Session {
    qio::Context* qio_ctx = nullptr;
    void* qam_ctx = nullptr;
};

// The caller owns the new object through the untyped pointer, and wayland_fini casts it back to
// delete it. A missing qio context does not fail the start; it makes each screenshot return
// nullopt instead.
std::optional<void*> wayland_init(Context& ctx) { return new Wayland_Session{ctx.qio_ctx, ctx.qam_ctx}; }
void wayland_fini(void* instance) { delete static_cast<Wayland_Session*>(instance); }

std::optional<std::vector<uint8_t>> wayland_screenshot(void* instance, std::array<int64_t, 2> position,
                                                       std::array<int64_t, 2> dimensions) {
    auto* s = static_cast<Wayland_Session*>(instance);
    if (!s || !s->qio_ctx || dimensions[0] <= 0 || dimensions[1] <= 0) return std::nullopt;
    const std::vector<std::string> command = wayland_capture_command(position, dimensions);
    std::optional<qio::Process*> p = qio::process_spawn(*s->qio_ctx, command, {},
                                                        {qio::Process_Flag::INHERIT_ENVIRONMENT,
                                                         qio::Process_Flag::DISCARD_ERROR});
    if (!p || !*p) return std::nullopt;
    std::optional<std::vector<uint8_t>> out;
    // The output is read to its end before the join: a child that fills the pipe blocks until
    // somebody reads, so joining first could wait for ever. The join also runs when reading or
    // decoding failed. Decoding demands the requested size, so a picture of other dimensions gives
    // nullopt.
    if (qio::Stream* stdout_stream = qio::process_stdout(*p)) {
        if (std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(*stdout_stream))
            out = decode_ppm(*bytes, dimensions[0], dimensions[1]);
    }
    qio::process_join(*p);
    return out;
}

// --- x11 -------------------------------------------------------------------------

struct X11_Session {
    Status (*init_threads)() = nullptr;
    Display* (*open_display)(const char*) = nullptr;
    int (*close_display)(Display*) = nullptr;
    XImage* (*get_image)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    int (*destroy_image)(XImage*) = nullptr;
    Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
    int (*change_property)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
    // Beyond the seven above: the screen's size for clamping, and an error
    // handler so that a failed request is reported instead of ending the
    // process.
    XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
    int (*default_screen)(Display*) = nullptr;
    Window (*root_window)(Display*, int) = nullptr;
    int (*display_width)(Display*, int) = nullptr;
    int (*display_height)(Display*, int) = nullptr;
    void* lib = nullptr;
    Display* display = nullptr;
};

// Set by the error handler while a request of ours is in flight.
thread_local int g_x_error = 0;
int record_x_error(Display*, XErrorEvent* e) {
    // Zero means "no error" to x11_screenshot, so an event carrying code 0 is stored as -1.
    g_x_error = e->error_code ? e->error_code : -1;
    return 0;
}

// Looks up one symbol and stores it with the slot's own function type, so the slot's declaration
// must match the real signature; nothing checks that here.
template <class F>
bool link(void* lib, F& slot, const char* name) {
    slot = reinterpret_cast<F>(dlsym(lib, name));
    if (!slot) qts::log_error("Failed to link '{}'", name);
    return slot != nullptr;
}

std::optional<void*> x11_init(Context&) {
    auto s = std::make_unique<X11_Session>();
    // The versioned name: the unversioned one exists only with the
    // development package.
    s->lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!s->lib) return std::nullopt;
    // The chain stops at the first symbol that is missing, so the log names that one only. All
    // twelve are required: later code calls the pointers without testing them.
    const bool linked = link(s->lib, s->init_threads, "XInitThreads") && link(s->lib, s->open_display, "XOpenDisplay") &&
                        link(s->lib, s->close_display, "XCloseDisplay") && link(s->lib, s->get_image, "XGetImage") &&
                        link(s->lib, s->destroy_image, "XDestroyImage") &&
                        link(s->lib, s->intern_atom, "XInternAtom") &&
                        link(s->lib, s->change_property, "XChangeProperty") &&
                        link(s->lib, s->set_error_handler, "XSetErrorHandler") &&
                        link(s->lib, s->default_screen, "XDefaultScreen") &&
                        link(s->lib, s->root_window, "XRootWindow") &&
                        link(s->lib, s->display_width, "XDisplayWidth") &&
                        link(s->lib, s->display_height, "XDisplayHeight");
    if (!linked) {
        // X11_Session has no destructor that unloads the library, so each failing path after
        // dlopen closes it by hand; the unique_ptr frees just the struct.
        dlclose(s->lib);
        return std::nullopt;
    }
    // Xlib wants XInitThreads ahead of its other calls, so it comes before the display is opened.
    // The null name makes XOpenDisplay use the DISPLAY variable.
    s->init_threads();
    s->display = s->open_display(nullptr);
    if (!s->display) {
        qts::log_error("Could not open X11 display");
        dlclose(s->lib);
        return std::nullopt;
    }
    return s.release();
}

void x11_fini(void* instance) {
    auto* s = static_cast<X11_Session*>(instance);
    if (!s) return;
    if (s->lib) {
        // The display goes first, because close_display itself lives in the library that the next
        // line unloads.
        if (s->display) s->close_display(s->display);
        dlclose(s->lib);
    }
    delete s;
}

std::optional<std::vector<uint8_t>> x11_screenshot(void* instance, std::array<int64_t, 2> position,
                                                   std::array<int64_t, 2> dimensions) {
    auto* s = static_cast<X11_Session*>(instance);
    if (!s || !s->display) return std::nullopt;
    const int64_t w = dimensions[0], h = dimensions[1];
    // The cap bounds the result at 32768 * 32768 * 4 bytes, which is 4 GiB.
    if (w <= 0 || h <= 0 || w > 32768 || h > 32768) return std::nullopt;
    const int screen = s->default_screen(s->display);
    const int64_t sw = s->display_width(s->display, screen), sh = s->display_height(s->display, screen);
    // The part of the region on the screen; the rest of the result stays 0.
    const int64_t x0 = std::clamp<int64_t>(position[0], 0, sw), y0 = std::clamp<int64_t>(position[1], 0, sh);
    // XGetImage answers a rectangle reaching outside the screen with an error, so both corners are
    // clamped and only the overlap is requested.
    const int64_t x1 = std::clamp<int64_t>(position[0] + w, 0, sw), y1 = std::clamp<int64_t>(position[1] + h, 0, sh);
    std::vector<uint8_t> out(size_t(w * h * 4), 0);
    // A region wholly off the screen is no failure: it gives a picture of the full requested size,
    // all zeros.
    if (x1 <= x0 || y1 <= y0) return out;

    // The code of an earlier failure would otherwise still be there. XGetImage waits for the
    // server's reply, so its error reaches the handler before it returns and the previous handler
    // can be restored right after.
    g_x_error = 0;
    XErrorHandler previous = s->set_error_handler(record_x_error);
    XImage* image = s->get_image(s->display, s->root_window(s->display, screen), int(x0), int(y0),
                                 unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    s->set_error_handler(previous);
    if (!image || g_x_error != 0) {
        if (image) s->destroy_image(image);
        qts::log_error("Screen capture failed (X error {})", g_x_error);
        return std::nullopt;
    }
    // Only 32-bit pixels are copied as they stand.
    const bool usable = image->bits_per_pixel == 32 && image->data && image->bytes_per_line >= (x1 - x0) * 4 &&
                        image->height >= y1 - y0;
    if (!usable) {
        qts::log_error("Screen capture in an unsupported pixel format ({} bits per pixel)", image->bits_per_pixel);
        s->destroy_image(image);
        return std::nullopt;
    }
    // Rows are copied singly because the image's stride may exceed its visible width and the
    // result may be wider than the overlap. A region 100 wide at x = -10 gives x0 = 0 and x1 = 90:
    // 90 pixels, or 360 bytes, per row, placed 10 pixels (40 bytes) into each result row.
    for (int64_t row = 0; row < y1 - y0; ++row)
        std::memcpy(out.data() + size_t(((y0 - position[1] + row) * w + (x0 - position[0])) * 4),
                    image->data + size_t(row * image->bytes_per_line), size_t((x1 - x0) * 4));
    s->destroy_image(image);
    return out;
}

void x11_dock(void* instance, uint64_t native_window) {
    auto* s = static_cast<X11_Session*>(instance);
    if (!s || !s->display) return;
    // False lets the server create an atom that does not exist yet, so these lookups don't depend
    // on a window manager having made it.
    const Atom type = s->intern_atom(s->display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = s->intern_atom(s->display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    const Atom hints = s->intern_atom(s->display, "_MOTIF_WM_HINTS", False);
    // Xlib takes property data of format 32 as an array of long, even where long has 64 bits, so
    // int32_t elements would be misread there.
    const long dock_value[1] = {long(dock)};
    s->change_property(s->display, Window(native_window), type, XA_ATOM, 32, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(dock_value), 1);
    const long motif[5] = {2, 0, 0, 0, 0};  // decorations field valid, no decorations
    s->change_property(s->display, Window(native_window), hints, hints, 32, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(motif), 5);
}

// The view points into the process environment rather than at a copy, so it must be used before
// that variable is changed.
std::optional<std::string_view> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string_view(v);
}

}  // namespace

// The fields are positional: name, init, fini, screenshot, dock. The null dock entries make dock()
// do nothing. screenshot() recognises the null backend by this object's address, so a copy of the
// table would not do.
const Backend BACKEND_NULL = {"null", null_init, null_fini, null_screenshot, nullptr};
const Backend BACKEND_WAYLAND = {"wayland", wayland_init, wayland_fini, wayland_screenshot, nullptr};
const Backend BACKEND_X11 = {"x11", x11_init, x11_fini, x11_screenshot, x11_dock};

const Backend* choose_backend(std::optional<std::string_view> xdg_session_type, std::optional<std::string_view> display,
                              std::optional<std::string_view> wayland_display) {
    // The comparison is exact, so "Wayland" with a capital gives the null backend. With "tty" and
    // both display variables set, X11 wins because DISPLAY is tested first.
    if (xdg_session_type && !xdg_session_type->empty() && *xdg_session_type != "tty") {
        if (*xdg_session_type == "wayland") return &BACKEND_WAYLAND;
        if (*xdg_session_type == "x11") return &BACKEND_X11;
        return &BACKEND_NULL;
    }
    if (display && !display->empty()) return &BACKEND_X11;
    if (wayland_display && !wayland_display->empty()) return &BACKEND_WAYLAND;
    return nullptr;
}

void start(Context& ctx) {
    const Backend* b = choose_backend(env("XDG_SESSION_TYPE"), env("DISPLAY"), env("WAYLAND_DISPLAY"));
    if (!b) {
        qts::log_error("No display server detected");
        return;
    }
    ctx.backend = b;
    // The old instance is overwritten without fini, so a second start() needs a stop() before it.
    if (std::optional<void*> instance = b->init(ctx)) {
        ctx.instance = *instance;
        qts::log_info("Using '{}' session type", b->name);
    } else {
        ctx.instance = nullptr;
    }
}

void stop(Context& ctx) {
    if (ctx.backend && ctx.instance) ctx.backend->fini(ctx.instance);
    ctx.instance = nullptr;
    ctx.backend = nullptr;
}

std::optional<std::vector<uint8_t>> screenshot(Context& ctx, std::array<int64_t, 2> position,
                                               std::array<int64_t, 2> dimensions) {
    if (!ctx.backend) return std::nullopt;
    // The null backend has no instance to need.
    if (!ctx.instance && ctx.backend != &BACKEND_NULL) return std::nullopt;
    return ctx.backend->screenshot(ctx.instance, position, dimensions);
}

void dock(Context& ctx, uint64_t native_window) {
    if (ctx.backend && ctx.instance && ctx.backend->dock) ctx.backend->dock(ctx.instance, native_window);
}

std::vector<std::string> wayland_capture_command(std::array<int64_t, 2> position, std::array<int64_t, 2> dimensions) {
    // The geometry is a single argument although it contains a space: position 10,20 and size 300
    // by 200 give "10,20 300x200".
    return {"grim",
            "-g",
            fmt::format("{},{} {}x{}", position[0], position[1], dimensions[0], dimensions[1]),
            "-t",
            "ppm",
            "-"};
}

std::optional<std::vector<uint8_t>> decode_ppm(std::span<const uint8_t> bytes, int64_t width, int64_t height) {
    size_t i = 0;
    // Skips white space and comments running from '#' to the end of the line, in any mixture, as
    // they may stand between the header's numbers.
    auto skip_space = [&] {
        for (;;) {
            while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
            if (i < bytes.size() && bytes[i] == '#') {
                while (i < bytes.size() && bytes[i] != '\n') ++i;
                continue;
            }
            return;
        }
    };
    // Reads at most nine digits, so the value stays below 1000000000 and cannot overflow. It gives
    // -1 when no digit follows.
    auto number = [&]() -> int64_t {
        skip_space();
        int64_t v = 0;
        size_t digits = 0;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && digits < 9) v = v * 10 + (bytes[i++] - '0'), ++digits;
        return digits ? v : -1;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return std::nullopt;
    i = 2;
    const int64_t w = number(), h = number(), maxval = number();
    if (w != width || h != height || maxval != 255 || i >= bytes.size()) return std::nullopt;
    // Exactly one byte is skipped, since the first pixel byte may itself look like white space.
    // For "P6\n2 1\n255\n" the pixels start at index 11; a 2 by 1 picture needs 6 bytes from there
    // and yields 8. Bytes after the last pixel are ignored.
    ++i;  // the single white-space byte before the pixels
    if (bytes.size() - i < size_t(w * h * 3)) return std::nullopt;
    std::vector<uint8_t> out(size_t(w * h * 4));
    for (int64_t p = 0; p < w * h; ++p) {
        out[size_t(p) * 4 + 0] = bytes[i + size_t(p) * 3 + 0];
        out[size_t(p) * 4 + 1] = bytes[i + size_t(p) * 3 + 1];
        out[size_t(p) * 4 + 2] = bytes[i + size_t(p) * 3 + 2];
        out[size_t(p) * 4 + 3] = 255;
    }
    return out;
}

}  // namespace qui_session
