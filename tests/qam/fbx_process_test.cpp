// FBX files read in a child process: the scene's byte form, the same scene
// as a read in this process, a hostile file (hostile_fbx.hpp) stopped by
// the limits, and readers that crash, hang, babble or flood, each failing
// its read while this process runs on.

#include "fixture.hpp"
#include "support/processes.hpp"

#include "fbx_damage.hpp"
#include "fbx_layers.hpp"
#include "fbx_text_scene.hpp"
#include "hostile_fbx.hpp"
#include "qam/fbx_process.hpp"
#include "qam/format_fbx.hpp"
#include "qio/process.hpp"
#include "support/log_capture.hpp"

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <functional>
#include <thread>

namespace {
namespace fbx_process_test {

using namespace qam_test;
using Clock = std::chrono::steady_clock;

constexpr uint64_t MiB = uint64_t(1) << 20;

using fbx_test::animated_cube;

std::string hostile_cube() {
    std::string text = fbx_test::hostile_animated_cube();
    EXPECT_FALSE(text.empty());
    return text;
}

std::span<const uint8_t> bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void fill_scene(qam::FBX_Scene& s) {
    s.system_unit = 3;
    qam::FBX_Model& model = s.models.emplace_back();
    qam::FBX_Mesh& mesh = model.meshes.emplace_back();
    mesh.name = "Mesh";
    mesh.material = "Steel";
    mesh.global_transform = {{1, 2, 3, 0}, {0, 0, 0.5f, 0.8f}, {2, 2, 2, 0}};
    mesh.elements = {0, 1, 2};
    mesh.skinned = 1;
    mesh.vertices = std::make_unique<qam::FBX_Vertices>();
    mesh.vertices->positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    mesh.vertices->normals = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    mesh.vertices->uv_channels[2] = {{0, 0}, {1, 0}, {0, 1}};
    mesh.vertices->blend_weights = {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}};
    mesh.vertices->blend_indices = {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}};
    mesh.keyframe_animations.push_back({{{{1, 0, 0, 0}, {}, {1, 1, 1, 0}}, {{2, 0, 0, 0}, {}, {1, 1, 1, 0}}}, 7});
    qam::FBX_Vertex_Animation& morph = mesh.vertex_animations.emplace_back();
    morph.id = 7;
    morph.frames.emplace_back().positions = {{0, 0, 1, 1}};
    model.meshes.emplace_back().name = "no vertices";
    model.skeleton = std::make_unique<qam::FBX_Skeleton>();
    model.skeleton->bones.push_back({"root", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}, {}, -1});
    model.skeleton->bones.push_back({"arm", {}, {{0, 1, 0, 0}, {}, {1, 1, 1, 0}}, 0});
    model.skeleton->animations.push_back({{{}, {}}, 7});
    s.lights.push_back({"Sun", {{}, {0, 0, 1, 0}, {1, 1, 1, 0}}, 1, {1, 0.9f, 0.8f, 0}, 3, 0.1f, 0.2f, {}});
    s.cameras.push_back({"Cam", {36, 24}, 0.8f, 0.1f, 1000, {{0, -5, 1, 0}, {}, {1, 1, 1, 0}}, {{{{}}, 7}}});
    s.animations.push_back({"Take", 24, 11, {0, 0.4f}, 0.4f});
}

TEST(FbxByteForm, EveryPartOfASceneTravelsAndDamagedBytesAreRefused) {
    qam::FBX_Scene scene;
    fill_scene(scene);
    const std::vector<uint8_t> bytes = qam::encode_fbx_scene(scene);
    const std::unique_ptr<qam::FBX_Scene> back = qam::decode_fbx_scene(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(qam::encode_fbx_scene(*back), bytes);
    EXPECT_EQ(back->system_unit, 3);
    ASSERT_EQ(back->models.size(), 1u);
    const qam::FBX_Mesh& mesh = back->models[0].meshes[0];
    EXPECT_EQ(mesh.material, "Steel");
    ASSERT_TRUE(mesh.vertices);
    EXPECT_EQ(mesh.vertices->uv_channels[2], scene.models[0].meshes[0].vertices->uv_channels[2]);
    EXPECT_EQ(mesh.vertices->blend_indices, scene.models[0].meshes[0].vertices->blend_indices);
    EXPECT_EQ(mesh.vertex_animations[0].frames[0].positions[0], (qam::FBX_Vector{0, 0, 1, 1}));
    EXPECT_FALSE(back->models[0].meshes[1].vertices);
    ASSERT_TRUE(back->models[0].skeleton);
    EXPECT_EQ(back->models[0].skeleton->bones[1].parent, 0);
    EXPECT_EQ(back->models[0].skeleton->bones[0].inv_bind_pose[13], 5);
    EXPECT_EQ(back->lights[0].outer_angle, 0.2f);
    EXPECT_EQ(back->cameras[0].film_dimensions[1], 24);
    EXPECT_EQ(back->animations[0].frame_count, 11);

    // Every shorter piece and anything after the scene are refused, and a
    // count far beyond the bytes allocates nothing.
    for (size_t n = 0; n < bytes.size(); ++n)
        ASSERT_FALSE(qam::decode_fbx_scene(std::span(bytes).first(n))) << n;
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(qam::decode_fbx_scene(longer));
    std::vector<uint8_t> huge = bytes;
    std::fill(huge.begin(), huge.begin() + 8, uint8_t(0xff));  // the model count
    EXPECT_FALSE(qam::decode_fbx_scene(huge));
}

class FbxChild : public Assets {
protected:
    void SetUp() override {
        Assets::SetUp();
        files.process_provider = &qio::PROCESS_PROVIDER_POSIX;
        ctx.fbx_reader = {PYR_FBX_READER_CHILD};
    }
    // The status of a read through the "FBX" reader entry.
    qam::Status status_through_entry(const std::string& file) {
        qam::Resource* r = qam::read_file(ctx, put(file), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT);
        qam::read_as<qam::FBX_Scene>(r);
        const qam::Status s = qam::status(r);
        qam::dispose(r);
        return s;
    }
    // The scene read through the "FBX" reader entry, as bytes; empty when
    // the read failed.
    std::vector<uint8_t> read_through_entry(const std::string& file) {
        qam::Resource* r = qam::read_file(ctx, put(file), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT);
        const auto* scene = qam::read_as<qam::FBX_Scene>(r);
        std::vector<uint8_t> out = scene ? qam::encode_fbx_scene(*scene) : std::vector<uint8_t>();
        qam::dispose(r);
        return out;
    }
    std::string put(const std::string& bytes) {
        write_file(path("scene.fbx"), bytes);
        return path("scene.fbx");
    }
};

TEST_F(FbxChild, TheChildReadsTheSceneThisProcessReads) {
    const std::vector<uint8_t> in_child = read_through_entry(animated_cube());
    ASSERT_FALSE(in_child.empty());
    ctx.fbx_reader.clear();
    const std::vector<uint8_t> here = read_through_entry(animated_cube());
    EXPECT_EQ(in_child, here);
    const std::unique_ptr<qam::FBX_Scene> scene = qam::decode_fbx_scene(in_child);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->animations.size(), 1u);
    EXPECT_EQ(scene->animations[0].frame_count, 11);  // keys at frames 0, 5 and 10
    ASSERT_EQ(scene->models.size(), 1u);
    ASSERT_EQ(scene->models[0].meshes.size(), 1u);
    EXPECT_EQ(scene->models[0].meshes[0].elements.size(), 36u);
}

TEST_F(FbxChild, AHostileFileFailsWithinItsLimits) {
    ctx.fbx_reader_memory_bytes = 256 * MiB;
    ctx.fbx_reader_seconds = 30;
    pyr_test::Log_Capture log;
    const std::string file = hostile_cube();
    const auto start = Clock::now();
    EXPECT_EQ(qam::read_fbx_in_child(ctx, bytes_of(file), FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT), nullptr);
    if (sanitized) {
        // No memory limit: the time limit stops the reader.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(45));
        EXPECT_TRUE(log.has("FBX reader: Out of memory") || log.has("needs more than 256 MiB") ||
                    log.has("took longer than 30 s"))
            << (log.lines.empty() ? "" : log.lines.back());
    } else {
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
        EXPECT_TRUE(log.has("FBX reader: Out of memory") || log.has("needs more than 256 MiB"))
            << (log.lines.empty() ? "" : log.lines.back());
    }
    // And through the entry, on a worker: the read fails, nothing else.
    EXPECT_TRUE(read_through_entry(file).empty());
}

// What a reader sends once it runs as one: its "started" record.
const std::string started = "printf '\\004\\000\\000\\000\\000'; ";

// How a reader ended is said as what it was: a crash (any signal, the
// assertion's words after it), a kill, an exit with a status that is no
// answer, a time limit, an answer past the memory limit. None of them says
// the file is damaged: the file may be sound.
TEST_F(FbxChild, ReadersThatCrashHangBabbleOrFloodFailTheirRead) {
    struct Case {
        const char* what;
        std::string script;
        uint64_t memory, seconds;
        const char* logged;
        qam::Status status;  // of the read, which the import's message names
        std::string words;   // the read's own words, which the import shows
    };
    const std::string crashed = "the FBX reader crashed on this file (signal ";
    const std::string no_answer = "the FBX reader gave no answer for this file: it ended with status ";
    const Case cases[] = {
        {"abort", started + "kill -ABRT $$", 0, 0, "crashed on this file (signal 6)", qam::Status::UNSUPPORTED,
         crashed + "6)"},
        {"assertion", started + "echo 'reader.cpp:12: Assertion count > 0 failed.' >&2; kill -ABRT $$", 0, 0,
         "crashed on this file (signal 6): reader.cpp:12: Assertion count > 0 failed.", qam::Status::UNSUPPORTED,
         crashed + "6): reader.cpp:12: Assertion count > 0 failed."},
        {"stack overflow", started + "kill -SEGV $$", 0, 0, "crashed on this file (signal 11)",
         qam::Status::UNSUPPORTED, crashed + "11)"},
        // The number of the exit status the reader gives when memory ran out.
        {"quit", started + "kill -QUIT $$", 0, 0, "crashed on this file (signal 3)", qam::Status::UNSUPPORTED,
         crashed + "3)"},
        {"killed", started + "kill -KILL $$", 0, 0, "was killed while reading this file (signal 9)",
         qam::Status::UNSUPPORTED, "the FBX reader was killed while reading this file (signal 9)"},
        // The number of SIGSEGV as an exit status is no crash.
        {"exits 11", started + "exit 11", 0, 0, "gave no answer for this file: it ended with status 11",
         qam::Status::UNSUPPORTED, no_answer + "11"},
        {"hangs", "exec sleep 60", 0, 1, "took longer than 1 s", qam::Status::TIMED_OUT, ""},
        {"out of processor time", "kill -XCPU $$", 0, 1, "ran out of its 1 s of processor time",
         qam::Status::TIMED_OUT, ""},
        {"babbles", started + "head -c 3000 /dev/urandom", 0, 0, "gave no answer for this file",
         qam::Status::UNSUPPORTED, no_answer + "0"},
        {"floods", "exec cat /dev/zero", MiB, 30, "answered with more than 1 MiB", qam::Status::OUT_OF_MEMORY, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No core file of the crashes.
        ctx.fbx_reader = {"/bin/sh", "-c", "ulimit -c 0; " + c.script};
        ctx.fbx_reader_memory_bytes = c.memory;
        ctx.fbx_reader_seconds = c.seconds;
        pyr_test::Log_Capture log;
        const auto start = Clock::now();
        EXPECT_EQ(qam::read_fbx_in_child(ctx, bytes_of(animated_cube()), FBX_IMPORT_ALL), nullptr);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
        EXPECT_TRUE(log.has(c.logged)) << (log.lines.empty() ? "" : log.lines.back());
        qam::Resource* r = qam::read_file(ctx, put(animated_cube()), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT);
        EXPECT_EQ(qam::read_as<qam::FBX_Scene>(r), nullptr);
        EXPECT_EQ(qam::status(r), c.status);
        EXPECT_EQ(qam::read_failure(r), c.words);
        qam::dispose(r);
        EXPECT_FALSE(log.has("damaged")) << (log.lines.empty() ? "" : log.lines.back());
    }
}

// Every layer kind a file carries (materials, normals, UVs, colours,
// tangents, binormals), in
// every mapping and reference kind, with a list as long as the grid's
// points (or one more), its polygon corners, its polygons or of one element,
// comes back through the reader process whole (the grid's 24 triangles,
// every attribute stream as long as its positions) or is refused naming the
// layer, never with a crash. A material list of differing indices that
// holds no index per polygon (the reader would split the polygons by it all
// the same, walking past them or dropping some) is said in a warning, and
// the file is read without its material assignments. A layer mapped by
// control point through an index list longer than the points (the reader
// would walk past its tables of points) is refused.
TEST_F(FbxChild, EveryLayerLayoutReachesTheBridgeWhole) {
    const fbx_test::Grid_Size grid;
    struct Kind {
        const char* type;
        const char* data_name;
        const char* index_name;
        int components;
    };
    const Kind kinds[] = {{"LayerElementMaterial", "Materials", "", 1},
                          {"LayerElementNormal", "Normals", "NormalsIndex", 3},
                          {"LayerElementUV", "UV", "UVIndex", 2},
                          {"LayerElementColor", "Colors", "ColorIndex", 4},
                          {"LayerElementTangent", "Tangents", "TangentsIndex", 3},
                          {"LayerElementBinormal", "Binormals", "BinormalsIndex", 3}};
    const char* mappings[] = {"ByPolygon", "AllSame", "ByVertice", "ByVertex", "ByPolygonVertex", "ByEdge"};
    const char* references[] = {"Direct", "IndexToDirect", "Index"};
    const int counts[] = {grid.points(), grid.points() + 1, grid.corners(), grid.polygons(), 1};
    for (const Kind& kind : kinds)
        for (const char* mapping : mappings)
            for (const char* reference : references)
                for (const int count : counts) {
                    SCOPED_TRACE(fmt::format("{} {} {} of {}", kind.type, mapping, reference, count));
                    const bool material = kind.components == 1;
                    fbx_test::Layer_Element e;
                    if (material) {
                        e = fbx_test::material_layer(mapping, reference, count);
                    } else {
                        e = {kind.type, mapping, reference, kind.data_name, {}, kind.index_name, {}};
                        for (int i = 0; i < count * kind.components; ++i) e.data.push_back(double(i % 7) / 7.0);
                        for (int i = 0; i < count; ++i) e.indices.push_back(count - 1 - i);
                    }
                    const std::string file = fbx_test::grid_fbx(grid, {e});
                    pyr_test::Log_Capture log;
                    const std::unique_ptr<qam::FBX_Scene> scene(
                        qam::read_fbx_in_child(ctx, bytes_of(file), FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT));
                    EXPECT_FALSE(log.has("crashed") || log.has("killed") || log.has("no answer"));
                    const bool by_point = std::string_view(mapping) == "ByVertice" &&
                                          std::string_view(reference) == "IndexToDirect";
                    if (!material && by_point && count > grid.points()) {
                        EXPECT_FALSE(scene);
                        EXPECT_TRUE(log.has(fmt::format(
                            "FBX reader: Geometry \"Grid\" cannot be read: its layer element \"{}\" maps by control "
                            "point, but its \"{}\" holds {} indices for its {} control points",
                            kind.type, kind.index_name, count, grid.points())))
                            << (log.lines.empty() ? "" : log.lines.back());
                        continue;
                    }
                    ASSERT_TRUE(scene) << (log.lines.empty() ? "" : log.lines.back());
                    ASSERT_EQ(scene->models.size(), 1u);
                    size_t corners = 0;
                    for (const qam::FBX_Mesh& mesh : scene->models[0].meshes) {
                        corners += mesh.elements.size();
                        ASSERT_TRUE(mesh.vertices);
                        const size_t n = mesh.vertices->positions.size();
                        for (const uint32_t v : mesh.elements) ASSERT_LT(v, n);
                        EXPECT_TRUE(mesh.vertices->normals.empty() || mesh.vertices->normals.size() == n);
                        EXPECT_TRUE(mesh.vertices->tangents.empty() || mesh.vertices->tangents.size() == n);
                        EXPECT_TRUE(mesh.vertices->colors.empty() || mesh.vertices->colors.size() == n);
                        for (const auto& uv : mesh.vertices->uv_channels) EXPECT_TRUE(uv.empty() || uv.size() == n);
                    }
                    EXPECT_EQ(corners, size_t(grid.polygons()) * 2 * 3);
                    const bool per_polygon = std::string_view(mapping) == "ByPolygon" &&
                                             std::string_view(reference) == "IndexToDirect";
                    const bool misread = material && std::string_view(mapping) != "AllSame" && !per_polygon &&
                                         count > 1 && count != grid.polygons();
                    EXPECT_EQ(log.has(fmt::format("FBX reader: Geometry \"Grid\": its material layer (\"{}\", \"{}\") "
                                                  "holds {} indices for its {} polygons; the file is read without "
                                                  "its material assignments",
                                                  mapping, reference, count, grid.polygons())),
                              misread);
                }
}

// A reader that never starts (its program is missing, or another program
// takes the run over and ends, as a memory checker does with a program
// that runs itself again) fails the read saying so and why, and does not
// call the file damaged.
TEST_F(FbxChild, AReaderThatCannotStartIsNamedAsSuch) {
    struct Case {
        const char* what;
        std::vector<std::string> reader;
        std::string said;
    };
    const Case cases[] = {
        {"missing", {"/nonexistent/pyrelith"},
         std::string("the FBX reader process could not start: ") + std::strerror(ENOENT)},
        {"taken over", {"/bin/sh", "-c", "echo 'this tool cannot be run directly' >&2; exit 1"},
         "the FBX reader process could not start: it ended with status 1: this tool cannot be run directly"},
        {"killed before it started", {"/bin/sh", "-c", "kill -KILL $$"},
         "the FBX reader process could not start: it was ended by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx.fbx_reader = c.reader;
        pyr_test::Log_Capture log;
        EXPECT_EQ(qam::read_fbx_in_child(ctx, bytes_of(animated_cube()), FBX_IMPORT_ALL), nullptr);
        qam::Resource* r = qam::read_file(ctx, put(animated_cube()), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT);
        EXPECT_EQ(qam::read_as<qam::FBX_Scene>(r), nullptr);
        EXPECT_NE(qam::status(r), qam::Status::MALFORMED);
        const std::string why(qam::read_failure(r));
        qam::dispose(r);
        EXPECT_TRUE(why.starts_with(c.said)) << why;
        EXPECT_TRUE(log.has("FBX reader: " + c.said)) << (log.lines.empty() ? "" : log.lines.back());
        EXPECT_FALSE(log.has("damaged")) << (log.lines.empty() ? "" : log.lines.back());
    }
}

// A mesh "Box" (one triangle) and a mesh "Hull" of 960 triangles (a bent
// 20 x 24 grid), as the program writes binary FBX.
std::string box_and_hull(qam::Context& ctx, const std::string& path) {
    qam::FBX_Scene scene;
    qam::FBX_Model& model = scene.models.emplace_back();
    const auto mesh = [&](const char* name, std::vector<qam::FBX_Vector> points, std::vector<uint32_t> elements) {
        qam::FBX_Mesh& m = model.meshes.emplace_back();
        m.name = name;
        m.global_transform = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}};
        m.elements = std::move(elements);
        m.vertices = std::make_unique<qam::FBX_Vertices>();
        m.vertices->positions = std::move(points);
    };
    mesh("Box", {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}}, {0, 1, 2});
    std::vector<qam::FBX_Vector> points;
    std::vector<uint32_t> elements;
    for (uint32_t y = 0; y <= 24; ++y)
        for (uint32_t x = 0; x <= 20; ++x)
            points.push_back({float(x) + 3, float(y), float((int(x) - 10) * (int(x) - 10)) / 10.0f, 1});
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const uint32_t a = y * 21 + x, b = a + 1, c = a + 21, d = c + 1;
            elements.insert(elements.end(), {a, b, d, a, d, c});
        }
    mesh("Hull", std::move(points), std::move(elements));
    qam::Resource* w = qam::write_file(ctx, path, &scene, "FBX", 0, qam::CLONE_SHARE);
    const bool written = qam::write(w);
    qam::dispose(w);
    return written ? read_file(path) : std::string();
}

// A binary file whose mesh "Hull" has a compressed array that fails zlib's
// check is refused as a whole, and the log and the read's own words name
// the object, the array and why: a model that lost a part would be used
// without a word otherwise. The same file with the array intact reads both
// meshes, so the refusal is the damage's.
// A sound file that gives no mesh is refused as what it holds (UNSUPPORTED,
// the bridge's words), read by the reader process and in this process
// alike, and never said as a file that could not be read.
TEST_F(FbxChild, AFileWithoutAMeshIsSaidAsWhatItHolds) {
    const std::string lines = fbx_test::text_scene(
        {{{10, "Edges", "Mesh", {{0, 1}, {1, 2}}}}, {{20, "Part"}}, {{"OO", 10, 20}, {"OO", 20, 0}}});
    for (const bool child : {true, false}) {
        SCOPED_TRACE(child ? "in the reader process" : "in this process");
        if (!child) ctx.fbx_reader.clear();
        pyr_test::Log_Capture log;
        for (const bool scene_read : {false, true}) {
            qam::Resource* r = scene_read ? qam::read_scene_file(ctx, put(lines), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT)
                                          : qam::read_file(ctx, put(lines), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT);
            EXPECT_EQ(qam::read_as<qam::FBX_Scene>(r), nullptr);
            EXPECT_EQ(qam::status(r), qam::Status::UNSUPPORTED);
            EXPECT_EQ(qam::read_failure(r), "it holds lines (Geometry \"Edges\"): there is no mesh to import");
            qam::dispose(r);
        }
        EXPECT_FALSE(log.has("could not be read"));
    }
}

TEST_F(FbxChild, ADamagedCompressedArrayIsNamedAndFailsTheRead) {
    const std::string file = box_and_hull(ctx, path("written.fbx"));
    ASSERT_FALSE(file.empty());
    const fbx_test::Damaged_Fixture f = fbx_test::damage_array(file, "Vertices");
    ASSERT_FALSE(f.damaged.empty()) << "no array \"Vertices\"";
    const std::vector<uint8_t> sound = read_through_entry(f.sound);
    ASSERT_FALSE(sound.empty());
    const std::unique_ptr<qam::FBX_Scene> scene = qam::decode_fbx_scene(sound);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->models.size(), 1u);
    EXPECT_EQ(scene->models[0].meshes.size(), 2u);

    pyr_test::Log_Capture log;
    EXPECT_EQ(qam::read_fbx_in_child(ctx, bytes_of(f.damaged), FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT), nullptr);
    qam::Resource* r = qam::read_file(ctx, put(f.damaged), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT);
    EXPECT_EQ(qam::read_as<qam::FBX_Scene>(r), nullptr);
    EXPECT_EQ(qam::status(r), qam::Status::MALFORMED);
    const std::string why(qam::read_failure(r));
    qam::dispose(r);
    // The mesh is named as the scene names it, whether the file names its
    // geometry or only the model it belongs to.
    const std::string named = "\"Hull\" cannot be read: its compressed array \"Vertices\" is damaged (";
    EXPECT_TRUE(why.starts_with("Geometry ") && why.find(named) != std::string::npos) << why;
    EXPECT_TRUE(log.has(named)) << (log.lines.empty() ? "" : log.lines.back());
}

// The same in binary files, on the mesh "Hull" (525 control points, 960
// triangles) of the two-mesh file: its material layer made a list per
// control point loads both meshes whole with the warning, and a normal
// layer mapped by control point through an index per polygon corner is
// refused naming it.
TEST_F(FbxChild, LayersTheReaderCannotFollowAreFoundInBinaryFilesToo) {
    using fbx_test::child_named;
    using fbx_test::Fbx_Node;
    using fbx_test::int_property;
    using fbx_test::text_property;
    const std::string written = box_and_hull(ctx, path("written.fbx"));
    const std::optional<fbx_test::Fbx_File> parsed = fbx_test::parse_fbx(written);
    ASSERT_TRUE(parsed);
    const auto ints = [](uint32_t n, uint32_t modulo) {
        std::string bytes;
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t v = int32_t(i % modulo);
            bytes.append(reinterpret_cast<const char*>(&v), 4);
        }
        return fbx_test::array_property('i', n, 0, bytes);
    };
    {
        fbx_test::Fbx_File file = *parsed;
        Fbx_Node* hull = fbx_test::geometry_of(file, "Hull");
        ASSERT_TRUE(hull);
        Fbx_Node* layer = child_named(hull->children, "LayerElementMaterial");
        ASSERT_TRUE(layer && child_named(layer->children, "MappingInformationType") &&
                    child_named(layer->children, "Materials"));
        child_named(layer->children, "MappingInformationType")->properties[0] = text_property("ByVertice");
        child_named(layer->children, "Materials")->properties[0] = ints(525, 3);
        pyr_test::Log_Capture log;
        const std::unique_ptr<qam::FBX_Scene> scene(qam::read_fbx_in_child(
            ctx, bytes_of(fbx_test::write_fbx(file)), FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT));
        ASSERT_TRUE(scene) << (log.lines.empty() ? "" : log.lines.back());
        ASSERT_EQ(scene->models.size(), 1u);
        size_t corners = 0;
        for (const qam::FBX_Mesh& mesh : scene->models[0].meshes) corners += mesh.elements.size();
        EXPECT_EQ(scene->models[0].meshes.size(), 2u);
        EXPECT_EQ(corners, size_t(961 * 3));
        EXPECT_TRUE(log.has("\"Hull\": its material layer (\"ByVertice\", \"IndexToDirect\") holds 525 indices for "
                            "its 960 polygons; the file is read without its material assignments"));
    }
    {
        fbx_test::Fbx_File file = *parsed;
        Fbx_Node* hull = fbx_test::geometry_of(file, "Hull");
        ASSERT_TRUE(hull);
        Fbx_Node* layer = child_named(hull->children, "Layer");
        ASSERT_TRUE(layer);
        layer->children.push_back(Fbx_Node{
            "LayerElement",
            {},
            {{"Type", {text_property("LayerElementNormal")}, {}}, {"TypedIndex", {int_property(0)}, {}}}});
        std::string normals;
        for (int i = 0; i < 525; ++i)
            for (const double v : {0.0, 0.0, 1.0}) normals.append(reinterpret_cast<const char*>(&v), 8);
        hull->children.push_back(Fbx_Node{"LayerElementNormal",
                                          {int_property(0)},
                                          {{"Version", {int_property(101)}, {}},
                                           {"MappingInformationType", {text_property("ByVertice")}, {}},
                                           {"ReferenceInformationType", {text_property("IndexToDirect")}, {}},
                                           {"Normals", {fbx_test::array_property('d', 525 * 3, 0, normals)}, {}},
                                           {"NormalsIndex", {ints(2880, 525)}, {}}}});
        pyr_test::Log_Capture log;
        EXPECT_EQ(qam::read_fbx_in_child(ctx, bytes_of(fbx_test::write_fbx(file)), FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT),
                  nullptr);
        EXPECT_TRUE(log.has("\"Hull\" cannot be read: its layer element \"LayerElementNormal\" maps by control point, "
                            "but its \"NormalsIndex\" holds 2880 indices for its 525 control points"))
            << (log.lines.empty() ? "" : log.lines.back());
        EXPECT_FALSE(log.has("crashed"));
    }
}

// The mesh "Hull" of the two-mesh file, changed byte-wise in the ways a
// mesh used to go missing without a word: each file either loads both
// meshes or is refused, and the reader's words (which the import shows)
// and the log name the geometry and why. The reader may use 64 MiB.
TEST_F(FbxChild, EveryDeclaredMeshLoadsOrIsNamedWithItsReason) {
    const std::string written = box_and_hull(ctx, path("written.fbx"));
    const std::optional<fbx_test::Fbx_File> parsed = fbx_test::parse_fbx(written);
    ASSERT_TRUE(parsed);
    ctx.fbx_reader_memory_bytes = 64 * MiB;
    using fbx_test::Fbx_File;
    using fbx_test::Fbx_Node;
    const auto vertices = [](Fbx_File& f) -> std::string& {
        return fbx_test::child_named(fbx_test::geometry_of(f, "Hull")->children, "Vertices")->properties[0];
    };
    const auto indices = [](Fbx_File& f) -> std::string& {
        Fbx_Node* hull = fbx_test::geometry_of(f, "Hull");
        return fbx_test::child_named(hull->children, "PolygonVertexIndex")->properties[0];
    };
    const auto zlib = [](const std::string& bytes, const std::string& dictionary = {}) {
        z_stream z{};
        deflateInit(&z, 9);
        if (!dictionary.empty())
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size()));
        std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = uInt(bytes.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    // The stored values of an array property (after type, count, encoding
    // and length).
    const auto payload = [](const std::string& property) { return property.substr(13); };
    // The vertices compressed, with bytes in the middle of the stream changed.
    const auto damage = [&](Fbx_File& f) {
        std::string packed = zlib(payload(vertices(f)));
        for (size_t k = 0; k < 4; ++k) packed[packed.size() / 2 + k] ^= char(0x5a);
        uint32_t count = 0;
        std::memcpy(&count, vertices(f).data() + 1, 4);
        vertices(f) = fbx_test::array_property('d', count, 1, packed);
    };
    const auto nest = [](Fbx_File& f, size_t levels) {
        Fbx_Node root{"Nest", {fbx_test::int_property(0)}, {}};
        Fbx_Node* at = &root;
        for (size_t k = 1; k < levels; ++k)
            at = &at->children.emplace_back(Fbx_Node{"Nest", {fbx_test::int_property(int32_t(k))}, {}});
        f.top.insert(f.top.begin(), std::move(root));
    };
    const auto id_property = [](int64_t id) { return 'L' + std::string(reinterpret_cast<const char*>(&id), 8); };
    const auto model_id = [](Fbx_File& f, const std::string& name) {
        const std::string stored = fbx_test::text_property(name + std::string("\0\1Model", 7));
        for (const Fbx_Node& o : fbx_test::child_named(f.top, "Objects")->children)
            if (o.name == "Model" && o.properties[1] == stored) return fbx_test::id_of(o);
        return int64_t(0);
    };
    // An object-to-object connection, child to parent.
    const auto connect = [&](Fbx_File& f, int64_t child, int64_t parent) {
        fbx_test::child_named(f.top, "Connections")
            ->children.push_back(Fbx_Node{"C", {fbx_test::text_property("OO"), id_property(child), id_property(parent)}, {}});
    };
    // A geometry of the "Box" class to another kind, or away from its model.
    const auto box = [](Fbx_File& f) { return fbx_test::geometry_of(f, "Box"); };
    // 12582912 doubles: 96 MiB, more than the reader may use; 7340031: 56 MiB,
    // less, though the reader needs half as much again to hold them.
    constexpr uint32_t past_limit = 12582912, within_limit = 7340031;

    const std::string hull = "Geometry of Model \"Hull\" cannot be read: ";
    struct Case {
        const char* what;
        std::function<void(Fbx_File&)> edit;
        qam::Status status;  // COMPLETED: the file loads
        std::string named;   // in the reader's words and the log
        size_t meshes = 2;   // when it loads
    };
    const Case cases[] = {
        {"unchanged", [](Fbx_File&) {}, qam::Status::COMPLETED, ""},
        {"a stream that inflates to exactly its announced size, past the limit",
         [&](Fbx_File& f) {
             vertices(f) = fbx_test::array_property('d', past_limit, 1, fbx_test::zeros_stream(past_limit * 8ull));
         },
         qam::Status::OUT_OF_MEMORY,
         hull + "its array \"Vertices\" announces 12582912 values (96 MiB), more than the 64 MiB the reader may use"},
        // Refused for its size before a byte is inflated: inflating would
        // have found the stream damaged. (Its 128 KiB could inflate to 96
        // MiB; fewer bytes could not, which is damage: see
        // ACountNoFileOfItsSizeCanHoldIsDamage.)
        {"a stream past the limit that does not inflate",
         [&](Fbx_File& f) {
             vertices(f) =
                 fbx_test::array_property('d', past_limit, 1, "\x78\xda" + std::string(size_t(128) << 10, '\xff'));
         },
         qam::Status::OUT_OF_MEMORY,
         hull + "its array \"Vertices\" announces 12582912 values (96 MiB), more than the 64 MiB the reader may use"},
        {"a count whose size wraps 32 bits, compressed",
         [&](Fbx_File& f) { indices(f) = fbx_test::array_property('i', 1u << 30, 1, zlib(payload(indices(f)))); },
         qam::Status::MALFORMED,
         hull + "its array \"PolygonVertexIndex\" announces 1073741824 values (4096 MiB), more than the reader can "
                "hold"},
        {"a count whose size wraps 32 bits, stored as is",
         [&](Fbx_File& f) { indices(f) = fbx_test::array_property('i', (1u << 30) + 4, 0, std::string(16, '\0')); },
         qam::Status::MALFORMED,
         hull + "its array \"PolygonVertexIndex\" announces 1073741828 values (4097 MiB), more than the reader can "
                "hold"},
        {"an array retyped from doubles to longs", [&](Fbx_File& f) { vertices(f)[0] = 'l'; }, qam::Status::MALFORMED,
         hull + "the reader dropped it (FBX-Parser (TOK_KEY, offset 0x"},
        {"an array of an unknown encoding", [&](Fbx_File& f) { vertices(f)[5] = 2; }, qam::Status::MALFORMED,
         hull + "its array \"Vertices\" has an unknown encoding (2)"},
        {"a stream that asks for a preset dictionary",
         [&](Fbx_File& f) {
             uint32_t count = 0;
             std::memcpy(&count, vertices(f).data() + 1, 4);
             vertices(f) = fbx_test::array_property('d', count, 1, zlib(payload(vertices(f)), "a dictionary"));
         },
         qam::Status::MALFORMED, hull + "its compressed array \"Vertices\" is damaged (it needs a preset dictionary"},
        {"a stored length past the file's end",
         [&](Fbx_File& f) {
             const uint32_t huge = 0xfffffff0u;
             std::memcpy(vertices(f).data() + 9, &huge, 4);
         },
         qam::Status::MALFORMED, hull + "its array \"Vertices\" runs past the end of the file"},
        {"a bool array before a damaged stream",
         [&](Fbx_File& f) {
             damage(f);
             const std::string flags = fbx_test::array_property('c', 4, 0, std::string("\1\0\1\0", 4));
             f.top.insert(f.top.begin(), Fbx_Node{"Flags", {flags}, {}});
         },
         qam::Status::MALFORMED, hull + "its compressed array \"Vertices\" is damaged (incorrect data check)"},
        {"70 nested nodes before a damaged stream",
         [&](Fbx_File& f) {
             damage(f);
             nest(f, 70);
         },
         qam::Status::MALFORMED, hull + "its compressed array \"Vertices\" is damaged (incorrect data check)"},
        {"nodes nested deeper than the reader goes", [&](Fbx_File& f) { nest(f, 1100); },
         qam::Status::MALFORMED, "cannot be read: its nodes are nested more than 1024 levels deep"},
        // Structures assimp's reader would not survive (it would recurse for
        // ever, or stop on an assertion), refused by name before it reads.
        {"a model among its own parents",
         [&](Fbx_File& f) {
             const int64_t id = model_id(f, "Hull");
             connect(f, id, id);
         },
         qam::Status::MALFORMED, "Model \"Hull\" cannot be read: it is among its own parents"},
        {"a skin cluster naming a control point the mesh lacks",
         [&](Fbx_File& f) {
             const auto doubles = [](std::vector<double> v) {
                 return fbx_test::array_property('d', uint32_t(v.size()), 0,
                                                 std::string(reinterpret_cast<const char*>(v.data()), v.size() * 8));
             };
             const std::vector<double> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
             const int32_t point = 5000;  // of 525: assimp's reader would stop on an assertion
             const auto as_bytes = [](const int32_t& v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
             Fbx_Node skin{"Deformer",
                           {id_property(9001), fbx_test::text_property(std::string("\0\1Deformer", 10)),
                            fbx_test::text_property("Skin")},
                           {Fbx_Node{"Version", {fbx_test::int_property(101)}, {}}}};
             Fbx_Node cluster{"Deformer",
                              {id_property(9002), fbx_test::text_property(std::string("\0\1SubDeformer", 13)),
                               fbx_test::text_property("Cluster")},
                              {Fbx_Node{"Indexes", {fbx_test::array_property('i', 1, 0, as_bytes(point))}, {}},
                               Fbx_Node{"Weights", {doubles({1})}, {}}, Fbx_Node{"Transform", {doubles(identity)}, {}},
                               Fbx_Node{"TransformLink", {doubles(identity)}, {}}}};
             std::vector<Fbx_Node>& objects = fbx_test::child_named(f.top, "Objects")->children;
             objects.push_back(std::move(skin));
             objects.push_back(std::move(cluster));
             connect(f, 9001, fbx_test::id_of(*fbx_test::geometry_of(f, "Hull")));
             connect(f, 9002, 9001);
             connect(f, model_id(f, "Box"), 9002);  // the bone it binds to
         },
         qam::Status::MALFORMED, hull + "its skin's array \"Indexes\" names control point 5000, of 525"},
        // Geometries that are no meshes in a sound file: they load as they are.
        {"a NURBS geometry",
         [&](Fbx_File& f) { box(f)->properties[2] = fbx_test::text_property("NurbsSurface"); },
         qam::Status::COMPLETED, "", 1},
        {"a geometry no model uses",
         [&](Fbx_File& f) {
             std::vector<Fbx_Node>& links = fbx_test::child_named(f.top, "Connections")->children;
             const std::string from = id_property(fbx_test::id_of(*box(f)));
             std::erase_if(links, [&](const Fbx_Node& c) { return c.properties[1] == from; });
         },
         qam::Status::COMPLETED, "", 1},
        {"a geometry without polygons",
         [&](Fbx_File& f) {
             fbx_test::child_named(box(f)->children, "PolygonVertexIndex")->properties[0] =
                 fbx_test::array_property('i', 0, 0, "");
         },
         qam::Status::COMPLETED, "", 1},
    };
    // The read through the "FBX" reader entry: its status and words.
    const auto read = [&](const std::string& file) {
        qam::Resource* r = qam::read_file(ctx, put(file), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT);
        qam::read(r);
        std::pair<qam::Status, std::string> out{qam::status(r), qam::read_failure(r)};
        qam::dispose(r);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fbx_File f = *parsed;
        c.edit(f);
        const std::string file = fbx_test::write_fbx(f);
        const auto [status, why] = read(file);
        EXPECT_EQ(status, c.status) << why;
        // The same read on this thread, for its log lines.
        pyr_test::Log_Capture log;
        const std::unique_ptr<qam::FBX_Scene> scene(
            qam::read_fbx_in_child(ctx, bytes_of(file), FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT));
        const size_t meshes = scene && scene->models.size() == 1 ? scene->models[0].meshes.size() : 0;
        if (c.status == qam::Status::COMPLETED) {
            EXPECT_EQ(meshes, c.meshes);
            EXPECT_FALSE(log.has("cannot be read")) << (log.lines.empty() ? "" : log.lines.back());
            continue;
        }
        EXPECT_NE(why.find(c.named), std::string::npos) << why;
        EXPECT_TRUE(log.has(c.named)) << (log.lines.empty() ? "" : log.lines.back());
        if (c.status == qam::Status::OUT_OF_MEMORY) {
            EXPECT_TRUE(log.has("FBX reader: reading the file needs more than 64 MiB of memory; it was refused"));
        }
    }

    // A stream within the limit that the reader cannot hold with what it
    // makes of it: where the limit holds (not under a sanitizer), the
    // reader's failed allocation costs it the mesh, which is named; the
    // file needs more memory than the limit.
    Fbx_File f = *parsed;
    vertices(f) = fbx_test::array_property('d', within_limit, 1, fbx_test::zeros_stream(within_limit * 8ull));
    const std::string file = fbx_test::write_fbx(f);
    const auto [status, why] = read(file);
    pyr_test::Log_Capture log;
    const std::unique_ptr<qam::FBX_Scene> scene(
        qam::read_fbx_in_child(ctx, bytes_of(file), FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT));
    if (scene) {
        EXPECT_TRUE(sanitized) << "loaded within a 64 MiB limit";
        ASSERT_EQ(scene->models.size(), 1u);
        EXPECT_EQ(scene->models[0].meshes.size(), 2u);
        EXPECT_EQ(status, qam::Status::COMPLETED) << why;
    } else {
        EXPECT_EQ(status, qam::Status::OUT_OF_MEMORY) << why;
        EXPECT_NE(why.find(hull + "the reader dropped it (std::bad_alloc)"), std::string::npos) << why;
        EXPECT_TRUE(log.has("FBX reader: reading the file needs more than 64 MiB of memory; it was refused"));
    }
}

// Every geometry the file declares is accounted for by itself: by a mesh
// the reader made of it, or by its name and why. A model carrying a
// three-material geometry (three meshes) or one linked to it twice cannot
// stand in for a second geometry the reader dropped, and a geometry that
// was read is never named as lost. The files are the two-mesh file with
// both geometries on the model "Hull" (fbx_damage.hpp).
TEST_F(FbxChild, EveryGeometryIsAccountedForByItself) {
    const std::string written = box_and_hull(ctx, path("written.fbx"));
    ASSERT_FALSE(written.empty());
    using Pair = fbx_test::Geometry_Pair;
    using Box = Pair::Box;
    // The box refused: named, with the reader's place and words for it.
    const std::string box = "Geometry \"Box\" cannot be read: the reader dropped it (FBX-Parser (TOK_KEY, offset 0x";
    struct Case {
        const char* what;
        Pair pair;
        size_t meshes;       // when it loads
        std::string reason;  // when it is refused: after the box's name, in the reader's words and the log
    };
    const Case cases[] = {
        {"three materials and a box", {3, false, Box::Intact}, 4, ""},
        {"linked twice and a box", {1, true, Box::Intact}, 2, ""},
        {"two materials and a box, both unnamed", {2, false, Box::Intact, false}, 3, ""},
        {"three materials and a box of integer vertices", {3, false, Box::Integer_Vertices}, 0,
         ") expected float or double array (binary))"},
        {"linked twice and a box of integer vertices", {1, true, Box::Integer_Vertices}, 0,
         ") expected float or double array (binary))"},
        {"three materials and a box of real indices", {3, false, Box::Real_Indices}, 0,
         ") expected int array (binary))"},
        {"one material and a box of integer vertices", {1, false, Box::Integer_Vertices}, 0,
         ") expected float or double array (binary))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = fbx_test::geometry_pair(written, c.pair);
        ASSERT_FALSE(file.empty());
        qam::Resource* r = qam::read_file(ctx, put(file), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT);
        const auto* read = qam::read_as<qam::FBX_Scene>(r);
        const std::string why(qam::read_failure(r));
        EXPECT_EQ(read != nullptr, c.reason.empty()) << why;
        qam::dispose(r);
        pyr_test::Log_Capture log;
        const std::unique_ptr<qam::FBX_Scene> scene(
            qam::read_fbx_in_child(ctx, bytes_of(file), FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT));
        if (c.reason.empty()) {
            ASSERT_TRUE(scene && scene->models.size() == 1);
            EXPECT_EQ(scene->models[0].meshes.size(), c.meshes);
            EXPECT_FALSE(log.has("cannot be read")) << (log.lines.empty() ? "" : log.lines.back());
            continue;
        }
        EXPECT_FALSE(scene);
        EXPECT_TRUE(why.starts_with(box) && why.ends_with(c.reason)) << why;
        EXPECT_EQ(why.find("\"Hull\""), std::string::npos) << "the geometry read is not named: " << why;
        EXPECT_TRUE(log.has(box)) << (log.lines.empty() ? "" : log.lines.back());
    }
}

// An array that announces more than a file of its size can hold (here a
// thumbnail's image of 4294967294 bytes) is damage, not a file that needs
// more memory than an import may use: compressed, past what deflate can
// make of the whole file; stored as is, more than it stores.
TEST_F(FbxChild, ACountNoFileOfItsSizeCanHoldIsDamage) {
    const std::string written = box_and_hull(ctx, path("written.fbx"));
    std::optional<fbx_test::Fbx_File> parsed = fbx_test::parse_fbx(written);
    ASSERT_TRUE(parsed);
    using fbx_test::Fbx_Node;
    struct Case {
        const char* what;
        uint32_t encoding;
        std::string stored;
        std::string named;
    };
    const Case cases[] = {
        {"compressed", 1, std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8),
         "FBXHeaderExtension cannot be read: its compressed array \"ImageData\" announces 4294967294 values (4096 MiB), "
         "more than a file of "},
        {"stored as is", 0, std::string(64, '\x7f'),
         "FBXHeaderExtension cannot be read: its array \"ImageData\" announces 4294967294 values (4096 MiB) but "
         "stores 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fbx_test::Fbx_File f = *parsed;
        Fbx_Node* header = fbx_test::child_named(f.top, "FBXHeaderExtension");
        ASSERT_TRUE(header);
        header->children.push_back(Fbx_Node{
            "Thumbnail", {}, {Fbx_Node{"ImageData", {fbx_test::array_property('c', 4294967294u, c.encoding, c.stored)}, {}}}});
        qam::Resource* r =
            qam::read_file(ctx, put(fbx_test::write_fbx(f)), "FBX", FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT);
        EXPECT_EQ(qam::read_as<qam::FBX_Scene>(r), nullptr);
        EXPECT_EQ(qam::status(r), qam::Status::MALFORMED);
        EXPECT_NE(qam::read_failure(r).find(c.named), std::string::npos) << qam::read_failure(r);
        qam::dispose(r);
    }
}

// The reader's lines carry names from the file, which may hold any byte:
// they reach the log escaped, so a name cannot clear a terminal or break a
// line.
TEST_F(FbxChild, NamesFromTheFileAreLoggedEscaped) {
    std::string file = animated_cube();
    const size_t at = file.find("\"Model::Cube\"");
    ASSERT_NE(at, std::string::npos);
    file.replace(at, 13, "\"Model::Evil\x1b[2J\x07\"");
    pyr_test::Log_Capture log;
    const std::unique_ptr<qam::FBX_Scene> scene(
        qam::read_fbx_in_child(ctx, bytes_of(file), FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT));
    EXPECT_TRUE(scene);
    EXPECT_TRUE(log.has("Evil\\x1b[2J\\x07")) << (log.lines.empty() ? "" : log.lines.back());
    for (const std::string& line : log.lines) EXPECT_EQ(line.find_first_of("\x1b\x07"), std::string::npos) << line;
}

template <class F>
bool within(std::chrono::seconds limit, F condition) {
    const auto deadline = Clock::now() + limit;
    while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// A read nobody wants any more ends its reader at once, killed and reaped
// (its process is gone, not a zombie), rather than leaving it to run into
// its limits: when its handle is released, and when the library shuts down.
TEST_F(FbxChild, AReadNoLongerWantedStopsAndReapsItsReader) {
    struct Case {
        const char* what;
        void (*drop)(qam::Context& ctx, qam::Resource* r);
    };
    const Case cases[] = {
        {"released", [](qam::Context&, qam::Resource* r) { qam::dispose(r); }},
        {"shutting down", [](qam::Context& ctx, qam::Resource* r) {
             ctx.stopping.store(true);  // as `fini` does first
             EXPECT_EQ(qam::read(r), nullptr);
             ctx.stopping.store(false);
             qam::dispose(r);
         }},
    };
    const std::string file = put(animated_cube());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pid_file = path(std::string("reader of a read ") + c.what);
        ctx.fbx_reader = {"/bin/sh", "-c", "echo $$ > '" + pid_file + "'; exec sleep 60"};
        ctx.fbx_reader_seconds = 60;
        qam::Resource* r = qam::read_file(ctx, file, "FBX", FBX_IMPORT_ALL);
        ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return read_file(pid_file).find('\n') != std::string::npos; }));
        const pid_t reader = static_cast<pid_t>(std::stol(read_file(pid_file)));
        const auto start = Clock::now();
        c.drop(ctx, r);
        EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return !pyr_test::process_state(reader); }));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(settle());
        if (!pyr_test::process_ended(reader)) ::kill(reader, SIGKILL);
    }
}

// The reader dies with the process that started it, and does not start
// without it: nobody would read its answer.
TEST_F(FbxChild, TheReaderDiesWithItsParent) {
    // A shell starts the reader, which waits for its file on the input this
    // test keeps open, and is killed.
    const std::vector<std::string> starter{"/bin/sh", "-c", "\"$0\" --fbx-reader 0 0 60 $$ & echo $!; wait",
                                           PYR_FBX_READER_CHILD};
    std::optional<qio::Process*> shell = qio::process_spawn(files, starter, {}, {});
    ASSERT_TRUE(shell && *shell);
    std::string line;
    char ch = 0;
    while (qio::stream_read(*qio::process_stdout(*shell), &ch, 1) && ch != '\n') line += ch;
    const pid_t reader = static_cast<pid_t>(std::stol(line));
    ASSERT_FALSE(pyr_test::process_ended(reader));
    EXPECT_TRUE(qio::process_terminate(*shell));
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return pyr_test::process_ended(reader); }));
    if (!pyr_test::process_ended(reader)) ::kill(reader, SIGKILL);
    EXPECT_EQ(qio::process_join(*shell), 9);

    // Started for a parent that is not its parent (that one is gone): it
    // ends at once with its own status, without reading anything.
    const std::vector<std::string> orphaned{PYR_FBX_READER_CHILD, "--fbx-reader", "0", "0", "60", "1"};
    std::optional<qio::Process*> orphan = qio::process_spawn(files, orphaned, {}, {});
    ASSERT_TRUE(orphan && *orphan);
    EXPECT_TRUE(qio::process_ends_within(**orphan, int64_t(5) * 1'000'000'000));
    EXPECT_EQ(qio::process_join(*orphan), 4);
}

TEST(FbxReaderLimits, FromTheSizeUnlessFixed) {
    qam::Context ctx;
    const qam::FBX_Reader_Limits small = qam::fbx_reader_limits(ctx, 57 * 1024);
    EXPECT_GE(small.memory_bytes, 1024 * MiB);
    EXPECT_LT(small.memory_bytes, 1100 * MiB);
    EXPECT_EQ(small.seconds, 60u);
    EXPECT_EQ(qam::fbx_reader_limits(ctx, 100 * MiB).seconds, 160u);
    ctx.fbx_reader_memory_bytes = 5;
    ctx.fbx_reader_seconds = 6;
    const qam::FBX_Reader_Limits fixed = qam::fbx_reader_limits(ctx, 100 * MiB);
    EXPECT_EQ(fixed.memory_bytes, 5u);
    EXPECT_EQ(fixed.seconds, 6u);
}

}  // namespace fbx_process_test
}  // namespace
