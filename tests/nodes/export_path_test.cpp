// Output file names of the three export node types and the frame ranges.

#include "nodes_fixture.hpp"

#include "graph/links.hpp"
#include "nodes/export_path.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"

#include <optional>

namespace {

using nodes::Export_Image_Mode;
using nodes::Path_Variables;
using nodes_test::Nodes_Test;

// Fills export name templates from node state and compares the resulting paths, and also the frame
// ranges of the render node, with literal values. Each table row is written onto one long-lived
// node, so every field a row relies on must be set again in the loop. A path comes back with an
// error text, and ok() tells the two outcomes apart. The checks go from plain expansion and frame
// numbers to hostile variable values, refused paths and range arithmetic. Frame runs are stretches
// of "#" that give the least width of the number.
struct Render_Case {
    const char* what;
    const char* directory;
    const char* filename;
    Export_Image_Mode mode;
    int64_t frame;
    const char* expected;
};

// The table covers both modes: Sequence puts the frame into the path, Flipbook leaves it out.
// Without any "#" run, Sequence appends the number after an underscore, and a name that already
// ends in one gets no second.
TEST_F(Nodes_Test, RenderFileNames) {
    auto* render = add<nodes::Node_Render>();
    const Path_Variables variables = {{"$(project)", "fire"}};
    // A reference into the node's own row, so the rows must stay as they are while it is used.
    // "$(safename)" in the first case expands from this name.
    const std::string& row_name = render->rows.at(0)->dst.name;
    // A run pads but never cuts: four "#" turn 7 into 0007, while 12345 keeps its five digits. Two
    // runs both receive the frame. A run in the directory also counts, so "shot" in take_04 gets
    // no number of its own.
    const Render_Case cases[] = {
        {"defaults", "out", "$(project)_$(safename)", Export_Image_Mode::Flipbook, 3, "out/fire_render_viewport.png"},
        {"padded run", "out", "frame_####", Export_Image_Mode::Sequence, 7, "out/frame_0007.png"},
        {"wider than the run", "out", "frame_####", Export_Image_Mode::Sequence, 12345, "out/frame_12345.png"},
        {"two runs", "out", "a_##_b_##", Export_Image_Mode::Sequence, 5, "out/a_05_b_05.png"},
        {"two runs, wide", "out", "a_##_b_##", Export_Image_Mode::Sequence, 123, "out/a_123_b_123.png"},
        {"no run", "out", "shot", Export_Image_Mode::Sequence, 7, "out/shot_7.png"},
        {"no run, underscore", "out", "shot_", Export_Image_Mode::Sequence, 7, "out/shot_7.png"},
        {"run in the directory", "out/take_##", "shot", Export_Image_Mode::Sequence, 4, "out/take_04/shot.png"},
        {"flipbook has no frame", "out", "frame_####", Export_Image_Mode::Flipbook, 7, "out/frame_####.png"},
        {"colrow", "out", "$(colrow)", Export_Image_Mode::Flipbook, 0, "out/8x4.png"},
        {"colrow only in flipbooks", "out", "$(colrow)", Export_Image_Mode::Sequence, 1, "out/$(colrow)_1.png"},
        {"node and safenode", "out", "$(node)-$(safenode)", Export_Image_Mode::Flipbook, 0, "out/Render-render.png"},
        {"no camera upstream", "out", "$(camera)", Export_Image_Mode::Flipbook, 0, "out/$(camera).png"},
        {"unknown variable", "out", "$(shot)", Export_Image_Mode::Flipbook, 0, "out/$(shot).png"},
    };
    for (const Render_Case& c : cases) {
        SCOPED_TRACE(c.what);
        render->directory = c.directory;
        render->filename = c.filename;
        render->export_mode = c.mode;
        // Gives "$(colrow)" its 8x4. It is set for Sequence rows too, which shows that the
        // variable stays unexpanded there because of the mode and not for lack of a size.
        render->sizes.flipbook_col_row = {graph::Integer{8}, graph::Integer{4}};
        const nodes::Export_Path path = nodes::node_render_get_filename(*render, &row_name, c.frame, variables);
        // Variables that cannot be resolved are no error: the path is still ok and carries them
        // literally.
        EXPECT_TRUE(path.ok()) << path.error;
        EXPECT_EQ(path.path, c.expected);
    }
    // A directory from the command line is used as given: its "#" and
    // variables stay, the file name's run is still the frame number.
    render->directory = "out/take#2/$(project)";
    render->filename = "frame_##";
    render->export_mode = Export_Image_Mode::Sequence;
    render->literal_directory = true;
    // The "#" of "take#2" does not count as a run here, while the two in the file name turn 7 into
    // 07.
    EXPECT_EQ(nodes::node_render_get_filename(*render, &row_name, 7, variables).path, "out/take#2/$(project)/frame_07.png");
    // Back to an ordinary directory, so that the next check depends on the missing row name alone.
    render->literal_directory = false;
    render->directory = "out";
    // Without a row name the row and node variables stay as written.
    render->filename = "$(name)_$(node)";
    // Sequence would append the frame to this name, as it has no run; Flipbook keeps the expected
    // path down to the two variables.
    render->export_mode = Export_Image_Mode::Flipbook;
    EXPECT_EQ(nodes::node_render_get_filename(*render, nullptr, 0, variables).path, "out/$(name)_$(node).png");
}

// The camera is looked up through the link at the time of each call, so relabelling or disabling
// it shows in the next path without an update.
TEST_F(Nodes_Test, RenderCameraVariables) {
    auto* render = add<nodes::Node_Render>();
    auto* camera = add<nodes::Node_Camera>();
    render->directory = "out";
    render->filename = "$(camera)-$(safecamera)";
    const std::string& name = render->rows.at(0)->dst.name;
    ASSERT_TRUE(graph::try_link_pin(registry, camera->outputs[0].get(), render->inputs[0].get(), false).can_link);
    // With no label set, the camera goes by its type name, and the safe form is that name in lower
    // case.
    EXPECT_EQ(nodes::node_render_get_filename(*render, &name, 0, {}).path, "out/Camera-camera.png");
    camera->label = "Main Cam";
    // The plain variable keeps the label's space and capitals; the safe one gives main_cam.
    EXPECT_EQ(nodes::node_render_get_filename(*render, &name, 0, {}).path, "out/Main Cam-main_cam.png");
    camera->disabled = true;  // a disabled camera is not found
    EXPECT_EQ(nodes::node_render_get_filename(*render, &name, 0, {}).path, "out/$(camera)-$(safecamera).png");
}

// One row drives both exporters, with an expected path for each. They differ in extension, in the
// name an unlabelled node falls back to, and in how a negative frame is read.
struct Exporter_Case {
    const char* what;
    const char* directory;
    const char* filename;
    const char* label;
    int64_t frame;
    const char* vdb;
    const char* particles;
};

// Unlike a flipbook, both exporters number plain names as well: "shot_" at frame 12 ends in
// shot_12. An empty file name still gives a usable one, "_12".
TEST_F(Nodes_Test, ExporterFileNames) {
    auto* vdb = add<nodes::Node_Export_VDB>();
    auto* particles = add<nodes::Node_Export_Particles>();
    const Path_Variables variables = {{"$(project)", "Fire"}};
    // In the last row the sign takes one of the three places for the VDB, so -7 becomes "-07". The
    // particle exporter reads a negative frame as a single-file export and fills the run with
    // zeros. The dotted directory shows that the extension is appended and does not replace what
    // follows an earlier dot.
    const Exporter_Case cases[] = {
        {"default name", "/out", "$(project)", "", 12, "/out/Fire_12.vdb", "/out/Fire_12.abc"},
        {"underscore", "/out", "shot_", "", 12, "/out/shot_12.vdb", "/out/shot_12.abc"},
        {"padded run", "/out", "shot_####", "", 12, "/out/shot_0012.vdb", "/out/shot_0012.abc"},
        {"run inside", "/out", "a##b", "", 123, "/out/a123b.vdb", "/out/a123b.abc"},
        {"runs at their places", "/out", "f#_g#", "", 12, "/out/f12_g12.vdb", "/out/f12_g12.abc"},
        {"unlabelled safenode", "/out", "$(safenode)", "", 3, "/out/export_vdb_3.vdb", "/out/export_particles_3.abc"},
        {"labelled node", "/out", "$(safenode)-$(node)", "Fire & Smoke", 3, "/out/fire_and_smoke-Fire & Smoke_3.vdb",
         "/out/fire_and_smoke-Fire & Smoke_3.abc"},
        {"dotted directory", "/tmp/x.y", "clip", "", 3, "/tmp/x.y/clip_3.vdb", "/tmp/x.y/clip_3.abc"},
        {"empty file name", "/out", "", "", 12, "/out/_12.vdb", "/out/_12.abc"},
        {"negative frame keeps its sign", "/out", "f###", "", -7, "/out/f-07.vdb", "/out/f000.abc"},
    };
    for (const Exporter_Case& c : cases) {
        SCOPED_TRACE(c.what);
        vdb->directory = particles->directory = c.directory;
        vdb->filename = particles->filename = c.filename;
        // The label has to be written for every row, even when empty: a label left from an earlier
        // row would change what "$(node)" and "$(safenode)" give.
        vdb->label = particles->label = c.label;
        EXPECT_EQ(nodes::node_export_vdb_get_filename(*vdb, c.frame, variables).path, c.vdb);
        EXPECT_EQ(nodes::node_export_particles_get_filename(*particles, c.frame, variables).path, c.particles);
    }
    // A single-file particle export (a negative frame) is the first of the
    // series: no number appended to a plain name, and "#" runs read 0 rather
    // than staying in the file name.
    particles->directory = "/out";
    particles->filename = "$(project)";
    EXPECT_EQ(nodes::node_export_particles_get_filename(*particles, -1, variables).path, "/out/Fire.abc");
    particles->filename = "clip_##";
    EXPECT_EQ(nodes::node_export_particles_get_filename(*particles, -1, variables).path, "/out/clip_00.abc");
    particles->filename = "output_#####";
    // The zeros follow the width of the run, five here against two for "clip_##".
    EXPECT_EQ(nodes::node_export_particles_get_filename(*particles, -1, variables).path, "/out/output_00000.abc");
}

// Labels, names and variables are data: they cannot move the file to another
// directory, introduce frame runs, or expand further.
TEST_F(Nodes_Test, SubstitutedValuesCannotChangeThePath) {
    auto* vdb = add<nodes::Node_Export_VDB>();
    vdb->directory = "/out";
    // Each row brings its own variables, since their values are what is being tested.
    struct Case {
        const char* what;
        const char* filename;
        const char* label;
        Path_Variables variables;
        const char* expected;
    };
    // In "../../etc/passwd" each ".." becomes two underscores and each "/" one, which makes six
    // before "etc". The value ".." becomes "__", and as the name then ends in an underscore, only
    // the 1 is appended. In "a." the last dot is replaced because it would form ".." with the
    // template's own dot, while "v1.2" passes unchanged. "$(projectdir)" is the exception that
    // keeps its slashes.
    const Case cases[] = {
        {"separators in a label", "$(node)", "../../etc/passwd", {}, "/out/______etc_passwd_1.vdb"},
        {"dot-dot as the whole value", "$(node)", "..", {}, "/out/__1.vdb"},
        {"backslash", "$(node)", "a\\b", {}, "/out/a_b_1.vdb"},
        {"project name with a slash", "$(project)", "", {{"$(project)", "a/b"}}, "/out/a_b_1.vdb"},
        {"dot next to a template dot", "$(project).x", "", {{"$(project)", "a."}}, "/out/a_.x_1.vdb"},
        {"single dots stay", "$(project)", "", {{"$(project)", "v1.2"}}, "/out/v1.2_1.vdb"},
        {"hash in a value is no frame run", "$(project)_##", "", {{"$(project)", "Shot #1"}},
         "/out/Shot #1_01.vdb"},
        {"self reference expands once", "$(project)", "", {{"$(project)", "$(project)$(project)"}},
         "/out/$(project)$(project)_1.vdb"},
        {"project dir is a path", "$(projectdir)/x", "", {{"$(projectdir)", "/home/u/p"}}, "/out//home/u/p/x_1.vdb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vdb->filename = c.filename;
        vdb->label = c.label;
        const nodes::Export_Path path = nodes::node_export_vdb_get_filename(*vdb, 1, c.variables);
        // Replacing characters in a value is not a failure, so the caller gets no error for it.
        EXPECT_TRUE(path.ok());
        EXPECT_EQ(path.path, c.expected);
    }
}

TEST_F(Nodes_Test, ExportPathsAreRefusedWhenEmptyOrHuge) {
    auto* render = add<nodes::Node_Render>();
    const std::string& name = render->rows.at(0)->dst.name;
    // No directory has been set on this node yet, and the error has to name that field.
    const nodes::Export_Path empty = nodes::node_render_get_filename(*render, &name, 0, {{"$(project)", "fire"}});
    EXPECT_FALSE(empty.ok());
    EXPECT_TRUE(empty.path.empty());
    EXPECT_NE(empty.error.find("directory"), std::string::npos);

    render->directory = "out";
    // Appended rather than concatenated: GCC 12 reports a false -Warray-bounds
    // for std::string + literal when optimising.
    render->filename.assign(200, 'x');
    render->filename += "$(v)";
    // The value alone is as long as the limit, so the 200 letters before it and the directory push
    // the expanded path over. The template itself is short; it is the length after expansion that
    // counts.
    const Path_Variables huge = {{"$(v)", std::string(nodes::max_export_path_length, 'y')}};
    const nodes::Export_Path long_path = nodes::node_render_get_filename(*render, &name, 0, huge);
    EXPECT_FALSE(long_path.ok());
    // A refused path comes back empty, not cut to the limit.
    EXPECT_TRUE(long_path.path.empty());
}

// The last frame is first + count * stride - 1, so the range takes in the whole stride of the last
// image.
TEST_F(Nodes_Test, RenderFrameRange) {
    auto* render = add<nodes::Node_Render>();
    EXPECT_EQ(nodes::node_render_get_frame_range(*render), (std::pair<double, double>{0, 63}));
    render->sizes.flipbook_col_row = {graph::Integer{8}, graph::Integer{8}};
    render->unbounded_num_frames = graph::Integer{100};
    render->first_frame = graph::Integer{10};
    render->stride_frames = graph::Integer{2};
    // A flipbook counts its cells: 8 * 8 = 64 images at stride 2 from frame 10 end at 10 + 128 - 1
    // = 137. The 100 in unbounded_num_frames plays no part in this mode.
    EXPECT_EQ(nodes::node_render_get_frame_range(*render), (std::pair<double, double>{10, 137}));
    render->export_mode = Export_Image_Mode::Sequence;
    // Sequence takes its count from unbounded_num_frames: 10 + 100 * 2 - 1 = 209.
    EXPECT_EQ(nodes::node_render_get_frame_range(*render), (std::pair<double, double>{10, 209}));
    // Whole-number parameters are rounded half away from zero.
    render->first_frame = graph::Integer{2.5};
    render->stride_frames = graph::Integer{0.6};
    render->unbounded_num_frames = graph::Integer{3.4};
    // 2.5 becomes 3, 0.6 becomes 1 and 3.4 becomes 3, which ends the range at 3 + 3 * 1 - 1 = 5.
    EXPECT_EQ(nodes::node_render_get_frame_range(*render), (std::pair<double, double>{3, 5}));
}

}  // namespace
