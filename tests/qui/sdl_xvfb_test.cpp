// The SDL layer on a real X server (Xvfb started by the fixture): a window
// drawn by the GL backend on llvmpipe shows text inside its label box, typed
// UTF-8 reaches the text buffer, SIGTERM asks for "quit", idle frames stop
// and resume on pointer motion, and the x11 session reads the screen and
// docks windows. Screenshots go to the test artefact folder.

#include "qui/renderer/font.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/session/session.hpp"
#include "qui/shortcuts.hpp"
#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Sdl_Xvfb : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("XDG_SESSION_TYPE");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        xvfb_ = std::make_unique<pyr_test::Xvfb>();
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    }
    void TearDown() override {
        qui_sdl::fini(ctx_);
        ctx_ = nullptr;
        xvfb_.reset();
    }
    void open(std::string backend, qui_sdl::Frame_Proc frame = nullptr, void* user = nullptr, int w = 320,
              int h = 120) {
        qui_sdl::Init_Options o;
        o.renderer_backend = std::move(backend);
        o.width = w;
        o.height = h;
        o.frame_proc = frame;
        o.user_data = user;
        ctx_ = qui_sdl::init(o);
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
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

    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    qui_sdl::Context* ctx_ = nullptr;
};

struct Label {
    qui_renderer::Vec2 box_pos{20, 30}, box_size{220, 50};
    qui_renderer::Color box{40, 40, 40, 255};
    int frames = 0;
    bool quit_seen = false;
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
    if (font) qui_renderer::add_text(ui.renderer, *font, "Smoke 42", {255, 255, 255, 255}, {32, 64});
}

TEST_F(Sdl_Xvfb, AWindowShowsTextInsideItsLabelBox) {
    Label label;
    open("gl", draw_label, &label);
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
    xvfb_->screenshot("qui_label_text");
    qui_session::stop(session);
    EXPECT_GT(bright_in, 40) << "no text pixels inside the label box";
    EXPECT_EQ(bright_out, 0) << "text pixels outside the label box";
    EXPECT_GT(box_px, 220 * 50 / 2) << "the label box is not drawn";
}

TEST_F(Sdl_Xvfb, TypedUtf8ReachesTheTextBuffer) {
    open("null");
    SDL_RaiseWindow(window());
    const std::string id = std::to_string(x_window());
    ASSERT_TRUE(pump_until([] { return true; }));
    // Keys for the two accented letters, mapped before typing: remapping
    // while typing races with the window reading the keymap.
    ASSERT_EQ(xvfb_->run({"xmodmap", "-e", "keycode 248 = eacute Eacute", "-e", "keycode 249 = odiaeresis Odiaeresis"}),
              0);
    pump_until([] { return false; }, 300ms);
    ASSERT_EQ(xvfb_->run({"xdotool", "mousemove", "--window", id, "40", "40"}), 0);
    ASSERT_EQ(xvfb_->run({"xdotool", "windowfocus", "--sync", id}), 0);
    ASSERT_EQ(xvfb_->run({"xdotool", "type", "--delay", "30", "h\xC3\xA9llo w\xC3\xB6rld"}), 0);
    const std::u32string want = U"h\u00E9llo w\u00F6rld";
    const bool typed = pump_until([&] { return ctx_->ui->io.text.size() >= want.size(); });
    xvfb_->screenshot("qui_typed_text");
    EXPECT_TRUE(typed);
    EXPECT_EQ(ctx_->ui->io.text, want);
}

TEST_F(Sdl_Xvfb, SigtermAsksForQuit) {
    Label label;
    open("null", draw_label, &label);
    qui_sdl::step(*ctx_);
    EXPECT_FALSE(label.quit_seen);
    std::raise(SIGTERM);
    qui_sdl::step(*ctx_);
    EXPECT_TRUE(label.quit_seen);
    EXPECT_FALSE(ctx_->quit);  // the application decides
}

struct Idle_State {
    std::chrono::steady_clock::time_point give_up;
};
bool until_deadline(qui_sdl::Context&, void* user) {
    return std::chrono::steady_clock::now() > static_cast<Idle_State*>(user)->give_up;
}

TEST_F(Sdl_Xvfb, IdleFramesStopAndResumeOnPointerMotion) {
    Label label;
    open("null", draw_label, &label);
    Idle_State idle;
    idle.give_up = std::chrono::steady_clock::now() + 60s;  // bound on the whole test
    ctx_->wants_update = until_deadline;
    ctx_->user_data = &label;
    // The wait test reads the user data as the idle state.
    const std::string id = std::to_string(x_window());
    for (int i = 0; i < 5; ++i) qui_sdl::step(*ctx_);
    ASSERT_EQ(xvfb_->run({"xdotool", "mousemove", "--window", id, "10", "10"}), 0);
    pump_until([] { return false; }, 300ms);
    qui_sdl::step(*ctx_);  // takes in the pointer's move
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    // Long idle: the next step ends with a wait that only an event ends.
    ctx_->user_data = &idle;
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
    qui_sdl::step(*ctx_);
    EXPECT_EQ(ctx_->ui->io.mouse_pos, (std::array<int32_t, 2>{60, 50}));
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

    open("null");
    qui_session::dock(session, x_window());
    // The properties are set through the session's own connection.
    qui_session::stop(session);
    xvfb_->screenshot("qui_x11_session");
    EXPECT_EQ(xvfb_->run({"sh", "-c", "xprop -id " + std::to_string(x_window()) +
                                          " _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DOCK"}),
              0);
}

}  // namespace
