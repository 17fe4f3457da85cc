#include "frame_driver.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/window.hpp"
#include "qui/shortcuts.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <time.h>

namespace {
namespace step_test {

using qui::Key;
using qui_test::Frame_Driver;

const qui_renderer::Null_Frame_Record& record(Frame_Driver& d) {
    return *qui_renderer::null_frame_record(d.ui().renderer.backend, d.ui().renderer.ctx);
}

TEST(Step, AFrameClearsWithTheBackgroundAndHandsTheListToTheBackend) {
    Frame_Driver d(640, 480);
    d.frame([](qui::Context& ctx) {
        qui_renderer::add_rect(ctx.draw_list(), {1, 2, 3, 255}, {0, 0}, {5, 5});
    });
    const auto& r = record(d);
    EXPECT_EQ(r.frames_begun, 1);
    EXPECT_EQ(r.frames_ended, 1);
    EXPECT_FLOAT_EQ(r.clear_color[0], 0x25 / 255.0f);
    EXPECT_FLOAT_EQ(r.clear_color[1], 0x28 / 255.0f);
    EXPECT_FLOAT_EQ(r.clear_color[2], 0x29 / 255.0f);
    EXPECT_FLOAT_EQ(r.clear_color[3], 1.0f);
    EXPECT_EQ(r.dimensions[0], 640u);
    EXPECT_EQ(r.dimensions[1], 480u);
    EXPECT_EQ(r.last_vertex_count, 6);
    ASSERT_EQ(r.last_commands.size(), 1u);
    EXPECT_EQ(r.last_commands[0].vertex_count, 6u);
    EXPECT_EQ(d.ui().current_frame, 1);
    EXPECT_EQ(d.ui().window_bounds, (qui::Rect{0, 0, 640, 480}));
    EXPECT_FALSE(d.sdl.quit);
}

TEST(Step, QuitOrReentryEndsTheLoopWithoutAFrame) {
    Frame_Driver d;
    d.sdl.quit = true;
    d.move(5, 5);
    d.frame([](qui::Context&) { ADD_FAILURE() << "no frame may run"; });
    EXPECT_TRUE(d.sdl.quit);
    EXPECT_EQ(record(d).frames_begun, 0);
    EXPECT_EQ(d.ui().io.mouse_pos, (std::array<int32_t, 2>{0, 0}));  // no events processed

    Frame_Driver e;
    int nested_frames = 0;
    e.frame([&](qui::Context&) {
        ++nested_frames;
        qui_sdl::step(e.sdl);  // re-entrant: must not run a nested frame
    });
    EXPECT_EQ(nested_frames, 1);
    EXPECT_TRUE(e.sdl.quit);
    EXPECT_EQ(record(e).frames_begun, 1);
}

bool refuse(void*, const float*, const uint32_t*) { return false; }
bool refuse_end(void*, qui_renderer::Draw_List&) { return false; }

TEST(Step, ABackendThatCannotDrawSetsQuit) {
    for (bool fail_begin : {true, false}) {
        Frame_Driver d;
        qui_renderer::Backend failing = qui_renderer::BACKEND_NULL;
        if (fail_begin)
            failing.begin = refuse;
        else
            failing.end = refuse_end;
        d.ui().renderer.backend = &failing;
        bool ran = false;
        d.frame([&](qui::Context&) { ran = true; });
        EXPECT_TRUE(d.sdl.quit);
        EXPECT_EQ(ran, !fail_begin);
        d.ui().renderer.backend = &qui_renderer::BACKEND_NULL;
    }
}

std::vector<qui_renderer::Texture*> g_referenced;
bool recording_reference(void*, qui_renderer::Texture* t, qui_renderer::Texture_Id* id) {
    g_referenced.push_back(t);
    *id = qui_renderer::Texture_Id(g_referenced.size() + 1);
    return true;
}

TEST(Step, IconsAndShadowAreReferencedFirstInEveryFrame) {
    Frame_Driver d;
    qui_renderer::Backend recording = qui_renderer::BACKEND_NULL;
    recording.texture_reference = recording_reference;
    d.ui().renderer.backend = &recording;
    int icons = 0, shadow = 0;
    d.sdl.icons_texture = reinterpret_cast<qui_renderer::Texture*>(&icons);
    d.sdl.shadow_texture = reinterpret_cast<qui_renderer::Texture*>(&shadow);
    static int first_frame_loads = 0, font_checks = 0;
    first_frame_loads = font_checks = 0;
    d.sdl.platform.load_first_frame_resources = [](qui_sdl::Context&) { ++first_frame_loads; };
    d.sdl.platform.reload_changed_fonts = [](qui_sdl::Context&) { ++font_checks; };
    for (int i = 0; i < 2; ++i) {
        g_referenced.clear();
        d.frame([&](qui::Context&) {
            ASSERT_EQ(g_referenced.size(), 2u);
            EXPECT_EQ(g_referenced[0], d.sdl.icons_texture);
            EXPECT_EQ(g_referenced[1], d.sdl.shadow_texture);
        });
    }
    EXPECT_EQ(first_frame_loads, 1);
    EXPECT_EQ(font_checks, 2);
    EXPECT_FALSE(d.sdl.first_frame);
    d.ui().renderer.backend = &qui_renderer::BACKEND_NULL;
}

TEST(Step, PerformedCommandsLastThreeFrames) {
    Frame_Driver d;
    int64_t performed_in = 0;
    d.frame([&](qui::Context& ctx) {
        qui::perform_shortcut(ctx, "project-save");
        performed_in = ctx.current_frame;
    });
    auto& performed = d.ui().io.shortcuts.performed;
    for (int i = 1; i <= 3; ++i) {
        d.frame();
        EXPECT_EQ(performed.contains("project-save"), i < 3) << "frame f+" << i;
    }
    EXPECT_EQ(d.ui().current_frame, performed_in + 3);
    d.frame([](qui::Context& ctx) {
        qui::perform_shortcut(ctx, "quit");
        EXPECT_TRUE(qui::performed_shortcut(ctx, "quit"));
        EXPECT_FALSE(qui::performed_shortcut(ctx, "quit"));
    });
}

// Frames run from inside a long step (the application's smooth-UI yield) are
// nested: they neither age performed commands nor reopen windows, whatever
// number of them runs between two top-level frames.
TEST(Step, NestedFramesNeitherExpireCommandsNorReopenWindows) {
    Frame_Driver d;
    const auto nested = [&](int n, const std::function<void(qui::Context&)>& fn = {}) {
        d.ui().nested_frame = true;
        for (int i = 0; i < n; ++i) d.frame(fn);
        d.ui().nested_frame = false;
    };
    auto& performed = d.ui().io.shortcuts.performed;
    struct Case {
        const char* what;
        int top_frames_before_check;  // top-level frames between the performance and the check
        int nested_per_top;           // nested frames after each of them
        bool still_there;
    } cases[] = {
        {"performed in a nested frame, many nested frames later", 0, 40, true},
        {"two top-level frames later", 2, 10, true},
        {"three top-level frames later", 3, 10, false},
    };
    for (const Case& c : cases) {
        performed.clear();
        d.frame();
        nested(1, [](qui::Context& ctx) { qui::perform_shortcut(ctx, "project-save"); });
        nested(c.nested_per_top);
        for (int i = 0; i < c.top_frames_before_check; ++i) {
            d.frame();
            nested(c.nested_per_top);
        }
        EXPECT_EQ(performed.contains("project-save"), c.still_there) << c.what;
    }

    // A dialog-like window drawn only in top-level frames keeps its size and
    // fade across the nested frames between them.
    const auto top_level_window = [&] {
        d.frame([](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Prompt", {0, 0}, {0, 0}, qui::window_flags::AUTO_SIZE)) return;
            const qui::Unit w[] = {qui::Unit(200)}, h[] = {qui::Unit(50)};
            qui::layout(ctx, w, h, true);
            qui::layout_next(ctx, true);
            qui::end_window(ctx);
        });
    };
    for (int i = 0; i < 3; ++i) top_level_window();
    const qui::Window& w = *d.ui().window_state.at(qui::hash_label("Prompt", qui::fnv1a64_offset_basis));
    const qui::Rect size = w.rect;
    const double opened = w.open_time;
    ASSERT_GT(size.w, 0);
    for (int i = 0; i < 5; ++i) {
        d.advance(0.1);
        nested(3);
        top_level_window();
        EXPECT_EQ(w.rect, size) << "top-level frame " << i;
        EXPECT_EQ(w.open_time, opened) << "the fade does not restart";
    }
}

// Every key stroke is a performance: five presses in one frame save five
// times, one per frame, none lost to expiry while they wait.
TEST(Step, EveryKeyStrokeOfAFrameIsOnePerformance) {
    Frame_Driver d;
    using qui::Modifier_Key;
    d.ui().io.shortcuts.registered.push_back({{{Modifier_Key::Alt, Modifier_Key::Shift}, Key::S}, "increment"});
    d.key_down(Key::Left_Alt);
    d.key_down(Key::Left_Shift);
    for (int i = 0; i < 5; ++i) d.tap(Key::S);
    d.key_up(Key::Left_Shift);
    d.key_up(Key::Left_Alt);
    int saves = 0;
    for (int i = 0; i < 10; ++i)
        d.frame([&](qui::Context& ctx) { saves += qui::performed_shortcut(ctx, "increment") ? 1 : 0; });
    EXPECT_EQ(saves, 5);
    EXPECT_FALSE(d.ui().io.shortcuts.performed.contains("increment"));
    // A repeating key performs nothing more.
    d.ui().io.key_repeat.add(Key::S);
    d.ui().io.modifiers = {Modifier_Key::Alt, Modifier_Key::Shift};
    d.ui().io.key_pressed.add(Key::S);
    d.frame([&](qui::Context& ctx) { saves += qui::performed_shortcut(ctx, "increment") ? 1 : 0; });
    EXPECT_EQ(saves, 5);
}

// Strokes that reach one frame together perform their commands one stroke
// at a time, in the order pressed, whatever order the handlers run in: a
// stroke waits until the commands of the one before it were consumed.
TEST(Step, StrokesOfOneFramePerformInTheOrderPressed) {
    Frame_Driver d;
    using qui::Modifier_Key;
    auto& reg = d.ui().io.shortcuts.registered;
    reg.push_back({{{Modifier_Key::Alt}, Key::Key_3}, "timeline"});
    reg.push_back({{{Modifier_Key::Alt}, Key::Key_4}, "details"});
    reg.push_back({{{Modifier_Key::Ctrl}, Key::Z}, "undo"});
    // Handlers in a fixed order, the reverse of the presses below; "undo"
    // is taken only when `undo_ready` (a handler that waits for its moment).
    bool undo_ready = false;
    std::vector<std::string> acted;
    const auto frame = [&] {
        d.frame([&](qui::Context& ctx) {
            if (undo_ready && qui::performed_shortcut(ctx, "undo")) acted.push_back("undo");
            if (qui::performed_shortcut(ctx, "timeline")) acted.push_back("timeline");
            if (qui::performed_shortcut(ctx, "details")) acted.push_back("details");
        });
    };
    d.key_down(Key::Left_Alt);
    d.tap(Key::Key_4);
    d.tap(Key::X);  // bound to nothing: passed over at once
    d.tap(Key::Key_3);
    d.key_up(Key::Left_Alt);
    d.key_down(Key::Left_Ctrl);
    d.tap(Key::Z);
    d.key_up(Key::Left_Ctrl);
    d.key_down(Key::Left_Alt);
    d.tap(Key::Key_4);
    d.key_up(Key::Left_Alt);
    frame();
    EXPECT_EQ(acted, std::vector<std::string>{"details"});
    frame();
    EXPECT_EQ(acted, (std::vector<std::string>{"details", "timeline"}));
    // "undo" waits for its handler, and the stroke after it waits with it.
    frame();
    frame();
    EXPECT_EQ(acted, (std::vector<std::string>{"details", "timeline"}));
    EXPECT_TRUE(qui::stroke_command_pending(d.ui()));
    undo_ready = true;
    frame();
    frame();
    EXPECT_EQ(acted, (std::vector<std::string>{"details", "timeline", "undo", "details"}));
    EXPECT_FALSE(qui::stroke_command_pending(d.ui()));
    EXPECT_TRUE(d.ui().io.shortcuts.queued_strokes.empty());

    // A command nobody takes expires, and the strokes behind it go on.
    undo_ready = false;
    acted.clear();
    d.key_down(Key::Left_Ctrl);
    d.tap(Key::Z);
    d.key_up(Key::Left_Ctrl);
    d.key_down(Key::Left_Alt);
    d.tap(Key::Key_3);
    d.key_up(Key::Left_Alt);
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(acted, std::vector<std::string>{"timeline"});

    // Strokes still waiting when a widget takes the keyboard were typed
    // into it: they perform nothing.
    acted.clear();
    undo_ready = false;
    d.key_down(Key::Left_Ctrl);
    d.tap(Key::Z);
    d.key_up(Key::Left_Ctrl);
    d.key_down(Key::Left_Alt);
    d.tap(Key::Key_3);
    d.key_up(Key::Left_Alt);
    frame();
    d.ui().active_id = 77;
    d.frame([](qui::Context& ctx) { qui::update_widget(ctx, 77, {0, 0, 10, 10}, qui::KEEP_FOCUS); });
    d.ui().active_id = 0;
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_TRUE(acted.empty());
}

TEST(Step, ShortcutsNeedTheExactModifierSet) {
    Frame_Driver d;
    auto& reg = d.ui().io.shortcuts.registered;
    using qui::Modifier_Key;
    reg.push_back({{{Modifier_Key::Ctrl}, Key::Z}, "undo"});
    reg.push_back({{{Modifier_Key::Ctrl, Modifier_Key::Shift}, Key::Z}, "redo"});
    reg.push_back({{{}, Key::Z}, "zoom"});
    reg.push_back({{{Modifier_Key::Ctrl, Modifier_Key::Shift}, Key::Z}, "redo-too"});
    auto fired = [&] {
        std::vector<std::string> out;
        d.frame([&](qui::Context& ctx) {
            for (const char* c : {"undo", "redo", "zoom", "redo-too"})
                if (qui::performed_shortcut(ctx, c)) out.push_back(c);
        });
        return out;
    };
    d.key_down(Key::Left_Ctrl);
    d.key_down(Key::Left_Shift);
    d.tap(Key::Z);
    EXPECT_EQ(fired(), (std::vector<std::string>{"redo", "redo-too"}));
    d.key_up(Key::Left_Shift);
    d.frame();
    d.tap(Key::Z);
    EXPECT_EQ(fired(), (std::vector<std::string>{"undo"}));
    d.key_up(Key::Left_Ctrl);
    d.frame();

    // Nothing fires while a widget is active, nor from a repeat.
    d.move(5, 5);
    d.frame([](qui::Context& ctx) { qui::update_widget(ctx, 9, {0, 0, 10, 10}, qui::KEEP_FOCUS); });
    d.press();
    d.frame([](qui::Context& ctx) { qui::update_widget(ctx, 9, {0, 0, 10, 10}, qui::KEEP_FOCUS); });
    d.release();
    d.frame([](qui::Context& ctx) { qui::update_widget(ctx, 9, {0, 0, 10, 10}, qui::KEEP_FOCUS); });
    ASSERT_EQ(d.ui().active_id, 9u);
    d.tap(Key::Z);
    d.frame([](qui::Context& ctx) {
        qui::update_widget(ctx, 9, {0, 0, 10, 10}, qui::KEEP_FOCUS);
        EXPECT_FALSE(qui::performed_shortcut(ctx, "zoom"));
    });
    d.frame();  // the widget is gone
    // A repeat is no stroke and performs nothing; a real stroke in a frame
    // in which another key repeats still performs.
    d.ui().io.key_pressed.add(Key::Z);
    d.ui().io.key_repeat.add(Key::Z);
    EXPECT_TRUE(fired().empty());
    d.tap(Key::Z);
    d.ui().io.key_repeat.add(Key::X);
    EXPECT_EQ(fired(), (std::vector<std::string>{"zoom"}));
    d.tap(Key::Z);
    EXPECT_EQ(fired(), (std::vector<std::string>{"zoom"}));
    // Nor in the frame after a modal window was shown.
    d.frame([](qui::Context& ctx) { ctx.modal_window_active = true; });
    d.tap(Key::Z);
    EXPECT_TRUE(fired().empty());
}

TEST(Step, LeftAndMiddleTogetherEmulateTheWheel) {
    Frame_Driver d;
    d.ui().io.use_scroll_wheel_emulation = true;
    d.move(100, 100);
    d.press(qui::Mouse_Button::Left);
    d.press(qui::Mouse_Button::Middle);
    d.frame();
    d.move(103, 98);
    d.frame([](qui::Context& ctx) {
        EXPECT_EQ(ctx.io.mouse_delta, (std::array<int32_t, 2>{3, -2}));
        EXPECT_EQ(ctx.io.scroll_delta[1], 5);
        EXPECT_EQ(ctx.io.scroll_delta[0], 0);
    });
}

TEST(Step, IdleFramesStopAfterFiveSecondsUntilAnEventArrives) {
    Frame_Driver d;
    d.move(1, 1);
    d.frame();  // activity
    for (int i = 0; i < 5; ++i) {
        d.advance(1.0);
        d.frame();
        EXPECT_EQ(d.delays, 0) << "frames run continuously for 5 s";
    }
    d.advance(0.5);  // 5.5 s since the last activity
    d.on_delay = [](Frame_Driver& f) {
        if (f.delays == 30) f.move(2, 2);
    };
    d.frame();
    EXPECT_EQ(d.delays, 30);
    EXPECT_DOUBLE_EQ(d.sdl.last_activity_time, d.time);
    // The wake-up buys five more seconds of continuous frames.
    d.on_delay = {};
    d.frame();
    d.advance(4.0);
    d.frame();
    EXPECT_EQ(d.delays, 30);
}

// The program shows its window after the first frame, and a hidden window
// gets no events: however long the start took, the first frame must not
// wait for one.
TEST(Step, TheFirstFrameNeverWaitsForAnEvent) {
    Frame_Driver d;
    d.sdl.first_frame = true;
    d.sdl.last_activity_time = 0;  // nothing has happened yet
    d.advance(100.0);              // a slow start
    d.on_delay = [](Frame_Driver& f) {
        if (f.delays == 50) f.move(3, 3);  // ends a wait that should not be
    };
    d.frame();
    EXPECT_EQ(d.delays, 0);
    // The idle delay runs from the first frame on.
    d.advance(5.5);
    d.frame();
    EXPECT_EQ(d.delays, 50);
}

// A frame run from inside a long step never waits, idle or minimized: the
// step goes on only once it returns, and before the first step ends the
// window is not even shown. The top-level frame after it waits as before.
TEST(Step, ANestedFrameNeverWaits) {
    for (const bool minimized : {false, true}) {
        Frame_Driver d;
        d.move(1, 1);
        d.frame();
        d.advance(60.0);  // long past the idle delay
        d.minimized = minimized;
        d.on_delay = [](Frame_Driver& f) {
            if (f.delays == 20) {
                f.move(4, 4);  // ends a wait that should not be
                f.minimized = false;
            }
        };
        d.ui().nested_frame = true;
        d.frame();
        d.ui().nested_frame = false;
        EXPECT_EQ(d.delays, 0) << (minimized ? "minimized" : "idle");
        d.frame();
        EXPECT_EQ(d.delays, 20) << (minimized ? "minimized" : "idle");
    }
}

// The application's wake time ends the idle wait, minimized or not, at that
// time and not before; it buys one frame, not five seconds of them, and a
// time already past ends no wait once the application has cleared it.
TEST(Step, TheWakeTimeEndsTheIdleWaitForOneFrame) {
    for (const bool minimized : {false, true}) {
        SCOPED_TRACE(minimized ? "minimized" : "idle");
        Frame_Driver d;
        d.move(1, 1);
        d.frame();
        d.advance(10.0);  // long idle
        d.minimized = minimized;
        d.sdl.wake_time = d.time + 0.5;
        d.frame();
        // 10 ms steps of a clock in binary fractions: the 50th or the 51st.
        EXPECT_NEAR(double(d.delays), 50, 1) << "the wait lasts until the wake time";
        EXPECT_GE(d.time, d.sdl.wake_time);
        d.sdl.wake_time = std::numeric_limits<double>::infinity();
        d.on_delay = [](Frame_Driver& f) {
            if (f.delays == 80) {
                f.move(2, 2);
                f.minimized = false;
            }
        };
        int frames = 0;
        d.frame([&](qui::Context&) { ++frames; });
        EXPECT_EQ(frames, 1) << "the woken frame runs";
        EXPECT_EQ(d.delays, 80) << "and the wait goes on after it";
    }
}

TEST(Step, WantsUpdateKeepsFramesRunning) {
    Frame_Driver d;
    d.wants_update = true;
    for (int i = 0; i < 20; ++i) {
        d.advance(1.0);
        d.frame();
    }
    EXPECT_EQ(d.delays, 0);
}

TEST(Step, AMinimizedWindowSleepsButStillProcessesEvents) {
    Frame_Driver d;
    d.minimized = true;
    d.on_delay = [](Frame_Driver& f) {
        if (f.delays == 3) f.move(7, 8);
        if (f.delays == 4) f.minimized = false;
    };
    d.frame();
    EXPECT_EQ(d.delays, 4);
    EXPECT_EQ(d.ui().io.mouse_pos, (std::array<int32_t, 2>{7, 8}));

    Frame_Driver e;
    e.minimized = true;
    e.wants_update = true;
    e.frame();
    EXPECT_EQ(e.delays, 0);
}

double clock_seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

TEST(Step, TheToolkitClockIsMonotonic) {
    // Setting the wall clock back by an hour must not stretch an idle wait or
    // a frame interval: the toolkit never reads the real-time clock.
    const double before = clock_seconds(CLOCK_MONOTONIC);
    const double t = qui_sdl::get_time();
    const double after = clock_seconds(CLOCK_MONOTONIC);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_GT(std::abs(clock_seconds(CLOCK_REALTIME) - t), 3600.0);

    Frame_Driver d;
    d.sdl.clock = nullptr;  // the default clock
    d.sdl.last_activity_time = qui_sdl::get_time();
    d.frame();
    EXPECT_GE(d.ui().current_time, before);
    EXPECT_LE(d.ui().current_time, qui_sdl::get_time());
}

TEST(Step, DebugVariablesWindowRunsOnlyWithEntries) {
    Frame_Driver d;
    static int windows = 0;
    windows = 0;
    d.sdl.platform.debug_variables_window = [](qui::Context& ctx) {
        ++windows;
        ctx.debug_variables.clear();
    };
    d.frame();
    EXPECT_EQ(windows, 0);
    double v = 1;
    d.frame([&](qui::Context& ctx) { ctx.debug_variables.push_back({"v", qui::Debug_Variable_Item::Kind::F64, &v}); });
    EXPECT_EQ(windows, 1);
}

TEST(Renderer, BackendNamesAreExact) {
    struct Case {
        const char* name;
        const qui_renderer::Backend* table;
    };
    const Case cases[] = {
        {"gl", &qui_renderer::BACKEND_GL}, {"null", &qui_renderer::BACKEND_NULL}, {"GL", nullptr},
        {"nul", nullptr},                  {"qri", nullptr},                      {"", nullptr},
        {"Null", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(qui_renderer::backend_by_name(c.name), c.table) << c.name;

    pyr_test::Log_Capture log;
    qui_renderer::Renderer r;
    qui_renderer::Backend_Options options;
    options.backend = "GL";
    EXPECT_FALSE(qui_renderer::init(r, options));
    EXPECT_TRUE(log.has("Unknown renderer backend: GL"));
    EXPECT_EQ(r.backend, nullptr);
}

TEST(Renderer, NullBackendGivesIdZeroAndHandleZero) {
    qui_renderer::Renderer r;
    qui_renderer::Backend_Options options;
    options.backend = "null";
    ASSERT_TRUE(qui_renderer::init(r, options, qui_renderer::create_draw_list(64, 256)));
    const auto& b = *r.backend;
    const uint8_t px[4] = {1, 2, 3, 4};
    qui_renderer::Texture* t = b.texture_create(r.ctx, {1, 1, qui_renderer::Channel_Kind::RGBA, px},
                                                qui_renderer::Texture_Filter::LINEAR,
                                                qui_renderer::Texture_Wrap::CLAMP, "test");
    ASSERT_NE(t, nullptr);
    qui_renderer::Texture_Id id = 99;
    EXPECT_TRUE(b.texture_reference(r.ctx, t, &id));
    EXPECT_EQ(id, 0u);
    id = 99;
    EXPECT_TRUE(b.texture_link(r.ctx, 1234, &id));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(b.texture_handle(r.ctx, t), 0u);
    b.texture_update(r.ctx, t, {1, 1, qui_renderer::Channel_Kind::RGBA, px});
    b.texture_destroy(r.ctx, t);
    qui_renderer::fini(r);
    EXPECT_EQ(r.backend, nullptr);
}

}  // namespace step_test
}  // namespace
