// The one-time start-up tables: what init_builtin_tables builds, the argument
// list, and the random seed that differs between runs; the splash window
// where the window manager tells nothing.

#include "graph/parameters.hpp"
#include "main/shell/splash.hpp"
#include "main/shell/startup.hpp"
#include "qts/random.hpp"
#include "qui/sdl/input_maps.hpp"
#include "qui/text_commands.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {
namespace startup_test {

size_t entries(const char* directory) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(directory)) ++n;
    return n;
}

TEST(Startup, BuildsEveryComputedTableOnce) {
    // The list keeps viewing these for the rest of the process, as it views a
    // real argument vector: later tests of this program read it.
    static char program[] = "/opt/pyrelith/pyrelith";
    static char project[] = "scene.pyrel";
    static char* argv[] = {program, project, nullptr};
    ASSERT_TRUE(pyrelith::args().empty());
    const size_t files = entries("/proc/self/fd"), threads = entries("/proc/self/task");
    pyrelith::init_builtin_tables(2, argv);
    // It opens no file and starts no thread.
    EXPECT_EQ(entries("/proc/self/fd"), files);
    EXPECT_EQ(entries("/proc/self/task"), threads);

    // The arguments view the process's own memory, program path first.
    ASSERT_EQ(pyrelith::args().size(), 2u);
    EXPECT_EQ(pyrelith::args()[0].data(), program);
    EXPECT_EQ(pyrelith::args()[1], "scene.pyrel");

    EXPECT_EQ(qui::multiline_commands, (std::unordered_set<int64_t>{10, 13, 14, 23, 24}));
    EXPECT_EQ(graph::sublabels.size(), 10u);
    EXPECT_EQ(qui_sdl::keyboard_key_map.size(), 96u);
    EXPECT_EQ(qui_sdl::mouse_button_map.size(), 3u);

    EXPECT_DEATH(pyrelith::init_builtin_tables(2, argv), "built once");
}

TEST(Startup, ArgumentListOfAProgramPathAlone) {
    char program[] = "pyrelith";
    char* argv[] = {program, nullptr};
    const auto list = pyrelith::make_args(1, argv);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].data(), program);
}

// Run twice in child processes: each prints its first draw after start-up.
TEST(StartupChild, DISABLED_PrintsTheFirstDraw) {
    char program[] = "child";
    char* argv[] = {program, nullptr};
    pyrelith::init_builtin_tables(1, argv);
    std::printf("first draw %llu\n", static_cast<unsigned long long>(qts::random_u64()));
}

std::string first_draw(const std::string& out_path) {
    const auto r = pyr_test::run_self("StartupChild.DISABLED_PrintsTheFirstDraw", {}, out_path);
    EXPECT_EQ(r.status, 0) << r.output;
    const auto at = r.output.find("first draw ");
    if (at == std::string::npos) return {};
    return r.output.substr(at, r.output.find('\n', at) - at);
}

TEST(Startup, TwoRunsDrawDifferentSequences) {
    pyr_test::Temp_Dir dir;
    const std::string a = first_draw(dir / "a.txt");
    const std::string b = first_draw(dir / "b.txt");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
}

// SDL's offscreen driver gives no window-manager information: nothing to
// dock the splash to, so it is shown where it is, and ends cleanly.
TEST(Splash, ShowsWithoutWindowManagerInformation) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    pyrelith::Splash splash;
    ASSERT_TRUE(pyrelith::splash_init(splash, nullptr));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    EXPECT_FALSE(SDL_GetWindowWMInfo(splash.window, &info)) << "the driver tells nothing";
    splash.progress.progress.store(0.5);
    splash.progress.present.store(true);
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = (SDL_GetWindowFlags(splash.window) & SDL_WINDOW_SHOWN) != 0;
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(shown);
    pyrelith::splash_fini(splash);
    EXPECT_EQ(splash.window, nullptr);
    EXPECT_FALSE(splash.thread.joinable());
    unsetenv("SDL_VIDEODRIVER");
}

}  // namespace startup_test
}  // namespace
