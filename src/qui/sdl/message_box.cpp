// Kept apart: the window-system header defines macros (None, Status) that
// clash with the toolkit's names.
#include "qts/log.hpp"
#include "qui/sdl/box_text.hpp"
#include "qui/sdl/sdl_platform.hpp"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace qui_sdl {
namespace {

bool unattended_flag() {
    static bool flag = [] {
        const char* v = std::getenv("PYRELITH_UNATTENDED");
        return v && *v;
    }();
    return flag;
}
int g_unattended = -1;  // -1: as the environment says

// SDL shows an X11 message box from a forked child and waits for it. That
// child inherits the program's signal handlers (SDL's and the export's turn
// SIGTERM into a flag nobody reads there) and would outlive a killed program
// as an orphan holding a box nobody can answer. A fork made by the thread
// showing a box therefore gives its child the default SIGTERM and SIGINT and
// makes it die with this process, even under SIGKILL.
std::atomic<pid_t> g_box_parent{0};
std::atomic<pthread_t> g_box_thread{};

void box_child_after_fork() {
    const pid_t parent = g_box_parent.load();
    if (parent == 0 || !pthread_equal(pthread_self(), g_box_thread.load())) return;
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &dfl, nullptr);
    sigaction(SIGINT, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request took effect.
    if (getppid() != parent) _exit(1);
}

// While a box shows, the program waits for its answer and runs no loop that
// would read what SDL's handlers (or the export's) make of a SIGTERM or
// SIGINT: a session ending, a service manager or `timeout` could not end it.
// For as long as the box shows the two signals take their default action,
// which ends the program with the signal; the box's process goes with it.
struct Signals_End_The_Program {
    struct sigaction term{}, interrupt{};
    Signals_End_The_Program() {
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGTERM, &dfl, &term);
        sigaction(SIGINT, &dfl, &interrupt);
    }
    ~Signals_End_The_Program() {
        sigaction(SIGTERM, &term, nullptr);
        sigaction(SIGINT, &interrupt, nullptr);
    }
    Signals_End_The_Program(const Signals_End_The_Program&) = delete;
    Signals_End_The_Program& operator=(const Signals_End_The_Program&) = delete;
};

int show_box(const SDL_MessageBoxData& data, int& pressed) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, box_child_after_fork); });
    const Signals_End_The_Program ending;
    g_box_thread.store(pthread_self());
    g_box_parent.store(getpid());
    const int result = SDL_ShowMessageBox(&data, &pressed);
    g_box_parent.store(0);
    return result;
}

// The text's room and widths as SDL's X11 box will draw it, on a connection
// of its own to the display the box opens on (DISPLAY): the default screen's
// size and the box's font. Without X11, or without that font, the room is
// counted in characters.
class Box_Font {
public:
    Box_Font() {
        lib_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib_ || !link()) return;
        display_ = open_display_(nullptr);
        if (!display_) return;
        // The box asks for a 12-point medium roman face of any family, as a
        // font set where the locale allows and as one Latin-1 font otherwise.
        char** missing = nullptr;
        int missing_count = 0;
        set_ = create_font_set_(display_, "-*-*-medium-r-normal--*-120-*-*-*-*-*-*", &missing, &missing_count, nullptr);
        if (missing) free_string_list_(missing);
        if (!set_) font_ = load_query_font_(display_, "-*-*-medium-r-normal--0-120-*-*-p-0-iso8859-1");
    }
    ~Box_Font() {
        if (display_) {
            if (set_) free_font_set_(display_, set_);
            if (font_) free_font_(display_, font_);
            close_display_(display_);
        }
        if (lib_) dlclose(lib_);
    }
    Box_Font(const Box_Font&) = delete;
    Box_Font& operator=(const Box_Font&) = delete;

    // The room on the screen, leaving space for the box's margins, its
    // buttons and the window manager's frame; lines stay short enough to read.
    Box_Text_Room room() const {
        if (!measures()) return {80, 40};
        const int screen = default_screen_(display_);
        const int32_t w = display_width_(display_, screen), h = display_height_(display_, screen);
        const int32_t line = std::max<int32_t>(line_height(), 1) + 4;
        return {std::min<int32_t>(640, std::max(w / 2, w - 240)), std::max<int32_t>(1, (h - 240) / line)};
    }
    int32_t width(std::string_view text) const {
        if (set_) {
            XRectangle ink{}, logical{};
            utf8_text_extents_(set_, text.data(), int(text.size()), &ink, &logical);
            return logical.width;
        }
        if (font_) return text_width_(font_, text.data(), int(text.size()));
        int32_t characters = 0;
        for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return characters;
    }

private:
    bool measures() const { return set_ || font_; }
    int32_t line_height() const {
        if (set_) return extents_of_font_set_(set_)->max_logical_extent.height;
        return font_->ascent + font_->descent;
    }
    template <class F>
    bool find(F& slot, const char* name) {
        slot = reinterpret_cast<F>(dlsym(lib_, name));
        return slot != nullptr;
    }
    bool link() {
        return find(open_display_, "XOpenDisplay") && find(close_display_, "XCloseDisplay") &&
               find(default_screen_, "XDefaultScreen") && find(display_width_, "XDisplayWidth") &&
               find(display_height_, "XDisplayHeight") && find(create_font_set_, "XCreateFontSet") &&
               find(free_font_set_, "XFreeFontSet") && find(free_string_list_, "XFreeStringList") &&
               find(utf8_text_extents_, "Xutf8TextExtents") && find(extents_of_font_set_, "XExtentsOfFontSet") &&
               find(load_query_font_, "XLoadQueryFont") && find(free_font_, "XFreeFont") &&
               find(text_width_, "XTextWidth");
    }

    void* lib_ = nullptr;
    Display* display_ = nullptr;
    XFontSet set_ = nullptr;
    XFontStruct* font_ = nullptr;
    Display* (*open_display_)(const char*) = nullptr;
    int (*close_display_)(Display*) = nullptr;
    int (*default_screen_)(Display*) = nullptr;
    int (*display_width_)(Display*, int) = nullptr;
    int (*display_height_)(Display*, int) = nullptr;
    XFontSet (*create_font_set_)(Display*, const char*, char***, int*, char**) = nullptr;
    void (*free_font_set_)(Display*, XFontSet) = nullptr;
    void (*free_string_list_)(char**) = nullptr;
    int (*utf8_text_extents_)(XFontSet, const char*, int, XRectangle*, XRectangle*) = nullptr;
    XFontSetExtents* (*extents_of_font_set_)(XFontSet) = nullptr;
    XFontStruct* (*load_query_font_)(Display*, const char*) = nullptr;
    int (*free_font_)(Display*, XFontStruct*) = nullptr;
    int (*text_width_)(XFontStruct*, const char*, int) = nullptr;
};

}  // namespace

void set_unattended(bool u) { g_unattended = u ? 1 : 0; }
bool unattended() { return g_unattended < 0 ? unattended_flag() : g_unattended == 1; }

Message_Box_Button message_box(std::string_view title, std::string_view message, Message_Box_Kind kind, bool error) {
    SDL_MessageBoxButtonData buttons[2]{};
    int count = 0;
    Message_Box_Button fallback = Message_Box_Button::Unknown;
    if (kind == Message_Box_Kind::Yes_No) {
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, int(Message_Box_Button::Yes), "Yes"};
        // Escape gives "No", the answer that goes no further, as a
        // question's Cancel does.
        buttons[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, int(Message_Box_Button::No), "No"};
        count = 2;
        fallback = Message_Box_Button::Yes;
    } else if (kind == Message_Box_Kind::Ok) {
        // Its one answer: Escape gives it as Return does.
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                      int(Message_Box_Button::Ok), "Ok"};
        count = 1;
        fallback = Message_Box_Button::Ok;
    }
    if (unattended()) {
        qts::log(error ? qts::Log_Level::Error : qts::Log_Level::Info, "Message box \"{}\": {} (answered {})", title,
                 message, fallback == Message_Box_Button::Yes ? "Yes" : fallback == Message_Box_Button::Ok ? "Ok" : "nothing");
        return fallback;
    }
    std::string fitted;
    {
        const Box_Font font;
        fitted = fit_box_text(message, font.room(), [&](std::string_view s) { return font.width(s); });
    }
    const std::string t(title);
    SDL_MessageBoxData data{};
    data.flags = error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    data.title = t.c_str();
    data.message = fitted.c_str();
    data.numbuttons = count;
    data.buttons = buttons;
    int pressed = -1;
    if (show_box(data, pressed) != 0) return Message_Box_Button::Unknown;
    // Closed by its window's button: a box with one button has no other
    // answer to give.
    if (pressed < 0 && count == 1) pressed = buttons[0].buttonid;
    if (pressed < 0) return Message_Box_Button::Unknown;
    return Message_Box_Button(pressed);
}

}  // namespace qui_sdl
