// The export's progress window in the real program under Xvfb with openbox,
// driven by xdotool while the example (16³, its step slowed so that most
// frames are drawn inside it) exports on two cores, freed memory filled
// (MALLOC_PERTURB_): the window is in the state of every frame while an
// export or a variation series runs, nested frames included, and the editor
// behind it takes no hover, drag or key; Delete, Ctrl+X, Ctrl+Z, Ctrl+N and
// Ctrl+O change nothing and say so in the window; a click on Cancel (a move
// and a click in one go too) stops a plain export and a series at once,
// within the few frames after the one that takes it, the series with the
// graph as it was before it; an export stopped
// by Cancel or by quitting says in the log how many of its frames were
// written, which are the files on disk; the progress window's rows never
// counted more than that, and after Cancel the status strip names each
// node's files and folder. Screenshots "export_progress_*" are
// left in the test artefact folder. Skipped when Xvfb, openbox or xdotool is
// missing.

#include "editor/example_variations.hpp"

#include "main/project/project.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_shapes.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace {
namespace export_progress_xvfb_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::files_in;
using main_test::Frame_State;
using main_test::number_after;
using main_test::Shown;

constexpr int window_w = 1100, window_h = 720;
constexpr double user_radius = 2.5;

class Export_Progress_Xvfb : public main_test::Variations_Xvfb {
protected:
    // The example at 16³ over 1000 frames of 64 x 48, its sphere's radius
    // 2.5 and randomised, a series of three variations of its Render node
    // (its VDB Export node left out) named by variation, opened in the
    // program with F9 exporting every export node and F8 opening "Export
    // Variations", each step at least 100 ms long; returns once it plays
    // and shows its graph, its Render node selected by a click on it.
    void start() {
        make_variations(project, {.frames = 1000, .radius = user_radius});
        ASSERT_FALSE(HasFatalFailure());
        write_config(0, 0, window_w, window_h, "export_warn_on_overwrite = false\n",
                     "[Shortcuts]\nf9 = export-all\nf8 = open-export-variations\n");
        start_playing(project, {"PYRELITH_TEST_STEP_SLEEP_MS=100", "MALLOC_PERTURB_=165"},
                      [](const Frame_State& s) { return s.panel("#node_graph") && s.node("Render"); });
        ASSERT_FALSE(HasFatalFailure());
        select_node("Render");
    }
    // The sphere's radius in the project file.
    double saved_radius() {
        app.export_session.variation_config = {};
        const pyrelith::Load_Result loaded = pyrelith::load_project_from_file(pyrelith::project_context(app), project);
        if (!loaded.project) return -1;
        for (const graph::Node* n : loaded.project->graph->nodes)
            if (const auto* sphere = graph::node_cast<nodes::Node_Shape_Primitive>(n)) return sphere->sphere_radius;
        return -1;
    }
    static bool says(const Frame_State& s, std::string_view text) {
        return std::any_of(s.texts.begin(), s.texts.end(), [&](const main_test::Shown_Text& t) { return t.whole == text; });
    }

    // Reads the state of `count` different frames while the export runs, the
    // pointer going over the graph, Node Details and the title strip: each
    // shows the progress window, modal, and no widget behind it holds the
    // hover; some of them are frames nested in the simulation step.
    void every_frame_shows_the_window(int count) {
        const std::array<std::array<int, 2>, 4> places{{{300, 300}, {900, 300}, {60, 18}, {600, 650}}};
        // The frame that started the export drew the editor before it.
        Frame_State last = state();
        EXPECT_TRUE(last.export_progress());
        int seen_frames = 0, nested = 0, place = 0;
        const auto end = std::chrono::steady_clock::now() + main_test::long_wait;
        while (seen_frames < count && std::chrono::steady_clock::now() < end) {
            if (seen_frames % 5 == 0) {
                const std::array<int, 2>& p = places[size_t(place++ % 4)];
                move(p[0], p[1]);
            }
            const Frame_State s = state();
            if (!s.ok() || s.frame == last.frame) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (s.top_frame == last.top_frame) ++nested;
            const Shown* w = s.export_progress();
            ASSERT_NE(w, nullptr) << "frame " << s.frame << " (top-level " << s.top_frame << ") without the window\n"
                                  << s.summary();
            EXPECT_TRUE(w->has("modal"));
            if (!s.hover.empty()) {
                const Shown* hovered = nullptr;
                for (const Shown& x : s.widgets)
                    if (x.name == s.hover && x.label == s.hover_label) hovered = &x;
                EXPECT_TRUE(hovered && hovered->window == w->name)
                    << "the editor behind took the hover: \"" << s.hover << "\"\n" << s.summary();
            }
            last = s;
            ++seen_frames;
        }
        EXPECT_EQ(seen_frames, count) << "the export ended first\n" << last.summary();
        EXPECT_GT(nested, 0) << "no frame nested in the step was seen: this run proves nothing";
    }
    // A drag on the Render node moves nothing and edits nothing.
    void drag_moves_nothing() {
        const Frame_State before = state();
        const Shown* node = before.node("Render");
        ASSERT_NE(node, nullptr);
        const std::array<int, 2> from = node->centre();
        const qui::Rect rect = node->rect;
        ASSERT_TRUE(drag(from, {from[0] + 40, from[1] + 30}, 4)) << seen();
        ASSERT_TRUE(frames_pass(4)) << seen();
        const Frame_State after = state();
        ASSERT_NE(after.node("Render"), nullptr);
        EXPECT_EQ(after.node("Render")->rect, rect) << "the node moved under the progress window";
        EXPECT_EQ(after.title, clean_title);
    }
    // Each key stroke is refused in the window's words; the selected Render
    // node stays, the project stays, the export goes on.
    void keys_change_nothing() {
        struct Stroke {
            const char* key;
            const char* refusal;
        };
        for (const Stroke& k : {Stroke{"Delete", "Delete is not possible while exporting"},
                                Stroke{"ctrl+x", "Cut is not possible while exporting"},
                                Stroke{"ctrl+z", "Undo is not possible while exporting"},
                                Stroke{"ctrl+n", "New Project is not possible while exporting"},
                                Stroke{"ctrl+o", "Open Project is not possible while exporting"}}) {
            ASSERT_TRUE(keys_seen({k.key})) << seen();
            EXPECT_TRUE(wait_state([&](const Frame_State& s) { return says(s, k.refusal); }))
                << k.key << " was not refused\n" << seen();
            ASSERT_TRUE(frames_pass(2)) << seen();
            const Frame_State s = state();
            EXPECT_TRUE(s.export_progress()) << k.key << " ended the export\n" << seen();
            const Shown* node = s.node("Render");
            EXPECT_TRUE(node && node->has("selected")) << k.key << " took the Render node\n" << seen();
            EXPECT_EQ(s.title, clean_title) << k.key;
        }
        EXPECT_TRUE(alive()) << log();
    }
    // Moves the pointer onto Cancel and clicks there in one xdotool command,
    // without waiting for a frame between; the seconds from the click until
    // a frame without the progress window.
    // Top-level frames from the last one seen before `act` (a click on
    // Cancel) to the first that no longer draws the progress window: "at
    // once" counted in frames, of which a loaded machine draws as many,
    // only slower. The click lands in the step's nested frames or in the
    // next top-level one, and the stop in the frame after it; a state read
    // one frame late adds one. -1 when `act` failed or the window stayed.
    int64_t frames_until_the_export_ends(const std::function<bool()>& act) {
        const int64_t before = state().top_frame;
        if (!act()) return -1;
        if (!wait_state([&](const Frame_State& f) {
                if (f.export_progress()) last_with_window_ = f;
                return f.export_progress() == nullptr;
            }))
            return -1;
        RecordProperty("frames_until_the_export_ended", std::to_string(last_.top_frame - before));
        return last_.top_frame - before;
    }
    static constexpr int64_t at_once = 4;
    int64_t move_and_click_cancel() {
        const Frame_State s = state();
        const Shown* w = s.export_progress();
        const Shown* cancel = w ? s.widget("Cancel", w->name) : nullptr;
        if (!cancel) {
            ADD_FAILURE() << "no Cancel\n" << s.summary();
            return -1;
        }
        const std::array<int, 2> p = cancel->centre();
        return frames_until_the_export_ends([&] {
            return xdo({"mousemove", "--window", id_, std::to_string(p[0]), std::to_string(p[1]), "click", "1"}) == 0;
        });
    }
    // The log's line of an export stopped early for `why`, once it is there.
    std::string stopped_line(std::string_view why) {
        const std::string start = "The export was stopped (" + std::string(why) + ") with ";
        std::string line;
        main_test::wait_for(
            [&] {
                const std::string text = log();
                const size_t at = text.find(start);
                if (at == std::string::npos) return false;
                line = text.substr(at, text.find('\n', at) - at);
                return true;
            },
            main_test::long_wait);
        return line;
    }
    // The PNG files of a stopped export: as many as the line says the
    // Render node wrote, each a complete picture.
    void pngs_match(const std::string& line, std::string_view prefix) {
        const int64_t written = number_after(line, "\"Render\" ");
        ASSERT_GE(written, 0) << line;
        std::vector<std::string> pngs;
        for (const std::string& f : files_in(tmp / "export/images"))
            if (f.starts_with(prefix)) pngs.push_back(f);
        EXPECT_EQ(int64_t(pngs.size()), written) << line << "\n" << ::testing::PrintToString(files_in(tmp / "export/images"));
        for (const std::string& f : pngs) {
            const pyr_test::Child_Result id = pyr_test::run_program(
                {"/usr/bin/identify", "-format", "%w %h", tmp / "export/images" + "/" + f}, {}, tmp / "identify.txt");
            EXPECT_EQ(id.status, 0) << f << ": " << id.output;
            EXPECT_EQ(id.output, "64 48") << f;
        }
    }

    // The frames each node's row of the progress window said were written,
    // in the last frame seen with the window, by the node's name (the text
    // on the row's left).
    std::map<std::string, int64_t> rows_said() const {
        std::map<std::string, int64_t> said;
        const Shown* w = last_with_window_.export_progress();
        if (!w) return said;
        for (const main_test::Shown_Text& count : last_with_window_.texts) {
            if (count.window != w->name || count.whole.find(" of ") == std::string::npos ||
                count.whole.find(" frame") == std::string::npos)
                continue;
            for (const main_test::Shown_Text& name : last_with_window_.texts)
                if (name.window == w->name && &name != &count && std::abs(name.centre()[1] - count.centre()[1]) <= 3)
                    said[name.whole] = std::atoll(count.whole.c_str());
        }
        return said;
    }
    // The status strip's notice of the export just stopped, once it shows.
    std::string stopped_notice() {
        std::string notice;
        wait_state([&](const Frame_State& s) {
            for (const main_test::Shown_Text& t : s.texts)
                if (t.whole.starts_with("Export stopped (Cancel): ")) notice = t.whole;
            return !notice.empty();
        });
        return notice;
    }
    static std::string files_in_words(size_t n, const std::string& folder) {
        return n == 0 ? std::string("no file") : std::to_string(n) + (n == 1 ? " file in " : " files in ") + folder;
    }

    std::string project = tmp / "example.pyrel";
    const std::string clean_title = "example.pyrel - Pyrelith";
    Frame_State last_with_window_;
};

// A plain export of the Render and VDB Export nodes.
TEST_F(Export_Progress_Xvfb, AnExportHoldsTheEditorAndCancelStopsItAtOnce) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"F9"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.export_progress() != nullptr; }))
        << "the export did not start\n" << seen();

    every_frame_shows_the_window(40);
    ASSERT_FALSE(HasFatalFailure());
    drag_moves_nothing();
    ASSERT_FALSE(HasFatalFailure());
    keys_change_nothing();
    ASSERT_FALSE(HasFatalFailure());
    screenshot("export_progress_refusal");

    const int64_t took = move_and_click_cancel();
    EXPECT_GE(took, 0) << "the export went on after the click on Cancel\n" << seen();
    EXPECT_LE(took, at_once) << "frames from the click on Cancel to the export's end\n" << seen();
    // What the window and the status strip said against the files on disk:
    // the window never counted a frame whose file is missing, and the strip
    // says how many files each node wrote, where.
    const std::string notice = stopped_notice();
    std::vector<std::string> pngs;
    for (const std::string& f : files_in(tmp / "export/images"))
        if (f.starts_with("v1_")) pngs.push_back(f);
    const size_t vdbs = files_in(tmp / "export/volumes").size();
    const std::map<std::string, int64_t> said = rows_said();
    ASSERT_EQ(said.size(), 2u) << last_with_window_.summary();
    for (const auto& [name, frames] : said) {
        const size_t files = name == "Render" ? pngs.size() : vdbs;
        EXPECT_LE(frames, int64_t(files)) << "the row of " << name << " said more than is on disk\n"
                                          << last_with_window_.summary();
    }
    EXPECT_NE(notice.find("\"Render\" wrote " + files_in_words(pngs.size(), tmp / "export/images")), std::string::npos)
        << notice << "\n" << seen();
    EXPECT_NE(notice.find(", \"Export: VDB\" " + files_in_words(vdbs, tmp / "export/volumes")), std::string::npos)
        << notice << "\n" << seen();
    const std::string line = stopped_line("Cancel");
    ASSERT_FALSE(line.empty()) << log();
    // Both nodes, each by its name.
    EXPECT_NE(line.find("(\"Render\" "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" of 1000)")) << line;
    EXPECT_NE(line.find(": the set of exported files is incomplete"), std::string::npos) << line;
    pngs_match(line, "v1_");  // a plain export's files are variation 1's
    screenshot("export_progress_cancelled");
    // The editor takes the pointer again.
    ASSERT_TRUE(point_at([](const Frame_State& s) { return s.node("Render"); }, "the Render node")) << seen();

    // Quitting during an export: the program ends as asked, and so does
    // the export, with its line.
    ASSERT_TRUE(keys_seen({"F9"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.export_progress() != nullptr; })) << seen();
    ASSERT_TRUE(keys_seen({"ctrl+q"})) << seen();
    EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
    EXPECT_FALSE(stopped_line("the program quit").empty()) << log();
}

// A series of three variations: the same hold, and Cancel ends the series
// with the user's radius back in the graph, which a save then writes.
TEST_F(Export_Progress_Xvfb, ASeriesHoldsTheEditorAndCancelPutsTheGraphBack) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"F8"})) << seen();
    ASSERT_TRUE(click_on("Export Variations", "Export Variations")) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) {
        const Shown* w = s.export_progress();
        return w && w->name.find("(Variation 1 of 3)") != std::string::npos;
    })) << "the series did not start\n" << seen();

    every_frame_shows_the_window(30);
    ASSERT_FALSE(HasFatalFailure());
    drag_moves_nothing();
    ASSERT_FALSE(HasFatalFailure());
    keys_change_nothing();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(state().export_progress() && last_.windows.size() > 0 &&
                last_.export_progress()->name.find("(Variation 1 of 3)") != std::string::npos)
        << "the series went on to another variation\n" << seen();

    // A plain click: the pointer rests on Cancel first.
    ASSERT_TRUE(point_at([](const Frame_State& s) {
        const Shown* w = s.export_progress();
        return w ? s.widget("Cancel", w->name) : nullptr;
    }, "Cancel")) << seen();
    const int64_t took = frames_until_the_export_ends([&] { return click() == 0; });
    ASSERT_GE(took, 0) << "the series went on after the click on Cancel\n" << seen();
    EXPECT_LE(took, at_once) << "frames from the click on Cancel to the series' end\n" << seen();
    const std::string line = stopped_line("Cancel");
    ASSERT_FALSE(line.empty()) << log();
    EXPECT_TRUE(line.ends_with(" of 1000 frames written: the set of exported files is incomplete")) << line;
    const int64_t written = number_after(line, "with ");
    EXPECT_EQ(int64_t(files_in(tmp / "export/images").size()), written) << line;
    for (const std::string& f : files_in(tmp / "export/images")) EXPECT_TRUE(f.starts_with("v1_")) << f;
    EXPECT_NE(log().find("The variation series ends at variation 1 of 3 (Cancel)"), std::string::npos) << log();

    // The graph is the user's again: a save writes the radius the project had.
    ASSERT_TRUE(frames_pass(3)) << seen();
    const auto saves = [&] { return logged("time to save project"); };
    const size_t saved_before = saves();
    ASSERT_TRUE(keys_seen({"ctrl+s"})) << seen();
    EXPECT_TRUE(main_test::wait_for([&] { return saves() > saved_before; }, main_test::long_wait)) << log();
    ASSERT_TRUE(frames_pass(3)) << seen();
    EXPECT_DOUBLE_EQ(saved_radius(), user_radius);
    screenshot("export_progress_series_cancelled");
    EXPECT_TRUE(alive()) << log();
}

}  // namespace export_progress_xvfb_test
}  // namespace
