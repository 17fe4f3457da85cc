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

#include <filesystem>
#include <fstream>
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

const Entry presets[] = {
    {"campfire.pyrel", Look::Fire_And_Smoke, {"fire-and-smoke", "fire", "smoke", "8-gb"}, 64},
    {"candle_flame.pyrel", Look::Fire, {"fire", "8-gb"}, 48},
    {"smoke_column.pyrel", Look::Smoke, {"smoke", "8-gb"}, 64},
    {"ground_explosion.pyrel", Look::Explosion, {"explosion", "fire-and-smoke", "fire", "smoke", "24-gb"}, 128},
    {"magic_orb.pyrel", Look::Magic, {"magic", "particles", "8-gb"}, 48},
    {"spark_shower.pyrel", Look::Particles, {"particles", "fire", "8-gb"}, 48},
};

// ------------------------------------------------------------------ graph

void set_emitter(nodes::Node_Emitter& e, Look look) {
    switch (look) {
    case Look::Fire:
        e.simple_temperature_rate = 40;
        e.simple_fuel_rate = 60;
        e.simple_smoke_rate = 20;
        break;
    case Look::Smoke:
        e.simple_temperature_rate = 10;
        e.simple_fuel_rate = 0;
        e.simple_smoke_rate = 300;
        break;
    case Look::Fire_And_Smoke:
        e.simple_temperature_rate = 30;
        e.simple_fuel_rate = 40;
        e.simple_smoke_rate = 200;
        break;
    case Look::Explosion:
        e.simple_temperature_rate = 120;
        e.simple_fuel_rate = 150;
        e.simple_smoke_rate = 300;
        break;
    case Look::Magic:
        e.simple_temperature_rate = 5;
        e.simple_fuel_rate = 0;
        e.simple_smoke_rate = 80;
        e.smoke_primary_color = {0.55, 0.25, 1.0};
        break;
    case Look::Particles:
        e.simple_temperature_rate = 5;
        e.simple_fuel_rate = 0;
        e.simple_smoke_rate = 30;
        break;
    }
}

// The example's scene at this entry's grid, its emitter set for the look;
// the magic and particle looks add a particle emitter on the same sphere.
bool build_graph(Graph_Builder& b, const Entry& entry) {
    pyrelith::example::Example_Size size;
    size.grid = entry.grid;
    pyrelith::example::Example_Nodes n = pyrelith::example::build_example_graph(b, size);
    if (!b.ok) return false;
    set_emitter(*n.emitter, entry.look);
    n.render->directory = "$(projectdir)/export/images";
    n.vdb->directory = "$(projectdir)/export/volumes";
    if (entry.look == Look::Magic || entry.look == Look::Particles) {
        auto* particles = b.add<nodes::Node_Particles_Emitter>(220, 200);
        particles->part_emission_rate = entry.look == Look::Magic ? 2000 : 5000;
        b.link(n.sphere, "Shape", particles, "Shape");
        b.link(particles, "Particle Emitter", n.simulation, "Emitters");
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
