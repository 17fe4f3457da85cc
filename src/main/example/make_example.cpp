// Writes the bundled example project: a sphere feeding a volume emitter in a
// 64³ simulation, shaded, lit by a sun under an atmosphere sky over a ground,
// seen by a camera, with a Render node (PNG frames) and a VDB Export node
// (density and flames), both over 24 frames. The build runs it into the build
// tree; `make run` exports the result headless.
//
//   pyrelith_make_example <output.pyrel> [grid voxels] [frames] [image width] [image height]
//
// Tests make smaller versions of the same project with the optional numbers.

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/project/project.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "nodes/node_volume.hpp"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>

namespace {

struct Example_Size {
    int64_t grid = 64;
    int64_t frames = 24;
    int64_t width = 480;
    int64_t height = 360;
};

struct Builder {
    graph::Registry& registry;
    graph::Graph_Context& graph;
    bool ok = true;

    template <class T>
    T* add() {
        T* n = graph::new_node<T>(registry);
        n->on = true;
        graph::add_node_without_selecting(graph, n);
        return n;
    }
    void link(graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
        graph::Output_Pin* out = nullptr;
        for (auto& pin : from->outputs)
            if (pin->info->label == output) out = pin.get();
        graph::Input_Pin* in = graph::find_input_pin_by_label(*to, input);
        if (!out || !in || !graph::try_link_pin(registry, out, in, false).can_link) {
            std::fprintf(stderr, "cannot link %.*s to %.*s\n", int(output.size()), output.data(), int(input.size()),
                         input.data());
            ok = false;
        }
    }
};

bool parse(std::string_view text, int64_t& out) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < 1) return false;
    out = v;
    return true;
}

void build(Builder& b, const Example_Size& size) {
    auto* scene = b.add<nodes::Node_Scene>();
    auto* simulation = b.add<nodes::Node_Simulation>();
    auto* volume = b.add<nodes::Node_Volume>();
    auto* shading = b.add<nodes::Node_Shading>();
    auto* sun = b.add<nodes::Node_Light_Directional>();
    auto* sky = b.add<nodes::Node_Skybox>();
    auto* ground = b.add<nodes::Node_Ground>();
    auto* emitter = b.add<nodes::Node_Emitter>();
    auto* sphere = b.add<nodes::Node_Shape_Primitive>();
    auto* camera = b.add<nodes::Node_Camera>();
    auto* render = b.add<nodes::Node_Render>();
    auto* vdb = b.add<nodes::Node_Export_VDB>();
    b.link(sphere, "Shape", emitter, "Shapes");
    b.link(emitter, "Emitter", simulation, "Emitters");
    b.link(simulation, "Volume", volume, "Volume");
    b.link(volume, "Volume", scene, "Volume");
    b.link(shading, "Shading", scene, "Shading");
    b.link(sun, "Light", shading, "Lights");
    b.link(sky, "Skybox", scene, "Skybox");
    b.link(sun, "Light", sky, "Sun");
    b.link(ground, "Ground", scene, "Ground");
    b.link(camera, "Camera", render, "Camera");
    b.link(scene, "Scene", render, "Scene");
    b.link(volume, "VDB", vdb, "VDB");

    // The same 12.8 m box at any grid size.
    const graph::Integer count{double(size.grid)};
    simulation->num_voxels = {count, count, count};
    simulation->voxel_size = 12.8 / double(size.grid);
    // Smoke thick enough to read in every frame.
    emitter->simple_smoke_rate = 300;

    // Close enough that the plume fills the picture.
    camera->exposed.position = {7.5, -12.7, 4.6};
    camera->exposed.yaw = 30.5;
    camera->exposed.pitch = 2;
    camera->exposed.field_of_view = 55;

    render->export_mode = nodes::Export_Image_Mode::Sequence;
    render->sizes.sprite_size = {graph::Integer{double(size.width)}, graph::Integer{double(size.height)}};
    render->first_frame.value = 0;
    render->unbounded_num_frames.value = double(size.frames);
    render->stride_frames.value = 1;
    render->file_type = nodes::Exported_Image_File_Type::Png;
    render->directory = "$(projectdir)/export/images";
    render->filename = "example_#####";
    if (!render->rows.empty()) render->rows[0]->dst.name = "beauty";

    vdb->export_density = true;
    vdb->export_flames = true;
    vdb->first_frame.value = 0;
    vdb->num_frames.value = double(size.frames);
    vdb->stride_frames.value = 1;
    vdb->directory = "$(projectdir)/export/volumes";
    vdb->filename = "example_#####";
}

}  // namespace

int main(int argc, char** argv) {
    Example_Size size;
    int64_t* fields[] = {&size.grid, &size.frames, &size.width, &size.height};
    if (argc < 2 || argc > 6) {
        std::fprintf(stderr, "usage: %s <output.pyrel> [grid voxels] [frames] [image width] [image height]\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i)
        if (!parse(argv[i], *fields[i - 2])) {
            std::fprintf(stderr, "not a positive number: %s\n", argv[i]);
            return 2;
        }

    graph::Registry registry;
    nodes::registry_init(registry);
    auto g = std::make_unique<graph::Graph_Context>(&registry);
    Builder b{registry, *g};
    build(b, size);
    if (!b.ok) return 1;

    pyrelith::Variation_Export_Config variations;
    pyrelith::Project_Context ctx;
    ctx.registry = &registry;
    ctx.variation_export_config = &variations;
    std::unique_ptr<pyrelith::Project> project = pyrelith::new_project_with_graph(ctx, std::move(g));
    const std::optional<std::vector<uint8_t>> image = pyrelith::serialize_project_to_bytes(ctx, *project);
    if (!image) {
        std::fprintf(stderr, "the project could not be written\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image->data()), std::streamsize(image->size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    project.reset();
    graph::registry_fini(registry);
    return 0;
}
