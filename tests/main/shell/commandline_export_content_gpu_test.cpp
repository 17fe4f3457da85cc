// What the command-line export writes, read the way other tools read it:
// the velocity of the VDB files in real units per second, checked against
// how fast the exported density itself rises, and past the half-float range
// in millimetres; a depth destination as 16-bit grey over its frame's
// depths; every node's frame k holding
// the simulation at frame k whatever its first frame and stride; Render
// nodes with several destinations exported as one PNG per destination.
//
// Expected values come from the files and the scene (the density's own
// motion, the frame numbers a node names, the empty state before the first
// step), never from the code that wrote them.

#include "installed_program.hpp"
#include "reference_tools.hpp"

#include "graph/automation.hpp"
#include "graph/links.hpp"
#include "main/example/example_graph.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "nodes/node_volume.hpp"
#include "qam/abc/alembic.hpp"
#include "qam/abc/format_abc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {
namespace commandline_export_content_gpu_test {

namespace fs = std::filesystem;
using main_test::command_output;
using main_test::Installed;
using main_test::png_ok;
using main_test::write_example_project;
using Builder = pyrelith::example::Graph_Builder;
using Nodes = pyrelith::example::Example_Nodes;

std::string frame_file(const std::string& dir, const std::string& stem, int n, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.%s", n, extension);
    return dir + "/" + stem + name;
}

// ---------------------------------------------------------------- velocity units

// Per file: the simulation frame and time the file states, the density's
// mass, the height of its centroid and its mass-weighted upward velocity
// (from the velocity grid at the same voxels), and the velocity grid's
// "unit" entry. Z is up in the files.
constexpr const char* motion_script = R"(import sys, pyopenvdb as vdb, numpy as np
for path in sys.argv[1:]:
    meta = {g.name: g.metadata for g in vdb.readAllGridMetadata(path)}
    d = vdb.read(path, "density")
    v = vdb.read(path, "velocity")
    mass = height = rise = 0.0
    if d.activeVoxelCount() > 0:
        lo, hi = d.evalActiveVoxelBoundingBox()
        shape = tuple(h - l + 1 for l, h in zip(lo, hi))
        D = np.zeros(shape, np.float64)
        d.copyToArray(D, ijk=lo)
        V = np.zeros(shape + (3,), np.float64)
        v.copyToArray(V, ijk=lo)
        z = np.array([d.transform.indexToWorld((lo[0], lo[1], lo[2] + k))[2] for k in range(shape[2])])
        mass = D.sum()
        height = (D * z).sum() / mass
        rise = (D * V[..., 2]).sum() / mass
    print(meta["density"]["timestep"], meta["density"]["simulation_time"], mass, height, rise,
          meta["velocity"].get("unit", "-"))
)";

struct Motion {
    int frame = 0;
    double time = 0, mass = 0, height = 0, rise = 0;
    std::string unit;
};

std::vector<Motion> read_motion(const Installed& app, const std::string& dir, int frames) {
    const std::string script = app.tmp / "motion.py";
    pyr_test::write_file(script, motion_script);
    std::string command = "/usr/bin/python3 '" + script + "'";
    for (int f = 0; f < frames; ++f) command += " '" + frame_file(dir, "output_", f, "vdb") + "'";
    const std::string text = command_output(command + " 2>&1");
    std::istringstream lines(text);
    std::vector<Motion> out;
    Motion m;
    while (lines >> m.frame >> m.time >> m.mass >> m.height >> m.rise >> m.unit) out.push_back(m);
    EXPECT_EQ(out.size(), size_t(frames)) << text;
    return out;
}

// The scene's VDB Export node writes density and one velocity grid in
// metres; a second one, fed the same volume, in `units`.
void export_velocity_in_metres_and(Builder& b, Nodes& e, nodes::Length_Units units, int64_t frames) {
    for (nodes::Length_Units u : {nodes::Length_Units::Meters, units}) {
        nodes::Node_Export_VDB* vdb = e.vdb;
        if (u != nodes::Length_Units::Meters) {
            vdb = b.add<nodes::Node_Export_VDB>();
            b.link(graph::find_first_node_recursive<nodes::Node_Volume>(e.vdb), "VDB", vdb, "VDB");
        }
        vdb->export_density = true;
        vdb->export_flames = false;
        vdb->export_velocity = true;
        vdb->single_velocity_grid = true;
        vdb->velocity_name = "velocity";
        vdb->coordinate_system = nodes::CoordinateSystem::Z_Up_Right_Handed;
        vdb->length_units = u;
        vdb->first_frame.value = 0;
        vdb->num_frames.value = frames;
        vdb->stride_frames.value = 1;
    }
}

// A puff of smoke: the emitter runs for the first `emit_seconds`, then the
// smoke rises on its own, so its centroid moves only with the flow. Two VDB
// Export nodes write density and velocity, in metres and in centimetres.
void write_puff_project(const std::string& path, double voxel_size, int frames, double emit_seconds) {
    write_example_project(path, {32, frames, 32, 24}, [&](Builder& b, Nodes& e) {
        e.simulation->voxel_size = voxel_size;
        e.sphere->position = {0, 0, 8 * voxel_size};
        e.sphere->sphere_radius = 5 * voxel_size;
        // Hot smoke without fuel: no flames turn into smoke after the
        // emitter stops, so the smoke only moves.
        e.emitter->simple_fuel = 0;
        e.emitter->simple_fuel_rate = 0;
        e.emitter->simple_temperature = 1000;
        // Smoke that keeps its mass: none of it fades below the files'
        // threshold on the way, so what the files hold moves only with the flow.
        e.simulation->adv_parameters.smoke_dissipation_rate = 0;
        const int64_t active = e.emitter->info->parameter_name_map.at("active");
        graph::add_parameter_automation(*e.emitter, active);
        e.emitter->active = true;
        graph::commit_current_parameter_value_to_automation(*e.emitter, active, -1, 0.0);
        e.emitter->active = false;
        graph::commit_current_parameter_value_to_automation(*e.emitter, active, -1, emit_seconds);
        e.emitter->active = true;
        export_velocity_in_metres_and(b, e, nodes::Length_Units::Centimeters, frames);
    });
}

// A tool that reads the velocity grid (motion blur, advection, retiming)
// moves the smoke as fast as the smoke itself moves from file to file, at
// two voxel sizes and in both length units.
TEST(CommandLineExportContent, VelocityIsInTheFilesUnitPerSecondAndMatchesTheDensitysRise) {
    constexpr int frames = 25;
    constexpr double emit_seconds = 0.15;
    for (const double voxel_size : {0.4, 0.2}) {
        SCOPED_TRACE(voxel_size);
        Installed app;
        const std::string project = app.tmp / "puff.pyrel";
        write_puff_project(project, voxel_size, frames, emit_seconds);
        const std::string out = app.tmp / "out";
        const pyr_test::Child_Result r = app.run({"--export-vdb", out, project}, "puff.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<Motion> m = read_motion(app, out + "/ExportVdb_0", frames);
        const std::vector<Motion> cm = read_motion(app, out + "/ExportVdb_1", frames);
        ASSERT_EQ(m.size(), size_t(frames));
        ASSERT_EQ(cm.size(), size_t(frames));
        EXPECT_EQ(m[1].unit, "m/s");
        EXPECT_EQ(cm[1].unit, "cm/s");

        // From the first frame after the emitter stopped (and the flow
        // settled a little) to the last: the centroid's rise per second
        // against the mean of the velocity that moved it, frame by frame.
        const int k1 = int(std::ceil((emit_seconds + 0.1) * 60)), k2 = frames - 1;
        for (const auto* files : {&m, &cm}) {
            const std::vector<Motion>& f = *files;
            ASSERT_GT(f[k1].mass, 0);
            const double centroid_rise = (f[k2].height - f[k1].height) / (f[k2].time - f[k1].time);
            double velocity = 0;
            for (int k = k1; k < k2; ++k) velocity += f[size_t(k)].rise;
            velocity /= k2 - k1;
            EXPECT_GT(centroid_rise, 0) << f[k1].unit;
            std::string table;
            for (const Motion& x : f)
                table += fmt::format("{} {:.4f} mass {:.2f} height {:.4f} rise {:.4f}\n", x.frame, x.time, x.mass,
                                     x.height, x.rise);
            EXPECT_NEAR(velocity / centroid_rise, 1.0, 0.1)
                << f[k1].unit << ": the grid says " << velocity << ", the density rises " << centroid_rise << "\n"
                << table;
        }
        // Centimetres are a hundred metres, in both grids.
        for (int k : {k1, k2}) {
            EXPECT_NEAR(cm[size_t(k)].height, 100 * m[size_t(k)].height, 1e-3 * std::abs(100 * m[size_t(k)].height));
            EXPECT_NEAR(cm[size_t(k)].rise, 100 * m[size_t(k)].rise, 2e-3 * std::abs(100 * m[size_t(k)].rise));
        }
    }
}

// ---------------------------------------------------------------- velocity past the half range

// The velocity grids of a metre file and a millimetre file of the same frame,
// as OpenVDB reads them: active voxels of each, those the millimetre file
// lacks, the fastest speed in metres per second and how many voxels pass
// 65.504 m/s, the largest millimetre component, components pinned at the
// largest half (65,504), the largest deviation from 1000 x the metre value
// (relative), and both "unit" entries.
constexpr const char* millimetre_script = R"(import sys, math, pyopenvdb as vdb
def read(path):
    g = vdb.read(path, "velocity")
    out = {}
    for it in g.citerOnValues():
        if it.count != 1: raise SystemExit("a tile in " + path)
        out[tuple(it.min)] = it.value
    return g.metadata.get("unit", "-"), out
um, m = read(sys.argv[1])
umm, mm = read(sys.argv[2])
speeds = [math.sqrt(sum(c * c for c in v)) for v in m.values()]
missing = pinned = 0
largest = worst = 0.0
for ijk, v in m.items():
    w = mm.get(ijk)
    if w is None:
        missing += 1
        continue
    for k in range(3):
        largest = max(largest, abs(w[k]))
        pinned += abs(w[k]) == 65504.0
        ref = 1000.0 * v[k]
        worst = max(worst, abs(w[k] - ref) / max(abs(ref), 1e-3))
print(len(m), len(mm), missing, max(speeds, default=0.0), sum(s > 65.504 for s in speeds), largest, pinned, worst, um, umm)
)";

// A fast plume: the example's 32³ grid at 1 m voxels (a 32 m box), where a
// large hot sphere drives the smoke past 100 m/s within 16 frames. Velocity
// is written as it is, in metres and in millimetres per second: past the
// half-float range nothing is clipped, and the millimetre file is 1000 x the
// metre file.
TEST(CommandLineExportContent, VelocityPastTheHalfRangeIsWrittenAsItIs) {
    constexpr int frames = 16;
    Installed app;
    const std::string project = app.tmp / "fast.pyrel";
    write_example_project(project, {32, frames, 32, 24}, [&](Builder& b, Nodes& e) {
        e.simulation->voxel_size = 1;
        e.sphere->position = {0, 0, 4};
        e.sphere->sphere_radius = 3;
        e.emitter->simple_temperature = 1000;
        export_velocity_in_metres_and(b, e, nodes::Length_Units::Millimeters, frames);
    });
    const std::string out = app.tmp / "out";
    const pyr_test::Child_Result r = app.run({"--export-vdb", out, project}, "fast.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string m = frame_file(out + "/ExportVdb_0", "output_", frames - 1, "vdb");
    const std::string mm = frame_file(out + "/ExportVdb_1", "output_", frames - 1, "vdb");
    EXPECT_TRUE(main_test::vdb_ok(m));
    EXPECT_TRUE(main_test::vdb_ok(mm));
    std::printf("A fast frame's VDB file: %lld bytes in metres, %lld in millimetres\n",
                static_cast<long long>(fs::file_size(m)), static_cast<long long>(fs::file_size(mm)));
    const std::string script = app.tmp / "millimetres.py";
    pyr_test::write_file(script, millimetre_script);
    const std::string text = command_output("/usr/bin/python3 '" + script + "' '" + m + "' '" + mm + "' 2>&1");
    std::istringstream in(text);
    int64_t voxels = 0, voxels_mm = 0, missing = 0, fast = 0, pinned = 0;
    double fastest = 0, largest = 0, worst = 1;
    std::string unit_m, unit_mm;
    ASSERT_TRUE(in >> voxels >> voxels_mm >> missing >> fastest >> fast >> largest >> pinned >> worst >> unit_m >>
                unit_mm)
        << text;
    ASSERT_GT(voxels, 0) << text;
    EXPECT_EQ(voxels_mm, voxels) << text;
    EXPECT_EQ(missing, 0) << text;
    // The scene is fast: its metre file holds speeds past 65.504 m/s ...
    EXPECT_GT(fastest, 65.504) << text;
    EXPECT_GT(fast, 0) << text;
    // ... so the millimetre file holds components past the half range,
    // none held at its largest value, each 1000 x the metre value.
    EXPECT_GT(largest, 65504.0) << text;
    EXPECT_EQ(pinned, 0) << text;
    EXPECT_LE(worst, 3e-7) << text;
    EXPECT_EQ(unit_m, "m/s");
    EXPECT_EQ(unit_mm, "mm/s");
}

// ---------------------------------------------------------------- depth images

// Two puffs of smoke, one near the camera and one far from it, side by side
// in the picture, and a Render node with a Depth destination: from the
// command line it is a 16-bit grey PNG over the depths of its frame, nearer
// smoke lighter (as the README says), no smoke 0.
TEST(CommandLineExportContent, DepthDestinationIsSixteenBitGreyOverTheFramesDepths) {
    constexpr int frames = 6, width = 96, height = 72;
    Installed app;
    const std::string project = app.tmp / "depth.pyrel";
    write_example_project(project, {32, frames, width, height}, [&](Builder& b, Nodes& e) {
        // The camera at (7.5, -12.7) looks along f = (-0.508, 0.861) at the
        // box's middle; r = (0.861, 0.508) points to the picture's right.
        // The near puff sits 3 m before the middle and 2.5 m to the right,
        // the far one 3 m behind it and 2.5 m to the left.
        e.sphere->position = {3.67, -1.31, 2};
        e.sphere->sphere_radius = 0.8;
        auto* far = b.add<nodes::Node_Shape_Primitive>();
        far->shape_active = e.sphere->shape_active;
        far->type = e.sphere->type;
        far->position = {-3.67, 1.31, 2};
        far->sphere_radius = 0.8;
        b.link(far, "Shape", e.emitter, "Shapes");
        nodes::Node_Render_Row& depth = nodes::node_render_add_row(*e.render, nodes::Capture_Type::Depth, false);
        depth.dst.name = "depth";
        depth.dst.channel_count = 1;
        nodes::node_render_link_channels(depth.src.channels[0], depth.dst.channels[0]);
    });
    const std::string out = app.tmp / "out";
    const pyr_test::Child_Result r = app.run({"--export-image", out, project}, "depth.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string file = frame_file(out + "/ExportImage_0", "output_depth_", frames - 1, "png");
    const std::string beauty = frame_file(out + "/ExportImage_0", "output_beauty_", frames - 1, "png");
    ASSERT_TRUE(png_ok(file)) << r.output;
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    fs::copy_file(file, PYR_SOURCE_ROOT "/build/test-artifacts/commandline_export_depth.png",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(beauty, PYR_SOURCE_ROOT "/build/test-artifacts/commandline_export_depth_beauty.png",
                  fs::copy_options::overwrite_existing);
    EXPECT_NE(command_output("pngcheck -v '" + file + "'").find("16-bit grayscale"), std::string::npos);
    EXPECT_EQ(command_output("identify -format '%w %h %z %[colorspace]' '" + file + "'"),
              fmt::format("{} {} 16 Gray", width, height));

    // The pixels as ImageMagick decodes them, 16 bits big-endian.
    const std::string raw = command_output("convert '" + file + "' -depth 16 -endian MSB gray:-");
    ASSERT_EQ(raw.size(), size_t(2 * width * height));
    const auto grey = [&](int x, int y) {
        const size_t i = 2 * (size_t(y) * width + size_t(x));
        return int(uint8_t(raw[i])) << 8 | int(uint8_t(raw[i + 1]));
    };
    std::set<int> levels;
    int lowest = 65536, highest = -1, empty = 0;
    // Per half of the picture: the sum and count of its smoke pixels.
    std::array<double, 2> sum{};
    std::array<int, 2> count{};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int g = grey(x, y);
            levels.insert(g);
            if (g == 0) {
                ++empty;
                continue;
            }
            lowest = std::min(lowest, g);
            highest = std::max(highest, g);
            const int half = x < width / 2 ? 0 : 1;
            sum[size_t(half)] += g;
            ++count[size_t(half)];
        }
    EXPECT_GT(levels.size(), 20u) << "not two grey levels";
    EXPECT_GT(empty, 0) << "no smoke is 0";
    EXPECT_EQ(highest, 65535) << "the nearest smoke of the frame";
    EXPECT_EQ(lowest, 1) << "the farthest smoke of the frame";
    ASSERT_GT(count[0], 0);
    ASSERT_GT(count[1], 0);
    // The near puff (right) is lighter than the far one (left).
    EXPECT_GT(sum[1] / count[1], sum[0] / count[0] + 10000) << sum[0] / count[0] << " " << sum[1] / count[1];

    // The log says which distances grey 65535 and 1 stand for: the near
    // puff's front and the far puff's back, in cells (0.4 m at 32³), from the
    // camera at 12.0 m and 17.9 m from the puffs' middles.
    const std::string marker = "Depth image \"" + file + "\": grey 65535 is ";
    const size_t at = r.output.find(marker);
    ASSERT_NE(at, std::string::npos) << r.output;
    double nearest = 0, farthest = 0;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at + marker.size(), "%lf cells from the camera, grey 1 is %lf", &nearest,
                          &farthest),
              2)
        << r.output.substr(at, 200);
    EXPECT_LT(nearest, 12.0 / 0.4) << r.output.substr(at, 200);
    EXPECT_GT(nearest, 10.0 / 0.4) << r.output.substr(at, 200);
    EXPECT_GT(farthest, 17.9 / 0.4) << r.output.substr(at, 200);
    EXPECT_LT(farthest, 24.0 / 0.4) << r.output.substr(at, 200);
}

// ---------------------------------------------------------------- frames and destinations

struct Range {
    int first, stride;
};
constexpr Range ranges[] = {{0, 1}, {0, 3}, {1, 1}, {1, 3}, {2, 1}, {2, 3}};
constexpr int frames_per_node = 4;

// The points in the one sample of a per-frame particle cache.
int64_t particle_count(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    alembic::Archive a;
    if (alembic::load_ogawa_archive_from_data(bytes, a) != alembic::Error::None || !a.root ||
        a.root->children.size() != 1) {
        ADD_FAILURE() << file << ": not a particle cache";
        return -1;
    }
    const auto* geom = qam::find_compound_property(&a.root->children[0].object->properties, ".geom");
    const auto* P = qam::find_array_property(geom, "P");
    if (!P || P->size() != 1) {
        ADD_FAILURE() << file << ": no single sample";
        return -1;
    }
    return int64_t(P->sample(0).dim(0));
}

constexpr const char* timestep_script = R"(import sys, pyopenvdb as vdb
for path in sys.argv[1:]:
    print(vdb.readAllGridMetadata(path)[0].metadata["timestep"])
)";

// Exit status, files and what the files hold. Render node 0 is set to a
// multi-layer EXR and node 2 to PNG with "r_$(name)_#####", each with two
// destinations ("beauty" and "alpha"); node 2 starts a frame later, so its
// frame k is node 0's frame k + 1. VDB and Particles Export nodes start at
// frames 0, 1 and 2 with strides 1 and 3.
TEST(CommandLineExportContent, FrameKOfEveryNodeIsSimulationFrameKAndEveryDestinationIsWritten) {
    Installed app;
    const std::string project = app.tmp / "frames.pyrel";
    std::map<int, Range> vdb_nodes, particle_nodes;
    write_example_project(project, {16, frames_per_node + 1, 32, 24}, [&](Builder& b, Nodes& e) {
        const auto two_destinations = [](nodes::Node_Render* r) {
            ASSERT_FALSE(r->rows.empty());
            r->rows[0]->dst.name = "beauty";
            nodes::Node_Render_Row& alpha = nodes::node_render_add_row(*r, nodes::Capture_Type::Alpha, false);
            alpha.dst.name = "alpha";
            alpha.dst.channel_count = 1;
            nodes::node_render_link_channels(alpha.src.channels[0], alpha.dst.channels[0]);
        };
        two_destinations(e.render);
        e.render->file_type = nodes::Exported_Image_File_Type::Exr;
        e.render->exr_type = nodes::EXR_Type::Multi_Layer;
        // Export node numbers follow the graph order: the Render node 0, the
        // example's VDB node 1, then the nodes added here.
        int number = 1;
        auto* late = b.add<nodes::Node_Render>();
        b.link(e.camera, "Camera", late, "Camera");
        b.link(graph::find_first_node_recursive<nodes::Node_Scene>(e.render), "Scene", late, "Scene");
        ++number;  // 2
        two_destinations(late);
        late->export_mode = nodes::Export_Image_Mode::Sequence;
        late->sizes.sprite_size = e.render->sizes.sprite_size;
        late->file_type = nodes::Exported_Image_File_Type::Png;
        late->filename = "r_$(name)_#####";
        late->first_frame.value = 1;
        late->unbounded_num_frames.value = frames_per_node;
        late->stride_frames.value = 1;

        auto* sphere = b.add<nodes::Node_Shape_Primitive>();
        auto* particles = b.add<nodes::Node_Particles_Emitter>();
        b.link(sphere, "Shape", particles, "Shape");
        b.link(particles, "Particle Emitter", e.simulation, "Emitters");
        sphere->position = {0, 0, 2};
        particles->part_emission_rate = 3000;
        particles->particles_lifetime_limits = {10, 10};  // none dies: the count only grows

        for (const Range& range : ranges) {
            nodes::Node_Export_VDB* vdb = e.vdb;
            if (range.first != 0 || range.stride != 1) {
                vdb = b.add<nodes::Node_Export_VDB>();
                b.link(graph::find_first_node_recursive<nodes::Node_Volume>(e.vdb), "VDB", vdb, "VDB");
                vdb_nodes[++number] = range;
            } else {
                vdb_nodes[1] = range;
            }
            vdb->export_density = true;
            vdb->export_flames = false;
            vdb->first_frame.value = range.first;
            vdb->num_frames.value = frames_per_node;
            vdb->stride_frames.value = range.stride;
        }
        for (const Range& range : ranges) {
            auto* p = b.add<nodes::Node_Export_Particles>();
            b.link(e.simulation, "Particles", p, "Particles");
            p->single_file = false;
            p->first_frame.value = range.first;
            p->num_frames.value = frames_per_node;
            p->stride_frames.value = range.stride;
            particle_nodes[++number] = range;
        }
    });

    const std::string out = app.tmp / "out";
    const pyr_test::Child_Result r = app.run({"--export", out, project}, "frames.txt");
    ASSERT_EQ(r.status, 0) << r.output;

    // The VDB files state the simulation frame they hold.
    const std::string script = app.tmp / "timestep.py";
    pyr_test::write_file(script, timestep_script);
    for (const auto& [number, range] : vdb_nodes) {
        std::string command = "/usr/bin/python3 '" + script + "'";
        const std::string dir = out + "/ExportVdb_" + std::to_string(number);
        for (int n = 0; n < frames_per_node; ++n) command += " '" + frame_file(dir, "output_", n, "vdb") + "'";
        std::istringstream lines(command_output(command + " 2>&1"));
        for (int n = 0; n < frames_per_node; ++n) {
            int timestep = -1;
            lines >> timestep;
            EXPECT_EQ(timestep, range.first + n * range.stride)
                << "first " << range.first << ", stride " << range.stride << ", file " << n;
        }
    }

    // Particle caches: one count per simulation frame, whichever node wrote
    // it; none before the first step.
    std::map<int, std::pair<int64_t, std::string>> by_frame;
    for (const auto& [number, range] : particle_nodes) {
        const std::string dir = out + "/ExportParticles_" + std::to_string(number);
        for (int n = 0; n < frames_per_node; ++n) {
            const std::string file = frame_file(dir, "output_", n, "abc");
            const int frame = range.first + n * range.stride;
            const int64_t count = particle_count(file);
            const auto [it, added] = by_frame.try_emplace(frame, count, file);
            if (!added) {
                EXPECT_EQ(count, it->second.first) << "frame " << frame << ": " << file << " and " << it->second.second;
            }
        }
    }
    ASSERT_TRUE(by_frame.contains(0));
    EXPECT_EQ(by_frame[0].first, 0) << "frame 0 is the state before the first step";
    EXPECT_GT(by_frame[2].first, by_frame[1].first) << "particles are born every step";

    // Both destinations of both Render nodes, as PNG files of their own.
    for (const char* name : {"beauty", "alpha"})
        for (int n = 0; n < frames_per_node; ++n) {
            EXPECT_TRUE(png_ok(frame_file(out + "/ExportImage_0", std::string("output_") + name + "_", n, "png")))
                << name << " " << n;
            EXPECT_TRUE(png_ok(frame_file(out + "/ExportImage_2", std::string("output_") + name + "_", n, "png")))
                << name << " " << n;
        }
    // Node 2's frame k is node 0's frame k + 1: the same state, the same picture.
    for (int n = 0; n < frames_per_node; ++n) {
        const std::string a = frame_file(out + "/ExportImage_0", "output_beauty_", n + 1, "png");
        const std::string b = frame_file(out + "/ExportImage_2", "output_beauty_", n, "png");
        const std::string differing = command_output("compare -metric AE '" + a + "' '" + b + "' null: 2>&1");
        EXPECT_EQ(differing, "0") << a << " and " << b;
    }
}

}  // namespace commandline_export_content_gpu_test
}  // namespace
