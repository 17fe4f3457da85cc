#pragma once
// The splash window shown while the simulator compiles its GPU programs: a
// small borderless window drawn by SDL's software renderer on a thread of its
// own (the main thread is busy compiling), over a capture of the desktop
// behind it, with a progress line the compiler advances. Where the window
// manager tells nothing (as with the offscreen driver) it is shown undocked;
// it is skipped where the window system is neither X11 nor Wayland, and with
// "--nosplash".

#include "pyrelith_simulator/gpu/context.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace qui_session {
struct Context;
}
namespace qui_renderer {
struct Renderer;
}

namespace pyrelith {

inline constexpr int32_t splash_width = 640, splash_height = 441;
inline constexpr int32_t splash_frame_height = 304;  // the animation above the progress line
inline constexpr int32_t splash_foreground_height = 440;

struct Splash {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::thread thread;
    // The thread waits on `wake` between frames; `quit` is set under `mutex`.
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> quit{false};
    // Progress (0 to 1) and the request to show the window, written by the
    // simulator's program compiler from the main thread.
    pyrelith_simulator::Splash_Context progress;
    // Set by the thread once it has shown the window.
    std::atomic<bool> shown{false};
    SDL_Texture* desktop = nullptr;
    SDL_Texture* background = nullptr;
    // The picture over the animation and the capture (the name below the
    // progress line): RGBA pixels of splash_width x splash_foreground_height
    // given before `splash_init`; without them none is drawn.
    std::vector<uint8_t> foreground_pixels;
    SDL_Texture* foreground = nullptr;
    bool sdl_started = false;
    // The animation's picture, drawn into these pixels (kept between frames)
    // and uploaded to `background`; time runs from the thread's start.
    std::vector<uint8_t> frame_pixels;
};

// Opens the hidden window and starts its thread; false (with everything made
// so far released) when any step fails. The window shows once the compiler
// first reports progress.
bool splash_init(Splash& splash, qui_session::Context* session);
// The foreground picture's RGBA pixels decoded from `png` through the
// toolkit's renderer (its file system and asset library); empty unless it
// decodes to RGBA of splash_width x splash_foreground_height.
std::vector<uint8_t> splash_foreground_pixels(qui_renderer::Renderer& renderer, std::span<const uint8_t> png);
// Stops the thread and releases the window; safe on a splash that never
// started or already ended.
void splash_fini(Splash& splash);
// Ends the splash that is open, if any, from the thread that started it:
// a fatal error's box must not open behind a splash that never closes.
void close_open_splash();

// One picture of the animation at `seconds`: a fire on dark ground whose
// flames turn into smoke as they rise, in `rgba` (splash_width x
// splash_frame_height, RGBA, opaque; the top corners rounded).
void draw_splash_frame(std::span<uint8_t> rgba, double seconds);

// Rounds the two top corners of an RGBA image `width` pixels wide into a
// radius of 16 with a one-pixel smooth edge (alpha only).
void round_top_corners(std::span<uint8_t> rgba, int32_t width);

}  // namespace pyrelith
