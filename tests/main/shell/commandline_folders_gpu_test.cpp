// The folders a command-line run reads and writes, through the real program:
// an output directory that cannot hold the files is refused at once with the
// system's reason, one that is missing is made; a file that cannot be written
// mid-run names itself and its reason, and no progress line claims a frame
// whose file is not on disk; a project inside the program's folder exports
// like any other and stays as it was; and a copy of the program's folder runs
// on its own library and files once the folder it came from is gone.

#include "installed_program.hpp"
#include "qam/hostile_fbx.hpp"
#include "reference_tools.hpp"
#include "support/program_folder.hpp"

#include "nodes/node_import.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace commandline_folders_gpu_test {

namespace fs = std::filesystem;
using main_test::Installed;
using main_test::png_ok;
using main_test::vdb_ok;

// The progress lines' frame numbers, in order.
std::vector<int> progress_lines(const std::string& output) {
    std::vector<int> frames;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Exported frame ")) frames.push_back(std::stoi(line.substr(15)));
    return frames;
}

// Whether a line of the output that starts with `prefix` holds every one of `parts`.
bool has_line(const std::string& output, std::string_view prefix, std::initializer_list<std::string_view> parts) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(prefix)) continue;
        bool all = true;
        for (std::string_view p : parts) all = all && line.find(p) != std::string::npos;
        if (all) return true;
    }
    return false;
}

std::string numbered(const std::string& folder, int frame, const char* extension) {
    return fmt::format("{}/output_{:05d}.{}", folder, frame, extension);
}

// An output "directory" that is a regular file (or lies below one) refuses
// the run before anything is simulated: status 4, the system's reason in the
// log and in the run's last words, no progress line and nothing written.
TEST(CommandLineFolders, AnOutputDirectoryThatCannotBeMadeIsRefusedWithTheSystemsReason) {
    Installed app;
    app.make_example(3, 16);
    const std::string blocker = app.tmp / "a-file";
    pyr_test::write_file(blocker, "not a folder");
    const std::string reason = std::strerror(ENOTDIR);
    struct Case {
        const char* mode;
        std::string directory;
    };
    const Case cases[] = {
        {"--export-image", blocker},
        {"--export-vdb", blocker},
        {"--export", blocker + "/out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.directory);
        const pyr_test::Child_Result r = app.run_bounded({c.mode, c.directory, app.project}, "refused.txt", 120);
        EXPECT_EQ(r.status, 4) << r.output;
        // The log line, and the message the run ends with on standard error.
        EXPECT_TRUE(has_line(r.output, "[ERROR", {c.directory, reason})) << r.output;
        EXPECT_TRUE(has_line(r.output, "The output directory", {c.directory, reason})) << r.output;
        EXPECT_EQ(progress_lines(r.output), std::vector<int>{}) << r.output;
        EXPECT_EQ(pyr_test::read_file(blocker), "not a folder");
    }
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(app.tmp.path()))
        if (e.path().filename().string().starts_with("Export") || e.path().extension() == ".png")
            left.push_back(e.path());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A missing output directory is made, with the folders above it.
TEST(CommandLineFolders, AMissingOutputDirectoryIsMade) {
    Installed app;
    app.make_example(2, 16);
    const std::string out = app.tmp / "made/for/this/run";
    const pyr_test::Child_Result r = app.run_bounded({"--export", out, app.project}, "made.txt", 240);
    ASSERT_EQ(r.status, 0) << r.output;
    for (int f = 0; f < 2; ++f) {
        EXPECT_TRUE(png_ok(numbered(out + "/ExportImage_0", f, "png"))) << r.output;
        EXPECT_TRUE(vdb_ok(numbered(out + "/ExportVdb_1", f, "vdb"))) << r.output;
    }
    EXPECT_EQ(progress_lines(r.output), (std::vector<int>{1, 2})) << r.output;
}

// The second frame's file cannot be written (a folder holds its name): the
// run ends with 4 naming that file and the system's reason, and a progress
// line stands only for frames whose files are on disk and whole.
TEST(CommandLineFolders, AFailedWriteNamesItsFileAndNoProgressLineClaimsIt) {
    Installed app;
    app.make_example(3, 16);
    const std::string reason = std::strerror(EISDIR);
    struct Case {
        const char* mode;
        const char* folder;
        const char* extension;
        bool (*whole)(const std::string&);
    };
    const Case cases[] = {
        {"--export-image", "ExportImage_0", "png", png_ok},
        {"--export-vdb", "ExportVdb_0", "vdb", vdb_ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string out = app.tmp / (std::string("out-") + c.extension);
        const std::string folder = out + "/" + c.folder;
        const std::string taken = numbered(folder, 1, c.extension);
        fs::create_directories(taken);
        const pyr_test::Child_Result r = app.run_bounded({c.mode, out, app.project}, "failed_write.txt", 240);
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_TRUE(has_line(r.output, "[ERROR", {taken, reason})) << r.output;
        EXPECT_TRUE(has_line(r.output, "The export failed", {taken, reason})) << r.output;
        const std::vector<int> lines = progress_lines(r.output);
        for (int k : lines) {
            EXPECT_LE(k, 1) << r.output;
            for (int f = 0; f < k; ++f) EXPECT_TRUE(c.whole(numbered(folder, f, c.extension))) << f;
        }
        EXPECT_TRUE(fs::is_directory(taken));
    }
}

// A project in the program's folder (where shipped presets live) exports
// from the command line as any other project, and its file is not touched.
TEST(CommandLineFolders, AProjectInTheProgramFolderExportsAndStaysAsItWas) {
    Installed app;
    app.make_example(2, 16);
    const std::string preset = app.bin + "/presets_1_1_0/small.pyrel";
    fs::create_directories(app.bin + "/presets_1_1_0");
    fs::copy_file(app.project, preset);
    const std::string before = pyr_test::read_file(preset);
    const auto stamp = fs::last_write_time(preset);
    const std::string out = app.tmp / "out";
    const pyr_test::Child_Result r = app.run_bounded({"--export", out, preset}, "preset.txt", 240);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(png_ok(numbered(out + "/ExportImage_0", 1, "png"))) << r.output;
    EXPECT_TRUE(vdb_ok(numbered(out + "/ExportVdb_1", 1, "vdb"))) << r.output;
    EXPECT_EQ(pyr_test::read_file(preset), before);
    EXPECT_EQ(fs::last_write_time(preset), stamp);
    std::vector<std::string> presets;
    for (const fs::directory_entry& e : fs::directory_iterator(app.bin + "/presets_1_1_0"))
        presets.push_back(e.path().filename());
    EXPECT_EQ(presets, std::vector<std::string>{"small.pyrel"});
}

// The program's folder (the binary, the FBX library beside it, the shipped
// templates and presets) copied, that copy copied again and the first copy
// removed: the second runs on its own library, in the program and in its
// FBX reader, as the dynamic loader reports, never the build tree's. An
// Import node's FBX model shapes the emitter and the export goes through.
TEST(CommandLineFolders, ACopiedProgramFolderRunsOnItsOwnLibraryAndFiles) {
    Installed app;
    const std::string cube = app.tmp / "cube.fbx";
    pyr_test::write_file(cube, fbx_test::animated_cube());
    const std::string project = app.tmp / "fbx.pyrel";
    main_test::write_small_project(project, 2, [&](auto& b, auto& e) {
        auto* import = b.template add<nodes::Node_Import>();
        import->label = "Cube";
        import->filename = cube;
        b.link(import, "Geometry", e.emitter, "Shapes");
    });
    const std::string first = app.tmp / "first", second = app.tmp / "second";
    pyr_test::copy_program_folder(PYRELITH_PROGRAM, first, {"templates", "presets_1_1_0"});
    fs::copy(first, second, fs::copy_options::recursive);
    fs::remove_all(first);
    ASSERT_TRUE(fs::exists(second + "/libqam_fbx.so"));
    ASSERT_TRUE(fs::exists(second + "/presets_1_1_0"));

    const std::string traces = app.tmp / "ld";
    fs::create_directories(traces);
    std::vector<std::string> env = app.environment();
    env.push_back("LD_DEBUG=libs");
    env.push_back("LD_DEBUG_OUTPUT=" + traces + "/trace");
    const std::string out = app.tmp / "out";
    const pyr_test::Child_Result r =
        pyr_test::run_program({second + "/pyrelith", "--nosplash", "--export", out, project}, env, app.tmp / "copied.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Spawning: [\"/proc/self/exe\", \"--fbx-reader\""), std::string::npos) << r.output;
    EXPECT_TRUE(png_ok(numbered(out + "/ExportImage_0", 1, "png"))) << r.output;
    EXPECT_TRUE(vdb_ok(numbered(out + "/ExportVdb_1", 1, "vdb"))) << r.output;

    // Each process the copy ran (the program, its FBX reader) loaded the
    // library of the copy's folder and no other.
    const std::string own = "calling init: " + second + "/libqam_fbx.so";
    int loaded_own = 0;
    std::vector<std::string> others;
    for (const fs::directory_entry& e : fs::directory_iterator(traces)) {
        std::istringstream lines(pyr_test::read_file(e.path()));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("calling init:") == std::string::npos || line.find("libqam_fbx") == std::string::npos)
                continue;
            if (line.find(own) != std::string::npos)
                ++loaded_own;
            else
                others.push_back(line);
        }
    }
    EXPECT_GE(loaded_own, 2) << "the program and its FBX reader";
    EXPECT_EQ(others, std::vector<std::string>{});
}

}  // namespace commandline_folders_gpu_test
}  // namespace
