// The variation exporter over the application's host procedures, with the
// export start replaced by a recorder: randomisation before each export, the
// excluded nodes, the graph restored from its snapshot however the series
// ends; the host's variable expansion and project copies; and the user's
// graph in every write of the project while a series runs, through the
// shell's operations and through its frames (save, autosave, quit).

#include "main/export/variation.hpp"

#include "shell_fixture.hpp"
#include "support/bare_node_image.hpp"
#include "support/export_scene.hpp"
#include "support/log_capture.hpp"

#include "graph/context.hpp"
#include "graph/modulation.hpp"
#include "main/project/project.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/start_project.hpp"
#include "main/shell/variation_host.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace {
namespace variation_test {

using namespace pyrelith;

// What each export of a series saw.
struct Recorded {
    std::vector<uint64_t> node_ids;
    double smoke = 0;
};
std::vector<Recorded> recorded;
bool refuse_from = false;
size_t refuse_at = 0;

class Variations : public main_test::Shell_Test {
public:
    void SetUp() override {
        Shell_Test::SetUp();
        new_project_internal(*app, false);
        install_variation_host(*app);
        recorded.clear();
        refuse_from = false;
        app->export_session.variations.host.start_export = [](Variation_Exporter& v, std::span<graph::Node* const> nodes) {
            if (refuse_from && recorded.size() >= refuse_at) return false;
            Recorded r;
            const std::vector<graph::Node*>& live = v.host.current_graph(v)->nodes;
            for (graph::Node* n : nodes) {
                // Compared by address first: a node of a graph freed since
                // is never read.
                EXPECT_NE(std::find(live.begin(), live.end(), n), live.end()) << "a node of another graph";
                r.node_ids.push_back(n->id);
            }
            for (graph::Node* n : v.host.current_graph(v)->nodes)
                if (auto* e = graph::node_cast<nodes::Node_Emitter>(n)) r.smoke = e->simple_smoke;
            recorded.push_back(r);
            return true;
        };
        emitter = add<nodes::Node_Emitter>();
        emitter_id = emitter->id;
        original_smoke = emitter->simple_smoke;
        const auto& params = emitter->info->parameters;
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i].name == "simple_smoke") graph::add_parameter_randomization(*emitter, int64_t(i));
        first_export = add<nodes::Node_Export_VDB>();
        second_export = add<nodes::Node_Export_VDB>();
    }
    void TearDown() override {
        app->session.project.reset();
        Shell_Test::TearDown();
    }
    template <class T>
    T* add() {
        builder.app = app.get();
        return builder.add<T>();
    }
    pyr_test::App_Graph_Builder builder;
    const nodes::Node_Emitter& current_emitter() const {
        for (graph::Node* n : app->session.project->graph->nodes)
            if (auto* e = graph::node_cast<nodes::Node_Emitter>(n)) return *e;
        throw std::runtime_error("no emitter");
    }
    // Runs the series to its end, one update per frame.
    void run_series() {
        Variation_Exporter& v = app->export_session.variations;
        variation_start(v);
        for (int i = 0; i < 100 && v.running; ++i) variation_update(v);
        EXPECT_FALSE(v.running);
    }

    nodes::Node_Emitter* emitter = nullptr;
    uint64_t emitter_id = 0;
    double original_smoke = 0;
    graph::Node* first_export = nullptr;
    graph::Node* second_export = nullptr;
};

TEST_F(Variations, SeriesRandomisesThenRestoresTheGraph) {
    Variation_Export_Config& c = app->export_session.variation_config;
    struct Case {
        int64_t total;
        bool randomize_first;
        size_t exports;
        bool first_unchanged;
    };
    for (const Case& k : {Case{1, false, 1, true}, Case{3, true, 3, false}, Case{3, false, 3, true}}) {
        SCOPED_TRACE(k.total);
        recorded.clear();
        c.total_variations = k.total;
        c.randomize_first = k.randomize_first;
        run_series();
        ASSERT_EQ(recorded.size(), k.exports);
        EXPECT_EQ(recorded[0].smoke == original_smoke, k.first_unchanged) << recorded[0].smoke;
        for (size_t i = 1; i < recorded.size(); ++i) EXPECT_NE(recorded[i].smoke, original_smoke) << i;
        EXPECT_EQ(current_emitter().simple_smoke, original_smoke);
        EXPECT_EQ(current_emitter().id, emitter_id) << "the snapshot keeps the ids";
        EXPECT_EQ(app->export_session.variations.index, 0);
    }
}

// An excluded export node is not exported, yet the randomised parameters
// change during the series as before.
TEST_F(Variations, ExcludedNodesAreNotExported) {
    Variation_Export_Config& c = app->export_session.variation_config;
    c.total_variations = 2;
    c.excluded_nodes = {first_export->id};
    const uint64_t kept = second_export->id;
    run_series();
    ASSERT_EQ(recorded.size(), 2u);
    for (const Recorded& r : recorded) {
        EXPECT_EQ(r.node_ids, std::vector<uint64_t>{kept});
        EXPECT_NE(r.smoke, original_smoke);
    }
}

// A refused export or Cancel ends the series at once with the graph restored
// and the overwrite confirmation forgotten.
TEST_F(Variations, RefusalAndCancelRestoreTheGraph) {
    Variation_Export_Config& c = app->export_session.variation_config;
    Variation_Exporter& v = app->export_session.variations;
    c.total_variations = 5;
    refuse_from = true;
    refuse_at = 2;
    app->export_session.confirmed_overwrite = true;
    run_series();
    EXPECT_EQ(recorded.size(), 2u);
    EXPECT_EQ(current_emitter().simple_smoke, original_smoke);
    EXPECT_FALSE(app->export_session.confirmed_overwrite);

    refuse_from = false;
    recorded.clear();
    app->export_session.confirmed_overwrite = true;
    ASSERT_TRUE(variation_start(v));
    EXPECT_TRUE(v.running);
    EXPECT_NE(current_emitter().simple_smoke, original_smoke);
    variation_cancel(v);
    EXPECT_FALSE(v.running);
    EXPECT_EQ(v.index, 0);
    EXPECT_EQ(current_emitter().simple_smoke, original_smoke);
    EXPECT_FALSE(app->export_session.confirmed_overwrite);
}

// The series finds its export nodes again before each export: the graph it
// started on may have been replaced (its own restore, an undo), and a node
// deleted since is left out.
TEST_F(Variations, EachExportTakesTheNodesOfTheGraphAsItIsThen) {
    Variation_Export_Config& c = app->export_session.variation_config;
    Variation_Exporter& v = app->export_session.variations;
    c.total_variations = 3;
    const uint64_t first = first_export->id, second = second_export->id;
    ASSERT_TRUE(variation_start(v));
    // The graph replaced between two exports, as an undo does: every node
    // the series took at its start is freed.
    const std::vector<uint8_t> snapshot = v.graph_bytes;
    v.host.graph_from_bytes(v, snapshot);
    ASSERT_TRUE(variation_update(v));
    // A node deleted before the third export.
    graph::Graph_Context& g = *app->session.project->graph;
    const auto it = std::find_if(g.nodes.begin(), g.nodes.end(), [&](const graph::Node* n) { return n->id == first; });
    ASSERT_NE(it, g.nodes.end());
    graph::Node* gone = *it;
    g.nodes.erase(it);
    graph::delete_node(gone);
    ASSERT_TRUE(variation_update(v));
    EXPECT_TRUE(variation_update(v)) << "the series ends";
    EXPECT_FALSE(v.running);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].node_ids, (std::vector<uint64_t>{first, second}));
    EXPECT_EQ(recorded[1].node_ids, (std::vector<uint64_t>{first, second}));
    EXPECT_EQ(recorded[2].node_ids, std::vector<uint64_t>{second});
    EXPECT_EQ(current_emitter().simple_smoke, original_smoke);
}

TEST(VariationHost, VariablesExpandUpToEightLevels) {
    const std::map<std::string, std::string> vars{
        {"$(project)", "smoke"}, {"$(shot)", "$(project)_a"}, {"$(loop)", "$(loop)x"}};
    EXPECT_EQ(replace_variables("/out/$(shot)/$(project).pyrel", vars), "/out/smoke_a/smoke.pyrel");
    EXPECT_EQ(replace_variables("plain", vars), "plain");
    // A value that names itself grows once per pass and stops after the eighth.
    EXPECT_EQ(replace_variables("$(loop)", vars), "$(loop)xxxxxxxx");
}

// Copies land in a folder made for them; a path leaving it is refused.
TEST_F(Variations, ProjectCopiesAreConfined) {
    Variation_Exporter& v = app->export_session.variations;
    const std::string dir = tmp / "copies";
    ASSERT_TRUE(v.host.save_project_copy(v, dir + "/variation_$(variation).pyrel"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/variation_1.pyrel"));
    EXPECT_FALSE(v.host.save_project_copy(v, dir + "/../escaped.pyrel"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "escaped.pyrel"));
}

// The emitter's smoke in a project file as the program reads it; NaN when
// the file does not load.
double saved_smoke(App& app, const std::string& path) {
    Variation_Export_Config scratch;  // a load fills the one it is given
    Project_Context ctx = project_context(app);
    ctx.variation_export_config = &scratch;
    const Load_Result loaded = load_project_from_file(ctx, path);
    if (!loaded.project) return std::nan("");
    for (graph::Node* n : loaded.project->graph->nodes)
        if (auto* e = graph::node_cast<nodes::Node_Emitter>(n)) return e->simple_smoke;
    return std::nan("");
}

// Every writer of the project, each in a variation of its own: the file holds
// the user's value, byte for byte the file a save before the series wrote,
// and nothing counts as edited; the series' own copy holds the drawn value.
TEST_F(Variations, EveryWriteDuringASeriesHoldsTheUsersGraph) {
    Project& project = *app->session.project;
    const std::string mine = tmp / "mine.pyrel";
    ASSERT_TRUE(save_project_as(*app, mine, true));
    const std::string before = pyr_test::read_file(mine);
    const int64_t state = project.undo.state;
    app->session.recovery.path = "home://recovery.pyrel-recover";
    app->export_session.variation_config.total_variations = 8;
    Variation_Exporter& v = app->export_session.variations;
    ASSERT_TRUE(variation_start(v));

    struct Writer {
        const char* name;
        std::function<std::string()> write;  // the file it wrote
    };
    const Writer writers[] = {
        {"Save", [&] { return save_project(*app) ? project.path : std::string(); }},
        {"Save As",
         [&] {
             main_test::chooser_script.answers = {tmp / "as.pyrel"};
             return save_as_project(*app, false, true) ? project.path : std::string();
         }},
        {"Increment and Save",
         [&] {
             increment_and_save_project(*app);
             return project.path;
         }},
        {"Save Read-Only Copy",
         [&] {
             main_test::chooser_script.answers = {tmp / "read_only.pyrel"};
             return save_as_project(*app, true, false) ? tmp / "read_only.pyrel" : std::string();
         }},
        {"recovery file", [&] { return write_recovery_file(*app) ? tmp / "home/recovery.pyrel-recover" : std::string(); }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        ASSERT_TRUE(variation_update(v));
        ASSERT_TRUE(v.running);
        ASSERT_NE(current_emitter().simple_smoke, original_smoke) << "the live graph holds a variation";
        EXPECT_FALSE(commit_pending_edit(*app)) << "a drawn value is no edit";
        const std::string written = w.write();
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(saved_smoke(*app, written), original_smoke);
        if (std::string_view(w.name) != "Save Read-Only Copy") {
            EXPECT_TRUE(pyr_test::read_file(written) == before) << "the file of the same project before the series";
        }
        EXPECT_EQ(project.undo.state, state);
        EXPECT_FALSE(has_unsaved_changes(project));
    }
    EXPECT_EQ(project.path, tmp / "as_2.pyrel") << "Increment and Save numbered the file it saved";

    // Another project written with the application's context (the built-in
    // template is made so) keeps its own graph.
    const Project_Context ctx = project_context(*app);
    std::unique_ptr<Project> other =
        new_project_with_graph(ctx, std::make_unique<graph::Graph_Context>(&app->services.registry));
    const std::optional<std::vector<uint8_t>> other_image = serialize_project_to_bytes(ctx, *other);
    ASSERT_TRUE(other_image);
    Variation_Export_Config scratch;
    Project_Context reading = ctx;
    reading.variation_export_config = &scratch;
    const Load_Result other_read = load_project_from_bytes(reading, *other_image);
    ASSERT_NE(other_read.project, nullptr);
    EXPECT_TRUE(other_read.project->graph->nodes.empty()) << "the other project's own, empty graph";

    // The copy a series saves on purpose is the variation itself.
    const double drawn = current_emitter().simple_smoke;
    ASSERT_TRUE(v.host.save_project_copy(v, tmp / "copies/copy.pyrel"));
    EXPECT_EQ(saved_smoke(*app, tmp / "copies/copy.pyrel"), drawn);
    EXPECT_NE(drawn, original_smoke);

    // Once the series ends the live graph is the user's again, unedited.
    end_variation_series(*app);
    EXPECT_FALSE(v.running);
    EXPECT_EQ(current_emitter().simple_smoke, original_smoke);
    EXPECT_FALSE(commit_pending_edit(*app));
    EXPECT_FALSE(has_unsaved_changes(project));
    ASSERT_TRUE(save_project(*app));
    EXPECT_TRUE(pyr_test::read_file(project.path) == before);
}

// A new project replaces the one a series runs on: the series ends with it,
// and the new project's writes take its own graph.
TEST_F(Variations, ANewProjectEndsTheSeriesOfTheOldOne) {
    app->export_session.variation_config.total_variations = 8;
    Variation_Exporter& v = app->export_session.variations;
    ASSERT_TRUE(variation_start(v));
    ASSERT_FALSE(live_graph_is_users(*app));
    new_project_internal(*app, false);
    EXPECT_FALSE(v.running);
    EXPECT_TRUE(live_graph_is_users(*app));
    ASSERT_TRUE(save_project_as(*app, tmp / "new.pyrel", true));
    EXPECT_TRUE(std::isnan(saved_smoke(*app, tmp / "new.pyrel"))) << "the new project's graph has no emitter";
}

// A file refused half way through its read, opened during a series of 3:
// the series keeps its settings, exports its 3 variations and no more; a
// project that opens ends the series with the series' own count before its
// settings take their place.
TEST_F(Variations, AFailedOpenDuringASeriesLeavesItAndASuccessfulOneEndsItFirst) {
    Variation_Export_Config& config = app->export_session.variation_config;
    config.total_variations = 3;
    config.randomize_first = false;
    config.excluded_nodes = {second_export->id};
    const uint64_t exported = first_export->id;
    const Variation_Export_Config before = config;
    // Another project with settings of its own.
    Variation_Export_Config theirs;
    theirs.total_variations = 5;
    Project_Context writing = project_context(*app);
    writing.variation_export_config = &theirs;
    ASSERT_TRUE(dump_project(writing, *app->session.project, tmp / "theirs.pyrel"));
    std::vector<uint8_t> refused = pyr_test::bare_node_image("Node_Color_Gradient", 100000, true);
    pyr_test::write_file(tmp / "refused.pyrel", std::string(refused.begin(), refused.end()));

    Variation_Exporter& v = app->export_session.variations;
    ASSERT_TRUE(variation_start(v));
    variation_update(v);
    ASSERT_TRUE(v.running);
    EXPECT_FALSE(open_project_internal(*app, tmp / "refused.pyrel"));
    EXPECT_TRUE(v.running) << "a file that did not open ends nothing";
    EXPECT_EQ(config, before);
    for (int i = 0; i < 100 && v.running; ++i) variation_update(v);
    EXPECT_FALSE(v.running);
    EXPECT_EQ(recorded.size(), 3u) << "the series kept its count";
    for (const Recorded& r : recorded) EXPECT_EQ(r.node_ids, std::vector<uint64_t>{exported});

    ASSERT_TRUE(variation_start(v));
    variation_update(v);
    pyr_test::Log_Capture logs;
    ASSERT_TRUE(open_project_internal(*app, tmp / "theirs.pyrel"));
    EXPECT_FALSE(v.running);
    EXPECT_TRUE(logs.has("of 3 (its project was closed)")) << "the series ended as a series of 3";
    EXPECT_EQ(config, theirs) << "the opened project's settings";
}

// Through the frames: input that settles, a held value the set-up writes
// back and an autosave during a series commit nothing and write the user's
// graph; the project's save command does too. Quit ends the series before
// it asks: with no edit of the user's it asks nothing and quits, the graph
// as before the series.
TEST_F(Variations, FramesOfASeriesMarkNothingEditedAndQuitAsksNothing) {
    Project& project = *app->session.project;
    ASSERT_TRUE(save_project_as(*app, tmp / "mine.pyrel", true));
    app->session.recovery.path = "home://recovery.pyrel-recover";
    app->preferences.recovery_autosave_interval = 10;
    app->export_session.variation_config.total_variations = 1000;
    Variation_Exporter& v = app->export_session.variations;
    const int64_t state = project.undo.state;
    ASSERT_TRUE(variation_start(v));
    const auto frame = [&] {
        input(ui->current_time + 1, ui->current_time + 1.1);  // settled: a commit would be taken
        run_frame(*app);
    };
    frame();
    // A value the set-up held on its own, with no input since the last commit.
    ui->io.last_input_time = project.undo.last_commit_time;
    keep_held_values_unedited(*app);
    main_test::Test_Clock::now += 11;
    frame();
    EXPECT_EQ(saved_smoke(*app, tmp / "home/recovery.pyrel-recover"), original_smoke) << "the autosave";
    perform("project-save");
    frame();
    EXPECT_EQ(saved_smoke(*app, tmp / "mine.pyrel"), original_smoke);
    EXPECT_EQ(project.undo.state, state);
    ASSERT_TRUE(v.running);
    EXPECT_NE(current_emitter().simple_smoke, original_smoke);

    perform("quit");
    frame();
    frame();
    EXPECT_FALSE(dialog_open(*app)) << "nothing to ask about";
    EXPECT_TRUE(window.quit);
    EXPECT_FALSE(has_unsaved_changes(project));
    // The end of the run ends the series, the graph the user's again.
    stop_exports(*app, "the program quit");
    EXPECT_FALSE(v.running);
    EXPECT_EQ(current_emitter().simple_smoke, original_smoke);
}

// With an edit of the user's unsaved, quitting during a series asks while
// the series runs on: Cancel leaves it running and the program with it; the
// Save of the next quit writes the user's graph with the edit, though the
// live graph is the variation's.
TEST_F(Variations, QuitWithAnEditAsksWhileTheSeriesRunsAndSavesTheUsersGraph) {
    Project& project = *app->session.project;
    const std::string mine = tmp / "mine.pyrel";
    ASSERT_TRUE(save_project_as(*app, mine, true));
    emitter->simple_smoke = original_smoke = original_smoke + 0.25;  // the user's edit
    ASSERT_TRUE(commit_pending_edit(*app));
    ASSERT_TRUE(has_unsaved_changes(project));
    app->export_session.variation_config.total_variations = 1000;
    Variation_Exporter& v = app->export_session.variations;
    ASSERT_TRUE(variation_start(v));
    ASSERT_NE(current_emitter().simple_smoke, original_smoke);

    for (const int64_t answer : {1, 0}) {  // Cancel, then Save
        SCOPED_TRACE(answer == 1 ? "Cancel" : "Save");
        perform("quit");
        run_frame(*app);
        run_outside_step_queue(*app);
        ASSERT_TRUE(dialog_open(*app));
        EXPECT_EQ(app->editor.dialog_box.title, "Save Project");
        EXPECT_TRUE(v.running) << "the question leaves the series running";
        dialog_press(*app, answer);
        EXPECT_TRUE(v.running);
        EXPECT_NE(current_emitter().simple_smoke, original_smoke) << "the variation's graph stays live";
        EXPECT_EQ(window.quit, answer == 0);
    }
    EXPECT_EQ(saved_smoke(*app, mine), original_smoke);
    EXPECT_FALSE(has_unsaved_changes(project));
}

}  // namespace variation_test
}  // namespace
