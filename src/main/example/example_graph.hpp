#pragma once
// The bundled example project's graph: a sphere feeding a volume emitter in a
// 12.8 m box, shaded, lit by a sun under an atmosphere sky over a ground,
// seen by a camera of the pictures' size, with a Render node (PNG frames)
// and a VDB Export node (density and flames). `pyrelith_make_example` writes
// it; tests write variants of it (a grid, a camera or an emitter shape of
// their own).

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
#include "nodes/node_volume.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace pyrelith::example {

struct Example_Size {
    int64_t grid = 64;
    int64_t frames = 24;
    int64_t width = 480;
    int64_t height = 360;
    int64_t stride = 1;  // simulation frames per exported frame
};

struct Example_Nodes {
    nodes::Node_Scene* scene = nullptr;
    nodes::Node_Simulation* simulation = nullptr;
    nodes::Node_Emitter* emitter = nullptr;
    nodes::Node_Shape_Primitive* sphere = nullptr;
    nodes::Node_Shading* shading = nullptr;
    nodes::Node_Camera* camera = nullptr;
    nodes::Node_Render* render = nullptr;
    nodes::Node_Export_VDB* vdb = nullptr;
};

struct Graph_Builder {
    graph::Registry& registry;
    graph::Graph_Context& graph;
    bool ok = true;

    // A new node, switched on, at graph position (x, y).
    template <class T>
    T* add(double x = 0, double y = 0) {
        T* n = graph::new_node<T>(registry);
        n->on = true;
        n->pos = {x, y};
        graph::add_node_without_selecting(graph, n);
        return n;
    }
    // Links the output and the input of these labels; a refusal is printed
    // and clears `ok`.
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

inline Example_Nodes build_example_graph(Graph_Builder& b, const Example_Size& size) {
    Example_Nodes e;
    // Laid out left to right as the data flows, so the graph reads at a
    // glance when the project is opened.
    auto* scene = e.scene = b.add<nodes::Node_Scene>(880, 120);
    e.simulation = b.add<nodes::Node_Simulation>(440, 0);
    auto* volume = b.add<nodes::Node_Volume>(660, 0);
    auto* shading = e.shading = b.add<nodes::Node_Shading>(660, 380);
    auto* sun = b.add<nodes::Node_Light_Directional>(440, 260);
    auto* sky = b.add<nodes::Node_Skybox>(660, 240);
    auto* ground = b.add<nodes::Node_Ground>(660, 500);
    e.emitter = b.add<nodes::Node_Emitter>(220, 0);
    e.sphere = b.add<nodes::Node_Shape_Primitive>(0, 0);
    e.camera = b.add<nodes::Node_Camera>(880, 460);
    e.render = b.add<nodes::Node_Render>(1100, 220);
    e.vdb = b.add<nodes::Node_Export_VDB>(880, -180);
    b.link(e.sphere, "Shape", e.emitter, "Shapes");
    b.link(e.emitter, "Emitter", e.simulation, "Emitters");
    b.link(e.simulation, "Volume", volume, "Volume");
    b.link(volume, "Volume", scene, "Volume");
    b.link(shading, "Shading", scene, "Shading");
    b.link(sun, "Light", shading, "Lights");
    b.link(sky, "Skybox", scene, "Skybox");
    b.link(sun, "Light", sky, "Sun");
    b.link(ground, "Ground", scene, "Ground");
    b.link(e.camera, "Camera", e.render, "Camera");
    b.link(scene, "Scene", e.render, "Scene");
    b.link(volume, "VDB", e.vdb, "VDB");

    // The same 12.8 m box at any grid size.
    const graph::Integer count{double(size.grid)};
    e.simulation->num_voxels = {count, count, count};
    e.simulation->voxel_size = 12.8 / double(size.grid);
    // Smoke thick enough to read in every frame.
    e.emitter->simple_smoke_rate = 300;

    // Close enough that the plume fills the picture.
    e.camera->exposed.position = {7.5, -12.7, 4.6};
    e.camera->exposed.yaw = 30.5;
    e.camera->exposed.pitch = 5;
    // The camera's shape is the pictures': a camera of another (the node's
    // default is square) would have its view stretched to fill them. The
    // field of view is horizontal: 70 degrees across a 4:3 picture sees
    // 55 degrees from its bottom to its top which, raised 5 degrees, hold
    // the plume from its root on the ground to its cap spreading under the
    // top of the box.
    e.camera->exposed.field_of_view = 70;
    e.camera->display_resolution.width.value = double(size.width);
    e.camera->display_resolution.height.value = double(size.height);

    nodes::Node_Render* render = e.render;
    render->export_mode = nodes::Export_Image_Mode::Sequence;
    render->sizes.sprite_size = {graph::Integer{double(size.width)}, graph::Integer{double(size.height)}};
    render->first_frame.value = 0;
    render->unbounded_num_frames.value = double(size.frames);
    render->stride_frames.value = double(size.stride);
    render->file_type = nodes::Exported_Image_File_Type::Png;
    render->directory = "$(projectdir)/export/images";
    render->filename = "example_#####";
    if (!render->rows.empty()) render->rows[0]->dst.name = "beauty";

    nodes::Node_Export_VDB* vdb = e.vdb;
    vdb->export_density = true;
    vdb->export_flames = true;
    vdb->first_frame.value = 0;
    vdb->num_frames.value = double(size.frames);
    vdb->stride_frames.value = double(size.stride);
    vdb->directory = "$(projectdir)/export/volumes";
    vdb->filename = "example_#####";
    return e;
}

// The project file around a graph, as the application saves it.
inline std::optional<std::vector<uint8_t>> project_file_bytes(graph::Registry& registry,
                                                              std::unique_ptr<graph::Graph_Context> graph,
                                                              std::optional<Project_Thumbnail> thumbnail = {}) {
    Variation_Export_Config variations;
    Project_Context ctx;
    ctx.registry = &registry;
    ctx.variation_export_config = &variations;
    std::unique_ptr<Project> project = new_project_with_graph(ctx, std::move(graph));
    if (thumbnail) project->thumbnail = std::move(*thumbnail);
    return serialize_project_to_bytes(ctx, *project);
}

}  // namespace pyrelith::example
