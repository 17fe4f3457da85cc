// Interoperability with OpenVDB itself (Debian's OpenVDB 10): our files are
// read by its Python module and by vdb_print; fog volumes that OpenVDB writes
// (its own writer, then vdb_tool for each codec and precision) are read by
// ours with the same values.

#include "vdb_fixture.hpp"

#include "color_gradient/half.hpp"
#include "qam/volume_build.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {
namespace vdb_interop_test {

using namespace qam;
using namespace vdb_fixture;
using nlohmann::json;

constexpr const char* PYTHON = "/usr/bin/python3";

// The answer is kept in a function-local static, so the interpreter is started at most once per
// process however many tests ask. The path check comes first, so no shell command runs when the
// interpreter is absent.
bool have_openvdb_python() {
    static const bool ok = std::filesystem::exists(PYTHON) && run(std::string(PYTHON) + " -c 'import pyopenvdb' 2>/dev/null").has_value();
    return ok;
}
// Looks only in /usr/bin, the directory the commands below spell out. A tool installed elsewhere
// on the PATH therefore counts as absent.
bool have_tool(const char* name) { return std::filesystem::exists(std::string("/usr/bin/") + name); }

// Reads every grid of a file and reports what OpenVDB sees, probing the
// listed index coordinates and mapping the listed index points to world.
constexpr const char* INSPECT = R"PY(
import json, sys
import pyopenvdb as vdb
path, probes, points = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
out = []
for g in vdb.readAll(path)[0]:
    acc = g.getConstAccessor()
    meta = dict(g.metadata)
    lo, hi = g.evalActiveVoxelBoundingBox()
    out.append({
        "name": g.name, "type": g.valueTypeName, "class": str(g.gridClass),
        "half": bool(meta.get("is_saved_as_half_float", False)), "meta": {k: str(v) for k, v in meta.items()},
        "count": g.activeVoxelCount(), "min": list(lo), "max": list(hi),
        "probes": [[acc.probeValue(tuple(p))[0], acc.probeValue(tuple(p))[1]] for p in probes],
        "world": [list(g.transform.indexToWorld(tuple(p))) for p in points],
    })
print(json.dumps(out))
)PY";

// Writes fog volumes with OpenVDB's own writer: a density grid with single
// voxels (negative coordinates among them), a 64^3 fill (leaf-sized tiles
// of lower nodes) and a 128^3 fill (a tile of an upper node), on a scale
// map; a velocity grid on an affine map; optionally a level set.
constexpr const char* MAKE = R"PY(
import sys
import pyopenvdb as vdb
path, kind = sys.argv[1], sys.argv[2]
grids = []
if kind == "levelset":
    ls = vdb.createLevelSetSphere(4.0)
    ls.name = "sphere"
    grids.append(ls)
else:
    d = vdb.FloatGrid()
    d.name = "density"
    d.gridClass = vdb.GridClass.FOG_VOLUME
    d.transform = vdb.createLinearTransform([[0.5,0,0,0],[0,0.25,0,0],[0,0,2,0],[0,0,0,1]])
    a = d.getAccessor()
    for (x, y, z, v) in [(1,2,3,0.5), (-100,2,3,1.5), (-4000,-20,-3,-0.25), (700,-9,5,3.0), (-1,-1,-1,65504.0)]:
        a.setValueOn((x, y, z), v)
    d.fill((200, 200, 200), (263, 263, 263), 2.0)
    d.fill((256, 384, 512), (383, 511, 639), 0.125)
    grids.append(d)
    v = vdb.Vec3SGrid()
    v.name = "velocity"
    v.transform = vdb.createLinearTransform([[0,1,0,0],[-1,0,0,0],[0,0,1,0],[10,20,30,1]])
    va = v.getAccessor()
    for (x, y, z) in [(0,0,0), (5,6,7), (-8,9,-10), (100,100,100)]:
        va.setValueOn((x, y, z), (x + 0.5, y - 0.25, -z * 2.0))
    grids.append(v)
vdb.write(path, grids=grids)
)PY";

// Each test that uses this fixture needs the Python module, either to judge a file or to produce
// one, so the check sits in SetUp instead of being repeated in the tests.
class Vdb_Interop : public Vdb_Files {
protected:
    // The base SetUp runs first, since the tests rely on what it prepares. GTEST_SKIP returns from
    // here, and googletest then does not run the test body.
    void SetUp() override {
        Vdb_Files::SetUp();
        if (!have_openvdb_python()) GTEST_SKIP() << "python3-openvdb is not installed (scripts/install-deps.sh)";
    }
    // Writes the script text into the temporary directory on each call and returns its path, ready
    // to be placed in a command line.
    std::string script(const char* name, const char* text) {
        const std::string path = tmp / name;
        pyr_test::write_file(path, text);
        return path;
    }
    // Runs INSPECT on a file and returns one JSON object per grid. The probe and point lists
    // travel as single-quoted shell arguments, which works because dumped arrays of numbers
    // contain no single quote. When the command fails the result is an empty array, so the
    // callers' size checks report the failure and no parse exception is thrown.
    json inspect(const std::string& file, const json& probes, const json& points) {
        const auto out = run(std::string(PYTHON) + " " + script("vdb_inspect.py", INSPECT) + " " + file + " '" +
                             probes.dump() + "' '" + points.dump() + "'");
        EXPECT_TRUE(out.has_value());
        return out ? json::parse(*out) : json::array();
    }
};

// Decodes the half at byte offset `at`. Every half value has an exact float, so the result can be
// compared with EXPECT_EQ and needs no tolerance.
float half_value(const Bytes& b, size_t at = 0) {
    return static_cast<float>(color_gradient::half_to_f64(qse::load_le<uint16_t>(b.data() + at)));
}

TEST_F(Vdb_Interop, OpenVdbReadsOurFiles) {
    Volume v;
    volume_init(v, 42, 1.5f, "0.1.0");
    // Column-vector matrix, column by column: x scaled 0.5, y 0.25, z 2,
    // y rotated into -x partly, translation (1, -2, 3).
    const Matrix4 m = {0.5, 0, 0, 0, 0.1, 0.25, 0, 0, 0, 0, 2, 0, 1, -2, 3, 1};
    volume_add_grid(v, "empty", Grid_Format::Float_Half, Grid_Class::Fog_Volume, {8, 8, 8}, m);
    Grid& one = *volume_add_grid(v, "one", Grid_Format::Float, Grid_Class::Fog_Volume, {}, MATRIX4_IDENTITY);
    // x = 4100 lies 4 voxels past 4096, the width of an upper node, so this voxel needs a second
    // upper node along x and checks that the written origins are right.
    set_float(one, 4100, 3, 9, 0.75f);
    Grid& d = *volume_add_grid(v, "density", Grid_Format::Float_Half, Grid_Class::Fog_Volume, {64, 64, 64}, m);
    const std::vector<std::array<int64_t, 3>> points = {{0, 0, 0}, {7, 8, 9}, {130, 5, 4095}, {8191, 0, 4096}};
    for (size_t i = 0; i < points.size(); ++i) {
        uint8_t h[2];
        // The values are 0.25, 0.5, 0.75 and 1.0. All are exact in half precision, so the probes
        // further down can demand equality.
        qse::store_le(h, color_gradient::f64_to_half(0.25 * double(i + 1)));
        set_voxel(d, points[i][0], points[i][1], points[i][2], h);
    }
    Grid& vh = *volume_add_grid(v, "vel_half", Grid_Format::Vec3s_Half, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    uint8_t h3[6];
    for (int k = 0; k < 3; ++k) qse::store_le(h3 + 2 * k, color_gradient::f64_to_half(k - 1.5));
    set_voxel(vh, 10, 20, 30, h3);
    Grid& vf = *volume_add_grid(v, "vel", Grid_Format::Vec3s, Grid_Class::Staggered, {}, MATRIX4_IDENTITY);
    uint8_t f3[12];
    // Gives the vector (1, 11, 21). Three different components reveal a swapped order.
    for (int k = 0; k < 3; ++k) qse::store_le(f3 + 4 * k, float(k * 10 + 1));
    set_voxel(vf, 1, 1, 1, f3);
    set_voxel(vf, 2000, 3000, 100, f3);
    const std::string file = tmp / "ours.vdb";
    ASSERT_TRUE(write(v, file));

    // The first four probes must repeat `points` in the same order, because the check loop uses
    // one index for both. Probes 4, 5 and 6 hit the voxels of vel_half, one and vel. Probe 7, (6,
    // 6, 6), shares a leaf with the active (0, 0, 0) but was never set, so it tests the mask
    // inside an existing leaf.
    const json probes = {{0, 0, 0}, {7, 8, 9}, {130, 5, 4095}, {8191, 0, 4096}, {10, 20, 30}, {4100, 3, 9}, {1, 1, 1}, {6, 6, 6}};
    const json world_points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 4, 5}};
    const json grids = inspect(file, probes, world_points);
    ASSERT_EQ(grids.size(), 5u);
    std::map<std::string, json> by_name;
    // Keyed by name so that the checks below do not depend on the order in which the grids come
    // back.
    for (const auto& g : grids) by_name[g["name"]] = g;
    // Names, value types and half flags.
    EXPECT_EQ(by_name["empty"]["type"], "float");
    EXPECT_TRUE(by_name["empty"]["half"].get<bool>());
    EXPECT_FALSE(by_name["one"]["half"].get<bool>());
    EXPECT_EQ(by_name["vel_half"]["type"], "vec3s");
    EXPECT_TRUE(by_name["vel_half"]["half"].get<bool>());
    EXPECT_EQ(by_name["vel"]["class"], "staggered");
    EXPECT_EQ(by_name["density"]["class"], "fog volume");
    EXPECT_EQ(by_name["density"]["meta"]["creator"], "Pyrelith");
    EXPECT_EQ(by_name["density"]["meta"]["pyrelith_version"], "0.1.0");
    // The script passes metadata values through str(), so the integer 42 is compared as text.
    EXPECT_EQ(by_name["density"]["meta"]["timestep"], "42");
    // Counts and boxes.
    EXPECT_EQ(by_name["empty"]["count"], 0);
    EXPECT_EQ(by_name["one"]["count"], 1);
    EXPECT_EQ(by_name["one"]["min"], json({4100, 3, 9}));
    EXPECT_EQ(by_name["one"]["max"], json({4100, 3, 9}));
    EXPECT_EQ(by_name["density"]["count"], 4);
    EXPECT_EQ(by_name["density"]["min"], json({0, 0, 0}));
    // The box is taken per axis and its corner is no voxel of the grid: x 8191 and z 4096 come
    // from the last point, y 8 from (7, 8, 9).
    EXPECT_EQ(by_name["density"]["max"], json({8191, 8, 4096}));
    EXPECT_EQ(by_name["vel"]["count"], 2);
    // Probed values and active states.
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(by_name["density"]["probes"][i][0].get<double>(), 0.25 * double(i + 1));
        EXPECT_TRUE(by_name["density"]["probes"][i][1].get<bool>());
    }
    EXPECT_FALSE(by_name["density"]["probes"][7][1].get<bool>());
    EXPECT_EQ(by_name["one"]["probes"][5][0].get<double>(), 0.75);
    EXPECT_EQ(by_name["vel_half"]["probes"][4][0], json({-1.5, -0.5, 0.5}));
    EXPECT_EQ(by_name["vel"]["probes"][6][0], json({1.0, 11.0, 21.0}));
    // Index to world: (x, y, z, 1) times the row-vector matrix.
    const std::vector<std::array<double, 3>> expect = {{1, -2, 3}, {1.5, -2, 3}, {1.1, -1.75, 3}, {2.9, -1, 13}};
    // Worked for (3, 4, 5): x = 3 * 0.5 + 4 * 0.1 + 1 = 2.9, y = 4 * 0.25 - 2 = -1, z = 5 * 2 + 3
    // = 13. The tolerance is needed because 0.1 has no exact binary form.
    for (size_t i = 0; i < expect.size(); ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(by_name["density"]["world"][i][a].get<double>(), expect[i][a], 1e-12) << i << " " << a;

    if (have_tool("vdb_print")) {
        const auto printed = run("/usr/bin/vdb_print -l " + file + " 2>&1");
        ASSERT_TRUE(printed.has_value());
        EXPECT_NE(printed->find("Name: empty"), std::string::npos);
        EXPECT_NE(printed->find("Tree_float_5_4_3"), std::string::npos);
        EXPECT_NE(printed->find("Tree_vec3s_5_4_3"), std::string::npos);
        EXPECT_NE(printed->find("[4100, 3, 9] -> [4100, 3, 9]"), std::string::npos);
    }
}

TEST_F(Vdb_Interop, OursReadsFogVolumesOpenVdbWrites) {
    if (!have_tool("vdb_tool")) GTEST_SKIP() << "vdb_tool (libopenvdb-tools) is not installed";
    const std::string base = tmp / "base.vdb";
    ASSERT_TRUE(run(std::string(PYTHON) + " " + script("vdb_make.py", MAKE) + " " + base + " fog"));
    // For the 64^3 fill these are both corners, an inner voxel and (264, 263, 263) just outside;
    // for the 128^3 fill both corners and an inner voxel. The last point is active in neither
    // grid. Every probe is asked of both grids, so many of them also test inactive places.
    const json probes = {{1, 2, 3},     {-100, 2, 3}, {-4000, -20, -3}, {700, -9, 5},   {-1, -1, -1}, {200, 200, 200},
                         {263, 263, 263}, {230, 201, 262}, {264, 263, 263}, {256, 384, 512}, {383, 511, 639}, {300, 450, 600},
                         {0, 0, 0},     {5, 6, 7},    {-8, 9, -10},     {100, 100, 100}, {50, 50, 50}};
    const json world_points = {{0, 0, 0}, {1, 2, 3}};

    // `compression` is the value our reader must report in Grid::compression for that codec.
    struct Variant {
        const char* codec;
        int bits;
        uint8_t compression;
    };
    for (const Variant& c : {Variant{"none", 32, 0}, Variant{"none", 16, 0}, Variant{"active", 32, 2},
                             Variant{"active", 16, 2}, Variant{"blosc", 32, 3}, Variant{"blosc", 16, 3}}) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.bits));
        const std::string file = tmp / (std::string(c.codec) + std::to_string(c.bits) + ".vdb");
        ASSERT_TRUE(run("/usr/bin/vdb_tool -read " + base + " -write codec=" + c.codec + " bits=" + std::to_string(c.bits) +
                        " " + file + " >/dev/null 2>&1"));
        // The expected values come from OpenVDB's reading of the converted file, not of the base
        // file, so any rounding to 16 bits is already contained in them and equality can be
        // required.
        const json theirs = inspect(file, probes, world_points);
        // Cleared for each variant, so the message printed when the read fails cannot be a line
        // left from an earlier one.
        logs.lines.clear();
        auto ours = read(file);
        ASSERT_NE(ours, nullptr) << (logs.lines.empty() ? "" : logs.lines.back());
        ASSERT_EQ(ours->grids.size(), theirs.size());
        for (const json& t : theirs) {
            const std::string name = t["name"];
            SCOPED_TRACE(name);
            const Grid* g = nullptr;
            for (const auto& og : ours->grids)
                if (og->name == name) g = og.get();
            ASSERT_NE(g, nullptr);
            const bool vector = t["type"] == "vec3s";
            EXPECT_EQ(grid_format_is_vector(g->format), vector);
            EXPECT_EQ(grid_format_is_half(g->format), c.bits == 16);
            EXPECT_EQ(g->compression, c.compression);
            // Active tiles must count as all the voxels they cover. For density that is 64^3 +
            // 128^3 + 5 single voxels = 2359301.
            EXPECT_EQ(g->voxel_count, t["count"].get<int64_t>());
            // Our index space may be shifted; the box's size and place in the
            // world must not.
            std::array<int64_t, 3> shift;
            for (int a = 0; a < 3; ++a) {
                // Example for density: the lowest x is -4000, in the upper node that starts at
                // -4096. With that node moved to 0 the voxel sits at 96, and the shift is -4000 -
                // 96 = -4096. The same shift must then carry our upper corner onto theirs.
                shift[a] = t["min"][a].get<int64_t>() - g->bbox_min[a];
                EXPECT_EQ(g->bbox_max[a] + shift[a], t["max"][a].get<int64_t>());
            }
            for (size_t i = 0; i < world_points.size(); ++i) {
                for (int a = 0; a < 3; ++a) {
                    // World of file index p is world of our index p - shift.
                    double w = g->transform[12 + a];
                    for (int r = 0; r < 3; ++r) w += (world_points[i][r].get<double>() - shift[r]) * g->transform[4 * r + a];
                    EXPECT_NEAR(w, t["world"][i][a].get<double>(), 1e-9);
                }
            }
            for (size_t i = 0; i < probes.size(); ++i) {
                // A probe can land outside our index space. (-4000, -20, -3) asked of the velocity
                // grid, whose lowest y is 0, keeps y = -20, and voxel_active has to answer false
                // for it.
                const int64_t x = probes[i][0].get<int64_t>() - shift[0], y = probes[i][1].get<int64_t>() - shift[1],
                              z = probes[i][2].get<int64_t>() - shift[2];
                const bool active = t["probes"][i][1];
                ASSERT_EQ(voxel_active(*g, x, y, z), active) << probes[i];
                // Only active voxels have their values compared; for the others the state alone
                // has to agree.
                if (!active) continue;
                const Bytes b = voxel_bytes(*g, x, y, z);
                const json& value = t["probes"][i][0];
                for (int k = 0; k < (vector ? 3 : 1); ++k) {
                    const double expect = vector ? value[k].get<double>() : value.get<double>();
                    // Components are packed without padding, so component k starts at byte 2 * k
                    // for halves and 4 * k for floats.
                    const double got = grid_format_is_half(g->format) ? half_value(b, 2 * k)
                                                                      : qse::load_le<float>(b.data() + 4 * k);
                    EXPECT_EQ(got, expect) << probes[i] << " " << k;
                }
            }
        }
    }
}

TEST_F(Vdb_Interop, AYUpExportKeepsPlacesAndDirectionsInOpenVdb) {
    // One smoke voxel at texel (3, 5, 6) moving along the simulation's
    // (1, 2, 3), exported Y up, right-handed: simulation (x, y, z) becomes
    // (x, z, -y), for positions and velocities alike.
    const std::array<int64_t, 3> size = {16, 24, 8};
    std::vector<uint64_t> scalar(size[0] * size[1] * size[2], 0), velocity(scalar.size(), 0);
    // Texels are stored with x running fastest, then y, then z: 3 + 16 * (5 + 24 * 6) = 2387.
    const size_t at = 3 + size[0] * (5 + size[1] * 6);
    scalar[at] = color_gradient::f64_to_half(0.75);
    // Three halves share one 64-bit texel: x in bits 0 to 15, y in 16 to 31, z in 32 to 47. The
    // widening has to come before the shift, since a shift by 32 does not fit a 32-bit int.
    velocity[at] = color_gradient::f64_to_half(1.0) | uint64_t{color_gradient::f64_to_half(2.0)} << 16 |
                   uint64_t{color_gradient::f64_to_half(3.0)} << 32;
    // One byte for each block of 8^3 texels: 16 / 8 = 2, 24 / 8 = 3 and 8 / 8 = 1.
    std::vector<uint8_t> scalar_mask(2 * 3 * 1, 0), velocity_mask(2 * 3 * 1, 0);
    const Axis_Mapping mapping = axis_mapping(Coordinate_System::Y_Up_Right_Handed);
    // The masks come from the GPU in texture layout: the texel's block is 0.
    scalar_mask[0] = 1;
    velocity_mask[0] = 1;

    Export_Transform_Input in;
    in.voxel_size = 0.5;
    in.zero_position = {1, 2, 3};
    in.num_voxels = size;
    in.mapping = mapping;
    const auto transforms = export_grid_transforms(in);
    ASSERT_TRUE(transforms);
    Volume v;
    volume_init(v, 0, 0, "test");
    // The exported resolution follows the axis mapping: the old z extent becomes y and the old y
    // extent becomes z, so 16 x 24 x 8 turns into 16 x 8 x 24.
    const Int3 res = {int32_t(size[0]), int32_t(size[2]), int32_t(size[1])};
    Tree_Build_Context ctx;
    ctx.scalar_size = ctx.velocity_size = size;
    ctx.scalar_texels = scalar;
    ctx.velocity_texels = velocity;
    ctx.mapping = mapping;
    ctx.grids[BUILD_DENSITY] = volume_add_grid(v, "density", Grid_Format::Float_Half, Grid_Class::Fog_Volume, res, transforms->scalar);
    ctx.grids[BUILD_VELOCITY] = volume_add_grid(v, "velocity", Grid_Format::Vec3s_Half, Grid_Class::Unknown, res, transforms->velocity);
    tree_build_set_thresholds(ctx, false, 0.0, {});
    qts::Context tasks;
    qts::init(tasks, {});
    ASSERT_TRUE(tree_build(tasks, ctx, scalar_mask, velocity_mask, true, true));
    qts::fini(tasks);
    const std::string file = tmp / "yup.vdb";
    ASSERT_TRUE(write(v, file));

    // Exported voxel (3, 6, 24 - 1 - 5).
    const json grids = inspect(file, json{{3, 6, 18}}, json{{3, 6, 18}});
    ASSERT_EQ(grids.size(), 2u);
    for (const json& g : grids) {
        SCOPED_TRACE(g["name"].get<std::string>());
        // Density activates just the one non-zero voxel. Velocity activates its whole leaf of 8^3
        // = 512 voxels, although a single texel is non-zero.
        EXPECT_EQ(g["count"], g["name"] == "density" ? 1 : 512);  // velocity leaves are full
        EXPECT_TRUE(g["probes"][0][1].get<bool>());
        // The voxel's corner lands where the mirrored texel's corner was:
        // (3 * 0.5 - 1, 6 * 0.5 - 3, -(5 + 1) * 0.5 + 2).
        EXPECT_EQ(g["world"][0], json({0.5, 0.0, -1.0}));
    }
    EXPECT_EQ(grids[0]["probes"][0][0].get<double>(), 0.75);
    // The velocity (1, 2, 3) goes through the same (x, z, -y) as the positions and arrives as (1,
    // 3, -2).
    EXPECT_EQ(grids[1]["probes"][0][0], json({1.0, 3.0, -2.0}));
}

// The Python script names its level set "sphere", and the refusal has to repeat that name. A null
// result alone would not tell this refusal from another read failure.
TEST_F(Vdb_Interop, LevelSetsAreRefused) {
    const std::string file = tmp / "sphere.vdb";
    ASSERT_TRUE(run(std::string(PYTHON) + " " + script("vdb_make.py", MAKE) + " " + file + " levelset"));
    EXPECT_EQ(read(file), nullptr);
    EXPECT_TRUE(logs.has("Grid sphere is a level set, which is not supported"));
}

}  // namespace vdb_interop_test
}  // namespace
