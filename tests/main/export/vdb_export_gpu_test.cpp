// VDB Export nodes end to end on llvmpipe: the default scene's smoke at 32³
// exported by the post-frame procedure, the files read back by OpenVDB's
// Python module (placement in every coordinate system, upscaled grids,
// centimetres) and by our own reader (an empty simulation, two nodes sharing
// the one write in flight).

#include "export/export_fixture.hpp"

#include "main/export/variation.hpp"
#include "main/export/vdb_export.hpp"
#include "main/shell/variation_host.hpp"
#include "nodes/node_export.hpp"
#include "qam/half.hpp"
#include "qam/format_vdb.hpp"
#include "qio/stream.hpp"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {
namespace vdb_export_gpu_test {

using nodes::Node_Export_VDB;

using main_test::command_output;
using main_test::vdb_ok;

// Per grid: name, voxel size, world position of index (0, 0, 0), the stored
// texture resolution and the world box of the active voxels.
constexpr const char* inspect_script = R"(import sys, pyopenvdb as vdb
for m in vdb.readAllGridMetadata(sys.argv[1]):
    g = vdb.read(sys.argv[1], m.name)
    t = g.transform
    lo, hi = g.evalActiveVoxelBoundingBox()
    a, b = t.indexToWorld(lo), t.indexToWorld((hi[0] + 1, hi[1] + 1, hi[2] + 1))
    r = m["original_texture_resolution"]
    print(g.name, t.voxelSize()[0], *t.indexToWorld((0, 0, 0)), *r, *[min(a[i], b[i]) for i in range(3)],
          *[max(a[i], b[i]) for i in range(3)], g.activeVoxelCount())
)";

struct Grid_Facts {
    std::string name;
    double voxel = 0;
    std::array<double, 3> origin{};
    std::array<int, 3> resolution{};
    std::array<double, 3> lo{}, hi{};
    int64_t count = 0;
};

// The default scene at 32³, its emitter's smoke above the export threshold
// from the first frames on.
class VdbExportGpu : public main_test::ExportGpu {
public:
    void SetUp() override {
        ExportGpu::SetUp();
        const graph::Integer count{32};
        scene.simulation->num_voxels = {count, count, count};
        scene.simulation->voxel_size = 0.4;
        scene.emitter->simple_smoke_rate = 300;
    }
    Node_Export_VDB* vdb_node(const std::string& dir, int frames) {
        auto* n = builder.add<Node_Export_VDB>();
        EXPECT_TRUE(builder.link(scene.volume, "VDB", n, "VDB"));
        n->directory = dir;
        n->filename = "v_#####";
        n->first_frame.value = 0;
        n->num_frames.value = frames;
        n->stride_frames.value = 1;
        return n;
    }
    // Runs frames until the export ends; `after_frame` looks at every frame.
    bool export_volumes(std::vector<graph::Node*> list, const std::function<void()>& after_frame = {}) {
        pyrelith::export_init(*app, list, false, false, 0);
        if (!app->export_session.state.running) {
            ADD_FAILURE() << "the export did not start: " << app->editor.dialog_box.detail;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (app->export_session.state.running && std::chrono::steady_clock::now() < deadline) {
            pyrelith::run_post_frame(*app, stages);
            if (after_frame && app->export_session.state.running) after_frame();
        }
        EXPECT_FALSE(pyrelith::dialog_open(*app)) << app->editor.dialog_box.detail;
        return !app->export_session.state.running;
    }
    std::unique_ptr<qam::Volume> read(const std::string& path) {
        qio::Stream_Ptr s = qio::stream_open_file(app->services.files, path, {qio::File_Flag::READ, qio::File_Flag::CACHED});
        if (!s) return nullptr;
        auto v = qam::volume_read(*s);
        qio::stream_close(s);
        return v;
    }
    std::vector<Grid_Facts> inspect(const std::string& file) {
        const std::string script = tmp / "inspect.py";
        pyr_test::write_file(script, inspect_script);
        std::istringstream lines(command_output("/usr/bin/python3 '" + script + "' '" + file + "' 2>&1"));
        std::vector<Grid_Facts> out;
        Grid_Facts g;
        while (lines >> g.name >> g.voxel >> g.origin[0] >> g.origin[1] >> g.origin[2] >> g.resolution[0] >>
               g.resolution[1] >> g.resolution[2] >> g.lo[0] >> g.lo[1] >> g.lo[2] >> g.hi[0] >> g.hi[1] >> g.hi[2] >>
               g.count)
            out.push_back(g);
        return out;
    }

};

// With X2 upscaling the scalar grids have twice the velocity grid's
// resolution at half its voxel size, both placed from the same corner; in
// centimetres the 12.8 m box is 1280 units wide and the smoke lies inside it,
// above the ground along each system's up axis.
TEST_F(VdbExportGpu, UpscaledCentimetreGridsInEveryCoordinateSystem) {
    scene.simulation->upscaling = nodes::Upscaler_Setting::X2;
    scene.simulation->requested_upscaling = nodes::Upscaler_Setting::X2;
    using C = nodes::CoordinateSystem;
    struct Case {
        C system;
        int up;  // exported axis that points up
    };
    const Case cases[] = {{C::Z_Up_Right_Handed, 2}, {C::Z_Up_Left_Handed, 2}, {C::Y_Up_Right_Handed, 1},
                          {C::Y_Up_Left_Handed, 1}};
    std::vector<graph::Node*> list;
    for (const Case& c : cases) {
        Node_Export_VDB* n = vdb_node(tmp / ("cs" + std::to_string(int(c.system))), 3);
        n->coordinate_system = c.system;
        n->length_units = nodes::Length_Units::Centimeters;
        n->export_velocity = true;
        n->single_velocity_grid = true;
        list.push_back(n);
    }
    ASSERT_TRUE(export_volumes(list));
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.system));
        const std::vector<Grid_Facts> grids = inspect(tmp / ("cs" + std::to_string(int(c.system))) + "/v_00002.vdb");
        ASSERT_EQ(grids.size(), 3u);
        EXPECT_EQ(grids[0].name, "density");
        EXPECT_EQ(grids[1].name, "flames");
        EXPECT_EQ(grids[2].name, "velocity");
        const Grid_Facts& velocity = grids[2];
        EXPECT_NEAR(velocity.voxel, 40, 1e-3);
        EXPECT_EQ(velocity.resolution, (std::array<int, 3>{32, 32, 32}));
        for (const Grid_Facts& g : grids) {
            SCOPED_TRACE(g.name);
            if (&g != &velocity) {
                EXPECT_NEAR(g.voxel, 20, 1e-3);
                EXPECT_EQ(g.resolution, (std::array<int, 3>{64, 64, 64}));
            }
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.origin[size_t(k)], velocity.origin[size_t(k)], 1e-3) << k;
            ASSERT_GT(g.count, 0);
            for (int k = 0; k < 3; ++k) {
                const double low = k == c.up ? 0 : -640, high = k == c.up ? 1280 : 640;
                EXPECT_GE(g.lo[size_t(k)], low - 1e-3) << k;
                EXPECT_LE(g.hi[size_t(k)], high + 1e-3) << k;
            }
            // The emitter's sphere sits on the ground at the middle of the box.
            EXPECT_LT(g.lo[size_t(c.up)], 640) << "smoke near the ground";
        }
    }
}

// Velocities are lengths per second: in centimetres they are 100 times the
// metre export's, voxel by voxel, as OpenVDB reads both files.
TEST_F(VdbExportGpu, VelocitiesFollowTheLengthUnit) {
    std::vector<graph::Node*> list;
    for (const char* dir : {"m", "cm"}) {
        Node_Export_VDB* n = vdb_node(tmp / dir, 3);
        n->length_units = *dir == 'm' ? nodes::Length_Units::Meters : nodes::Length_Units::Centimeters;
        n->export_velocity = true;
        n->single_velocity_grid = true;
        list.push_back(n);
    }
    ASSERT_TRUE(export_volumes(list));
    // Active voxels and the sums of |x|, |y|, |z| over them.
    const std::string script = tmp / "speeds.py";
    pyr_test::write_file(script, R"(import sys, pyopenvdb as vdb
g = vdb.read(sys.argv[1], "velocity")
s, n = [0.0, 0.0, 0.0], 0
for it in g.citerOnValues():
    n += it.count
    for k in range(3): s[k] += abs(it.value[k]) * it.count
print(n, *s)
)");
    const auto speeds = [&](const char* dir) {
        std::istringstream in(command_output("/usr/bin/python3 '" + script + "' '" + (tmp / dir) + "/v_00002.vdb' 2>&1"));
        std::array<double, 4> v{};
        EXPECT_TRUE(in >> v[0] >> v[1] >> v[2] >> v[3]) << in.str();
        return v;
    };
    const std::array<double, 4> m = speeds("m"), cm = speeds("cm");
    ASSERT_GT(m[0], 0);
    EXPECT_EQ(cm[0], m[0]);
    EXPECT_GT(m[3], 0) << "the smoke rises";
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(cm[size_t(k)], 100 * m[size_t(k)], 2e-3 * 100 * m[size_t(k)] + 1e-3) << k;
}

// No emitter: every grid is written, empty.
TEST_F(VdbExportGpu, EmptySimulationGivesEmptyGrids) {
    scene.emitter->on = false;
    Node_Export_VDB* n = vdb_node(tmp / "empty", 2);
    n->export_temperature = true;
    ASSERT_TRUE(export_volumes({n}));
    EXPECT_TRUE(vdb_ok(tmp / "empty/v_00001.vdb"));
    const std::vector<Grid_Facts> grids = inspect(tmp / "empty/v_00001.vdb");
    ASSERT_EQ(grids.size(), 3u);
    for (const Grid_Facts& g : grids) EXPECT_EQ(g.count, 0) << g.name;
    const std::unique_ptr<qam::Volume> v = read(tmp / "empty/v_00001.vdb");
    ASSERT_TRUE(v);
    for (const auto& g : v->grids) {
        EXPECT_EQ(g->voxel_count, 0) << g->name;
        EXPECT_EQ(g->bbox_min[0], qam::BBOX_EMPTY_MIN) << g->name;
    }
}

// Two nodes share the one write in flight: when a frame has been taken, the
// first node's file of that frame is complete, because the second node's
// dump waited for it before queuing its own.
TEST_F(VdbExportGpu, TwoNodesKeepOneWriteInFlight) {
    Node_Export_VDB* a = vdb_node(tmp / "a", 4);
    Node_Export_VDB* b = vdb_node(tmp / "b", 4);
    int64_t checked = 0;
    ASSERT_TRUE(export_volumes({a, b}, [&] {
        if (b->num_exported_frames == 0 || b->num_exported_frames == checked) return;
        checked = b->num_exported_frames;
        char name[32];
        std::snprintf(name, sizeof name, "/v_%05lld.vdb", static_cast<long long>(checked - 1));
        EXPECT_TRUE(read(tmp / "a" + name)) << name;
    }));
    EXPECT_EQ(checked, 4);
    for (const char* dir : {"a", "b"})
        for (int f = 0; f < 4; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "/v_%05d.vdb", f);
            EXPECT_TRUE(vdb_ok(tmp / dir + name)) << dir << name;
        }
}

// The three block-mask programs on known textures: a 64³ scalar texture
// (upscaled X2, read at chain offset 1) with density in block (1, 0, 0),
// flames in block (5, 5, 5) and temperature alone in block (7, 7, 7); the
// 32³ velocity texture's 4³ blocks mark smoke or flames under them and grow by
// exactly one block.
TEST_F(VdbExportGpu, BlockMasksOfKnownTextures) {
    namespace ps = pyrelith_simulator;
    ps::Context& ctx = *app->gpu.simulator;
    ctx.sim_ctx.upscaling = nodes::Upscaler_Setting::X2;
    const auto make = [&](ps::Texture_Name name, int32_t n) {
        ps::Texture_Swap_Chain& c = ctx.textures[size_t(name)];
        if (c.current_handle) ps::delete_texture_chain(&c);
        c = ps::make_texture_chain(name, ps::Internal_Texture_Format::RGBA16F, n, n, n, true,
                                   ps::Texture_Addressing_Mode::Clamp, false, ps::Swap_Chain_Size::Double);
        return c;
    };
    const ps::Texture_Swap_Chain scalar = make(ps::Texture_Name::Advection_Upscaled, 64);
    make(ps::Texture_Name::Velocity, 32);
    std::vector<uint16_t> texels(size_t(64) * 64 * 64 * 4, 0);
    const auto put = [&](int x, int y, int z, int channel) {
        texels[((size_t(z) * 64 + size_t(y)) * 64 + size_t(x)) * 4 + size_t(channel)] = qam::f32_to_half(0.5f);
    };
    put(8, 0, 0, 0);     // density
    put(40, 40, 40, 3);  // flames
    put(63, 63, 63, 1);  // temperature
    // Something below the threshold in another block counts for nothing.
    texels[((size_t(20) * 64 + 20) * 64 + 20) * 4] = qam::f32_to_half(0.05f);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTextureSubImage3D(GLuint(ps::chain_handle_at(scalar, 1)), 0, 0, 0, 0, 64, 64, 64, GL_RGBA, GL_HALF_FLOAT,
                        texels.data());

    Node_Export_VDB* node = vdb_node(tmp / "unused", 1);
    node->export_temperature = true;
    node->export_velocity = true;
    node->threshold = 0.1;
    pyrelith::Export_State state;  // its teardown releases the area's memory and textures
    state.vdb = std::make_unique<pyrelith::Vdb_Export_Area>();
    pyrelith::Vdb_Export_Area& area = *state.vdb;
    area.wants_scalar = area.wants_velocity = true;
    ASSERT_TRUE(pyrelith::vdb_export_masks(ctx, area, *node));
    ASSERT_EQ(area.mask.size(), 512u);
    ASSERT_EQ(area.velocity_mask.size(), 64u);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int expected = x == 1 && y == 0 && z == 0 ? 1 : x == 5 && y == 5 && z == 5 ? 8
                                                             : x == 7 && y == 7 && z == 7   ? 2
                                                                                            : 0;
                EXPECT_EQ(area.mask[size_t((z * 8 + y) * 8 + x)], expected) << x << "," << y << "," << z;
            }
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const auto near = [&](int c) { return std::max({std::abs(x - c), std::abs(y - c), std::abs(z - c)}); };
                const int expected = near(0) == 0 || near(2) == 0 ? 1 : near(0) <= 1 || near(2) <= 1 ? 2 : 0;
                EXPECT_EQ(area.velocity_mask[size_t((z * 4 + y) * 4 + x)], expected) << x << "," << y << "," << z;
            }
    pyrelith::vdb_export_fini(state);
}

// A variation series asks about overwriting once: "Overwrite" restarts the
// series, whose exports then run without asking; the next series asks again.
TEST_F(VdbExportGpu, VariationSeriesAsksAboutOverwritingOnce) {
    pyrelith::install_variation_host(*app);
    pyrelith::Variation_Exporter& v = app->export_session.variations;
    app->export_session.variation_config.total_variations = 1;
    app->export_session.variation_config.randomize_first = false;
    app->preferences.export_warn_on_overwrite = true;
    Node_Export_VDB* n = vdb_node(tmp / "var", 1);
    n->filename = "v$(variation)_#####";
    const std::string file = tmp / "var/v1_00000.vdb";
    std::filesystem::create_directories(tmp / "var");
    pyr_test::write_file(file, "old");

    EXPECT_FALSE(pyrelith::variation_start(v));
    EXPECT_FALSE(v.running);
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Files will be overwritten");
    pyrelith::dialog_press(*app, 0);  // "Overwrite"
    EXPECT_TRUE(app->export_session.confirmed_overwrite);
    ASSERT_TRUE(v.running);
    ASSERT_TRUE(app->export_session.state.running) << app->editor.dialog_box.detail;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (v.running && std::chrono::steady_clock::now() < deadline) {
        pyrelith::run_post_frame(*app, stages);
        pyrelith::variation_update(v);
    }
    EXPECT_FALSE(v.running);
    EXPECT_FALSE(app->export_session.confirmed_overwrite) << "forgotten when the series ends";
    EXPECT_TRUE(vdb_ok(file)) << "overwritten with a volume";

    EXPECT_FALSE(pyrelith::variation_start(v));
    EXPECT_TRUE(pyrelith::dialog_open(*app)) << "the next series asks again";
}

}  // namespace vdb_export_gpu_test
}  // namespace

