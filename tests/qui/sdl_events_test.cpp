// The SDL layer without a display: SDL's "dummy" video driver gives a window
// and an event queue, events are pushed into it, and the real button state
// comes from a stand-in. Also the window hit test, the display hash,
// unattended message boxes and the display-session choice.

#include "qui/input_queue.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"
#include "qui/sdl/input_maps.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/session/session.hpp"
#include "qui/shortcuts.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "qio/process.hpp"
#include "qio/qio.hpp"

#include <filesystem>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {
namespace sdl_events_test {

using qui::Key;
using qui::Mouse_Button;

uint32_t g_buttons = 0;
int g_gx = 0, g_gy = 0;
uint32_t fake_mouse(int* x, int* y) {
    *x = g_gx;
    *y = g_gy;
    return g_buttons;
}

class Sdl_Events : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_SESSION_TYPE");
        qui_sdl::global_mouse_state = fake_mouse;
        g_buttons = 0;
        qui_sdl::Init_Options o;
        o.renderer_backend = "null";
        o.hidden = true;
        o.width = 640;
        o.height = 480;
        ctx_ = qui_sdl::init(o);
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
        SDL_GetWindowPosition(static_cast<SDL_Window*>(ctx_->window), &wx_, &wy_);
        ui().current_time = 0;
    }
    void TearDown() override {
        qui_sdl::fini(ctx_);
        qui_sdl::global_mouse_state = SDL_GetGlobalMouseState;
        unsetenv("SDL_VIDEODRIVER");
    }
    qui::Io& io() { return ctx_->ui->io; }
    qui::Context& ui() { return *ctx_->ui; }

    // Queued as the window system would, stamped with the test's clock
    // (SDL_PushEvent would stamp it with the real one).
    void push(SDL_Event e) {
        e.common.timestamp = ms_;
        ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1);
    }
    void key(Key /*unused*/, SDL_Keycode sym, bool down, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = sym;
        e.key.repeat = repeat;
        push(e);
    }
    // A button event at the pointer's window position.
    void button(uint8_t b, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = b;
        e.button.x = px_;
        e.button.y = py_;
        push(e);
        if (down)
            g_buttons |= SDL_BUTTON(b);
        else
            g_buttons &= ~SDL_BUTTON(b);
    }
    // The pointer at window position (x, y).
    void pointer(int x, int y) { g_gx = wx_ + x, g_gy = wy_ + y, px_ = x, py_ = y; }
    // The pointer moves to (x, y) with a motion event.
    void motion(int x, int y) {
        pointer(x, y);
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        push(e);
    }
    // One event pass.
    void pass() {
        qui_sdl::process_events(*ctx_);
    }
    // Passes, each followed by the end-of-frame reset, until the queue is
    // empty; the key strokes they took, in order.
    std::vector<qui::Key_Stroke> strokes_until_taken() {
        std::vector<qui::Key_Stroke> out;
        for (int i = 0; i < 50; ++i) {
            pass();
            for (int32_t k = 0; k < io().key_stroke_count; ++k) out.push_back(io().key_strokes[size_t(k)]);
            reset();
            if (!qui::input_pending(io())) break;
        }
        return out;
    }
    void reset() { qui::reset_input(ui(), false); }

    qui_sdl::Context* ctx_ = nullptr;
    int wx_ = 0, wy_ = 0, px_ = 0, py_ = 0;
    uint32_t ms_ = 1000;  // the window system's clock for the events pushed
};

TEST_F(Sdl_Events, QuitAndSigtermBecomeTheQuitCommand) {
    ui().top_level_frame = 41;
    SDL_Event e{};
    e.type = SDL_QUIT;
    push(e);
    EXPECT_TRUE(qui_sdl::process_events(*ctx_));
    EXPECT_EQ(io().shortcuts.performed.at("quit").frame, 41);
    EXPECT_EQ(io().shortcuts.performed.at("quit").count, 1);
    io().shortcuts.performed.clear();
    // SDL turns SIGTERM into a quit event.
    std::raise(SIGTERM);
    pass();
    EXPECT_TRUE(io().shortcuts.performed.contains("quit"));
}

TEST_F(Sdl_Events, KeysTextAndRepeats) {
    key(Key::Left_Ctrl, SDLK_LCTRL, true);
    key(Key::S, 's', true);
    key(Key::Invalid, SDLK_PAGEUP, true);
    pass();
    EXPECT_TRUE(io().key_pressed.has(Key::S));
    EXPECT_TRUE(io().key_down.has(Key::Left_Ctrl));
    EXPECT_TRUE(io().modifiers.has(qui::Modifier_Key::Ctrl));
    EXPECT_EQ(io().pressed_key_stroke, (qui::Key_Stroke{{qui::Modifier_Key::Ctrl}, Key::S}));
    EXPECT_TRUE(io().key_repeat.empty());
    reset();
    // An auto-repeated key-down is a press, marked as repeating.
    key(Key::S, 's', true, true);
    pass();
    EXPECT_TRUE(io().key_pressed.has(Key::S));
    EXPECT_TRUE(io().key_repeat.has(Key::S));
    key(Key::S, 's', false);
    key(Key::Left_Ctrl, SDLK_LCTRL, false);
    pass();
    EXPECT_TRUE(io().key_released.has(Key::S));
    EXPECT_FALSE(io().key_down.has(Key::S));
    EXPECT_TRUE(io().modifiers_released.has(qui::Modifier_Key::Ctrl));
    reset();

    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    std::strcpy(t.text.text, "h\xC3\xA9\xFFz");
    push(t);
    pass();
    EXPECT_EQ(io().text, U"hé\uFFFDz");
}

// Fast strokes of one binding that reach one frame together: each key-down
// is a stroke with the modifiers held at that moment, taken in order by as
// many passes as it takes (a key goes down or up once per pass).
TEST_F(Sdl_Events, EveryStrokeOfAFastSeriesKeepsItsModifiers) {
    const auto stroke_down = [&] {
        key(Key::Left_Alt, SDLK_LALT, true);
        key(Key::Left_Shift, SDLK_LSHIFT, true);
    };
    const auto stroke_rest = [&] {
        key(Key::S, 's', true);
        key(Key::S, 's', false);
        key(Key::Left_Shift, SDLK_LSHIFT, false);
        key(Key::Left_Alt, SDLK_LALT, false);
    };
    const qui::Key_Stroke alt_shift_s{{qui::Modifier_Key::Alt, qui::Modifier_Key::Shift}, Key::S};
    for (int i = 0; i < 4; ++i) stroke_down(), stroke_rest();
    EXPECT_EQ(strokes_until_taken(), std::vector<qui::Key_Stroke>(4, alt_shift_s));
    EXPECT_TRUE(io().modifiers.empty());

    // Repeats are no strokes.
    key(Key::S, 's', true, true);
    pass();
    EXPECT_EQ(io().key_stroke_count, 0);
}

// Strokes of different bindings in one slow frame: a modifier released
// before the next key is not part of that key's stroke.
TEST_F(Sdl_Events, AModifierReleasedInThePassLeavesTheNextStroke) {
    using M = qui::Modifier_Key;
    struct Case {
        SDL_Keycode mod1, key1, mod2, key2;
        qui::Key_Stroke first, second;
    };
    const Case cases[] = {
        {SDLK_LALT, 's', SDLK_LSHIFT, 's', {{M::Alt}, Key::S}, {{M::Shift}, Key::S}},
        {SDLK_LCTRL, 'c', 0, 'v', {{M::Ctrl}, Key::C}, {{}, Key::V}},
    };
    const auto sym_key = [](SDL_Keycode sym) { return sym == 's' ? Key::S : sym == 'c' ? Key::C : Key::V; };
    for (const Case& c : cases) {
        key(Key::Invalid, c.mod1, true);
        key(sym_key(c.key1), c.key1, true);
        key(sym_key(c.key1), c.key1, false);
        key(Key::Invalid, c.mod1, false);
        if (c.mod2) key(Key::Invalid, c.mod2, true);
        key(sym_key(c.key2), c.key2, true);
        key(sym_key(c.key2), c.key2, false);
        if (c.mod2) key(Key::Invalid, c.mod2, false);
        EXPECT_EQ(strokes_until_taken(), (std::vector<qui::Key_Stroke>{c.first, c.second}));
        EXPECT_TRUE(io().modifiers.empty());
    }
}

// The SDL layer's start-up builds the input maps itself: nothing else has
// to be called before keys and buttons are understood.
TEST_F(Sdl_Events, InitBuildsTheInputMaps) {
    qui_sdl::fini(ctx_);
    qui_sdl::keyboard_key_map.clear();
    qui_sdl::mouse_button_map.clear();
    qui_sdl::Init_Options o;
    o.renderer_backend = "null";
    o.hidden = true;
    ctx_ = qui_sdl::init(o);
    ASSERT_NE(ctx_, nullptr);
    SDL_GetWindowPosition(static_cast<SDL_Window*>(ctx_->window), &wx_, &wy_);
    key(Key::S, 's', true);
    pointer(5, 5);
    pass();
    button(1, true);
    pass();
    EXPECT_TRUE(io().key_pressed.has(Key::S));
    EXPECT_TRUE(io().mouse_pressed.has(Mouse_Button::Left));
    button(1, false);
    pass();
    qui_sdl::init_input_maps();  // for the tests that follow, whatever happened here
}

TEST_F(Sdl_Events, KeysReachTheSequenceDetector) {
    int fired = 0;
    const Key seq[] = {Key::Left_Shift, Key::Up, Key::Up};
    qui::register_cheat_code(io().cheat_code, seq, [&] { ++fired; });
    key(Key::Left_Shift, SDLK_LSHIFT, true);
    key(Key::Up, SDLK_UP, true);
    key(Key::Up, SDLK_UP, true, true);
    pass();
    EXPECT_EQ(fired, 1);
}

TEST_F(Sdl_Events, ClickCounting) {
    // Counted by the events' own times, never by when the frames that took
    // them began: a busy machine starts frames far apart.
    struct Case {
        double dt;         // between the presses' events
        int dx, dy;
        double frame_gap;  // between the frames that took them
        int64_t count;
    } cases[] = {{0.35, 2, 2, 0.35, 2}, {0.45, 0, 0, 0.45, 1}, {0.2, 3, 0, 0.2, 1}, {0.2, 0, 3, 0.2, 1},
                 {0.2, 0, 0, 2.0, 2},   {0.45, 0, 0, 0.0, 1}};
    for (const Case& c : cases) {
        io().click_count = 0;
        pointer(100, 100);
        pass();
        button(1, true);
        pass();
        button(1, false);
        pass();
        reset();
        ui().current_time += c.frame_gap;
        ms_ += uint32_t(c.dt * 1000);
        pointer(100 + c.dx, 100 + c.dy);
        button(1, true);
        pass();  // the press waits one pass for the pointer to get there
        pass();
        EXPECT_EQ(io().click_count, c.count) << c.dt << " s, " << c.dx << "," << c.dy << ", frames " << c.frame_gap
                                             << " s apart";
        button(1, false);
        pass();
        reset();
        ui().current_time += 5;
        ms_ += 5000;
    }
}

// Buttons take their position from their events. A press or release that
// comes with a move is delivered one pass after the move (hover is settled
// at its place first), a move after a press waits for the next pass (the
// press is seen where it happened), and a second click in one slow frame
// waits its turn: two clicks 256 px apart stay two single clicks.
TEST_F(Sdl_Events, ButtonsAreTakenWhereTheyHappenedOnePerPass) {
    pointer(10, 10);
    pass();
    reset();
    motion(200, 50);
    button(1, true);
    motion(202, 50);  // 2 px: still a click, not a drag
    button(1, false);
    motion(456, 50);
    button(1, true);
    button(1, false);

    struct Seen {
        bool pressed, released;
        std::array<int32_t, 2> pos;
        int64_t clicks;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < 20 && (seen.empty() || qui::input_pending(io())); ++i) {
        EXPECT_TRUE(qui_sdl::process_events(*ctx_));
        const bool pressed = io().mouse_pressed.has(Mouse_Button::Left);
        seen.push_back({pressed, io().mouse_released.has(Mouse_Button::Left), io().mouse_pos,
                        pressed ? io().click_count : 0});
        reset();
    }
    const std::vector<Seen> want = {
        {false, false, {200, 50}, 0},  // the pointer goes to the press
        {true, false, {200, 50}, 1},   // the press, alone
        {false, false, {202, 50}, 0},  // the pointer goes to the release
        {false, true, {202, 50}, 0},   // the release
        {false, false, {456, 50}, 0},
        {true, false, {456, 50}, 1},   // far from the first: a single click
        {false, true, {456, 50}, 0},
    };
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(seen[i], want[i]) << "pass " << i << ": pressed " << seen[i].pressed << ", released "
                                    << seen[i].released << " at " << seen[i].pos[0] << "," << seen[i].pos[1];
    EXPECT_FALSE(qui_sdl::process_events(*ctx_));

    // Drag protection measures from the press: 2 px after it, still on.
    pointer(300, 300);
    pass();
    reset();
    button(1, true);
    motion(302, 300);
    pass();
    EXPECT_TRUE(io().mouse_pressed.has(Mouse_Button::Left));
    EXPECT_EQ(io().mouse_pressed_pos, (std::array<int32_t, 2>{300, 300}));
    reset();
    pass();
    EXPECT_EQ(io().mouse_pos, (std::array<int32_t, 2>{302, 300}));
    EXPECT_TRUE(io().mouse_drag_protection);
    button(1, false);
    pass();
    pass();
}

TEST_F(Sdl_Events, AltClickEmulatesTheMiddleButton) {
    pointer(10, 10);
    for (bool emulate : {true, false}) {
        io().use_middle_click_emulation = emulate;
        key(Key::Left_Alt, SDLK_LALT, true);
        pass();
        button(1, true);
        pass();
        const Mouse_Button want = emulate ? Mouse_Button::Middle : Mouse_Button::Left;
        EXPECT_TRUE(io().mouse_pressed.has(want));
        EXPECT_EQ(io().mouse_pressed.bits, qui::Mouse_Buttons{want}.bits);
        reset();
        pass();
        EXPECT_TRUE(io().mouse_down.has(want));  // still held
        button(1, false);
        pass();
        EXPECT_TRUE(io().mouse_released.has(want));
        EXPECT_FALSE(io().active_alt_press);
        key(Key::Left_Alt, SDLK_LALT, false);
        pass();
        qui::reset_input(ui(), true);
    }
    // Alt+Shift is not Alt alone.
    io().use_middle_click_emulation = true;
    key(Key::Left_Alt, SDLK_LALT, true);
    key(Key::Left_Shift, SDLK_LSHIFT, true);
    button(1, true);
    pass();  // the keys, then the press
    pass();
    EXPECT_TRUE(io().mouse_pressed.has(Mouse_Button::Left));
}

TEST_F(Sdl_Events, WheelScalesAndShiftTurnsIt) {
    ui().style.scale = 1.5;
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.y = 1;
    push(w);
    pass();
    EXPECT_EQ(io().scroll_delta, (std::array<int32_t, 2>{0, 60}));
    EXPECT_EQ(io().scroll_steps, (std::array<int32_t, 2>{0, 1}));
    reset();
    key(Key::Left_Shift, SDLK_LSHIFT, true);
    push(w);
    pass();
    EXPECT_EQ(io().scroll_delta, (std::array<int32_t, 2>{60, 0}));
    EXPECT_EQ(io().scroll_steps, (std::array<int32_t, 2>{0, 1}));
    qui::reset_input(ui(), true);
    w.wheel.y = 0;
    w.wheel.x = 1;
    push(w);
    pass();
    EXPECT_EQ(io().scroll_delta, (std::array<int32_t, 2>{-60, 0}));
}

TEST_F(Sdl_Events, LostReleasesResizesPointerAndDrops) {
    pointer(50, 60);
    pass();  // a press is placed where the previous pass left the pointer
    button(1, true);
    button(3, true);
    pass();
    EXPECT_EQ(io().mouse_pos, (std::array<int32_t, 2>{50, 60}));
    EXPECT_TRUE(io().mouse_drag_protection);
    reset();
    pass();  // the second press in a pass of its own
    EXPECT_TRUE(io().mouse_pressed.has(Mouse_Button::Right));
    reset();
    // The left button went up over another window: no event arrives.
    g_buttons &= ~SDL_BUTTON(1);
    pointer(60, 60);
    pass();
    EXPECT_FALSE(io().mouse_down.has(Mouse_Button::Left));
    EXPECT_TRUE(io().mouse_released.has(Mouse_Button::Left));
    EXPECT_TRUE(io().mouse_down.has(Mouse_Button::Right));
    EXPECT_FALSE(io().mouse_drag_protection);  // moved 10 pixels from the press

    // Every size change is followed, by the user (RESIZED) or by the
    // program or the window manager (SIZE_CHANGED only), whatever the height.
    SDL_Event r{};
    r.type = SDL_WINDOWEVENT;
    r.window.event = SDL_WINDOWEVENT_RESIZED;
    r.window.data1 = 900;
    r.window.data2 = 100;
    push(r);
    pass();
    EXPECT_EQ(io().window_size, (std::array<int32_t, 2>{900, 100}));
    r.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    r.window.data1 = 1024;
    r.window.data2 = 700;
    push(r);
    pass();
    EXPECT_EQ(io().window_size, (std::array<int32_t, 2>{1024, 700}));

    SDL_Event d{};
    d.type = SDL_DROPFILE;
    d.drop.file = SDL_strdup("/tmp/smoke.vdb");
    push(d);
    pass();
    EXPECT_EQ(io().dropped_files, std::vector<std::string>{"/tmp/smoke.vdb"});

    // Losing focus forgets held buttons and keys.
    key(Key::A, 'a', true);
    SDL_Event f{};
    f.type = SDL_WINDOWEVENT;
    f.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    push(f);
    pass();
    EXPECT_TRUE(io().key_pressed.has(Key::A)) << "the key is taken before the focus goes";
    reset();
    pass();
    EXPECT_TRUE(io().key_down.empty());
}

// X11's global pointer query keeps the point of the last press until it is
// next refreshed. Once the pointer has left the window (no button held) that
// stale point must hover nothing: the pressed button's tooltip came back and
// stayed. With a button held the real position is still followed (drags
// go on past the edge), and coming back follows the pointer again.
TEST_F(Sdl_Events, APointerThatLeftTheWindowHoversNothing) {
    static double now = 0;
    static bool tip_shown = false;
    static uint64_t button_id = 0;
    now = 0;
    ctx_->clock = [] { return now; };
    ctx_->wants_update = [](qui_sdl::Context&, void*) { return true; };
    ctx_->frame_proc = [](qui_sdl::Context& c, void*) {
        qui::Context& ui = *c.ui;
        if (!qui::begin_window(ui, "##all", {0, 0}, {640, 480}, qui::NO_TITLE | qui::NO_MOVE)) return;
        qui::layout_push_next(ui, {100, 100, 80, 24});
        qui::button(ui, "Play");
        button_id = ui.last_id;
        tip_shown = qui::tooltip(ui);
        if (tip_shown) qui::text(ui, "Plays the timeline");
        qui::deferred_end_tooltip(ui, tip_shown);
        qui::end_window(ui);
    };
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            now += 0.2;
            qui_sdl::step(*ctx_);
        }
    };
    pointer(120, 110);
    frames(5);
    ASSERT_EQ(ui().hover_id, button_id);
    ASSERT_TRUE(tip_shown) << "resting on the button shows its tooltip";

    // The pointer leaves; the global query still answers the old point.
    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    push(leave);
    frames(5);
    EXPECT_NE(ui().hover_id, button_id);
    EXPECT_FALSE(tip_shown);
    EXPECT_TRUE(io().mouse_pos[0] < 0 && io().mouse_pos[1] < 0);

    // A drag that left the window keeps following the real pointer.
    g_buttons = SDL_BUTTON(1);
    io().mouse_down.add(Mouse_Button::Left);
    pointer(700, 50);
    pass();
    EXPECT_EQ(io().mouse_pos, (std::array<int32_t, 2>{700, 50}));
    g_buttons = 0;
    io().mouse_down = {};

    // Back over the window: the pointer is followed again.
    SDL_Event enter = leave;
    enter.window.event = SDL_WINDOWEVENT_ENTER;
    push(enter);
    pointer(130, 112);
    frames(5);
    EXPECT_EQ(io().mouse_pos, (std::array<int32_t, 2>{130, 112}));
    EXPECT_EQ(ui().hover_id, button_id);
    EXPECT_TRUE(tip_shown);
}

TEST_F(Sdl_Events, BorderCursorOverridesTheWidgetsCursor) {
    io().window_size = {640, 480};
    pointer(1, 240);
    io().mouse_cursor = qui::Mouse_Cursor::I_Beam;
    pass();
    EXPECT_EQ(io().mouse_cursor, qui::Mouse_Cursor::Horizontal_Resize);
    EXPECT_EQ(ctx_->current_cursor, qui::Mouse_Cursor::Horizontal_Resize);
    pointer(300, 240);
    io().mouse_cursor = qui::Mouse_Cursor::I_Beam;
    pass();
    EXPECT_EQ(ctx_->current_cursor, qui::Mouse_Cursor::I_Beam);
}

TEST(Sdl_Window_Services, HitTest) {
    using namespace qui_sdl;
    const std::array<int32_t, 2> size{1280, 800};
    struct Case {
        int32_t x, y;
        bool maximized, caption;
        Hit_Test want;
    } cases[] = {
        {2, 2, false, false, HIT_RESIZE_TOPLEFT},     {1277, 400, false, false, HIT_RESIZE_RIGHT},
        {1276, 400, false, false, HIT_NORMAL},        {640, 797, false, false, HIT_RESIZE_BOTTOM},
        {640, 796, false, true, HIT_DRAGGABLE},       {640, 796, false, false, HIT_NORMAL},
        {1279, 0, false, false, HIT_RESIZE_TOPRIGHT}, {0, 799, false, false, HIT_RESIZE_BOTTOMLEFT},
        {3, 400, false, false, HIT_RESIZE_LEFT},      {4, 400, false, false, HIT_NORMAL},
        {2, 2, true, false, HIT_NORMAL},              {2, 2, true, true, HIT_DRAGGABLE},
        {1279, 799, true, true, HIT_DRAGGABLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hit_test(size, 4, c.maximized, c.caption, {c.x, c.y}), c.want) << c.x << "," << c.y;
}

TEST(Sdl_Window_Services, DisplayHash) {
    using P = std::pair<int32_t, int32_t>;
    const P ab[] = {{1920, 1080}, {2560, 1440}};
    const P ba[] = {{2560, 1440}, {1920, 1080}};
    EXPECT_EQ(qui_sdl::display_config_hash({}), 1u);
    EXPECT_NE(qui_sdl::display_config_hash(ab), qui_sdl::display_config_hash(ba));
    // Adler-32 of the bytes 80 07 00 00 38 04 00 00.
    const P one[] = {{1920, 1080}};
    uint32_t a = 1, b = 0;
    for (uint8_t byte : {0x80, 0x07, 0x00, 0x00, 0x38, 0x04, 0x00, 0x00}) a = (a + byte) % 65521, b = (b + a) % 65521;
    EXPECT_EQ(qui_sdl::display_config_hash(one), b << 16 | a);
}

TEST(Sdl_Window_Services, UnattendedMessageBoxesAnswerTheirDefault) {
    qui_sdl::set_unattended(true);
    pyr_test::Log_Capture log;
    EXPECT_EQ(qui_sdl::message_box("Fatal Error", "boom", qui_sdl::Message_Box_Kind::Ok, true),
              qui_sdl::Message_Box_Button::Ok);
    EXPECT_EQ(qui_sdl::message_box("Graphics", "Go on?", qui_sdl::Message_Box_Kind::Yes_No, false),
              qui_sdl::Message_Box_Button::Yes);
    EXPECT_TRUE(log.has("Fatal Error"));
    EXPECT_TRUE(log.has("Go on?"));
    qui_sdl::set_unattended(false);
}

TEST(Display_Session, Choice) {
    using namespace qui_session;
    using O = std::optional<std::string_view>;
    struct Case {
        O xdg, display, wayland;
        const Backend* want;
    } cases[] = {
        {"tty", ":0", {}, &BACKEND_X11},         {"wayland", ":0", {}, &BACKEND_WAYLAND},
        {"x11", {}, "wayland-0", &BACKEND_X11},  {"mir", ":0", {}, &BACKEND_NULL},
        {{}, {}, {}, nullptr},                   {"", "", "wayland-0", &BACKEND_WAYLAND},
        {{}, ":1", "wayland-0", &BACKEND_X11},   {"tty", "", "", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_backend(c.xdg, c.display, c.wayland), c.want);

    unsetenv("XDG_SESSION_TYPE");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    pyr_test::Log_Capture log;
    Context ctx;
    start(ctx);
    EXPECT_TRUE(log.has("No display server detected"));
    EXPECT_EQ(ctx.backend, nullptr);
    EXPECT_FALSE(screenshot(ctx, {0, 0}, {4, 4}));
    setenv("XDG_SESSION_TYPE", "mir", 1);
    start(ctx);
    EXPECT_TRUE(log.has("Using 'null' session type"));
    EXPECT_FALSE(screenshot(ctx, {0, 0}, {4, 4}));
    stop(ctx);
    unsetenv("XDG_SESSION_TYPE");
}

TEST(Display_Session, WaylandCaptureCommandAndDecoding) {
    using namespace qui_session;
    EXPECT_EQ(wayland_capture_command({10, 20}, {640, 441}),
              (std::vector<std::string>{"grim", "-g", "10,20 640x441", "-t", "ppm", "-"}));
    std::string ppm = "P6\n# grim\n2 1\n255\n";
    ppm += std::string("\x10\x20\x30\x40\x50\x60", 6);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(ppm.data()), ppm.size());
    auto rgba = decode_ppm(bytes, 2, 1);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(*rgba, (std::vector<uint8_t>{0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255}));
    EXPECT_FALSE(decode_ppm(bytes, 2, 2));                                  // another size
    EXPECT_FALSE(decode_ppm(bytes.first(bytes.size() - 1), 2, 1));          // truncated
    EXPECT_FALSE(decode_ppm(std::span<const uint8_t>(bytes).subspan(1), 2, 1));  // not a PPM
}

}  // namespace sdl_events_test
}  // namespace

namespace {
namespace sdl_events_test {

// The capture program stood in by a script on PATH: the session starts it
// with the region, reads its picture and waits for it; without the program
// the screenshot fails quietly.
TEST(Display_Session, WaylandScreenshotThroughTheCaptureProgram) {
    pyr_test::Temp_Dir dir;
    pyr_test::write_file(dir / "grim",
                         "#!/bin/sh\n"
                         "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                         "printf 'P6\\n2 1\\n255\\n\\020\\040\\060\\100\\120\\140'\n");
    std::filesystem::permissions(dir / "grim", std::filesystem::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", dir.str().c_str(), 1);

    qio::Context io;
    io.process_provider = &qio::PROCESS_PROVIDER_POSIX;
    qui_session::Context session;
    session.qio_ctx = &io;
    session.backend = &qui_session::BACKEND_WAYLAND;
    session.instance = *qui_session::BACKEND_WAYLAND.init(session);
    auto shot = qui_session::screenshot(session, {10, 20}, {2, 1});
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(shot);
    EXPECT_EQ(*shot, (std::vector<uint8_t>{0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255}));
    EXPECT_EQ(pyr_test::read_file(dir / "args"), "-g\n10,20 2x1\n-t\nppm\n-\n");
    EXPECT_FALSE(qui_session::screenshot(session, {10, 20}, {3, 1}));  // a picture of another size

    setenv("PATH", (dir / "empty").c_str(), 1);
    EXPECT_FALSE(qui_session::screenshot(session, {0, 0}, {2, 1}));
    setenv("PATH", saved.c_str(), 1);
    qui_session::stop(session);
}

}  // namespace sdl_events_test
}  // namespace
