#include "main/export/thumbnail_export.hpp"

#include "main/export/export.hpp"
#include "main/export/pack.hpp"
#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "graph/context.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/qio.hpp"

#include <fmt/format.h>

namespace pyrelith {

namespace ps = pyrelith_simulator;
using nodes::Node_Render;

namespace {

constexpr int jpeg_quality = 90;

// The capture waiting for the looping dialog's answer.
struct Pending_Thumbnail {
    uint64_t node_id = 0;
    int64_t row_index = 0;
    double start_time = 0;
};
Pending_Thumbnail pending_thumbnail;

void on_loop_dialog(App& app, int64_t button) {
    if (button != 0 || !app.project || !app.project->graph) return;
    for (graph::Node* n : app.project->graph->nodes)
        if (auto* r = graph::node_cast<Node_Render>(n); r && r->id == pending_thumbnail.node_id)
            export_init_thumbnail(app, *r, pending_thumbnail.row_index, true, pending_thumbnail.start_time);
}

void cannot_export(App& app, std::string_view text) { show_error_dialog(app, "Export Error", "Cannot Export", text); }

qam::Image_Format byte_format(int64_t channels) {
    using F = qam::Image_Format;
    switch (channels) {
        case 1: return F::R_UNORM8;
        case 2: return F::RG_UNORM8;
        case 3: return F::RGB_UNORM8;
        default: return F::RGBA_UNORM8;
    }
}

}  // namespace

void export_init_thumbnail(App& app, Node_Render& node, int64_t row_index, bool apply_loop_fix, double start_time) {
    app.show_home_screen = false;
    const int64_t count = render_node_frame_count(node);
    if (count <= 0 || node.rows.empty() || !app.project || !app.project->graph || !app.simulator) return;
    const auto [first, last] = nodes::node_render_get_frame_range(node);
    if (!graph::find_first_node_recursive<nodes::Node_Scene>(&node)) {
        cannot_export(app, "One of the Render nodes is not connected to a Scene node.");
        return;
    }
    if (!graph::find_first_node_recursive<nodes::Node_Camera>(&node)) {
        cannot_export(app, "One of the Render nodes is not connected to a Camera Node.");
        return;
    }
    nodes::Node_Simulation* simulation = export_simulation_node(*app.project->graph);
    if (!simulation) return;

    ps::Simulation_Context& sim = app.simulator->sim_ctx;
    Project_Settings& settings = app.project->settings;
    using L = nodes::Simulation_Looping_Mode;
    const L mode = simulation->looping_mode;
    if (mode == L::No_Looping) {
        settings.loop = false;
    } else {
        const bool loop = mode == L::Loop_Simulation;
        const bool fits = loop ? sim.loop_bounds[0] == round_count(first) && sim.loop_bounds[1] == round_count(last)
                               : !(last > simulation->repeat_frames.value);
        if (!fits && !apply_loop_fix) {
            pending_thumbnail = {node.id, row_index, start_time};
            show_dialog(app, "Cannot Export", "Cannot Export With Current Settings",
                        loop ? "Simulation node has a looping mode of \"Looping Simulation\" loop bounds do not match "
                               "the export node's range."
                             : "Simulation node has a looping mode of \"Repeat Simulation\" frame count which is less "
                               "than the maximum frame of the export.",
                        "popup_warning", {loop ? "Set Bounds" : "Set Repeat Frames", "Cancel"}, on_loop_dialog);
            return;
        }
        if (!fits) {
            sim.loop_bounds = {round_count(first), round_count(last)};
            simulation->repeat_frames.value = last;
        }
        // Unlike an ordinary export, the capture loops the project over the node's range in both modes.
        const double d = std::max(simulation->timestep, 1.0);
        settings.loop = true;
        settings.loop_region = {first / d, last / d};
    }

    Export_State& state = app.export_state;
    state.render_nodes.clear();
    state.vdb_nodes.clear();
    const int64_t start = mode == L::Loop_Simulation ? round_count(last) + 1 : round_count(first);
    state.frames_total = start + count * round_count(node.stride_frames.value);
    node.ready_for_export = false;
    node.num_exported_frames = 0;
    node.cached_sizes = node.sizes;
    if (!export_group_init(state, node, row_index)) {
        export_cancel(app);
        cannot_export(app, "Out of memory - failed to initialize the export.");
        return;
    }
    state.render_nodes.push_back(&node);
    state.thumbnail = true;
    state.thumbnail_columns = round_count(node.sizes.flipbook_col_row[0].value);
    state.thumbnail_rows = round_count(node.sizes.flipbook_col_row[1].value);
    state.thumbnail_frame_count = count;
    export_begin(app, start_time);
}

bool write_thumbnail_images(App& app, Export_Group& group, int64_t frame_index) {
    Readback_Queue& queue = app.export_state.readback_queue;
    for (Export_Image& e : group.images) {
        std::unique_ptr<qam::Image> image = qam::image_new("");
        if (!image || !qam::image_add_layer(*image, "main", byte_format(e.destination->channel_count),
                                            uint32_t(e.width), uint32_t(e.height),
                                            {e.pixels.get(), size_t(e.byte_count())}, qam::Layer_Data_Mode::Borrow))
            return false;
        const std::string path = fmt::format("mem://thumbnail_{}_{}.jpg", group.node->id, frame_index);
        qam::Resource* r = qam::write_file(app.assets, path, image.get(), "JPG", jpeg_quality, 0, {4096, 256});
        if (!r) return false;
        queue.pending_writes.push_back(r);
        // Listed now, so that teardown removes the file whatever becomes of the write.
        queue.thumbnail_files.push_back(path);
    }
    return true;
}

bool export_update_thumbnail(App& app, std::string_view path) {
    if (!app.project) return false;
    // The bytes are taken now: teardown removes the in-memory file right after.
    std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(app.files, path);
    if (!bytes || bytes->empty()) return false;
    const Export_State& state = app.export_state;
    Project_Thumbnail t;
    t.columns = std::max<int64_t>(state.thumbnail_columns, 1);
    t.rows = std::max<int64_t>(state.thumbnail_rows, 1);
    t.frame_count = std::max<int64_t>(state.thumbnail_frame_count, 1);
    t.flags = thumbnail_flipbook;
    t.file_bytes = std::move(*bytes);
    app.project->thumbnail = std::move(t);
    return true;
}

void finish_thumbnail_export(App& app) {
    const std::vector<std::string>& files = app.export_state.readback_queue.thumbnail_files;
    if (files.empty() || !export_update_thumbnail(app, files.front()))
        show_error_dialog(app, "Export Error", "Failed to update thumbnail",
                          "A fatal error occured when trying to update the thumbnail.");
}

}  // namespace pyrelith
