#pragma once
// Display sessions: the few services that depend on the display server and
// that SDL does not offer, a screenshot of a screen region and turning a
// native window into an undecorated dock window. Three interchangeable
// backends: "null", "wayland" (captures through the external program grim)
// and "x11" (libX11 loaded at run time).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
}

namespace qui_session {

struct Context;

struct Backend {
    const char* name;
    // The backend's instance, or nullopt.
    std::optional<void*> (*init)(Context& ctx);
    void (*fini)(void* instance);
    // width x height x 4 bytes, rows top to bottom; nullopt on failure.
    std::optional<std::vector<uint8_t>> (*screenshot)(void* instance, std::array<int64_t, 2> position,
                                                      std::array<int64_t, 2> dimensions);
    // Optional.
    void (*dock)(void* instance, uint64_t native_window);
};

struct Context {
    qio::Context* qio_ctx = nullptr;
    void* qam_ctx = nullptr;
    void* instance = nullptr;
    const Backend* backend = nullptr;
};

extern const Backend BACKEND_NULL;
extern const Backend BACKEND_WAYLAND;
extern const Backend BACKEND_X11;

// The backend the environment asks for: XDG_SESSION_TYPE "wayland" or "x11"
// decide; "tty", missing or empty fall back to DISPLAY, then
// WAYLAND_DISPLAY; any other value gives "null". Nullptr when no display
// server is found.
const Backend* choose_backend(std::optional<std::string_view> xdg_session_type,
                              std::optional<std::string_view> display,
                              std::optional<std::string_view> wayland_display);

// Chooses from the process environment and initialises the backend. Logs
// "No display server detected" (and sets nothing up) or "Using '%s'
// session type". After a failed `init` the backend stays chosen without an
// instance, and its operations are skipped.
void start(Context& ctx);
// Ends the backend's instance, when there is one.
void stop(Context& ctx);
// The session's screenshot, nullopt without a backend instance.
std::optional<std::vector<uint8_t>> screenshot(Context& ctx, std::array<int64_t, 2> position,
                                               std::array<int64_t, 2> dimensions);
void dock(Context& ctx, uint64_t native_window);

// The capture program's argument vector for a region: grim writing one
// binary PPM of exactly that region to its standard output.
std::vector<std::string> wayland_capture_command(std::array<int64_t, 2> position, std::array<int64_t, 2> dimensions);
// A binary PPM (P6, maxval 255) of exactly width x height as RGBA bytes with
// alpha 255; nullopt for anything else.
std::optional<std::vector<uint8_t>> decode_ppm(std::span<const uint8_t> bytes, int64_t width, int64_t height);

}  // namespace qui_session
