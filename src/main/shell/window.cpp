#include "main/shell/window.hpp"

#include "main/shell/app.hpp"
#include "main/shell/callbacks.hpp"
#include "main/shell/x_connection.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qse/fatal.hpp"
#include "qts/log.hpp"
#include "qui/renderer/image.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <dlfcn.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace pyrelith {
namespace {

std::string_view env(const qio::Environment& environment, std::string_view name) {
    auto it = environment.find(name);
    return it == environment.end() ? std::string_view{} : std::string_view(it->second);
}

// Xlib must be told before any other call that threads will share the
// display: the splash thread draws while the main thread compiles.
void init_x_threads() {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!x11) return;
    using Proc = int (*)();
    if (auto proc = reinterpret_cast<Proc>(dlsym(x11, "XInitThreads"))) proc();
    // Kept loaded: SDL uses the same library.
}

void GLAPIENTRY on_gl_message(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                              const void*) {
    // The shader compiler's messages are only logged: a program that fails
    // to build is caught by its build status, and warnings (reported only
    // when the driver compiles, so only with a cold shader cache) must not
    // end a run.
    if (source == GL_DEBUG_SOURCE_SHADER_COMPILER) {
        qts::log_warn("GL shader compiler: {}", message);
        return;
    }
    if (type != GL_DEBUG_TYPE_ERROR && severity != GL_DEBUG_SEVERITY_HIGH) return;
    // Without its window the default framebuffer fails: the shut-down is on its way.
    if (x_window_lost()) {
        qts::log_warn("GL error after the window was lost: {}", message);
        return;
    }
    qse::fatal("GL error: {}", message);
}

bool set_hint(const char* name, const char* value) {
    return SDL_SetHintWithPriority(name, value, SDL_HINT_OVERRIDE) == SDL_TRUE;
}

}  // namespace

std::array<int32_t, 4> first_window_rect(std::array<int32_t, 4> usable, int32_t width, int32_t height) {
    const auto side = [](int32_t room, int32_t wanted, int32_t least) {
        if (room <= 0 || wanted <= room) return std::max(wanted, least);
        return std::max(static_cast<int32_t>(int64_t(room) * 9 / 10), least);
    };
    const int32_t w = side(usable[2], width, qui_sdl::min_window_width);
    const int32_t h = side(usable[3], height, qui_sdl::min_window_height);
    const auto place = [](int32_t at, int32_t room, int32_t size) {
        return room > size ? static_cast<int32_t>(at + (int64_t(room) - size) / 2) : at;
    };
    return {place(usable[0], usable[2], w), place(usable[1], usable[3], h), w, h};
}

bool mostly_on_screens(std::array<int32_t, 4> rect, std::span<const std::array<int32_t, 4>> screens) {
    if (rect[2] <= 0 || rect[3] <= 0) return false;
    const int64_t x0 = rect[0], y0 = rect[1], x1 = x0 + rect[2], y1 = y0 + rect[3];
    // The screens' edges inside the window cut it into cells; a cell is on
    // a screen or not as a whole.
    std::vector<int64_t> xs{x0, x1}, ys{y0, y1};
    for (const auto& s : screens) {
        if (s[2] <= 0 || s[3] <= 0) continue;
        for (const int64_t x : {int64_t(s[0]), int64_t(s[0]) + s[2]}) xs.push_back(std::clamp(x, x0, x1));
        for (const int64_t y : {int64_t(s[1]), int64_t(s[1]) + s[3]}) ys.push_back(std::clamp(y, y0, y1));
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    int64_t covered = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i)
        for (size_t j = 0; j + 1 < ys.size(); ++j) {
            const int64_t cx = xs[i], cy = ys[j];
            for (const auto& s : screens)
                if (s[2] > 0 && s[3] > 0 && cx >= s[0] && cx < int64_t(s[0]) + s[2] && cy >= s[1] &&
                    cy < int64_t(s[1]) + s[3]) {
                    covered += (xs[i + 1] - cx) * (ys[j + 1] - cy);
                    break;
                }
        }
    return covered * 2 >= int64_t(rect[2]) * rect[3];
}

Display_Kind choose_display(const qio::Environment& environment, bool screenless) {
    const std::string_view type = env(environment, "XDG_SESSION_TYPE");
    const bool named = !env(environment, "DISPLAY").empty() || !env(environment, "WAYLAND_DISPLAY").empty() ||
                       type == "x11" || type == "wayland";
    if (named) return Display_Kind::Display;
    return screenless ? Display_Kind::Headless : Display_Kind::None;
}

Window_Opened start_window(App& app, const Window_Start& start, std::string* failure) {
    const auto fail = [&](std::string why) {
        qts::log_error("{}", why);
        if (failure) *failure = std::move(why);
    };
    if (start.display == Display_Kind::None) {
        fail(std::string(no_display_message));
        return Window_Opened::No;
    }
    if (start.display == Display_Kind::Headless) {
        // The session follows XDG_SESSION_TYPE: any name but a display
        // server's gives the "null" session.
        ::setenv("XDG_SESSION_TYPE", "headless", 1);
        set_hint(SDL_HINT_VIDEODRIVER, "offscreen");
    } else {
        init_x_threads();
        install_x_error_handlers(app);
    }
    set_hint("SDL_FRAMEBUFFER_ACCELERATION", "0");
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        fail(fmt::format("Failed to initialize SDL: {}", SDL_GetError()));
        return Window_Opened::No;
    }
    const char* hints[] = {"SDL_BORDERLESS_WINDOWED_STYLE", "SDL_BORDERLESS_RESIZABLE_STYLE", "SDL_MOUSE_TOUCH_EVENTS",
                           "SDL_MOUSE_FOCUS_CLICKTHROUGH", "SDL_VIDEO_EGL_ALLOW_TRANSPARENCY"};
    for (const char* h : hints)
        if (!set_hint(h, "1")) {
            fail(fmt::format("SDL refused the hint {}", h));
            SDL_Quit();
            return Window_Opened::No;
        }
    int flags = SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG;
    if (start.debug_context) flags |= SDL_GL_CONTEXT_DEBUG_FLAG;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, flags);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_NO_ERROR, start.debug_context ? 0 : 1);

    qui_sdl::Init_Options o;
    o.title = "Pyrelith";
    o.width = default_window_width;
    o.height = default_window_height;
    // On the first display (where SDL centres it), inside the part panels
    // leave free, so its caption and buttons are on screen.
    std::optional<std::array<int32_t, 4>> placed;
    if (SDL_Rect usable{}; SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        placed = first_window_rect({usable.x, usable.y, usable.w, usable.h}, o.width, o.height);
        o.width = (*placed)[2];
        o.height = (*placed)[3];
    }
    o.renderer_backend = "gl";
    o.borderless = true;
    o.hidden = true;
    o.qts_ctx = &app.services.tasks;
    o.qio_ctx = &app.services.files;
    o.qam_ctx = &app.services.assets;
    o.user_data = &app;
    qui_sdl::Init_Failure init_failure = qui_sdl::Init_Failure::None;
    qui_sdl::Context* window = qui_sdl::init(o, &init_failure);
    // The toolkit has shut SDL down on failure; the reference taken here is
    // released with it.
    if (!window) {
        if (init_failure == qui_sdl::Init_Failure::Gl_Context) return Window_Opened::Driver_Refused_Context;
        if (failure) *failure = "The window or its renderer could not be made (the log says why)";
        return Window_Opened::No;
    }
    app.gpu.window_ctx = window;
    // Still hidden: it appears where it belongs.
    if (placed) qui_sdl::place_hidden_window(*window, *placed);
    if (start.display == Display_Kind::Display) watch_x_window(qui_sdl::native_window(*window));

    if (start.debug_context) {
        glEnable(GL_DEBUG_OUTPUT);
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(on_gl_message, nullptr);
    }
    set_swap_interval(swap_interval(app.preferences));
    // Without a screen nobody sees the profiler or the viewport's timings,
    // so a headless run records nothing. Its GPU timestamps were not only
    // wasted: on llvmpipe a timestamp query between compute passes opens a
    // drawing scene, which now and then dereferenced a null pointer inside
    // the driver while a command-line export simulated.
    if (!quorvax_profiler::g_state.initialised) {
        uint32_t flags = quorvax_profiler::flag_bit(quorvax_profiler::DEBUG_GROUPS);
        if (start.display != Display_Kind::Headless) flags |= quorvax_profiler::flag_bit(quorvax_profiler::RECORDING);
        quorvax_profiler::init(flags);
    }
    qts::log_info("Content scale: {}", 1);
    return Window_Opened::Yes;
}

std::string refused_context_shortfall(const Window_Start& start) {
    // SDL forgot its hints when it shut down.
    if (start.display == Display_Kind::Headless) set_hint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return pyrelith_simulator::no_gl_context_message(SDL_GetError());
    std::string message;
    SDL_Window* window = SDL_CreateWindow("Pyrelith", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16, 16,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = nullptr;
    if (window) {
        // Asked for core 3.2, a driver makes the newest core version it has;
        // one without core profiles makes its default kind (compatibility).
        for (const bool core : {true, false}) {
            SDL_GL_ResetAttributes();
            if (core) {
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
            }
            if ((context = SDL_GL_CreateContext(window))) break;
        }
    }
    if (context && SDL_GL_MakeCurrent(window, context) == 0) {
        const pyrelith_simulator::Driver_Capabilities caps = pyrelith_simulator::query_driver_capabilities();
        std::vector<std::string> missing = pyrelith_simulator::missing_driver_capabilities(caps);
        // Whatever this context says, the 4.5 core one was refused.
        if (std::find(missing.begin(), missing.end(), "OpenGL 4.5") == missing.end())
            missing.insert(missing.begin(), "OpenGL 4.5");
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        message = pyrelith_simulator::missing_driver_capabilities_message(missing, renderer ? renderer : "", caps);
        SDL_GL_MakeCurrent(window, nullptr);
    } else {
        message = pyrelith_simulator::no_gl_context_message(SDL_GetError());
    }
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return message;
}

void set_window_icon(qui_sdl::Context& window, std::span<const uint8_t> png) {
    std::optional<qui_renderer::Image> icon =
        qui_renderer::decode_image_from_data(window.ui->renderer, png);
    if (!icon) return;
    if (icon->channels == qui_renderer::Channel_Kind::RGBA && icon->width > 0 && icon->height > 0) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint8_t*>(icon->data.data()), icon->width, icon->height, 32, icon->width * 4,
            SDL_PIXELFORMAT_ABGR8888);
        if (surface) {
            SDL_SetWindowIcon(static_cast<SDL_Window*>(window.window), surface);
            SDL_FreeSurface(surface);
        }
    }
    qui_renderer::destroy_image(*icon);
}

std::optional<int> set_swap_interval(int interval, Swap_Interval_Call call) {
    if (!call) call = SDL_GL_SetSwapInterval;
    if (call(interval) == 0) return interval;
    if (interval == -1 && call(1) == 0) {
        qts::log_info("Adaptive vsync is not supported; using vsync");
        return 1;
    }
    // A driver without the control (llvmpipe on an X server has none) is a
    // fact of the machine, not a fault: said once however often it is asked.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        qts::log_info("The swap interval could not be set to {}: the driver keeps its own",
                      interval == -1 ? "-1 (adaptive vsync) nor 1 (vsync)" : std::to_string(interval));
    return std::nullopt;
}

bool confirm_integrated_graphics() {
    auto text = [](GLenum name) {
        const auto* s = reinterpret_cast<const char*>(glGetString(name));
        return std::string_view(s ? s : "");
    };
    if (!is_integrated_graphics(text(GL_VENDOR), text(GL_RENDERER))) return true;
    return qui_sdl::message_box("Pyrelith - Integrated Graphics Card Detected",
                                "We have detected that you are using Intel integrated graphics.\n"
                                "This may cause the program to crash, be unresponsive or not work at all.\n"
                                "Do you want to continue?",
                                qui_sdl::Message_Box_Kind::Yes_No, false) != qui_sdl::Message_Box_Button::No;
}

}  // namespace pyrelith
