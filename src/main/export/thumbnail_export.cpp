/*
 * Captures one Render node as a JPG flipbook and installs it as the project's thumbnail.
 * `export_init_thumbnail` checks the node, adjusts looping, fills the shared `Export_State` and
 * begins the export. `write_thumbnail_images` then queues each image as an in-memory file and
 * lists its path in the read-back queue. `finish_thumbnail_export` reads the first listed file, so
 * it must run after the writes have completed and before teardown removes the files.
 */
#include "main/export/thumbnail_export.hpp"

#include "main/export/export.hpp"
#include "main/export/export_kinds.hpp"
#include "main/export/pack.hpp"
#include "main/project/project.hpp"
#include "graph/context.hpp"
#include "nodes/node_render.hpp"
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

Export_Report cannot_export(std::string_view text) {
    return {Export_Status::Refused, "Cannot Export", std::string(text), {}};
}

// Channel counts other than 1, 2 and 3 fall through to four channels, so the pixel data must then
// hold 4 bytes per pixel.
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

// An empty report means either that the capture began or that there was nothing to capture. The
// loop question is returned before any project or simulation setting is changed, so the caller can
// ask and call again with `apply_loop_fix` set.
Export_Report export_init_thumbnail(Export_Session& session, Node_Render& node, int64_t row_index, bool apply_loop_fix,
                                    double start_time) {
    const int64_t count = render_node_frame_count(node);
    if (count <= 0 || node.rows.empty() || !session.project || !session.project->graph || !session.simulator) return {};
    const auto [first, last] = nodes::node_render_get_frame_range(node);
    if (Export_Report r = export_node_kind(&node)->check_links(node); !r.ok()) return r;
    nodes::Node_Simulation* simulation = export_simulation_node(*session.project->graph);
    if (!simulation) return {};

    ps::Simulation_Context& sim = session.simulator->sim_ctx;
    Project_Settings& settings = session.project->settings;
    using L = nodes::Simulation_Looping_Mode;
    const L mode = simulation->looping_mode;
    if (mode == L::No_Looping) {
        settings.loop = false;
    } else {
        const bool loop = mode == L::Loop_Simulation;
        // A looping simulation must match the node's range exactly at both ends, while the other
        // looping mode just needs a repeat length that reaches `last`. With a last frame of 59, a
        // repeat of 60 fits and one of 50 does not.
        const bool fits = loop ? sim.loop_bounds[0] == round_count(first) && sim.loop_bounds[1] == round_count(last)
                               : !(last > simulation->repeat_frames.value);
        if (!fits && !apply_loop_fix) return export_loop_fix_question(loop);
        if (!fits) {
            sim.loop_bounds = {round_count(first), round_count(last)};
            simulation->repeat_frames.value = last;
        }
        // Unlike an ordinary export, the capture loops the project over the node's range in both modes.
        const double d = std::max(simulation->timestep, 1.0);
        // The loop region is in seconds: frames 0 to 59 at a timestep of 60 give 0 to about 0.983.
        // The divisor is held at 1 or more, which rules out division by zero.
        settings.loop = true;
        settings.loop_region = {first / d, last / d};
    }

    Export_State& state = session.state;
    // Both lists are emptied so that nodes from an earlier export do not take part in this one.
    state.render_nodes.clear();
    state.vdb_nodes.clear();
    // A looping simulation is captured on its second pass. For frames 0 to 59 with 60 frames and a
    // stride of 1, the start is 60 and the total 120; in the other modes they are 0 and 60.
    const int64_t start = mode == L::Loop_Simulation ? round_count(last) + 1 : round_count(first);
    state.frames_total = start + count * round_count(node.stride_frames.value);
    node.ready_for_export = false;
    node.num_exported_frames = 0;
    node.cached_sizes = node.sizes;
    if (!export_group_init(state, node, row_index)) {
        // The state has been partly filled by now, so it is torn down before the refusal is
        // returned.
        export_cancel(session);
        return cannot_export("Out of memory - failed to initialize the export.");
    }
    state.render_nodes.push_back(&node);
    state.thumbnail = true;
    // The grid is copied into the state because `export_update_thumbnail` has no access to the
    // node when it builds the thumbnail.
    state.thumbnail_columns = round_count(node.sizes.flipbook_col_row[0].value);
    state.thumbnail_rows = round_count(node.sizes.flipbook_col_row[1].value);
    state.thumbnail_frame_count = count;
    export_begin(session, start_time);
    return {};
}

bool write_thumbnail_images(Export_Session& session, Export_Group& group, int64_t frame_index) {
    Readback_Queue& queue = session.state.readback_queue;
    for (Export_Image& e : group.images) {
        std::unique_ptr<qam::Image> image = qam::image_new("");
        // The layer borrows the group's pixels instead of copying them, so they must stay valid
        // for as long as the image is read.
        if (!image || !qam::image_add_layer(*image, "main", byte_format(e.destination->channel_count),
                                            uint32_t(e.width), uint32_t(e.height),
                                            {e.pixels.get(), size_t(e.byte_count())}, qam::Layer_Data_Mode::Borrow))
            return false;
        const std::string path = fmt::format("mem://thumbnail_{}_{}.jpg", group.node->id, frame_index);
        qam::Resource* r = qam::write_file(session.assets(), path, image.get(), "JPG", jpeg_quality, 0, {4096, 256});
        if (!r) return false;
        queue.pending_writes.push_back({r, 0, 0});
        // Listed now, so that teardown removes the file whatever becomes of the write.
        queue.thumbnail_files.push_back(path);
    }
    return true;
}

bool export_update_thumbnail(Export_Session& session, std::string_view path) {
    if (!session.project) return false;
    // The bytes are taken now: teardown removes the in-memory file right after.
    std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(session.files(), path);
    // An empty file counts as a failure too. The project's thumbnail is replaced as a whole
    // further down, so the earlier one stays in place on this path.
    if (!bytes || bytes->empty()) return false;
    const Export_State& state = session.state;
    Project_Thumbnail t;
    // Columns, rows and frame count are each raised to at least 1, so the stored flipbook has no
    // zero dimension.
    t.columns = std::max<int64_t>(state.thumbnail_columns, 1);
    t.rows = std::max<int64_t>(state.thumbnail_rows, 1);
    t.frame_count = std::max<int64_t>(state.thumbnail_frame_count, 1);
    t.flags = thumbnail_flipbook;
    t.file_bytes = std::move(*bytes);
    session.project->thumbnail = std::move(t);
    return true;
}

Export_Report finish_thumbnail_export(Export_Session& session) {
    const std::vector<std::string>& files = session.state.readback_queue.thumbnail_files;
    // `front` needs a non-empty list, hence the order of the tests. If no image was ever queued,
    // the export is reported as failed.
    if (!files.empty() && export_update_thumbnail(session, files.front())) return {};
    return {Export_Status::Failed, "Failed to update thumbnail",
            "A fatal error occurred when trying to update the thumbnail.", {}};
}

}  // namespace pyrelith
