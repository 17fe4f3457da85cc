// FBX files read in a child process: the scene's byte form, the same scene
// as a read in this process, a hostile file (hostile_fbx.hpp) stopped by
// the limits, and readers that crash, hang, babble or flood, each failing
// its read while this process runs on.

#include "fixture.hpp"
#include "support/processes.hpp"

#include "fbx_damage.hpp"
#include "hostile_fbx.hpp"
#include "qam/fbx_process.hpp"
#include "qam/format_fbx.hpp"
#include "qio/process.hpp"
#include "support/log_capture.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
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

TEST_F(FbxChild, ReadersThatCrashHangBabbleOrFloodFailTheirRead) {
    struct Case {
        const char* what;
        std::string script;
        uint64_t memory, seconds;
        const char* logged;
        qam::Status status;  // of the read, which the import's message names
    };
    const Case cases[] = {
        {"abort", started + "kill -ABRT $$", 0, 0, "ended without an answer", qam::Status::MALFORMED},
        {"stack overflow", started + "kill -SEGV $$", 0, 0, "ended without an answer", qam::Status::MALFORMED},
        {"hangs", "exec sleep 60", 0, 1, "took longer than 1 s", qam::Status::TIMED_OUT},
        {"out of processor time", "kill -XCPU $$", 0, 1, "ran out of its 1 s of processor time",
         qam::Status::TIMED_OUT},
        {"babbles", started + "head -c 3000 /dev/urandom", 0, 0, "ended without an answer", qam::Status::MALFORMED},
        {"floods", "exec cat /dev/zero", MiB, 30, "answered with more than 1 MiB", qam::Status::OUT_OF_MEMORY},
    };
    for (const Case& c : cases) {
        ctx.fbx_reader = {"/bin/sh", "-c", c.script};
        ctx.fbx_reader_memory_bytes = c.memory;
        ctx.fbx_reader_seconds = c.seconds;
        pyr_test::Log_Capture log;
        const auto start = Clock::now();
        EXPECT_EQ(qam::read_fbx_in_child(ctx, bytes_of(animated_cube()), FBX_IMPORT_ALL), nullptr) << c.what;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << c.what;
        EXPECT_TRUE(log.has(c.logged)) << c.what << ": " << (log.lines.empty() ? "" : log.lines.back());
        EXPECT_EQ(status_through_entry(animated_cube()), c.status) << c.what;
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
         "the FBX reader process could not start: it ended with status or signal 1: this tool cannot be run directly"},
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
