// Particles Export nodes end to end on llvmpipe: the default scene at 32³
// with a particle emitter, exported by the post-frame procedure into
// particle caches in each coordinate system, one archive per node or one per
// frame. The archives are read back by our reader and compared with the pool
// and the particles' ids as the test itself reads them right after each
// exported frame, and run through the structural checker. (Ids and axes
// against the scene itself: commandline_particles_gpu_test.)

#include "export_gpu_fixture.hpp"

#include "main/export/particles_export.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "qam/abc/alembic.hpp"
#include "qam/abc/format_abc.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "support/log_capture.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

namespace {
namespace particles_export_gpu_test {

namespace ps = pyrelith_simulator;
using nodes::CoordinateSystem;
using nodes::Node_Export_Particles;
using Vec3 = std::array<float, 3>;

struct Frame {
    int64_t step = 0;
    std::vector<uint64_t> ids;
    std::vector<Vec3> positions, velocities;  // as simulated
};

// The structural checker's summary line and exit status.
std::pair<std::string, int> check(const std::string& file) {
    const std::string command =
        "python3 '" PYR_SOURCE_ROOT "/tests/qam/abc/abc_check.py' '" + file + "' --points 2>&1";
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return {out, ::pclose(p)};
}

std::vector<uint8_t> bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The exported vector of a simulated one (the simulation is Z up and
// right-handed): up is its z, x stays x, and the third axis follows from the
// handedness.
Vec3 expected_axes(CoordinateSystem cs, Vec3 v) {
    switch (cs) {
        case CoordinateSystem::Y_Up_Left_Handed: return {v[0], v[2], v[1]};
        case CoordinateSystem::Y_Up_Right_Handed: return {v[0], v[2], -v[1]};
        case CoordinateSystem::Z_Up_Left_Handed: return {v[0], -v[1], v[2]};
        case CoordinateSystem::Z_Up_Right_Handed: return v;
    }
    return v;
}

// The post-frame stages of an export run that look at the pool right after
// the export step, before anything else touches it.
struct Watching_Stages : pyr_test::Export_Frames_Only {
    std::function<void()> after_export;
    void export_update(pyrelith::App& app) override {
        Post_Frame_Stages::export_update(app);
        if (after_export) after_export();
    }
};

class ParticlesExportGpu : public main_test::Export_Gpu_Test {
public:
    void SetUp() override {
        Export_Gpu_Test::SetUp();
        const graph::Integer count{32};
        scene.simulation->num_voxels = {count, count, count};
        scene.simulation->voxel_size = 2 * pyr_test::default_scene_voxel;
        auto* emitter = builder.add<nodes::Node_Particles_Emitter>();
        auto* shape = builder.add<nodes::Node_Shape_Primitive>();
        ASSERT_TRUE(builder.link(shape, "Shape", emitter, "Shape"));
        ASSERT_TRUE(builder.link(emitter, "Particle Emitter", scene.simulation, "Emitters"));
    }
    Node_Export_Particles* node(const std::string& dir, std::string_view filename, CoordinateSystem cs,
                                bool single_file) {
        auto* n = builder.add<Node_Export_Particles>();
        EXPECT_TRUE(builder.link(scene.simulation, "Particles", n, "Particles"));
        n->directory = dir;
        n->filename = filename;
        n->coordinate_system = cs;
        n->single_file = single_file;
        n->first_frame.value = 2;
        n->num_frames.value = 3;
        n->stride_frames.value = 2;
        return n;
    }
    // The live particles of the pool now, read by the test itself.
    Frame read_pool() {
        const ps::GPU_Particles_Context& p = app->gpu.simulator->gpu_particles_ctx;
        std::vector<ps::GPU_Particle> records(size_t(p.pool_size));
        std::vector<uint64_t> ids(records.size());
        glGetNamedBufferSubData(p.ssbo, 0, GLsizeiptr(records.size() * sizeof(ps::GPU_Particle)), records.data());
        glGetNamedBufferSubData(p.ssbo_ids, 0, GLsizeiptr(ids.size() * 8), ids.data());
        Frame f;
        f.step = app->gpu.simulator->sim_ctx.steps;
        for (size_t i = 0; i < records.size(); ++i) {
            const ps::GPU_Particle& r = records[i];
            if (!(r.lifetime > 0)) continue;
            f.ids.push_back(ids[i]);
            f.positions.push_back({r.position[0], r.position[1], r.position[2]});
            const auto xy = ps::unpack_half2(r.velocity_xy);
            f.velocities.push_back({xy[0], xy[1], ps::unpack_half2(r.velocityz_fuel)[0]});
        }
        return f;
    }
    // Runs the export to its end, keeping the pool of every frame the first
    // node took.
    std::vector<Frame> run_export(std::vector<graph::Node*> list, int max_frames = 40) {
        std::vector<Frame> frames;
        auto* first = static_cast<Node_Export_Particles*>(list.front());
        int64_t taken = 0;
        stages.after_export = [&] {
            if (first->num_exported_frames > taken) frames.push_back(read_pool());
            taken = first->num_exported_frames;
        };
        pyrelith::export_init(*app, list, false, false, 0);
        EXPECT_TRUE(app->export_session.state.running) << app->editor.dialog_box.detail;
        for (int i = 0; i < max_frames && app->export_session.state.running; ++i) pyrelith::run_post_frame(*app, stages);
        EXPECT_FALSE(app->export_session.state.running) << "the export did not end";
        stages.after_export = nullptr;
        return frames;
    }

    Watching_Stages stages;
};

// Compares sample `s` of the points object in `file` with `f` as written in `cs`.
void expect_sample(const std::string& file, uint64_t s, uint64_t samples, const Frame& f, CoordinateSystem cs,
                   std::string_view object_name) {
    SCOPED_TRACE(file + " sample " + std::to_string(s));
    const std::vector<uint8_t> b = bytes_of(file);
    alembic::Archive a;
    ASSERT_EQ(alembic::load_ogawa_archive_from_data(b, a), alembic::Error::None);
    ASSERT_EQ(a.root->children.size(), 1u);
    EXPECT_EQ(a.root->children[0].name, object_name);
    const auto* geom = qam::find_compound_property(&a.root->children[0].object->properties, ".geom");
    const auto* P = qam::find_array_property(geom, "P");
    const auto* ids = qam::find_array_property(geom, ".pointIds");
    const auto* vel = qam::find_array_property(geom, ".velocities");
    ASSERT_TRUE(P && ids && vel);
    ASSERT_EQ(P->size(), samples);
    const size_t n = f.ids.size();
    ASSERT_EQ(P->sample(s).dim(0), n);
    ASSERT_EQ(ids->sample(s).dim(0), n);
    ASSERT_EQ(vel->sample(s).dim(0), n);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(alembic::read_u64(ids->sample(s).data.data() + 8 * i), f.ids[i]) << i;
        Vec3 p, v;
        std::memcpy(p.data(), P->sample(s).data.data() + 12 * i, 12);
        std::memcpy(v.data(), vel->sample(s).data.data() + 12 * i, 12);
        ASSERT_EQ(p, expected_axes(cs, f.positions[i])) << i;
        ASSERT_EQ(v, expected_axes(cs, f.velocities[i])) << i;
    }
}

TEST_F(ParticlesExportGpu, RoundTripInEveryCoordinateSystem) {
    const std::string dir = tmp / "abc";
    using CS = CoordinateSystem;
    struct Case {
        CS cs;
        bool single_file;
        const char* filename;
        const char* label;
    };
    const Case cases[] = {
        {CS::Y_Up_Left_Handed, true, "yl", "smoke"},
        {CS::Y_Up_Right_Handed, false, "yr", ""},
        {CS::Z_Up_Left_Handed, false, "zl", "sparks"},
        {CS::Z_Up_Right_Handed, true, "zr", ""},
    };
    scene.simulation->timestep = 30;  // samples 1/30 s apart
    std::vector<graph::Node*> list;
    for (const Case& c : cases) {
        Node_Export_Particles* n = node(dir, c.filename, c.cs, c.single_file);
        n->label = c.label;
        n->export_colors = n->export_densities = n->export_ages = n->export_sizes = c.single_file;
        list.push_back(n);
    }
    const std::vector<Frame> frames = run_export(list);
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << app->editor.dialog_box.detail;
    ASSERT_EQ(frames.size(), 3u);
    // First frame 2, stride 2, three frames.
    EXPECT_EQ(frames[0].step, 2);
    EXPECT_EQ(frames[1].step, 4);
    EXPECT_EQ(frames[2].step, 6);
    EXPECT_GT(frames[2].ids.size(), 100u) << "the emitter should have spawned particles";
    EXPECT_TRUE(std::ranges::any_of(frames[2].velocities, [](const Vec3& v) { return v[2] != 0 && v[0] != v[2]; }))
        << "moving particles tell the axes apart";
    for (const Case& c : cases) {
        const std::string object = *c.label ? c.label : "particles";
        for (uint64_t f = 0; f < 3; ++f) {
            const std::string file = dir + "/" + c.filename + (c.single_file ? "" : "_" + std::to_string(f)) + ".abc";
            expect_sample(file, c.single_file ? f : 0, c.single_file ? 3 : 1, frames[f], c.cs, object);
            if (c.single_file && f > 0) continue;
            const auto [out, status] = check(file);
            EXPECT_EQ(status, 0) << file << ": " << out;
            EXPECT_NE(out.find(c.single_file ? "samples=3 " : "samples=1 "), std::string::npos) << out;
        }
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + c.filename + "_3.abc"));
    }
    for (graph::Node* n : list) EXPECT_EQ(n->export_progress, 1);
    for (const char* file : {"/yl.abc", "/yr_0.abc"}) {
        const std::vector<uint8_t> b = bytes_of(dir + file);
        alembic::Archive a;
        ASSERT_EQ(alembic::load_ogawa_archive_from_data(b, a), alembic::Error::None);
        ASSERT_EQ(a.time_samplings.size(), 2u);
        // Frame 2, then every second frame, at 30 frames per second.
        EXPECT_EQ(a.time_samplings[1].type.time_per_cycle, 2.0 / 30) << file;
        EXPECT_EQ(a.time_samplings[1].sample_times, (std::vector<double>{2.0 / 30})) << file;
    }
}

// A folder that cannot be made refuses the start, named with the system's
// reason; a per-frame archive that cannot be created or written fails the
// export with its dialog, naming the file and the reason; a single archive
// that cannot be created fails the start, named the same way; a
// cancelled single archive is never left under its own name (where an
// earlier, complete cache stays as it was): it is kept aside as
// "<name>.partial", holding the frames written so far and passing the
// checker, and the log and the status strip say how many of its frames it
// holds.
TEST_F(ParticlesExportGpu, FailuresAndCancel) {
    // Running as root ignores permissions: a plain file in the directory's
    // place makes every open fail.
    const std::string blocked = tmp / "blocked";
    pyr_test::write_file(blocked, "not a directory");
    Node_Export_Particles* n = node(blocked + "/out", "p", CoordinateSystem::Z_Up_Right_Handed, false);
    // Its folder cannot be made: the start is refused, naming it.
    const std::string refusal = "The output folder \"" + blocked + "/out\" of \"Export: Particles\" cannot be used: \"" +
                                blocked + "\": " + std::strerror(ENOTDIR) + ".";
    graph::Node* list[] = {n};
    pyrelith::export_init(*app, list, false, false, 0);
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Export Error");
    EXPECT_EQ(app->editor.dialog_box.detail, refusal);
    const auto because = [](const std::string& file, int error) {
        return "Could not write \"" + file + "\": " + std::strerror(error) + ".";
    };

    // An archive that cannot be created (a folder holds its name) fails the export.
    app->editor.dialog_box = {};
    const std::string held = tmp / "held";
    std::filesystem::create_directories(held + "/p_0.abc");
    n->directory = held;
    run_export({n});
    EXPECT_EQ(app->editor.dialog_box.message, "Failed to export Particles ABC");
    EXPECT_EQ(app->editor.dialog_box.detail, because(held + "/p_0.abc", EISDIR));

    // An archive whose bytes cannot be stored (a full device) fails the export too.
    app->editor.dialog_box = {};
    const std::string full = tmp / "full";
    std::filesystem::create_directories(full);
    std::filesystem::create_symlink("/dev/full", full + "/p_1.abc");
    n->directory = full;
    run_export({n});
    EXPECT_EQ(n->num_exported_frames, 1);
    EXPECT_EQ(app->editor.dialog_box.message, "Failed to export Particles ABC");
    EXPECT_EQ(app->editor.dialog_box.detail, because(full + "/p_1.abc", ENOSPC));
    EXPECT_TRUE(std::filesystem::exists(full + "/p_0.abc"));

    // A single archive that cannot be opened refuses the start by its name.
    app->editor.dialog_box = {};
    const std::string taken_archive = tmp / "taken_archive";
    std::filesystem::create_directories(taken_archive + "/p.abc.partial");
    n->directory = taken_archive;
    n->single_file = true;
    pyrelith::export_init(*app, list, false, false, 0);
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_EQ(app->editor.dialog_box.detail, because(taken_archive + "/p.abc.partial", EISDIR));

    app->editor.dialog_box = {};
    const std::string dir = tmp / "cancel";
    n->directory = dir;
    n->num_frames.value = 20;
    scene.simulation->timestep = 0;  // no rate of its own: 60 samples per second
    // A cache of that name from before, complete, which the cancelled export
    // must not replace.
    std::filesystem::create_directories(dir);
    pyr_test::write_file(dir + "/p.abc", "an earlier cache");
    pyrelith::export_init(*app, list, false, false, 0);
    ASSERT_TRUE(app->export_session.state.running);
    for (int i = 0; i < 6; ++i) pyrelith::run_post_frame(*app, stages);
    const int64_t written = n->num_exported_frames;
    EXPECT_GE(written, 2);
    EXPECT_GT(n->export_progress, 0);
    {
        pyr_test::Log_Capture log;
        pyrelith::export_stop(app->export_session, "Cancel");
        EXPECT_TRUE(log.has("The particle cache \"" + dir + "/p.abc\" was not completed: \"" + dir +
                            "/p.abc.partial\" holds " + std::to_string(written) + " of 20 frames"))
            << ::testing::PrintToString(log.lines);
    }
    // The status strip says so too, with where the incomplete archive is.
    EXPECT_EQ(app->export_session.last_export_notice,
              "Export stopped (Cancel): \"Export: Particles\" wrote no file; the incomplete particle cache \"" + dir +
                  "/p.abc.partial\" holds " + std::to_string(written) + " of 20 frames");
    EXPECT_TRUE(app->export_session.last_export_stopped);
    EXPECT_EQ(n->export_progress, 0);
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    EXPECT_EQ(pyr_test::read_file(dir + "/p.abc"), "an earlier cache");
    const auto [out, status] = check(dir + "/p.abc.partial");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("samples=" + std::to_string(written) + " "), std::string::npos) << out;
    const std::vector<uint8_t> b = bytes_of(dir + "/p.abc.partial");
    alembic::Archive a;
    ASSERT_EQ(alembic::load_ogawa_archive_from_data(b, a), alembic::Error::None);
    ASSERT_EQ(a.time_samplings.size(), 2u);
    EXPECT_EQ(a.time_samplings[1].type.time_per_cycle, 2.0 / 60);

    // A complete archive that cannot take its own name (a folder holds it)
    // fails the export, naming it and the system's reason, and leaves no
    // ".partial" behind.
    const std::string taken = tmp / "taken";
    std::filesystem::create_directories(taken + "/p.abc/kept");
    n->directory = taken;
    n->num_frames.value = 2;
    run_export({n});
    EXPECT_EQ(app->editor.dialog_box.message, "Failed to export Particles ABC");
    EXPECT_EQ(app->editor.dialog_box.detail, because(taken + "/p.abc", EISDIR));
    EXPECT_FALSE(std::filesystem::exists(taken + "/p.abc.partial"));
    EXPECT_TRUE(std::filesystem::is_directory(taken + "/p.abc/kept"));
}

// A frame's volumes are taken before its particles: when a VDB Export node
// fails on a frame, the Particles Export node taking the same frame has not
// written it.
TEST_F(ParticlesExportGpu, AVolumeFailureStopsTheFramesParticles) {
    Node_Export_Particles* p = node(tmp / "abc", "p", CoordinateSystem::Z_Up_Right_Handed, false);
    auto* v = builder.add<nodes::Node_Export_VDB>();
    ASSERT_TRUE(builder.link(scene.volume, "VDB", v, "VDB"));
    // Its first volume cannot replace the folder in its place; the failure
    // shows when the next frame waits for that write.
    const std::string volumes = tmp / "vdb";
    std::filesystem::create_directories(volumes + "/v_00000.vdb/kept");
    v->directory = volumes;
    v->filename = "v_#####";
    v->first_frame.value = p->first_frame.value;
    v->num_frames.value = p->num_frames.value;
    v->stride_frames.value = p->stride_frames.value;
    // The step is recorded as one profiler zone per frame.
    namespace qp = quorvax_profiler;
    qp::set_flag(qp::RECORDING, true);
    run_export({p, v});
    qp::set_flag(qp::RECORDING, false);
    const uint32_t counter = qp::g_table.counter.load();
    const auto& events = qp::g_table.events[counter >> 31];
    const uint32_t recorded = std::min(counter & ~qp::counter_buffer_bit, qp::events_per_buffer);
    EXPECT_TRUE(std::any_of(events.begin(), events.begin() + recorded, [](const qp::Event& e) {
        return e.kind == qp::Event_Kind::Begin_OpenGL_Block && e.name() == "Export: Do Simulation Exports";
    }));
    EXPECT_EQ(app->editor.dialog_box.message, "Failed to export VDB");
    EXPECT_EQ(p->num_exported_frames, 1) << "the failing frame's particles were taken";
    EXPECT_TRUE(std::filesystem::exists(tmp / "abc/p_0.abc"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "abc/p_1.abc"));
}

}  // namespace particles_export_gpu_test
}  // namespace
