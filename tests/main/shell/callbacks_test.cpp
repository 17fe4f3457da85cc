// The shell's small procedures and tables: the green tint, the integrated
// graphics test, the debugging sleep, the viewport target sizes, the viewer
// defaults, the run-mode switches, the splash corners, and the fatal-error
// handler in a child process.

#include "main/shell/app.hpp"
#include "main/shell/callbacks.hpp"
#include "main/shell/frame_loop.hpp"
#include "main/shell/run_mode.hpp"
#include "main/shell/splash.hpp"
#include "main/shell/viewport.hpp"
#include "main/shell/window.hpp"
#include "qse/fatal.hpp"
#include "qui/sdl/step.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
namespace callbacks_test {

using pyrelith_simulator::Texture_Name;

TEST(Callbacks, TintStyleGreenKeepsAlphaAndIsIdempotent) {
    qui::Style style;
    style.colors.fill({1, 2, 3, 4});
    style.colors[0] = {200, 100, 50, 255};
    style.colors[91] = {10, 250, 251, 7};
    pyrelith::tint_style_green(style);
    EXPECT_EQ(style.colors[0], (qui_renderer::Color{0, 200, 66, 255}));
    EXPECT_EQ(style.colors[91], (qui_renderer::Color{0, 251, 83, 7}));
    EXPECT_EQ(style.colors[1], (qui_renderer::Color{0, 3, 1, 4}));
    const qui::Style once = style;
    pyrelith::tint_style_green(style);
    EXPECT_EQ(style.colors, once.colors);
}

// None of the cases may touch the GPU or the toolkit: there is no GL
// context here, and a step inside a frame would set `quit`.
TEST(Callbacks, SmoothUiYieldNeverStepsInsideAFrameOrWhenSwitchedOff) {
    pyrelith::App app;
    qui_sdl::Context window;
    std::unique_ptr<qui::Context> ui = qui::create_context({});
    window.ui = ui.get();
    ui->current_time = 0;
    app.gpu.window_ctx = &window;

    window.busy = true;  // a frame procedure is running
    pyrelith::smooth_ui_yield(app, 10.0);
    EXPECT_FALSE(window.quit);

    window.busy = false;
    app.preferences.enable_smooth_ui = false;
    EXPECT_TRUE(pyrelith::smooth_ui_yield(app, 10.0)) << "the step goes on";
    EXPECT_FALSE(window.quit);
    EXPECT_EQ(ui->current_frame, 0u);

    // Once an end is under way the step stops at the yield, with no frame,
    // whatever the preference says.
    app.preferences.enable_smooth_ui = true;
    app.loop.end_asked = true;
    EXPECT_FALSE(pyrelith::smooth_ui_yield(app, 10.0));
    app.loop.end_asked = false;
    window.quit = true;
    EXPECT_FALSE(pyrelith::smooth_ui_yield(app, 10.0));
    EXPECT_EQ(ui->current_frame, 0u);
    app.gpu.window_ctx = nullptr;
}

TEST(Callbacks, IntegratedGraphicsIsAnyIntelNameInAnyCase) {
    struct Case {
        const char* vendor;
        const char* renderer;
        bool intel;
    };
    const Case cases[] = {
        {"Intel", "Mesa Intel(R) UHD Graphics 620", true},
        {"Mesa", "INTEL HD 4000", true},
        {"iNtEl Open Source Technology Center", "", true},
        {"Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {"NVIDIA Corporation", "GeForce RTX 3060/PCIe/SSE2", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pyrelith::is_integrated_graphics(c.vendor, c.renderer), c.intel) << c.vendor << " / " << c.renderer;
}

TEST(FrameLoop, DebugSleepSplitsIntoWholeSecondsAndNanoseconds) {
    struct Case {
        double sleep;
        pyrelith::Debug_Sleep split;
    };
    const Case cases[] = {
        {0, {0, 0}},
        {-1, {0, 0}},
        {1.25, {1, 250'000'000}},
        {0.0000000005, {0, 0}},  // below a nanosecond: no sleep at all
        {0.5, {0, 500'000'000}},
        {3, {3, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(pyrelith::split_debug_sleep(c.sleep), c.split) << c.sleep;
}

TEST(Viewport, TargetSizeCoversTheLargestDisplayInItsOrientation) {
    struct Case {
        std::vector<std::array<int32_t, 2>> displays;
        std::array<int32_t, 2> size;
    };
    const Case cases[] = {
        {{{2560, 1440}}, {2560, 1440}},
        {{{1280, 1024}}, {1920, 1080}},
        {{{1080, 1920}}, {1080, 1920}},
        {{{1920, 1080}, {1200, 1920}}, {1920, 1920}},
        {{{3840, 2160}, {1920, 1080}}, {3840, 2160}},
        {{{1000, 1000}}, {1080, 1920}},  // not wider than tall
        {{}, {1080, 1920}},              // no display reports a mode
    };
    for (const Case& c : cases)
        EXPECT_EQ(pyrelith::viewport_target_size(c.displays), c.size) << c.displays.size();
}

TEST(Viewport, ViewerDefaultsAndTheirExceptions) {
    pyrelith::Viewport_Render_State s;
    pyrelith::set_viewer_defaults(s);
    auto at = [](Texture_Name n) { return size_t(n); };
    EXPECT_EQ(s.active_texture, Texture_Name::Velocity);
    EXPECT_EQ(s.read_voxel, (std::array<int64_t, 3>{-1, -1, -1}));
    const size_t plain = at(Texture_Name::Advection);
    EXPECT_EQ(s.color_range_min[plain], 0);
    EXPECT_EQ(s.color_range_max[plain], 1);
    EXPECT_EQ(s.color_scale[plain], 1);
    EXPECT_EQ(s.swizzle_b[plain], 2);
    EXPECT_EQ(s.color_scale[at(Texture_Name::Shadow)], 3);
    EXPECT_EQ(s.color_range_min[at(Texture_Name::Collision4)], 0.254);
    EXPECT_EQ(s.color_scale[at(Texture_Name::Collision0)], 1000);
    EXPECT_EQ(s.color_range_min[at(Texture_Name::Velocity)], -1);
    EXPECT_EQ(s.swizzle_g[at(Texture_Name::Divergence)], 0);
    EXPECT_EQ(s.color_scale[at(Texture_Name::Pressure)], 0.1);
    EXPECT_EQ(s.swizzle_b[at(Texture_Name::Pressure)], 0);
}

TEST(RunMode, ArgumentsAndEnvironmentChooseTheKindOfRun) {
    using V = std::vector<std::string_view>;
    EXPECT_FALSE(pyrelith::wants_splash(V{"pyrelith", "--nosplash"}));
    EXPECT_FALSE(pyrelith::wants_splash(V{"--nosplash"}));  // the program path counts too
    EXPECT_TRUE(pyrelith::wants_splash(V{"pyrelith", "--nosplash2", "--no-splash"}));
    EXPECT_TRUE(pyrelith::has_export_argument(V{"pyrelith", "a.pyrel", "--export-images"}));
    EXPECT_FALSE(pyrelith::has_export_argument(V{"--export", "a.pyrel"}));  // not the program path
    EXPECT_TRUE(pyrelith::is_conversion_run(V{"pyrelith", "--convert-to-read-only", "a.pyrel"}));
    EXPECT_FALSE(pyrelith::is_conversion_run(V{"pyrelith", "a.pyrel", "--convert-to-read-only"}));
    // After "--" every argument is a project, whatever it looks like.
    EXPECT_TRUE(pyrelith::wants_splash(V{"pyrelith", "--", "--nosplash"}));
    EXPECT_FALSE(pyrelith::has_export_argument(V{"pyrelith", "--", "--export"}));
    EXPECT_FALSE(pyrelith::has_allow_network_argument(V{"pyrelith", "--", "--allow-network"}));
    EXPECT_FALSE(pyrelith::informational_output(V{"pyrelith", "--", "--help"}).has_value());
    EXPECT_TRUE(pyrelith::informational_output(V{"pyrelith", "-h", "--", "x"}).has_value());
    EXPECT_TRUE(pyrelith::wants_empty_project(V{"pyrelith", "--nosplash", "--empty"}));
    EXPECT_FALSE(pyrelith::wants_empty_project(V{"pyrelith", "--", "--empty"}));

    struct Case {
        const char* value;
        int64_t frames;
    };
    const Case cases[] = {{"3", 3}, {"0", 0}, {"", 0}, {"-2", 0}, {"3x", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        qio::Environment env;
        if (c.value) env["PYRELITH_QUIT_AFTER_FRAMES"] = c.value;
        EXPECT_EQ(pyrelith::quit_after_frames(env), c.frames) << (c.value ? c.value : "absent");
    }

    struct Display_Case {
        qio::Environment env;
        bool screenless;
        pyrelith::Display_Kind kind;
    };
    using K = pyrelith::Display_Kind;
    const Display_Case displays[] = {
        {{{"DISPLAY", ":1"}}, false, K::Display},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, K::Display},
        {{{"XDG_SESSION_TYPE", "x11"}}, false, K::Display},
        {{{"XDG_SESSION_TYPE", "headless"}}, true, K::Headless},
        {{{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ""}}, true, K::Headless},
        {{}, false, K::None},
        {{{"XDG_SESSION_TYPE", "headless"}}, false, K::None},
    };
    for (const Display_Case& c : displays) EXPECT_EQ(pyrelith::choose_display(c.env, c.screenless), c.kind);
}

// The first window lies inside the display's free area: the default size
// centred where it fits, nine tenths of a side that is too small, never
// below the minimum.
TEST(FirstWindow, FitsTheDisplayItOpensOn) {
    using R = std::array<int32_t, 4>;
    struct Case {
        const char* what;
        R usable, window;
    };
    const Case cases[] = {
        {"room to spare", {0, 0, 2560, 1440}, {430, 270, 1700, 900}},
        {"a panel on top", {0, 32, 1920, 1048}, {110, 106, 1700, 900}},
        {"1600 x 1000: too narrow", {0, 0, 1600, 1000}, {80, 50, 1440, 900}},
        {"1280 x 720: both too small", {0, 0, 1280, 720}, {64, 36, 1152, 648}},
        {"1024 x 600: the minimum height", {0, 0, 1024, 600}, {51, 0, 921, 600}},
        {"640 x 480: larger than the display", {0, 0, 640, 480}, {0, 0, 800, 600}},
        {"a second display to the left", {-1920, 0, 1920, 1080}, {-1810, 90, 1700, 900}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pyrelith::first_window_rect(c.usable, pyrelith::default_window_width, pyrelith::default_window_height),
                  c.window)
            << c.what;
}

// A stored window place is used only when at least half of the window lies
// on the screens; one pushed off by a drift, a removed display or an edit
// is not.
TEST(FirstWindow, AStoredPlaceCountsOnlyMostlyOnTheScreens) {
    using R = std::array<int32_t, 4>;
    const std::vector<R> one{{0, 0, 1600, 900}};
    const std::vector<R> two{{0, 0, 1600, 900}, {1600, 0, 1920, 1080}};
    const std::vector<R> mirrored{{0, 0, 1600, 900}, {0, 0, 1600, 900}};
    struct Case {
        const char* what;
        R window;
        const std::vector<R>& screens;
        bool used;
    };
    const Case cases[] = {
        {"inside", {100, 60, 1280, 720}, one, true},
        {"a drift's fifth start", {1600, 960, 1280, 720}, one, false},
        {"a drift's fourth start: 800 x 420 of 1280 x 720 on screen", {800, 480, 1280, 720}, one, false},
        {"half on the screen", {960, 0, 1280, 720}, one, true},
        {"one row short of half", {0, -361, 1280, 720}, one, false},
        {"left of the screen, a display removed", {-1920, 0, 1280, 720}, one, false},
        {"across two displays", {1000, 100, 1280, 720}, two, true},
        {"on the second display", {2000, 300, 1280, 720}, two, true},
        {"under the shorter display, beside the taller", {1000, 800, 1280, 720}, two, false},
        {"mirrored displays count once: 300 rows of 720", {0, 600, 1280, 720}, mirrored, false},
        {"no screens", {0, 0, 1280, 720}, {}, false},
        {"an empty window", {0, 0, 0, 720}, one, false},
        {"far out, no overflow", {2147483000, 2147483000, 32767, 32767}, one, false},
    };
    for (const Case& c : cases) EXPECT_EQ(pyrelith::mostly_on_screens(c.window, c.screens), c.used) << c.what;
}

TEST(Splash, TopCornersAreRoundedWithASmoothEdge) {
    const int32_t w = 40, h = 20;
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 255);
    pyrelith::round_top_corners(rgba, w);
    auto alpha = [&](int x, int y) { return rgba[(size_t(y) * w + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(w - 1, 0), 0);
    EXPECT_EQ(alpha(15, 15), 255);      // inside the circle
    EXPECT_EQ(alpha(w - 16, 15), 255);
    EXPECT_EQ(alpha(20, 0), 255);       // between the corners
    EXPECT_EQ(alpha(0, 16), 255);       // below them
    EXPECT_EQ(rgba[0], 255);            // colour kept
    // The edge is one pixel wide: the left and right corners mirror each other.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(alpha(x, y), alpha(w - 1 - x, y)) << x << "," << y;
    // Pixel centres at 17.7, 16.3 and 14.8 from the corner's centre: out,
    // on the edge (smoothstep of 0.76 gives 36), in.
    EXPECT_EQ(alpha(3, 3), 0);
    EXPECT_EQ(alpha(4, 4), 36);
    EXPECT_EQ(alpha(5, 5), 255);
}

void to_stderr(void*, qts::Log_Level, std::string_view message, const std::source_location&) {
    std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
}

TEST(FatalChild, DISABLED_ForcedAssertion) {
    qts::thread_context().logger = {to_stderr, nullptr, qts::Log_Level::Debug};
    qts::thread_context().failure_proc = pyrelith::fatal_error_handler;
    qse::fatal("forced for the test");
}

TEST(Fatal, AFailedCheckLogsFatalErrorAndEndsAbnormallyWithoutWaiting) {
    pyr_test::Temp_Dir tmp;
    const pyr_test::Child_Result r =
        pyr_test::run_self("FatalChild.DISABLED_ForcedAssertion", {"PYRELITH_UNATTENDED=1"}, tmp / "out");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Fatal Error"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("A fatal error occurred:\nPanic: forced for the test\nat "), std::string::npos)
        << r.output;
}

}  // namespace callbacks_test
}  // namespace
