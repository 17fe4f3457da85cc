// The command-line export without a GPU: reading the command line, the
// export nodes it collects and how it points them at the output directory,
// the runs that end before any export (no project, nothing to export), and
// a refusal it shares with File > Export... in the main window.

#include "main/shell/export_host.hpp"

#include "editor/main_window_fixture.hpp"
#include "shell_fixture.hpp"
#include "support/export_scene.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/project/project.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
namespace commandline_export_test {

using namespace pyrelith;
using Args = std::vector<std::string_view>;

TEST(CommandLineExportArguments, ModesDirectoryAndProject) {
    struct Case {
        Args args;
        uint32_t kinds;  // 0: no export
        std::string error;
        std::string_view directory, project;
    };
    const uint32_t all = EXPORT_RENDER | EXPORT_VDB | EXPORT_PARTICLES;
    const Case cases[] = {
        {{"pyrelith"}, 0, "", "", ""},
        {{"pyrelith", "p.pyrel"}, 0, "", "", ""},
        {{"pyrelith", "--export", "out", "p.pyrel"}, all, "", "out", "p.pyrel"},
        {{"pyrelith", "p.pyrel", "--export-all", "/tmp/o"}, all, "", "/tmp/o", "p.pyrel"},
        {{"pyrelith", "--nosplash", "--export-image", "o", "p.pyrel"}, EXPORT_RENDER, "", "o", "p.pyrel"},
        {{"pyrelith", "--export-vdb", "o", "p.pyrel"}, EXPORT_VDB, "", "o", "p.pyrel"},
        {{"pyrelith", "--export-particles", "o", "p.pyrel"}, EXPORT_PARTICLES, "", "o", "p.pyrel"},
        {{"pyrelith", "--exportx", "o", "p.pyrel"}, 0, "bad export mode: '--exportx'", "", ""},
        {{"pyrelith", "--export-VDB", "o", "p.pyrel"}, 0, "bad export mode: '--export-VDB'", "", ""},
        {{"pyrelith", "--export"}, 0, "--export needs an output directory", "", ""},
        {{"pyrelith", "--export", "p.pyrel"}, 0, "--export needs an output directory", "", ""},
        {{"pyrelith", "--export", "--nosplash", "p.pyrel"}, 0, "--export needs an output directory", "", ""},
        {{"pyrelith", "--export", "out"}, 0, "--export needs a project", "", ""},
        {{"pyrelith", "--export", "o", "--export-vdb", "p", "p.pyrel"}, 0,
         "only one export can be asked for: --export, --export-vdb", "", ""},
        {{"pyrelith", "--export", "o", "--exportx", "p.pyrel"}, 0, "only one export can be asked for", "", ""},
        {{"pyrelith", "--export", "o", "a.pyrel", "b.pyrel"}, 0, "--export exports one project: a.pyrel, b.pyrel", "",
         ""},
        {{"pyrelith", "a.pyrel", "b.pyrel"}, 0, "", "", ""},  // no export: the start-up's business
        // "--" ends the options: a project may then begin with "-"; before
        // it, an argument the program does not know ends the run by name.
        {{"pyrelith", "--export", "out", "--", "-dash.pyrel"}, all, "", "out", "-dash.pyrel"},
        {{"pyrelith", "--export", "out", "--", "--export-vdb"}, all, "", "out", "--export-vdb"},
        {{"pyrelith", "--export", "out", "-dash.pyrel"}, 0, "--export: unknown option \"-dash.pyrel\" (a project", "",
         ""},
        {{"pyrelith", "--export", "out", "p.pyrel", "--bogus"}, 0, "--export: unknown option \"--bogus\"", "", ""},
        {{"pyrelith", "--export", "out", "p.pyrel", ""}, 0, "--export: an empty argument names no project", "", ""},
        {{"pyrelith", "--export", "out", "p.pyrel", "--", "q.pyrel"}, 0, "--export exports one project: p.pyrel, q.pyrel",
         "", ""},
    };
    for (const Case& c : cases) {
        const Command_Line_Parse p = parse_command_line_export(c.args);
        const std::string line = fmt::format("{}", fmt::join(c.args, " "));
        EXPECT_EQ(p.arguments.has_value(), c.kinds != 0) << line;
        if (p.arguments) {
            EXPECT_EQ(p.arguments->kinds, c.kinds) << line;
            EXPECT_EQ(p.arguments->directory, c.directory) << line;
            EXPECT_EQ(p.arguments->project, c.project) << line;
        }
        EXPECT_EQ(p.error.substr(0, c.error.size()), c.error) << line;
        EXPECT_EQ(p.error.empty(), c.error.empty()) << line;
    }
}

// The editor's command line: the project it opens and what it refuses, by
// name, instead of ignoring it.
TEST(CommandLineArguments, TheProjectAndEveryArgumentRefused) {
    struct Case {
        Args args;
        std::string_view project;
        std::string refused;
    };
    const Case cases[] = {
        {{"pyrelith", "--nosplash", "p.pyrel"}, "p.pyrel", ""},
        {{"pyrelith", "--nosplash", "-dash.pyrel"}, "",
         "unknown option \"-dash.pyrel\" (a project whose name begins with \"-\" goes after \"--\": pyrelith -- "
         "-dash.pyrel)"},
        {{"pyrelith", "--nosplash", "--", "-dash.pyrel"}, "-dash.pyrel", ""},
        {{"pyrelith", "--", "--nosplash"}, "--nosplash", ""},
        {{"pyrelith", "--", "--", "x"}, "--", "only one project opens: \"x\" is not opened"},
        {{"pyrelith", "a.pyrel", "b.pyrel"}, "a.pyrel", "only one project opens: \"b.pyrel\" is not opened"},
        {{"pyrelith", "--allow-network", "--empty", "--version", "-h", "p"}, "p", ""},
        {{"pyrelith", "--frobnicate", "", "p.pyrel"}, "p.pyrel",
         "unknown option \"--frobnicate\"; an empty argument names no project"},
        {{"pyrelith", "p.pyrel", "--convert-to-read-only"}, "p.pyrel", "unknown option \"--convert-to-read-only\""},
        {{"pyrelith", "--convert-to-read-only", "-a.pyrel", "--x"}, "", ""},  // every argument is a file
    };
    for (const Case& c : cases) {
        const std::string line = fmt::format("{}", fmt::join(c.args, " "));
        EXPECT_EQ(project_argument(c.args), c.project) << line;
        EXPECT_EQ(refused_arguments_text(scan_command_line(c.args), false), c.refused) << line;
    }
}

class CommandLineExport : public main_test::Shell_Test {
public:
    void SetUp() override {
        Shell_Test::SetUp();
        new_project_internal(*app, false);
        app->editor.show_home_screen = false;
    }
    template <class T>
    T* add() {
        builder.app = app.get();
        return builder.add<T>();
    }
    void link(graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
        ASSERT_TRUE(builder.link(from, output, to, input)) << output;
    }
    pyr_test::App_Graph_Builder builder;
};

// Graph order, kinds together in one numbering, unlinked nodes dropped.
TEST_F(CommandLineExport, CollectsAndNumbersTheLinkedExportNodes) {
    auto* scene = add<nodes::Node_Scene>();
    auto* volume = add<nodes::Node_Volume>();
    auto* unlinked_vdb = add<nodes::Node_Export_VDB>();
    auto* render = add<nodes::Node_Render>();
    auto* vdb = add<nodes::Node_Export_VDB>();
    auto* unlinked_render = add<nodes::Node_Render>();
    link(scene, "Scene", render, "Scene");
    link(volume, "VDB", vdb, "VDB");
    unlinked_vdb->directory = "untouched";
    render->file_type = nodes::Exported_Image_File_Type::Exr;

    graph::Graph_Context& g = *app->session.project->graph;
    const std::vector<graph::Node*> everything = collect_export_nodes(g, EXPORT_RENDER | EXPORT_VDB | EXPORT_PARTICLES);
    EXPECT_EQ(everything, (std::vector<graph::Node*>{render, vdb}));
    EXPECT_EQ(collect_export_nodes(g, EXPORT_VDB), (std::vector<graph::Node*>{vdb}));
    EXPECT_EQ(collect_export_nodes(g, EXPORT_PARTICLES), (std::vector<graph::Node*>{}));

    configure_export_nodes(everything, "/out");
    EXPECT_TRUE(render->literal_directory && vdb->literal_directory) << "the directory is used as given";
    EXPECT_EQ(render->directory, "/out/ExportImage_0");
    EXPECT_EQ(render->filename, "output_#####");
    EXPECT_EQ(render->file_type, nodes::Exported_Image_File_Type::Png);
    EXPECT_EQ(vdb->directory, "/out/ExportVdb_1");
    EXPECT_EQ(vdb->filename, "output_#####");
    EXPECT_EQ(unlinked_vdb->directory, "untouched");
    EXPECT_TRUE(unlinked_render->directory.empty());
}

// Runs that cannot export end in their first step; an ordinary run is left alone.
TEST_F(CommandLineExport, EndsBeforeExportingWhenThereIsNothingToExport) {
    const Args interactive{"pyrelith", "p.pyrel"};
    EXPECT_FALSE(commandline_export(*app, interactive));
    EXPECT_EQ(app->export_session.command_line.step, 0);
    EXPECT_FALSE(commandline_export(*app, Args{"pyrelith", "--export", "o", "p.pyrel"})) << "step 0 stays";

    app->export_session.command_line = {};
    auto* render = add<nodes::Node_Render>();
    (void)render;
    const std::optional<Command_Line_Exit> nothing = commandline_export(*app, Args{"pyrelith", "--export-vdb", "o", "p.pyrel"});
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->status, exit_export_failed);
    EXPECT_NE(nothing->message.find("Nothing to export"), std::string::npos) << nothing->message;

    app->export_session.command_line = {};
    app->session.project.reset();
    const std::optional<Command_Line_Exit> no_project = commandline_export(*app, Args{"pyrelith", "--export", "o", "p.pyrel"});
    ASSERT_TRUE(no_project);
    EXPECT_EQ(no_project->status, exit_project_unreadable);
}

// How a started export ends: a failure reported by the export, the progress
// window's Cancel, or the end, after which the sentinel goes.
TEST_F(CommandLineExport, EndOfTheExportGivesTheStatus) {
    const Args args{"pyrelith", "--export", "o", "p.pyrel"};
    auto* vdb = add<nodes::Node_Export_VDB>();
    vdb->num_frames.value = 2;
    struct Case {
        const char* what;
        int64_t failures, cancels;
        int status;
    };
    for (const Case& c : {Case{"failed write", 1, 0, exit_export_failed}, Case{"cancel", 0, 1, exit_export_cancelled},
                          Case{"done", 0, 0, exit_export_done}}) {
        SCOPED_TRACE(c.what);
        const std::string sentinel = tmp / "exe/.export_sentinel";
        std::ofstream(sentinel) << "";
        app->export_session.command_line = {};
        app->export_session.command_line.step = 2;  // as the first step leaves it
        app->export_session.command_line.node_ids = {vdb->id};
        app->export_session.command_line.lines_total = 2;
        vdb->num_exported_frames = 0;
        app->export_session.state.frames_written.clear();
        app->export_session.command_line.failures_at_start = app->export_session.failures;
        app->export_session.command_line.cancels_at_start = app->export_session.cancels;
        app->export_session.state.running = true;
        EXPECT_FALSE(commandline_export(*app, args));
        EXPECT_EQ(app->export_session.command_line.step, 3);
        vdb->num_exported_frames = 2;  // taken, not yet written
        EXPECT_FALSE(commandline_export(*app, args)) << "still running";
        EXPECT_EQ(app->export_session.command_line.lines_reported, 0) << "no line for a frame not on disk";
        app->export_session.state.frames_written[vdb->id] = 2;  // both written
        show_dialog(*app, "Question", "Continue?", "", "popup_warning", {"Yes", "No"}, nullptr);
        EXPECT_FALSE(commandline_export(*app, args)) << "still running";
        EXPECT_EQ(app->export_session.command_line.lines_reported, 1) << "the last line waits for the end";
        EXPECT_FALSE(pyrelith::dialog_open(*app)) << "nobody answers: closed unanswered";
        app->export_session.state.running = false;
        app->export_session.failures += c.failures;
        app->export_session.cancels += c.cancels;
        std::optional<Command_Line_Exit> end = commandline_export(*app, args);
        if (!end) {
            EXPECT_EQ(app->export_session.command_line.step, 4);
            EXPECT_TRUE(std::filesystem::exists(sentinel)) << "removed only in the last step";
            end = commandline_export(*app, args);
        }
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, c.status) << end->message;
        EXPECT_EQ(std::filesystem::exists(sentinel), c.status != exit_export_done);
        EXPECT_EQ(app->export_session.command_line.lines_reported, c.status == exit_export_done ? 2 : 1)
            << "100 % only for an export that ended well";
    }
}

// One line per frame of the node with the most frames; a line once every
// node has taken its share; the last once the export has ended.
TEST(CommandLineExportProgress, LinesFollowTheSlowestNodeAndTheLastWaitsForTheEnd) {
    using Nodes = std::vector<std::array<int64_t, 2>>;
    struct Case {
        const char* what;
        Nodes nodes;  // {taken, count}
        int64_t total;
        bool ended;
        int64_t due;
    };
    const Case cases[] = {
        {"nothing taken", {{0, 24}, {0, 24}}, 24, false, 0},
        {"the slower node counts", {{10, 24}, {7, 24}}, 24, false, 7},
        {"every frame taken, writes in flight", {{24, 24}, {24, 24}}, 24, false, 23},
        {"ended", {{24, 24}, {24, 24}}, 24, true, 24},
        {"a shorter node counts by its share", {{24, 24}, {4, 8}}, 24, false, 12},
        {"a node without frames takes no part", {{5, 24}, {0, 0}}, 24, false, 5},
        {"taken beyond the count", {{30, 24}}, 24, false, 23},
        {"huge counts do not overflow", {{int64_t(1) << 40, int64_t(1) << 41}}, int64_t(1) << 41, false,
         int64_t(1) << 40},
        {"no frames at all", {}, 0, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command_line_lines_due(c.nodes, c.total, c.ended), c.due) << c.what;
}

// An export that ends in the frame it started in (a failure in its first
// step) ends the run; so does a start that waited for Import nodes and was
// then refused, or returned without a word.
TEST_F(CommandLineExport, AnExportThatEndsBeforeItWasSeenRunningEndsTheRun) {
    const Args args{"pyrelith", "--export", "o", "p.pyrel"};
    const auto started = [&](bool ran, bool waiting) {
        app->export_session.command_line = {};
        app->export_session.command_line.step = 2;
        app->export_session.command_line.ran = ran;
        app->export_session.command_line.failures_at_start = app->export_session.failures;
        app->export_session.command_line.cancels_at_start = app->export_session.cancels;
        app->export_session.state.running = false;
        if (waiting) app->export_session.state.waiting_start = Export_Start_Request{};
    };

    started(true, false);
    ++app->export_session.failures;  // the first export step failed and tore down
    std::optional<Command_Line_Exit> end = commandline_export(*app, args);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, exit_export_failed);

    started(false, true);
    EXPECT_FALSE(commandline_export(*app, args)) << "waits for the imports";
    EXPECT_FALSE(commandline_export(*app, args));
    EXPECT_EQ(app->export_session.command_line.step, 2);
    app->export_session.state.waiting_start.reset();
    ++app->export_session.failures;  // refused: an import failed
    end = commandline_export(*app, args);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, exit_export_failed);

    started(false, true);
    app->export_session.state.waiting_start.reset();  // gone without a refusal
    end = commandline_export(*app, args);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, exit_export_failed);
    EXPECT_NE(end->message.find("did not start"), std::string::npos) << end->message;

    started(true, false);  // a zero-frame export ends in its first step, well
    EXPECT_FALSE(commandline_export(*app, args));
    EXPECT_EQ(app->export_session.command_line.step, 4);
}

}  // namespace commandline_export_test
}  // namespace

namespace {
namespace commandline_export_test {

// File > Export... in the main window and the command line, on one project.
class Export_Starts_Agree : public main_test::Main_Window_Test {};

// A Render node linked to a scene, switched off (as a project file may
// store it): it takes no part in the scene, and File > Export... and the
// command line both refuse it with one message that names it and says why
// (not that it is unlinked); neither starts an export.
TEST_F(Export_Starts_Agree, ASwitchedOffRenderNodeIsRefusedAlikeWithItsName) {
    pyr_test::App_Graph_Builder builder{app.get()};
    auto* scene = builder.add<nodes::Node_Scene>();
    auto* render = builder.add<nodes::Node_Render>();
    ASSERT_TRUE(builder.link(scene, "Scene", render, "Scene"));
    ASSERT_TRUE(graph::find_first_node_recursive<nodes::Node_Scene>(render)) << "linked to its scene";
    render->label = "Beauty";
    render->on = false;
    const std::string why = "\"Beauty\" is switched off, so it cannot export.";

    perform("export-all");
    frame();
    frame();
    EXPECT_FALSE(app->export_session.state.running);
    ASSERT_TRUE(pyrelith::dialog_open(*app)) << "File > Export... says why";
    EXPECT_EQ(app->editor.dialog_box.message, "Cannot Export");
    EXPECT_EQ(app->editor.dialog_box.detail, why);

    const std::string out = tmp / "out";
    const std::optional<Command_Line_Exit> end =
        commandline_export(*app, Args{"pyrelith", "--export", out, "project.pyrel"});
    ASSERT_TRUE(end) << "the run ends at once";
    EXPECT_EQ(end->status, exit_export_failed);
    EXPECT_NE(end->message.find(why), std::string::npos) << end->message;
    EXPECT_FALSE(app->export_session.state.running);
}

}  // namespace commandline_export_test
}  // namespace
