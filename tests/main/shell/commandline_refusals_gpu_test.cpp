// Files the command-line export cannot use are said with why, through the
// real program: an Import node's OBJ file that the reader refuses carries
// the reader's own reason (the line and what is wrong in it, or that the file
// holds points and no faces) to the log and the exit message (status 4); a
// camera backplate that cannot be shown (missing, a model in text) is named
// with why while the export goes on and writes the pictures it writes
// without one; a sound one is under the smoke in them.

#include "installed_program.hpp"
#include "reference_tools.hpp"

#include "main/export/commandline_export.hpp"
#include "nodes/node_camera.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {
namespace commandline_refusals_gpu_test {

namespace fs = std::filesystem;
using main_test::command_output;
using main_test::Installed;
using main_test::lines_with;
using main_test::png_ok;

// A sound OBJ of points without faces is refused as what it is, never as a
// damaged file, whatever object or group lines split it into sections; a
// face naming vertex 9 of 3 is refused naming its line; a file named through
// a mount that is not there is said to be missing. The Import node's message
// (in the log) and the run's exit message carry the words, and the run ends
// with status 4. Beside a section with a face, empty ones are no fault: the
// file loads that one mesh.
TEST(CommandLineRefusals, AnObjRefusalCarriesTheReadersReason) {
    Installed app;
    const std::string points = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string no_faces = "could not be read: it holds 3 vertices and no faces: there is no mesh to import";
    struct Case {
        const char* file;
        std::string text;   // none: the file is not written
        std::string words;  // after the file's name
        int status = pyrelith::exit_export_failed;
    };
    const Case cases[] = {
        {"points.obj", points, no_faces},
        {"object_of_points.obj", "o part\n" + points, no_faces},
        {"groups_of_points.obj", "g a\n" + points + "g b\ng\n", no_faces},
        {"short_faces.obj", "o a\n" + points + "f 1 2\ng b\nf 3\n",
         "could not be read: it holds 3 vertices and 2 faces, none with three corners: there is no mesh to import"},
        {"bad_index.obj", points + "f 1 2 9\n",
         "could not be read: the file is damaged: line 4: position index 9 is out of range (3 read so far) "
         "(MALFORMED)"},
        {"exe://missing.obj", "", "the file does not exist"},
        {"one_face_among_empty_sections.obj", "o a\n" + points + "g b\nf 1 2 3\ng c\no d\n",
         "loaded 1 mesh (1 triangles)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const bool mounted = std::string_view(c.file).find("://") != std::string_view::npos;
        const std::string file = mounted ? std::string(c.file) : std::string(app.tmp / c.file);
        if (!mounted) pyr_test::write_file(file, c.text);
        const std::string name = mounted ? "mounted" : c.file;
        const std::string project = app.tmp / (name + ".pyrel");
        main_test::write_import_project(project, file);
        ASSERT_FALSE(HasFatalFailure());
        const pyr_test::Child_Result r = app.run({"--export-vdb", app.tmp / ("out_" + name), project}, name + ".txt");
        EXPECT_EQ(r.status, c.status) << r.output;
        const std::string words = "\"" + file + "\": " + c.words;
        EXPECT_EQ(lines_with(r.output, "Import: ", {words}), 1u) << r.output;
        if (c.status != 0) {
            EXPECT_GE(lines_with(r.output,
                                 "The export failed: Cannot Export: The Import node \"Import\" could not load its file: ",
                                 {words}),
                      1u)
                << r.output;
        }
        EXPECT_EQ(r.output.find("damaged or cut short"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("UNSUPPORTED"), std::string::npos) << r.output;
    }
}

// A camera backplate that cannot be shown is named once with why: a file
// that does not exist (also named through a mount), a text FBX and an OBJ
// (also under a picture's name).
// The export goes on without it and writes the picture it writes with the
// backplate off, sky and ground as they are. A sound plate says nothing and
// is what the picture shows around the smoke, which stands over it.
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
        std::string plate;  // "": the backplate is off
        const char* why;    // "": nothing said
    };
    const Case cases[] = {
        {"off", "", ""},
        {"missing", app.tmp / "missing.png", "the file does not exist"},
        {"missing_mounted", "exe://missing.png", "the file does not exist"},
        {"text_fbx", app.tmp / "scene.fbx", "it is an FBX file, not a picture"},
        {"obj", app.tmp / "tri.obj", "it is an OBJ file, not a picture"},
        {"obj_named_png", app.tmp / "tri.png", "it is an OBJ file, not a picture"},
        {"red", red, ""},
    };
    // The last of a few frames, once the smoke has risen into view.
    constexpr int frames = 12;
    const std::string last = fmt::format("/ExportImage_0/output_{:05d}.png", frames - 1);
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    std::string without;  // the RGB bytes of the picture with the backplate off
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string project = app.tmp / (std::string(c.what) + ".pyrel");
        main_test::write_small_project(project, frames, [&](auto&, auto& e) {
            e.camera->use_back_plate = !c.plate.empty();
            e.camera->backplate_filename = c.plate;
        });
        ASSERT_FALSE(HasFatalFailure());
        const std::string out = app.tmp / ("out_" + std::string(c.what));
        const pyr_test::Child_Result r = app.run({"--export-image", out, project}, std::string(c.what) + ".txt");
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string said = "The backplate \"" + c.plate + "\" cannot be shown: ";
        if (*c.why)
            EXPECT_EQ(lines_with(r.output, said, {c.why}), 1u) << r.output;
        else
            EXPECT_EQ(r.output.find("cannot be shown"), std::string::npos) << r.output;
        const std::string picture = out + last;
        ASSERT_TRUE(png_ok(picture)) << r.output;
        fs::copy_file(picture,
                      PYR_SOURCE_ROOT "/build/test-artifacts/commandline_backplate_" + std::string(c.what) + ".png",
                      fs::copy_options::overwrite_existing);
        const std::string rgb = command_output("convert '" + picture + "' -depth 8 rgb:-");
        ASSERT_EQ(rgb.size(), size_t(3 * 32 * 24));
        if (c.plate.empty()) {
            without = rgb;
            continue;
        }
        ASSERT_FALSE(without.empty());
        if (c.what != std::string_view("red")) {
            EXPECT_TRUE(rgb == without) << "not the picture without a backplate";
            continue;
        }
        // The plate where nothing stands before it (behind at most a thin
        // haze), the lit smoke over it elsewhere; nothing dark.
        size_t plate = 0, smoke = 0, dark = 0;
        for (size_t i = 0; i < rgb.size(); i += 3) {
            const int r = uint8_t(rgb[i]), g = uint8_t(rgb[i + 1]), b = uint8_t(rgb[i + 2]);
            plate += r >= 250 && g <= 6 && b <= 6;
            smoke += std::max(g, b) > 20;
            dark += r + g + b < 128;
        }
        EXPECT_GT(plate, rgb.size() / 3 / 2) << "the plate is hidden";
        EXPECT_GT(smoke, 4u) << "no smoke over the plate";
        EXPECT_EQ(dark, 0u) << "dark pixels: the plate is not under the image";
    }
}

}  // namespace commandline_refusals_gpu_test
}  // namespace
