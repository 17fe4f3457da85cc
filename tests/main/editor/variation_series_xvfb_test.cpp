// The real program under Xvfb, driven by xdotool, with freed memory filled
// (MALLOC_PERTURB_): a variation series over the example (16³, playing, its
// step slowed) whose sphere's Radius, saved as 2.5, is drawn anew from 10 to
// 50 m for each of three variations. While the series runs, Ctrl+S, the quit question's
// Save, the recovery file of a lost X server or of SIGTERM and the autosave
// a SIGKILL leaves behind each hold the user's Radius; the drawn values mark nothing edited, so
// Ctrl+Q without an edit asks nothing. What the program wrote is read back
// from its files. The window manager's close during a series answered
// Cancel leaves the series running to its end. Screenshots "variation_series_*" are left in the test
// artefact folder. Skipped when Xvfb, openbox or xdotool is missing.

#include "example_variations.hpp"

#include "graph/context.hpp"
#include "main/project/project.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_shapes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {
namespace variation_series_xvfb_test {

namespace fs = std::filesystem;
using main_test::Frame_State;
using main_test::Shown;
using main_test::long_wait;
using main_test::occurrences;
using main_test::wait_for;

constexpr int window_w = 1100, window_h = 720;
constexpr double saved_radius = 2.5;
constexpr int variations = 3;
// A bound on a whole series, which only a failure reaches: a loaded machine
// takes minutes for each export.
constexpr std::chrono::milliseconds series_wait = long_wait * variations;

class Variation_Series_Xvfb : public main_test::Variations_Xvfb {
protected:
    // The example over `frames` frames of 64 x 48 whose Render node names
    // its frames by variation (the VDB Export node is left out), the sphere's
    // Radius randomised over 10..50 m.
    void make_project(int frames) {
        make_variations(project, {.frames = frames,
                                  .variations = variations,
                                  .radius = saved_radius,
                                  .radius_range = graph::Range{0.2, 1.0}});
        ASSERT_FALSE(HasFatalFailure());
        original = pyr_test::read_file(project);
    }

    // What a project file holds: the sphere's Radius (NaN when the file
    // does not load) and the place of every node.
    struct Saved {
        double radius = std::nan("");
        std::map<uint64_t, std::array<double, 2>> places;
    };
    Saved read_saved(const std::string& path) {
        pyrelith::Variation_Export_Config scratch;
        pyrelith::Project_Context pc = pyrelith::project_context(app);
        pc.variation_export_config = &scratch;
        Saved saved;
        const pyrelith::Load_Result loaded = pyrelith::load_project_from_file(pc, path);
        if (!loaded.project) return saved;
        for (graph::Node* n : loaded.project->graph->nodes) {
            saved.places[n->id] = n->pos;
            if (auto* s = graph::node_cast<nodes::Node_Shape_Primitive>(n)) saved.radius = s->sphere_radius;
        }
        return saved;
    }

    // The program on the project, Export Variations on F9, the recovery
    // autosave every `autosave` seconds (0: none), each simulation step
    // slowed by 100 ms (most frames then run nested in the step, as on a
    // larger scene); once it plays and shows its graph.
    void start(int frames, int autosave) {
        make_project(frames);
        ASSERT_FALSE(HasFatalFailure());
        write_config(0, 0, window_w, window_h, "recovery_autosave_interval = " + std::to_string(autosave) + "\n",
                     "[Shortcuts]\nf9 = open-export-variations\n");
        launch();
    }
    void launch() {
        start_playing(project, {"MALLOC_PERTURB_=165", "PYRELITH_TEST_STEP_SLEEP_MS=100"},
                      [](const Frame_State& s) { return s.panel("#node_graph") && s.inner_node(); });
    }
    // The series' progress window, when the frame drew it.
    static const Shown* series_progress(const Frame_State& s) {
        const Shown* w = s.export_progress();
        return w && w->name.find("(Variation ") != std::string::npos ? w : nullptr;
    }
    // Opens Export Variations by its key and starts the series from its
    // button; returns once the series runs and the log up to then, so that
    // what the log says after it happened during the series.
    size_t start_series() {
        EXPECT_TRUE(keys_seen({"F9"})) << seen();
        EXPECT_TRUE(wait_state([](const Frame_State& s) {
            return s.widget("Export Variations", "Export Variations") != nullptr;
        })) << "no Export Variations window\n" << seen();
        EXPECT_TRUE(click_on("Export Variations", "Export Variations")) << seen();
        EXPECT_TRUE(wait_state([](const Frame_State& s) { return series_progress(s) != nullptr; }))
            << "the series did not start\n" << seen();
        return log().size();
    }
    // Presses `stroke` until `done` holds, as a user presses a key again
    // that did nothing: while a modal window shows, a frame may take the
    // keys to itself. False when it never did within ten presses.
    bool press_until(const std::string& stroke, const std::function<bool()>& done) {
        for (int press = 0; press < 10; ++press) {
            if (!alive() || keys({stroke}) != 0) return done();
            if (wait_for(done, std::chrono::seconds(15))) return true;
        }
        return false;
    }
    bool logged_after(size_t from, std::string_view what) { return log().find(what, from) != std::string::npos; }
    // Whether the log says, after `from` and before the series' last export
    // ended, that a project file was written.
    bool written_during_series(size_t from) {
        const std::string text = log();
        const size_t at = text.find("time to save project", from);
        return at != std::string::npos && occurrences(text, "Export took", at) < size_t(variations);
    }
    // The user's edit: a node of the graph dragged 40 pixels right and 30
    // down, seen in the title.
    void move_a_node() {
        ASSERT_TRUE(drag_a_node()) << "the node did not move\n" << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.title == edited_title; })) << seen();
    }
    // Whether `saved` holds the node the user moved, each other node where
    // the project file had it.
    bool holds_the_move(const Saved& saved) {
        const Saved was = read_saved_original();
        size_t moved = 0;
        for (const auto& [id, place] : was.places) {
            const auto it = saved.places.find(id);
            if (it == saved.places.end()) return false;
            moved += it->second != place;
        }
        return moved == 1 && saved.places.size() == was.places.size();
    }
    Saved read_saved_original() {
        const std::string copy = tmp / "original.pyrel";
        pyr_test::write_file(copy, original);
        return read_saved(copy);
    }

    // The next start asks whether to load the recovery file.
    void offered_at_next_start(const std::string& shot) {
        start_program({project}, {"MALLOC_PERTURB_=165"});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(wait_state([](const Frame_State& s) {
            for (const Shown& w : s.windows)
                if (w.has("modal") && s.widget("Load", w.name)) return true;
            return false;
        })) << "no Recovery File prompt\n" << seen();
        screenshot(shot);
    }

    std::string project = tmp / "example.pyrel";
    std::string original;  // the project file as the program opened it
    std::string recovery = user_data() + "/recovery.pyrel-recover";
    const std::string clean_title = "example.pyrel - Pyrelith", edited_title = "example.pyrel (Edited) - Pyrelith";
};

// Ctrl+S during a variation saves the user's Radius; the title stays clean
// through the series and after it, and Ctrl+Q then asks nothing.
TEST_F(Variation_Series_Xvfb, CtrlSDuringASeriesSavesTheUsersGraph) {
    start(24, 0);
    ASSERT_FALSE(HasFatalFailure());
    const size_t from = start_series();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(press_until("ctrl+s", [&] { return logged_after(from, "time to save project"); })) << log();
    EXPECT_TRUE(written_during_series(from)) << "the series had ended: this run proves nothing\n" << log();
    EXPECT_EQ(read_saved(project).radius, saved_radius);
    screenshot("variation_series_saved");

    // The series ends on its own with the graph as before it, unedited.
    ASSERT_TRUE(wait_for([&] { return logged("Export took") >= size_t(variations); }, series_wait))
        << log();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return series_progress(s) == nullptr; })) << seen();
    ASSERT_TRUE(frames_pass(3)) << seen();
    EXPECT_EQ(state().title, clean_title) << seen();
    EXPECT_TRUE(press_until("ctrl+q", [&] { return !alive(); })) << "a question was asked\n" << seen();
    EXPECT_EQ(wait_exit(long_wait), 0) << log();
}

// Ctrl+Q during a series, with no edit of the user's: the series ends and
// the program quits without a question, its file as it was.
TEST_F(Variation_Series_Xvfb, CtrlQDuringASeriesAsksNothingWithoutAnEdit) {
    start(24, 0);
    ASSERT_FALSE(HasFatalFailure());
    start_series();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(last_.title, clean_title);
    EXPECT_TRUE(press_until("ctrl+q", [&] { return !alive(); })) << "a question was asked\n" << seen();
    EXPECT_EQ(wait_exit(long_wait), 0) << log();
    const std::string output = log();
    EXPECT_NE(output.find("The variation series ends at variation"), std::string::npos) << output;
    EXPECT_LT(occurrences(output, "Export took"), size_t(variations)) << "the series had ended: this run proves nothing";
    EXPECT_EQ(pyr_test::read_file(project), original);
}

// With the user's edit unsaved, Ctrl+Q during a series asks while the
// series runs on; its Save writes the user's Radius with the edit.
TEST_F(Variation_Series_Xvfb, CtrlQsSaveDuringASeriesWritesTheUsersGraph) {
    start(24, 0);
    ASSERT_FALSE(HasFatalFailure());
    move_a_node();
    ASSERT_FALSE(HasFatalFailure());
    start_series();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(press_until("ctrl+q", [&] {
        return wait_state([](const Frame_State& s) { return s.widget("Save", "Save Project") != nullptr; },
                          std::chrono::seconds(1));
    })) << "no Save Project question\n" << seen();
    EXPECT_NE(series_progress(last_), nullptr) << "the series ended before the question was answered";
    screenshot("variation_series_quit_question");
    ASSERT_TRUE(click_on("Save", "Save Project")) << seen();
    EXPECT_EQ(wait_exit(long_wait), 0) << seen();
    const Saved saved = read_saved(project);
    EXPECT_EQ(saved.radius, saved_radius);
    EXPECT_TRUE(holds_the_move(saved)) << "the user's edit is in the file";
}

// The window manager's close during a series, with the user's edit
// unsaved: the question comes while the series runs on, and Cancel leaves
// it running to its end, every variation's frames written, the program
// running and the edit still unsaved.
TEST_F(Variation_Series_Xvfb, TheWindowManagersCloseAnsweredCancelLeavesTheSeriesRunning) {
    if (!pyr_test::on_path("wmctrl")) GTEST_SKIP() << "needs wmctrl";
    start(24, 0);
    ASSERT_FALSE(HasFatalFailure());
    move_a_node();
    ASSERT_FALSE(HasFatalFailure());
    const size_t from = start_series();
    ASSERT_FALSE(HasFatalFailure());
    // The window manager's own close, as its title-bar button or Alt+F4
    // asks for it.
    const pyr_test::Child_Result closed = pyr_test::run_program(
        {"/usr/bin/wmctrl", "-i", "-c", id_}, {"DISPLAY=" + xvfb_->display()}, tmp / "wmctrl.txt");
    ASSERT_EQ(closed.status, 0) << closed.output;
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget("Cancel", "Save Project") != nullptr; }))
        << "no Save Project question\n" << seen();
    EXPECT_NE(series_progress(last_), nullptr) << "the series ended before the question was answered";
    EXPECT_FALSE(logged_after(from, "The variation series ends")) << log();
    screenshot("variation_series_close_question");
    ASSERT_TRUE(click_on("Cancel", "Save Project")) << seen();

    ASSERT_TRUE(wait_for([&] { return occurrences(log().substr(from), "Export took") >= size_t(variations); },
                         series_wait))
        << log();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return series_progress(s) == nullptr; })) << seen();
    const std::string output = log().substr(from);
    EXPECT_EQ(output.find("(quit)"), std::string::npos) << output;
    EXPECT_EQ(output.find("The variation series ends"), std::string::npos) << output;
    std::vector<std::string> expected;
    for (int v = 1; v <= variations; ++v)
        for (int f = 0; f < 24; ++f) expected.push_back(fmt::format("v{}_{:05}.png", v, f));
    EXPECT_EQ(main_test::files_in(tmp / "export/images"), expected);
    screenshot("variation_series_after_cancel");
    ASSERT_TRUE(alive()) << log();
    EXPECT_EQ(state().title, edited_title) << "the edit is still unsaved";
}

// The X server killed during a series, with the user's edit unsaved and no
// autosave since it: the program ends at once, the recovery file holding the
// user's Radius and the edit, and the next start offers it. Discarded there,
// the project file opens as it was; SIGTERM during a series after a new
// edit keeps that one likewise.
TEST_F(Variation_Series_Xvfb, AnEndDuringASeriesKeepsTheUsersGraphForRecovery) {
    start(24, 0);
    ASSERT_FALSE(HasFatalFailure());
    move_a_node();
    ASSERT_FALSE(HasFatalFailure());
    start_series();
    ASSERT_FALSE(HasFatalFailure());
    end_display(SIGKILL);
    EXPECT_EQ(wait_exit(long_wait), 2) << log();
    EXPECT_NE(log().find("The connection to the X server was lost"), std::string::npos) << log();
    ASSERT_TRUE(fs::exists(recovery)) << log();
    Saved kept = read_saved(recovery);
    EXPECT_EQ(kept.radius, saved_radius);
    EXPECT_TRUE(holds_the_move(kept)) << "the user's edit is in the recovery file";
    EXPECT_EQ(pyr_test::read_file(project), original);

    replace_display();
    ASSERT_FALSE(HasFatalFailure());
    start_program({project}, {"MALLOC_PERTURB_=165", "PYRELITH_TEST_STEP_SLEEP_MS=100"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.widget("Discard", "Recovery File") != nullptr; }))
        << "no Recovery File prompt\n" << seen();
    screenshot("variation_series_recovery_after_lost_display");
    ASSERT_TRUE(click_on("Discard", "Recovery File")) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        return s.title == clean_title && s.play == "playing" && s.inner_node();
    })) << seen();
    move_a_node();
    ASSERT_FALSE(HasFatalFailure());
    start_series();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(wait_exit(long_wait), 0) << log();
    const std::string output = log();
    EXPECT_NE(output.find("The variation series ends at variation"), std::string::npos) << output;
    ASSERT_TRUE(fs::exists(recovery)) << output;
    kept = read_saved(recovery);
    EXPECT_EQ(kept.radius, saved_radius);
    EXPECT_TRUE(holds_the_move(kept)) << "the user's edit is in the recovery file";
    EXPECT_EQ(pyr_test::read_file(project), original);
}

// SIGKILL after an autosave written during a series: the recovery file the
// next start offers holds the user's Radius.
TEST_F(Variation_Series_Xvfb, AnAutosaveDuringASeriesHoldsTheUsersGraph) {
    start(24, 1);
    ASSERT_FALSE(HasFatalFailure());
    const size_t from = start_series();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_for([&] { return log().find("time to save project", from) != std::string::npos; }, long_wait))
        << log();
    ASSERT_TRUE(written_during_series(from)) << "the series had ended: this run proves nothing\n" << log();
    ASSERT_EQ(::kill(pid_, SIGKILL), 0);
    EXPECT_EQ(wait_exit(long_wait), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(recovery)) << log();
    EXPECT_EQ(read_saved(recovery).radius, saved_radius);
    EXPECT_EQ(pyr_test::read_file(project), original);

    offered_at_next_start("variation_series_recovery_after_sigkill");
}

}  // namespace variation_series_xvfb_test
}  // namespace
