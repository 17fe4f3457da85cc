// Writes the templates and presets the home screen lists: real projects
// built like the bundled example (a shape feeding an emitter in a small
// simulation, shaded, lit, seen by a camera), each with its tags and an
// animated preview sheet (`preview_sheet.hpp`).
//
//   pyrelith_make_templates <templates folder> <presets folder>
//
// The file names read as titles once the home screen prettifies them
// ("fire_and_smoke.pyrel" is "Fire And Smoke").

#include "main/example/example_graph.hpp"
#include "main/example/preview_sheet.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_types.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using pyrelith::example::Graph_Builder;
using pyrelith::example::Look;

struct Entry {
    std::string_view file;
    Look look;
    std::vector<std::string_view> tags;
    int64_t grid;
};

const Entry templates[] = {
    {"fire_and_smoke.pyrel", Look::Fire_And_Smoke, {"fire-and-smoke", "fire", "smoke", "8-gb"}, 64},
    {"smoke_plume.pyrel", Look::Smoke, {"smoke", "8-gb"}, 64},
    {"particle_fountain.pyrel", Look::Particles, {"particles", "8-gb"}, 48},
};

// Each preset has a look of its own: none repeats a template or another
// preset, so every card opens a different scene.
const Entry presets[] = {
    {"campfire.pyrel", Look::Campfire, {"fire-and-smoke", "fire", "smoke", "8-gb"}, 48},
    {"candle_flame.pyrel", Look::Fire, {"fire", "8-gb"}, 48},
    {"smoke_column.pyrel", Look::Smoke_Column, {"smoke", "8-gb"}, 64},
    {"ground_explosion.pyrel", Look::Explosion, {"explosion", "fire-and-smoke", "fire", "smoke", "24-gb"}, 128},
    {"magic_orb.pyrel", Look::Magic, {"magic", "particles", "8-gb"}, 48},
    {"spark_shower.pyrel", Look::Sparks, {"particles", "fire", "8-gb"}, 48},
};

bool has_particles(Look look) { return look == Look::Magic || look == Look::Particles || look == Look::Sparks; }

// ------------------------------------------------------------------ graph

// What makes each look, on the volume emitter, its sphere, the Simulation
// node and the Shading node. A field left at its default keeps the
// example's value. The emitter sets its shapes to `temperature` (it
// replaces the temperature there); fuel and smoke are added at their rates.
struct Volume_Look {
    Look look;
    double temperature = 4100;  // K
    double fuel_rate = 0, smoke_rate = 0;  // %/s
    double sphere_radius = 2.5;            // m
    double sphere_height = 0;              // m, the sphere's centre above the ground
    // The simulation's box edge (m); the grid is the entry's.
    double box = 12.8;
    // Simulation node: the simple combustion sliders (%), the buoyancy (% of
    // gravity per 1000 K), the gravity multiplier (%), the smoke's, the
    // flames' and the temperature's losses (%/s) and the vorticity (%).
    double flame = 40, expansion = 20, generated_smoke = 15;
    double buoyancy = 100, gravity = 100, smoke_dissipation = 85.833, flames_dissipation = 0, cooling = 11,
           vorticity = 5;
    // The emitter's bursts (s): emits for `burst` out of every `burst` +
    // `pause`; none by default. Its added pressure (%/s) pushes outwards.
    double burst = 0.5, pause = 0, pressure = 0;
    // Shading node: the smoke's colour and the tint of its extinction.
    std::optional<graph::Color_Rgb> smoke_color, extinction_color;
};

const Volume_Look volume_looks[] = {
    // A small teardrop flame on a narrow wick: a small sphere fed fuel fast,
    // barely any expansion, no smoke, in a box half the example's so the
    // flame spans several voxels.
    {.look = Look::Fire, .fuel_rate = 600, .sphere_radius = 0.3, .sphere_height = 0.3, .box = 6.4, .flame = 50,
     .expansion = 4, .generated_smoke = 0, .buoyancy = 200, .vorticity = 10},
    // A white-grey plume, rising and curling. The smoke's colours lean to
    // green-blue so that, lit by the warm low sun, it renders without a hue.
    {.look = Look::Smoke, .temperature = 4800, .smoke_rate = 400, .sphere_radius = 1.3, .sphere_height = 0.3,
     .buoyancy = 220, .smoke_dissipation = 10, .vorticity = 35, .smoke_color = graph::Color_Rgb{0.64, 0.72, 0.7},
     .extinction_color = graph::Color_Rgb{0.5, 0.5, 0.5}},
    // A tall licking flame under grey smoke.
    {.look = Look::Fire_And_Smoke, .temperature = 4600, .fuel_rate = 90, .smoke_rate = 400, .sphere_radius = 0.9,
     .sphere_height = 0.2, .flame = 60, .expansion = 8, .generated_smoke = 100, .buoyancy = 250,
     .smoke_dissipation = 10, .vorticity = 25, .smoke_color = graph::Color_Rgb{0.36, 0.37, 0.39},
     .extinction_color = graph::Color_Rgb{0.45, 0.45, 0.45}},
    // One burst of fuel pushed outwards: a fireball that burns out within a
    // quarter of a second, its heat and flames lost fast, into grey smoke.
    {.look = Look::Explosion, .temperature = 5000, .fuel_rate = 200, .smoke_rate = 1000, .sphere_radius = 1.2,
     .sphere_height = 0.8, .flame = 90, .expansion = 60, .generated_smoke = 100, .buoyancy = 120,
     .smoke_dissipation = 5, .flames_dissipation = 90, .cooling = 97, .vorticity = 30, .burst = 0.1, .pause = 20,
     .pressure = 200, .smoke_color = graph::Color_Rgb{0.3, 0.34, 0.34},
     .extinction_color = graph::Color_Rgb{0.4, 0.4, 0.4}},
    // Coloured smoke from an orb floating above the ground (see set_volume).
    {.look = Look::Magic, .smoke_rate = 300, .sphere_radius = 1.2, .sphere_height = 4},
    // A thin mist at the fountain's foot.
    {.look = Look::Particles, .smoke_rate = 30, .sphere_radius = 1.5},
    // A small fire on the ground: hot, fuel-rich, with a little smoke.
    {.look = Look::Campfire, .fuel_rate = 90, .smoke_rate = 60, .sphere_radius = 0.9},
    // A narrow source pushing dense, hot white smoke straight up: it rises
    // fast and stays narrow, a column rather than a mushroom.
    {.look = Look::Smoke_Column, .temperature = 6000, .smoke_rate = 900, .sphere_radius = 0.5, .sphere_height = 0.3,
     .buoyancy = 250, .gravity = 160, .smoke_dissipation = 5, .vorticity = 15,
     .smoke_color = graph::Color_Rgb{0.7, 0.77, 0.77}, .extinction_color = graph::Color_Rgb{0.5, 0.5, 0.5}},
    // The glowing spot the sparks fly from, with a wisp of smoke.
    {.look = Look::Sparks, .fuel_rate = 30, .smoke_rate = 30, .sphere_radius = 0.6},
};

// The volume emitter, its sphere, the simulation and the shading for the
// look; false for a look the table above lacks.
bool set_volume(const pyrelith::example::Example_Nodes& n, int64_t grid, Look look) {
    const Volume_Look* row = std::find_if(std::begin(volume_looks), std::end(volume_looks),
                                          [&](const Volume_Look& l) { return l.look == look; });
    if (row == std::end(volume_looks)) return false;
    nodes::Node_Emitter& e = *n.emitter;
    e.simple_temperature = row->temperature;
    e.simple_fuel_rate = row->fuel_rate;
    e.simple_smoke_rate = row->smoke_rate;
    e.burst_duration = row->burst;
    e.burst_interval = row->pause;
    e.divergence_rate = row->pressure;
    n.sphere->sphere_radius = row->sphere_radius;
    n.sphere->position = {0, 0, row->sphere_height};
    if (look == Look::Magic) e.smoke_primary_color = {0.55, 0.25, 1.0};

    nodes::Node_Simulation& s = *n.simulation;
    s.voxel_size = row->box / double(grid);
    s.master_flame = row->flame;
    s.master_expansion = row->expansion;
    s.master_smoke = row->generated_smoke;
    s.buoyancy = row->buoyancy;
    s.overall_gravity = row->gravity;
    s.adv_parameters.smoke_dissipation_rate = row->smoke_dissipation;
    s.adv_parameters.flames_dissipation_rate = row->flames_dissipation;
    s.adv_parameters.temperature_cooling = row->cooling;
    s.vorticity = row->vorticity;

    nodes::Node_Shading& shading = *n.shading;
    if (row->smoke_color) {
        const graph::Color_Rgb c = *row->smoke_color;
        shading.color_single_smoke = {c.r, c.g, c.b, 1};
    }
    if (row->extinction_color) shading.master_extinction_color = *row->extinction_color;
    return true;
}

// The particle emitter for the particle looks: glowing particles large
// enough to read in the exported frames.
void set_particles(nodes::Node_Particles_Emitter& p, nodes::Node_Shape_Primitive& shape, Look look) {
    p.part_type = nodes::Particle_Type::Emissive;
    p.particles_alpha_att = 0;
    switch (look) {
    case Look::Particles:
        // Drops thrown up in a narrow cone from the foot of the scene,
        // falling back in arcs.
        shape.position = {0, 0, 0.3};
        shape.sphere_radius = 0.3;
        p.part_emission_rate = 1500;
        p.particles_color_boost = 200;
        p.part_initial_velocity_type = nodes::Particles_Initial_Velocity_Type::Velocity_Cone;
        p.part_cone_direction = {0, 0, 1};
        p.part_cone_spread = 14;
        p.part_emit_limits = {7, 9};
        p.particles_physics_limits = {5, 10};
        p.particles_lifetime_limits = {2, 2.5};
        p.particles_size_limits = {0.03, 0.045};
        p.part_display_scale = 250;
        p.particles_initial_color = {0.55, 0.8, 1.0, 1};
        break;
    case Look::Sparks:
        // Sparks sprayed wide and fast from a hot spot, streaking as they
        // fly and dying out within a second or two.
        shape.position = {0, 0, 0.3};
        shape.sphere_radius = 0.3;
        p.part_emission_rate = 3000;
        p.part_initial_velocity_type = nodes::Particles_Initial_Velocity_Type::Velocity_Cone;
        p.part_cone_direction = {0, 0, 1};
        p.part_cone_spread = 50;
        p.part_emit_limits = {5, 10};
        p.particles_physics_limits = {10, 20};
        p.particles_lifetime_limits = {0.8, 1.6};
        p.particles_size_limits = {0.02, 0.03};
        p.part_display_scale = 250;
        p.particles_render_type = nodes::Particle_Render_Type::Velocity_Aligned;
        p.particles_initial_color = {1.0, 0.6, 0.15, 1};
        break;
    case Look::Magic:
        // Specks leaving the orb's surface and drifting off it.
        shape.position = {0, 0, 4};
        shape.sphere_radius = 1.2;
        p.part_emission_rate = 800;
        p.part_emission_surface = true;
        p.part_initial_velocity_type = nodes::Particles_Initial_Velocity_Type::Velocity_From_Position;
        p.part_emit_limits = {0.5, 1.5};
        p.part_gravity_intensity = 0;
        p.particles_physics_limits = {20, 40};
        p.particles_lifetime_limits = {1.5, 2.5};
        p.particles_size_limits = {0.025, 0.035};
        p.part_display_scale = 250;
        p.particles_initial_color = {0.6, 0.9, 1.0, 1};
        break;
    default: break;
    }
}

// The example's scene at this entry's grid, its emitter set for the look;
// the particle looks add a particle emitter on a sphere of its own, draw its
// particles in the scene and export them with a Particles Export node.
bool build_graph(Graph_Builder& b, const Entry& entry) {
    pyrelith::example::Example_Size size;
    size.grid = entry.grid;
    // Particles take a second or so to draw their arcs: like the bundled
    // example, the particle files export every third simulation frame.
    if (has_particles(entry.look)) size.stride = 3;
    pyrelith::example::Example_Nodes n = pyrelith::example::build_example_graph(b, size);
    if (!b.ok) return false;
    if (!set_volume(n, entry.grid, entry.look)) {
        std::fprintf(stderr, "no emitter is set for the look of %.*s\n", int(entry.file.size()), entry.file.data());
        return false;
    }
    if (entry.look == Look::Magic) n.simulation->simulation_mode = nodes::Simulation_Mode::Colored_Smoke;
    // Closer than the example's view: these plumes are smaller than its
    // box-filling one, and stay inside a 55-degree view level with them.
    n.camera->exposed.field_of_view = 55;
    n.camera->exposed.pitch = 2;
    n.render->directory = "$(projectdir)/export/images";
    n.vdb->directory = "$(projectdir)/export/volumes";
    if (has_particles(entry.look)) {
        auto* shape = b.add<nodes::Node_Shape_Primitive>(0, 200);
        auto* particles = b.add<nodes::Node_Particles_Emitter>(220, 200);
        set_particles(*particles, *shape, entry.look);
        b.link(shape, "Shape", particles, "Shape");
        b.link(particles, "Particle Emitter", n.simulation, "Emitters");
        b.link(n.simulation, "Particles", n.scene, "Particles");
        auto* exporter = b.add<nodes::Node_Export_Particles>(660, -180);
        b.link(n.simulation, "Particles", exporter, "Particles");
        exporter->first_frame.value = 0;
        exporter->num_frames.value = double(size.frames);
        exporter->stride_frames.value = double(size.stride);
        exporter->directory = "$(projectdir)/export/particles";
        exporter->filename = "particles_#####";
    }
    return b.ok;
}

// ------------------------------------------------------------------ files

bool write_entry(graph::Registry& registry, const Entry& entry, const std::filesystem::path& folder, int seed) {
    auto g = std::make_unique<graph::Graph_Context>(&registry);
    Graph_Builder b{registry, *g};
    if (!build_graph(b, entry)) return false;

    pyrelith::Variation_Export_Config variations;
    pyrelith::Project_Context ctx;
    ctx.registry = &registry;
    ctx.variation_export_config = &variations;
    std::unique_ptr<pyrelith::Project> project = pyrelith::new_project_with_graph(ctx, std::move(g));
    for (std::string_view tag : entry.tags) project->tags.push_back(pyrelith::normalize_tag(tag));
    pyrelith::Project_Thumbnail thumbnail = pyrelith::example::preview_thumbnail(entry.look, seed);
    if (thumbnail.file_bytes.empty()) {
        std::fprintf(stderr, "the preview of %.*s could not be encoded\n", int(entry.file.size()), entry.file.data());
        return false;
    }
    project->thumbnail = std::move(thumbnail);

    const std::optional<std::vector<uint8_t>> image = pyrelith::serialize_project_to_bytes(ctx, *project);
    if (!image) {
        std::fprintf(stderr, "%.*s could not be written\n", int(entry.file.size()), entry.file.data());
        return false;
    }
    const std::filesystem::path path = folder / entry.file;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image->data()), std::streamsize(image->size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <templates folder> <presets folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path template_folder = argv[1], preset_folder = argv[2];
    std::error_code error;
    for (const auto& folder : {template_folder, preset_folder})
        if (!std::filesystem::create_directories(folder, error) && error) {
            std::fprintf(stderr, "cannot make %s\n", folder.c_str());
            return 1;
        }

    graph::Registry registry;
    nodes::registry_init(registry);
    int seed = 1;
    bool ok = true;
    for (const Entry& e : templates) ok = ok && write_entry(registry, e, template_folder, seed++);
    for (const Entry& e : presets) ok = ok && write_entry(registry, e, preset_folder, seed++);
    graph::registry_fini(registry);
    return ok ? 0 : 1;
}
