// Files the command-line export cannot use are said with why, through the
// real program: an Import node's OBJ file that the reader refuses carries
// the reader's own reason (the line and what is wrong in it, or that the file
// holds points and no faces) to the log and the exit message (status 4); a
// camera backplate that cannot be shown (missing, a model in text) is named
// with why while the export goes on and writes its pictures.

#include "installed_program.hpp"
#include "reference_tools.hpp"

#include "main/export/commandline_export.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {
namespace commandline_refusals_gpu_test {

namespace fs = std::filesystem;
using main_test::command_output;
using main_test::Installed;
using main_test::png_ok;

// The lines of `output` that start with `start` and hold `part`.
size_t lines_with(const std::string& output, const std::string& start, const std::string& part) {
    size_t n = 0;
    for (size_t at = output.find(start); at != std::string::npos; at = output.find(start, at + 1))
        n += output.substr(at, output.find('\n', at) - at).find(part) != std::string::npos;
    return n;
}

// A sound OBJ of points without faces is refused as what it is, never as a
// damaged file; a face naming vertex 9 of 3 is refused naming its line. The
// Import node's message (in the log) and the run's exit message carry the
// words, and the run ends with status 4.
TEST(CommandLineRefusals, AnObjRefusalCarriesTheReadersReason) {
    Installed app;
    const std::string points = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        const char* file;
        std::string text;
        std::string words;  // after the file's name
    };
    const Case cases[] = {
        {"points.obj", points, "could not be read: it holds 3 vertices and no faces: there is no mesh to import"},
        {"bad_index.obj", points + "f 1 2 9\n",
         "could not be read: the file is damaged: line 4: position index 9 is out of range (3 read so far) "
         "(MALFORMED)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = app.tmp / c.file;
        pyr_test::write_file(file, c.text);
        const std::string project = app.tmp / (std::string(c.file) + ".pyrel");
        main_test::write_small_project(project, 1, [&](auto& b, auto& e) {
            auto* import = b.template add<nodes::Node_Import>();
            import->filename = file;
            b.link(import, "Geometry", e.emitter, "Shapes");
        });
        ASSERT_FALSE(HasFatalFailure());
        const pyr_test::Child_Result r =
            app.run({"--export-vdb", app.tmp / "out", project}, std::string(c.file) + ".txt");
        EXPECT_EQ(r.status, pyrelith::exit_export_failed) << r.output;
        const std::string words = "\"" + file + "\": " + c.words;
        EXPECT_EQ(lines_with(r.output, "Import: ", words), 1u) << r.output;
        EXPECT_GE(lines_with(r.output,
                             "The export failed: Cannot Export: The Import node \"Import\" could not load its file: ",
                             words),
                  1u)
            << r.output;
        EXPECT_EQ(r.output.find("damaged or cut short"), std::string::npos) << r.output;
    }
}

// A camera backplate that cannot be shown is named once with why: a file
// that does not exist, a text FBX and an OBJ (also under a picture's name).
// The export goes on without it and writes its picture; a sound plate says
// nothing.
TEST(CommandLineRefusals, ABackplateThatCannotBeShownIsNamedWithWhy) {
    Installed app;
    const std::string text_fbx = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\n";
    const std::string obj = "# a triangle\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    pyr_test::write_file(app.tmp / "scene.fbx", text_fbx);
    pyr_test::write_file(app.tmp / "tri.obj", obj);
    pyr_test::write_file(app.tmp / "tri.png", obj);
    // A red plate, as ImageMagick writes it.
    const std::string red = app.tmp / "red.png";
    ASSERT_EQ(command_output("convert -size 8x6 xc:'#ff0000' PNG32:'" + red + "' && echo ok"), "ok\n");
    struct Case {
        const char* what;
        std::string plate;
        const char* why;  // "": nothing said
    };
    const Case cases[] = {
        {"missing", app.tmp / "missing.png", "the file does not exist"},
        {"text_fbx", app.tmp / "scene.fbx", "it is an FBX file, not a picture"},
        {"obj", app.tmp / "tri.obj", "it is an OBJ file, not a picture"},
        {"obj_named_png", app.tmp / "tri.png", "it is an OBJ file, not a picture"},
        {"red", red, ""},
    };
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string project = app.tmp / (std::string(c.what) + ".pyrel");
        main_test::write_small_project(project, 1, [&](auto&, auto& e) {
            e.camera->use_back_plate = true;
            e.camera->backplate_filename = c.plate;
        });
        ASSERT_FALSE(HasFatalFailure());
        const std::string out = app.tmp / ("out_" + std::string(c.what));
        const pyr_test::Child_Result r = app.run({"--export-image", out, project}, std::string(c.what) + ".txt");
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string said = "The backplate \"" + c.plate + "\" cannot be shown: ";
        if (*c.why)
            EXPECT_EQ(lines_with(r.output, said, c.why), 1u) << r.output;
        else
            EXPECT_EQ(r.output.find("cannot be shown"), std::string::npos) << r.output;
        const std::string picture = out + "/ExportImage_0/output_00000.png";
        ASSERT_TRUE(png_ok(picture)) << r.output;
        fs::copy_file(picture,
                      PYR_SOURCE_ROOT "/build/test-artifacts/commandline_backplate_" + std::string(c.what) + ".png",
                      fs::copy_options::overwrite_existing);
    }
}

}  // namespace commandline_refusals_gpu_test
}  // namespace
