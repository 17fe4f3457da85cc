// The export session with nothing but the export and project areas linked
// (no shell, no editor, no window): a refused start is a report, counts as a
// failure and leaves nothing running, and every export node kind answers through its row of the
// table.

#include "main/export/commandline_export.hpp"
#include "main/export/export.hpp"
#include "main/export/export_kinds.hpp"
#include "main/project/preferences.hpp"

#include "graph/context.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {
namespace session_test {

using namespace pyrelith;

class ExportSession : public ::testing::Test {
public:
    ExportSession() {
        nodes::registry_init(registry);
        session.preferences = &preferences;
    }
    ~ExportSession() override { graph::delete_context(context); }
    template <class T>
    T* add(std::string_view directory, std::string_view filename) {
        auto* n = graph::new_node<T>(registry);
        graph::add_node_without_selecting(context, n);
        n->directory = directory;
        n->filename = filename;
        return n;
    }

    graph::Registry registry;
    graph::Graph_Context context{&registry};
    Preferences preferences;
    Export_Session session;
};

TEST_F(ExportSession, RefusedStartsAreReports) {
    auto* no_directory = add<nodes::Node_Render>("", "f_#####");
    auto* no_filename = add<nodes::Node_Export_VDB>("out", "");
    struct Case {
        std::vector<graph::Node*> nodes;
        Export_Status status;
        std::string heading, text;
    };
    const Case cases[] = {
        {{}, Export_Status::Ok, "", ""},
        {{no_directory}, Export_Status::Refused, "Cannot export", "One or more export nodes have no directory set."},
        {{no_filename}, Export_Status::Refused, "Cannot export", "One or more export nodes have no filename set."},
    };
    for (const Case& c : cases) {
        const int64_t failures = session.failures;
        const Export_Report r = export_init(session, c.nodes, false, true, 0);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.heading, c.heading);
        EXPECT_EQ(r.text, c.text);
        EXPECT_FALSE(session.state.running);
        // A refusal counts as a failed export, for callers that never see the report.
        EXPECT_EQ(session.failures - failures, c.status == Export_Status::Refused ? 1 : 0);
    }
}

// One row per kind: its own command-line bit and folder, the node's own
// directory and file name; other nodes have none.
TEST_F(ExportSession, EveryExportNodeKindHasItsRow) {
    graph::Node* list[] = {add<nodes::Node_Render>("r", "a"), add<nodes::Node_Export_VDB>("v", "b"),
                           add<nodes::Node_Export_Particles>("p", "c")};
    const uint32_t bits[] = {EXPORT_RENDER, EXPORT_VDB, EXPORT_PARTICLES};
    const char* folders[] = {"/o/ExportImage_0", "/o/ExportVdb_1", "/o/ExportParticles_2"};
    configure_export_nodes(list, "/o");
    for (size_t i = 0; i < 3; ++i) {
        const Export_Node_Kind* kind = export_node_kind(list[i]);
        ASSERT_TRUE(kind);
        EXPECT_EQ(kind->bit, bits[i]);
        EXPECT_EQ(kind->directory(*list[i]), folders[i]);
        EXPECT_EQ(kind->filename(*list[i]), "output_#####");
    }
    EXPECT_EQ(export_node_kinds().size(), 3u);
    auto* scene = graph::new_node<nodes::Node_Scene>(registry);
    graph::add_node_without_selecting(context, scene);
    EXPECT_EQ(export_node_kind(scene), nullptr);
}

}  // namespace session_test
}  // namespace

namespace {
namespace session_test {

// What the log says of an export stopped early: the frames every node has
// written (a frame counts once each node has its share of it), per node when
// there are several, and that the set is incomplete.
TEST(ExportStopped, LineSaysWhatWasWritten) {
    struct Case {
        std::string_view why;
        std::vector<Export_Node_Frames> nodes;
        std::string line;
    };
    const Case cases[] = {
        {"Cancel", {{"Render", 4, 24}},
         "The export was stopped (Cancel) with 4 of 24 frames written: the set of exported files is incomplete"},
        {"SIGTERM", {{"Render", 0, 1}},
         "The export was stopped (SIGTERM) with 0 of 1 frame written: the set of exported files is incomplete"},
        {"the program quit", {{"Render", 6, 12}, {"Export: VDB", 5, 24}},
         "The export was stopped (the program quit) with 5 of 24 frames written: the set of exported files is "
         "incomplete (\"Render\" 6 of 12, \"Export: VDB\" 5 of 24)"},
        {"Cancel", {{"Render", 2, 8}, {"Export: VDB", 8, 8}},
         "The export was stopped (Cancel) with 2 of 8 frames written: the set of exported files is incomplete "
         "(\"Render\" 2 of 8, \"Export: VDB\" 8 of 8)"},
    };
    for (const Case& c : cases) EXPECT_EQ(export_stopped_line(c.why, c.nodes), c.line) << c.line;
}

}  // namespace session_test
}  // namespace
