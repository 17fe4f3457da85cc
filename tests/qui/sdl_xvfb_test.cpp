// The SDL layer on a real X server (Xvfb started by the fixture): a window
// drawn by the GL backend on llvmpipe shows text inside its label box, typed
// UTF-8 reaches the text buffer, the interface follows the window's size
// (set by the window manager or by the program) and a click reaches a widget
// at its new place, SIGTERM asks for "quit", idle frames stop and resume on
// pointer motion, the x11 session reads the screen and docks windows, and
// Escape answers SDL's own message boxes.
// Screenshots of the drawn windows go to the test artefact folder.

#include "qio/mount.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "qts/utf8.hpp"
#include "qui/interaction.hpp"
#include "qui/renderer/font.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/session/session.hpp"
#include "qui/shortcuts.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "xvfb_display.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

namespace {
namespace sdl_xvfb_test {

using namespace std::chrono_literals;

struct Label;

class Sdl_Xvfb : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = qui_test::start_x_display();
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    }
    void TearDown() override {
        qui_sdl::fini(ctx_);
        ctx_ = nullptr;
        xvfb_.reset();
    }
    void open(std::string backend, qui_sdl::Frame_Proc frame = nullptr, void* user = nullptr, int w = 800,
              int h = 600, qts::Context* tasks = nullptr, qio::Context* files = nullptr) {
        qui_sdl::Init_Options o;
        o.qts_ctx = tasks;
        o.qio_ctx = files;
        o.renderer_backend = std::move(backend);
        o.width = w;
        o.height = h;
        o.frame_proc = frame;
        o.user_data = user;
        ctx_ = qui_sdl::init(o);
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
        // The window grew to its minimum size: all of it on the screen.
        }
    SDL_Window* window() { return static_cast<SDL_Window*>(ctx_->window); }
    uint64_t x_window() {
        const uint64_t id = qui_sdl::native_window(*ctx_);
        EXPECT_NE(id, 0u);
        return id;
    }
    // Runs event passes until `done` holds or the time is up.
    template <class F>
    bool pump_until(F done, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            qui_sdl::process_events(*ctx_);
            if (done()) return true;
            SDL_Delay(10);
        }
        return false;
    }

    void expect_label_text(Label& label, const std::string& screenshot);

    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    qui_sdl::Context* ctx_ = nullptr;
};

struct Label {
    qui_renderer::Vec2 box_pos{20, 30}, box_size{220, 50};
    qui_renderer::Color box{40, 40, 40, 255};
    int frames = 0;
    bool quit_seen = false;
    bool show_pointer = false;
};

void draw_label(qui_sdl::Context& ctx, void* user) {
    auto& label = *static_cast<Label*>(user);
    ++label.frames;
    if (qui::performed_shortcut(*ctx.ui, "quit")) label.quit_seen = true;
    qui::Context& ui = *ctx.ui;
    qui_renderer::Draw_List& dl = ui.draw_list();
    qui_renderer::add_draw_command_on_change(dl, 0);
    qui_renderer::add_rect(dl, label.box, label.box_pos, label.box_size);
    qui_renderer::Font* font = ui.style.fonts[size_t(qui::Font_Id::Font_Large)];
    if (!font) return;
    qui_renderer::add_text(ui.renderer, *font, "Smoke 42", {255, 255, 255, 255}, {32, 64});
    // What the tests check, for their screenshots.
    std::string status;
    if (label.quit_seen) status = "quit asked";
    if (label.show_pointer)
        status = "pointer " + std::to_string(ui.io.mouse_pos[0]) + ", " + std::to_string(ui.io.mouse_pos[1]);
    if (!status.empty()) qui_renderer::add_text(ui.renderer, *font, status, {255, 210, 90, 255}, {32, 120});
}

// The label frame's text appears inside its box on the X server, through
// the backend the window was opened with.
void Sdl_Xvfb::expect_label_text(Label& label, const std::string& screenshot) {
    for (int i = 0; i < 3; ++i) qui_sdl::step(*ctx_);
    ASSERT_GE(label.frames, 3);
    ASSERT_NE(ctx_->ui->style.fonts[size_t(qui::Font_Id::Font_Large)], nullptr);
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window(), &wx, &wy);

    qui_session::Context session;
    qui_session::start(session);
    ASSERT_EQ(session.backend, &qui_session::BACKEND_X11);
    // The window's pixels in the X server, blue-green-red-unused.
    std::optional<std::vector<uint8_t>> shot;
    int bright_in = 0, bright_out = 0, box_px = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        qui_sdl::step(*ctx_);
        shot = qui_session::screenshot(session, {wx, wy}, {320, 120});
        ASSERT_TRUE(shot);
        bright_in = bright_out = box_px = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint8_t* p = shot->data() + (size_t(y) * 320 + size_t(x)) * 4;
                const bool inside = x >= 20 && x < 240 && y >= 30 && y < 80;
                const bool bright = p[0] > 200 && p[1] > 200 && p[2] > 200;
                if (bright) ++(inside ? bright_in : bright_out);
                if (inside && p[0] == 40 && p[1] == 40 && p[2] == 40) ++box_px;
            }
        if (bright_in > 0) break;
        SDL_Delay(50);
    }
    xvfb_->screenshot(screenshot);
    qui_session::stop(session);
    EXPECT_GT(bright_in, 40) << "no text pixels inside the label box";
    EXPECT_EQ(bright_out, 0) << "text pixels outside the label box";
    EXPECT_GT(box_px, 220 * 50 / 2) << "the label box is not drawn";
}

TEST_F(Sdl_Xvfb, AWindowShowsTextInsideItsLabelBox) {
    Label label;
    open("gl", draw_label, &label);
    expect_label_text(label, "qui_label_text");
}

// The same window drawn through the render interface on its GL backend.
TEST_F(Sdl_Xvfb, TheRenderInterfaceShowsTheSameLabel) {
    qts::Context tasks;
    qts::init(tasks, {});
    qio::Context files;
    files.qts_ctx = &tasks;
    const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
    files.mem_mount = qio::mount_unlocked(files, "mem", rw, qio::MOUNT_MEM, {});
    Label label;
    open("qri-gl", draw_label, &label, 800, 600, &tasks, &files);
    expect_label_text(label, "qui_label_text_qri_gl");
    qui_sdl::fini(ctx_);
    ctx_ = nullptr;
    qio::fini(files);
    qts::fini(tasks);
}

// What was typed so far, kept across frames (each frame's text is cleared at
// its end) and drawn.
struct Typed {
    std::u32string text;
};
void draw_typed(qui_sdl::Context& ctx, void* user) {
    auto& typed = *static_cast<Typed*>(user);
    qui::Context& ui = *ctx.ui;
    typed.text += ui.io.text;
    std::string utf8;
    for (char32_t c : typed.text) qts::append_utf8(utf8, c);
    qui_renderer::add_rect(ui.draw_list(), {40, 40, 40, 255}, {20, 30}, {300, 50});
    if (qui_renderer::Font* font = ui.style.fonts[size_t(qui::Font_Id::Font_Large)])
        qui_renderer::add_text(ui.renderer, *font, utf8, {255, 255, 255, 255}, {32, 64});
}
bool always(qui_sdl::Context&, void*) { return true; }

TEST_F(Sdl_Xvfb, TypedUtf8ReachesTheTextBuffer) {
    Typed typed;
    open("gl", draw_typed, &typed);
    ctx_->wants_update = always;
    SDL_RaiseWindow(window());
    const std::string id = std::to_string(x_window());
    const auto steps_until = [&](auto done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            qui_sdl::step(*ctx_);
            if (done()) return true;
            SDL_Delay(10);
        }
        return false;
    };
    ASSERT_TRUE(steps_until([&] { return ctx_->ui->current_frame >= 2; }, std::chrono::minutes(2)));
    // Keys for the two accented letters, mapped before typing: remapping
    // while typing races with the window reading the keymap.
    ASSERT_TRUE(qui_test::remap_keys(*xvfb_, {"-e", "keycode 248 = eacute Eacute", "-e", "keycode 249 = odiaeresis Odiaeresis"},
                                     [&] { qui_sdl::step(*ctx_); }));
    ASSERT_EQ(xvfb_->run({"xdotool", "mousemove", "--window", id, "40", "40"}), 0);
    ASSERT_EQ(xvfb_->run({"xdotool", "windowfocus", "--sync", id}), 0);
    ASSERT_EQ(xvfb_->run({"xdotool", "type", "--delay", "30", "h\xC3\xA9llo w\xC3\xB6rld"}), 0);
    const std::u32string want = U"h\u00E9llo w\u00F6rld";
    const bool done = steps_until([&] { return typed.text.size() >= want.size(); }, std::chrono::minutes(2));
    for (int i = 0; i < 3; ++i) qui_sdl::step(*ctx_);  // the last letters drawn
    xvfb_->screenshot("qui_typed_text");
    EXPECT_TRUE(done);
    EXPECT_EQ(typed.text, want);
}

// A button kept at the bottom right corner of the window: it moves when the
// window's size changes, and counts its clicks.
struct Corner_Button {
    int clicks = 0;
    qui::Rect rect;
};
void draw_corner_button(qui_sdl::Context& ctx, void* user) {
    auto& b = *static_cast<Corner_Button*>(user);
    qui::Context& ui = *ctx.ui;
    const auto size = ui.io.window_size;
    b.rect = {size[0] - 180, size[1] - 80, 160, 60};
    if (qui::update_widget(ui, 77, b.rect, 0) & qui::LEFT_CLICK) ++b.clicks;
    // Grey until clicked, then green; a frame of the window's edge in blue.
    const qui_renderer::Color fill = b.clicks > 0 ? qui_renderer::Color{40, 200, 60, 255}
                                                  : qui_renderer::Color{90, 90, 90, 255};
    qui_renderer::Draw_List& dl = ui.draw_list();
    const float w = float(size[0]), h = float(size[1]);
    qui_renderer::add_rect(dl, {60, 120, 255, 255}, {0, 0}, {w, 4});
    qui_renderer::add_rect(dl, {60, 120, 255, 255}, {0, h - 4}, {w, 4});
    qui_renderer::add_rect(dl, {60, 120, 255, 255}, {0, 0}, {4, h});
    qui_renderer::add_rect(dl, {60, 120, 255, 255}, {w - 4, 0}, {4, h});
    qui_renderer::add_rect(dl, fill, {float(b.rect.x), float(b.rect.y)}, {float(b.rect.w), float(b.rect.h)});
    if (qui_renderer::Font* font = ui.style.fonts[size_t(qui::Font_Id::Font_Large)])
        qui_renderer::add_text(ui.renderer, *font, std::to_string(size[0]) + " x " + std::to_string(size[1]),
                               {255, 255, 255, 255}, {float(b.rect.x + 12), float(b.rect.y + 38)});
}

TEST_F(Sdl_Xvfb, TheInterfaceFollowsTheWindowSizeAndClicksReachTheMovedButton) {
    Corner_Button button;
    open("gl", draw_corner_button, &button, 800, 600);
    ctx_->wants_update = always;
    const std::string id = std::to_string(x_window());
    const auto steps_until = [&](auto done) {
        const auto end = std::chrono::steady_clock::now() + 5000ms;
        while (std::chrono::steady_clock::now() < end) {
            qui_sdl::step(*ctx_);
            if (done()) return true;
            SDL_Delay(5);
        }
        return false;
    };
    using Size = std::array<int32_t, 2>;
    // The start-up's minimum size holds.
    SDL_SetWindowSize(window(), 300, 200);
    int w = 0, h = 0;
    SDL_GetWindowSize(window(), &w, &h);
    EXPECT_GE(w, 800);
    EXPECT_GE(h, 600);
    // By the window manager (the X server's configure request) ...
    ASSERT_EQ(xvfb_->run({"xdotool", "windowsize", "--sync", id, "900", "650"}), 0);
    EXPECT_TRUE(steps_until([&] { return ctx_->ui->io.window_size == Size{900, 650}; }))
        << ctx_->ui->io.window_size[0] << " x " << ctx_->ui->io.window_size[1];
    // ... and by the program, which SDL reports only as a size change.
    SDL_SetWindowSize(window(), 1000, 720);
    EXPECT_TRUE(steps_until([&] { return ctx_->ui->io.window_size == Size{1000, 720}; }))
        << ctx_->ui->io.window_size[0] << " x " << ctx_->ui->io.window_size[1];
    steps_until([&] { return true; });
    const qui::Rect r = button.rect;
    EXPECT_EQ(r.x, 1000 - 180);
    // A click at the button's new place, pointer move and press in one go.
    ASSERT_EQ(xvfb_->run({"xdotool", "mousemove", "--window", id, std::to_string(r.x + r.w / 2),
                          std::to_string(r.y + r.h / 2), "click", "1"}),
              0);
    EXPECT_TRUE(steps_until([&] { return button.clicks > 0; }));
    for (int i = 0; i < 3; ++i) qui_sdl::step(*ctx_);
    xvfb_->screenshot("qui_resized_window_click");
    EXPECT_EQ(button.clicks, 1);
}

TEST_F(Sdl_Xvfb, SigtermAsksForQuit) {
    Label label;
    open("gl", draw_label, &label);
    qui_sdl::step(*ctx_);
    EXPECT_FALSE(label.quit_seen);
    std::raise(SIGTERM);
    qui_sdl::step(*ctx_);
    EXPECT_TRUE(label.quit_seen);
    qui_sdl::step(*ctx_);
    xvfb_->screenshot("qui_sigterm_quit");
    EXPECT_FALSE(ctx_->quit);  // the application decides
}

// SDL's own boxes on the server: Escape answers a Yes/No box with No and a
// box of one button with it (the keys reach the box as a user's would).
TEST_F(Sdl_Xvfb, EscapeAnswersMessageBoxesWithTheirWayOut) {
    if (!pyr_test::on_path("xdotool")) GTEST_SKIP() << "needs xdotool";
    // The boxes wait for an answer here, whatever the run's mode.
    struct Attended {
        bool was = qui_sdl::unattended();
        Attended() { qui_sdl::set_unattended(false); }
        ~Attended() { qui_sdl::set_unattended(was); }
    } attended;
    pyr_test::Temp_Dir tmp;
    struct Case {
        const char* title;
        qui_sdl::Message_Box_Kind kind;
        qui_sdl::Message_Box_Button answer;
    };
    const Case cases[] = {
        {"Question", qui_sdl::Message_Box_Kind::Yes_No, qui_sdl::Message_Box_Button::No},
        {"Notice", qui_sdl::Message_Box_Kind::Ok, qui_sdl::Message_Box_Button::Ok},
    };
    for (const Case& c : cases) {
        auto answered = std::async(std::launch::async, [&] { return qui_sdl::message_box(c.title, "Go on?", c.kind, false); });
        // Once the box shows, the keyboard goes to it and Escape is typed.
        // The box is found in the window tree (xdotool's own search misses
        // SDL's box window).
        const std::string quoted = std::string("\"") + c.title + "\":";
        bool sent = false;
        const auto end = std::chrono::steady_clock::now() + 2min;
        while (!sent && std::chrono::steady_clock::now() < end &&
               answered.wait_for(100ms) != std::future_status::ready) {
            const std::string tree = pyr_test::run_program({"/usr/bin/xwininfo", "-root", "-tree"},
                                                           {"DISPLAY=" + xvfb_->display()}, tmp / "xwininfo.txt")
                                         .output;
            const size_t at = tree.find(quoted);
            const size_t hex = at == std::string::npos ? at : tree.rfind("0x", at);
            if (hex == std::string::npos) continue;
            const std::string id = tree.substr(hex, tree.find(' ', hex) - hex);
            sent = xvfb_->run({"xdotool", "windowfocus", "--sync", id}) == 0 &&
                   xvfb_->run({"xdotool", "key", "Escape"}) == 0;
        }
        EXPECT_TRUE(sent) << c.title;
        if (answered.wait_for(2min) != std::future_status::ready) {
            ADD_FAILURE() << c.title << ": Escape left the box open";
            // Return answers it, so the test ends.
            xvfb_->run({"xdotool", "key", "Return"});
            answered.wait();
            continue;
        }
        EXPECT_EQ(answered.get(), c.answer) << c.title;
    }
}

// The frame and the wait test share the user data: the label drawn and the
// time after which the application asks for frames again.
struct Idle_State {
    Label label;
    std::chrono::steady_clock::time_point give_up;
};
void draw_idle_label(qui_sdl::Context& ctx, void* user) { draw_label(ctx, &static_cast<Idle_State*>(user)->label); }
bool until_deadline(qui_sdl::Context&, void* user) {
    return std::chrono::steady_clock::now() > static_cast<Idle_State*>(user)->give_up;
}

TEST_F(Sdl_Xvfb, IdleFramesStopAndResumeOnPointerMotion) {
    Idle_State idle;
    idle.give_up = std::chrono::steady_clock::now() + 60s;  // bound on the whole test
    idle.label.show_pointer = true;
    open("gl", draw_idle_label, &idle);
    ctx_->wants_update = until_deadline;
    const std::string id = std::to_string(x_window());
    for (int i = 0; i < 5; ++i) qui_sdl::step(*ctx_);
    ASSERT_EQ(xvfb_->run({"xdotool", "mousemove", "--window", id, "10", "10"}), 0);
    pump_until([] { return false; }, 300ms);
    qui_sdl::step(*ctx_);  // takes in the pointer's move
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    // Long idle: the next step ends with a wait that only an event ends.
    idle.give_up = std::chrono::steady_clock::now() + 8s;
    ctx_->frame_proc = nullptr;
    ctx_->last_activity_time = qui_sdl::get_time() - 100;
    std::atomic<bool> moved{false};
    std::thread mover([&] {
        std::this_thread::sleep_for(600ms);
        moved = xvfb_->run({"xdotool", "mousemove", "--window", id, "60", "50"}) == 0;
    });
    const auto start = std::chrono::steady_clock::now();
    qui_sdl::step(*ctx_);
    const auto waited = std::chrono::steady_clock::now() - start;
    mover.join();
    ASSERT_TRUE(moved);
    EXPECT_GE(waited, 500ms) << "the idle step did not wait";
    EXPECT_LT(waited, 6s) << "pointer motion did not end the idle wait";
    // The motion is still queued for the next pass, which moves the pointer.
    ctx_->frame_proc = draw_idle_label;
    qui_sdl::step(*ctx_);
    EXPECT_EQ(ctx_->ui->io.mouse_pos, (std::array<int32_t, 2>{60, 50}));
    xvfb_->screenshot("qui_idle_resumed");
}

TEST_F(Sdl_Xvfb, X11SessionReadsTheRootColourAndDocksWindows) {
    ASSERT_EQ(xvfb_->run({"xsetroot", "-solid", "#336699"}), 0);
    qui_session::Context session;
    qui_session::start(session);
    ASSERT_EQ(session.backend, &qui_session::BACKEND_X11);
    ASSERT_NE(session.instance, nullptr);
    auto shot = qui_session::screenshot(session, {10, 20}, {640, 441});
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->size(), 1128960u);
    EXPECT_EQ((*shot)[0], 0x99);  // blue, green, red in memory
    EXPECT_EQ((*shot)[1], 0x66);
    EXPECT_EQ((*shot)[2], 0x33);
    // A region reaching off the screen is clamped; the part outside stays 0.
    auto edge = qui_session::screenshot(session, {-2, -2}, {4, 4});
    ASSERT_TRUE(edge);
    EXPECT_EQ((*edge)[0], 0);
    EXPECT_EQ((*edge)[(3 * 4 + 3) * 4], 0x99);
    auto off = qui_session::screenshot(session, {5000, 5000}, {4, 4});
    ASSERT_TRUE(off);
    EXPECT_EQ(*off, std::vector<uint8_t>(64, 0));

    Label label;
    open("gl", draw_label, &label);
    SDL_SetWindowPosition(window(), 100, 100);
    for (int i = 0; i < 3; ++i) qui_sdl::step(*ctx_);
    qui_session::dock(session, x_window());
    // The properties are set through the session's own connection.
    qui_session::stop(session);
    xvfb_->screenshot("qui_x11_session");
    EXPECT_EQ(xvfb_->run({"sh", "-c", "xprop -id " + std::to_string(x_window()) +
                                          " _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DOCK"}),
              0);
}

}  // namespace sdl_xvfb_test
}  // namespace
