// The real program under Xvfb with openbox, driven by xdotool, on the
// example project: the ends a session brings while the GTK file chooser is
// open, or after it was used (its toolkit's own connection to the display,
// in a process of its own): the X server killed, the window destroyed by
// another client, SIGTERM. Each time the program ends by itself within
// seconds and the recovery file holds the latest edit, which the next start
// offers. The first play of a particle template on an empty shader cache
// says why its window is frozen, and SIGTERM then ends the run within
// seconds with the edit kept. Screenshots "x_session_end_*". Skipped when
// Xvfb, openbox, xdotool or GTK 3 (for the chooser) is missing.

#include "window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "main/project/project.hpp"
#include "main/shell/lifecycle.hpp"
#include "main/shell/project_ops.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <string>

namespace {
namespace x_session_end_xvfb_test {

namespace fs = std::filesystem;
using main_test::Frame_State;
using main_test::long_wait;
using main_test::wait_for;
using namespace std::chrono_literals;

// What "within seconds" allows a loaded machine.
constexpr std::chrono::milliseconds within_seconds = 10s;

class X_Session_End_Xvfb : public main_test::Window_Xvfb {
protected:
    X_Session_End_Xvfb() { launches_program_ = true; }

    using Places = std::map<uint64_t, std::array<double, 2>>;
    // The place of every node of a project file (none when it does not load).
    Places places(const std::string& path) {
        Places out;
        pyrelith::Load_Result loaded = pyrelith::load_project_from_file(pyrelith::project_context(app), path);
        if (!loaded.project) return out;
        for (graph::Node* n : loaded.project->graph->nodes) out[n->id] = n->pos;
        return out;
    }
    // A node dragged, seen in the title.
    void edit() {
        ASSERT_TRUE(drag_a_node()) << "the node did not move\n" << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title.find("(Edited)") != std::string::npos; }))
            << seen();
    }
    // The chooser's window, once it shows; empty when it did not.
    std::string chooser_shown() {
        std::string id;
        wait_for(
            [&] {
                id = xdo_output({"search", "--onlyvisible", "--name", "^" + chooser_title + "$"});
                return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
            },
            long_wait, 200ms);
        return id.find_first_not_of("0123456789") == std::string::npos ? id : std::string();
    }
    bool chooser_gone() {
        return wait_for(
            [&] { return xdo_output({"search", "--onlyvisible", "--name", "^" + chooser_title + "$"}).empty(); },
            within_seconds, 200ms);
    }
    // Save As, answered with the chooser's Escape.
    void chooser_used_and_closed() {
        ASSERT_TRUE(keys_seen({"ctrl+shift+s"})) << seen();
        const std::string id = chooser_shown();
        ASSERT_FALSE(id.empty()) << "no chooser\n" << log();
        ASSERT_EQ(xdo({"windowactivate", "--sync", id}), 0);
        ASSERT_EQ(xdo({"key", "Escape"}), 0);
        ASSERT_TRUE(chooser_gone()) << "Escape did not close the chooser";
        ASSERT_TRUE(frames_pass(2)) << seen();
    }
    // The start offers the recovery file; Load brings it back, unsaved.
    void start_and_load() {
        start_program({project});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(wait_state([](const Frame_State& s) {
            const main_test::Shown* w = s.window("Recovery File");
            return w && w->has("modal") && s.widget("Load", "Recovery File");
        })) << "no Recovery File prompt\n" << seen();
        ASSERT_TRUE(click_on("Load", "Recovery File")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) {
            return !s.window("Recovery File") && s.title.find("(Edited)") != std::string::npos && s.inner_node();
        })) << "the recovery file did not load\n" << seen();
    }
    // The program ends by itself within seconds with `status`, the log
    // saying `why`.
    void ends_within_seconds(int status, std::string_view why) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(wait_exit(within_seconds), status) << why << "\n" << log();
        if (alive()) stop_program();
        EXPECT_NE(log().find(why), std::string::npos) << log();
        EXPECT_LT(std::chrono::steady_clock::now() - start, within_seconds + 1s);
    }

    std::string project = tmp / "example.pyrel";
    std::string recovery = user_data() + "/recovery.pyrel-recover";
    const std::string chooser_title = "Save Project File";
};

TEST_F(X_Session_End_Xvfb, WithTheChooserOpenOrUsedEveryEndKeepsTheEditAndComesWithinSeconds) {
    if (void* gtk = dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD); !gtk && !dlopen("libgtk-3.so.0", RTLD_LAZY))
        GTEST_SKIP() << "needs GTK 3 (libgtk-3-0)";
    start_app_services();
    make_example(project, 16, 8, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    // No autosave: what the recovery file holds, the ends wrote.
    write_config(0, 0, 1100, 720, "recovery_autosave_interval = 0\ndialog_provider = gtk3\n");
    start_playing(project, {}, [](const Frame_State& s) { return s.panel("#node_graph") && s.inner_node(); });
    ASSERT_FALSE(HasFatalFailure());
    const Places original = places(project);
    ASSERT_FALSE(original.empty());

    // An edit, then Save As: while the chooser waits for an answer, the
    // recovery file already holds the edit.
    edit();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"ctrl+shift+s"})) << seen();
    const std::string id = chooser_shown();
    ASSERT_FALSE(id.empty()) << "no chooser\n" << log();
    screenshot("x_session_end_chooser_open");
    const Places first = places(recovery);
    EXPECT_FALSE(first.empty()) << "no recovery file while the chooser shows\n" << log();
    EXPECT_NE(first, original);
    ASSERT_EQ(xdo({"windowactivate", "--sync", id}), 0);
    ASSERT_EQ(xdo({"key", "Escape"}), 0);
    ASSERT_TRUE(chooser_gone());

    // The chooser was used; another edit, then the window destroyed by
    // another client: the program ends, the edit kept.
    edit();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(xdo({"windowclose", id_}), 0);
    ends_within_seconds(0, "The window was destroyed by another program");
    const Places second = places(recovery);
    EXPECT_NE(second, first) << "the second edit is not in the recovery file";

    // Offered at the next start and loaded; the chooser used and closed, a
    // third edit, and the X server killed.
    start_and_load();
    ASSERT_FALSE(HasFatalFailure());
    chooser_used_and_closed();
    ASSERT_FALSE(HasFatalFailure());
    edit();
    ASSERT_FALSE(HasFatalFailure());
    end_display(SIGKILL);
    ends_within_seconds(2, "The connection to the X server was lost");
    const Places third = places(recovery);
    EXPECT_NE(third, second) << "the third edit is not in the recovery file";

    // The X server killed while the chooser is open.
    replace_display();
    ASSERT_FALSE(HasFatalFailure());
    start_and_load();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"ctrl+shift+s"})) << seen();
    ASSERT_FALSE(chooser_shown().empty()) << "no chooser\n" << log();
    end_display(SIGKILL);
    ends_within_seconds(2, "The connection to the X server was lost");
    EXPECT_EQ(places(recovery), third) << "the loaded edit is kept again";

    // SIGTERM while the chooser waits: the end does not wait for the user.
    replace_display();
    ASSERT_FALSE(HasFatalFailure());
    start_and_load();
    ASSERT_FALSE(HasFatalFailure());
    edit();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"ctrl+shift+s"})) << seen();
    ASSERT_FALSE(chooser_shown().empty()) << "no chooser\n" << log();
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    ends_within_seconds(0, "SIGTERM received");
    EXPECT_TRUE(chooser_gone()) << "the chooser outlived the program";
    const Places fourth = places(recovery);
    EXPECT_FALSE(fourth.empty());
    EXPECT_NE(fourth, third) << "the fourth edit is not in the recovery file";
}

// The first play of the Particle Fountain template on a machine whose
// shader cache is empty: the driver builds each program the step uses for
// the first time (tens of seconds for the largest on two loaded cores, with
// no frame drawn meanwhile). The window says so, and SIGTERM then ends the
// run within seconds (from the step's next yield, or from the watch while
// the driver still holds the main thread), the edit made before the play
// kept in the recovery file. Screenshot "x_session_end_frozen_window".
TEST_F(X_Session_End_Xvfb, SigtermDuringTheFirstParticlePlayOnAnEmptyShaderCacheEndsWithinSeconds) {
    start_app_services();
    const std::string fountain = tmp / "fountain.pyrel";
    fs::copy_file(fs::path(PYRELITH_PROGRAM).parent_path() / "templates/particle_fountain.pyrel", fountain);
    write_config(0, 0, 1100, 720, "recovery_autosave_interval = 0\nplay_on_load = false\n");
    start_program({fountain}, {"MESA_SHADER_CACHE_DIR=" + tmp / "empty-shader-cache"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.play == "paused" && s.inner_node(); }, long_wait * 2))
        << seen();
    const Places shipped = places(fountain);
    edit();
    ASSERT_FALSE(HasFatalFailure());
    const size_t said = logged("The window has shown no new frame for");
    ASSERT_TRUE(keys_seen({"space"})) << seen();
    ASSERT_TRUE(wait_for([&] { return logged("The window has shown no new frame for") > said || !alive(); },
                         long_wait * 2, 100ms))
        << "no frozen window said why\n" << log();
    screenshot("x_session_end_frozen_window");
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    const auto asked = std::chrono::steady_clock::now();
    const int status = wait_exit(within_seconds);
    if (alive()) stop_program();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, within_seconds + 1s);
    // Ended from the step's yield (0) or by the watch (6), never killed.
    EXPECT_TRUE(status == 0 || status == pyrelith::exit_shut_down_cut_short) << status << "\n" << log();
    const Places kept = places(recovery);
    EXPECT_FALSE(kept.empty()) << log();
    EXPECT_NE(kept, shipped) << "the edit is not in the recovery file";
}

}  // namespace x_session_end_xvfb_test
}  // namespace
