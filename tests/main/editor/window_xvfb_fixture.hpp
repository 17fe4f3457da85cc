#pragma once
// Driven runs on a private X server (Xvfb) with a window manager (openbox
// unless a test names another),
// xdotool moving, clicking and typing as a user would, drawn by llvmpipe.
// Two ways to run the editor:
// - in this process (the default): the shell's frame procedure in a real SDL
//   window, stepped by the test, which reads the App directly;
// - the real program (`launches_program_` set in the fixture's constructor),
//   copied into a folder of its own with its own data folder and
//   preferences, started with `start_program` and observed from outside:
//   the state file it writes after every frame (PYRELITH_TEST_STATE), its
//   log, screen pixels and the files it writes.
// Either way the window records every frame's state (qui/test_state.hpp):
// the widgets drawn, named by what the user sees, the windows, hover and
// the input the frames took. A gesture finds what it acts on there, waits
// until a frame has seen each of its steps, and the test then waits for the
// state the gesture should produce. Deadlines only bound a failure: a busy
// machine may take seconds per frame. Screenshots land in the test artefact
// folder. Skipped when Xvfb, the window manager or (for the real program)
// xdotool is missing.

#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/project/version.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/draw.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/widget_draw.hpp"
#include "support/child.hpp"
#include "support/program_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace main_test {

using namespace std::chrono_literals;

inline bool always(qui_sdl::Context&, void*) { return true; }

// Polls `done` until it holds or `limit` has passed; its last answer.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit,
                     std::chrono::milliseconds poll = 50ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(poll);
    }
    return done();
}

// The names of the files in `dir`, sorted; none when it cannot be read.
inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The number after the first `key` in `text`, -1 without one.
inline int64_t number_after(std::string_view text, std::string_view key) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return -1;
    return std::atoll(std::string(text.substr(at + key.size(), 20)).c_str());
}

// The times `what` occurs in `text` before `end`.
inline size_t occurrences(std::string_view text, std::string_view what, size_t end = std::string_view::npos) {
    text = text.substr(0, std::min(end, text.size()));
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A failure's bound for one awaited state: minutes, since a loaded machine
// may draw a frame every few seconds.
inline constexpr std::chrono::milliseconds long_wait = std::chrono::minutes(2);
// The bound for the real program's window to appear: the window shows after
// the first frame, and a start on the software rasteriser (the project, the
// GPU programs, that frame) beside two test jobs per core has taken longer
// than `long_wait`.
inline constexpr std::chrono::milliseconds program_start_wait = std::chrono::minutes(5);

// A widget or window of the window's last frame.
struct Shown {
    // The name is what the user sees ("Enable"), the label the whole label
    // the widget was made with ("Enable##unlit").
    std::string name, label, window, marks;
    qui::Rect rect;
    int z = 0;
    // `word` is one of the marks ("selected", "node", "modal", ...).
    bool has(std::string_view word) const {
        std::string_view m = marks;
        while (!m.empty()) {
            const size_t space = m.find(' ');
            if (m.substr(0, space) == word) return true;
            if (space == std::string_view::npos) break;
            m.remove_prefix(space + 1);
        }
        return false;
    }
    bool contains(std::array<int, 2> p) const {
        return p[0] >= rect.x && p[0] < rect.x + rect.w && p[1] >= rect.y && p[1] < rect.y + rect.h;
    }
    std::array<int, 2> centre() const { return {rect.x + rect.w / 2, rect.y + rect.h / 2}; }
};

// A text the window drew: the shown part of its place, what it shows and
// its whole text (they differ when it was cut short; nothing shows of a
// text left out for want of room).
struct Shown_Text {
    qui::Rect rect;
    int z = 0;
    std::string window, shown, whole;
    bool cut = false;
    std::array<int, 2> centre() const { return {rect.x + rect.w / 2, rect.y + rect.h / 2}; }
};
// A tooltip the window showed: its window's place and its text.
struct Shown_Tooltip {
    qui::Rect rect;
    std::string text;
};

// The pointer positions one frame took (the path of a slow frame).
struct Shown_Path {
    int64_t frame = 0;
    std::vector<std::array<int, 2>> points;
};

// The state a window wrote after its last frame (qui_sdl::record_for_tests).
struct Frame_State {
    int64_t frame = -1, top_frame = -1;
    std::string title;
    std::array<int, 2> size{}, mouse{-1, -1};
    // "playing", "paused" or "none" (no project), and the play position.
    std::string play;
    double position = 0;
    int64_t presses = 0, releases = 0, keys = 0, characters = 0;
    std::string hover, hover_label, active, focus, focus_text;
    // Panels are scrolled areas: window bodies, the graph's canvas.
    std::vector<Shown> windows, widgets, panels;
    std::vector<Shown_Text> texts;
    std::vector<Shown_Tooltip> tooltips;
    // The last frames that took pointer moves, oldest first.
    std::vector<Shown_Path> paths;

    bool ok() const { return frame >= 0; }
    // The first widget of that name or label (in the window of that name
    // when given).
    const Shown* widget(std::string_view name, std::string_view window = {}) const {
        for (const Shown& w : widgets)
            if ((w.name == name || w.label == name) && (window.empty() || w.window == window)) return &w;
        return nullptr;
    }
    std::vector<const Shown*> all(std::string_view name, std::string_view window = {}) const {
        std::vector<const Shown*> out;
        for (const Shown& w : widgets)
            if ((w.name == name || w.label == name) && (window.empty() || w.window == window)) out.push_back(&w);
        return out;
    }
    // The highest widget of that name on screen (a viewport tab, where a node
    // of the graph may carry the same name lower down).
    const Shown* topmost(std::string_view name) const {
        const Shown* top = nullptr;
        for (const Shown* w : all(name))
            if (!top || w->rect.y < top->rect.y) top = w;
        return top;
    }
    // The graph's node of that name.
    const Shown* node(std::string_view name) const {
        for (const Shown& w : widgets)
            if (w.name == name && w.has("node")) return &w;
        return nullptr;
    }
    // A node of the graph drawn whole inside the canvas, 40 pixels clear of
    // its edges: one a drag can move without scrolling the canvas.
    const Shown* inner_node() const {
        const Shown* canvas = panel("#node_graph");
        if (!canvas) return nullptr;
        const qui::Rect c = canvas->rect;
        for (const Shown& w : widgets)
            if (w.has("node") && w.rect.x > c.x + 40 && w.rect.y > c.y + 40 && w.rect.x + w.rect.w < c.x + c.w - 40 &&
                w.rect.y + w.rect.h < c.y + c.h - 40)
                return &w;
        return nullptr;
    }
    // The progress window of an export or a variation series.
    const Shown* export_progress() const {
        for (const Shown& w : windows)
            if (w.name.starts_with("Exporting")) return &w;
        return nullptr;
    }
    const Shown* window(std::string_view name) const {
        for (const Shown& w : windows)
            if (w.name == name) return &w;
        return nullptr;
    }
    const Shown* panel(std::string_view name) const {
        for (const Shown& p : panels)
            if (p.name == name) return &p;
        return nullptr;
    }
    // Whether a tooltip shows `text`.
    bool tooltip(std::string_view text) const {
        return std::any_of(tooltips.begin(), tooltips.end(), [&](const Shown_Tooltip& t) { return t.text == text; });
    }
    // Whether a window drawn over depth `z` covers the point: one that
    // contains it, or a modal one anywhere (its curtain takes every press).
    bool covered(std::array<int, 2> p, int z) const {
        for (const Shown& w : windows)
            if (w.z > z && (w.contains(p) || w.has("modal"))) return true;
        return false;
    }
    // Whether the pointer at `p` would go to widget `w` (one of `widgets`):
    // no window over it covers the point and no widget drawn after it in
    // its window or above takes it (the last one drawn under the pointer
    // gets the hover; a disabled one takes none).
    bool reaches(const Shown& w, std::array<int, 2> p) const {
        if (!w.contains(p) || p[0] < 0 || p[1] < 0 || (size[0] > 0 && p[0] >= size[0]) ||
            (size[1] > 0 && p[1] >= size[1]) || covered(p, w.z))
            return false;
        const Shown* first = widgets.data();
        if (&w >= first && &w < first + widgets.size())
            for (const Shown* o = &w + 1; o < first + widgets.size(); ++o)
                if (o->z >= w.z && o->contains(p) && !o->has("disabled")) return false;
        return true;
    }
    // A point of the widget the pointer would reach it at: its centre, else
    // the first such point of a grid over it, row by row from the top.
    std::optional<std::array<int, 2>> free_point(const Shown& w) const {
        if (reaches(w, w.centre())) return w.centre();
        for (int j = 1; j < 16; ++j)
            for (int i = 1; i < 16; ++i) {
                const std::array<int, 2> p{w.rect.x + w.rect.w * i / 16, w.rect.y + w.rect.h * j / 16};
                if (reaches(w, p)) return p;
            }
        return std::nullopt;
    }
    // A point of the panel that lies `margin` pixels clear of every widget
    // and of the points in `avoid` (by `spread` pixels across and down),
    // uncovered: the first of a grid row by row from the top left.
    std::optional<std::array<int, 2>> empty_point(const Shown& panel, int margin,
                                                  const std::vector<std::array<int, 2>>& avoid = {},
                                                  std::array<int, 2> spread = {0, 0}) const {
        for (int y = panel.rect.y + margin; y < panel.rect.y + panel.rect.h - margin; y += 8)
            for (int x = panel.rect.x + margin; x < panel.rect.x + panel.rect.w - margin; x += 8) {
                bool clear = !covered({x, y}, panel.z);
                for (const Shown& o : widgets)
                    if (clear && o.z >= panel.z && x > o.rect.x - margin && x < o.rect.x + o.rect.w + margin &&
                        y > o.rect.y - margin && y < o.rect.y + o.rect.h + margin)
                        clear = false;
                for (const auto& [ax, ay] : avoid)
                    if (std::abs(x - ax) < spread[0] && std::abs(y - ay) < spread[1]) clear = false;
                if (clear) return std::array<int, 2>{x, y};
            }
        return std::nullopt;
    }
    // The names drawn, for a failure's message.
    std::string summary() const {
        std::string out = "frame " + std::to_string(frame) + ", title \"" + title + "\", play " + play + " " +
                          std::to_string(position) + ", mouse " + std::to_string(mouse[0]) + "," +
                          std::to_string(mouse[1]) + ", hover \"" + hover + "\", focus \"" + focus + "\"\nwindows:";
        for (const Shown& w : windows) out += " [" + w.name + "]";
        out += "\nwidgets:";
        for (const Shown& w : widgets)
            if (!w.name.empty() && w.name[0] != '#') out += " [" + w.name + "]";
        return out;
    }
};

// The state file's text (see qui_sdl::record_for_tests); frame -1 when it
// holds no frame.
inline Frame_State parse_frame_state(std::string_view text) {
    Frame_State s;
    std::vector<std::string_view> f;
    const auto number = [](std::string_view v) {
        int64_t n = 0;
        std::from_chars(v.data(), v.data() + v.size(), n);
        return n;
    };
    const auto shown = [&](size_t at) {
        Shown w;
        w.rect = {int32_t(number(f[at])), int32_t(number(f[at + 1])), int32_t(number(f[at + 2])),
                  int32_t(number(f[at + 3]))};
        w.z = int(number(f[at + 4]));
        return w;
    };
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos) break;  // a line is whole only with its break
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        f.clear();
        for (;;) {
            const size_t tab = line.find('\t');
            f.push_back(line.substr(0, tab));
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
        }
        const std::string_view key = f[0];
        const auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string_view(); };
        if (key == "frame" && f.size() >= 3) {
            s.frame = number(f[1]);
            s.top_frame = number(f[2]);
        } else if (key == "title") {
            s.title = field(1);
        } else if (key == "size" && f.size() >= 3) {
            s.size = {int(number(f[1])), int(number(f[2]))};
        } else if (key == "mouse" && f.size() >= 3) {
            s.mouse = {int(number(f[1])), int(number(f[2]))};
        } else if (key == "input" && f.size() >= 5) {
            s.presses = number(f[1]);
            s.releases = number(f[2]);
            s.keys = number(f[3]);
            s.characters = number(f[4]);
        } else if (key == "hover") {
            s.hover = field(1);
            s.hover_label = field(2);
        } else if (key == "active") {
            s.active = field(1);
        } else if (key == "focus") {
            s.focus = field(1);
            s.focus_text = field(2);
        } else if (key == "play") {
            s.play = field(1);
            const std::string_view p = field(2);
            std::from_chars(p.data(), p.data() + p.size(), s.position);
        } else if (key == "window" && f.size() >= 8) {
            Shown w = shown(1);
            w.marks = f[6] == "-" ? std::string() : std::string(f[6]);
            w.name = f[7];
            s.windows.push_back(std::move(w));
        } else if (key == "text" && f.size() >= 10) {
            Shown_Text t;
            t.rect = {int32_t(number(f[1])), int32_t(number(f[2])), int32_t(number(f[3])), int32_t(number(f[4]))};
            t.z = int(number(f[5]));
            t.window = f[6];
            t.cut = f[7] == "cut";
            t.shown = f[8];
            t.whole = f[9];
            s.texts.push_back(std::move(t));
        } else if (key == "tooltip" && f.size() >= 6) {
            s.tooltips.push_back({{int32_t(number(f[1])), int32_t(number(f[2])), int32_t(number(f[3])),
                                   int32_t(number(f[4]))},
                                  std::string(f[5])});
        } else if (key == "path" && f.size() >= 2) {
            Shown_Path p;
            p.frame = number(f[1]);
            for (size_t i = 2; i < f.size(); ++i) {
                const size_t comma = f[i].find(',');
                if (comma == std::string_view::npos) continue;
                p.points.push_back({int(number(f[i].substr(0, comma))), int(number(f[i].substr(comma + 1)))});
            }
            s.paths.push_back(std::move(p));
        } else if ((key == "widget" || key == "panel") && f.size() >= 9) {
            Shown w = shown(1);
            w.window = f[6];
            w.marks = f[7] == "-" ? std::string() : std::string(f[7]);
            w.name = f[8];
            w.label = f.size() >= 10 ? f[9] : f[8];
            (key == "panel" ? s.panels : s.widgets).push_back(std::move(w));
        }
    }
    return s;
}

class Window_Xvfb : public ::testing::Test {
protected:
    // The screen's size; a test may choose another in its constructor.
    int screen_w = 1280, screen_h = 800;

    void SetUp() override {
        if (!pyr_test::on_path("Xvfb") || (window_manager_ && !pyr_test::on_path(window_manager_)))
            GTEST_SKIP() << "needs Xvfb and " << (window_manager_ ? window_manager_ : "nothing else");
        if (launches_program_ && !pyr_test::on_path("xdotool")) GTEST_SKIP() << "needs xdotool to drive the program";
        unsetenv("XDG_SESSION_TYPE");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        start_display();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::remove(state_file);
        if (launches_program_)
            install_program();
        else
            open_window();
    }
    void TearDown() override {
        stop_program();
        if (ctx_) qui_sdl::fini(ctx_);
        ctx_ = nullptr;
        app.gpu.window_ctx = nullptr;
        if (started_) main_test::stop_services(app);
        if (wm_ > 0) {
            ::kill(wm_, SIGTERM);
            ::waitpid(wm_, nullptr, 0);
        }
        xvfb_.reset();
    }

    // The X server (and the window manager on it) the test runs on.
    void start_display() {
        xvfb_ = std::make_unique<pyr_test::Xvfb>(std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24");
        if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start: " << xvfb_->error();
        if (window_manager_) {
            // Openbox announces each desktop switch (the two below) with a
            // popup in the middle of the screen for most of a second: a
            // press landing there goes to openbox, which then keeps the
            // pointer from the window. Its own configuration, with the popup
            // turned off, keeps every other binding as it ships.
            std::vector<std::string> args{window_manager_};
            const std::filesystem::path shipped = "/etc/xdg/openbox/rc.xml";
            if (std::string_view(window_manager_) == "openbox" && std::filesystem::exists(shipped)) {
                std::string rc = pyr_test::read_file(shipped.string());
                const size_t at = rc.find("<popupTime>");
                const size_t end = rc.find("</popupTime>", at);
                if (at != std::string::npos && end != std::string::npos) {
                    rc.replace(at, end - at, "<popupTime>0");
                    pyr_test::write_file(tmp / "openbox-rc.xml", rc);
                    args.insert(args.end(), {"--config-file", tmp / "openbox-rc.xml"});
                }
            }
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ASSERT_EQ(posix_spawnp(&wm_, window_manager_, nullptr, nullptr, argv.data(), environ), 0);
            // The window manager manages windows once it has named itself on the
            // root window; a window mapped before that keeps no decorations.
            ASSERT_TRUE(wait_for(
                [&] {
                    return pyr_test::run_program({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                                                 {"DISPLAY=" + xvfb_->display()}, tmp / "xprop.txt")
                               .output.find("window id") != std::string::npos;
                },
                long_wait, 20ms))
                << window_manager_ << " did not start";
            // Naming itself comes early in openbox's start-up: a window mapped
            // before its event loop runs can have its map request lost, and the
            // window then never appears (SDL waits for it forever). A desktop
            // switch is answered only by the running loop: once it shows on the
            // root window, every later map request is handled.
            if (pyr_test::on_path("xdotool")) {
                for (const char* desktop : {"1", "0"}) {
                    ASSERT_TRUE(wait_for(
                        [&] {
                            xdo({"set_desktop", desktop});
                            return pyr_test::run_program({"/usr/bin/xprop", "-root", "_NET_CURRENT_DESKTOP"},
                                                         {"DISPLAY=" + xvfb_->display()}, tmp / "xprop.txt")
                                       .output.find(std::string("= ") + desktop) != std::string::npos;
                        },
                        long_wait, 50ms))
                        << window_manager_ << "'s event loop did not answer";
                }
            }
        }
    }
    // The X server goes as a session's end or a crash takes it (`signal`
    // SIGKILL or SIGTERM), the window manager with it; the program, its
    // client, is left to end by itself.
    void end_display(int signal) {
        xvfb_->end(signal);
        if (wm_ > 0) {
            ::kill(wm_, SIGTERM);
            ::waitpid(wm_, nullptr, 0);
            wm_ = -1;
        }
    }
    // A new X server and window manager for the next start, after
    // `end_display`.
    void replace_display() {
        xvfb_.reset();
        start_display();
    }

    // --- The editor in this process ---

    // The services of `app` (files, assets, node types) over folders of the
    // test's own: the in-process editor runs on them, and a test of the real
    // program makes and reads its project files with them.
    void start_app_services() {
        std::filesystem::create_directories(tmp / "exe");
        std::filesystem::create_directories(tmp / "home");
        main_test::start_services(app, tmp / "exe", tmp / "home");
        started_ = true;
    }
    void open_window() {
        static void* const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        (void)driver;
        start_app_services();
        qui_sdl::Init_Options o;
        o.width = 1100;
        o.height = 700;
        o.borderless = true;
        o.qts_ctx = &app.services.tasks;
        o.qio_ctx = &app.services.files;
        o.qam_ctx = &app.services.assets;
        o.user_data = &app;
        o.frame_proc = pyrelith::frame;
        ctx_ = qui_sdl::init(o);
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
        ctx_->wants_update = always;
        qui_sdl::record_for_tests(*ctx_, state_file);
        app.gpu.window_ctx = ctx_;
        pyrelith::init_shortcuts(*ctx_->ui);
        pyrelith::new_project_internal(app, with_template_);
        if (with_template_) app.session.project->playing = false;
        app.editor.show_home_screen = false;
        id_ = std::to_string(qui_sdl::native_window(*ctx_));
        SDL_RaiseWindow(static_cast<SDL_Window*>(ctx_->window));
        // Shown and given the keyboard: the window manager's activation is
        // seen when SDL reports the focus.
        ASSERT_TRUE(steps_until([&] { return frames_drawn() >= 2; }, long_wait));
        run({"xdotool", "windowactivate", "--sync", id_});
        ASSERT_TRUE(steps_until(
            [&] {
                SDL_Window* w = static_cast<SDL_Window*>(ctx_->window);
                return (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
            },
            long_wait))
            << "the window never had the keyboard";
        frames_pass(1);
    }
    // Frames the in-process window has drawn.
    int64_t frames_drawn() const { return ctx_ ? ctx_->ui->current_frame : state().frame; }
    // Runs a program against the display; the in-process window keeps
    // stepping meanwhile, so it answers what the program does.
    int run(std::vector<std::string> argv) {
        if (!ctx_) return xvfb_->run(argv, std::chrono::minutes(1));
        auto f = std::async(std::launch::async, [&] { return xvfb_->run(argv, std::chrono::minutes(1)); });
        while (f.wait_for(5ms) != std::future_status::ready) step();
        return f.get();
    }
    void step() {
        if (ctx_ && !ctx_->quit) qui_sdl::step(*ctx_);
    }
    // Opens the in-process editor's window titled `title` as a menu does and
    // waits until it is drawn and placed; its rectangle, all zero when it
    // did not open.
    qui::Rect show_window(const std::string& title) {
        app.preferences.open_window = title;
        const auto shown = [&] {
            const Frame_State s = state();
            const Shown* w = s.window(title);
            return w && w->rect.w > 0;
        };
        if (!steps_until(shown, long_wait)) return {};
        // An auto-sized window settles its size over its first frames.
        qui::Rect last{};
        steps_until([&] {
            const Frame_State s = state();
            const Shown* w = s.window(title);
            const bool same = w && w->rect == last;
            if (w) last = w->rect;
            return same;
        }, long_wait);
        return last;
    }
    // Steps the in-process window for a while (what a test wants to happen
    // over time, such as a preview playing); with the real program it gives
    // the program that time.
    void steps_for(std::chrono::milliseconds t) {
        if (!ctx_) {
            std::this_thread::sleep_for(t);
            return;
        }
        const auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            step();
            SDL_Delay(5);
        }
    }
    template <class F>
    bool steps_until(F done, std::chrono::milliseconds limit = long_wait) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            step();
            if (done()) return true;
            SDL_Delay(5);
        }
        return false;
    }

    // --- The window's state, for both ---

    // The state the window wrote after its last frame; frame -1 before the
    // first. Also kept as `last_`.
    Frame_State state() const {
        last_ = parse_frame_state(pyr_test::read_file(state_file));
        return last_;
    }
    // Waits until the last frame's state satisfies `done` (stepping the
    // in-process window meanwhile); false when `limit` passed first or the
    // program ended. `last_` holds the state last read.
    bool wait_state(const std::function<bool(const Frame_State&)>& done, std::chrono::milliseconds limit = long_wait) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done(state())) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            if (ctx_) {
                step();
                SDL_Delay(2);
            } else {
                if (pid_ > 0 && !alive()) return done(state());
                std::this_thread::sleep_for(20ms);
            }
        }
    }
    // What the window showed last and the program's log, for a failure.
    std::string seen() const { return last_.summary() + (ctx_ ? std::string() : "\n" + log()); }
    // Waits until the window has drawn `n` whole frames after this call, so
    // that input sent before it has been seen by a frame and input sent
    // after it reaches a later one. The frame being drawn when the call
    // starts may have read its input before: n + 1 frames are awaited.
    // A window idle for seconds draws nothing until an event comes: while
    // no frame comes the program is sent a key it has no use for (Pause).
    // The key must be in the server's keymap: Xvfb's has no F13-F24, and a
    // key xdotool maps for the moment reaches SDL as no event at all.
    // False when the frames did not come within `limit`.
    bool frames_pass(int n = 1, std::chrono::milliseconds limit = long_wait) {
        if (ctx_) {
            for (int i = 0; i <= n; ++i) step();
            return true;
        }
        if (!wait_state([](const Frame_State& s) { return s.ok(); }, limit)) return false;
        const int64_t want = last_.frame + n + 1;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (wait_state([&](const Frame_State& s) { return s.frame >= want; }, std::chrono::seconds(3))) return true;
            if (pid_ > 0 && !alive()) return false;
            xdo({"key", "Pause"});
        }
        return false;
    }

    // --- Gestures that wait for the window to see each step ---

    // Moves the pointer to `p` (window pixels) and waits for a frame that
    // saw it there.
    bool point_to(std::array<int, 2> p) {
        if (move(p[0], p[1]) != 0) return false;
        return wait_state([&](const Frame_State& s) { return s.mouse == p; });
    }
    // Points at the widget `find` picks from the window's last frame, on a
    // part no other window or later widget takes, and waits until a frame
    // gave it the hover. The widget is looked for again when it moved
    // meanwhile. Where the pointer rests, or nothing (a failure added,
    // saying `what`) when that could not be done within `long_wait`.
    using Finder = std::function<const Shown*(const Frame_State&)>;
    std::optional<std::array<int, 2>> point_at(const Finder& find, std::string_view what) {
        const auto end = std::chrono::steady_clock::now() + long_wait;
        const auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        };
        while (std::chrono::steady_clock::now() < end) {
            std::optional<std::array<int, 2>> p;
            std::string name, label;
            if (!wait_state(
                    [&](const Frame_State& s) {
                        const Shown* w = find(s);
                        if (!w || !(p = s.free_point(*w))) return false;
                        name = w->name;
                        label = w->label;
                        return true;
                    },
                    left()))
                break;
            if (!point_to(*p)) break;
            // The frame that saw the pointer there decided the hover.
            bool stale = false;
            if (wait_state(
                    [&](const Frame_State& s) {
                        if (s.mouse != *p) return false;
                        const Shown* w = find(s);
                        stale = !w || !s.reaches(*w, *p);
                        return (s.hover == name && s.hover_label == label) || stale;
                    },
                    left()) &&
                !stale)
                return p;
        }
        ADD_FAILURE() << "could not point at " << what << "\n" << seen();
        return std::nullopt;
    }
    // The widget of that name or label the window drew last (in the window
    // of that name when given).
    std::optional<std::array<int, 2>> point_at(std::string_view name, std::string_view window = {}) {
        return point_at([&](const Frame_State& s) { return s.widget(name, window); },
                        "\"" + std::string(name) + "\"" + (window.empty() ? "" : " in " + std::string(window)));
    }
    // Waits until `find` picks a widget drawn at the same place in two
    // frames: a scroll or glide that moves it has ended.
    bool wait_still(const Finder& find, std::chrono::milliseconds limit = long_wait) {
        std::optional<qui::Rect> last;
        int64_t frame = -1;
        return wait_state(
            [&](const Frame_State& s) {
                const Shown* w = find(s);
                if (!w) {
                    last.reset();
                    return false;
                }
                if (s.frame == frame) return false;
                const bool same = last && *last == w->rect;
                last = w->rect;
                frame = s.frame;
                return same;
            },
            limit);
    }
    // A click (`button` 1 left, 3 right) with the keys `held` down, once a
    // frame saw the pointer where it is and those keys held; waits for the
    // frame that took the release.
    bool click_here(const char* button = "1", const std::vector<std::string>& held = {}) {
        const int64_t releases = state().releases;
        for (const std::string& k : held) xdo({"keydown", k});
        if (!held.empty()) frames_pass(1);
        const bool clicked = xdo({"click", button}) == 0;
        const bool seen_release =
            clicked && wait_state([&](const Frame_State& s) { return s.releases > releases; });
        for (const std::string& k : held) xdo({"keyup", k});
        if (!held.empty()) frames_pass(1);
        return seen_release;
    }
    // Points at the widget and clicks it (see `point_at`, `click_here`).
    bool click_on(std::string_view name, std::string_view window = {}, const char* button = "1",
                  const std::vector<std::string>& held = {}) {
        return point_at(name, window) && click_here(button, held);
    }
    bool click_on(const Finder& find, std::string_view what, const char* button = "1",
                  const std::vector<std::string>& held = {}) {
        return point_at(find, what) && click_here(button, held);
    }
    // Points at `p` and clicks there.
    bool click_at(std::array<int, 2> p, const char* button = "1") { return point_to(p) && click_here(button); }
    // Closes the window `name` with the close button at its title's end
    // and waits until it is gone.
    bool close_window(const std::string& name) {
        const auto close_button = [&](const Frame_State& s) -> const Shown* {
            const Shown* w = s.window(name);
            if (!w) return nullptr;
            for (const Shown& o : s.widgets)
                if (o.window == name && o.rect.y == w->rect.y && o.rect.w == o.rect.h && o.rect.w > 0 &&
                    o.rect.x + o.rect.w == w->rect.x + w->rect.w)
                    return &o;
            return nullptr;
        };
        return click_on(close_button, name + "'s close button") &&
               wait_state([&](const Frame_State& s) { return !s.window(name); });
    }
    // The widget named `name` on the header row of the section whose drag
    // handle is named `handle`: right of the handle, before the next
    // section's; the first of that name, or with `last` the rightmost.
    static const Shown* header_widget(const Frame_State& s, std::string_view handle, std::string_view name,
                                      bool last = false) {
        const Shown* h = nullptr;
        for (const Shown& w : s.widgets)
            if (w.has("section") && w.name == handle) h = &w;
        if (!h) return nullptr;
        int end = s.size[0];
        for (const Shown& o : s.widgets)
            if (o.has("section") && o.rect.y == h->rect.y && o.rect.x > h->rect.x) end = std::min(end, o.rect.x);
        const Shown* found = nullptr;
        for (const Shown& w : s.widgets)
            if (w.name == name && w.rect.y == h->rect.y && w.rect.x > h->rect.x && w.rect.x < end) {
                if (!last) return &w;
                if (!found || w.rect.x > found->rect.x) found = &w;
            }
        return found;
    }
    // Chooses the tab `tab` of that section as a user does: on the header's
    // row, or under the row's "..." menu where the row has no room for it
    // (the tabs give way to the menu titles beside them). True once a frame
    // shows it selected.
    bool choose_tab(std::string_view handle, const std::string& tab) {
        const auto on_row = [&](const Frame_State& s) { return header_widget(s, handle, tab); };
        if (!wait_state([&](const Frame_State& s) { return on_row(s) || header_widget(s, handle, "..."); })) return false;
        if (on_row(state())) {
            if (!click_on(on_row, "the " + tab + " tab")) return false;
        } else if (!click_on([&](const Frame_State& s) { return header_widget(s, handle, "..."); },
                             "the tab row's menu") ||
                   !click_on(tab, "...")) {
            return false;
        }
        return wait_state([&](const Frame_State& s) {
            const Shown* t = on_row(s);
            return t && t->has("selected");
        });
    }
    // Points at a place of the node graph's canvas at least `margin` pixels
    // from anything drawn, once there is one; with `click`, clicks there
    // (which gives the graph the keys and chooses no node).
    bool point_to_empty_graph(int margin, bool click = false) {
        std::optional<std::array<int, 2>> place;
        const bool found = wait_state([&](const Frame_State& s) {
            const Shown* canvas = s.panel("#node_graph");
            return canvas && (place = s.empty_point(*canvas, margin));
        });
        if (!found) ADD_FAILURE() << "no empty place on the node graph's canvas";
        return found && (click ? click_at(*place) : point_to(*place));
    }
    // A drag with the left button from `from` to `to` in `steps` moves; each
    // step (press, moves, release) reaches a frame of its own, as a hand's
    // would: steps that waited together through one slow frame make a click.
    bool drag(std::array<int, 2> from, std::array<int, 2> to, int steps = 1) {
        if (!point_to(from)) return false;
        const int64_t presses = state().presses;
        if (xdo({"mousedown", "1"}) != 0) return false;
        if (!wait_state([&](const Frame_State& s) { return s.presses > presses; })) return false;
        for (int k = 1; k <= steps; ++k)
            if (!point_to({from[0] + (to[0] - from[0]) * k / steps, from[1] + (to[1] - from[1]) * k / steps})) return false;
        const int64_t releases = state().releases;
        if (xdo({"mouseup", "1"}) != 0) return false;
        return wait_state([&](const Frame_State& s) { return s.releases > releases; });
    }
    // Clicks the graph's node of that name on a point of it no pin or button
    // takes, with the keys `held` down, and waits until the graph shows it
    // selected.
    void select_node(std::string_view name, const std::vector<std::string>& held = {}) {
        ASSERT_TRUE(click_on([&](const Frame_State& s) { return s.node(name); }, name, "1", held)) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            const Shown* n = s.node(name);
            return n && n->has("selected");
        })) << name << " is not selected\n" << seen();
    }
    // Drags a node of the graph (`inner_node`) 40 pixels right and 30 down,
    // once the graph's view holds still (a project just opened glides to fit
    // its nodes) and the node is free to take the pointer; true when the
    // graph then shows it moved within `limit`. A press a modal window took
    // moves nothing.
    bool drag_a_node(std::chrono::milliseconds limit = long_wait) {
        if (!wait_still([](const Frame_State& s) { return s.inner_node(); })) return false;
        std::string name;
        std::array<int, 2> from{};
        qui::Rect before{};
        if (!wait_state([&](const Frame_State& s) {
                const Shown* n = s.inner_node();
                const std::optional<std::array<int, 2>> p = n ? s.free_point(*n) : std::nullopt;
                if (!p) return false;
                name = n->name, from = *p, before = n->rect;
                return true;
            }))
            return false;
        if (!drag(from, {from[0] + 40, from[1] + 30}, 4)) return false;
        return wait_state(
            [&](const Frame_State& s) {
                for (const Shown& w : s.widgets)
                    if (w.has("node") && w.name == name && w.rect.x != before.x) return true;
                return false;
            },
            limit);
    }
    // Key strokes `delay_ms` apart (see `keys`), then waits for the frames
    // that took them: every stroke with a key other than a modifier counts.
    bool keys_seen(const std::vector<std::string>& strokes, int delay_ms = 0) {
        const int64_t before = state().keys;
        if (keys(strokes, delay_ms) != 0) return false;
        return wait_state([&](const Frame_State& s) { return s.keys >= before + int64_t(strokes.size()); });
    }
    // Presses `key` and holds it until a frame has seen it down, as a hand
    // holds it (a command acts, and an edit is committed, in that frame),
    // then lets go.
    bool key_held_until_seen(const std::string& key) {
        const int64_t pressed = state().keys;
        if (xdo({"keydown", key}) != 0) return false;
        const bool seen_down = wait_state([&](const Frame_State& s) { return s.keys > pressed; });
        return xdo({"keyup", key}) == 0 && seen_down;
    }
    // Types `text` (ASCII) `delay_ms` apart per character and waits for the
    // frames that took every character.
    bool type_seen(const std::string& text, int delay_ms = 20) {
        const int64_t before = state().characters;
        if (xdo({"type", "--delay", std::to_string(delay_ms), text}) != 0) return false;
        return wait_state([&](const Frame_State& s) { return s.characters >= before + int64_t(text.size()); });
    }

    // --- xdotool and the screen, for both ---

    int xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run(std::move(args));
    }
    // xdotool's first line of output for these arguments (its whole output
    // is left in tmp/xdotool.txt).
    std::string xdo_output(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        const std::string out = pyr_test::run_program(args, {"DISPLAY=" + xvfb_->display()}, tmp / "xdotool.txt").output;
        const size_t nl = out.find('\n');
        return nl == std::string::npos ? out : out.substr(0, nl);
    }
    int move(int x, int y) { return xdo({"mousemove", "--window", id_, std::to_string(x), std::to_string(y)}); }
    // A click where the pointer is, not waiting for the window.
    int click() { return xdo({"click", "1"}); }
    // A click at a point once a frame saw the pointer there (`click_at`); 0
    // when a frame took its release.
    int click(int x, int y) { return click_at({x, y}) ? 0 : 1; }
    // Key strokes `delay_ms` apart, sent to the focused window, not waiting
    // for the window (`keys_seen` waits).
    int keys(const std::vector<std::string>& strokes, int delay_ms = 0) {
        std::vector<std::string> args{"key", "--delay", std::to_string(delay_ms)};
        args.insert(args.end(), strokes.begin(), strokes.end());
        return xdo(std::move(args));
    }
    std::string title() { return xdo_output({"getwindowname", id_}); }
    // The window's top-left corner on the screen (its own corner, inside any
    // frame a window manager put around it); {-1, -1} when unknown. Asked of
    // the X server: xdotool's "getwindowgeometry" adds the window's offset in
    // its frame a second time.
    std::array<int, 2> position() {
        const std::string info = pyr_test::run_program({"/usr/bin/xwininfo", "-id", id_},
                                                       {"DISPLAY=" + xvfb_->display()}, tmp / "xwininfo.txt")
                                     .output;
        // Parsed by hand: <regex> costs each test file that includes this
        // fixture more to compile than the rest.
        const auto field = [&](const char* name, int& out) {
            const size_t at = info.find(name);
            return at != std::string::npos && std::sscanf(info.c_str() + at + std::strlen(name), "%d", &out) == 1;
        };
        int x = 0, y = 0;
        if (!field("Absolute upper-left X:", x) || !field("Absolute upper-left Y:", y)) return {-1, -1};
        return {x, y};
    }
    // Window pixels (0xRRGGBB) of a w x h block, row by row, read from the
    // screen by ImageMagick.
    std::vector<int64_t> pixels(int x, int y, int w, int h) {
        const auto [wx, wy] = position();
        const std::string out =
            pyr_test::run_program({"/usr/bin/convert",
                                   "x:root[" + std::to_string(w) + "x" + std::to_string(h) + "+" +
                                       std::to_string(wx + x) + "+" + std::to_string(wy + y) + "]",
                                   "-depth", "8", "txt:-"},
                                  {"DISPLAY=" + xvfb_->display()}, tmp / "pixels.txt")
                .output;
        std::vector<int64_t> v;
        // After the "# ImageMagick pixel enumeration" header: "x,y: (...)  #RRGGBB ...".
        for (size_t at = out.find(" #"); at != std::string::npos; at = out.find(" #", at + 8))
            if (at + 8 <= out.size()) v.push_back(std::stoll(out.substr(at + 2, 6), nullptr, 16));
        return v;
    }
    std::vector<int64_t> pixels(qui::Rect r) { return pixels(r.x, r.y, r.w, r.h); }
    // One window pixel as 0xRRGGBB, -1 when it could not be read.
    int64_t pixel(int x, int y) {
        const std::vector<int64_t> v = pixels(x, y, 1, 1);
        return v.empty() ? -1 : v[0];
    }
    std::string screenshot(const std::string& name) const { return xvfb_->screenshot(name); }

    // --- The real program ---

    void install_program() {
#ifdef PYRELITH_PROGRAM
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(config_dir + "/Quorvax/pyrelith");
        pyr_test::copy_program_folder(PYRELITH_PROGRAM, bin);
#else
        FAIL() << "this test program is built without the path of the real program";
#endif
    }
    // The example project (pyrelith_make_example) at `grid`³ over `frames`
    // frames of `w` x `h`.
    void make_example(const std::string& path, int grid, int frames, int w, int h) {
#ifdef PYRELITH_MAKE_EXAMPLE
        const pyr_test::Child_Result made = pyr_test::run_program(
            {PYRELITH_MAKE_EXAMPLE, path, std::to_string(grid), std::to_string(frames), std::to_string(w), std::to_string(h)},
            {}, tmp / "make.txt");
        ASSERT_EQ(made.status, 0) << made.output;
#else
        FAIL() << "this test program is built without the example maker (" << path << grid << frames << w << h << ")";
#endif
    }
    // The preferences the program starts with: its window at (x, y) on this
    // screen at w x h, at most 30 frames a second, written by this version
    // (so no release notes cover the editor), then `more` (further
    // [General] lines first, then sections).
    void write_config(int x, int y, int w, int h, const std::string& general = {}, const std::string& sections = {}) {
        const std::pair<int32_t, int32_t> mode{screen_w, screen_h};
        std::string ini = "[General]\nframe_limit = 30\nversion = " + std::string(pyrelith::version_text) + "\n" +
                          general + "\n[Window]\n";
        ini += "display_config = " + std::to_string(qui_sdl::display_config_hash({&mode, 1})) + "\n";
        ini += "x = " + std::to_string(x) + "\ny = " + std::to_string(y) + "\nwidth = " + std::to_string(w) +
               "\nheight = " + std::to_string(h) + "\n";
        if (!sections.empty()) ini += "\n" + sections;
        pyr_test::write_file(config_file(), ini);
    }
    // The environment of the program on this display (llvmpipe on two
    // threads); the shader cache of the user running the tests stays warm.
    std::vector<std::string> program_environment() const {
        std::vector<std::string> env = {"DISPLAY=" + xvfb_->display(), "XDG_SESSION_TYPE=x11", "XDG_DATA_HOME=" + data,
                                        "XDG_CONFIG_HOME=" + config_dir, "HOME=" + data, "LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2"};
        for (std::string& e : pyr_test::inherited_environment(false)) env.push_back(std::move(e));
        return env;
    }
    // Starts the program (no splash) with `args`, its output going to the
    // log and its state to `state_file`, waits for its window, activates it
    // and waits for a frame drawn.
    void start_program(const std::vector<std::string>& args, const std::vector<std::string>& more_env = {}) {
        std::filesystem::remove(state_file);
        last_ = {};
        pid_ = spawn_program(args, more_env, log_path);
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(wait_for([&] { return !(id_ = find_window()).empty() || !alive(); }, program_start_wait))
            << "xdotool's last search said: " << pyr_test::read_file(tmp / "xdotool.txt") << "\n"
            << "the window manager " << (wm_ > 0 && ::waitpid(wm_, nullptr, WNOHANG) == 0 ? "runs" : "has ended")
            << "; the windows:\n"
            << pyr_test::run_program({"/usr/bin/xwininfo", "-root", "-tree"}, {"DISPLAY=" + xvfb_->display()},
                                     tmp / "xwininfo.txt")
                   .output
            << log();
        ASSERT_TRUE(alive()) << log();
        // Without a window manager the window takes the keyboard as it shows.
        if (window_manager_) xdo({"windowactivate", "--sync", id_});
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.frame >= 1; })) << "no frame drawn\n" << log();
    }
    // Starts the program on `project` (see `start_program`) and waits for a
    // frame in which it plays the project, unedited, that `ready` accepts
    // too.
    void start_playing(const std::string& project, const std::vector<std::string>& more_env,
                       const std::function<bool(const Frame_State&)>& ready) {
        start_program({project}, more_env);
        ASSERT_FALSE(HasFatalFailure());
        const std::string title = std::filesystem::path(project).filename().string() + " - Pyrelith";
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            return s.title == title && s.play == "playing" && ready(s);
        })) << "the project does not play\n" << seen();
    }
    // The example (16³, 24 frames of 64 x 48) started in a window of w x h
    // at the screen's corner with `general` preferences (and further
    // `sections`), once it plays and shows its play position and node graph.
    void start_example(int w, int h, const std::string& general, const std::string& sections = {}) {
        const std::string project = tmp / "example.pyrel";
        make_example(project, 16, 24, 64, 48);
        ASSERT_FALSE(HasFatalFailure());
        write_config(0, 0, w, h, general, sections);
        start_playing(project, {},
                      [](const Frame_State& s) { return s.widget("#play_position") && s.panel("#node_graph"); });
    }
    // Starts a copy of the program (no splash unless asked) with `args` on
    // this display and the environment `more_env` adds to (or changes of)
    // `program_environment`, its output going to `log`, its frames' state
    // to `state_path` (`state_file` when empty); its process id, 0 when it
    // could not start.
    pid_t spawn_program(const std::vector<std::string>& args, const std::vector<std::string>& more_env,
                        const std::string& log, const std::string& state_path = {}, bool splash = false) const {
        // A variable of `more_env` replaces the one of the same name.
        std::vector<std::string> env;
        for (std::string& e : program_environment()) {
            const std::string name = e.substr(0, e.find('=') + 1);
            if (std::none_of(more_env.begin(), more_env.end(), [&](const std::string& m) { return m.starts_with(name); }))
                env.push_back(std::move(e));
        }
        env.push_back("PYRELITH_TEST_STATE=" + (state_path.empty() ? state_file : state_path));
        env.insert(env.end(), more_env.begin(), more_env.end());
        std::vector<std::string> argv{program};
        if (!splash) argv.push_back("--nosplash");
        argv.insert(argv.end(), args.begin(), args.end());
        return pyr_test::start_program(argv, env, log);
    }
    // The program's window id, empty until there is one. xdotool's search
    // dies with an X error when a window it walks is gone or odd (openbox's
    // own come and go at start-up), printing the error instead of, or before,
    // the ids: only a line that is a number counts, and when the search
    // gives none the window tree is read with xwininfo instead (a window
    // named "Pyrelith" or "... - Pyrelith" that is viewable).
    std::string find_window() {
        xdo_output({"search", "--onlyvisible", "--name", "Pyrelith"});
        const auto is_number = [](std::string_view line) {
            return !line.empty() && line.find_first_not_of("0123456789") == std::string_view::npos;
        };
        std::istringstream lines(pyr_test::read_file(tmp / "xdotool.txt"));
        for (std::string line; std::getline(lines, line);)
            if (is_number(line)) return line;
        const std::string tree = pyr_test::run_program({"/usr/bin/xwininfo", "-root", "-tree"},
                                                       {"DISPLAY=" + xvfb_->display()}, tmp / "xwininfo.txt")
                                     .output;
        // Lines read `0x400007 "example.pyrel - Pyrelith": (...)`.
        std::istringstream tree_lines(tree);
        for (std::string line; std::getline(tree_lines, line);) {
            const size_t hex = line.find("0x"), open = line.find('"');
            if (hex == std::string::npos || open == std::string::npos || open < hex) continue;
            const size_t close = line.find('"', open + 1);
            if (close == std::string::npos) continue;
            const std::string_view name(line.data() + open + 1, close - open - 1);
            if (name != "Pyrelith" && !name.ends_with(" - Pyrelith")) continue;
            const std::string id = std::to_string(std::stoul(line.substr(hex), nullptr, 16));
            const std::string state = pyr_test::run_program({"/usr/bin/xwininfo", "-id", id},
                                                            {"DISPLAY=" + xvfb_->display()}, tmp / "xwininfo.txt")
                                          .output;
            if (state.find("IsViewable") != std::string::npos) return id;
        }
        return {};
    }
    void stop_program() {
        if (pid_ <= 0) return;
        if (alive()) ::kill(pid_, SIGKILL);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    // Waits for the program to end by itself; its exit status, -1 if it did not.
    int wait_exit(std::chrono::milliseconds limit) {
        if (!wait_for([&] { return !alive(); }, limit)) return -1;
        return exit_status_;
    }
    std::string log() const { return pyr_test::read_file(log_path); }
    // The times the program's log says `what`.
    size_t logged(std::string_view what) const { return occurrences(log(), what); }

    // The new in-process project is the built-in template (else an empty
    // graph), paused.
    bool with_template_ = false;
    // The test starts the real program instead of a window in this process.
    bool launches_program_ = false;
    // The display's window manager (the program's name); without one
    // (nullptr), nothing reparents, decorates, places or activates windows.
    const char* window_manager_ = "openbox";
    pyr_test::Temp_Dir tmp;
    pyrelith::App app;
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1;
    bool started_ = false;
    qui_sdl::Context* ctx_ = nullptr;
    // The window xdotool drives: the in-process one, or the program's.
    std::string id_;

    std::string bin = tmp / "bin", program = bin + "/pyrelith", data = tmp / "data";
    // The program's user folders: its preferences and its data (recovery
    // files, logs).
    std::string config_dir = tmp / "config";
    std::string config_file() const { return config_dir + "/Quorvax/pyrelith/config.ini"; }
    std::string user_data() const { return data + "/Quorvax/pyrelith"; }
    std::string log_path = tmp / "program.txt";
    // Where the window writes its state after every frame.
    std::string state_file = tmp / "frame_state.txt";
    mutable Frame_State last_;
    pid_t pid_ = -1;
    int exit_status_ = -1;
};

}  // namespace main_test
