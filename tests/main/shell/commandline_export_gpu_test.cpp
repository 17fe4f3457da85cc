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

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using main_test::command_output;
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

using main_test::Installed;

TEST(CommandLineExport, ExampleFramesAndVolumesAreReadByTheReferenceTools) {
    Installed app;
    app.make_example(8);
    const std::string out = app.tmp / "out";
    pyr_test::write_file(app.bin + "/.export_sentinel", "");
    // A recovery file left by a crash is neither asked about nor touched.
    pyr_test::write_file(app.bin + "/recovery.pyrel-recover", "left by a crash");

    const pyr_test::Child_Result r = app.run({"--export", out, app.project}, "export.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    for (int f = 1; f <= 8; ++f)
        EXPECT_NE(r.output.find("Exported frame " + std::to_string(f) + " of 8"), std::string::npos) << f;
    EXPECT_NE(r.output.find("Export finished"), std::string::npos);
    EXPECT_FALSE(fs::exists(app.bin + "/.export_sentinel"));
    EXPECT_EQ(r.output.find("Recovery File"), std::string::npos) << r.output;
    EXPECT_EQ(pyr_test::read_file(app.bin + "/recovery.pyrel-recover"), "left by a crash");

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
}

// Every failure ends the run at once with its status and says why.
TEST(CommandLineExport, FailuresEndWithTheirStatusAndMessage) {
    Installed app;
    app.make_example(2);
    const std::string garbage = app.tmp / "garbage.pyrel";
    pyr_test::write_file(garbage, "this is not a project file");
    const std::string blocker = app.tmp / "a-file";
    pyr_test::write_file(blocker, "");
    const std::string out = app.tmp / "out";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"missing project", {"--export", out, app.tmp / "missing.pyrel"}, 3, "Could not open the project"},
        {"unreadable project", {"--export", out, garbage}, 3, "Could not open the project"},
        {"unknown mode", {"--exportx", out, app.project}, 2, "bad export mode: '--exportx'"},
        {"no output directory", {"--export", app.project}, 2, "--export needs an output directory"},
        {"no project", {"--export-vdb", out}, 2, "--export-vdb needs a project"},
        {"unwritable output directory", {"--export-image", blocker + "/out", app.project}, 4,
         "The export failed: Failed to export"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pyr_test::Child_Result r = app.run(c.args, "failure.txt");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

// SIGTERM in the middle: the writes in flight finish, the run ends with 5,
// and every file on disk is whole.
TEST(CommandLineExport, SigtermCancelsAndLeavesWholeFiles) {
    Installed app;
    app.make_example(24);
    const std::string out = app.tmp / "out";
    const std::string log = app.tmp / "sigterm.txt";
    std::vector<std::string> args{app.program, "--nosplash", "--export", out, app.project};
    std::vector<std::string> env = app.environment();
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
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
}

}  // namespace
