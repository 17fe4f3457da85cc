// A particle scene exported by the real program headless, as a user would
// (`pyrelith --nosplash --export OUT p.pyrel`), and its files read the way
// other tools read them. The project, written by the project writer, has a
// particle emitter and a smoke emitter on one small sphere off the box's
// centre; the particles leave it at one constant velocity, live a few steps,
// and the scene renders them. One Particles Export node and one VDB Export
// node per coordinate system take frames 5, 7, ..., 19. Two Render nodes
// see the scene through one camera, the second without drawing particles,
// so the particles in the images are told from what they stand in front of.
//
// Everything expected comes from the scene: where the sphere is, which way
// the particles fly, how long they live, the first frame, the stride and the
// frame rate; the simulation is Z up and right-handed.

#include "installed_program.hpp"
#include "reference_tools.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/example/example_graph.hpp"
#include "main/project/project.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "nodes/node_volume.hpp"
#include "qam/abc/alembic.hpp"
#include "qam/abc/format_abc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {
namespace commandline_particles_gpu_test {

namespace fs = std::filesystem;
using main_test::command_output;
using main_test::Installed;
using nodes::CoordinateSystem;
using Vec3 = std::array<double, 3>;

// The scene, in the simulation's frame (metres, z up).
constexpr Vec3 sphere_at = {1.5, -1.0, 1.0};
constexpr double sphere_radius = 0.3;
constexpr Vec3 particle_velocity = {0.5, 1.0, 2.0};  // m/s, a different speed along every axis
constexpr double life_min = 0.1, life_max = 0.2;     // seconds: particles die and are born during the export
constexpr int first_frame = 5, stride = 2, frames = 8;
constexpr double rate = 60;  // the Simulation node's timestep in Hz

// The four settings in the order the export nodes are made, and what each
// makes of a vector of the simulation: up is the simulation's z, x stays x,
// and the third axis follows from the handedness (z = x × y when
// right-handed, its opposite when left-handed).
struct System {
    CoordinateSystem cs;
    const char* name;
    bool single_file;
};
constexpr System systems[] = {
    {CoordinateSystem::Y_Up_Left_Handed, "Y up, left-handed", true},
    {CoordinateSystem::Y_Up_Right_Handed, "Y up, right-handed", false},
    {CoordinateSystem::Z_Up_Left_Handed, "Z up, left-handed", true},
    {CoordinateSystem::Z_Up_Right_Handed, "Z up, right-handed", false},
};
Vec3 in_file(CoordinateSystem cs, const Vec3& v) {
    switch (cs) {
        case CoordinateSystem::Y_Up_Right_Handed: return {v[0], v[2], -v[1]};  // x × y_file = z_file = -y
        case CoordinateSystem::Y_Up_Left_Handed: return {v[0], v[2], v[1]};
        case CoordinateSystem::Z_Up_Right_Handed: return v;
        case CoordinateSystem::Z_Up_Left_Handed: return {v[0], -v[1], v[2]};
    }
    return v;
}
int up_axis(CoordinateSystem cs) {
    return cs == CoordinateSystem::Y_Up_Left_Handed || cs == CoordinateSystem::Y_Up_Right_Handed ? 1 : 2;
}

using Builder = pyrelith::example::Graph_Builder;

// The project file: the scene above, a camera and a Render node set to EXR (node 0),
// then a Particles Export node and a VDB Export node per coordinate system
// (nodes 1 and 2, 3 and 4, ...), then the Render node without particles
// (node 9).
void write_project(const std::string& path) {
    graph::Registry registry;
    nodes::registry_init(registry);
    auto g = std::make_unique<graph::Graph_Context>(&registry);
    Builder b{registry, *g};
    auto* scene = b.add<nodes::Node_Scene>();
    auto* simulation = b.add<nodes::Node_Simulation>();
    auto* volume = b.add<nodes::Node_Volume>();
    auto* shading = b.add<nodes::Node_Shading>();
    auto* sun = b.add<nodes::Node_Light_Directional>();
    auto* sky = b.add<nodes::Node_Skybox>();
    auto* ground = b.add<nodes::Node_Ground>();
    auto* smoke = b.add<nodes::Node_Emitter>();
    auto* smoke_sphere = b.add<nodes::Node_Shape_Primitive>();
    auto* particles = b.add<nodes::Node_Particles_Emitter>();
    auto* particle_sphere = b.add<nodes::Node_Shape_Primitive>();
    auto* camera = b.add<nodes::Node_Camera>();
    auto* render = b.add<nodes::Node_Render>();
    b.link(smoke_sphere, "Shape", smoke, "Shapes");
    b.link(smoke, "Emitter", simulation, "Emitters");
    b.link(particle_sphere, "Shape", particles, "Shape");
    b.link(particles, "Particle Emitter", simulation, "Emitters");
    b.link(simulation, "Volume", volume, "Volume");
    b.link(volume, "Volume", scene, "Volume");
    b.link(simulation, "Particles", scene, "Particles");
    b.link(shading, "Shading", scene, "Shading");
    b.link(sun, "Light", shading, "Lights");
    b.link(sky, "Skybox", scene, "Skybox");
    b.link(sun, "Light", sky, "Sun");
    b.link(ground, "Ground", scene, "Ground");
    b.link(camera, "Camera", render, "Camera");
    b.link(scene, "Scene", render, "Scene");

    // A 6.4 m box of 32³ voxels, its floor at z = 0.
    const graph::Integer count{32};
    simulation->num_voxels = {count, count, count};
    simulation->voxel_size = 0.2;
    simulation->timestep = rate;
    for (auto* sphere : {smoke_sphere, particle_sphere}) {
        sphere->position = sphere_at;
        sphere->sphere_radius = sphere_radius;
    }
    smoke->simple_smoke_rate = 1500;  // dense enough to see against the sky

    // Particles that keep the velocity they are born with: no gravity, no
    // damping, no pull from the fluid.
    particles->part_emission_rate = 3000;
    particles->part_initial_velocity_type = nodes::Particles_Initial_Velocity_Type::Velocity_Range;
    particles->part_min_speed = particle_velocity;
    particles->part_max_speed = particle_velocity;
    particles->part_speed_scale = 1;
    particles->part_gravity_intensity = 0;
    particles->part_velocity_damping = 0;
    particles->particles_physics_limits = {0, 0};  // "Volume": how much the fluid carries them
    particles->particles_lifetime_limits = {life_min, life_max};
    particles->particles_time_rnd = 0;
    particles->part_emission_jitter = 0;
    // Large, glowing and green: easy to tell from the smoke, the sky and the
    // ground.
    particles->part_type = nodes::Particle_Type::Emissive;
    particles->particles_size_limits = {0.08, 0.1};
    particles->part_display_scale = 300;
    particles->particles_initial_color = {0, 1, 0, 1};
    particles->particles_alpha = 100;
    particles->particles_alpha_att = 0;

    camera->exposed.position = {4.5, -6.5, 2.0};
    camera->exposed.yaw = 30.5;
    camera->exposed.pitch = 2;
    camera->exposed.field_of_view = 40;
    auto frame_images = [](nodes::Node_Render* r) {
        r->export_mode = nodes::Export_Image_Mode::Sequence;
        r->sizes.sprite_size = {graph::Integer{160}, graph::Integer{120}};
        r->first_frame.value = 17;
        r->unbounded_num_frames.value = 2;
        r->stride_frames.value = 1;
    };
    frame_images(render);
    render->file_type = nodes::Exported_Image_File_Type::Exr;  // the command line writes PNG, and says so

    for (const System& s : systems) {
        auto* p = b.add<nodes::Node_Export_Particles>();
        b.link(simulation, "Particles", p, "Particles");
        p->coordinate_system = s.cs;
        p->single_file = s.single_file;
        p->export_ages = true;
        p->first_frame.value = first_frame;
        p->num_frames.value = frames;
        p->stride_frames.value = stride;
        auto* v = b.add<nodes::Node_Export_VDB>();
        b.link(volume, "VDB", v, "VDB");
        v->export_density = true;
        v->export_flames = false;
        v->coordinate_system = s.cs;
        v->length_units = nodes::Length_Units::Meters;
        v->first_frame.value = first_frame;
        v->num_frames.value = frames;
        v->stride_frames.value = stride;
    }

    auto* without_particles = b.add<nodes::Node_Render>();
    b.link(camera, "Camera", without_particles, "Camera");
    b.link(scene, "Scene", without_particles, "Scene");
    frame_images(without_particles);
    without_particles->file_type = nodes::Exported_Image_File_Type::Png;
    without_particles->render.common.render_particles = false;

    ASSERT_TRUE(b.ok);
    pyrelith::Variation_Export_Config variations;
    pyrelith::Project_Context ctx;
    ctx.registry = &registry;
    ctx.variation_export_config = &variations;
    std::unique_ptr<pyrelith::Project> project = pyrelith::new_project_with_graph(ctx, std::move(g));
    const std::optional<std::vector<uint8_t>> image = pyrelith::serialize_project_to_bytes(ctx, *project);
    ASSERT_TRUE(image);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image->data()), std::streamsize(image->size()));
    out.close();
    ASSERT_TRUE(out);
    project.reset();
    graph::registry_fini(registry);
}

// One sample of a points object as a reader sees it.
struct Sample {
    double time = 0;
    std::vector<uint64_t> ids;
    std::vector<Vec3> positions, velocities;
    std::vector<float> ages;
};

std::vector<uint8_t> bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every sample of the archive, each with its time by the archive's own
// time sampling.
std::vector<Sample> read_cache(const std::string& file) {
    std::vector<Sample> out;
    const std::vector<uint8_t> b = bytes_of(file);
    alembic::Archive a;
    EXPECT_EQ(alembic::load_ogawa_archive_from_data(b, a), alembic::Error::None) << file;
    if (!a.root || a.root->children.size() != 1) {
        ADD_FAILURE() << file << ": no points object";
        return out;
    }
    const auto* geom = qam::find_compound_property(&a.root->children[0].object->properties, ".geom");
    const auto* P = qam::find_array_property(geom, "P");
    const auto* ids = qam::find_array_property(geom, ".pointIds");
    const auto* vel = qam::find_array_property(geom, ".velocities");
    const auto* arb = qam::find_compound_property(geom, ".arbGeomParams");
    const auto* age = qam::find_array_property(arb, "age");
    if (!P || !ids || !vel || !age || a.time_samplings.size() < 2) {
        ADD_FAILURE() << file << ": properties or time sampling missing";
        return out;
    }
    const alembic::Time_Sampling& ts = a.time_samplings[1];
    for (uint64_t s = 0; s < P->size(); ++s) {
        Sample x;
        x.time = (ts.sample_times.empty() ? 0 : ts.sample_times[0]) + double(s) * ts.type.time_per_cycle;
        const uint64_t n = P->sample(s).dim(0);
        EXPECT_EQ(ids->sample(s).dim(0), n);
        EXPECT_EQ(vel->sample(s).dim(0), n);
        EXPECT_EQ(age->sample(s).dim(0), n);
        for (uint64_t i = 0; i < n; ++i) {
            x.ids.push_back(alembic::read_u64(ids->sample(s).data.data() + 8 * i));
            std::array<float, 3> p, v;
            float life;
            std::memcpy(p.data(), P->sample(s).data.data() + 12 * i, 12);
            std::memcpy(v.data(), vel->sample(s).data.data() + 12 * i, 12);
            std::memcpy(&life, age->sample(s).data.data() + 4 * i, 4);
            x.positions.push_back({p[0], p[1], p[2]});
            x.velocities.push_back({v[0], v[1], v[2]});
            x.ages.push_back(life);
        }
        out.push_back(std::move(x));
    }
    return out;
}

// The world-space box of a grid's active voxels, as OpenVDB reads the file:
// "min x y z max x y z".
constexpr const char* vdb_box_script = R"(import sys, pyopenvdb as vdb
g = vdb.read(sys.argv[1], "density")
lo, hi = g.evalActiveVoxelBoundingBox()
corners = [g.transform.indexToWorld((x, y, z)) for x in (lo[0], hi[0]) for y in (lo[1], hi[1]) for z in (lo[2], hi[2])]
print(*[min(c[k] for c in corners) for k in range(3)], *[max(c[k] for c in corners) for k in range(3)])
)";

// An image's pixels as ImageMagick reads them: 8-bit RGB, top row first.
struct Rgb_Image {
    int width = 0, height = 0;
    std::string bytes;
    std::array<double, 3> at(int x, int y) const {
        const size_t i = 3 * (size_t(y) * size_t(width) + size_t(x));
        return {uint8_t(bytes[i]) / 255.0, uint8_t(bytes[i + 1]) / 255.0, uint8_t(bytes[i + 2]) / 255.0};
    }
    // The mean colour of rows [y0, y1).
    std::array<double, 3> rows_mean(int y0, int y1) const {
        std::array<double, 3> m{};
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) m[size_t(c)] += at(x, y)[size_t(c)];
        for (double& c : m) c /= double((y1 - y0) * width);
        return m;
    }
};
Rgb_Image read_rgb(const std::string& png, int width, int height) {
    Rgb_Image image{width, height, command_output("convert '" + png + "' -depth 8 rgb:- 2>/dev/null")};
    EXPECT_EQ(image.bytes.size(), size_t(3 * width * height)) << png;
    if (image.bytes.size() != size_t(3 * width * height)) image.bytes.assign(size_t(3 * width * height), '\0');
    return image;
}

std::string frame_name(int n, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "output_%05d.%s", n, extension);
    return name;
}

TEST(CommandLineExport, ParticleSceneLinesUpWithItsVolumesInEveryCoordinateSystem) {
    Installed app;
    const std::string project = app.tmp / "particles.pyrel";
    write_project(project);
    const std::string out = app.tmp / "out";
    // With the driver's shader cache empty, as on a first run: this scene
    // builds the simulation's, the particles' and the render's programs.
    std::vector<std::string> env;
    for (const std::string& e : app.environment())
        if (!e.starts_with("MESA_SHADER_CACHE_DIR=") && !e.starts_with("XDG_CACHE_HOME=")) env.push_back(e);
    env.push_back("MESA_SHADER_CACHE_DIR=" + app.tmp / "shader-cache");
    fs::create_directories(app.tmp / "shader-cache");
    const pyr_test::Child_Result r =
        pyr_test::run_program({app.program, "--nosplash", "--export", out, project}, env, app.tmp / "export.txt");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Render node 0 \"\" is set to EXR; the command-line export writes it as PNG"),
              std::string::npos)
        << r.output;
    // The programs compile without a word from the driver's compiler.
    EXPECT_EQ(r.output.find("GL shader compiler"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::is_empty(app.tmp / "shader-cache")) << "the run did not compile into the empty cache";
    // Every node says at its end how many files it wrote, and where, in
    // full; a single archive is left under its own name only.
    size_t folders = 0;
    for (const auto& dir : fs::directory_iterator(out)) {
        ++folders;
        size_t files = 0;
        for (const auto& f : fs::directory_iterator(dir.path())) {
            ++files;
            EXPECT_FALSE(f.path().string().ends_with(".partial")) << f.path();
        }
        const std::string tail = " file" + std::string(files == 1 ? "" : "s") + " in " + dir.path().string() + "\n";
        EXPECT_NE(r.output.find("\" finished: " + std::to_string(files) + tail), std::string::npos)
            << dir.path() << "\n" << r.output;
    }
    size_t ends = 0;
    for (size_t at = r.output.find("\" finished: "); at != std::string::npos; at = r.output.find("\" finished: ", at + 1))
        ++ends;
    EXPECT_EQ(ends, folders) << r.output;

    // The images: the render survives the particles (it used to stop the
    // program at the particles' draw).
    for (int n = 0; n < 2; ++n) {
        const std::string png = out + "/ExportImage_0/" + frame_name(n, "png");
        ASSERT_TRUE(fs::exists(png)) << r.output;
        EXPECT_TRUE(main_test::png_ok(png)) << png;
        EXPECT_EQ(command_output("identify -format '%w %h' '" + png + "'"), "160 120");
    }
    fs::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    fs::copy_file(out + "/ExportImage_0/" + frame_name(1, "png"),
                  PYR_SOURCE_ROOT "/build/test-artifacts/commandline_particles.png", fs::copy_options::overwrite_existing);

    // What a viewer sees in the last frame: the sky above the horizon (the
    // camera looks 2 degrees up from 2 m: the upper third is sky), the
    // darker ground at the bottom, and the glowing green particles in front
    // of the scene. The frame without particles is the same scene; the
    // particles are where the two differ.
    {
        const Rgb_Image with = read_rgb(out + "/ExportImage_0/" + frame_name(1, "png"), 160, 120);
        const Rgb_Image without = read_rgb(out + "/ExportImage_9/" + frame_name(1, "png"), 160, 120);
        for (const Rgb_Image* image : {&with, &without}) {
            const std::array<double, 3> sky = image->rows_mean(0, 40), ground = image->rows_mean(100, 120);
            EXPECT_GT(sky[2], 0.35) << "the sky is missing";
            EXPECT_GT(sky[2], sky[0] + 0.1) << "the sky is not blue";
            EXPECT_LT(ground[0] + ground[1] + ground[2], sky[0] + sky[1] + sky[2] - 0.3) << "no ground below the sky";
        }
        int differ = 0, green = 0, x0 = with.width, x1 = -1, y0 = with.height, y1 = -1;
        for (int y = 0; y < with.height; ++y)
            for (int x = 0; x < with.width; ++x) {
                const std::array<double, 3> a = with.at(x, y), b = without.at(x, y);
                if (std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])}) < 0.1) continue;
                ++differ;
                const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
                green += d[1] > 0.1 && d[1] > d[0] + 0.1 && d[1] > d[2] + 0.1;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        // Hundreds of sprites a few tenths of a metre wide, about 6 m away,
        // cover a patch a few dozen pixels across, not the frame.
        EXPECT_GT(differ, 300) << "the particles do not show";
        EXPECT_GT(green, differ * 19 / 20) << "the particles are not the emitter's green";
        EXPECT_LT(x1 - x0, with.width / 2);
        EXPECT_LT(y1 - y0, with.height / 2);
        // They stay below the camera's height: under the horizon, clear of
        // the sky's rows.
        EXPECT_GT(y0, with.height / 3);
    }

    const std::string script = app.tmp / "box.py";
    pyr_test::write_file(script, vdb_box_script);
    const Vec3 velocity_in_sim = particle_velocity;
    for (size_t k = 0; k < std::size(systems); ++k) {
        const System& sys = systems[k];
        SCOPED_TRACE(sys.name);
        const std::string abc_dir = out + "/ExportParticles_" + std::to_string(1 + 2 * k);
        const std::string vdb_dir = out + "/ExportVdb_" + std::to_string(2 + 2 * k);

        // The samples of the export, from one archive or one per frame; the
        // single archive is named like the first of a series.
        std::vector<Sample> samples;
        EXPECT_FALSE(fs::exists(abc_dir + "/output_#####.abc"));
        if (sys.single_file) {
            samples = read_cache(abc_dir + "/" + frame_name(0, "abc"));
            EXPECT_FALSE(fs::exists(abc_dir + "/" + frame_name(1, "abc")));
        } else {
            for (int n = 0; n < frames; ++n) {
                std::vector<Sample> one = read_cache(abc_dir + "/" + frame_name(n, "abc"));
                ASSERT_EQ(one.size(), 1u) << n;
                samples.push_back(std::move(one[0]));
            }
        }
        ASSERT_EQ(samples.size(), size_t(frames));

        // Times: frame 5, 7, ... at 60 frames per second.
        for (int n = 0; n < frames; ++n)
            EXPECT_NEAR(samples[size_t(n)].time, double(first_frame + stride * n) / rate, 1e-9) << n;

        const Vec3 v_expected = in_file(sys.cs, velocity_in_sim);
        const Vec3 at_expected = in_file(sys.cs, sphere_at);
        const int up = up_axis(sys.cs);
        std::set<uint64_t> gone;  // ids seen and then missing
        size_t followed = 0, born = 0, died = 0;
        for (size_t n = 0; n < samples.size(); ++n) {
            const Sample& s = samples[n];
            ASSERT_GT(s.ids.size(), 20u) << n;
            std::map<uint64_t, size_t> index;
            for (size_t i = 0; i < s.ids.size(); ++i) {
                EXPECT_TRUE(index.emplace(s.ids[i], i).second) << "id " << s.ids[i] << " twice in sample " << n;
                EXPECT_FALSE(gone.contains(s.ids[i])) << "id " << s.ids[i] << " came back in sample " << n;
                // Every particle flies as it was launched, up along the
                // system's up axis, and lives as long as the emitter says.
                for (int a = 0; a < 3; ++a) EXPECT_NEAR(s.velocities[i][a], v_expected[a], 0.01) << n;
                EXPECT_GE(s.ages[i], life_min - 1e-4);
                EXPECT_LE(s.ages[i], life_max + 1e-4);
                // Near the sphere, never below its bottom on the up axis.
                for (int a = 0; a < 3; ++a) EXPECT_NEAR(s.positions[i][a], at_expected[a], sphere_radius + 0.5) << n;
                EXPECT_GT(s.positions[i][up], at_expected[up] - sphere_radius - 0.05) << n;
            }
            if (n == 0) continue;
            // The same id in consecutive samples is the same particle: its
            // position less its velocity times the samples' interval is
            // where it was, and its life span has not changed.
            const Sample& prev = samples[n - 1];
            const double dt = s.time - prev.time;
            std::set<uint64_t> now(s.ids.begin(), s.ids.end());
            for (size_t i = 0; i < prev.ids.size(); ++i) {
                const auto it = index.find(prev.ids[i]);
                if (it == index.end()) {
                    gone.insert(prev.ids[i]);
                    ++died;
                    continue;
                }
                ++followed;
                const size_t j = it->second;
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(s.positions[j][a] - s.velocities[j][a] * dt, prev.positions[i][a], 2e-3)
                        << "id " << prev.ids[i] << " axis " << a << " sample " << n;
                EXPECT_EQ(s.ages[j], prev.ages[i]) << "id " << prev.ids[i];
            }
            std::set<uint64_t> before(prev.ids.begin(), prev.ids.end());
            for (uint64_t id : now) born += !before.contains(id);
        }
        EXPECT_GT(followed, 100u);
        EXPECT_GT(died, 100u) << "particles should die during the export";
        EXPECT_GT(born, 100u);

        // The volumes of the same frames sit where the particles start: on
        // the sphere, in the same axes, and grow along the same up axis.
        std::vector<double> tops;
        for (int n : {0, frames - 1}) {
            const std::string vdb = vdb_dir + "/" + frame_name(n, "vdb");
            ASSERT_TRUE(main_test::vdb_ok(vdb)) << vdb;
            std::istringstream box(command_output("/usr/bin/python3 '" + script + "' '" + vdb + "' 2>&1"));
            Vec3 lo{}, hi{};
            ASSERT_TRUE(box >> lo[0] >> lo[1] >> lo[2] >> hi[0] >> hi[1] >> hi[2]) << box.str();
            tops.push_back(hi[up]);
            for (int a = 0; a < 3; ++a) {
                const double centre = (lo[a] + hi[a]) / 2;
                if (a == up) {
                    // The smoke rises from the sphere along the particles'
                    // up axis and never sinks below it.
                    EXPECT_GT(lo[a], at_expected[a] - sphere_radius - 0.45) << "axis " << a << " frame " << n;
                    EXPECT_GT(hi[a], at_expected[a]) << "axis " << a << " frame " << n;
                } else {
                    EXPECT_NEAR(centre, at_expected[a], 0.4) << "axis " << a << " frame " << n;
                }
            }
        }
        EXPECT_GT(tops.back(), tops.front() + 0.5) << "the smoke rises";
    }
}

// A particle export whose writes fail with a system error (a file-size
// limit with SIGXFSZ ignored: writes past it fail with "File too large")
// ends with status 4 naming the archive and the system's reason, and claims
// no frame that is not on disk: after k progress lines of 8, every node has
// its first k frames in archives that load whole. The limit holds the
// per-frame archives, not the single archives of all eight frames.
TEST(CommandLineExport, AParticleCacheThatCannotBeWrittenIsNamedAndClaimsNoFrameItLacks) {
    Installed app;
    const std::string project = app.tmp / "particles.pyrel";
    write_project(project);
    const std::string out = app.tmp / "out";
    // Only the program is limited: its output reaches the log through a pipe.
    const std::string script = "trap '' XFSZ; { prlimit --fsize=49152 -- \"$@\" 2>&1; echo \"status=$?\"; } | cat";
    const pyr_test::Child_Result r =
        pyr_test::run_program({"/bin/sh", "-c", script, "sh", app.program, "--nosplash", "--export-particles", out,
                               project},
                              app.environment(), app.tmp / "full.txt");
    const size_t status_at = r.output.rfind("status=");
    ASSERT_NE(status_at, std::string::npos) << r.output;
    EXPECT_EQ(std::atoi(r.output.c_str() + status_at + 7), pyrelith::exit_export_failed) << r.output;

    // "... Could not write "<file>": File too large."
    const std::string named = "Failed to export Particles ABC: Could not write \"";
    const size_t at = r.output.find(named);
    ASSERT_NE(at, std::string::npos) << r.output;
    const size_t start = at + named.size(), end = r.output.find('"', start);
    ASSERT_NE(end, std::string::npos) << r.output;
    const std::string file = r.output.substr(start, end - start);
    EXPECT_TRUE(file.starts_with(out + "/ExportParticles_")) << file;
    const std::string reason = "\": " + std::string(std::strerror(EFBIG)) + ".";
    EXPECT_EQ(r.output.substr(end, reason.size()), reason) << r.output;
    EXPECT_FALSE(fs::exists(file)) << "an archive that failed is removed: " << file;
    EXPECT_NE(r.output.find("The export failed: Failed to export Particles ABC: Could not write \"" + file + "\""),
              std::string::npos)
        << r.output;

    int lines = 0;
    for (size_t p = r.output.find("Exported frame "); p != std::string::npos; p = r.output.find("Exported frame ", p + 1))
        ++lines;
    for (size_t k = 0; k < std::size(systems); ++k) {
        SCOPED_TRACE(systems[k].name);
        const std::string dir = out + "/ExportParticles_" + std::to_string(k);
        if (systems[k].single_file) {
            if (lines > 0) {
                EXPECT_GE(read_cache(dir + "/" + frame_name(0, "abc")).size(), size_t(lines));
            }
            continue;
        }
        for (int n = 0; n < lines; ++n) EXPECT_EQ(read_cache(dir + "/" + frame_name(n, "abc")).size(), 1u);
    }
}

}  // namespace commandline_particles_gpu_test
}  // namespace
