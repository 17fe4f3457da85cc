#include "main/shell/callbacks.hpp"

#include "main/shell/app.hpp"
#include "main/shell/frame_loop.hpp"
#include "main/shell/shutdown_watch.hpp"
#include "main/shell/splash.hpp"
#include "main/shell/x_connection.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace pyrelith {

std::string fatal_error_text(std::string_view prefix, std::string_view message, const std::source_location& where) {
    return fmt::format("A fatal error occurred:\n{}: {}\nat {}({}:{})", prefix, message, where.file_name(),
                       where.line(), where.column());
}

void fatal_error_handler(std::string_view prefix, std::string_view message, const std::source_location& where) {
    // A splash still up would stay over the box and never close.
    close_open_splash();
    // With the window gone a box would wait for an answer nobody sees; the
    // run ends as a lost display's does, its work kept.
    if (x_window_lost()) end_after_window_lost(fatal_error_text(prefix, message, where));
    {
        // Read to the end however long that takes, in a shut-down too.
        const Awaiting_User answer;
        qui_sdl::message_box("Fatal Error", fatal_error_text(prefix, message, where), qui_sdl::Message_Box_Kind::Ok,
                             true);
    }
    // The process is about to abort: what the writer has not written yet
    // (this message among it) would be lost with it.
    if (app.services.logs.status.load() == qlf::Status::RUNNING) qlf::fini(app.services.logs);
}

bool smooth_ui_yield(App& app, double now_seconds) {
    // Nothing is drawn for a window that is gone. Drawing into it, the driver
    // may have failed on its drawable; that error is the window's, not the
    // simulation's that looks next.
    if (x_window_lost())
        while (glGetError() != GL_NO_ERROR) {
        }
    // An end under way (a quit, a signal, the window lost) stops the step
    // here: a heavy scene's step takes tens of seconds on a slow device,
    // which the end must not wait for.
    if (end_under_way(app)) return false;
    // A headless export has no window to keep alive.
    if (!app.preferences.enable_smooth_ui || !app.gpu.window_ctx || app.loop.headless_export) return true;
    qui_sdl::Context& window = *app.gpu.window_ctx;
    // Called from inside a frame: a nested step would end the program.
    if (window.busy) return true;
    BEGIN_OPENGL_BLOCK("Smooth UI Yield");
    glFinish();
    if (now_seconds - window.ui->current_time < 1.0 / 60.0) return true;
    // A nested frame: window lifetimes and performed commands are timed in
    // top-level frames, which it does not advance.
    qui::Context& ui = *window.ui;
    const bool was_nested = ui.nested_frame;
    ui.nested_frame = true;
    qui_sdl::step(window);
    ui.nested_frame = was_nested;
    if (x_window_lost())
        while (glGetError() != GL_NO_ERROR) {
        }
    // The frame may have asked for the end.
    return !end_under_way(app);
}

bool smooth_ui_yield() {
    // The toolkit's frame time is on its own monotonic clock; a wall-clock
    // reading would never compare with it.
    const qui_sdl::Context* window = app.gpu.window_ctx;
    return smooth_ui_yield(app, window && window->clock ? window->clock() : qui_sdl::get_time());
}

void tint_style_green(qui::Style& style) {
    for (qui_renderer::Color& c : style.colors) {
        const uint8_t m = std::max({c.r, c.g, c.b});
        c = {0, m, uint8_t(m / 3), c.a};
    }
}

void toggle_input_flash(App& app) { app.editor.input_flash = !app.editor.input_flash; }
void toggle_input_feedback(App& app) { app.editor.input_feedback = !app.editor.input_feedback; }
void toggle_software_cursor(App& app) { app.editor.software_cursor = !app.editor.software_cursor; }

bool is_integrated_graphics(std::string_view vendor, std::string_view renderer) {
    auto names_intel = [](std::string_view text) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return char(std::tolower(ch)); });
        return lower.find("intel") != std::string::npos;
    };
    return names_intel(vendor) || names_intel(renderer);
}

}  // namespace pyrelith
