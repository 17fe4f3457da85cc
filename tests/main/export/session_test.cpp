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

#include <array>
#include <cmath>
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

// What the status strip says of an export stopped early: each node's files
// in its folder (or none), then every incomplete archive kept, in full.
TEST(ExportStopped, NoticeSaysEachNodesFilesAndTheArchivesKept) {
    struct Case {
        std::vector<Export_Node_Written> nodes;
        std::vector<Kept_Partial_Archive> kept;
        std::string notice;
    };
    const Case cases[] = {
        {{{"Render", 3, "/a/images"}}, {}, "Export stopped (Cancel): \"Render\" wrote 3 files in /a/images"},
        {{{"Render", 0, "/a/images"}, {"Export: VDB", 1, "/a/volumes"}},
         {},
         "Export stopped (Cancel): \"Render\" wrote no file, \"Export: VDB\" 1 file in /a/volumes"},
        {{{"Render", 4, "/a/images"}, {"Export: Particles", 0, "/a/particles"}},
         {{"/a/particles/p.abc.partial", 3, 24}},
         "Export stopped (Cancel): \"Render\" wrote 4 files in /a/images, \"Export: Particles\" no file; the "
         "incomplete particle cache \"/a/particles/p.abc.partial\" holds 3 of 24 frames"},
        // A name cannot end the strip's line.
        {{{"a\nb", 1, "/a/x\ny"}}, {}, "Export stopped (Cancel): \"a\\x0ab\" wrote 1 file in /a/x\\x0ay"},
    };
    for (const Case& c : cases) EXPECT_EQ(export_stopped_notice("Cancel", c.nodes, c.kept), c.notice);
}

// Pictures are stretched when their shape is not the camera's (by more than
// 1 %, past the rounding of a cell's size); the warning names both sizes.
TEST(ExportStretch, PicturesOfAnotherShapeThanTheCamerasAreSaid) {
    struct Case {
        std::array<double, 2> camera, picture;
        bool stretched;
    };
    const Case cases[] = {
        {{256, 256}, {480, 360}, true},   // the node's default camera, a 4:3 picture
        {{480, 360}, {480, 360}, false},  // the same size
        {{1920, 1080}, {480, 270}, false},  // the same shape
        {{1920, 1080}, {500, 281}, false},  // one pixel from it
        {{1000, 1000}, {2048.0 / 3, 2048.0 / 3}, false},  // a flipbook cell
        {{640, 360}, {360, 640}, true},
        {{0, 256}, {480, 360}, false},  // no shape to compare
        {{256, 256}, {480, std::nan("")}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(export_pictures_stretched(c.camera, c.picture), c.stretched)
            << c.camera[0] << " x " << c.camera[1] << ", " << c.picture[0] << " x " << c.picture[1];
    EXPECT_EQ(export_stretch_warning("Render", "Camera", {256, 256}, {480, 360}),
              "The pictures of \"Render\" are stretched: its camera \"Camera\" is 256 x 256 (its display resolution), "
              "its pictures 480 x 360; give the camera the pictures' size to keep their shapes");
}

}  // namespace session_test
}  // namespace
