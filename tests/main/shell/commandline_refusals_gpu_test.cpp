// Files the command-line export cannot use are said with why, through the
// real program: an Import node's OBJ or Alembic file that the reader refuses
// carries the reader's own reason (the line and what is wrong in it, an index
// 0, a long index as written, a byte that does not print by its code, the
// mesh that cannot be read, or that the file holds points and no faces, or
// particles and no mesh) to the log and the exit message (status 4), and so
// does a model path that names no file (a device, a directory, a pipe) or an
// empty file; no output of the run carries a control byte but line feeds;
// OBJ and text FBX saved with a byte order mark load as written; a camera
// backplate that cannot be shown (missing, a model in text, no file at all,
// empty, too large) is named with why while the export goes on and writes
// the pictures it writes without one; a sound one is under the smoke in them,
// an EXR placed by its display window, an EXR of luminance as OpenEXR shows
// it. A mirroring Alembic transform draws its mesh mirrored.

#include "exr_fixtures.hpp"
#include "installed_program.hpp"
#include "reference_tools.hpp"

#include "main/export/commandline_export.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "qam/abc/particles.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "support/blank_png.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {
namespace commandline_refusals_gpu_test {

namespace fs = std::filesystem;
using main_test::command_output;
using main_test::Installed;
using main_test::lines_with;
using main_test::png_ok;

// The bytes below 0x20 (and DEL) other than line feeds in `text`, by their
// codes; empty when there are none.
std::string control_bytes(const std::string& text) {
    std::string found;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n') || b == 0x7F) found += fmt::format("{:02x} ", b);
    }
    return found;
}

// The id of the object a text FBX names `name` ("Model::Box").
std::string object_link(const std::string& text, const std::string& name) {
    const size_t at = text.find("\"" + name + "\"");
    if (at == std::string::npos) return {};
    const size_t line = text.rfind('\n', at) + 1;
    const size_t colon = text.find(": ", line) + 2;
    return text.substr(colon, text.find(',', colon) - colon);
}

// Runs an export of a project whose Import node reads `file` and expects
// the Import node's line to say `words` after the file's name, the run to
// end with `status`, and a failed run's exit message to carry the words.
// The message names the file as `shown` when given (a name whose control
// bytes the message quotes by their codes). No output of the run carries a
// control byte but line feeds, whatever the file or its name holds.
void expect_import_says(const Installed& app, const std::string& file, const std::string& name,
                        const std::string& words, int status = pyrelith::exit_export_failed,
                        const std::string& shown = {}) {
    const std::string project = app.tmp / (name + ".pyrel");
    main_test::write_import_project(project, file);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const pyr_test::Child_Result r = app.run({"--export-vdb", app.tmp / ("out_" + name), project}, name + ".txt");
    EXPECT_EQ(r.status, status) << r.output;
    const std::string said = "\"" + (shown.empty() ? file : shown) + "\": " + words;
    EXPECT_EQ(lines_with(r.output, "Import: ", {said}), 1u) << r.output;
    if (status != 0) {
        EXPECT_GE(lines_with(r.output,
                             "The export failed: Cannot Export: The Import node \"Import\" could not load its file: ",
                             {said}),
                  1u)
            << r.output;
    }
    EXPECT_EQ(r.output.find("damaged or cut short"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("UNSUPPORTED"), std::string::npos) << r.output;
    EXPECT_EQ(control_bytes(r.output), "") << r.output;
    for (const auto& log : fs::directory_iterator(app.user_data + "/logs"))
        EXPECT_EQ(control_bytes(pyr_test::read_file(log.path().string())), "") << log.path();
}

// Runs an export whose Import node reads `file`, which loads: its summary
// says `summary`, and its info and warning lines after the file's name are
// exactly `infos` and `warnings` (each once; no other warning names it).
void expect_loads_saying(const Installed& app, const std::string& file, const std::string& summary,
                         const std::vector<std::string>& infos, const std::vector<std::string>& warnings) {
    const std::string name = fs::path(file).stem().string();
    expect_import_says(app, file, name, summary, 0);
    const std::string output = pyr_test::read_file(app.tmp / (name + ".txt"));
    const std::string said = "Import: \"" + file + "\": ";
    for (const std::string& info : infos) EXPECT_EQ(lines_with(output, "[INFO ] --- ", {said + info}), 1u) << output;
    for (const std::string& warning : warnings)
        EXPECT_EQ(lines_with(output, "[WARN ] --- ", {said + warning}), 1u) << output;
    EXPECT_EQ(lines_with(output, "[WARN ] --- ", {said}), warnings.size()) << output;
}

// A sound OBJ of points without faces is refused as what it is, never as a
// damaged file, whatever object or group lines split it into sections; a
// face naming vertex 9 of 3 is refused naming its line; a file named through
// a mount that is not there is said to be missing. The Import node's message
// (in the log) and the run's exit message carry the words, and the run ends
// with status 4. Beside a section with a face, empty ones are no fault: the
// file loads that one mesh. Index 0 is refused naming its line, a long index
// is quoted as written, and neither a byte of the file nor of its name that
// does not print reaches the output or the log as it is. A file that starts
// with a byte order mark loads as written.
TEST(CommandLineRefusals, AnObjRefusalCarriesTheReadersReason) {
    Installed app;
    const std::string points = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string no_faces = "could not be read: it holds 3 vertices and no faces: there is no mesh to import";
    struct Case {
        const char* file;
        std::string text;   // none: the file is not written
        std::string words;  // after the file's name
        int status = pyrelith::exit_export_failed;
        const char* shown = nullptr;  // the file's name as messages quote it, when not as it is
    };
    const Case cases[] = {
        {"points.obj", points, no_faces},
        // Lines in an object: counted, never dropped without a word.
        {"object_of_lines.obj", "o part\n" + points + "l 1 2\nl 2 3\n",
         "could not be read: it holds 3 vertices, 2 line statements (\"l\") and no faces: there is no mesh to "
         "import"},
        {"groups_of_points.obj", "g a\n" + points + "g b\ng\n", no_faces},
        {"short_faces.obj", "o a\n" + points + "f 1 2\ng b\nf 3\n",
         "could not be read: it holds 3 vertices and 2 faces, none with three corners: there is no mesh to import"},
        {"bad_index.obj", points + "f 1 2 9\n",
         "could not be read: the file is damaged: line 4: position index 9 is out of range (3 read so far) "
         "(MALFORMED)"},
        {"exe://missing.obj", "", "the file does not exist"},
        {"one_face_among_empty_sections.obj", "o a\n" + points + "g b\nf 1 2 3\ng c\no d\n",
         "loaded 1 mesh (1 triangles)", 0},
        // Indices count from 1: index 0 names no vertex.
        {"index_zero.obj", points + "f 0 1 2\n",
         "could not be read: the file is damaged: line 4: position index 0 is out of range (indices start at 1) "
         "(MALFORMED)"},
        {"coordinate_index_zero.obj", points + "vt 0 0\nf 1/0 2/1 3/1\n",
         "could not be read: the file is damaged: line 5: texture coordinate index 0 is out of range (indices "
         "start at 1) (MALFORMED)"},
        // A long index is quoted as the file writes it.
        {"long_index.obj", points + "f 1 2 99999999999999999999\n",
         "could not be read: the file is damaged: line 4: position index 99999999999999999999 is out of range (3 "
         "read so far) (MALFORMED)"},
        // Bytes that would drive a terminal are quoted by their codes.
        {"escape.obj", points + "f 1 2\x1b]0;owned\x07 3\n",
         "could not be read: the file is damaged: line 4: unexpected character '\\x1b' in a face (MALFORMED)"},
        {"nul.obj", points + std::string("f 1 2 \0\n", 8),
         "could not be read: the file is damaged: line 4: unexpected character '\\x00' in a face (MALFORMED)"},
        // Saved by an editor that starts its files with a byte order mark:
        // read as written, the first vertex included (without it the face
        // would name a fourth vertex of three).
        {"byte_order_mark.obj", "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 2 3 4\n",
         "loaded 1 mesh (1 triangles)", 0},
        // A name that holds control characters is quoted by their codes.
        {"name\x1b[31m\tred.obj", points + "f 1 2 9\n",
         "could not be read: the file is damaged: line 4: position index 9 is out of range (3 read so far) "
         "(MALFORMED)",
         pyrelith::exit_export_failed, "name\\x1b[31m\\x09red.obj"},
        {"byte_order_mark_comment_first.obj", "\xEF\xBB\xBF# a triangle\r\n" + points + "f 1 2 3\r\n",
         "loaded 1 mesh (1 triangles)", 0},
        // Only the first mark is skipped: a later one, as where two marked
        // files were joined, or any byte that cannot start a statement is
        // damage at its line, never a statement dropped without a word.
        {"second_mark.obj", points + "v 1 1 0\nf 1 2 3\n\xEF\xBB\xBF" "f 1 2 4\n",
         "could not be read: the file is damaged: line 6: unexpected character '\\ufeff' (a byte order mark) at the "
         "start of a statement (MALFORMED)"},
        {"two_marks.obj", "\xEF\xBB\xBF\xEF\xBB\xBF" + points + "v 1 1 0\nf 1 2 3\n",
         "could not be read: the file is damaged: line 1: unexpected character '\\ufeff' (a byte order mark) at the "
         "start of a statement (MALFORMED)"},
        {"joined_marked_files.obj",
         "\xEF\xBB\xBFo a\n" + points + "f 1 2 3\n\xEF\xBB\xBFo b\n" + points + "f 4 5 6\n",
         "could not be read: the file is damaged: line 6: unexpected character '\\ufeff' (a byte order mark) at the "
         "start of a statement (MALFORMED)"},
        {"nul_before_a_statement.obj", points + std::string("\0f 1 2 3\n", 9),
         "could not be read: the file is damaged: line 4: unexpected character '\\x00' at the start of a statement "
         "(MALFORMED)"},
        {"escape_before_a_statement.obj", points + "\x1b[0mf 1 2 3\n",
         "could not be read: the file is damaged: line 4: unexpected character '\\x1b' at the start of a statement "
         "(MALFORMED)"},
        {"del_before_a_statement.obj", points + "\x7f" "f 1 2 3\n",
         "could not be read: the file is damaged: line 4: unexpected character '\\x7f' at the start of a statement "
         "(MALFORMED)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const bool mounted = std::string_view(c.file).find("://") != std::string_view::npos;
        const std::string file = mounted ? std::string(c.file) : std::string(app.tmp / c.file);
        if (!mounted) pyr_test::write_file(file, c.text);
        // The project and the output are named plainly: an export path with
        // control characters is refused for itself.
        const std::string name = mounted ? "mounted" : c.shown ? "control_name" : c.file;
        expect_import_says(app, file, name, c.words, c.status, c.shown ? std::string(app.tmp / c.shown) : file);
    }
}

// A text FBX an editor saved with a byte order mark loads as the same file
// without it: the content probe and the FBX reader agree on what it is.
TEST(CommandLineRefusals, ATextFbxWithAByteOrderMarkLoads) {
    Installed app;
    if (command_output("command -v assimp >/dev/null && echo yes") != "yes\n")
        GTEST_SKIP() << "assimp is not installed";
    const std::string obj = app.tmp / "tri.obj";
    const std::string fbx = app.tmp / "tri.fbx";
    pyr_test::write_file(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_EQ(command_output("assimp export '" + obj + "' '" + fbx + "' -ffbxa >/dev/null && echo ok"), "ok\n");
    const std::string text = pyr_test::read_file(fbx);
    ASSERT_TRUE(text.starts_with("; FBX")) << text.substr(0, 64);
    for (const char* name : {"plain.fbx", "marked.fbx", "marked.obj"}) {
        SCOPED_TRACE(name);
        const std::string file = app.tmp / name;
        pyr_test::write_file(file, (std::string_view(name) == "plain.fbx" ? "" : "\xEF\xBB\xBF") + text);
        const std::string project = app.tmp / (std::string(name) + ".pyrel");
        main_test::write_import_project(project, file);
        ASSERT_FALSE(HasFatalFailure());
        const pyr_test::Child_Result r =
            app.run({"--export-vdb", app.tmp / ("out_" + std::string(name)), project}, std::string(name) + ".txt");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(lines_with(r.output, "Import: ", {"\"" + file + "\": loaded 1 mesh (1 triangles)"}), 1u)
            << r.output;
    }
}

// An Alembic mesh the reader cannot use refuses the file, naming the mesh by
// its object path and why, beside a sound cube that would have loaded (a
// model silently missing a part would be simulated wrongly); a type the
// import does not take is said without calling the file damaged. A particle
// cache the program's own export writes is said to hold particles and no
// mesh.
TEST(CommandLineRefusals, AnAlembicImportNamesTheMeshItCannotReadOrSaysItHoldsParticles) {
    Installed app;
    app.make_alembic_fixtures();
    ASSERT_FALSE(HasFatalFailure());
    const std::string particles = app.tmp / "particles.abc";
    {
        qts::Context tasks;
        qts::init(tasks, {});
        qio::Context files;
        files.qts_ctx = &tasks;
        files.sys_mount = qio::mount_unlocked(files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE},
                                              qio::MOUNT_SYS, {});
        ASSERT_TRUE(files.sys_mount);
        alembic::Particles_Sample sample;
        ASSERT_TRUE(alembic::particles_resize_sample(sample, 5));
        for (size_t i = 0; i < 5; ++i) sample.positions[i] = {float(i), 0, 1};
        alembic::Particle_Cache cache;
        EXPECT_EQ(cache.begin(files, particles, 24, 2, 0, ""), alembic::Particle_Cache_Status::Ok);
        EXPECT_EQ(cache.add_frame(sample), alembic::Particle_Cache_Status::Ok);
        EXPECT_EQ(cache.add_frame(sample), alembic::Particle_Cache_Status::Ok);
        EXPECT_EQ(cache.finish(), alembic::Particle_Cache_Status::Ok);
        qio::fini(files);
        qts::fini(tasks);
    }
    struct Case {
        std::string file, words;
    };
    const Case cases[] = {
        {app.tmp / "broken_mesh.abc",
         "could not be read: the file is damaged: PolyMesh \"/broken\" cannot be read: its face counts (.faceCounts) "
         "have 2 values each, not 1 (MALFORMED)"},
        {app.tmp / "meshes/index_past_positions.abc",
         "could not be read: the file is damaged: PolyMesh \"/rig/bad\" cannot be read: its face index 8 is past its "
         "8 positions (MALFORMED)"},
        {app.tmp / "meshes/int64_indices.abc",
         "could not be read: PolyMesh \"/rig/bad\" cannot be read: its face indices (.faceIndices) are int64 values, "
         "not 16- or 32-bit integers"},
        {particles,
         "could not be read: it holds particles (1 points object \"/particles\", at most 5 points in a sample) and "
         "no mesh: there is no mesh to import"},
        // A sound archive past the depth the reader goes to is said as that
        // limit, not as damage: 1,000 transforms above a cube.
        {app.tmp / "deep_1000.abc",
         "could not be read: its hierarchy is 1,001 levels deep, past the 256 the import reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        expect_import_says(app, c.file, fs::path(c.file).stem().string(), c.words);
    }
}

// An FBX file that gives no mesh is refused as an OBJ or Alembic file of
// the same content is, saying what it holds instead, and the run ends with
// status 4: lines and points as assimp writes them, and
// text damaged so that no mesh is left (a triangle whose last index closes
// nothing, a geometry whose class reads "Mesh2", the model's link to the
// scene turned property-to-property). The sound triangle loads.
TEST(CommandLineRefusals, AnFbxFileThatGivesNoMeshIsSaidAsWhatItHolds) {
    Installed app;
    if (command_output("command -v assimp >/dev/null && echo yes") != "yes\n")
        GTEST_SKIP() << "assimp is not installed";
    const std::string points = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    pyr_test::write_file(app.tmp / "lines.obj", points + "l 1 2\nl 2 3\n");
    pyr_test::write_file(app.tmp / "points.obj", points + "p 1\np 2\np 3\n");
    pyr_test::write_file(app.tmp / "tri.obj", points + "f 1 2 3\n");
    const auto exported = [&](const std::string& obj, const std::string& fbx, const char* format) {
        const std::string to = app.tmp / fbx;
        EXPECT_EQ(command_output("assimp export '" + std::string(app.tmp / obj) + "' '" + to + "' -f" + format +
                                 " >/dev/null && echo ok"),
                  "ok\n")
            << fbx;
        return to;
    };
    // Text only: assimp's binary writer leaves out the null records that
    // close nested records, so its binary files do not read back (the
    // bridge's own tests read binary lines sealed as a sound file).
    for (const char* kind : {"lines", "points", "tri"})
        exported(std::string(kind) + ".obj", std::string(kind) + "_text.fbx", "fbxa");
    ASSERT_FALSE(HasFailure());
    const std::string tri = pyr_test::read_file(app.tmp / "tri_text.fbx");
    const auto edited = [&](const std::string& name, const std::string& from, const std::string& to) {
        std::string text = tri;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        pyr_test::write_file(app.tmp / name, text);
        return std::string(app.tmp / name);
    };
    const std::string model_link = object_link(tri, "Model::defaultobject");
    const std::string no_mesh = ": there is no mesh to import";
    const std::string lines_words = "could not be read: it holds lines (Geometry of Model \"defaultobject\")" + no_mesh;
    const std::string points_words = "could not be read: it holds points (Geometry of Model \"defaultobject\")" + no_mesh;
    struct Case {
        std::string file, words;
        int status = pyrelith::exit_export_failed;
    };
    const Case cases[] = {
        {app.tmp / "lines_text.fbx", lines_words},
        {app.tmp / "points_text.fbx", points_words},
        {edited("open.fbx", "a: 0,1,-3", "a: 0,1,2"),
         "could not be read: it holds a polygon left open (Geometry of Model \"defaultobject\": no negative index "
         "closes it)" + no_mesh},
        {edited("mesh2.fbx", "\"Geometry::\", \"Mesh\" {", "\"Geometry::\", \"Mesh2\" {"),
         "could not be read: it holds a geometry of class \"Mesh2\", which is no mesh (Geometry of Model "
         "\"defaultobject\")" + no_mesh},
        {edited("unlinked.fbx", "C: \"OO\", " + model_link + ", 0", "C: \"PP\", " + model_link + ", 0"),
         "could not be read: it holds geometry linked to nothing in the scene (Geometry of Model \"defaultobject\")" +
             no_mesh},
        {app.tmp / "tri_text.fbx", "loaded 1 mesh (1 triangles)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        expect_import_says(app, c.file, fs::path(c.file).stem().string(), c.words, c.status);
    }
}

// Alembic content the import does not take is never left out without a
// word: a subdivision surface beside a polygon mesh is imported as its
// control mesh (and said so); each curve, NURBS patch, face set, points
// object and object of an unknown schema beside a mesh is named with why,
// and the summary counts them; a mesh whose faces change over its samples
// is said to show each sample with its own faces. Transforms of every
// version of their schema place their meshes and are no content left out:
// beside 20 transformed cubes the one curve is what is named. Each run loads
// and ends with status 0.
TEST(CommandLineRefusals, AlembicContentTheImportLeavesOutIsNamedOrImported) {
    Installed app;
    app.make_alembic_fixtures();
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        std::string file, summary;
        std::vector<std::string> infos, warnings;  // each after "Import: "<file>": "
    };
    const Case cases[] = {
        {app.tmp / "subd_beside_mesh.abc", "loaded 2 meshes (24 triangles)",
         {"SubD \"/body\" is imported as its control mesh, not subdivided"}, {}},
        {app.tmp / "left_out.abc", "loaded 1 mesh (12 triangles); 5 objects left out", {},
         {"FaceSet \"/cube/top\" is left out: face sets are not imported (their faces load with their mesh)",
          "Curve \"/hair\" is left out: curves are not imported",
          "NuPatch \"/patch\" is left out: NURBS patches are not imported",
          "Points \"/dust\" is left out: points are not imported",
          "Object \"/thing\" is left out: its schema \"AbcGeom_Mystery_v1\" is not one the import reads"}},
        {app.tmp / "changing_topology.abc", "loaded 2 meshes (4 triangles)",
         {"PolyMesh \"/liquid\": its faces change over its 3 samples (1 to 3 triangles): each sample is shown with "
          "its own faces, held until the next"},
         {}},
        {app.tmp / "xform_v1.abc", "loaded 1 mesh (12 triangles)", {}, {}},
        {app.tmp / "xform_v3.abc", "loaded 3 meshes (36 triangles)", {}, {}},
        {app.tmp / "cubes_and_curve.abc", "loaded 20 meshes (240 triangles); 1 object left out", {},
         {"Curve \"/hair\" is left out: curves are not imported"}},
        // Instances are their sources placed where they stand; one that
        // cannot be placed is named with why.
        {app.tmp / "instances.abc", "loaded 5 meshes (60 triangles); 2 objects left out", {},
         {"Instance \"/instHolder/lost\" is left out: its source \"/nothere\" leads to no object in the archive",
          "Instance \"/loop/back\" is left out: its source \"/loop\" leads back to the instance itself"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        expect_loads_saying(app, c.file, c.summary, c.infos, c.warnings);
    }
}

// Lines and points beside a mesh are said in every format as Alembic says
// its curves and points: a warning naming each with what it is, counted in
// the summary. An OBJ's "l" and "p" statements in their own object or in
// the mesh's are named by their section and lines; an FBX's geometries of
// lines and of points (as assimp writes an OBJ's) by the model that places
// them. An FBX holding only a camera says so rather than "0 meshes".
TEST(CommandLineRefusals, LinesAndPointsBesideAMeshAreNamedInEveryFormat) {
    Installed app;
    const std::string points = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";  // lines 1-4
    const std::string obj = app.tmp / "beside.obj";
    pyr_test::write_file(obj, points + "o Tri\nf 1 2 3\nl 1 2\np 4\no Wire\nl 1 2 4\nl 2 3\no Dots\np 1 2\np 3\n");
    expect_loads_saying(app, obj, "loaded 1 mesh (1 triangles); 4 parts left out", {},
                        {"1 line statement (\"l\") of \"Tri\", on line 7, is left out: lines are not imported",
                         "1 point statement (\"p\") of \"Tri\", on line 8, is left out: points are not imported",
                         "2 line statements (\"l\") of \"Wire\", on lines 10 to 11, are left out: lines are not "
                         "imported",
                         "2 point statements (\"p\") of \"Dots\", on lines 13 to 14, are left out: points are not "
                         "imported"});
    ASSERT_FALSE(HasFailure());

    if (command_output("command -v assimp >/dev/null && echo yes") != "yes\n")
        GTEST_SKIP() << "assimp is not installed";
    const std::string mixed = app.tmp / "mixed.obj";
    pyr_test::write_file(mixed, points + "o Tri\nf 1 2 3\no Wire\nl 1 2\nl 2 4\no Dots\np 3\np 4\n");
    const std::string fbx = app.tmp / "beside.fbx";
    ASSERT_EQ(command_output("assimp export '" + mixed + "' '" + fbx + "' -ffbxa >/dev/null && echo ok"), "ok\n");
    // Beside them, geometries of vertices and no polygons, as Blender's
    // exporter writes a curve ("Edges" and no polygon) and a point mesh (no
    // polygon list at all), each placed by a model of its own.
    std::string beside = pyr_test::read_file(fbx);
    const size_t objects_end = beside.find("}\n\n; Object connections");
    ASSERT_NE(objects_end, std::string::npos);
    beside.insert(objects_end,
                  "\tGeometry: 2000001, \"Geometry::BezierCurve\", \"Mesh\" {\n"
                  "\t\tVertices: *12 {\n\t\t\ta: 0,0,0,1,0,0,2,1,0,3,1,0\n\t\t}\n"
                  "\t\tPolygonVertexIndex: *0 {\n\t\t\ta: \n\t\t}\n"
                  "\t\tEdges: *3 {\n\t\t\ta: 0,1,2\n\t\t}\n\t\tGeometryVersion: 124\n\t}\n"
                  "\tModel: 2000002, \"Model::BezierWire\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n"
                  "\tGeometry: 2000003, \"Geometry::Cloud\", \"Mesh\" {\n"
                  "\t\tVertices: *6 {\n\t\t\ta: 0,0,0,1,0,0\n\t\t}\n\t\tGeometryVersion: 124\n\t}\n"
                  "\tModel: 2000004, \"Model::PointsOnly\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n");
    const size_t links = beside.find("Connections:  {\n");
    ASSERT_NE(links, std::string::npos);
    beside.insert(links + 16, "\tC: \"OO\", 2000002, 0\n\tC: \"OO\", 2000001, 2000002\n"
                              "\tC: \"OO\", 2000004, 0\n\tC: \"OO\", 2000003, 2000004\n");
    pyr_test::write_file(fbx, beside);
    expect_loads_saying(app, fbx, "loaded 1 mesh (1 triangles); 4 objects left out", {},
                        {"Model \"Wire\" is left out: it holds lines, which are not imported",
                         "Model \"Dots\" is left out: it holds points, which are not imported",
                         "Model \"BezierWire\" is left out: it holds 4 vertices and no polygons, which are not "
                         "imported",
                         "Model \"PointsOnly\" is left out: it holds 2 vertices and no polygons, which are not "
                         "imported"});

    // A camera and nothing else: the scene of the triangle's file with its
    // objects replaced by one camera below the root.
    const std::string tri = app.tmp / "tri.obj";
    pyr_test::write_file(tri, points + "f 1 2 3\n");
    const std::string tri_fbx = app.tmp / "tri.fbx";
    ASSERT_EQ(command_output("assimp export '" + tri + "' '" + tri_fbx + "' -ffbxa >/dev/null && echo ok"), "ok\n");
    std::string text = pyr_test::read_file(tri_fbx);
    const size_t objects = text.find("Objects:  {\n");
    ASSERT_NE(objects, std::string::npos);
    text.resize(objects);
    text += "Objects:  {\n"
            "\tNodeAttribute: 3000001, \"NodeAttribute::Cam\", \"Camera\" {\n\t\tTypeFlags: \"Camera\"\n"
            "\t\tGeometryVersion: 124\n\t\tProperties70:  {\n\t\t\tP: \"FieldOfView\", \"FieldOfView\", \"\", \"A\",40\n"
            "\t\t}\n\t}\n"
            "\tModel: 3000002, \"Model::Cam\", \"Camera\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n\t\t}\n\t}\n"
            "}\n"
            "Connections:  {\n\tC: \"OO\", 3000001, 3000002\n\tC: \"OO\", 3000002, 0\n}\n";
    const std::string camera = app.tmp / "camera.fbx";
    pyr_test::write_file(camera, text);
    expect_loads_saying(app, camera, "loaded 1 camera and no mesh", {}, {});
}

// A model path that names no file is said as what it is, and nothing opens
// it (a pipe would wait for a writer, a device never end); an empty file is
// said empty. Each ends the run with status 4.
TEST(CommandLineRefusals, AModelPathThatIsNoFileIsSaidAsWhatItIs) {
    Installed app;
    const std::string folder = app.tmp / "models.obj";
    fs::create_directories(folder);
    const std::string fifo = app.tmp / "pipe.obj";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = app.tmp / "empty.obj";
    pyr_test::write_file(empty, "");
    struct Case {
        const char* name;
        std::string file, words;
    };
    const Case cases[] = {
        {"zero", "/dev/zero", "could not be read: it is a device, not a file"},
        {"urandom", "/dev/urandom", "could not be read: it is a device, not a file"},
        {"null", "/dev/null", "could not be read: it is a device, not a file"},
        {"folder", folder, "could not be read: it is a directory, not a file"},
        {"fifo", fifo, "could not be read: it is a pipe (FIFO), not a file"},
        {"empty", empty, "could not be read: the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_import_says(app, c.file, c.name, c.words);
    }
}

// A camera backplate that cannot be shown is named once with why: a file
// that does not exist (also named through a mount), a text FBX and an OBJ
// (also under a picture's name), what is no file at all (devices, a
// directory, a pipe: never opened), an empty file and a sound picture past
// the largest side (with its size and the limit, grey, colour or colour
// with alpha), a loop of symbolic links.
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
    fs::create_directories(app.tmp / "plates.png");
    ASSERT_EQ(::mkfifo((app.tmp / "pipe.png").c_str(), 0600), 0);
    pyr_test::write_file(app.tmp / "empty.png", "");
    // A sound 20000 x 20000 picture of one bit per pixel: its rows of zeros
    // compress to little.
    const std::string huge = app.tmp / "huge.png";
    const std::string make_huge =
        "import struct, sys, zlib\n"
        "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "z = zlib.compressobj(9)\n"
        "row = bytes(1 + 2500)\n"
        "data = b''.join(z.compress(row) for _ in range(20000)) + z.flush()\n"
        "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 20000, "
        "20000, 1, 0, 0, 0, 0)) + chunk(b'IDAT', data) + chunk(b'IEND', b''))\n";
    pyr_test::write_file(app.tmp / "make_huge.py", make_huge);
    ASSERT_EQ(command_output("python3 '" + std::string(app.tmp / "make_huge.py") + "' '" + huge + "' && echo ok"),
              "ok\n");
    // pngcheck reads every chunk and inflates the pixels: a sound picture.
    ASSERT_EQ(command_output("pngcheck '" + huge + "'").find("OK: " + huge + " (20000x20000, "), 0u);
    // Sound 20000 x 20000 pictures of colour, and of colour with alpha, whose
    // samples pass what the decoder's own look at a header takes.
    for (const auto& [name, type] : {std::pair{"huge_rgb.png", 2}, std::pair{"huge_rgba.png", 6}}) {
        const std::string file = app.tmp / name;
        pyr_test::write_file(file, pyr_test::blank_png(20000, 20000, uint8_t(type)));
        if (command_output("command -v pngcheck >/dev/null && echo yes") == "yes\n") {
            ASSERT_EQ(command_output("pngcheck '" + file + "'").find("OK: " + file + " (20000x20000, "), 0u);
        }
    }
    // Two links that lead to each other: neither names anything.
    ASSERT_EQ(::symlink("loop_back.png", (app.tmp / "loop.png").c_str()), 0);
    ASSERT_EQ(::symlink("loop.png", (app.tmp / "loop_back.png").c_str()), 0);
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
        {"zero", "/dev/zero", "it is a device, not a file"},
        {"urandom", "/dev/urandom", "it is a device, not a file"},
        {"null", "/dev/null", "it is a device, not a file"},
        {"directory", app.tmp / "plates.png", "it is a directory, not a file"},
        {"fifo", app.tmp / "pipe.png", "it is a pipe (FIFO), not a file"},
        {"empty", app.tmp / "empty.png", "the file is empty"},
        {"huge", huge, "the picture is too large: 20000 x 20000 pixels, past the largest side of 16384 pixels"},
        {"huge_rgb", app.tmp / "huge_rgb.png",
         "the picture is too large: 20000 x 20000 pixels, past the largest side of 16384 pixels"},
        {"huge_rgba", app.tmp / "huge_rgba.png",
         "the picture is too large: 20000 x 20000 pixels, past the largest side of 16384 pixels"},
        {"loop", app.tmp / "loop.png", "it is a loop of symbolic links, not a file"},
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
        if (*c.why) {
            EXPECT_EQ(lines_with(r.output, said, {c.why}), 1u) << r.output;
            EXPECT_NE(r.output.find(said + c.why + "\n"), std::string::npos) << "said with more: " << r.output;
        } else {
            EXPECT_EQ(r.output.find("cannot be shown"), std::string::npos) << r.output;
        }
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
        // The plume fills about half of the picture: a third of it is plate.
        EXPECT_GT(plate, rgb.size() / 3 / 3) << "the plate is hidden";
        EXPECT_GT(smoke, 4u) << "no smoke over the plate";
        EXPECT_EQ(dark, 0u) << "dark pixels: the plate is not under the image";
    }
}

// An EXR backplate is placed by its display window, as OpenEXR's viewer
// shows it: a 64 x 48 red data window framed by a display window of its own
// size shows red everywhere; framed by one that holds it in its lower right
// quarter, red there and nothing (black) elsewhere; framed by one it lies
// outside, nothing. A display window that cannot be placed is said as the
// damage it is, and the export goes on without the plate. The files are
// written by hand as the format describes them (uncompressed scanlines),
// and OpenEXR's own exrheader reads them.
TEST(CommandLineRefusals, AnExrBackplateIsPlacedByItsDisplayWindow) {
    Installed app;
    const std::string make_exr =
        "import struct, sys\n"
        "def attr(name, kind, data):\n"
        "    return name.encode() + b'\\0' + kind.encode() + b'\\0' + struct.pack('<i', len(data)) + data\n"
        "out, w, h = sys.argv[1], 64, 48\n"
        "box = struct.pack('<iiii', *(int(v) for v in sys.argv[2:6]))\n"
        "chl = b''.join(n + b'\\0' + struct.pack('<iBBBBii', 1, 0, 0, 0, 0, 1, 1) for n in (b'B', b'G', b'R')) + b'\\0'\n"
        "head = struct.pack('<ii', 20000630, 2) + attr('channels', 'chlist', chl)\n"
        "head += attr('compression', 'compression', b'\\0')\n"
        "head += attr('dataWindow', 'box2i', struct.pack('<iiii', 0, 0, w - 1, h - 1))\n"
        "head += attr('displayWindow', 'box2i', box) + attr('lineOrder', 'lineOrder', b'\\0')\n"
        "head += attr('pixelAspectRatio', 'float', struct.pack('<f', 1))\n"
        "head += attr('screenWindowCenter', 'v2f', struct.pack('<ff', 0, 0))\n"
        "head += attr('screenWindowWidth', 'float', struct.pack('<f', 1)) + b'\\0'\n"
        "row = struct.pack('<H', 0) * (2 * w) + struct.pack('<H', 0x3C00) * w\n"
        "first = len(head) + 8 * h\n"
        "table = b''.join(struct.pack('<Q', first + y * (8 + len(row))) for y in range(h))\n"
        "chunks = b''.join(struct.pack('<ii', y, len(row)) + row for y in range(h))\n"
        "open(out, 'wb').write(head + table + chunks)\n";
    pyr_test::write_file(app.tmp / "make_exr.py", make_exr);
    struct Case {
        const char* what;
        int box[4];        // the display window
        int red[4];        // where the picture shows red: x0, y0, x1, y1 (exclusive), in 32 x 24
        const char* why;  // "": the plate is shown
    };
    const Case cases[] = {
        {"equal", {0, 0, 63, 47}, {0, 0, 32, 24}, ""},
        {"lower_right", {-32, -24, 31, 23}, {16, 12, 32, 24}, ""},
        {"outside", {1000, 1000, 1063, 1047}, {0, 0, 0, 0}, ""},
        {"unplaceable", {INT32_MIN, 0, INT32_MIN + 63, 47}, {0, 0, 0, 0},
         "it could not be read: invalid display window (-2147483648, 0 - -2147483585, 47) (MALFORMED)"},
    };
    constexpr int frames = 2;
    const std::string last = fmt::format("/ExportImage_0/output_{:05d}.png", frames - 1);
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    std::vector<bool> clear;  // the pixels no smoke covers
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plate = app.tmp / (std::string(c.what) + ".exr");
        ASSERT_EQ(command_output(fmt::format("python3 '{}' '{}' {} {} {} {} && echo ok",
                                             std::string(app.tmp / "make_exr.py"), plate, c.box[0], c.box[1],
                                             c.box[2], c.box[3])),
                  "ok\n");
        if (!*c.why) {
            EXPECT_NE(command_output("exrheader '" + plate + "'").find("displayWindow (type box2i)"),
                      std::string::npos);
        }
        const std::string project = app.tmp / (std::string(c.what) + ".pyrel");
        main_test::write_small_project(project, frames, [&](auto&, auto& e) {
            e.camera->use_back_plate = true;
            e.camera->backplate_filename = plate;
        });
        ASSERT_FALSE(HasFatalFailure());
        const std::string out = app.tmp / ("out_" + std::string(c.what));
        const pyr_test::Child_Result r = app.run({"--export-image", out, project}, std::string(c.what) + ".txt");
        EXPECT_EQ(r.status, 0) << r.output;
        if (*c.why) {
            EXPECT_NE(r.output.find("The backplate \"" + plate + "\" cannot be shown: " + c.why + "\n"),
                      std::string::npos)
                << r.output;
        } else {
            EXPECT_EQ(r.output.find("cannot be shown"), std::string::npos) << r.output;
        }
        const std::string picture = out + last;
        ASSERT_TRUE(png_ok(picture)) << r.output;
        fs::copy_file(picture, PYR_SOURCE_ROOT "/build/test-artifacts/commandline_exr_backplate_" +
                                   std::string(c.what) + ".png",
                      fs::copy_options::overwrite_existing);
        if (*c.why) continue;
        const std::string rgb = command_output("convert '" + picture + "' -depth 8 rgb:-");
        ASSERT_EQ(rgb.size(), size_t(3 * 32 * 24));
        // The first case, red all over, tells where no smoke stands: there
        // the picture is the plate's own red. Every such pixel, one pixel
        // apart from the red region's edges (the plate is filtered), is red
        // inside the region and black outside it.
        if (clear.empty()) {
            for (size_t i = 0; i < rgb.size(); i += 3)
                clear.push_back(uint8_t(rgb[i]) == 255 && uint8_t(rgb[i + 1]) == 0 && uint8_t(rgb[i + 2]) == 0);
            EXPECT_GT(std::count(clear.begin(), clear.end(), true), 32 * 24 / 2) << "the smoke hides the plate";
        }
        int wrong = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                const size_t i = size_t(y * 32 + x) * 3;
                const int r = uint8_t(rgb[i]), g = uint8_t(rgb[i + 1]), b = uint8_t(rgb[i + 2]);
                const bool near_edge = (c.red[0] > 0 && std::abs(x - c.red[0]) <= 1) ||
                                       (c.red[1] > 0 && std::abs(y - c.red[1]) <= 1);
                if (!clear[i / 3] || near_edge) continue;
                const bool in = x >= c.red[0] && x < c.red[2] && y >= c.red[1] && y < c.red[3];
                // A haze too thin to see over the red may tint the black.
                wrong += in ? !(r >= 250 && g <= 6 && b <= 6) : !(r + g + b <= 12);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The RGB bytes of an exported picture of 32 x 24.
std::string picture_rgb(const std::string& picture) {
    const std::string rgb = command_output("convert '" + picture + "' -depth 8 rgb:-");
    EXPECT_EQ(rgb.size(), size_t(3 * 32 * 24)) << picture;
    return rgb;
}

// How many pixels of two pictures differ by more than `tolerance` in a
// component.
size_t pixels_apart(const std::string& a, const std::string& b, int tolerance) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < std::min(a.size(), b.size()); i += 3) {
        bool apart = false;
        for (size_t k = 0; k < 3; ++k) apart = apart || std::abs(int(uint8_t(a[i + k])) - int(uint8_t(b[i + k]))) > tolerance;
        n += apart;
    }
    return n;
}

// A transform that mirrors its mesh draws it mirrored: the export of a wedge
// whose tip points +x below an Alembic matrix of scale x -1 is the export of
// the wedge whose own points point it -x (its faces lit alike: their
// normals face out), never that of the wedge unmirrored. The wedges stand
// alone, no smoke before them.
TEST(CommandLineRefusals, AMirroringAlembicTransformDrawsItsMeshMirrored) {
    Installed app;
    app.make_alembic_fixtures();
    ASSERT_FALSE(HasFatalFailure());
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    std::map<std::string, std::string> shown;
    for (const char* name : {"wedge", "mirrored_wedge", "wedge_pointing_back"}) {
        SCOPED_TRACE(name);
        const std::string project = app.tmp / (std::string(name) + ".pyrel");
        main_test::write_small_project(project, 1, [&](pyrelith::example::Graph_Builder& b,
                                                       pyrelith::example::Example_Nodes& e) {
            auto* import = b.add<nodes::Node_Import>();
            import->filename = app.tmp / (std::string(name) + ".abc");
            // Three times its size, at the camera's height: a good part of
            // the picture.
            import->curr_xform.position = {0, 0, 4.6};
            import->curr_xform.scale = 300;
            // The model's shape is an emitter's, which emits no smoke.
            b.link(import, "Geometry", e.emitter, "Shapes");
            e.emitter->simple_smoke_rate = 0;
        });
        ASSERT_FALSE(HasFatalFailure());
        const std::string out = app.tmp / ("out_" + std::string(name));
        const pyr_test::Child_Result r = app.run({"--export-image", out, project}, std::string(name) + ".txt");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(lines_with(r.output, "Import: ", {"loaded 1 mesh (8 triangles)"}), 1u) << r.output;
        const std::string picture = out + "/ExportImage_0/output_00000.png";
        ASSERT_TRUE(png_ok(picture)) << r.output;
        fs::copy_file(picture, PYR_SOURCE_ROOT "/build/test-artifacts/commandline_abc_" + std::string(name) + ".png",
                      fs::copy_options::overwrite_existing);
        shown[name] = picture_rgb(picture);
    }
    // The wedge covers a good part of the picture, and pointing the other
    // way it covers other pixels.
    const size_t moved = pixels_apart(shown["wedge"], shown["wedge_pointing_back"], 8);
    EXPECT_GT(moved, 32u * 24 / 20);
    EXPECT_LE(pixels_apart(shown["mirrored_wedge"], shown["wedge_pointing_back"], 8), moved / 20);
    EXPECT_GT(pixels_apart(shown["mirrored_wedge"], shown["wedge"], 8), moved / 2);
}

// Luminance EXR backplates, as OpenEXR's RGBA interface writes them, show
// the colours that interface reads from them: each plate of luminance
// (grey), luminance with alpha and luminance-chroma gives the picture a
// plate of red, green, blue and alpha holding what the interface reads
// gives, pixel for pixel. A plate of pixels twice as wide as tall is shown
// twice as wide; a deep file is refused as what it holds and the export
// goes on. The plates are the frames of one animated backplate, no smoke
// before them.
TEST(CommandLineRefusals, LuminanceExrBackplatesShowWhatOpenExrShows) {
    Installed app;
    constexpr int w = 32, h = 24;
    const std::vector<Imf::Rgba> colours = exr_fixtures::colourful(w, h);
    const auto plate = [&](int frame) { return std::string(app.tmp / fmt::format("plate_{:04d}.exr", frame)); };
    // Frames 2k: a luminance plate; 2k + 1: what OpenEXR shows of it.
    const Imf::RgbaChannels luminance[] = {Imf::WRITE_Y, Imf::WRITE_YA, Imf::WRITE_YC};
    for (int k = 0; k < 3; ++k) {
        exr_fixtures::write_rgba(plate(2 * k), colours, w, h, luminance[k]);
        int rw = 0, rh = 0;
        const std::vector<Imf::Rgba> shown = exr_fixtures::read_rgba(plate(2 * k), rw, rh);
        exr_fixtures::write_rgba(plate(2 * k + 1), shown, rw, rh, Imf::WRITE_RGBA);
    }
    // Frame 6: 16 x 24 pixels twice as wide as tall, red in its first 4
    // columns, blue in the rest: shown as a 32 x 24 picture it fills the
    // frame, red in its first quarter.
    std::vector<Imf::Rgba> halves(16 * 24, Imf::Rgba(0, 0, 1, 1));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 4; ++x) halves[size_t(y) * 16 + size_t(x)] = Imf::Rgba(1, 0, 0, 1);
    exr_fixtures::write_rgba(plate(6), halves, 16, 24, Imf::WRITE_RGBA, 2.0f);
    // Frame 7: deep pixels.
    exr_fixtures::write_deep_scanline(plate(7), 8, 6);
    constexpr int frames = 8;
    const std::string project = app.tmp / "luminance.pyrel";
    main_test::write_small_project(project, frames, [&](auto&, auto& e) {
        e.camera->use_back_plate = true;
        e.camera->animated_backplate = true;
        e.camera->backplate_filename = plate(0);
        e.camera->backplate_frame_rate.value = 60;
        e.emitter->on = false;
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::string out = app.tmp / "out_luminance";
    const pyr_test::Child_Result r = app.run({"--export-image", out, project}, "luminance.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("The backplate \"" + plate(7) +
                            "\" cannot be shown: it holds deep pixels (a deep scanline part), which make no picture "
                            "to show\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(lines_with(r.output, "cannot be shown", {}), 1u) << r.output;
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    std::vector<std::string> rgb;
    for (int f = 0; f < frames; ++f) {
        const std::string picture = out + fmt::format("/ExportImage_0/output_{:05d}.png", f);
        ASSERT_TRUE(png_ok(picture)) << r.output;
        fs::copy_file(picture, PYR_SOURCE_ROOT "/build/test-artifacts/commandline_exr_luminance_" +
                                   std::to_string(f) + ".png",
                      fs::copy_options::overwrite_existing);
        rgb.push_back(picture_rgb(picture));
    }
    const char* names[] = {"luminance", "luminance-alpha", "luminance-chroma"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(pixels_apart(rgb[2 * k], rgb[2 * k + 1], 0), 0u);
        // Not an empty frame: the plate's colours change across it.
        EXPECT_GT(pixels_apart(rgb[2 * k + 1], rgb[7], 8), size_t(w * h / 2));
        size_t grey = 0;
        for (size_t i = 0; i < rgb[2 * k].size(); i += 3)
            grey += rgb[2 * k][i] == rgb[2 * k][i + 1] && rgb[2 * k][i + 1] == rgb[2 * k][i + 2];
        if (k < 2) {
            EXPECT_EQ(grey, size_t(w * h));
        } else {
            EXPECT_LT(grey, size_t(w * h / 2));
        }
    }
    // Red in the first quarter of the frame, blue in the rest (a pixel of
    // filtering at the edge between them).
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x >= 7 && x <= 8) continue;
            const size_t i = size_t(y * w + x) * 3;
            const int rr = uint8_t(rgb[6][i]), gg = uint8_t(rgb[6][i + 1]), bb = uint8_t(rgb[6][i + 2]);
            wrong += x < 8 ? !(rr >= 250 && gg <= 6 && bb <= 6) : !(bb >= 250 && gg <= 6 && rr <= 6);
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace commandline_refusals_gpu_test
}  // namespace
