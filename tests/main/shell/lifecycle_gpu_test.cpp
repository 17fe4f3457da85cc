// The application from start to exit: the real program, copied into a
// directory of its own, run headless with temporary user folders (where its
// preferences and recovery files live); and, under Xvfb in a child copy of
// this test program, the splash window and the main window shown only after
// the first frame.

#include "main/shell/app.hpp"
#include "main/shell/project_ops.hpp"
#include "shell_fixture.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/frame_loop.hpp"
#include "main/shell/shortcuts.hpp"
#include "main/shell/lifecycle.hpp"
#include "main/editor/art/program_images.hpp"
#include "main/shell/splash.hpp"
#include "main/shell/window.hpp"
#include "qui/sdl/step.hpp"
#include "qui/session/session.hpp"
#include "support/child.hpp"
#include "support/program_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace {
namespace lifecycle_gpu_test {

namespace fs = std::filesystem;

std::vector<std::string> base_environment(const std::string& data_home) {
    std::vector<std::string> env{"XDG_DATA_HOME=" + data_home, "PYRELITH_UNATTENDED=1", "LIBGL_ALWAYS_SOFTWARE=1"};
    for (std::string& e : pyr_test::inherited_environment(true)) env.push_back(std::move(e));
    return env;
}

// The lines of `text` that contain each of `parts`, in this order.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        const size_t found = text.find(p, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << p << "\" missing after offset " << at;
        at = found + p.size();
    }
    return ::testing::AssertionSuccess();
}

std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

struct Installed {
    pyr_test::Temp_Dir tmp;
    std::string bin = tmp / "bin";
    std::string program = bin + "/pyrelith";
    std::string data = tmp / "data";
    std::string home = tmp / "home";
    std::string config = tmp / "config";
    std::string user_data = data + "/Quorvax/pyrelith";
    std::string config_file = config + "/Quorvax/pyrelith/config.ini";

    Installed() {
        fs::create_directories(bin);
        fs::create_directories(data);
        fs::create_directories(home);
        pyr_test::copy_program_folder(PYRELITH_PROGRAM, bin);
    }
    // A user whose folders are all temporary; Mesa's shader cache stays the
    // one of the user running the tests, so it is warm.
    std::vector<std::string> user_environment() const {
        std::vector<std::string> env{"HOME=" + home, "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + config,
                                     "PYRELITH_UNATTENDED=1", "LIBGL_ALWAYS_SOFTWARE=1"};
        for (std::string& e : pyr_test::inherited_environment(false)) env.push_back(std::move(e));
        return env;
    }
    pyr_test::Child_Result run(std::vector<std::string> env, const std::string& out) const {
        return pyr_test::run_program({program, "--nosplash"}, env, tmp / out);
    }
    pyr_test::Child_Result run(std::vector<std::string> args, std::vector<std::string> env,
                               const std::string& out) const {
        args.insert(args.begin(), program);
        return pyr_test::run_program(args, env, tmp / out);
    }
};

// Every file in a folder and below it, with its size and time of change.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> listing(const std::string& dir) {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        out[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
    return out;
}

TEST(Lifecycle, HeadlessRunStartsEveryServiceInOrderAndStopsCleanly) {
    Installed app;
    // An earlier version's preferences beside the program: carried over to
    // the user's folder once, and never written.
    const std::string old_config = "[General]\nframe_limit = 0\n";
    pyr_test::write_file(app.bin + "/config.ini", old_config);
    fs::create_directories(app.user_data);
    pyr_test::write_file(app.user_data + "/recovery.pyrel-recover", "left by a crash");
    std::vector<std::string> env = app.user_environment();
    env.push_back("XDG_SESSION_TYPE=headless");
    env.push_back("PYRELITH_QUIT_AFTER_FRAMES=3");
    const auto program_folder = listing(app.bin);

    const pyr_test::Child_Result first = app.run(env, "first.txt");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(in_order(first.output, {
                                           " _ __  _   _ _ __",
                                           "Initialized QTS in ",
                                           "Detected path EXE = " + app.bin,
                                           "Detected path CWD = ",
                                           "Detected path HOME = " + app.data,
                                           "Initialized QIO in ",
                                           "Detected path CONFIG = " + app.config,
                                           "Initialized QLF in ",
                                           "Initialized QAM in ",
                                           "Version: 1.1.2",
                                           "Using 'null' session type",
                                           "Content scale: 1",
                                           "Trying to load config file: config://config.ini",
                                           "The preferences in exe://config.ini were carried over to config://config.ini",
                                           "Loaded config",
                                           "Dialog \"Recovery File\": Load recovery file?",
                                           "Saving to config file: config://config.ini",
                                           "Exiting ...",
                                       }))
        << first.output;
    EXPECT_NE(last_line(first.output).find("Exiting ..."), std::string::npos) << first.output;
    EXPECT_EQ(first.output.find("Spawning: [\"" + app.bin + "/wyUpdate"), std::string::npos)
        << "test runs never ask the updater";
    // The unattended run closed the prompt unanswered: the file stays.
    EXPECT_EQ(first.output.find("Removed "), std::string::npos) << first.output;
    EXPECT_EQ(pyr_test::read_file(app.user_data + "/recovery.pyrel-recover"), "left by a crash");
    fs::remove(app.user_data + "/recovery.pyrel-recover");
    // Preferences, recovery file and lock all live in the user's folders;
    // the program's folder is as it was, its old preferences included.
    EXPECT_EQ(listing(app.bin), program_folder);
    EXPECT_EQ(pyr_test::read_file(app.bin + "/config.ini"), old_config);
    EXPECT_FALSE(fs::exists(app.user_data + "/recovery.pyrel-recover.lock")) << "a clean exit drops its lock";

    // The day's log file ends with the last line logged before the writer stopped.
    const fs::path logs = app.user_data + "/logs";
    ASSERT_TRUE(fs::is_directory(logs));
    const fs::directory_entry log_file = *fs::directory_iterator(logs);
    EXPECT_NE(last_line(pyr_test::read_file(log_file.path())).find("Exiting ..."), std::string::npos);

    // A second run reads what the first wrote and writes the same bytes back,
    // whatever the old file beside the program says now.
    const std::string written = pyr_test::read_file(app.config_file);
    EXPECT_NE(written.find("frame_limit = 0\n"), std::string::npos) << written;
    pyr_test::write_file(app.bin + "/config.ini", "[General]\nframe_limit = 99\n");
    const auto program_folder_now = listing(app.bin);
    const pyr_test::Child_Result second = app.run(env, "second.txt");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(pyr_test::read_file(app.config_file), written);
    EXPECT_EQ(second.output.find("carried over"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Removed "), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Recovery File"), std::string::npos) << second.output;
    EXPECT_FALSE(fs::exists(app.user_data + "/recovery.pyrel-recover"));
    EXPECT_EQ(listing(app.bin), program_folder_now);
}

TEST(Lifecycle, ConversionMarksTheGoodFileAndExitsNonZeroForTheMissingOne) {
    Installed app;
    const std::string good = app.tmp / "good.pyrel", missing = app.tmp / "missing.pyrel";
    pyrelith::App writer;
    main_test::start_services(writer, app.bin, app.data);
    pyrelith::new_project_internal(writer, true);
    ASSERT_TRUE(pyrelith::dump_project(pyrelith::project_context(writer), *writer.session.project, good));

    std::vector<std::string> env = base_environment(app.data);
    env.push_back("XDG_SESSION_TYPE=headless");
    const pyr_test::Child_Result r = app.run({"--convert-to-read-only", good, missing}, env, "c.txt");
    EXPECT_EQ(r.status, 1) << r.output;
    const fs::path logs = app.data + "/Quorvax/pyrelith/logs";
    ASSERT_TRUE(fs::is_directory(logs));
    const std::string log = pyr_test::read_file(fs::directory_iterator(logs)->path());
    EXPECT_TRUE(in_order(log, {"Converting " + good + "..", "Sucessfully converted project (" + good + ")",
                               "Converting " + missing + "..",
                               "Failed to load project (" + missing + "): Invalid_Path", "Done. Exiting..."}))
        << log;
    EXPECT_EQ(log.find("Saving to config file"), std::string::npos) << "no normal shutdown";

    pyrelith::Load_Result converted = pyrelith::load_project_from_file(pyrelith::project_context(writer), good);
    ASSERT_TRUE(converted.project);
    EXPECT_TRUE(converted.project->settings.read_only);
    converted.project.reset();
    main_test::stop_services(writer);
}

TEST(Lifecycle, WithoutADisplayAnInteractiveRunEndsWithAMessageAndStatusTwo) {
    Installed app;
    const pyr_test::Child_Result r = app.run(base_environment(app.data), "out.txt");
    EXPECT_EQ(r.status, pyrelith::exit_no_window) << r.output;
    EXPECT_TRUE(in_order(r.output, {"Version: 1.1.2", "No display server detected", "No window could be opened",
                                    "Exiting ..."}))
        << r.output;
}

TEST(LifecycleChild, DISABLED_GlErrorInATestRun) {
    pyrelith::App& app = pyrelith::app;
    pyrelith::start(app);
    ASSERT_EQ(pyrelith::start_window(app, {pyrelith::Display_Kind::Headless, true}), pyrelith::Window_Opened::Yes);
    glEnable(0xFFFF);  // not a capability: GL_INVALID_ENUM
    ADD_FAILURE() << "the GL error did not stop the run";
}

TEST(Lifecycle, AGlErrorStopsAHeadlessTestRunThroughTheFatalErrorHandler) {
    pyr_test::Temp_Dir tmp;
    std::vector<std::string> env = base_environment(tmp.str());
    env.push_back("XDG_SESSION_TYPE=headless");
    const pyr_test::Child_Result r = pyr_test::run_self("LifecycleChild.DISABLED_GlErrorInATestRun", env, tmp / "out");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(in_order(r.output, {"Using 'null' session type", "GL error: ", "Fatal Error"})) << r.output;
    EXPECT_EQ(r.output.find("did not stop the run"), std::string::npos) << r.output;
    // Lines pending when the run stopped reached the day's log file.
    const fs::path logs = tmp / "Quorvax/pyrelith/logs";
    ASSERT_TRUE(fs::is_directory(logs)) << r.output;
    EXPECT_NE(pyr_test::read_file(fs::directory_iterator(logs)->path()).find("Fatal Error"), std::string::npos);
}

// ---- under Xvfb, in a child copy of this program

std::vector<bool> g_shown_during_frame;

// Records whether the window was shown when the frame began, then draws the
// editor as the program does.
void record_shown(qui_sdl::Context& window, void* user_data) {
    g_shown_during_frame.push_back(SDL_GetWindowFlags(static_cast<SDL_Window*>(window.window)) & SDL_WINDOW_SHOWN);
    pyrelith::frame(window, user_data);
}

bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The screen, or the region {x, y, w, h} of it.
void screenshot(const std::string& name, std::array<int, 4> region = {}) {
    const char* display = std::getenv("DISPLAY");
    std::vector<std::string> argv{"/usr/bin/import", "-display", display ? display : "", "-window", "root"};
    if (region[2] > 0)
        argv.insert(argv.end(), {"-crop", fmt::format("{}x{}+{}+{}", region[2], region[3], region[0], region[1])});
    argv.push_back(pyr_test::artifact_dir() + "/" + name + ".png");
    pyr_test::run_program(argv, {}, pyr_test::artifact_dir() + "/" + name + ".log");
}

TEST(LifecycleXvfbChild, DISABLED_SplashThenMainWindowAfterTheFirstFrame) {
    pyrelith::App& app = pyrelith::app;
    pyrelith::start(app);
    ASSERT_EQ(pyrelith::start_window(app, {pyrelith::Display_Kind::Display, true}), pyrelith::Window_Opened::Yes);
    qui_session::Context* session = app.gpu.window_ctx->ui->session_ctx;
    // Test runs draw with a debug context that reports every GL error.
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    EXPECT_TRUE(flags & GL_CONTEXT_FLAG_DEBUG_BIT);

    {
        pyrelith::Splash splash;
        splash.foreground_pixels =
            pyrelith::splash_foreground_pixels(app.gpu.window_ctx->ui->renderer, pyrelith::splash_foreground_png());
        EXPECT_FALSE(splash.foreground_pixels.empty()) << "the foreground picture decodes";
        ASSERT_TRUE(pyrelith::splash_init(splash, session));
        // Hidden until the compiler reports progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(SDL_GetWindowFlags(splash.window) & SDL_WINDOW_SHOWN);
        splash.progress.progress.store(0.5);
        splash.progress.present.store(true);
        EXPECT_TRUE(wait_until([&] { return (SDL_GetWindowFlags(splash.window) & SDL_WINDOW_SHOWN) != 0; }));
        // The progress line: blue over the left half of the row under the picture.
        int x = 0, y = 0;
        SDL_GetWindowPosition(splash.window, &x, &y);
        auto blue = [](const std::vector<uint8_t>& px, size_t i) {
            // (0, 125, 215) in either channel order of the capture
            const uint8_t* p = px.data() + i * 4;
            return p[1] == 125 && std::min(p[0], p[2]) == 0 && std::max(p[0], p[2]) == 215;
        };
        std::optional<std::vector<uint8_t>> row;
        EXPECT_TRUE(wait_until([&] {
            row = qui_session::screenshot(*session, {x, y + pyrelith::splash_frame_height}, {640, 1});
            return row && blue(*row, 100) && !blue(*row, 500);
        })) << (row ? int((*row)[400]) : -1) << " " << (row ? int((*row)[401]) : -1) << " "
            << (row ? int((*row)[402]) : -1) << " at " << x << "," << y;
        // The picture above the line: a fire (warm, bright) rising into grey
        // smoke over a dark ground, not one flat colour.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const std::optional<std::vector<uint8_t>> picture =
            qui_session::screenshot(*session, {x, y}, {pyrelith::splash_width, pyrelith::splash_frame_height});
        ASSERT_TRUE(picture);
        int warm = 0, grey = 0, dark = 0;
        for (size_t i = 0; i + 3 < picture->size(); i += 4) {
            const int a = (*picture)[i], b = (*picture)[i + 1], c = (*picture)[i + 2];
            const int r = std::max(a, c), bl = std::min(a, c);  // either channel order
            if (r > 180 && b > 90 && bl < 120) ++warm;
            else if (r > 70 && r - bl < 30 && std::abs(b - r) < 30) ++grey;
            else if (r + b + bl < 120) ++dark;
        }
        const int total = pyrelith::splash_width * pyrelith::splash_frame_height;
        EXPECT_GT(warm, total / 200) << "flames";
        EXPECT_GT(grey, total / 50) << "smoke";
        EXPECT_GT(dark, total / 4) << "night";
        // Under the line the foreground's panel with the name covers the
        // desktop capture (black on Xvfb): dark grey, with bright letters.
        const int panel_h = 100;
        const std::optional<std::vector<uint8_t>> panel = qui_session::screenshot(
            *session, {x, y + pyrelith::splash_frame_height + 20}, {pyrelith::splash_width, panel_h});
        ASSERT_TRUE(panel);
        int covered = 0, letters = 0;
        for (size_t i = 0; i + 3 < panel->size(); i += 4) {
            const int sum = (*panel)[i] + (*panel)[i + 1] + (*panel)[i + 2];
            covered += sum > 30;
            letters += sum > 450;
        }
        EXPECT_GT(covered, pyrelith::splash_width * panel_h * 9 / 10) << "the panel under the line";
        EXPECT_GT(letters, 300) << "the name on it";
        screenshot("main_splash", {x, y, pyrelith::splash_width, pyrelith::splash_height});
        pyrelith::splash_fini(splash);
        EXPECT_EQ(splash.window, nullptr);
        EXPECT_FALSE(splash.thread.joinable());
    }

    // The editor of a project with a name, as a user sees it after start-up.
    pyrelith::init_shortcuts(*app.gpu.window_ctx->ui);
    pyrelith::new_project_internal(app, true);
    app.session.project->path = "/home/user/Campfire.pyrel";
    app.editor.show_home_screen = false;
    app.gpu.window_ctx->frame_proc = record_shown;
    app.loop.quit_after_frames = 6;
    pyrelith::run_frame_loop(app);
    EXPECT_EQ(g_shown_during_frame, (std::vector<bool>{false, true, true, true, true, true}));
    int wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetWindowPosition(static_cast<SDL_Window*>(app.gpu.window_ctx->window), &wx, &wy);
    SDL_GetWindowSize(static_cast<SDL_Window*>(app.gpu.window_ctx->window), &ww, &wh);
    screenshot("main_window", {wx, wy, ww, wh});
    // The editor, not an empty window: the strip's title, menus and buttons
    // and the sections draw text and icons in many shades.
    const std::optional<std::vector<uint8_t>> shown = qui_session::screenshot(*session, {wx, wy}, {ww, 60});
    ASSERT_TRUE(shown);
    std::set<uint32_t> shades;
    for (size_t i = 0; i + 3 < shown->size(); i += 4)
        shades.insert(uint32_t((*shown)[i]) << 16 | uint32_t((*shown)[i + 1]) << 8 | (*shown)[i + 2]);
    EXPECT_GT(shades.size(), 20u);
    pyrelith::shut_down(app);
}

TEST(LifecycleXvfb, SplashShowsAndClosesAndTheWindowWaitsForTheFirstFrame) {
    pyr_test::Xvfb x("1920x1080x24");
    ASSERT_TRUE(x.ok()) << x.error();
    pyr_test::Temp_Dir tmp;
    std::vector<std::string> env = base_environment(tmp.str());
    env.push_back("DISPLAY=" + x.display());
    env.push_back("XDG_SESSION_TYPE=x11");
    env.push_back("PYR_TEST_ARTIFACTS=" + pyr_test::artifact_dir());
    const pyr_test::Child_Result r =
        pyr_test::run_self("LifecycleXvfbChild.DISABLED_SplashThenMainWindowAfterTheFirstFrame", env, tmp / "out");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Using 'x11' session type"), std::string::npos) << r.output;
}

}  // namespace lifecycle_gpu_test
}  // namespace
