// The command-line run around the export, through the real program: the
// post-export command is waited for and its output logged; a project's
// network path is read only when the run allows it; a hostile FBX file of an
// Import node fails in the reader process, not in the program; no child of
// the program outlives it, a post-export command's group not even when the
// program is killed outright.

#include "installed_program.hpp"
#include "project_fixture.hpp"
#include "qam/fbx_damage.hpp"
#include "qam/fbx_layers.hpp"
#include "qam/fbx_text_scene.hpp"
#include "qam/hostile_fbx.hpp"

#include "main/export/commandline_export.hpp"
#include "nodes/node_import.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
namespace commandline_run_gpu_test {

namespace fs = std::filesystem;
using main_test::Installed;
using main_test::lines_with;

TEST(CommandLineRun, ThePostExportCommandRunsToItsEndAndIsLogged) {
    Installed app;
    app.make_example(2, 16);
    const std::string a = app.tmp / "A", b = app.tmp / "B";
    // It writes to its output after a pause: a run that ended at once would
    // have closed that pipe, and SIGPIPE would end the command before "B".
    pyr_test::write_file(app.config_file, "[General]\nframe_limit = 0\npost_export_command = /bin/sh -c 'echo started > " +
                                                      a + "; sleep 2; echo halfway; echo finished > " + b + "'\n");
    const pyr_test::Child_Result r = app.run({"--export", app.tmp / "out", app.project}, "post_export.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(pyr_test::read_file(a), "started\n");
    EXPECT_EQ(pyr_test::read_file(b), "finished\n");
    const size_t waiting = r.output.find("Waiting up to 600 s for the post-export command /bin/sh");
    EXPECT_NE(waiting, std::string::npos) << r.output;
    const size_t line = r.output.find("Post-export command /bin/sh: halfway");
    EXPECT_NE(line, std::string::npos) << r.output;
    const size_t ended = r.output.find("Post-export command /bin/sh exited with status 0");
    EXPECT_NE(ended, std::string::npos) << r.output;
    EXPECT_LT(line, ended);
    EXPECT_NE(r.output.find("Export finished"), std::string::npos) << r.output;
}

// A loopback server that answers every connection with 404 and counts them.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                ++connections_;
                char request[4096];
                [[maybe_unused]] const ssize_t got = ::recv(c, request, sizeof request, 0);
                const char answer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                [[maybe_unused]] const ssize_t sent = ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~Listener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

class CommandLineNetwork : public main_test::Project_Test {};

// The program with `arguments`; without an export argument it ends by itself
// after a few frames.
pyr_test::Child_Result run_frames(const Installed& app, std::vector<std::string> arguments, const std::string& out) {
    arguments.insert(arguments.begin(), {app.program, "--nosplash"});
    std::vector<std::string> env = app.environment();
    env.push_back("PYRELITH_QUIT_AFTER_FRAMES=5");
    return pyr_test::run_program(arguments, env, app.tmp / out);
}

TEST_F(CommandLineNetwork, ANetworkImportPathIsReadOnlyWhereTheRunAllowsIt) {
    Listener server;
    ASSERT_GT(server.port(), 0);
    Installed app;
    app.make_example(1, 16);
    // The example with an Import node whose file is on the network.
    pyrelith::Load_Result loaded = pyrelith::load_project_from_file(ctx, app.project);
    ASSERT_TRUE(loaded.project);
    auto* import = static_cast<nodes::Node_Import*>(add(*loaded.project, "Node_Import"));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    import->filename = "http://" + host + "/model.obj";
    ASSERT_TRUE(pyrelith::dump_project(ctx, *loaded.project, app.project));
    pyrelith::delete_project(loaded.project);

    // Editor runs end by themselves after a few frames; their shut-down
    // waits for the reads in flight, so an allowed request has been made.
    const std::string out = app.tmp / "out";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string config;
        bool connects;
    };
    const Case cases[] = {
        {"a command-line run refuses", {"--export", out, app.project}, "", false},
        {"an editor run refuses", {app.project}, "", false},
        {"the flag allows", {"--allow-network", app.project}, "", true},
        {"the preference allows", {app.project}, "allow_network_paths = true\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = server.connections();
        pyr_test::write_file(app.config_file, "[General]\nframe_limit = 0\n" + c.config);
        const pyr_test::Child_Result r = run_frames(app, c.arguments, "network.txt");
        const std::string refusal = "reading from the network host \"" + host + "\" is not allowed";
        EXPECT_EQ(r.output.find(refusal) != std::string::npos, !c.connects) << r.output;
        EXPECT_EQ(server.connections() > before, c.connects) << r.output;
    }
}

// An Import node's hostile FBX file (read in one process it takes gigabytes)
// is read by a copy of the program under limits: its read fails with the
// reason logged, and the run ends normally, as an export that failed for
// that reason. The import is the emitter's shape, so the export waits for
// its outcome however slow the machine.
TEST_F(CommandLineNetwork, AHostileFbxFileFailsItsImportAndTheRunSaysWhy) {
    Installed app;
    app.make_example(1, 16);
    const std::string text = fbx_test::hostile_animated_cube();
    ASSERT_FALSE(text.empty());
    const std::string hostile = app.tmp / "hostile.fbx";
    pyr_test::write_file(hostile, text);
    const std::string project = app.tmp / "hostile.pyrel";
    main_test::write_import_project(project, hostile);
    ASSERT_FALSE(HasFatalFailure());

    const pyr_test::Child_Result r = app.run({"--export", app.tmp / "out", project}, "hostile.txt");
    EXPECT_EQ(r.status, pyrelith::exit_export_failed) << r.output;
    EXPECT_NE(r.output.find("Spawning: [\"/proc/self/exe\", \"--fbx-reader\""), std::string::npos) << r.output;
    // The import's message says what the log says: the memory limit.
    EXPECT_NE(r.output.find("FBX reader: reading the file needs more than"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("hostile.fbx\": could not be read: it needs more memory than an import may use"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("The export failed: Cannot Export: The Import node \"Import\" could not load its file"),
              std::string::npos)
        << r.output;
}

// An Import node's binary FBX file whose mesh "Hull" the reader would lose
// is refused, naming the geometry and why: in the log, on the Import node
// (its message, which the refusal quotes) and in the run's exit message,
// with status 4. The files are tests/qam/data/box_and_hull.fbx (a triangle
// "Box" and a 960-triangle mesh "Hull" as the program's FBX writer writes
// them; `box_and_hull` of fbx_process_test.cpp makes the same file) changed
// byte-wise: bytes changed inside the compressed vertices, the vertices
// retyped, an index count whose size wraps 32 bits, a bool array and 70
// nested nodes ahead of damaged vertices, and vertices that announce 3 GiB
// (past the reader's memory, refused before anything is inflated). The
// file with its vertices compressed intact exports.
TEST_F(CommandLineNetwork, AnFbxMeshTheReaderWouldLoseIsNamedInTheLogOnTheNodeAndInTheExitMessage) {
    Installed app;
    app.make_example(1, 16);
    const std::string written = pyr_test::read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx");
    const fbx_test::Damaged_Fixture f = fbx_test::damage_array(written, "Vertices");
    ASSERT_FALSE(f.damaged.empty());
    const std::optional<fbx_test::Fbx_File> damaged = fbx_test::parse_fbx(f.damaged);
    const std::optional<fbx_test::Fbx_File> unchanged = fbx_test::parse_fbx(written);
    ASSERT_TRUE(damaged && unchanged);
    const auto edited = [](fbx_test::Fbx_File file, const std::function<void(fbx_test::Fbx_File&)>& edit) {
        edit(file);
        return fbx_test::write_fbx(file);
    };
    const auto hull_array = [](fbx_test::Fbx_File& file, const char* name) -> std::string& {
        return fbx_test::child_named(fbx_test::geometry_of(file, "Hull")->children, name)->properties[0];
    };
    const std::string retyped = edited(*unchanged, [&](auto& file) { hull_array(file, "Vertices")[0] = 'l'; });
    const std::string wrapped = edited(*unchanged, [&](auto& file) {
        // 2^30 indices: 4 GiB, which a 32-bit count of bytes reads as 0.
        const std::string empty_stream("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
        hull_array(file, "PolygonVertexIndex") = fbx_test::array_property('i', 1u << 30, 1, empty_stream);
    });
    const std::string hidden = edited(*damaged, [](auto& file) {
        fbx_test::Fbx_Node nest{"Nest", {fbx_test::int_property(0)}, {}};
        fbx_test::Fbx_Node* at = &nest;
        for (int32_t k = 1; k < 70; ++k)
            at = &at->children.emplace_back(fbx_test::Fbx_Node{"Nest", {fbx_test::int_property(k)}, {}});
        file.top.insert(file.top.begin(), std::move(nest));
        file.top.insert(file.top.begin(),
                        fbx_test::Fbx_Node{"Flags", {fbx_test::array_property('c', 2, 0, std::string("\1\0", 2))}, {}});
    });
    constexpr uint32_t three_gib = 402653184;  // doubles
    const std::string bomb = edited(*unchanged, [&](auto& file) {
        hull_array(file, "Vertices") =
            fbx_test::array_property('d', three_gib, 1, fbx_test::zeros_stream(three_gib * 8ull));
    });

    const std::string damaged_words =
        "could not be read: the file is damaged: Geometry of Model \"Hull\" cannot be read: ";
    const std::string memory_words =
        "could not be read: it needs more memory than an import may use: Geometry of Model \"Hull\" cannot be read: ";
    struct Case {
        const char* what;
        const std::string* bytes;
        std::string words;  // on the node and in the exit message, after the file's name
        std::string lost;   // the reason, also in the reader's log line
    };
    const Case cases[] = {
        {"sound", &f.sound, "", ""},
        {"damaged", &f.damaged, damaged_words, "its compressed array \"Vertices\" is damaged (incorrect data check)"},
        {"retyped", &retyped, damaged_words, "the reader dropped it (FBX-Parser (TOK_KEY, offset 0x"},
        {"wrapped", &wrapped, damaged_words,
         "its array \"PolygonVertexIndex\" announces 1073741824 values (4096 MiB), more than the reader can hold"},
        {"hidden", &hidden, damaged_words, "its compressed array \"Vertices\" is damaged (incorrect data check)"},
        {"bomb", &bomb, memory_words, "its array \"Vertices\" announces 402653184 values (3072 MiB), more than the "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = app.tmp / (std::string(c.what) + ".fbx");
        pyr_test::write_file(file, *c.bytes);
        const std::string project = app.tmp / (std::string(c.what) + ".pyrel");
        main_test::write_import_project(project, file);
        ASSERT_FALSE(HasFatalFailure());
        const pyr_test::Child_Result r = app.run({"--export", app.tmp / "out", project}, std::string(c.what) + ".txt");
        EXPECT_EQ(r.status, c.words.empty() ? 0 : pyrelith::exit_export_failed) << r.output;
        if (c.words.empty()) continue;
        // The line of the output that starts with `start` holds `part`.
        const auto line_has = [&](const std::string& start, const std::string& part) {
            const size_t at = r.output.find(start);
            return at != std::string::npos &&
                   r.output.substr(at, r.output.find('\n', at) - at).find(part) != std::string::npos;
        };
        EXPECT_TRUE(line_has("FBX reader: Geometry of Model \"Hull\" cannot be read: ", c.lost)) << r.output;
        EXPECT_TRUE(line_has("Import: \"" + file + "\": " + c.words, c.lost)) << r.output;
        EXPECT_TRUE(line_has("The export failed: Cannot Export: The Import node \"Import\" could not load its file: \"" +
                                 file + "\": " + c.words,
                             c.lost))
            << r.output;
    }
}

// An Import node's file is read by what it holds: a text FBX and an OBJ
// named in capitals load, and so does a binary FBX named as OBJ. Every
// geometry of a model is accounted for by itself: beside a geometry of three
// materials (three meshes) or one linked to its model twice, a geometry the
// reader drops is named with why, in the log, on the node and in the exit
// message (status 4), and the geometry that was read is not; the same files
// with that geometry intact load every mesh. The FBX files are made from
// tests/qam/data (fbx_damage.hpp, hostile_fbx.hpp).
TEST_F(CommandLineNetwork, AModelFileIsReadByWhatItHoldsAndEveryGeometryIsAccountedFor) {
    Installed app;
    app.make_example(1, 16);
    const std::string box_and_hull = pyr_test::read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx");
    using Pair = fbx_test::Geometry_Pair;
    using Box = Pair::Box;
    const std::string cube_obj = "# a cube\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                                 "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    const std::string dropped = "Geometry \"Box\" cannot be read: the reader dropped it (FBX-Parser (TOK_KEY, offset 0x";
    struct Case {
        const char* file;
        std::string bytes;
        size_t meshes;       // when it loads: as the log counts them
        std::string reason;  // when it is refused: after `dropped`
    };
    const Case cases[] = {
        {"cube.FBX", fbx_test::animated_cube(), 1, ""},
        {"cube.OBJ", cube_obj, 1, ""},
        {"box_and_hull.obj", box_and_hull, 2, ""},
        {"three.fbx", fbx_test::geometry_pair(box_and_hull, {3, false, Box::Intact}), 4, ""},
        {"twice.fbx", fbx_test::geometry_pair(box_and_hull, {1, true, Box::Intact}), 2, ""},
        {"three_lost.fbx", fbx_test::geometry_pair(box_and_hull, {3, false, Box::Integer_Vertices}), 0,
         ") expected float or double array (binary))"},
        {"twice_lost.fbx", fbx_test::geometry_pair(box_and_hull, {1, true, Box::Integer_Vertices}), 0,
         ") expected float or double array (binary))"},
        {"three_real.fbx", fbx_test::geometry_pair(box_and_hull, {3, false, Box::Real_Indices}), 0,
         ") expected int array (binary))"},
        {"one_lost.fbx", fbx_test::geometry_pair(box_and_hull, {1, false, Box::Integer_Vertices}), 0,
         ") expected float or double array (binary))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(c.bytes.empty());
        const std::string file = app.tmp / c.file;
        pyr_test::write_file(file, c.bytes);
        const std::string project = app.tmp / (std::string(c.file) + ".pyrel");
        main_test::write_import_project(project, file);
        ASSERT_FALSE(HasFatalFailure());
        const pyr_test::Child_Result r =
            app.run({"--export-vdb", app.tmp / "out", project}, std::string(c.file) + ".txt");
        EXPECT_EQ(r.status, c.reason.empty() ? 0 : pyrelith::exit_export_failed) << r.output;
        if (c.reason.empty()) {
            EXPECT_EQ(r.output.find("cannot be read"), std::string::npos) << r.output;
            const std::string meshes = " " + std::to_string(c.meshes) + " mesh";
            EXPECT_EQ(lines_with(r.output, "Import: \"" + file + "\": loaded ", {meshes}), 1u) << r.output;
            continue;
        }
        EXPECT_EQ(lines_with(r.output, "FBX reader: " + dropped, {c.reason}), 1u) << r.output;
        const std::string words = "\"" + file + "\": could not be read: the file is damaged: " + dropped;
        EXPECT_EQ(lines_with(r.output, "Import: " + words, {c.reason}), 1u) << r.output;
        // On standard error and in the log.
        EXPECT_GE(lines_with(r.output,
                             "The export failed: Cannot Export: The Import node \"Import\" could not load its file: " +
                                 words,
                             {c.reason}),
                  1u)
            << r.output;
        EXPECT_EQ(r.output.find("Geometry \"Hull\""), std::string::npos) << "the geometry read is not named";
    }
}

// An Import node's text FBX mesh (a 24 x 24 grid of quads, 20 KB) whose
// material layer holds an index per control point ("ByVertice") or per
// polygon corner ("ByPolygonVertex") loads whole through the reader process:
// such a list is no index per polygon, so the file is read without its
// material assignments, which a warning says. A normal layer mapped by
// control point through an index list longer than the points is refused
// naming the layer. Nothing is said as a crash, as memory or as a file cut
// short.
TEST_F(CommandLineNetwork, AnFbxLayerTheReaderCannotSplitByLoadsOrIsRefusedWithWhy) {
    Installed app;
    app.make_example(1, 16);
    const fbx_test::Grid_Size grid{24, 24};
    fbx_test::Layer_Element overlong{"LayerElementNormal", "ByVertice", "IndexToDirect", "Normals", {}, "NormalsIndex",
                                     {}};
    for (int i = 0; i < grid.corners(); ++i) {
        overlong.data.insert(overlong.data.end(), {0.0, 0.0, 1.0});
        overlong.indices.push_back(i);
    }
    const std::string refused = fmt::format(
        "could not be read: the file is damaged: Geometry \"Grid\" cannot be read: its layer element "
        "\"LayerElementNormal\" maps by control point, but its \"NormalsIndex\" holds {} indices for its {} "
        "control points (MALFORMED)",
        grid.corners(), grid.points());
    struct Case {
        const char* file;
        fbx_test::Layer_Element layer;
        std::string words;  // after the file's name
    };
    const Case cases[] = {
        {"by_control_point.fbx", fbx_test::material_layer("ByVertice", "IndexToDirect", grid.points()),
         "loaded 1 mesh (1152 triangles)"},
        {"by_corner.fbx", fbx_test::material_layer("ByPolygonVertex", "IndexToDirect", grid.corners()),
         "loaded 1 mesh (1152 triangles)"},
        {"overlong_normal_index.fbx", overlong, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = app.tmp / c.file;
        pyr_test::write_file(file, fbx_test::grid_fbx(grid, {c.layer}));
        const std::string project = app.tmp / (std::string(c.file) + ".pyrel");
        main_test::write_import_project(project, file);
        ASSERT_FALSE(HasFatalFailure());
        const pyr_test::Child_Result r =
            app.run({"--export-vdb", app.tmp / "out", project}, std::string(c.file) + ".txt");
        const bool loads = c.words.starts_with("loaded");
        EXPECT_EQ(r.status, loads ? 0 : pyrelith::exit_export_failed) << r.output;
        EXPECT_EQ(lines_with(r.output, "Import: \"" + file + "\": " + c.words, {}), 1u) << r.output;
        if (loads) {
            EXPECT_EQ(lines_with(r.output, "FBX reader: Geometry \"Grid\": its material layer (\"" + c.layer.mapping,
                                 {"the file is read without its material assignments"}),
                      1u)
                << r.output;
        }
        for (const char* never : {"crashed", "more memory", "cut short", "no answer"})
            EXPECT_EQ(r.output.find(never), std::string::npos) << never << "\n" << r.output;
    }
}

// Geometries whose names coincide are each accounted for by what they must
// give. In a scene of three geometries (three materials on the model
// TriMat, one placed on InstA and InstB, one on Plain: six meshes, made
// from tests/qam/data by fbx_damage.hpp), a geometry the reader drops is
// named with the reader's reason, in the log, on the node and in the exit
// message (status 4), whether the names are the geometries' own, the same,
// one like a model's, or none with both on one model (then by where its
// record lies); the intact one is not named. The sound scenes load six.
TEST_F(CommandLineNetwork, GeometriesNamedAlikeAreEachAccountedForByWhatTheyMustGive) {
    Installed app;
    app.make_example(1, 16);
    const std::string box_and_hull = pyr_test::read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx");
    using Names = fbx_test::Three_Geometries::Names;
    using Lost = fbx_test::Three_Geometries::Lost;
    struct Case {
        const char* file;
        fbx_test::Three_Geometries scene;
        std::string lost;  // when it is refused: the geometry named ("@" for where its record lies)
        std::string kept;  // and the one not named
    };
    const Case cases[] = {
        {"sound.fbx", {Names::Own, Lost::None}, "", ""},
        {"sound_together.fbx", {Names::Unnamed_Together, Lost::None}, "", ""},
        {"same.fbx", {Names::Same, Lost::Plain}, "Geometry \"Same\" @", "@"},
        {"like_a_model.fbx", {Names::Like_A_Model, Lost::Plain}, "Geometry \"TriMat\"", "Geometry of Model"},
        {"together.fbx", {Names::Unnamed_Together, Lost::Plain}, "Geometry of Model \"TriMat\" @", "@"},
        {"together_three.fbx", {Names::Unnamed_Together, Lost::Three_Materials}, "Geometry of Model \"TriMat\" @",
         "@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fbx_test::Three_Geometries_File made = fbx_test::three_geometries(box_and_hull, c.scene);
        ASSERT_FALSE(made.bytes.empty());
        const std::string file = app.tmp / c.file;
        pyr_test::write_file(file, made.bytes);
        const std::string project = app.tmp / (std::string(c.file) + ".pyrel");
        main_test::write_import_project(project, file);
        ASSERT_FALSE(HasFatalFailure());
        const pyr_test::Child_Result r =
            app.run({"--export-vdb", app.tmp / "out", project}, std::string(c.file) + ".txt");
        if (c.lost.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.find("cannot be read"), std::string::npos) << r.output;
            EXPECT_EQ(lines_with(r.output, "Import: \"" + file + "\": loaded ", {" 6 meshes (963 triangles)"}), 1u)
                << r.output;
            continue;
        }
        EXPECT_EQ(r.status, pyrelith::exit_export_failed) << r.output;
        const auto place = [](size_t at) { return fmt::format("(at offset {:#x})", at); };
        const bool plain = c.scene.lost == Lost::Plain;
        std::string lost = c.lost, kept = c.kept;
        if (lost.ends_with("@")) lost.replace(lost.size() - 1, 1, place(plain ? made.plain_at : made.three_materials_at));
        if (kept == "@") kept = place(plain ? made.three_materials_at : made.plain_at);
        const std::string dropped = lost + " cannot be read: the reader dropped it (FBX-Parser (TOK_KEY, offset 0x";
        const std::string reason = ") expected float or double array (binary))";
        EXPECT_EQ(lines_with(r.output, "FBX reader: " + dropped, {reason}), 1u) << r.output;
        const std::string words = "\"" + file + "\": could not be read: the file is damaged: " + dropped;
        EXPECT_EQ(lines_with(r.output, "Import: " + words, {reason}), 1u) << r.output;
        EXPECT_GE(lines_with(r.output,
                             "The export failed: Cannot Export: The Import node \"Import\" could not load its file: " +
                                 words,
                             {reason}),
                  1u)
            << r.output;
        EXPECT_EQ(r.output.find(kept), std::string::npos) << "the geometry read is not named";
        EXPECT_EQ(r.output.find("without giving a reason"), std::string::npos) << r.output;
    }
}

// A geometry owes what the reader makes of it by the reader's own rules,
// so no other geometry's meshes cover for one the reader drops. Small text
// files (fbx_text_scene.hpp) beside cubes that are damaged (a polygon names
// a point the cube lacks): three materials given "ByPolygon" with "Direct"
// (split by the reader into three meshes) beside a cube of the same name,
// beside two of them, unnamed on models of one name, and unnamed on a model
// named like the cube; a line named like the cube; a geometry linked to its
// model, or its model to the root, by "OP" without a property or by a link
// kind the reader does not know; three materials beside a geometry whose
// material list the reader would misread (two differing indices for six
// quads: the file is read without material assignments, so the three
// materials make one mesh), and such a list ended by a form feed beside a
// cube of the same name in a file of CR LF lines. Each damaged file fails
// the run with
// status 4, naming each lost cube with the reader's reason, in the log, on
// the node and in the exit message, and not the geometry that was read;
// each sound twin loads every mesh that holds polygons.
TEST_F(CommandLineNetwork, GeometriesAreOwedWhatTheReaderMakesByItsOwnRules) {
    Installed app;
    app.make_example(1, 16);
    using fbx_test::Text_Geometry;
    using fbx_test::Text_Link;
    using fbx_test::Text_Scene;
    const auto cube = [](int64_t id, const std::string& name, bool three_materials = false) {
        Text_Geometry g;
        g.id = id;
        g.name = name;
        if (three_materials) {
            g.mapping = "ByPolygon";
            g.reference = "Direct";
            g.materials = {0, 0, 1, 1, 2, 2};
        }
        return g;
    };
    // Geometry n on model 100 + n, each model under the root; links as given.
    const auto scene = [](std::vector<Text_Geometry> geometries, std::vector<const char*> models,
                          Text_Link geometry_link = {"OO"}, Text_Link model_link = {"OO"}) {
        Text_Scene s;
        s.geometries = std::move(geometries);
        for (size_t k = 0; k < models.size(); ++k) {
            const int64_t id = int64_t(k) + 1;
            s.models.push_back({100 + id, models[k]});
            Text_Link m = k == 0 ? model_link : Text_Link{"OO"};
            m.from = 100 + id;
            m.to = 0;
            Text_Link g = k == 0 ? geometry_link : Text_Link{"OO"};
            g.from = id;
            g.to = 100 + id;
            s.links.push_back(m);
            s.links.push_back(g);
        }
        return s;
    };
    Text_Geometry misread = cube(3, "Other");
    misread.mapping = "ByVertex";
    misread.materials = {0, 1};
    // The same misread list ended by a form feed, which the reader takes
    // for space, in a file of CR LF lines (each of which it counts twice).
    Text_Geometry misread_same = cube(1, "Same");
    misread_same.mapping = "ByVertex";
    misread_same.materials = {0, 1};
    misread_same.list_end = "\f";
    Text_Scene crlf = scene({misread_same, cube(2, "Same")}, {"A", "B"});
    crlf.line_end = "\r\n";
    Text_Geometry line = cube(1, "Box");
    line.kind = "Line";
    line.polygons = {{0, 1, 3, 2}};
    struct Case {
        const char* file;
        Text_Scene scene;
        std::vector<int64_t> lost;       // the damaged cubes' ids
        size_t meshes;                   // what the sound twin loads
        std::vector<std::string> named;  // each lost cube's words ("@" for where its record lies)
        std::string kept;                // the geometry read, never named
    };
    const Case cases[] = {
        {"three_by_direct", scene({cube(1, "Same", true), cube(2, "Same")}, {"A", "B"}), {2}, 4,
         {"Geometry \"Same\" @"}, "@1"},
        {"three_by_direct_two_lost", scene({cube(1, "Same", true), cube(2, "Same"), cube(3, "Same")}, {"A", "B", "C"}),
         {2, 3}, 5, {"Geometry \"Same\" @", "Geometry \"Same\" @"}, "@1"},
        {"three_by_direct_unnamed", scene({cube(1, "", true), cube(2, "")}, {"M", "M"}), {2}, 4,
         {"Geometry of Model \"M\" @"}, "@1"},
        {"three_by_direct_like_a_model", scene({cube(1, "", true), cube(2, "Hull")}, {"Hull", "B"}), {2}, 4,
         {"Geometry \"Hull\""}, "Geometry of Model"},
        {"three_by_direct_beside_misread", scene({cube(1, "Same", true), cube(2, "Same"), misread}, {"A", "B", "C"}),
         {2}, 3, {"Geometry \"Same\" @"}, "@1"},
        {"misread_by_form_feed", crlf, {2}, 2, {"Geometry \"Same\" @"}, "@1"},
        {"line_like_a_mesh", scene({line, cube(2, "Box")}, {"L", "B"}), {2}, 1, {"Geometry \"Box\""}, "(at line"},
        {"geometry_by_op", scene({cube(1, ""), cube(2, "")}, {"A", "B"}, {"OP"}), {2}, 2,
         {"Geometry of Model \"B\""}, "Geometry of Model \"A\""},
        {"geometry_by_unknown_kind", scene({cube(1, ""), cube(2, "")}, {"A", "B"}, {"XY"}), {2}, 2,
         {"Geometry of Model \"B\""}, "Geometry of Model \"A\""},
        {"model_by_op", scene({cube(1, ""), cube(2, "")}, {"A", "B"}, {"OO"}, {"OP"}), {2}, 2,
         {"Geometry of Model \"B\""}, "Geometry of Model \"A\""},
        {"model_by_unknown_kind", scene({cube(1, ""), cube(2, "")}, {"A", "B"}, {"OO"}, {"XY"}), {2}, 2,
         {"Geometry of Model \"B\""}, "Geometry of Model \"A\""},
    };
    const std::string reason = ") polygon vertex index out of range)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const bool damaged : {false, true}) {
            const std::string name = std::string(c.file) + (damaged ? "_lost" : "");
            const std::string text = fbx_test::text_scene(c.scene, damaged ? c.lost : std::vector<int64_t>{});
            const std::string file = app.tmp / (name + ".fbx");
            pyr_test::write_file(file, text);
            const std::string project = app.tmp / (name + ".pyrel");
            main_test::write_import_project(project, file);
            ASSERT_FALSE(HasFatalFailure());
            const pyr_test::Child_Result r = app.run({"--export-vdb", app.tmp / "out", project}, name + ".txt");
            if (!damaged) {
                EXPECT_EQ(r.status, 0) << r.output;
                EXPECT_EQ(r.output.find("cannot be read"), std::string::npos) << r.output;
                const std::string meshes = fmt::format(" {} mesh{} (", c.meshes, c.meshes == 1 ? "" : "es");
                EXPECT_EQ(lines_with(r.output, "Import: \"" + file + "\": loaded ", {meshes}), 1u) << r.output;
                continue;
            }
            EXPECT_EQ(r.status, pyrelith::exit_export_failed) << r.output;
            const auto placed = [&](std::string words, int64_t id) {
                if (words.ends_with("@")) words.replace(words.size() - 1, 1, fmt::format("(at line {})", fbx_test::line_of(text, id)));
                if (words.starts_with("@")) words = fmt::format("(at line {})", fbx_test::line_of(text, std::stoll(words.substr(1))));
                return words;
            };
            const std::string damaged_file = "\"" + file + "\": could not be read: the file is damaged: ";
            for (size_t k = 0; k < c.named.size(); ++k) {
                const std::string dropped =
                    placed(c.named[k], c.lost[k]) + " cannot be read: the reader dropped it (FBX-DOM (TOK_KEY, line ";
                EXPECT_EQ(lines_with(r.output, "FBX reader: ", {dropped, reason}), 1u) << dropped << "\n" << r.output;
                EXPECT_EQ(lines_with(r.output, "Import: " + damaged_file, {dropped, reason}), 1u) << r.output;
                EXPECT_GE(lines_with(r.output,
                                     "The export failed: Cannot Export: The Import node \"Import\" could not load its "
                                     "file: " + damaged_file,
                                     {dropped, reason}),
                          1u)
                    << r.output;
            }
            EXPECT_EQ(r.output.find(placed(c.kept, 0)), std::string::npos) << "the geometry read is not named";
            EXPECT_EQ(r.output.find("without giving a reason"), std::string::npos) << r.output;
        }
    }
}

// An Alembic mesh is a list of triangle corners without an index list; the
// import's log counts its meshes and triangles as they are drawn: the cube
// of tests/qam/abc/abc_fixtures.py (six quads) is 1 mesh of 12 triangles.
TEST_F(CommandLineNetwork, AnAlembicImportLogsTheMeshesAndTrianglesItLoaded) {
    Installed app;
    app.make_example(1, 16);
    app.make_alembic_fixtures();
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = app.tmp / "scene.abc";
    const std::string project = app.tmp / "abc.pyrel";
    main_test::write_import_project(project, file);
    ASSERT_FALSE(HasFatalFailure());
    const pyr_test::Child_Result r = app.run({"--export-vdb", app.tmp / "out", project}, "abc.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Import: \"" + file + "\": loaded 1 mesh (12 triangles)\n"), std::string::npos)
        << r.output;
}

// A driver that lacks what the program cannot do without (here the vertex
// stage's viewport, hidden from the program's check) ends the run before
// anything is built on the GPU: a message that names it and a clean exit
// with status 4, from the command-line export and from an interactive run
// alike, never an abort; the export writes nothing.
TEST(CommandLineRun, ADriverLackingARequiredExtensionEndsTheRunWithStatusFourAndSaysWhich) {
    Installed app;
    app.make_example(1, 16);
    const std::string out = app.tmp / "out";
    struct Case {
        const char* run;
        std::vector<std::string> args, env;
    };
    const Case cases[] = {
        {"export", {"--export", out, app.project}, {}},
        {"interactive", {}, {"PYRELITH_QUIT_AFTER_FRAMES=3"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {app.program, "--nosplash"});
        std::vector<std::string> env = app.environment();
        env.push_back("PYRELITH_TEST_HIDE_GL_EXTENSION=GL_ARB_shader_viewport_layer_array");
        env.insert(env.end(), c.env.begin(), c.env.end());
        const pyr_test::Child_Result r = pyr_test::run_program(args, env, app.tmp / (std::string(c.run) + ".txt"));
        EXPECT_EQ(r.status, 4) << c.run << "\n" << r.output;
        EXPECT_NE(r.output.find("lacks what Pyrelith needs to run: GL_ARB_shader_viewport_layer_array"),
                  std::string::npos)
            << c.run << "\n" << r.output;
        EXPECT_EQ(r.output.find("Shader compilation error"), std::string::npos) << c.run << "\n" << r.output;
    }
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out)) << "the failed export wrote files";
}

// A post-export command that fails is a warning in the log; the export
// succeeded, and the run says so with status 0.
TEST(CommandLineRun, APostExportCommandThatFailsIsAWarningAndTheRunSucceeds) {
    Installed app;
    app.make_example(1, 16);
    pyr_test::write_file(app.config_file,
                         "[General]\nframe_limit = 0\npost_export_command = /bin/sh -c 'exit 3'\n");
    const pyr_test::Child_Result r = app.run({"--export", app.tmp / "out", app.project}, "failing_command.txt");
    EXPECT_EQ(r.status, 0) << r.output;
    const size_t line = r.output.find("Post-export command /bin/sh exited with status 3");
    ASSERT_NE(line, std::string::npos) << r.output;
    EXPECT_EQ(r.output.compare(r.output.rfind('\n', line) + 1, 7, "[WARN ]"), 0) << r.output;
    EXPECT_NE(r.output.find("Export finished; the post-export command /bin/sh exited with status 3"),
              std::string::npos)
        << r.output;
}

// The FBX reader the program `pid` started, once it runs; 0 when none came
// before `deadline`.
pid_t fbx_reader_of(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    do {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t child = pid_t(std::stol(name));
            const std::optional<pyr_test::Process_State> s = pyr_test::process_state(child);
            if (!s || s->parent != pid || s->state == 'Z') continue;
            if (pyr_test::read_file((e.path() / "cmdline").string()).find(std::string("--fbx-reader", 13)) != std::string::npos)
                return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

// No child of the program outlives it: the FBX reader of an import in
// flight dies with a run cancelled by SIGTERM, and is stopped when an
// editor run ends before the read does; a post-export command cancelled by
// SIGTERM goes with every process it started. The reader is held (SIGSTOP)
// once it runs, so its read is still in flight when the program ends, and let
// go (SIGCONT) once the program has ended.
// Whatever they leave running becomes this process's child (Orphan_Reaper).
TEST_F(CommandLineNetwork, NoChildOfTheProgramOutlivesIt) {
    Installed app;
    app.make_example(2, 16);
    const std::string hostile = app.tmp / "hostile.fbx";
    pyr_test::write_file(hostile, fbx_test::hostile_animated_cube());
    // The export waits for the import: the model is the emitter's shape.
    const std::string importing = app.tmp / "importing.pyrel";
    main_test::write_import_project(importing, hostile, 2);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string config;
        bool hold_reader;
        std::string wait_for;  // in the log, then SIGTERM; nothing: the run ends by itself
        int status;
        std::string logged;
    };
    const std::string out = app.tmp / "out";
    const Case cases[] = {
        {"an export cancelled while its import is read", {"--export", out, importing}, "", true,
         "Spawning: [\"/proc/self/exe\", \"--fbx-reader\"", 5, "Export cancelled"},
        {"a cancelled post-export command", {"--export", out, app.project},
         "post_export_command = /bin/sh -c 'sleep 100; echo never'\n", false,
         "Waiting up to 600 s for the post-export command /bin/sh", 5, "is stopped"},
        {"an editor run that ends while its import is read", {importing}, "", true, "", 0,
         "FBX reader: the read is no longer wanted; the reader process was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        main_test::Orphan_Reaper reaper;
        pyr_test::write_file(app.config_file, "[General]\nframe_limit = 0\n" + c.config);
        const std::string log = app.tmp / "children.txt";
        // An editor run ends by itself after a few frames.
        const pid_t pid = app.spawn(c.arguments, log,
                                    c.wait_for.empty() ? std::vector<std::string>{"PYRELITH_QUIT_AFTER_FRAMES=10"}
                                                       : std::vector<std::string>{});
        ASSERT_NE(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        pid_t reader = 0;
        if (c.hold_reader) {
            reader = fbx_reader_of(pid, deadline);
            EXPECT_NE(reader, 0) << "the reader was never seen running";
            if (reader != 0) ::kill(reader, SIGSTOP);
        }
        if (!c.wait_for.empty()) {
            while (pyr_test::read_file(log).find(c.wait_for) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::kill(pid, SIGTERM);
        }
        int status = -1;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A reader held before it asked to die with its parent finds, going
        // on, that its parent is gone.
        if (reader != 0) ::kill(reader, SIGCONT);
        const std::string output = pyr_test::read_file(log);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
        EXPECT_NE(output.find(c.logged), std::string::npos) << output;
        // A child going away takes a moment on a loaded machine; one left
        // behind is still there when the wait ends.
        std::vector<std::string> left = reaper.left_behind();
        const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!left.empty() && std::chrono::steady_clock::now() < gone_by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = reaper.left_behind();
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << output;
    }
}

// The live processes of a process group ("pid: command line").
std::vector<std::string> group_members(pid_t group) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<pyr_test::Process_State> s = pyr_test::process_state(pid_t(std::stol(name)));
        if (!s || s->group != group || s->state == 'Z') continue;
        std::string command = pyr_test::read_file((e.path() / "cmdline").string());
        std::replace(command.begin(), command.end(), '\0', ' ');
        out.push_back(name + ": " + command);
    }
    return out;
}

// The process group of the process whose command line starts with
// `program` and holds `marker`; 0 when there is none.
pid_t group_of_command(const std::string& program, const std::string& marker) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = pyr_test::read_file((e.path() / "cmdline").string());
        if (!command.starts_with(program + '\0') || command.find(marker) == std::string::npos) continue;
        if (const std::optional<pyr_test::Process_State> s = pyr_test::process_state(pid_t(std::stol(name))))
            return s->group;
    }
    return 0;
}

// Starts an export of `app` whose post-export command is a shell that
// sleeps 100 s before writing `never`, with its log in `log`, and waits until
// the shell and its sleep both run in the command's group. The program's pid
// and that group (0 when it never came).
struct Sleeping_Command {
    pid_t pid = 0, group = 0;
};
Sleeping_Command start_sleeping_command(Installed& app, const std::string& never, const std::string& log) {
    pyr_test::write_file(app.config_file, "[General]\nframe_limit = 0\npost_export_command = /bin/sh -c 'sleep 100; echo "
                                          "never > " + never + "'\n");
    Sleeping_Command c;
    c.pid = app.spawn({"--export", app.tmp / "out", app.project}, log);
    if (c.pid == 0) return c;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < deadline) {
        c.group = group_of_command("/bin/sh", never);
        if (c.group != 0 && group_members(c.group).size() >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return c;
}

// What is left of a post-export command's group once it should have ended:
// its processes still running and, once the program itself has ended
// (`program_ended`), every other process it started that this process
// inherited. Waits until both are empty, at most 30 s (the wait only bounds
// a failure, with room for a loaded machine), reaping what ends meanwhile.
struct Remains {
    std::vector<std::string> alive, left;
};
Remains wait_for_group_to_end(pid_t group, main_test::Orphan_Reaper& reaper, bool program_ended) {
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Remains r;
    for (;;) {
        r.left = reaper.left_behind();
        if (!program_ended) r.left.clear();  // the program itself is still among them
        r.alive = group_members(group);
        if ((r.alive.empty() && r.left.empty()) || std::chrono::steady_clock::now() >= by) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A program killed outright (SIGKILL) while it waits for its post-export
// command takes the command's whole process group with it: the shell and
// the sleep it started are gone, reaped, and nothing the program started is
// left running (orphans would come to this process, Orphan_Reaper).
TEST(CommandLineRun, APostExportCommandsGroupEndsWhenTheProgramIsKilled) {
    main_test::Orphan_Reaper reaper;
    Installed app;
    app.make_example(1, 16);
    // The marker is this run's own file, so the shell found is this test's.
    const std::string never = app.tmp / "never";
    const std::string log = app.tmp / "killed.txt";
    const auto [pid, group] = start_sleeping_command(app, never, log);
    ASSERT_NE(pid, 0);
    ASSERT_NE(group, 0) << pyr_test::read_file(log);
    EXPECT_EQ(group_members(group).size(), 2u) << fmt::format("{}", fmt::join(group_members(group), "\n"));
    EXPECT_NE(group, pid) << "a group of its own";

    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // Awaited on state: the supervisor sees its parent die, ends the group
    // and reaps it, then ends itself.
    const Remains remains = wait_for_group_to_end(group, reaper, true);
    EXPECT_EQ(remains.alive, std::vector<std::string>{}) << pyr_test::read_file(log);
    EXPECT_EQ(remains.left, std::vector<std::string>{}) << pyr_test::read_file(log);
    EXPECT_FALSE(fs::exists(never));
}

// The supervisor of the program's post-export command (its child that runs
// "--supervise-group"), once it runs; 0 when none came before `deadline`.
pid_t supervisor_of(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    do {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t child = pid_t(std::stol(name));
            const std::optional<pyr_test::Process_State> s = pyr_test::process_state(child);
            if (!s || s->parent != pid || s->state == 'Z') continue;
            if (pyr_test::read_file((e.path() / "cmdline").string()).find("--supervise-group") != std::string::npos)
                return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

// The supervisor alone killed outright while the command runs: the program
// ends the command's group itself, at once, and neither the log nor the
// run's message calls the command's end a success or an exit of its own.
// The files were all written, so the run's status stays the export's.
TEST(CommandLineRun, APostExportCommandsGroupEndsWhenItsSupervisorIsKilled) {
    main_test::Orphan_Reaper reaper;
    Installed app;
    app.make_example(1, 16);
    const std::string never = app.tmp / "never";
    const std::string log = app.tmp / "supervisor.txt";
    const auto [pid, group] = start_sleeping_command(app, never, log);
    ASSERT_NE(pid, 0);
    ASSERT_NE(group, 0) << pyr_test::read_file(log);
    const pid_t supervisor = supervisor_of(pid, std::chrono::steady_clock::now() + std::chrono::seconds(240));
    ASSERT_NE(supervisor, 0) << pyr_test::read_file(log);
    ASSERT_NE(supervisor, group) << "the command leads a group of its own";

    ::kill(supervisor, SIGKILL);
    // Soon after the supervisor's death nothing of the group runs: ended by
    // the program, not by its own end 100 s on. The group's processes come
    // to this process once their supervisor is gone, and are reaped here.
    const Remains remains = wait_for_group_to_end(group, reaper, false);
    EXPECT_EQ(remains.alive, std::vector<std::string>{}) << "the group outlived its supervisor\n"
                                                         << pyr_test::read_file(log);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string output = pyr_test::read_file(log);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    const std::string killed = fmt::format("Post-export command /bin/sh was killed: its supervisor ended "
                                           "unexpectedly (signal 9), so its process group {} was ended",
                                           group);
    const size_t line = output.find(killed);
    ASSERT_NE(line, std::string::npos) << output;
    EXPECT_EQ(output.compare(output.rfind('\n', line) + 1, 7, "[WARN ]"), 0) << output;
    EXPECT_EQ(output.find("exited with status 9"), std::string::npos) << output;
    EXPECT_NE(output.find("Export finished; the post-export command /bin/sh was killed"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(never));
}

}  // namespace commandline_run_gpu_test
}  // namespace
