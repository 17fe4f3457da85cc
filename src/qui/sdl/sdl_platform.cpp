#include "qui/sdl/sdl_platform.hpp"

#include "qts/log.hpp"
#include "qts/utf8.hpp"
#include "qui/input_queue.hpp"
#include "qui/interaction.hpp"
#include "qui/sdl/first_frame.hpp"
#include "qui/sdl/input_maps.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/session/session.hpp"
#include "qui/shortcuts.hpp"
#include "qui/widgets/debug_variables.hpp"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace qui_sdl {
namespace {

using qui::Key;

SDL_Window* window_of(const Context& ctx) { return static_cast<SDL_Window*>(ctx.window); }

// Events turn into the toolkit's queue as they come (the frames take them
// in order, qui/input_queue.hpp); what describes the window rather than
// input applies at once.
void queue_event(Context& ctx, const SDL_Event& e) {
    qui::Context& ui = *ctx.ui;
    qui::Io& io = ui.io;
    qui::Queued_Input q;
    q.time = double(e.common.timestamp) / 1000.0;
    using Kind = qui::Queued_Input::Kind;
    switch (e.type) {
    case SDL_QUIT:
        // Said, so that a run that ends without a key of its own says what
        // asked it to.
        qts::log_info("Quit asked for: the window's close, or an end signal");
        // Closing only asks the application's "quit" command, which may
        // prompt first: bring the window back so the prompt is seen.
        if (SDL_Window* w = window_of(ctx)) {
            // A window the program filled itself is neither minimised nor
            // known to SDL as maximised: it only comes up.
            if (!ctx.filled_from) {
                if (ctx.maximized)
                    SDL_MaximizeWindow(w);
                else
                    SDL_RestoreWindow(w);
            }
            SDL_RaiseWindow(w);
        }
        q.kind = Kind::Quit;
        qui::queue_input(io, q);
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            q.kind = Kind::Focus_Lost;
            qui::queue_input(io, q);
        } else if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
            ctx.pointer_left = true;
        } else if (e.window.event == SDL_WINDOWEVENT_ENTER) {
            ctx.pointer_left = false;
        } else if ((e.window.event == SDL_WINDOWEVENT_RESIZED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) &&
                   e.window.data1 > 0 && e.window.data2 > 0) {
            // Every change counts, whether the user, the window manager or
            // the program made it: layout and hit tests use this size.
            io.window_size = {e.window.data1, e.window.data2};
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (std::optional<Key> k = map_sdl_key(e.key.keysym.sym)) {
            q.kind = e.type == SDL_KEYDOWN ? Kind::Key_Down : Kind::Key_Up;
            q.key = *k;
            q.repeat = e.type == SDL_KEYDOWN && e.key.repeat;
            qui::queue_input(io, q);
        }
        break;
    case SDL_TEXTINPUT:
        qui::queue_text(io, std::string_view(e.text.text, strnlen(e.text.text, sizeof e.text.text)), q.time);
        break;
    case SDL_MOUSEMOTION:
        q.kind = Kind::Move;
        q.pos = {e.motion.x, e.motion.y};
        // A move carries the server's time once any did: the times of one
        // clock, the last one known where the window system gave none.
        if (const std::optional<uint32_t> ms = take_move_server_time(e.motion.x, e.motion.y)) {
            ctx.last_move_time = double(*ms) / 1000.0;
            ctx.move_times_known = true;
        }
        if (ctx.move_times_known) q.time = ctx.last_move_time;
        qui::queue_input(io, q);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (std::optional<qui::Mouse_Button> b = map_sdl_button(e.button.button)) {
            q.kind = e.type == SDL_MOUSEBUTTONDOWN ? Kind::Button_Down : Kind::Button_Up;
            q.button = *b;
            q.pos = {e.button.x, e.button.y};
            qui::queue_input(io, q);
        }
        break;
    case SDL_MOUSEWHEEL:
        q.kind = Kind::Wheel;
        q.pos = {e.wheel.x, e.wheel.y};
        qui::queue_input(io, q);
        break;
    case SDL_DROPFILE:
        if (e.drop.file) {
            io.dropped_files.emplace_back(e.drop.file);
            SDL_free(e.drop.file);
        }
        break;
    default:
        break;
    }
}

qui::Mouse_Cursor cursor_of(Hit_Test h) {
    using C = qui::Mouse_Cursor;
    switch (h) {
    case HIT_DRAGGABLE: return C::Hand;
    case HIT_RESIZE_TOPLEFT:
    case HIT_RESIZE_BOTTOMRIGHT: return C::Nwse_Resize;
    case HIT_RESIZE_TOP:
    case HIT_RESIZE_BOTTOM: return C::Vertical_Resize;
    case HIT_RESIZE_TOPRIGHT:
    case HIT_RESIZE_BOTTOMLEFT: return C::Nesw_Resize;
    case HIT_RESIZE_RIGHT:
    case HIT_RESIZE_LEFT: return C::Horizontal_Resize;
    default: return C::Default;
    }
}

void apply_cursor(Context& ctx) {
    qui::Io& io = ctx.ui->io;
    if (io.mouse_cursor == ctx.current_cursor) return;
    ctx.current_cursor = io.mouse_cursor;
    if (io.mouse_cursor == qui::Mouse_Cursor::None) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_ShowCursor(SDL_ENABLE);
    if (void* c = ctx.cursors[size_t(io.mouse_cursor)]) SDL_SetCursor(static_cast<SDL_Cursor*>(c));
}

}  // namespace

uint32_t (*global_mouse_state)(int* x, int* y) = SDL_GetGlobalMouseState;

std::optional<qui::Key> map_sdl_key(int32_t sdl_keycode) {
    auto it = keyboard_key_map.find(sdl_keycode);
    if (it == keyboard_key_map.end()) return std::nullopt;
    return it->second;
}

std::optional<qui::Mouse_Button> map_sdl_button(uint8_t b) {
    auto it = mouse_button_map.find(b);
    if (it == mouse_button_map.end()) return std::nullopt;
    return it->second;
}

bool process_events(Context& ctx) {
    qui::Context& ui = *ctx.ui;
    qui::Io& io = ui.io;
    bool any = false;
    SDL_Event e;
    SDL_PumpEvents();
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        // The window system's raw events only stamp the button events and
        // time the moves (stamp_input_with_server_time).
        if (e.type == SDL_SYSWMEVENT) continue;
        queue_event(ctx, e);
        any = true;
    }
    any |= qui::take_input(ui);
    if (qui::input_pending(io)) {
        // The queued events still describe the buttons and the pointer; the
        // window system's current state would run ahead of them.
        apply_cursor(ctx);
        return true;
    }

    // Releases whose events never came (the button went up over another
    // window) are found from the real button state.
    int gx = 0, gy = 0;
    const uint32_t physical = global_mouse_state(&gx, &gy);
    qui::Mouse_Buttons down = io.mouse_down;
    if (io.active_alt_press && down.has(qui::Mouse_Button::Middle)) {
        down.remove(qui::Mouse_Button::Middle);
        down.add(qui::Mouse_Button::Left);
    }
    // A press of this pass keeps its frame to itself: its release, already
    // on its way, comes as an event.
    if (io.mouse_pressed.empty()) {
        using B = qui::Mouse_Button;
        if (down.has(B::Left) && !(physical & SDL_BUTTON(1))) qui::release_mouse_button(ui, B::Left);
        if (down.has(B::Middle) && !(physical & SDL_BUTTON(2))) qui::release_mouse_button(ui, B::Middle);
        if (io.mouse_down.has(B::Right) && !(physical & SDL_BUTTON(3))) qui::release_mouse_button(ui, B::Right);
    }

    if (SDL_Window* w = window_of(ctx)) {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(w, &wx, &wy);
        io.mouse_pos = {gx - wx, gy - wy};
        // Over the window, the position of the last motion event is the
        // current one; X11's global query is refreshed only now and then.
        if (SDL_GetMouseFocus() == w) {
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            io.mouse_pos = {mx, my};
            ctx.pointer_left = false;
        } else if (ctx.pointer_left && io.mouse_down.empty()) {
            // Gone from the window with no button held: the global query may
            // still hold the last press (X11 refreshes it only now and then),
            // which would hover, and show the tooltip of, whatever was
            // clicked last. Nothing in the window is under the pointer.
            io.mouse_pos = pointer_away;
        }
        ctx.maximized = is_maximized(ctx);
    }
    if (std::abs(io.mouse_pos[0] - io.mouse_pressed_pos[0]) >= io.drag_protection_delta ||
        std::abs(io.mouse_pos[1] - io.mouse_pressed_pos[1]) >= io.drag_protection_delta)
        io.mouse_drag_protection = false;

    const Hit_Test h = hit_test(io.window_size, ui.style.size(qui::Size_Id::Window_Resize_Size), ctx.maximized,
                                in_caption(ctx, io.mouse_pos), io.mouse_pos);
    if (h != HIT_NORMAL) io.mouse_cursor = cursor_of(h);
    apply_cursor(ctx);
    return any;
}

namespace {

void set_clipboard_text(void*, std::string_view text) { SDL_SetClipboardText(std::string(text).c_str()); }

std::string get_clipboard_text(void*) {
    char* t = SDL_GetClipboardText();
    std::string out = t ? t : "";
    SDL_free(t);
    return out;
}

bool set_mouse_pos(void* udata, std::array<int32_t, 2> p) {
    auto* ctx = static_cast<Context*>(udata);
    if (SDL_Window* w = window_of(*ctx)) SDL_WarpMouseInWindow(w, p[0], p[1]);
    return true;
}

// A click outside the window cannot be captured here.
qui::Capture_Click_Result capture_global_click_stub(void*) { return {}; }

}  // namespace

void init_io(Context& ctx) {
    qui::Io& io = ctx.ui->io;
    io.udata = &ctx;
    io.set_clipboard = set_clipboard_text;
    io.get_clipboard = get_clipboard_text;
    io.set_mouse_pos = set_mouse_pos;
    io.capture_global_click = capture_global_click_stub;
}

Hit_Test hit_test(std::array<int32_t, 2> size, int32_t b, bool maximized, bool caption_hovered,
                  std::array<int32_t, 2> p) {
    const int32_t w = size[0], h = size[1], x = p[0], y = p[1];
    if (!maximized) {
        if (y < b) return x < b ? HIT_RESIZE_TOPLEFT : x > w - b ? HIT_RESIZE_TOPRIGHT : HIT_RESIZE_TOP;
        if (y > h - b) return x < b ? HIT_RESIZE_BOTTOMLEFT : x > w - b ? HIT_RESIZE_BOTTOMRIGHT : HIT_RESIZE_BOTTOM;
        if (x < b) return HIT_RESIZE_LEFT;
        if (x > w - b) return HIT_RESIZE_RIGHT;
    }
    return caption_hovered ? HIT_DRAGGABLE : HIT_NORMAL;
}

int32_t mouse_hittest(void* sdl_window, const void* sdl_point, void* data) {
    auto* ctx = static_cast<Context*>(data);
    const auto* p = static_cast<const SDL_Point*>(sdl_point);
    int w = 0, h = 0;
    SDL_GetWindowSize(static_cast<SDL_Window*>(sdl_window), &w, &h);
    return hit_test({w, h}, ctx->ui->style.size(qui::Size_Id::Window_Resize_Size), ctx->maximized,
                    in_caption(*ctx, {p->x, p->y}), {p->x, p->y});
}

uint32_t display_config_hash(std::span<const std::pair<int32_t, int32_t>> modes) {
    uint32_t a = 1, b = 0;
    auto add = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) {
            a = (a + ((uint32_t(v) >> (8 * i)) & 0xFF)) % 65521;
            b = (b + a) % 65521;
        }
    };
    for (const auto& [w, h] : modes) add(w), add(h);
    return b << 16 | a;
}

uint32_t get_display_config_hash() {
    std::vector<std::pair<int32_t, int32_t>> modes;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetCurrentDisplayMode(i, &m) == 0)
            modes.emplace_back(m.w, m.h);
        else
            modes.emplace_back(0, 0);
    }
    return display_config_hash(modes);
}

namespace {

SDL_HitTestResult sdl_hittest(SDL_Window* w, const SDL_Point* p, void* data) {
    return SDL_HitTestResult(mouse_hittest(w, p, data));
}

// Set when the driver refused the context `init` asked for, so that `init`
// can tell a driver short of OpenGL 4.5 from a renderer that failed on a
// context it had. Start-up runs on one thread.
bool g_context_refused = false;

void* gl_create_context(void* window) {
    SDL_GLContext c = SDL_GL_CreateContext(static_cast<SDL_Window*>(window));
    if (c)
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), c);
    else {
        g_context_refused = true;
        qts::log_error("The driver refused the OpenGL 4.5 core context: {}", SDL_GetError());
    }
    return c;
}
void gl_delete_context(void* c) { SDL_GL_DeleteContext(c); }
void gl_swap_window(void* window) { SDL_GL_SwapWindow(static_cast<SDL_Window*>(window)); }
void gl_drawable_size(void* window, int* w, int* h) { SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window), w, h); }
const qui_renderer::Gl_Window_Api sdl_gl_window = {gl_create_context, gl_delete_context, gl_swap_window,
                                                   gl_drawable_size};

bool is_minimized(Context& ctx) {
    SDL_Window* w = window_of(ctx);
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) != 0;
}
bool event_queued(Context&) {
    SDL_PumpEvents();
    // Raw window-system events wake nothing; the events made of them do.
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_SYSWMEVENT - 1) > 0 ||
           SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_SYSWMEVENT + 1, SDL_LASTEVENT) > 0;
}
void delay_ms(Context&, uint32_t ms) { SDL_Delay(ms); }

// Fonts whose style size changed (zoom, scale) are looked up again; sizes
// already loaded are found without work.
void reload_changed_fonts(Context& ctx) {
    qui::Style& style = ctx.ui->style;
    for (size_t i = 0; i < qui::font_id_count; ++i) {
        const qui_renderer::Font* f = style.fonts[i];
        if (!f || int64_t(f->character_height) != qui_renderer::quantize_font_size(style.font_sizes[i])) {
            qui_renderer::load_style_fonts(ctx.ui->renderer, style);
            return;
        }
    }
}

}  // namespace

Context* init(const Init_Options& options, Init_Failure* failure) {
    Init_Failure ignored;
    Init_Failure& why = failure ? *failure : ignored;
    why = Init_Failure::None;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        qts::log_error("SDL could not start: {}", SDL_GetError());
        why = Init_Failure::Video;
        return nullptr;
    }
    stamp_input_with_server_time();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // Both GL backends draw on the window's own GL context.
    if (options.renderer_backend == "gl" || options.renderer_backend == "qri-gl") flags |= SDL_WINDOW_OPENGL;
    if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
    flags |= options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          options.width, options.height, flags);
    if (!window) {
        qts::log_error("The window could not be created: {}", SDL_GetError());
        SDL_Quit();
        why = Init_Failure::Window;
        return nullptr;
    }
    // The interface is not laid out for less.
    SDL_SetWindowMinimumSize(window, min_window_width, min_window_height);
    auto* ctx = new Context();
    ctx->window = window;
    ctx->ui = qui::create_context({}).release();
    ctx->qio_ctx = options.qio_ctx;
    ctx->qts_ctx = options.qts_ctx;
    ctx->qam_ctx = options.qam_ctx;
    qui::Context& ui = *ctx->ui;
    ui.qio_ctx = options.qio_ctx;
    ui.qts_ctx = options.qts_ctx;
    ui.qam_ctx = options.qam_ctx;
    qui::init_icons(ui.icons, qui::builtin_icon_files());
    qui_renderer::Backend_Options bo;
    bo.window = window;
    bo.backend = options.renderer_backend;
    bo.gl_window = &sdl_gl_window;
    bo.qts_ctx = options.qts_ctx;
    bo.qio_ctx = options.qio_ctx;
    bo.qam_ctx = options.qam_ctx;
    g_context_refused = false;
    if (!qui_renderer::init(ui.renderer, bo)) {
        why = g_context_refused ? Init_Failure::Gl_Context : Init_Failure::Renderer;
        fini(ctx);
        return nullptr;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    ui.io.window_size = {w, h};
    init_io(*ctx);
    init_input_maps();
    const SDL_SystemCursor kinds[qui::mouse_cursor_count] = {
        SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_IBEAM,
        SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_SIZEWE,
        SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW};
    for (size_t i = 0; i < qui::mouse_cursor_count; ++i) ctx->cursors[i] = SDL_CreateSystemCursor(kinds[i]);
    if (options.borderless) SDL_SetWindowHitTest(window, sdl_hittest, ctx);
    ctx->platform.process_events = process_events;
    ctx->platform.is_minimized = is_minimized;
    ctx->platform.event_queued = event_queued;
    ctx->platform.delay_ms = delay_ms;
    ctx->platform.load_first_frame_resources = load_first_frame_resources;
    ctx->platform.reload_changed_fonts = reload_changed_fonts;
    ctx->platform.debug_variables_window = qui::debug_variables_window;
    ctx->frame_proc = options.frame_proc;
    ctx->wants_update = options.wants_update ? options.wants_update : default_wants_update;
    ctx->user_data = options.user_data;

    ui.session_ctx = new qui_session::Context();
    ui.session_ctx->qio_ctx = static_cast<qio::Context*>(options.qio_ctx);
    qui_session::start(*ui.session_ctx);

    SDL_StartTextInput();
    ctx->busy = false;
    return ctx;
}

void fini(Context* ctx) {
    if (!ctx) return;
    if (qui::Context* ui = ctx->ui) {
        if (ui->session_ctx) {
            qui_session::stop(*ui->session_ctx);
            delete ui->session_ctx;
            ui->session_ctx = nullptr;
        }
        qui::reset_input(*ui, false);
        ui->io.cheat_code = {};
        qui::run_finalizers(*ui);
        ui->io.shortcuts = {};
        qui_renderer::Renderer& r = ui->renderer;
        if (r.backend && r.ctx) {
            if (ctx->shadow_texture) r.backend->texture_destroy(r.ctx, ctx->shadow_texture);
            if (ctx->icons_texture) r.backend->texture_destroy(r.ctx, ctx->icons_texture);
        }
        ctx->shadow_texture = ctx->icons_texture = nullptr;
        qui_renderer::fini(r);
    }
    for (void*& c : ctx->cursors) {
        if (c) SDL_FreeCursor(static_cast<SDL_Cursor*>(c));
        c = nullptr;
    }
    destroy_window(*ctx);
    SDL_Quit();
    delete ctx->ui;
    delete ctx;
}

}  // namespace qui_sdl
