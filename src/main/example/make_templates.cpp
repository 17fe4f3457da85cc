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

// The volume emitter's rates for each look, and the radius of its sphere
// where the look wants another than the example's.
struct Emitter_Look {
    Look look;
    double temperature_rate, fuel_rate, smoke_rate;
    std::optional<double> sphere_radius;
};

const Emitter_Look emitter_looks[] = {
    {Look::Fire, 40, 60, 20, {}},
    {Look::Smoke, 10, 0, 300, {}},
    {Look::Fire_And_Smoke, 30, 40, 200, {}},
    {Look::Explosion, 120, 150, 300, {}},
    // Coloured smoke from an orb floating above the ground (see set_emitter).
    {Look::Magic, 5, 0, 300, 1.2},
    // A thin mist at the fountain's foot.
    {Look::Particles, 5, 0, 30, 1.5},
    // A small fire on the ground: hot, fuel-rich, with a little smoke.
    {Look::Campfire, 60, 90, 60, 0.9},
    // A narrow source pushing dense, warm smoke straight up.
    {Look::Smoke_Column, 40, 0, 900, 0.8},
    // The glowing spot the sparks fly from, with a wisp of smoke.
    {Look::Sparks, 40, 30, 30, 0.6},
};

// The volume emitter and its sphere for the look; false for a look the
// table above lacks.
bool set_emitter(nodes::Node_Emitter& e, nodes::Node_Shape_Primitive& sphere, Look look) {
    const Emitter_Look* row = std::find_if(std::begin(emitter_looks), std::end(emitter_looks),
                                           [&](const Emitter_Look& l) { return l.look == look; });
    if (row == std::end(emitter_looks)) return false;
    e.simple_temperature_rate = row->temperature_rate;
    e.simple_fuel_rate = row->fuel_rate;
    e.simple_smoke_rate = row->smoke_rate;
    if (row->sphere_radius) sphere.sphere_radius = *row->sphere_radius;
    if (look == Look::Magic) {
        e.smoke_primary_color = {0.55, 0.25, 1.0};
        sphere.position = {0, 0, 4};
    }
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
    if (!set_emitter(*n.emitter, *n.sphere, entry.look)) {
        std::fprintf(stderr, "no emitter is set for the look of %.*s\n", int(entry.file.size()), entry.file.data());
        return false;
    }
    if (entry.look == Look::Magic) n.simulation->simulation_mode = nodes::Simulation_Mode::Colored_Smoke;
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
