/*
 * Paints a procedural fire picture and shows it in a borderless SDL window from a second thread,
 * so the caller can go on working. `splash_init` makes the window, renderer and textures, captures
 * the desktop behind, and starts the thread last; from then until `splash_fini` has joined it, the
 * drawing is the thread's. Each pass of `animate` paints a picture in memory, uploads it and
 * layers it between the capture and the foreground. The two sides share only atomics and the mutex
 * with its condition variable. `g_open_splash` lets `close_open_splash` end the splash without
 * being handed it.
 */
#include "main/shell/splash.hpp"

#include "qts/log.hpp"
#include "qui/renderer/image.hpp"
#include "qui/session/session.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace pyrelith {
namespace {

// 640 x 440 pixels of four bytes, 1,126,400 in all. Both the decoder and `splash_init` compare
// against it, so an upload never reads past the end of the pixels.
constexpr size_t pixels_of_foreground = size_t(splash_width) * splash_foreground_height * 4;

// The splash between `splash_init` and `splash_fini`.
std::atomic<Splash*> g_open_splash{nullptr};

}  // namespace

// Works on the top 16 rows only and overwrites alpha there without reading it. An image narrower
// than 32 pixels, where the corners would overlap, or a buffer shorter than 16 rows is left
// untouched.
void round_top_corners(std::span<uint8_t> rgba, int32_t width) {
    constexpr int radius = 16;
    if (width < 2 * radius || rgba.size() < size_t(width) * radius * 4) return;
    for (int r = 0; r < radius; ++r) {
        const double dy = radius - (r + 0.5);
        for (int c = 0; c < radius; ++c) {
            // Distances run from pixel centres to the centre of each corner's circle. The right
            // corner is not mirrored: its column grows outward, so its distance grows with `c`
            // while the left one shrinks.
            const double dx_left = radius - (c + 0.5), dx_right = c + 0.5;
            const int columns[2] = {c, width - radius + c};
            const double dxs[2] = {dx_left, dx_right};
            for (int k = 0; k < 2; ++k) {
                // How far the pixel lies past the arc, clamped to 0..1 and then smoothed. The
                // outermost pixel is 15.5 off both ways, about 21.9 from the centre, which clamps
                // to 1 and gives alpha 0; well inside the arc it is 0 and alpha 255.
                const double d = std::min(std::max(std::sqrt(dxs[k] * dxs[k] + dy * dy) - radius + 0.5, 0.0), 1.0);
                const auto alpha = static_cast<uint8_t>((1 - d * d * (3 - 2 * d)) * 255);
                rgba[(size_t(r) * width + columns[k]) * 4 + 3] = alpha;
            }
        }
    }
}

namespace {

// Blends a soft disc of colour `c` into the picture: `additive` for flames
// (light adds up), else over what is below (smoke hides it).
void soft_disc(std::span<uint8_t> rgba, double cx, double cy, double r, const double (&c)[3], double opacity,
               bool additive) {
    constexpr int32_t w = splash_width, h = splash_frame_height;
    // The disc's bounding box cut to the picture. A disc wholly outside leaves an empty range, as
    // smoke does once it has risen past the top edge.
    const int32_t x0 = std::max(0, int32_t(cx - r)), x1 = std::min(w - 1, int32_t(cx + r));
    const int32_t y0 = std::max(0, int32_t(cy - r)), y1 = std::min(h - 1, int32_t(cy + r));
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
            if (d2 >= 1) continue;
            // Falls smoothly to nothing at the rim: at half the radius `d2` is 0.25 and the weight
            // 0.5625 of `opacity`.
            const double a = opacity * (1 - d2) * (1 - d2);
            uint8_t* p = rgba.data() + (size_t(y) * w + x) * 4;
            // Colour only; alpha keeps what the background pass wrote. The cap matters for
            // overlapping flames, whose sum would otherwise not fit a byte.
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(std::min(255.0, additive ? p[k] + c[k] * a : p[k] + (c[k] - p[k]) * a));
        }
}

}  // namespace

// Keeps no state between calls: the background pass rewrites every pixel, so the same time gives
// the same picture. A buffer too small for a whole frame is left as it is.
void draw_splash_frame(std::span<uint8_t> rgba, double t) {
    constexpr int32_t w = splash_width, h = splash_frame_height;
    if (rgba.size() < size_t(w) * h * 4) return;
    const double base = h - 34;
    // Night sky over dark ground, lit by the fire around its foot.
    const double flicker = 0.85 + 0.15 * std::sin(t * 11.0) * std::sin(t * 4.3);
    for (int32_t y = 0; y < h; ++y) {
        const double v = double(y) / (h - 1);
        for (int32_t x = 0; x < w; ++x) {
            // The glow is an ellipse about the fire's foot, 150 pixels to each side and 34 up and
            // down, fading to zero at its edge.
            const double gx = (x - w * 0.5) / 150.0, gy = (y - base) / 34.0;
            const double glow = std::max(0.0, 1 - std::sqrt(gx * gx + gy * gy)) * flicker;
            uint8_t* p = rgba.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(std::min(255.0, 12 + 22 * v + 170 * glow));
            p[1] = uint8_t(std::min(255.0, 15 + 12 * v + 70 * glow));
            p[2] = uint8_t(std::min(255.0, 24 + 2 * v + 14 * glow));
            p[3] = 255;
        }
    }
    // Smoke: slow puffs that rise from the flames' tips, grow, drift with the
    // wind and thin out.
    constexpr int smoke = 16;
    for (int i = 0; i < smoke; ++i) {
        // Each puff lives 1 / 0.22, about 4.5 seconds, and the sixteen are spread evenly over that
        // time, so some are always at every height.
        const double phase = std::fmod(t * 0.22 + double(i) / smoke, 1.0);
        const double cx = w * 0.5 + std::sin(i * 2.3 + t * 0.7 + phase * 4.0) * (6 + 30 * phase) + 70 * phase * phase;
        const double cy = base - 70 - phase * (h - 90);
        const double shade = 120 + 40 * std::sin(i * 1.7);
        const double c[3] = {shade, shade * 0.96, shade * 0.92};
        // Zero at both ends of the phase, so a puff's jump from the top back to the flames is not
        // seen. It fades in over the first eighth of its life.
        const double opacity = 0.6 * std::pow(1 - phase, 1.2) * std::min(1.0, phase * 8);
        soft_disc(rgba, cx, cy, 22 + 70 * phase, c, opacity, false);
    }
    // Flames: short-lived bright tongues that cool from yellow to orange.
    constexpr int flames = 12;
    for (int i = 0; i < flames; ++i) {
        // A tongue lasts about 0.7 seconds. It starts at its brightest and shrinks from a radius
        // of 30 to 12 while it fades out.
        const double phase = std::fmod(t * 1.4 + double(i) / flames + 0.37 * i, 1.0);
        const double cx = w * 0.5 + std::sin(i * 3.1 + t * 3.0) * 18 * (1 - phase) + (i % 3 - 1) * 14;
        const double cy = base - 6 - phase * 95;
        const double c[3] = {255, 210 - 120 * phase, 110 - 90 * phase};
        soft_disc(rgba, cx, cy, 30 * (1 - 0.6 * phase), c, 0.75 * (1 - phase), true);
    }
    // Has to come last: the background pass sets every alpha to 255 and would undo the corners.
    round_top_corners(rgba, w);
}

namespace {

// Composes one frame from back to front. The capture goes first so that it shows through the
// transparent corners of the animation. Frames are composed even before the window is asked for;
// they just never reach the screen.
void draw(Splash& s, double seconds) {
    const double progress = s.progress.progress.load();
    const bool present = s.progress.present.load();
    SDL_Rect viewport{};
    SDL_RenderGetViewport(s.renderer, &viewport);
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 0);
    SDL_RenderClear(s.renderer);
    SDL_RenderCopy(s.renderer, s.desktop, nullptr, nullptr);
    draw_splash_frame(s.frame_pixels, seconds);
    SDL_UpdateTexture(s.background, nullptr, s.frame_pixels.data(), splash_width * 4);
    const SDL_Rect frame{0, 0, splash_width, splash_frame_height};
    SDL_RenderCopy(s.renderer, s.background, nullptr, &frame);
    if (s.foreground) SDL_RenderCopy(s.renderer, s.foreground, nullptr, nullptr);
    const SDL_Rect track{0, splash_frame_height, viewport.w, 5};
    SDL_SetRenderDrawColor(s.renderer, 26, 27, 28, 255);
    SDL_RenderFillRect(s.renderer, &track);
    // One pixel high, along the top row of the five-pixel track: a progress of 0.25 in a 640-pixel
    // window gives 160 pixels.
    const SDL_Rect bar{0, splash_frame_height, static_cast<int>(progress * viewport.w), 1};
    SDL_SetRenderDrawColor(s.renderer, 0, 125, 215, 255);
    SDL_RenderFillRect(s.renderer, &bar);
    if (present) {
        SDL_ShowWindow(s.window);
        // Presenting completes the drawing into the window's surface; only the update after it
        // brings that surface to the screen.
        SDL_RenderPresent(s.renderer);
        SDL_UpdateWindowSurface(s.window);
        s.shown.store(true);
    }
}

// 30 frames a second; behind schedule, it catches up by at most 15 ms.
void animate(Splash* s) {
    using clock = std::chrono::steady_clock;
    constexpr auto period = std::chrono::microseconds(33'333);
    const clock::time_point start = clock::now();
    clock::time_point next = start;
    for (;;) {
        const clock::time_point now = clock::now();
        // `next` is when the last frame was due to end, so the time spent drawing comes off the
        // wait: 5 ms of drawing leaves about 28 ms to sleep.
        const auto wait = next - now + period;
        {
            // `quit` is checked under the lock even when there is no wait, so a thread running
            // late still stops. The lock is let go before drawing, so `splash_fini` need not wait
            // a frame to set the flag.
            std::unique_lock lock(s->mutex);
            if (wait > clock::duration::zero()) s->wake.wait_for(lock, wait, [s] { return s->quit.load(); });
            if (s->quit.load()) return;
        }
        draw(*s, std::chrono::duration<double>(now - start).count());
        // After a long stall the debt is cut to 15 ms. A frame 67 ms late is followed by a wait of
        // about 18 ms less its drawing time, not by a burst of frames without pause.
        next = now + std::max<clock::duration>(wait, -std::chrono::milliseconds(15));
    }
}

enum class Window_System { Unknown, Known, Unsupported };

// The native handle to dock the splash by. Unknown when the window manager
// tells nothing (the splash is then shown where it is, undocked);
// Unsupported when it names neither X11 nor Wayland or gives no handle.
Window_System native_handle(SDL_Window* window, uint64_t& handle) {
    SDL_SysWMinfo info;
    // SDL reads the version from the structure to know which layout the caller was built with, so
    // it must be filled in before the query.
    SDL_VERSION(&info.version);
    handle = 0;
    if (!SDL_GetWindowWMInfo(window, &info)) return Window_System::Unknown;
    if (info.subsystem == SDL_SYSWM_X11) handle = info.info.x11.window;
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    if (info.subsystem == SDL_SYSWM_WAYLAND) handle = reinterpret_cast<uintptr_t>(info.info.wl.egl_window);
#endif
    if (handle == 0) {
        qts::log_error("Unsupported WM");
        return Window_System::Unsupported;
    }
    return Window_System::Known;
}

}  // namespace

// Each failure after SDL has started goes through `splash_fini`, which copes with a half-made
// splash. A missing foreground is no failure, unlike a missing desktop or background texture.
bool splash_init(Splash& s, qui_session::Context* session) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    s.sdl_started = true;
    s.window = SDL_CreateWindow("Pyrelith", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, splash_width,
                                splash_height, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    uint64_t handle = 0;
    const Window_System system = s.window ? native_handle(s.window, handle) : Window_System::Unsupported;
    if (system == Window_System::Unsupported) {
        splash_fini(s);
        return false;
    }
    if (session && system == Window_System::Known) qui_session::dock(*session, handle);
    SDL_Surface* surface = SDL_GetWindowSurface(s.window);
    s.renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!s.renderer) {
        splash_fini(s);
        return false;
    }
    SDL_SetRenderDrawBlendMode(s.renderer, SDL_BLENDMODE_BLEND);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(s.window, &x, &y);
    SDL_GetWindowSize(s.window, &w, &h);
    s.desktop = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    s.background = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, splash_width,
                                     splash_frame_height);
    if (!s.desktop || !s.background) {
        splash_fini(s);
        return false;
    }
    SDL_SetTextureBlendMode(s.background, SDL_BLENDMODE_BLEND);
    if (s.foreground_pixels.size() == pixels_of_foreground) {
        s.foreground = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, splash_width,
                                         splash_foreground_height);
        if (s.foreground) {
            SDL_UpdateTexture(s.foreground, nullptr, s.foreground_pixels.data(), splash_width * 4);
            SDL_SetTextureBlendMode(s.foreground, SDL_BLENDMODE_BLEND);
        }
    }
    // Sized before the thread starts: `draw` uploads a full frame from it, 778,240 bytes, without
    // checking.
    s.frame_pixels.assign(size_t(splash_width) * splash_frame_height * 4, 0);
    // Captured at the window's own place while it is still hidden, so the splash is not in its own
    // backdrop.
    if (session)
        if (std::optional<std::vector<uint8_t>> pixels = qui_session::screenshot(*session, {x, y}, {w, h}))
            SDL_UpdateTexture(s.desktop, nullptr, pixels->data(), w * 4);
    s.quit.store(false);
    s.progress.present.store(false);
    // Comes after everything the thread uses is in place. Assigning over a thread that is still
    // joinable terminates the program, so an open splash must be ended before it is opened again.
    s.thread = std::thread(animate, &s);
    g_open_splash.store(&s);
    return true;
}

// Returns a copy, so the decoded image is released here whether or not its shape fits.
std::vector<uint8_t> splash_foreground_pixels(qui_renderer::Renderer& renderer, std::span<const uint8_t> png) {
    std::vector<uint8_t> pixels;
    std::optional<qui_renderer::Image> image = qui_renderer::decode_image_from_data(renderer, png);
    if (!image) return pixels;
    if (image->channels == qui_renderer::Channel_Kind::RGBA && image->width == splash_width &&
        image->height == splash_foreground_height && image->data.size() == pixels_of_foreground)
        pixels.assign(image->data.begin(), image->data.end());
    qui_renderer::destroy_image(*image);
    return pixels;
}

void splash_fini(Splash& s) {
    Splash* open = &s;
    // Clears the registration only if it names this splash; another one that is open stays
    // registered.
    g_open_splash.compare_exchange_strong(open, nullptr);
    if (s.thread.joinable()) {
        {
            // Setting the flag under the mutex keeps it from falling between the thread's check
            // and its sleep, where the wake-up would be lost until the wait ran out.
            std::lock_guard lock(s.mutex);
            s.quit.store(true);
        }
        s.wake.notify_all();
        if (s.thread.get_id() != std::this_thread::get_id()) s.thread.join();
        else s.thread.detach();
    }
    // Textures go before the renderer that owns them, and the renderer before the window whose
    // surface it draws into.
    if (s.desktop) SDL_DestroyTexture(s.desktop);
    if (s.background) SDL_DestroyTexture(s.background);
    if (s.foreground) SDL_DestroyTexture(s.foreground);
    s.foreground = nullptr;
    if (s.renderer) SDL_DestroyRenderer(s.renderer);
    if (s.window) SDL_DestroyWindow(s.window);
    // SDL counts its subsystem starts, so this must match one successful start; `sdl_started`
    // keeps a second call from taking away someone else's.
    if (s.sdl_started) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    s.desktop = s.background = nullptr;
    s.renderer = nullptr;
    s.window = nullptr;
    s.sdl_started = false;
    s.quit.store(false);
    s.progress.progress.store(0);
    s.progress.present.store(false);
    s.shown.store(false);
}

void close_open_splash() {
    // The exchange takes the pointer out in one step, so a repeated call finds null and does
    // nothing. The pointer does not own the splash, which must be ended before it is destroyed.
    if (Splash* s = g_open_splash.exchange(nullptr)) splash_fini(*s);
}

}  // namespace pyrelith
