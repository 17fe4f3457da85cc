// The command-line export end to end: the real program, copied into a
// directory of its own, exports a small build of the bundled example project
// headless; the PNG frames are checked with pngcheck and ImageMagick, the
// volumes with vdb_print and OpenVDB's Python module. Then every way the run
// can fail, each with its exit status and message, and a SIGTERM in the middle
// of an export.

#include "installed_program.hpp"
#include "reference_tools.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

#include "main/example/example_graph.hpp"
#include "main/shell/project_ops.hpp"
#include "shell_fixture.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
namespace commandline_export_gpu_test {

namespace fs = std::filesystem;

using main_test::command_output;
using main_test::Installed;
using main_test::png_ok;
using main_test::vdb_ok;

// Grid names, voxel sizes, the world position of index (0, 0, 0) and the
// largest value of each grid, one grid per line, as OpenVDB reads them.
constexpr const char* inspect_script = R"(import sys, pyopenvdb as vdb
for g in vdb.readAllGridMetadata(sys.argv[1]):
    grid = vdb.read(sys.argv[1], g.name)
    lo, hi = grid.evalMinMax()
    t = grid.transform
    o = t.indexToWorld((0, 0, 0))
    print("%s %.4f %.4f %.4f %.4f %.4f %.4f %g %d" % (grid.name, *t.voxelSize(), *o, hi, grid.activeVoxelCount()))
)";

using Edit = main_test::Example_Edit;
using Edit_Nodes = pyrelith::example::Example_Nodes;
using main_test::write_example_project;
using main_test::write_small_project;

TEST(CommandLineExport, ExampleFramesAndVolumesAreReadByTheReferenceTools) {
    Installed app;
    // As the bundled example takes them: every third simulation frame.
    app.make_example(8, 64, 3);
    const std::string out = app.tmp / "out";
    pyr_test::write_file(app.bin + "/.export_sentinel", "");
    // A recovery file left by a crash is neither asked about nor touched.
    fs::create_directories(app.user_data);
    pyr_test::write_file(app.user_data + "/recovery.pyrel-recover", "left by a crash");

    const pyr_test::Child_Result r = app.run({"--export", out, app.project}, "export.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    // One progress line per written frame, in order, the last at 100 %
    // before the run says it finished.
    std::vector<std::string> progress;
    std::istringstream output(r.output);
    for (std::string line; std::getline(output, line);)
        if (line.starts_with("Exported frame ")) progress.push_back(line);
    std::vector<std::string> expected;
    for (int f = 1; f <= 8; ++f) expected.push_back(fmt::format("Exported frame {} of 8 ({}%)", f, f * 100 / 8));
    EXPECT_EQ(progress, expected) << r.output;
    EXPECT_LT(r.output.find("Exported frame 8 of 8 (100%)"), r.output.find("Export finished")) << r.output;
    EXPECT_FALSE(fs::exists(app.bin + "/.export_sentinel"));
    EXPECT_EQ(r.output.find("Recovery File"), std::string::npos) << r.output;
    EXPECT_EQ(pyr_test::read_file(app.user_data + "/recovery.pyrel-recover"), "left by a crash");

    for (int f = 0; f < 8; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "output_%05d", f);
        const std::string png = out + "/ExportImage_0/" + name + ".png";
        const std::string vdb = out + "/ExportVdb_1/" + name + ".vdb";
        ASSERT_TRUE(fs::exists(png)) << png;
        ASSERT_TRUE(fs::exists(vdb)) << vdb;
        EXPECT_TRUE(png_ok(png)) << png;
        EXPECT_TRUE(vdb_ok(vdb)) << vdb;
    }
    const std::string last_png = out + "/ExportImage_0/output_00007.png";
    EXPECT_EQ(command_output("identify -format '%w %h' '" + last_png + "'"), "160 120");
    // Sky above the horizon, the lit plume in the middle: not a blank frame.
    const double spread = std::stod(command_output("convert '" + last_png + "' -format '%[fx:standard_deviation]' info:"));
    EXPECT_GT(spread, 0.05);
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    fs::copy_file(last_png, PYR_SOURCE_ROOT "/build/test-artifacts/commandline_export_example.png",
                  fs::copy_options::overwrite_existing);

    // Two grids of the 64³ box of 12.8 m: 0.2 m voxels, the box's corner at
    // index (0, 0, 0), smoke and flames in the last frame.
    const std::string script = app.tmp / "inspect.py";
    pyr_test::write_file(script, inspect_script);
    const std::string grids = command_output("/usr/bin/python3 '" + script + "' '" + out + "/ExportVdb_1/output_00007.vdb' 2>&1");
    std::istringstream lines(grids);
    std::vector<std::string> names;
    std::string name;
    double sx, sy, sz, ox, oy, oz, max;
    int64_t count;
    while (lines >> name >> sx >> sy >> sz >> ox >> oy >> oz >> max >> count) {
        names.push_back(name);
        EXPECT_DOUBLE_EQ(sx, 0.2) << grids;
        EXPECT_DOUBLE_EQ(sy, 0.2) << grids;
        EXPECT_DOUBLE_EQ(sz, 0.2) << grids;
        EXPECT_DOUBLE_EQ(ox, -6.4) << grids;
        EXPECT_DOUBLE_EQ(oy, -6.4) << grids;
        EXPECT_DOUBLE_EQ(oz, 0) << grids;
        EXPECT_GT(max, 0) << grids;
        EXPECT_GT(count, 0) << grids;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"density", "flames"})) << grids;

    // The example's pictures keep the scene's shapes. The reference is a copy
    // of it whose camera is given the pictures' size (the same simulation);
    // the same run exports the copy through a second, square camera, whose
    // pictures are stretched to 4:3 and say so as the export starts. What is
    // measured is the plume's outline with its shadow: where a frame differs
    // from the node's frame 0, the scene before any simulation step.
    EXPECT_EQ(r.output.find("[WARN ]"), std::string::npos) << r.output;
    const std::string copy = app.tmp / "copy.pyrel";
    write_example_project(copy, {64, 4, 160, 120, 3}, [](pyrelith::example::Graph_Builder& b, Edit_Nodes& e) {
        e.camera->display_resolution = {graph::Integer{160}, graph::Integer{120}};
        auto* square = b.add<nodes::Node_Camera>();
        square->label = "Square";
        square->exposed = e.camera->exposed;
        auto* stretched = b.add<nodes::Node_Render>();
        stretched->label = "Stretched";
        stretched->export_mode = e.render->export_mode;
        stretched->sizes = e.render->sizes;
        stretched->first_frame = e.render->first_frame;
        stretched->unbounded_num_frames = e.render->unbounded_num_frames;
        stretched->stride_frames = e.render->stride_frames;
        stretched->directory = e.render->directory;
        stretched->filename = e.render->filename;
        stretched->file_type = e.render->file_type;
        b.link(square, "Camera", stretched, "Camera");
        b.link(e.scene, "Scene", stretched, "Scene");
    });
    const std::string copy_out = app.tmp / "copy_out";
    const pyr_test::Child_Result c = app.run({"--export-image", copy_out, copy}, "copy.txt");
    ASSERT_EQ(c.status, 0) << c.output;
    EXPECT_EQ(main_test::lines_with(c.output, "[WARN ] --- ",
                                    {"The pictures of \"Stretched\" are stretched: its camera \"Square\" is 256 x 256",
                                     "its pictures 160 x 120"}),
              1u)
        << c.output;
    EXPECT_EQ(main_test::lines_with(c.output, "[WARN ] --- ", {"stretched"}), 1u) << c.output;
    // Frame 3 (simulation frame 9): the round dome of the first smoke on the
    // ground, cut by the pictures' lower edge. The square camera's view is as
    // wide as the others' and a third taller: the reference's view fills the
    // middle three quarters of its rows, where alone it is measured.
    const auto outline = [](const std::string& folder, int skip_eighths) {
        const main_test::Rgb_Image before = main_test::read_rgb(folder + "/output_00000.png");
        const main_test::Rgb_Image after = main_test::read_rgb(folder + "/output_00003.png");
        EXPECT_GT(after.pixels(), 0u) << folder;
        if (before.bytes.size() != after.bytes.size()) return main_test::Region{};
        const size_t w = size_t(after.width), h = size_t(after.height), skip = h * size_t(skip_eighths) / 8;
        return main_test::region(after, [&](size_t i) {
            return i / w >= skip && i / w < h - skip && main_test::differs(after.at(i), before.at(i));
        });
    };
    const main_test::Region example = outline(out + "/ExportImage_0", 0),
                            reference = outline(copy_out + "/ExportImage_0", 0),
                            square = outline(copy_out + "/ExportImage_1", 1);
    ASSERT_GT(reference.height, 8) << "no plume to measure";
    const auto aspect = [](const main_test::Region& o) { return o.height > 0 ? double(o.width) / o.height : 0.0; };
    RecordProperty("example_outline_aspect", std::to_string(aspect(example)));
    RecordProperty("reference_outline_aspect", std::to_string(aspect(reference)));
    RecordProperty("square_camera_outline_aspect", std::to_string(aspect(square)));
    EXPECT_NEAR(aspect(example) / aspect(reference), 1.0, 0.05)
        << example.width << " x " << example.height << " against " << reference.width << " x " << reference.height;
    EXPECT_NEAR(aspect(square) / aspect(reference), 4.0 / 3.0, 0.05 * 4 / 3)
        << square.width << " x " << square.height << " against " << reference.width << " x " << reference.height;
    fs::copy_file(copy_out + "/ExportImage_1/output_00003.png",
                  PYR_SOURCE_ROOT "/build/test-artifacts/commandline_export_square_camera.png",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(out + "/ExportImage_0/output_00003.png",
                  PYR_SOURCE_ROOT "/build/test-artifacts/commandline_export_example_3.png",
                  fs::copy_options::overwrite_existing);
}

// New Project as it stands, as this machine's software rasterizer gets it,
// exports from the command line: its Render node's frames and its VDB
// Export node's volumes, read by the reference tools.
TEST(CommandLineExport, ANewProjectExportsAsItStands) {
    Installed installed;
    {
        auto app = std::make_unique<pyrelith::App>();
        std::filesystem::create_directories(installed.tmp / "exe");
        std::filesystem::create_directories(installed.tmp / "home");
        main_test::start_services(*app, installed.tmp / "exe", installed.tmp / "home");
        app->gpu.gl_renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
        const std::vector<uint8_t> image = pyrelith::builtin_template_image(*app);
        ASSERT_FALSE(image.empty());
        pyr_test::write_file(installed.project, std::string(image.begin(), image.end()));
        main_test::stop_services(*app);
    }
    const std::string out = installed.tmp / "out";
    const auto started = std::chrono::steady_clock::now();
    const pyr_test::Child_Result r = installed.run({"--export", out, installed.project}, "new_project.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    std::printf("New project exported in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    size_t pngs = 0, vdbs = 0;
    std::string last_png;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        const std::string path = e.path();
        if (path.ends_with(".png")) {
            ++pngs;
            EXPECT_TRUE(png_ok(path)) << path;
            if (path > last_png) last_png = path;
        } else if (path.ends_with(".vdb")) {
            ++vdbs;
            if (vdbs % 12 == 0) {
                EXPECT_TRUE(vdb_ok(path)) << path;
            }
        }
    }
    EXPECT_EQ(pngs, 48u);
    EXPECT_EQ(vdbs, 48u);
    ASSERT_FALSE(last_png.empty());
    const double spread = std::stod(command_output("convert '" + last_png + "' -format '%[fx:standard_deviation]' info:"));
    EXPECT_GT(spread, 0.05) << "a scene, not a blank frame";
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    fs::copy_file(last_png, PYR_SOURCE_ROOT "/build/test-artifacts/commandline_export_new_project.png",
                  fs::copy_options::overwrite_existing);
}

// Every failure ends the run at once with its status and says why.
TEST(CommandLineExport, FailuresEndWithTheirStatusAndMessage) {
    Installed app;
    app.make_example(2);
    const std::string garbage = app.tmp / "garbage.pyrel";
    pyr_test::write_file(garbage, "this is not a project file");
    const std::string blocker = app.tmp / "a-file";
    pyr_test::write_file(blocker, "");
    // Its Render node, linked to the scene, stored switched off: it takes
    // no part in the scene, as File > Export... says too.
    const std::string switched_off = app.tmp / "switched_off.pyrel";
    write_small_project(switched_off, 2, [](auto&, pyrelith::example::Example_Nodes& n) {
        n.render->label = "Beauty";
        n.render->on = false;
    });
    // Named without the extension: opened (it reaches its own refusal).
    const std::string bare = app.tmp / "switched_off";
    fs::copy_file(switched_off, bare);
    // The example with one bit of its header flipped: the offset of the
    // parameter records, of the node records (the hash covers neither).
    const auto flipped = [&](size_t at) {
        std::string b = pyr_test::read_file(app.project);
        b[at] = char(uint8_t(b[at]) ^ 0x04);
        const std::string path = app.tmp / ("flipped_" + std::to_string(at) + ".pyrel");
        pyr_test::write_file(path, b);
        return path;
    };
    const std::string damaged = "The file is damaged: its header does not agree with its contents.";
    const std::string out = app.tmp / "out";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"a damaged header (parameters)", {"--export", out, flipped(53)}, 3, damaged},
        {"a damaged header (nodes)", {"--export", out, flipped(29)}, 3, damaged},
        {"a project without the extension", {"--export-image", out, bare}, 4,
         "The export did not start: Cannot Export: \"Beauty\" is switched off, so it cannot export."},
        {"missing project", {"--export", out, app.tmp / "missing.pyrel"}, 3, "Could not open the project"},
        {"unreadable project", {"--export", out, garbage}, 3, "Could not open the project"},
        {"unknown mode", {"--exportx", out, app.project}, 2, "bad export mode: '--exportx'"},
        {"no output directory", {"--export", app.project}, 2, "--export needs an output directory"},
        {"no project", {"--export-vdb", out}, 2, "--export-vdb needs a project"},
        {"unwritable output directory", {"--export-image", blocker + "/out", app.project}, 4,
         "The output directory \"" + blocker + "/out\" cannot be used: \"" + blocker + "\": " + std::strerror(ENOTDIR)},
        {"two exports", {"--export", out, "--export-vdb", out, app.project}, 2,
         "only one export can be asked for: --export, --export-vdb"},
        {"two projects", {"--export", out, app.project, garbage}, 2, "--export exports one project"},
        {"a project named with a dash, before \"--\"", {"--export", out, "-dash.pyrel"}, 2,
         "--export: unknown option \"-dash.pyrel\""},
        {"an unknown option", {"--export", out, app.project, "--nosplah"}, 2, "--export: unknown option \"--nosplah\""},
        {"a switched-off Render node", {"--export-image", out, switched_off}, 4,
         "The export did not start: Cannot Export: \"Beauty\" is switched off, so it cannot export."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pyr_test::Child_Result r = app.run(c.args, "failure.txt");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

// "--" ends the options: a project whose name begins with "-" (given as
// it is, relative to the folder the run starts in) exports.
TEST(CommandLineExport, AProjectNamedWithADashExportsAfterTheEndOfTheOptions) {
    Installed app;
    const pyr_test::Child_Result made = pyr_test::run_program(
        {PYRELITH_MAKE_EXAMPLE, app.tmp / "-dash.pyrel", "16", "2", "64", "48"}, {}, app.tmp / "make.txt");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string out = app.tmp / "out";
    const fs::path back = fs::current_path();
    fs::current_path(app.tmp.path());
    const pyr_test::Child_Result r = app.run({"--export-image", out, "--", "-dash.pyrel"}, "dash.txt");
    fs::current_path(back);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(png_ok(out + "/ExportImage_0/output_00001.png")) << r.output;
}

// SIGTERM in the middle: the writes in flight finish, the run ends with 5,
// every file on disk is whole, and the log says how many frames were written.
TEST(CommandLineExport, SigtermCancelsAndLeavesWholeFiles) {
    Installed app;
    app.make_example(24);
    const std::string out = app.tmp / "out";
    const std::string log = app.tmp / "sigterm.txt";
    const pid_t pid = app.spawn({"--export", out, app.project}, log);
    ASSERT_NE(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (pyr_test::read_file(log).find("Exported frame 3 of") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string output = pyr_test::read_file(log);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 5) << output;
    EXPECT_NE(output.find("Export cancelled"), std::string::npos) << output;
    EXPECT_EQ(output.find("Exported frame 24 of"), std::string::npos) << "cancelled before the end";
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string p = e.path().string();
        if (e.path().extension() == ".png") {
            EXPECT_TRUE(png_ok(p)) << p;
        } else if (e.path().extension() == ".vdb") {
            EXPECT_TRUE(vdb_ok(p)) << p;
        }
    }
    EXPECT_GT(files, 0);
    // Every frame a progress line reported is on disk.
    const size_t last = output.rfind("Exported frame ");
    ASSERT_NE(last, std::string::npos) << output;
    const int reported = std::stoi(output.substr(last + 15));
    int pngs = 0;
    for (const auto& e : fs::directory_iterator(out + "/ExportImage_0"))
        if (e.path().extension() == ".png") ++pngs;
    EXPECT_GE(pngs, reported) << output;
    // The log says how many of its frames the stopped export wrote: at least
    // those reported, at most what is on disk, and that the set is incomplete.
    const std::string stopped = "The export was stopped (SIGTERM) with ";
    const size_t at = output.find(stopped);
    ASSERT_NE(at, std::string::npos) << output;
    const int written = std::stoi(output.substr(at + stopped.size()));
    EXPECT_GE(written, reported) << output;
    EXPECT_LE(written, pngs) << output;
    EXPECT_NE(output.find(" of 24 frames written: the set of exported files is incomplete", at), std::string::npos)
        << output;
}

// A failure in the first frame ends the run with 4 at once (it used to
// simulate on until killed), naming its cause; a grid of no voxels, a voxel
// size too small for the volumes, or a graph the frames would never
// simulate, is refused before.
TEST(CommandLineExport, FirstFrameFailuresEndWithinSeconds) {
    Installed app;
    struct Case {
        const char* what;
        Edit edit;
        std::string message;
    };
    const Case cases[] = {
        {"voxel count 0",
         [](auto&, auto& n) { n.simulation->num_voxels = {graph::Integer{0}, graph::Integer{0}, graph::Integer{0}}; },
         "voxel count 0 x 0 x 0"},
        // Refused at start: its volumes' voxels would have no size.
        {"voxel size 1e-300", [](auto&, auto& n) { n.simulation->voxel_size = 1e-300; },
         "The Simulation node's voxel size 1e-300 m is too small for the volumes of"},
        // The render's own reason, not a generic one.
        {"camera far away", [](auto&, auto& n) { n.camera->exposed.position = {7.5e200, -12.7, 4.6}; },
         "The export failed: Failed to export image: The camera of \"Render\" is not finite"},
        // A graph the frames never simulate: refused instead of waiting for ever.
        {"two Scene nodes", [](auto& b, auto&) { b.template add<nodes::Node_Scene>(); }, "Create a \"Scene\" node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string project = app.tmp / "first.pyrel";
        write_small_project(project, 4, c.edit);
        const auto start = std::chrono::steady_clock::now();
        const pyr_test::Child_Result r = app.run_bounded({"--export", app.tmp / "out", project}, "first.txt", 90);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_LT(seconds, 45) << r.output;
    }
}

// Sizes the device cannot hold, and frame ranges no export can reach, are
// refused before anything is allocated, each with its reason.
TEST(CommandLineExport, SizesPastTheDeviceAndAbsurdRangesAreRefusedAtStart) {
    Installed app;
    const auto grid = [](double n) {
        return [n](auto&, auto& e) { e.simulation->num_voxels = {graph::Integer{n}, graph::Integer{n}, graph::Integer{n}}; };
    };
    const auto image = [](double w, double h) {
        return [w, h](auto&, auto& e) { e.render->sizes.sprite_size = {graph::Integer{w}, graph::Integer{h}}; };
    };
    struct Case {
        const char* what;
        Edit edit;
        std::string message;
    };
    const Case cases[] = {
        {"grid past the 3-D texture side", grid(4096), "largest volume texture has"},
        {"grid past the memory", grid(1024), "GiB free"},
        {"typed voxel count 1e9", grid(1e9), "largest volume texture has"},
        {"image past the texture side", image(16385, 24), "at most"},
        {"image of a million pixels per side", image(1e6, 1e6), "at most"},
        {"image at the side, past the memory", image(16384, 16384), "GiB"},
        {"stride of 4e18", [](auto&, auto& e) { e.render->stride_frames.value = 4e18; }, "would export past frame"},
        {"frame count of 8e18", [](auto&, auto& e) { e.vdb->num_frames.value = 8e18; }, "would export past frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string project = app.tmp / "size.pyrel";
        write_small_project(project, 2, c.edit);
        const pyr_test::Child_Result r = app.run_bounded({"--export", app.tmp / "out", project}, "size.txt", 90);
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Exported frame"), std::string::npos) << r.output;
    }
}

// An export node that would write no frame (its count rounds to 0, as a
// one-frame duration at stride 3 gives) is refused at the start by name,
// with status 4, and the run never says it finished.
TEST(CommandLineExport, ANodeThatWouldWriteNoFrameIsRefusedByName) {
    Installed app;
    struct Case {
        const char* what;
        Edit edit;
        const char* node;
    };
    const Case cases[] = {
        {"render count 1/3 at stride 3",
         [](auto&, auto& e) {
             e.render->stride_frames.value = 3;
             e.render->unbounded_num_frames.value = 1.0 / 3.0;
         },
         "Beauty"},
        {"render count 0", [](auto&, auto& e) { e.render->unbounded_num_frames.value = 0; }, "Beauty"},
        {"VDB count 0", [](auto&, auto& e) { e.vdb->num_frames.value = 0; }, "Volumes"},
        {"particles count 0",
         [](auto& b, auto& e) {
             auto* p = b.template add<nodes::Node_Export_Particles>();
             p->label = "Sparks";
             p->num_frames.value = 0;
             b.link(e.simulation, "Particles", p, "Particles");
         },
         "Sparks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string project = app.tmp / "none.pyrel";
        write_small_project(project, 2, [&](auto& b, auto& e) {
            e.render->label = "Beauty";
            e.vdb->label = "Volumes";
            c.edit(b, e);
        });
        const pyr_test::Child_Result r = app.run_bounded({"--export", app.tmp / "out", project}, "none.txt", 90);
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_NE(r.output.find(std::string("\"") + c.node + "\" would export no frame"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("Export finished"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Exported frame"), std::string::npos) << r.output;
    }
}

// A closed sphere of `rings` x `segments` x 2 triangles, 2 m across, 2 m
// above the floor, as an OBJ file.
void write_sphere_obj(const std::string& path, int rings, int segments) {
    std::string text;
    text.reserve(size_t(rings) * size_t(segments) * 64);
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const double theta = M_PI * r / rings, phi = 2 * M_PI * s / segments;
            text += fmt::format("v {:.5f} {:.5f} {:.5f}\n", std::sin(theta) * std::cos(phi),
                                std::sin(theta) * std::sin(phi), 2 + std::cos(theta));
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const int a = r * segments + s + 1, b = r * segments + (s + 1) % segments + 1;
            const int c = a + segments, d = b + segments;
            text += fmt::format("f {} {} {}\nf {} {} {}\n", a, c, b, b, c, d);
        }
    pyr_test::write_file(path, text);
}

// The export starts once the Import node it depends on has loaded: a large
// model is the emitter's only shape and there is smoke from the first frame.
// The output directory's "#" is used as given. An import that fails stops
// the start with the node's name.
TEST(CommandLineExport, ExportWaitsForItsImportsAndTakesTheDirectoryAsGiven) {
    Installed app;
    const std::string obj = app.tmp / "sphere.obj";
    write_sphere_obj(obj, 300, 400);  // 240,000 triangles
    const auto import_shape = [](std::string file) {
        return [file](pyrelith::example::Graph_Builder& b, pyrelith::example::Example_Nodes& e) {
            auto* import = b.add<nodes::Node_Import>();
            import->label = "Big Model";
            import->filename = file;
            e.sphere->on = false;  // the model is the only shape that emits
            b.link(import, "Geometry", e.emitter, "Shapes");
            e.render->sizes.sprite_size = {graph::Integer{96}, graph::Integer{72}};
        };
    };
    const std::string project = app.tmp / "import.pyrel";
    write_small_project(project, 3, import_shape(obj));
    const std::string out = app.tmp / "out/take#2";
    const pyr_test::Child_Result r = app.run_bounded({"--export", out, project}, "import.txt", 240);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(png_ok(out + "/ExportImage_0/output_00002.png")) << r.output;
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    fs::copy_file(out + "/ExportImage_0/output_00002.png",
                  PYR_SOURCE_ROOT "/build/test-artifacts/commandline_export_imported_emitter.png",
                  fs::copy_options::overwrite_existing);
    EXPECT_FALSE(fs::exists(app.tmp / "out/take02")) << "the directory's # is not a frame number";
    // The first frame is the state before any step, empty in every export;
    // the emitter's model shows from the second.
    const std::string script = app.tmp / "grids.py";
    pyr_test::write_file(script, inspect_script);
    const std::string grids = command_output("/usr/bin/python3 '" + script + "' '" + out +
                                             "/ExportVdb_1/output_00001.vdb' 2>&1");
    std::istringstream lines(grids);
    std::string name;
    double sx, sy, sz, ox, oy, oz, max = 0;
    int64_t count = 0;
    ASSERT_TRUE(lines >> name >> sx >> sy >> sz >> ox >> oy >> oz >> max >> count) << grids;
    EXPECT_EQ(name, "density");
    EXPECT_GT(max, 0) << "smoke in the first frame after the start";
    EXPECT_GT(count, 0) << grids;

    // A file that is not there is said to be missing, with its path, not
    // taken for a file of some other format.
    const std::string absent = app.tmp / "missing.obj";
    write_small_project(project, 2, import_shape(absent));
    const pyr_test::Child_Result missing = app.run_bounded({"--export", app.tmp / "out2", project}, "missing.txt", 90);
    EXPECT_EQ(missing.status, 4) << missing.output;
    EXPECT_NE(missing.output.find("The Import node \"Big Model\" could not load its file: \"" + absent +
                                  "\": the file does not exist"),
              std::string::npos)
        << missing.output;
    EXPECT_EQ(missing.output.find("UNSUPPORTED"), std::string::npos) << missing.output;
    EXPECT_EQ(missing.output.find("Exported frame"), std::string::npos) << missing.output;
}

// An output directory far past the longest path is refused before anything
// is written, and the log names it, cut in the middle, with the reason.
TEST(CommandLineExport, AnOutputDirectoryPastThePathLimitIsNamedInTheLog) {
    Installed app;
    app.make_example(2, 16);
    std::string out = app.tmp / "long";
    for (int i = 0; out.size() < 5000; ++i) out += fmt::format("/part_{:03}_of_a_very_deep_output_tree", i);
    out += "/the_last_folder";
    const pyr_test::Child_Result r = app.run_bounded({"--export-image", out, app.project}, "long.txt", 120);
    EXPECT_EQ(r.status, 4) << r.output.substr(0, 2000);
    EXPECT_EQ(r.output.find("Exported frame"), std::string::npos);
    EXPECT_FALSE(fs::exists(app.tmp / "long"));
    // The line that names it: the directory's start, "...", its end.
    std::string line;
    std::istringstream lines(r.output);
    for (std::string l; std::getline(lines, l);)
        if (l.find(out.substr(0, 60)) != std::string::npos && l.find("/the_last_folder") != std::string::npos) line = l;
    ASSERT_FALSE(line.empty()) << r.output.substr(0, 3000);
    EXPECT_LT(line.size(), 500u) << line;
    const size_t cut = line.find("...", line.find(out.substr(0, 60)));
    ASSERT_NE(cut, std::string::npos) << line;
    EXPECT_LT(cut, line.find("/the_last_folder")) << line;
    EXPECT_NE(line.find(std::strerror(ENAMETOOLONG)), std::string::npos) << line;
}

}  // namespace commandline_export_gpu_test
}  // namespace
