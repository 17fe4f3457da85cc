// The export start's refusals, each with its dialog, and the post-export
// command run as an argument vector (a harmless `touch`).

#include "main/export/export.hpp"
#include "main/shell/export_host.hpp"

#include "shell_fixture.hpp"
#include "support/export_scene.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/project/project.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_simulation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <thread>
#include <unistd.h>

namespace {
namespace start_test {

using namespace pyrelith;

// Fixture for the start refusals, file names and overwrite checks. The helpers put their nodes in
// a graph context of the fixture's own, apart from the project's graph, which is enough for tests
// that hand node pointers straight to the call under test. Tests where a pending start must find
// its nodes again build them in the app's project with App_Graph_Builder instead.
class ExportStart : public main_test::Shell_Test {
public:
    // The context refers to the registry inside app, so its nodes are deleted first, while the
    // base class still has everything standing.
    void TearDown() override {
        graph::delete_context(context);
        Shell_Test::TearDown();
    }
    // A VDB Export node left at its defaults: the case without a directory relies on that. It
    // comes back as a plain graph::Node, so callers that set fields cast it first.
    graph::Node* vdb() {
        auto* n = graph::new_node<nodes::Node_Export_VDB>(app->services.registry);
        graph::add_node_without_selecting(context, n);
        return n;
    }
    // Switches the node on and gives it a directory and a file name, so that a case meets the
    // refusal it is about and not an earlier one. The node belongs to the context, not to the
    // caller.
    template <class T>
    T* exporter(std::string_view directory, std::string_view filename) {
        auto* n = graph::new_node<T>(app->services.registry);
        graph::add_node_without_selecting(context, n);
        n->on = true;
        n->directory = directory;
        n->filename = filename;
        return n;
    }
    nodes::Node_Render* render(std::string_view directory, std::string_view filename) {
        return exporter<nodes::Node_Render>(directory, filename);
    }
    nodes::Node_Export_Particles* particles(std::string_view directory, std::string_view filename) {
        return exporter<nodes::Node_Export_Particles>(directory, filename);
    }
    // Makes destination `row` exist, names it and links the first channel of its source to the
    // first channel of its destination. Rows are added until the index is valid, so connect(n, 1,
    // "b") on a node with one row adds one more. An empty name is accepted, since some cases need
    // a linked destination without one.
    static void connect(nodes::Node_Render& n, size_t row, std::string name) {
        while (n.rows.size() <= row) nodes::node_render_add_row(n, nodes::Capture_Type::Render_All, false);
        n.rows[row]->dst.name = std::move(name);
        nodes::node_render_link_channels(n.rows[row]->src.channels[0], n.rows[row]->dst.channels[0]);
    }
    // Initialized while the fixture is constructed, before SetUp runs, so app must already exist
    // by then.
    graph::Graph_Context context{&app->services.registry};
};

// Runs one start per case and compares the dialog it leaves. The nodes of earlier cases stay in
// the context, but each start is given just the node its own case made.
TEST_F(ExportStart, RefusalsShowTheirDialog) {
    const std::string out = tmp / "out";
    struct Case {
        std::string what;
        std::function<graph::Node*(ExportStart&)> make;
        std::string heading, text;  // empty heading: no dialog
    };
    // Some cases also fix the order of the checks: with both fields empty the directory is
    // reported, not the file name, and a render node whose mappings pass goes on to the refusal
    // about its Scene.
    const std::vector<Case> cases = {
        {"empty list", nullptr, "", ""},
        {"both empty", [](ExportStart& t) { return t.render("", ""); }, "Cannot export",
         "One or more export nodes have no directory set."},
        {"no filename", [&](ExportStart& t) { return t.render(out, ""); }, "Cannot export",
         "One or more export nodes have no filename set."},
        {"escape", [&](ExportStart& t) { return t.render(out + "/../../x", "f"); }, "Cannot export",
         "One or more export nodes have an invalid filepath."},
        {"no links",
         [&](ExportStart& t) {
             // A new node may come with rows already linked, so each destination channel is
             // unlinked rather than counting on the defaults.
             auto* n = t.render(out, "f");
             for (auto& row : n->rows)
                 for (auto& channel : row->dst.channels) nodes::node_render_unlink_all_channels(channel);
             return n;
         },
         "Render node cannot export",
         "No destination mappings"},
        {"duplicate",
         [&](ExportStart& t) {
             // $(name) in the file name rules out the refusal for several destinations without a
             // name variable, which leaves the equal names as the reason.
             auto* n = t.render(out, "f_$(name)");
             connect(*n, 0, "a");
             connect(*n, 1, "a");
             return n;
         },
         "Render node cannot export", "Duplicate destination name: a"},
        {"unnamed",
         [&](ExportStart& t) {
             auto* n = t.render(out, "f");
             connect(*n, 0, "");
             return n;
         },
         "Render node cannot export", "Connected destination with no name set"},
        {"two without name variable",
         [&](ExportStart& t) {
             // The names differ, but with no variable in the file name both destinations would be
             // written to the same path.
             auto* n = t.render(out, "f");
             connect(*n, 0, "a");
             connect(*n, 1, "b");
             return n;
         },
         "Render node cannot export", "Multiple destinations with no $(name) or $(safename) in filename"},
        {"safename is enough, next the scene",
         [&](ExportStart& t) {
             auto* n = t.render(out, "f_$(safename)");
             connect(*n, 0, "a");
             connect(*n, 1, "b");
             return n;
         },
         "Cannot Export", "One of the Render nodes is not connected to a Scene node."},
        {"layered EXR accepts duplicates",
         [&](ExportStart& t) {
             // Two linked destinations, both unnamed and with no name variable in the file name,
             // would be refused as separate files. As layers of one EXR they pass, and the start
             // gets as far as the Scene check.
             auto* n = t.render(out, "f");
             n->file_type = nodes::Exported_Image_File_Type::Exr;
             n->exr_type = nodes::EXR_Type::Multi_Layer;
             connect(*n, 0, "");
             connect(*n, 1, "");
             return n;
         },
         "Cannot Export", "One of the Render nodes is not connected to a Scene node."},
        {"stride 0",
         [&](ExportStart& t) {
             // 0.4 rounds to 0, and a stride of 0 would never leave the first frame.
             auto* n = t.render(out, "f");
             connect(*n, 0, "a");
             n->stride_frames.value = 0.4;
             return n;
         },
         "Render node cannot export", "The stride and the number of frames must be at least 1."},
        {"stride 4e18",
         [&](ExportStart& t) {
             // 4e18 still fits a signed 64-bit integer, whose maximum is about 9.2e18, but three
             // strides of it do not. The frame limit has to catch it without the multiplication
             // overflowing.
             auto* n = t.render(out, "f");
             connect(*n, 0, "a");
             n->stride_frames.value = 4e18;
             return n;
         },
         "Cannot export", "\"Render\" would export past frame 10000000: lower its first frame, number of frames or stride."},
        {"particles frame count 1e300",
         [&](ExportStart& t) {
             // 1e300 is beyond any 64-bit integer, and converting such a double is undefined
             // behaviour in C++, so the count must be bounded before it becomes an integer.
             auto* n = t.particles(out, "p");
             n->num_frames.value = 1e300;
             return n;
         },
         "Cannot export",
         "\"Export: Particles\" would export past frame 10000000: lower its first frame, number of frames or stride."},
        {"VDB export without a directory", [](ExportStart& t) { return t.vdb(); }, "Cannot export",
         "One or more export nodes have no directory set."},
        {"VDB export without a volume",
         [&](ExportStart& t) {
             auto* n = static_cast<nodes::Node_Export_VDB*>(t.vdb());
             n->directory = out;
             n->filename = "v_#####";
             return n;
         },
         "Cannot Export", "One of the VDB Export nodes is not connected to a Volume node."},
        {"particles without directory", [](ExportStart& t) { return t.particles("", "p"); }, "Cannot export",
         "One or more export nodes have an invalid filepath."},
        {"particles stride 0",
         [&](ExportStart& t) {
             auto* n = t.particles(out, "p");
             n->stride_frames.value = 0.4;
             return n;
         },
         "Cannot export", "The stride and the number of frames must be at least 1."},
        {"particles negative frame count",
         [&](ExportStart& t) {
             // A negative count gets the message about the minimum, while a count of exactly 0,
             // further down, gets the one that names the node.
             auto* n = t.particles(out, "p");
             n->num_frames.value = -1;
             return n;
         },
         "Cannot export", "The stride and the number of frames must be at least 1."},
        // Nodes that would write no frame: said by name rather than an
        // export that ends having written nothing.
        {"render frame count rounding to 0 (a one-frame duration at stride 3)",
         [&](ExportStart& t) {
             // The count is kept as a fraction: one frame of duration divided by a stride of 3 is
             // 1/3, which rounds to 0 frames.
             auto* n = t.render(out, "f");
             connect(*n, 0, "a");
             n->stride_frames.value = 3;
             n->unbounded_num_frames.value = 1.0 / 3.0;
             return n;
         },
         "Cannot export", "\"Render\" would export no frame: set its number of frames to at least 1."},
        {"flipbook of no cells",
         [&](ExportStart& t) {
             // A flipbook's frames are its cells, here 0 columns x 4 rows = 0. The label set below
             // shows that the message prefers a node's own label to the name of its kind.
             auto* n = t.render(out, "f");
             connect(*n, 0, "a");
             n->export_mode = nodes::Export_Image_Mode::Flipbook;
             n->sizes.flipbook_col_row = {graph::Integer{0}, graph::Integer{4}};
             n->label = "Sheet";
             return n;
         },
         "Cannot export", "\"Sheet\" would export no frame: set its number of frames to at least 1."},
        {"VDB frame count 0",
         [&](ExportStart& t) {
             auto* n = t.exporter<nodes::Node_Export_VDB>(out, "v_#####");
             n->num_frames.value = 0;
             return n;
         },
         "Cannot export", "\"Export: VDB\" would export no frame: set its number of frames to at least 1."},
        {"particles frame count 0",
         [&](ExportStart& t) {
             auto* n = t.particles(out, "p");
             n->num_frames.value = 0;
             return n;
         },
         "Cannot export", "\"Export: Particles\" would export no frame: set its number of frames to at least 1."},
        {"switched off, though linked to a scene",
         [&](ExportStart& t) {
             auto* n = t.render(out, "f");
             connect(*n, 0, "a");
             auto* scene = graph::new_node<nodes::Node_Scene>(app->services.registry);
             graph::add_node_without_selecting(t.context, scene);
             // Linking the Scene removes the other "Cannot Export" reason, so the switch is what
             // gets reported. This is an EXPECT because the ASSERT macros return without a value
             // and cannot be used in a lambda that returns a node.
             EXPECT_TRUE(graph::try_link_pin(app->services.registry, scene->outputs[0].get(),
                                             graph::find_input_pin_by_label(*n, "Scene"), false)
                             .can_link);
             n->label = "Beauty";
             n->on = false;
             return n;
         },
         "Cannot Export", "\"Beauty\" is switched off, so it cannot export."},
        {"disabled VDB export",
         [&](ExportStart& t) {
             // `disabled` is separate from `on`, which exporter() has set to true. No Volume is
             // linked either, so the case also shows that the disabled state is reported before
             // the missing link.
             auto* n = t.exporter<nodes::Node_Export_VDB>(out, "v_#####");
             n->disabled = true;
             return n;
         },
         "Cannot Export", "\"Export: VDB\" is disabled, so it cannot export."},
    };
    for (const Case& c : cases) {
        // A dialog left by the previous case would satisfy or spoil the checks below, so each case
        // starts from an empty one.
        app->editor.dialog_box = {};
        // With the warning on, a start could stop at the overwrite question instead of the refusal
        // expected here.
        app->preferences.export_warn_on_overwrite = false;
        std::vector<graph::Node*> list;
        if (c.make) list.push_back(c.make(*this));
        export_init(*app, list, false, true, 0);
        EXPECT_FALSE(app->export_session.state.running) << c.what;
        EXPECT_EQ(pyrelith::dialog_open(*app), !c.heading.empty()) << c.what;
        EXPECT_EQ(app->editor.dialog_box.message, c.heading) << c.what;
        EXPECT_EQ(app->editor.dialog_box.detail, c.text) << c.what;
        if (!c.heading.empty()) {
            EXPECT_EQ(app->editor.dialog_box.title, "Export Error") << c.what;
            EXPECT_EQ(app->editor.dialog_box.icon, "popup_error") << c.what;
            EXPECT_EQ(app->editor.dialog_box.buttons, std::vector<std::string>{"Okay"}) << c.what;
        }
    }
}

// A start whose Import nodes are still loading waits, and is retried every
// frame: a failed import refuses it with the node's name, a gone node drops
// it.
TEST_F(ExportStart, WaitsForTheImportsItDependsOn) {
    new_project_internal(*app, false);
    pyr_test::App_Graph_Builder b{app.get()};
    auto* import = b.add<nodes::Node_Import>();
    auto* emitter = b.add<nodes::Node_Emitter>();
    auto* simulation = b.add<nodes::Node_Simulation>();
    auto* scene = b.add<nodes::Node_Scene>();
    auto* render = b.add<nodes::Node_Render>();
    // The render node depends on the import through four links, by way of the emitter, the
    // simulation and the scene, so the start has to follow the graph upstream to know that it must
    // wait.
    ASSERT_TRUE(b.link(import, "Geometry", emitter, "Shapes") && b.link(emitter, "Emitter", simulation, "Emitters") &&
                b.link(simulation, "Volume", scene, "Volume") && b.link(scene, "Scene", render, "Scene"));
    render->directory = tmp / "out";
    render->filename = "f";
    connect(*render, 0, "a");
    import->label = "Rock";
    import->filename = tmp / "rock.obj";
    app->preferences.export_warn_on_overwrite = false;
    std::vector<graph::Node*> list{render};

    // The baseline for the count below: waiting is not a failure, and the refusal after the failed
    // import adds exactly 1.
    const int64_t failures = app->export_session.failures;
    export_init(*app, list, false, true, 0);
    ASSERT_TRUE(app->export_session.state.waiting_start) << app->editor.dialog_box.detail;
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    // Nothing has changed since the start, so this retry must neither begin the export nor drop
    // it. The test then plays the loader's part by setting the import's `failed` and `error`
    // itself.
    export_resume_start(*app);
    EXPECT_TRUE(app->export_session.state.waiting_start) << "still loading";

    import->failed = true;
    import->error = "\"rock.obj\": could not be read (NOT_FOUND)";
    export_resume_start(*app);
    EXPECT_FALSE(app->export_session.state.waiting_start);
    EXPECT_EQ(app->export_session.failures, failures + 1);
    EXPECT_EQ(app->editor.dialog_box.detail, "The Import node \"Rock\" could not load its file: \"rock.obj\": could not be read "
                                      "(NOT_FOUND)");

    import->failed = false;
    // The refusal ended the first start, so a second one is needed. It waits again because the
    // import is neither failed nor loaded.
    export_init(*app, list, false, true, 0);
    ASSERT_TRUE(app->export_session.state.waiting_start);
    // A waiting start finds its nodes by id. Changing the id makes that lookup miss while the node
    // stays alive, so the graph can still delete it normally.
    render->id = 12345;  // as if the node were deleted
    export_resume_start(*app);
    EXPECT_FALSE(app->export_session.state.waiting_start) << "dropped with its node";
}

// The file name of a destination and frame, with the variation counter and
// the destination's own name; a node without rows has none.
TEST_F(ExportStart, FileNames) {
    const std::string out = tmp / "out";
    auto* n = render(out, "v$(variation)_$(safename)");
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    connect(*n, 0, "beauty");
    // The arguments are the frame, then the index of the destination. The pattern has no # for the
    // frame, so the sequence adds "_7" before the extension.
    EXPECT_EQ(get_export_node_filename(export_session(*app), *n, 7, 0), out + "/v1_beauty_7.png");
    n->file_type = nodes::Exported_Image_File_Type::Exr;
    EXPECT_EQ(get_export_node_filename(export_session(*app), *n, 0, 0), out + "/v1_beauty_0.exr");
    auto* empty = render(out, "f");
    while (!empty->rows.empty()) nodes::node_render_remove_row(*empty, empty->rows.back().get());
    EXPECT_EQ(get_export_node_filename(export_session(*app), *empty, 0, 0), "");
    // A particle cache: the single archive has no frame number.
    auto* p = particles(out, "cache");
    // Frame 3 is appended as "_3", as for pictures, while -1 stands for the single archive, which
    // gets no number.
    EXPECT_EQ(get_export_node_filename(export_session(*app), *p, 3, 0), out + "/cache_3.abc");
    EXPECT_EQ(get_export_node_filename(export_session(*app), *p, -1, 0), out + "/cache.abc");
    auto* v = static_cast<nodes::Node_Export_VDB*>(vdb());
    v->directory = out;
    v->filename = "output_#####";
    // The run of five # becomes the frame padded to five digits, 12 giving 00012, and nothing more
    // is appended.
    EXPECT_EQ(get_export_node_filename(export_session(*app), *v, 12, 0), out + "/output_00012.vdb");
}

// Folders are named in full: a relative directory as it resolves against
// the working directory; the status notice counts the files per folder.
TEST_F(ExportStart, FoldersAreNamedInFull) {
    Export_Session& session = export_session(*app);
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(pyrelith::export_folder_of(session, tmp / "out/a_0.png"), tmp / "out");
    EXPECT_EQ(pyrelith::export_folder_of(session, "rel/a_0.png"), cwd + "/rel");
    EXPECT_EQ(pyrelith::export_node_finished_line("Render", 24, "/a/images"), "\"Render\" finished: 24 files in /a/images");
    EXPECT_EQ(pyrelith::export_node_finished_line("Export: Particles", 1, "/a/p"),
              "\"Export: Particles\" finished: 1 file in /a/p");
    // The notice leaves out a folder that received 0 files and writes "1 file" in the singular.
    // With no folders at all it is the empty string.
    const std::pair<std::string, int64_t> folders[] = {{"/a/images", 24}, {"/a/empty", 0}, {"/a/p", 1}};
    EXPECT_EQ(pyrelith::export_finished_notice(folders), "Export finished: 24 files in /a/images, 1 file in /a/p");
    EXPECT_EQ(pyrelith::export_finished_notice({}), "");
}

// A folder an export writes into is made with those above it; one that
// cannot hold files is refused in the system's words, naming the folder that
// could not be made or the file in a folder's place when it is not the
// folder itself.
TEST_F(ExportStart, FolderRefusalsNameTheFolderAndTheSystemsReason) {
    pyr_test::write_file(tmp / "file", "not a folder");
    // Longer than the 255 bytes that common Linux file systems allow for one name, so the system
    // refuses it with ENAMETOOLONG.
    const std::string long_name(300, 'n');
    struct Case {
        std::string folder, refusal;
    };
    // The order matters: the first case makes a/b/c and the next two find it there, the last of
    // them through a trailing slash.
    const Case cases[] = {
        {tmp / "a/b/c", ""},
        {tmp / "a/b/c", ""},  // there already
        {tmp / "a/b/c/", ""},
        {tmp / "file", std::strerror(ENOTDIR)},
        {tmp / "file/out", "\"" + tmp / "file" + "\": " + std::strerror(ENOTDIR)},
        {tmp / "file/out/deeper", "\"" + tmp / "file" + "\": " + std::strerror(ENOTDIR)},
        {tmp / ("made/" + long_name + "/in"),
         "\"" + pyrelith::cut_in_the_middle(tmp / ("made/" + long_name), 200) + "\" could not be made: " +
             std::strerror(ENAMETOOLONG)},
        // A path that cannot even be looked up makes nothing on its way.
        {tmp / (long_name + "/in"), std::strerror(ENAMETOOLONG)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pyrelith::export_folder_refusal(c.folder), c.refusal) << c.folder;
        if (c.refusal.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.folder;
        }
    }
    // Looking up made/nnn.../in stops at "made", which does not exist yet, so the folders are made
    // one by one and "made" stays behind when the long name fails. In the last case the long name
    // sits directly under tmp, so the lookup itself fails.
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "made")) << "the folders above are made";
    EXPECT_EQ(pyr_test::read_file(tmp / "file"), "not a folder");
    // A folder that may not be written (root may write any).
    if (::geteuid() != 0) {
        std::filesystem::create_directories(tmp / "locked");
        // Read and execute without write: the folder can be entered and looked into, but nothing
        // can be created in it.
        std::filesystem::permissions(tmp / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        // The folder named is locked/a, the first that could not be made, not the b that was asked
        // for. For "locked" itself, below, the reason stands alone, since the caller already knows
        // that folder.
        EXPECT_EQ(pyrelith::export_folder_refusal(tmp / "locked/a/b"),
                  "\"" + tmp / "locked/a" + "\" could not be made: " + std::strerror(EACCES));
        EXPECT_EQ(pyrelith::export_folder_refusal(tmp / "locked"), std::strerror(EACCES));
        std::filesystem::permissions(tmp / "locked", std::filesystem::perms::owner_all);
    }
}

// Any frame's file of any destination triggers the warning, not only the first.
TEST_F(ExportStart, OverwriteWarningLooksAtEveryFile) {
    const std::string out = tmp / "out";
    auto* n = render(out, "f_$(name)");
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    // Four frames at stride 1 are 0 to 3, and two destinations make eight candidate files, from
    // f_a_0.png to f_b_3.png. The file created below is the last frame of the second destination.
    n->unbounded_num_frames.value = 4;
    n->stride_frames.value = 1;
    connect(*n, 0, "a");
    connect(*n, 1, "b");
    graph::Node* list[] = {n};
    // True means that nothing stands in the way. The output folder does not exist yet, which
    // counts as no files and not as an error.
    EXPECT_TRUE(export_check_overwrite(*app, list, nullptr));
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    std::filesystem::create_directories(out);
    std::ofstream(out + "/f_b_3.png") << "x";
    EXPECT_FALSE(export_check_overwrite(*app, list, nullptr));
    EXPECT_EQ(app->editor.dialog_box.title, "Files will be overwritten");
    EXPECT_EQ(app->editor.dialog_box.buttons, (std::vector<std::string>{"Overwrite", "Cancel", "Disable Warning"}));
    // Escape must pick the answer that overwrites nothing.
    EXPECT_EQ(main_test::escape_label(app->editor.dialog_box), "Cancel");
    // Button 2 is "Disable Warning", which turns the preference off. The checks on particle caches
    // below still get their question, so export_check_overwrite answers whatever the preference
    // says.
    dialog_press(*app, 2);
    EXPECT_FALSE(app->preferences.export_warn_on_overwrite);

    // Particle caches: the archive of any exported frame, or the single archive.
    auto* p = particles(out, "p");
    p->num_frames.value = 3;
    graph::Node* caches[] = {p};
    app->editor.dialog_box = {};
    std::ofstream(out + "/p.abc") << "x";
    std::ofstream(out + "/p_3.abc") << "x";  // past the last exported frame
    // Neither file counts: p.abc is the name of the single archive, which this node does not write
    // yet, and three frames from 0 end at p_2.abc.
    EXPECT_TRUE(export_check_overwrite(*app, caches, nullptr));
    std::ofstream(out + "/p_2.abc") << "x";
    EXPECT_FALSE(export_check_overwrite(*app, caches, nullptr));
    EXPECT_EQ(app->editor.dialog_box.title, "Files will be overwritten");
    std::filesystem::remove(out + "/p_2.abc");
    // As a single file the node writes p.abc, left over from above, so the same folder now raises
    // the question. Once that is removed, p_3.abc is still there and is still ignored.
    p->single_file = true;
    EXPECT_FALSE(export_check_overwrite(*app, caches, nullptr));
    std::filesystem::remove(out + "/p.abc");
    EXPECT_TRUE(export_check_overwrite(*app, caches, nullptr));
}

// The start waiting for the answer to "Files will be overwritten" keeps its
// nodes by id: a node deleted before the answer is left out, never read
// (freed memory is filled here, so a read of it would show).
TEST_F(ExportStart, AStartWaitingForItsAnswerTakesTheNodesStillThere) {
    // M_PERTURB is a glibc setting for the whole process, so the test sets it back to 0 at its
    // end.
    mallopt(M_PERTURB, 165);
    new_project_internal(*app, false);
    pyr_test::App_Graph_Builder b{app.get()};
    const std::string out = tmp / "out";
    std::filesystem::create_directories(out);
    std::vector<graph::Node*> list;
    // Each node has its own file already on disk, so either of them alone would raise the
    // question.
    for (const char* name : {"Deleted", "Kept"}) {
        auto* n = b.add<nodes::Node_Render>();
        n->label = name;
        n->on = true;
        n->directory = out;
        n->filename = std::string(name) + "_#";
        n->export_mode = nodes::Export_Image_Mode::Sequence;
        n->unbounded_num_frames.value = 1;
        n->stride_frames.value = 1;
        connect(*n, 0, "a");
        std::ofstream(out + "/" + name + "_0.png") << "x";
        list.push_back(n);
    }
    app->preferences.export_warn_on_overwrite = true;
    export_init(*app, list, false, true, 0);
    ASSERT_EQ(app->editor.dialog_box.title, "Files will be overwritten");
    graph::Graph_Context& g = *app->session.project->graph;
    // The pointer leaves the graph before the node is freed, so the graph never holds a dangling
    // one. list[0] dangles from here on and is not used again.
    g.nodes.erase(std::find(g.nodes.begin(), g.nodes.end(), list[0]));
    graph::delete_node(list[0]);
    // Switched off meanwhile: the start refuses it by name, which shows
    // which nodes it was given.
    list[1]->on = false;
    // Button 0 is "Overwrite", which resumes the start that was held back.
    dialog_press(*app, 0);
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_EQ(app->editor.dialog_box.detail, "\"Kept\" is switched off, so it cannot export.");
    mallopt(M_PERTURB, 0);
}

// A project replaced while "Files will be overwritten" is up (a drop, a
// recent project): the question and the start it holds back belong to the
// old project and close with it, though the new one has nodes of the same
// ids; the new project's own export asks its own question.
TEST_F(ExportStart, AReplacedProjectTakesItsOverwriteQuestionWithIt) {
    new_project_internal(*app, false);
    pyr_test::App_Graph_Builder b{app.get()};
    const std::string out = tmp / "out";
    std::filesystem::create_directories(out);
    auto* n = b.add<nodes::Node_Render>();
    n->on = true;
    n->directory = out;
    n->filename = "take_#";
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    n->unbounded_num_frames.value = 1;
    n->stride_frames.value = 1;
    connect(*n, 0, "a");
    std::ofstream(out + "/take_0.png") << "mine";
    const std::string same = tmp / "same.pyrel";
    ASSERT_TRUE(save_project_as(*app, same, true));  // saved: nothing asks before the open
    app->preferences.export_warn_on_overwrite = true;
    graph::Node* list[] = {n};
    export_init(*app, list, false, true, 0);
    ASSERT_EQ(app->editor.dialog_box.title, "Files will be overwritten");

    // As a file dropped on the window opens.
    ASSERT_TRUE(open_project(*app, same));
    EXPECT_FALSE(dialog_open(*app)) << "the old project's question outlived it";
    // Pressing "Overwrite" after the dialog has closed must find no start to resume. The file's
    // content, checked below, shows that nothing was written over it.
    dialog_press(*app, 0);
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_EQ(pyr_test::read_file(out + "/take_0.png"), "mine");

    // The pointer n belonged to the replaced project, so the node is looked up again in the new
    // graph. It was loaded from the saved file with the same directory and file name, and so meets
    // the same picture on disk.
    std::vector<graph::Node*> theirs;
    for (graph::Node* m : app->session.project->graph->nodes)
        if (graph::node_cast<nodes::Node_Render>(m)) theirs.push_back(m);
    ASSERT_EQ(theirs.size(), 1u);
    export_init(*app, theirs, false, true, 0);
    EXPECT_EQ(app->editor.dialog_box.title, "Files will be overwritten") << "the new project asks for itself";
    EXPECT_FALSE(app->export_session.state.running);
}

// A VDB Export node's later frames count too.
TEST_F(ExportStart, OverwriteWarningLooksAtEveryVolume) {
    const std::string out = tmp / "vol";
    auto* v = static_cast<nodes::Node_Export_VDB*>(vdb());
    v->directory = out;
    v->filename = "v_#####";
    // Three frames are v_00000 to v_00002, and the file made below is the last of them, so a check
    // of the first frame alone would miss it.
    v->num_frames.value = 3;
    graph::Node* list[] = {v};
    EXPECT_TRUE(export_check_overwrite(*app, list, nullptr));
    std::filesystem::create_directories(out);
    std::ofstream(out + "/v_00002.vdb") << "x";
    EXPECT_FALSE(export_check_overwrite(*app, list, nullptr));
    EXPECT_EQ(app->editor.dialog_box.title, "Files will be overwritten");
}

// The command is split into arguments before its variables are filled in, so a value stays one
// argument whatever it contains, and no shell reads it.
TEST_F(ExportStart, PostExportCommandIsAnArgumentVector) {
    const std::string dir = tmp / "cmd";
    std::filesystem::create_directories(dir);
    // Given to a shell, this value would split at the space and run a second command after the
    // semicolon. Here it has to end up whole, as one file name.
    app->preferences.user_variables = {{"v", "x y; touch injected"}};
    run_post_export_command(export_session(*app), "touch '" + dir + "/a b' " + dir + "/$(v)");
    // The returned command is not kept, so the test polls for the first file, for at most 10
    // seconds, instead of waiting for the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir + "/a b") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // touch makes its files in the order of its arguments, so the second may appear slightly after
    // the one the loop waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(dir + "/a b"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/x y; touch injected"));
    // A relative path: a shell would have run "touch injected" and left that file in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists("injected"));
}

}  // namespace start_test
}  // namespace
