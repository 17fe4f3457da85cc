/*
 * Drives an export from its checks to its teardown, one call per simulated frame. export_init
 * checks the nodes, sizes the buffers and rewinds the simulation. After that, each export_update
 * settles finished writes, turns an older capture into files, retires nodes that have taken their
 * frames, and takes the current frame. A picture goes from a rendered texture into a pixel buffer,
 * waits in a ring of three batches, is packed into the destination images by worker tasks and is
 * then written asynchronously. All of this hangs off session.state, which export_cancel replaces
 * as a whole, so texts, counts and paths needed afterwards must be copied out first.
 */
#include "main/export/export.hpp"

#include "main/export/pack.hpp"
#include "main/export/particles_export.hpp"
#include "main/export/thumbnail_export.hpp"
#include "main/export/vdb_export.hpp"
#include "main/project/project.hpp"
#include "main/project/version.hpp"
#include "main/export/export_kinds.hpp"
#include "main/project/preferences.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "nodes/graph_error.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/frame/simulation_driver.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/models/import_assets.hpp"
#include "pyrelith_simulator/particles/particles_render.hpp"
#include "pyrelith_simulator/render/bloom.hpp"
#include "pyrelith_simulator/render/capture_render.hpp"
#include "pyrelith_simulator/render/viewport_render.hpp"
#include "pyrelith_simulator/setup/setup_camera.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/process.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "qts/utf8.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace pyrelith {

namespace ps = pyrelith_simulator;
using nodes::Export_Image_Mode;
using nodes::Node_Render;

// The pixels of an Export_Image come from std::aligned_alloc in export_group_init, so they have to
// go back through std::free; delete[] on them would be undefined.
void Aligned_Free::operator()(uint8_t* p) const { std::free(p); }

Export_State::Export_State() = default;
Export_State::~Export_State() = default;
Export_State::Export_State(Export_State&&) noexcept = default;
// export_cancel ends by assigning a fresh Export_State over the old one. Whatever the teardown did
// not release by hand is dropped by this assignment, including a waiting start and the recorded
// failure text.
Export_State& Export_State::operator=(Export_State&&) noexcept = default;

// Builds the values used for "$(...)" in paths and in the post-export command. The variation is 0
// unless a run of variations is going, and a negative index also counts as 0. The clock is read on
// each call, and session.preferences must be set, while a missing project just gives an empty
// path.
std::map<std::string, std::string> path_variables(Export_Session& session) {
    const std::string project_path = session.project ? session.project->path : std::string();
    const int64_t variation = session.variations.running ? std::max<int64_t>(session.variations.index, 0) : 0;
    return get_global_and_user_variables(session.preferences->user_variables, project_path, variation, version_text,
                                         std::time(nullptr), session.files());
}

namespace {

// Looks only at the channels the destination really has. With a channel_count of 3, a link left on
// the fourth channel does not make the row connected. The clamp keeps a count outside 0 to 4 from
// indexing past the channels.
bool row_connected(const nodes::Node_Render_Row& row) {
    for (int64_t k = 0; k < std::clamp<int64_t>(row.dst.channel_count, 0, 4); ++k)
        if (!row.dst.channels[size_t(k)].links.empty()) return true;
    return false;
}

// Whether every source channel linked to the destination belongs to a Depth
// row (and there is one).
bool fed_only_by_depth(const Node_Render& node, const nodes::Node_Render_Destination& dst) {
    // Stays false when nothing is linked, so an unlinked destination is not taken for a depth
    // image.
    bool any = false;
    for (const auto& row : node.rows)
        for (const auto& channel : row->src.channels)
            for (const auto* link : channel.links) {
                // Links are matched by the address of the channel they point to, so this works
                // only on the node's own rows and not on a copy of a destination.
                if (std::ranges::find_if(dst.channels, [&](const auto& d) { return &d == link; }) == dst.channels.end())
                    continue;
                if (row->src.type != nodes::Capture_Type::Depth) return false;
                any = true;
            }
    return any;
}

// In a looping simulation the capture begins one step after the range's last frame. For a range of
// 0 to 59 that is step 60: steps 0 to 59 run first without being captured. In the other modes
// capture starts at the first frame of the range itself.
int64_t render_start_frame(const ps::Simulation_Context& sim, const Node_Render& node) {
    const auto [first, last] = nodes::node_render_get_frame_range(node);
    return sim.looping_mode == nodes::Simulation_Looping_Mode::Loop_Simulation ? round_count(last) + 1
                                                                                : round_count(first);
}

// An exclusive end: start 10 with 5 frames at a stride of 2 gives 20, while the last frame taken
// is 18. try_start uses the largest of these as frames_total.
int64_t render_end_frame(const ps::Simulation_Context& sim, const Node_Render& node) {
    return render_start_frame(sim, node) + render_node_frame_count(node) * round_count(node.stride_frames.value);
}

// The common way out of a running export that failed. The state is torn down before the two texts
// are copied, so neither may point into session.state; callers pass local copies. The counter is
// what the command-line run compares with its value at the start to tell a failure from a normal
// end.
Export_Report fail_export(Export_Session& session, std::string_view heading, std::string_view text) {
    export_cancel(session);
    ++session.failures;
    session.last_failure = {Export_Status::Failed, std::string(heading), std::string(text), {}};
    return session.last_failure;
}
// A volume export that failed: its file and the system's reason when a write
// failed (taken before the teardown forgets them).
Export_Report fail_vdb(Export_Session& session) {
    const std::string why = vdb_export_failure(session.state);
    qts::log_error("Failed to export VDB: {}", why);
    return fail_export(session, "Failed to export VDB", why);
}

// A particle export that failed: the archive and the system's reason
// (taken before the teardown forgets them).
Export_Report fail_particles(Export_Session& session) {
    std::string why = particles_export_failure(session.state);
    if (why.empty()) why = "The particle cache could not be written.";
    qts::log_error("Failed to export Particles ABC: {}", why);
    return fail_export(session, "Failed to export Particles ABC", why);
}

// A node without a label of its own goes by the label of its type. Without either, the name is
// empty.
std::string node_name(const graph::Node& n) { return n.label.empty() && n.info ? n.info->label : n.label; }

// The first Import node upstream of the export nodes whose file is still
// loading, and the first whose file failed; an export of a model that has not
// arrived yet would show no model in its first frames.
struct Import_Dependencies {
    const nodes::Node_Import* loading = nullptr;
    const nodes::Node_Import* failed = nullptr;
};
// Stops at the first failed import, so a loading one found earlier may be set along with it.
// Callers that care about the reason must look at `failed` before `loading`, as try_start does.
// Import nodes that are disabled or switched off hold nothing up.
Import_Dependencies import_dependencies(std::span<graph::Node* const> list) {
    Import_Dependencies out;
    std::vector<graph::Node*> upstream;
    for (graph::Node* n : list) {
        upstream.clear();
        graph::get_all_connected_graph_nodes_no_duplicate(n, graph::Direction::Upstream, upstream, false);
        for (graph::Node* u : upstream) {
            const auto* import = graph::node_cast<nodes::Node_Import>(u);
            if (!import || import->disabled || !import->on) continue;
            switch (ps::import_node_load_state(*import)) {
                case ps::Import_Load_State::Loading:
                    if (!out.loading) out.loading = import;
                    break;
                case ps::Import_Load_State::Failed:
                    if (!out.failed) out.failed = import;
                    return out;
                default: break;
            }
        }
    }
    return out;
}

// Frame numbers past this are refused at the start: an export that long is a
// typing slip (a stride of 4e18), and its frame arithmetic would overflow.
constexpr double max_export_frame = 1e7;

// Whether a node's first frame, frame count and stride give an export that
// ends within `max_export_frame`.
bool frame_range_sane(std::array<double, 3> first_count_stride) {
    // Worked out in doubles, before other code rounds these numbers to integers. The limit applies
    // to each number and to the end they give together: 100000 frames at a stride of 200 are each
    // within 1e7, but end at 2e7 and are refused. NaN and infinity fail the first test.
    const auto [first, count, stride] = first_count_stride;
    for (double v : {first, count, stride})
        if (!std::isfinite(v) || std::abs(v) > max_export_frame) return false;
    return std::abs(std::round(first) + std::round(count) * std::round(stride)) <= max_export_frame;
}

// Bytes a capture takes on the GPU per pixel, roughly: the capture chain (up
// to seven RGBA16F textures), the preview, the renderer's targets at the
// capture size and the read-back buffers.
constexpr int64_t capture_bytes_per_pixel = 128;

// Why the device cannot hold what the export needs (empty when it can): the
// Simulation node's grid, and each Render node's captures within the
// texture side and, all together, within the memory the GPU has free.
std::string device_refusal(ps::Context& ctx, const nodes::Node_Simulation& simulation,
                           std::span<graph::Node* const> list) {
    // Nothing is allocated here. The reasons are looked for from the grid to the single image and
    // then to the sum over the images, and the first one found is returned.
    std::array<int64_t, 3> grid{};
    for (size_t a = 0; a < 3; ++a) grid[a] = round_count(simulation.num_voxels[a].value);
    const ps::Grid_Fit fit = ps::fit_simulation_grid(ctx, grid, simulation.upscaling);
    if (!fit.reason.empty())
        return fmt::format("The Simulation node's voxel count {} x {} x {} cannot be used on this GPU: {}.", grid[0],
                           grid[1], grid[2], fit.reason);
    int64_t capture_bytes = 0;
    for (const graph::Node* n : list) {
        const auto* r = graph::node_cast<Node_Render>(n);
        if (!r) continue;
        // clamp_render_image_sizes works on a copy, because its result is only used as a test: if
        // anything had to be clamped, the export is refused instead of quietly rendering smaller
        // pictures than the node asks for.
        nodes::Node_Export2_Image_Sizes sizes = r->sizes;
        if (ps::clamp_render_image_sizes(sizes, ctx.limits.max_texture_size))
            return fmt::format("The image size of {} is more than this GPU renders: at most {} pixels per side{}.",
                               qts::quoted(node_name(*r)), ctx.limits.max_texture_size,
                               r->export_mode == Export_Image_Mode::Flipbook ? " of a flipbook cell" : "");
        const Capture_Placement place = capture_placement(*r, 0);
        // One capture of 1920 x 1080 counts as 1920 * 1080 * 128 = 265,420,800 bytes, about 0.25
        // GiB. The product is made in 64 bits, and a negative side counts as 0 so that it cannot
        // lower the sum of the other nodes.
        capture_bytes += int64_t(std::max(place.size[0], 0)) * std::max(place.size[1], 0) * capture_bytes_per_pixel;
    }
    if (capture_bytes > 0) {
        const int64_t budget = ps::texture_memory_budget(ctx);
        constexpr double gib = 1024.0 * 1024.0 * 1024.0;
        if (capture_bytes > budget)
            return fmt::format("The images need about {:.1f} GiB of GPU memory and the GPU has {:.1f} GiB free.",
                               double(capture_bytes) / gib, double(std::max<int64_t>(budget, 0)) / gib);
    }
    return {};
}

// Keeps the textures from one capture to the next and rebuilds them only when the number of
// textures or the size changes. Sources that alternate between 3 and 7 textures therefore rebuild
// the chain each time. The returned reference stays the same object, but texture handles taken
// from it before the call may be gone afterwards.
ps::Texture_Swap_Chain& fit_chain(std::unique_ptr<ps::Texture_Swap_Chain>& chain, int64_t count,
                                  std::array<int32_t, 2> size) {
    if (!chain) chain = std::make_unique<ps::Texture_Swap_Chain>();
    // A chain that was created but not filled yet has handle 0 and counts as having no textures,
    // so the first use always builds it.
    const int64_t have = chain->current_handle ? int64_t(ps::chain_handles(*chain).size()) : 0;
    if (have != count || chain->size[0] != size[0] || chain->size[1] != size[1]) {
        ps::delete_texture_chain(chain.get());
        *chain = ps::make_texture_chain(ps::Texture_Name::External, ps::Internal_Texture_Format::RGBA16F, size[0],
                                        size[1], 0, true, ps::Texture_Addressing_Mode::Clamp, false,
                                        static_cast<ps::Swap_Chain_Size>(count));
    }
    return *chain;
}

// Must come after readback_begin_batch, because the slot is added to the batch that call opened.
// The pixels are not here when this returns; readback_consume maps the buffer later.
void readback_read_into(Readback_Queue& queue, Readback_Slot& slot, uint32_t texture, std::array<int32_t, 2> size) {
    // With a pixel pack buffer bound, the nullptr given to glGetTextureImage is an offset into
    // that buffer and not a client address. The copy is then queued on the GPU and the frame does
    // not wait for it. Without this binding the call would write to address 0.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    // Rows are packed without padding. That agrees with the slot size, which export_group_init
    // works out as width * height * 4 channels * 1 or 2 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const int64_t bytes = int64_t(size[0]) * size[1] * 4 * (slot.half ? 2 : 1);
    if (bytes <= slot.size)
        glGetTextureImage(texture, 0, GL_RGBA, slot.half ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE, GLsizei(slot.size),
                          nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    slot.width = uint32_t(size[0]);
    slot.height = uint32_t(size[1]);
    queue.batches[size_t((queue.write_index - 1) % 3)].buffers.push_back(&slot);
}

// Used for the preview alone: a type listed here gets -1 as its fourth channel. A type added to
// the enum later counts as having alpha until it is listed.
bool capture_type_has_alpha(uint8_t type) {
    using C = nodes::Capture_Type;
    switch (static_cast<C>(type)) {
        case C::Render_Viewport: case C::Emissive: case C::Alpha: case C::Depth: case C::Motion_Vector:
        case C::Sixpoint_TLR: case C::Sixpoint_BBF: case C::Sixpoint_Normal_Map: case C::Gradient_Normal_Map:
        case C::Albedo: case C::Smoke_Mask: case C::Flames_Mask: case C::Temperature: case C::Shapes_Shadow_RGB:
        case C::Shapes_Alpha:
            return false;
        default:
            return true;
    }
}

// With a first frame of 10 and a stride of 3, steps 10, 13 and 16 are taken. The ready flag
// matters for the steps before that: at step 7 the difference is -3, whose remainder is also 0.
// The test stride >= 1 stands before the remainder to keep it from dividing by zero.
bool node_takes_frame(const ps::Simulation_Context& sim, const Node_Render& node) {
    const int64_t stride = round_count(node.stride_frames.value);
    return node.ready_for_export && stride >= 1 && (sim.steps - render_start_frame(sim, node)) % stride == 0;
}

// A capture that could not be drawn: which node, and why.
struct Capture_Failure {
    const Node_Render* node = nullptr;
    ps::Render_Status status = ps::Render_Status::Rendered;
};

// The shape of the view a capture renders: the camera's display resolution,
// which the picture then fills whatever its own shape.
float capture_aspect(const nodes::Node_Camera& camera) {
    // A camera of 1920 x 1080 gives 1.778 even when the picture is square. The picture is then
    // stretched, which log_stretched_pictures reports at the start. A height of 0 gives 1 instead
    // of a division by zero.
    const double dh = camera.display_resolution.height.value;
    return dh == 0 ? 1.0f : float(camera.display_resolution.width.value) / float(dh);
}

// The failure's text for the report.
std::string capture_failure_text(const Capture_Failure& f) {
    const std::string name = f.node ? node_name(*f.node) : std::string("Render");
    switch (f.status) {
        case ps::Render_Status::Camera_Not_Finite:
            return fmt::format("The camera of {} is not finite (a position, angle or field of view is not a "
                               "number or infinite), so nothing could be rendered.",
                               qts::quoted(name));
        case ps::Render_Status::Shape_Stack_Too_Deep:
            return fmt::format("The shapes seen by {} are nested deeper than the renderer can draw, so its "
                               "image would be incomplete: combine fewer shapes.",
                               qts::quoted(name));
        case ps::Render_Status::Rendered:
        case ps::Render_Status::Stopped: break;
    }
    // Reached for statuses that have no text of their own, so that the report is not left empty.
    return "A fatal error occurred when trying to export images.";
}

// Empty when every capture was drawn; otherwise the node whose capture could
// not be (the camera is not finite or the shapes need a deeper program), whose
// image would be stale.
std::optional<Capture_Failure> capture_frame(Export_Session& session) {
    // Runs once for each simulation frame the export takes. Each due node renders its sources one
    // after the other through the shared capture chain, queues a read-back for each and notes its
    // frame number in the batch. The files are made later by readback_consume.
    BEGIN_OPENGL_BLOCK("Export: Dump Images");
    ps::Context& ctx = *session.simulator;
    Export_State& state = session.state;
    Readback_Queue& queue = state.readback_queue;
    const bool any = std::ranges::any_of(state.render_nodes, [&](Node_Render* n) {
        return node_takes_frame(ctx.sim_ctx, *n) && !export_group_get_by_node_id(state, n->id).sources.empty();
    });
    // With no source to draw, no batch is opened, but the frames are still counted. export_update
    // retires a node by that count, so without this the export would wait for these nodes for
    // ever.
    if (!any) {
        for (Node_Render* n : state.render_nodes)
            if (node_takes_frame(ctx.sim_ctx, *n)) ++n->num_exported_frames;
        return std::nullopt;
    }
    readback_begin_batch(queue);
    Readback_Batch& batch = queue.batches[size_t((queue.write_index - 1) % 3)];
    // Each source has a slot for each batch of the ring, and batch k uses slot k. A buffer the GPU
    // may still be filling for an earlier batch is therefore not reused for this one. After
    // readback_begin_batch has raised write_index to 5, the open batch is (5 - 1) % 3 = 1.
    const size_t k = size_t((queue.write_index - 1) % 3);
    for (Node_Render* node : state.render_nodes) {
        if (!node_takes_frame(ctx.sim_ctx, *node)) continue;
        auto* camera = graph::find_first_node_recursive<nodes::Node_Camera>(node);
        // The camera is updated before its values are used: capture_aspect and do_camera_setup
        // below read them directly.
        if (camera && camera->vtable && camera->vtable->update) camera->vtable->update(camera);
        // The placement is asked for with the count before this capture, so a node's first capture
        // is number 0. It gives the size to render and the origin at which the pixels land in the
        // destination image.
        const Capture_Placement place = capture_placement(*node, node->num_exported_frames);
        Export_Group& group = export_group_get_by_node_id(state, node->id);
        ps::Texture_Swap_Chain& preview = fit_chain(state.preview_chain, 1, place.size);
        ps::texture_chain_clear(&preview, 0);
        // Without a camera, or with an empty picture, nothing is rendered, but the node is still
        // entered in the batch and its frame counted below.
        for (size_t s = 0; s < group.sources.size() && camera && place.size[0] > 0 && place.size[1] > 0; ++s) {
            Export_Source& source = group.sources[s];
            using C = nodes::Capture_Type;
            const auto type = static_cast<C>(source.capture_type);
            const bool sixpoint = type == C::Sixpoint_TLR || type == C::Sixpoint_BBF || type == C::Sixpoint_Normal_Map;
            ps::Texture_Swap_Chain& chain = fit_chain(state.capture_chain, sixpoint ? 7 : 3, place.size);
            const float aspect = capture_aspect(*camera);
            ctx.sim_ctx.cam_aspect = aspect;
            ctx.sim_ctx.viewport_aspect = aspect;
            // Set before the resize calls, since the first two of them take no size of their own
            // and have only the context to go by.
            ctx.sim_ctx.render_size = {place.size[0], place.size[1]};
            ps::resize_bloom_textures(ctx);
            ps::resize_render_opaque_texture(ctx);
            ps::resize_SOIT_textures(ctx, place.size[0], place.size[1]);
            ps::do_camera_setup(ctx, *camera, place.size_f, place.subpixel);
            ps::do_render_node_setup(ctx.sim_ctx, *node);
            // Comes after do_render_node_setup so that the setup of the node cannot replace these
            // two values again.
            if (source.depth_range) {
                // The node's range turned around: each pixel holds its raw
                // distance / depth_range_far_cells, rays without smoke 1.
                ctx.sim_ctx.uniforms_raymarch.depth_min = depth_range_far_cells;
                ctx.sim_ctx.uniforms_raymarch.depth_max = 0.0f;
            }
            auto& slot_chain = ctx.textures[size_t(ps::Texture_Name::External)];
            // The renderer draws into the context's External slot, so the capture chain is lent to
            // that slot for the call. It is swapped back before the status is looked at; otherwise
            // a failed render would leave the context holding the export's textures, which
            // export_cancel then deletes.
            std::swap(slot_chain, chain);
            ps::Render_Status status;
            if (sixpoint)
                status = ps::render_sixpoint_image(ctx, ps::Texture_Name::External, place.size, type == C::Sixpoint_Normal_Map,
                                          type == C::Sixpoint_BBF, place.size_f, place.subpixel);
            else
                status = ps::render_image(ctx, ps::Texture_Name::External, type, static_cast<nodes::Blend_Mode>(source.blend_mode),
                                 source.hdr, source.emissive_alpha_mode, source.background_color, place.size_f,
                                 place.subpixel, place.size);
            std::swap(slot_chain, chain);
            // Leaves the batch half filled. This works because export_update answers a failure by
            // cancelling the whole export, so the batch is not consumed.
            if (status != ps::Render_Status::Rendered) return Capture_Failure{node, status};
            // The next source may draw over the same textures, so its read-back is queued here,
            // before the loop goes on. The copy entry records where the pixels go once they
            // arrive: the origin inside the image and the channels each destination takes.
            readback_read_into(queue, source.slots[k], chain.current_handle, place.size);
            readback_add_copy(queue, source.slots[k], uint32_t(place.origin[0]), uint32_t(place.origin[1]),
                              source.mappings);
            // The preview shows the first source, and only while a single Render node is being
            // exported. render_nodes shrinks as nodes finish, so a preview can also begin part way
            // through an export of several nodes.
            if (s == 0 && state.render_nodes.size() == 1) {
                ps::texture_chain_clear(&preview, 0);
                ps::texture_chain_bind_texture(ctx, &chain, 0, 0);
                ps::texture_chain_bind_image(ctx, &preview, 0, 0);
                const auto p = ps::Program_Type::Export_Preview;
                ps::set_uniform_i32x2(ctx, p, "size", {preview.size[0], preview.size[1]});
                ps::set_uniform_i32x4(ctx, p, "channels", {0, 1, 2, capture_type_has_alpha(source.capture_type) ? 3 : -1});
                ps::set_uniform_f32x3(ctx, p, "bg_color", {0, 0, 0});
                ps::set_uniform_bool(ctx, p, "is_gamma_compressed", !source.hdr);
                ps::set_uniform_bool(ctx, p, "straight_alpha",
                                     source.blend_mode == uint8_t(nodes::Blend_Mode::Straight_Alpha));
                // One invocation per preview texel: the dispatch makes the groups.
                ps::execute_compute(ctx, p, uint32_t(preview.size[0]), uint32_t(preview.size[1]), 1, true);
            }
        }
        // Each node's own number: nodes that start at different frames share
        // the batch.
        batch.nodes.push_back(node);
        // Two different numbers go with each node. With a first frame of 10 and a stride of 2, the
        // second capture is at step 12: its frame index is 12 with absolute_frames and 1 without,
        // while frames_taken is 2 either way. The index goes into the file name; the count tells
        // how many frames are complete once the files are written.
        batch.frame_indices.push_back(node->absolute_frames ? ctx.sim_ctx.steps : node->num_exported_frames);
        ++node->num_exported_frames;
        batch.frames_taken.push_back(node->num_exported_frames);
    }
    return std::nullopt;
}

// Starts one write; appends it to the pending writes. False when the
// request could not be created.
bool start_write(Export_Session& session, qam::Image& image, const std::string& path, std::string_view handler, uint64_t options) {
    // The entry is made with node id 0, which means it belongs to no node yet. Such an entry is
    // still waited for and its failure reported, but it adds nothing to the frame and file counts.
    qam::Resource* r = qam::write_file(session.assets(), path, &image, handler, options, 0, {4096, 256});
    if (!r) return false;
    // Which frames it completes is filled in by the consumption that started it.
    session.state.readback_queue.pending_writes.push_back({r, 0, 0});
    return true;
}

// Must agree with the bytes per channel chosen in export_group_init: two for EXR, one for the
// other types. If the two differ, the layer would describe more or fewer bytes than the image
// holds.
qam::Image_Format single_layer_format(int64_t channels, nodes::Exported_Image_File_Type type) {
    using F = qam::Image_Format;
    const bool exr = type == nodes::Exported_Image_File_Type::Exr;
    switch (channels) {
        case 1: return exr ? F::R_F16 : F::R_UNORM8;
        case 2: return exr ? F::RG_F16 : F::RG_UNORM8;  // TGA: grey + alpha
        case 3: return exr ? F::RGB_F16 : F::RGB_UNORM8;
        case 4: return exr ? F::RGBA_F16 : F::RGBA_UNORM8;
        default: return F::SRGB;
    }
}

// For images with depth_range, which export_group_init gives two bytes per channel although they
// go into a PNG. The caller clamps the channel count to 1 to 4 first.
qam::Image_Format depth_grey_format(int64_t channels) {
    using F = qam::Image_Format;
    switch (channels) {
        case 1: return F::R_UNORM16;
        case 2: return F::RG_UNORM16;
        case 3: return F::RGB_UNORM16;
        default: return F::RGBA_UNORM16;
    }
}

// Writes one file for each destination of the node. If one cannot be started, the files before it
// are already queued; they stay in pending_writes, where the teardown waits for them.
bool write_singlelayer_image(Export_Session& session, Export_Group& group, int64_t frame) {
    const Node_Render& node = *group.node;
    const std::string_view handler = node.file_type == nodes::Exported_Image_File_Type::Png   ? "PNG"
                                     : node.file_type == nodes::Exported_Image_File_Type::Tga ? "TGA"
                                                                                             : "EXR";
    for (Export_Image& e : group.images) {
        const nodes::Export_Path path = render_node_filename(session, node, &e.destination->name, frame);
        if (!path.ok()) return false;
        std::unique_ptr<qam::Image> image = qam::image_new("");
        if (!image) return false;
        qam::Image_Format format = single_layer_format(e.destination->channel_count, node.file_type);
        if (e.depth_range) {
            // The writer copies the pixels when the write is queued, so they
            // can be turned into grey where they are.
            format = depth_grey_format(std::clamp<int64_t>(e.destination->channel_count, 1, 4));
            const std::optional<Depth_Grey_Range> range =
                depth_image_to_grey({e.pixels.get(), size_t(std::max<int64_t>(e.byte_count(), 0))});
            if (range)
                qts::log_info("Depth image {}: grey 65535 is {:.3f} cells from the camera, grey 1 is {:.3f} "
                              "cells, 0 is no smoke",
                              qts::quoted(path.path), range->nearest, range->farthest);
            else
                qts::log_info("Depth image {}: no smoke, every pixel 0", qts::quoted(path.path));
        }
        // The layer borrows the group's pixels instead of copying them, so the group has to stay
        // in place and unchanged until the write has been started below.
        if (!qam::image_add_layer(*image, "main", format, uint32_t(e.width), uint32_t(e.height),
                                  {e.pixels.get(), size_t(e.byte_count())}, qam::Layer_Data_Mode::Borrow))
            return false;
        if (!start_write(session, *image, path.path, handler, 0)) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- names and paths

std::string get_export_node_filename(Export_Session& session, const graph::Node& node, int64_t frame,
                                     int64_t destination, std::string* error) {
    const Export_Node_Kind* kind = export_node_kind(&node);
    return kind ? kind->path(session, node, frame, destination, error) : std::string();
}

// An error of 0 means that the system gave no reason, and the sentence ends after the path. With
// ENOSPC it ends in ": No space left on device."
std::string export_file_failure(std::string_view path, int error) {
    if (error != 0)
        return fmt::format("Could not write {}: {}.", qts::quoted(path), std::generic_category().message(error));
    return fmt::format("Could not write {}.", qts::quoted(path));
}

// Asking also makes the folder: export_folder_refusal creates whatever is missing on the way to
// it. A path with no place in the native file system is passed over with an empty answer.
std::string export_file_folder_refusal(Export_Session& session, std::string_view path) {
    const std::optional<std::string> native = confined_data_path(session.files(), path);
    if (!native) return {};
    const std::string why = export_folder_refusal(std::filesystem::path(*native).parent_path().string());
    return why.empty() ? why : fmt::format("Could not write {}: {}.", qts::quoted(path), why);
}

// Reads the path and the error from the request itself, so it has to be called before the request
// is disposed of, and therefore before export_cancel.
std::string export_write_failure(const qam::Resource* write) {
    return export_file_failure(qam::request_path(write), qam::write_error(write));
}

// The counts behind the closing messages. Only the path of the latest file is kept, so a node
// whose directory changes from frame to frame is reported with the folder of its last file.
void export_file_written(Export_State& state, uint64_t node_id, std::string_view path) {
    if (node_id == 0) return;
    Export_Node_Files& f = state.node_files[node_id];
    ++f.files;
    f.last_path.assign(path);
}

// "/out/a/x.png" gives "/out/a", "/x.png" gives "/" and a bare "x.png" gives ".". A path that has
// no native form is cut as it was given.
std::string export_folder_of(Export_Session& session, std::string_view path) {
    const std::string native = confined_data_path(session.files(), path).value_or(std::string(path));
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : native.substr(0, slash);
}

std::string export_node_finished_line(std::string_view name, int64_t files, std::string_view folder) {
    return fmt::format("\"{}\" finished: {} file{} in {}", name, files, files == 1 ? "" : "s",
                       qts::printable_text(folder));
}

// For 10 files in /a and 1 in /b this gives "Export finished: 10 files in /a, 1 file in /b".
// Folders without files are left out, and the text is empty when none is left.
std::string export_finished_notice(std::span<const std::pair<std::string, int64_t>> files_per_folder) {
    std::string out;
    for (const auto& [folder, files] : files_per_folder) {
        if (files <= 0) continue;
        out += fmt::format("{}{} file{} in {}", out.empty() ? "Export finished: " : ", ", files, files == 1 ? "" : "s",
                           qts::printable_text(folder));
    }
    return out;
}

// The verb is given once, with the first node: "A" wrote 3 files in /a, "B" no file. The
// incomplete particle caches follow after a semicolon, and the text goes without either part when
// its list is empty.
std::string export_stopped_notice(std::string_view why, std::span<const Export_Node_Written> nodes,
                                  std::span<const Kept_Partial_Archive> kept) {
    std::string out = fmt::format("Export stopped ({})", qts::printable_text(why));
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Export_Node_Written& n = nodes[i];
        out += i == 0 ? ": " : ", ";
        out += fmt::format("{}{} ", qts::quoted(n.name), i == 0 ? " wrote" : "");
        if (n.files <= 0)
            out += "no file";
        else
            out += fmt::format("{} file{} in {}", n.files, n.files == 1 ? "" : "s", qts::printable_text(n.folder));
    }
    for (size_t i = 0; i < kept.size(); ++i)
        out += fmt::format("{}the incomplete particle cache {} holds {} of {} frames", i == 0 ? "; " : ", ",
                           qts::quoted(kept[i].path), kept[i].frames, kept[i].count);
    return out;
}

// Returns why files cannot be made in the folder, or an empty text when they can. It is more than
// a test: missing folders are created and stay, even when a later check refuses the export.
std::string export_folder_refusal(const std::string& folder) {
    const auto reason = [](int error) { return std::generic_category().message(error); };
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return reason(ENOTDIR);
        // Making a file in a folder takes permission both to write to it and to pass through it,
        // hence the two flags.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) return reason(errno);
        return {};
    }
    // A path the system cannot even look up (too long, a loop) is refused as
    // it is, with nothing made along it.
    if (errno != ENOENT && errno != ENOTDIR) return reason(errno);
    // Made from the top down, so that the first folder that cannot be made
    // is the one named.
    const std::filesystem::path target = std::filesystem::path(folder).lexically_normal();
    std::filesystem::path at;
    // For "/data/a/b" the path grows as "/", "/data", "/data/a", "/data/a/b". The root is skipped,
    // and so is the empty part that a trailing slash leaves at the end.
    for (const std::filesystem::path& part : target) {
        if (part.empty()) continue;
        at /= part;
        if (at == at.root_path()) continue;
        // Tries to make each folder and sorts out the error afterwards, instead of looking first.
        // A folder that another program makes in between is then simply found to exist.
        if (::mkdir(at.c_str(), 0777) == 0) continue;
        // Kept in a variable because the stat on the next line may overwrite errno.
        const int error = errno;
        if (error == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // A file in a folder's place is named as what is not a directory.
        const std::string made = at.string();
        // Callers already name the folder they asked about, so when that folder itself fails the
        // bare reason is enough. A failing parent is named in the text. The second comparison
        // allows for a target that ends in a slash.
        const bool last = made == target.string() || made + "/" == target.string();
        const std::string named = qts::quoted(cut_in_the_middle(made, 200));
        if (error == EEXIST) return last ? reason(ENOTDIR) : fmt::format("{}: {}", named, reason(ENOTDIR));
        if (last) return reason(error);
        return fmt::format("{} could not be made: {}", named, reason(error));
    }
    // A folder that was just made can still be closed to this user, for example through the umask,
    // so access is checked again at the end.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return reason(errno);
    return {};
}

bool export_pictures_stretched(std::array<double, 2> camera_size, std::array<double, 2> picture_size) {
    // Sizes that are zero, negative, infinite or not a number have no shape to compare, and are
    // not reported as stretched.
    for (const double v : {camera_size[0], camera_size[1], picture_size[0], picture_size[1]})
        if (!(v > 0) || !std::isfinite(v)) return false;
    const double ratio = (camera_size[0] / camera_size[1]) / (picture_size[0] / picture_size[1]);
    // The logarithm treats too wide and too narrow alike. A camera of 1920 x 1080 with pictures of
    // 1024 x 1024 has a ratio of 1.778, whose logarithm is 0.575, so it counts as stretched. With
    // pictures of 854 x 480 the logarithm is about -0.0008, a rounding of the size that is let
    // through.
    return std::abs(std::log(ratio)) > 0.01;
}

std::string export_stretch_warning(std::string_view render, std::string_view camera,
                                   std::array<double, 2> camera_size, std::array<double, 2> picture_size) {
    // llround has no defined result for NaN or infinity, so these are shown as 0.
    const auto whole = [](double v) { return std::isfinite(v) ? int64_t(std::llround(v)) : int64_t(0); };
    return fmt::format("The pictures of {} are stretched: its camera {} is {} x {} (its display resolution), its "
                       "pictures {} x {}; give the camera the pictures' size to keep their shapes",
                       qts::quoted(render), qts::quoted(camera),
                       whole(camera_size[0]), whole(camera_size[1]), whole(picture_size[0]), whole(picture_size[1]));
}

// Writes may finish out of order. If the highest count recorded is 5 while a file that completes
// frame 4 is still in flight, the answer is min(5, 4 - 1) = 3. A frame with several files counts
// only when the last of them has landed.
int64_t export_frames_complete(const Export_State& state, const graph::Node& node) {
    const auto it = state.frames_written.find(node.id);
    int64_t done = it == state.frames_written.end() ? 0 : it->second;
    // Frames with a file still in flight are not complete, whatever came after them.
    for (const Pending_Write& w : state.readback_queue.pending_writes)
        if (w.node_id == node.id) done = std::min(done, w.through - 1);
    return std::max<int64_t>(done, 0);
}

bool export_path_allowed(Export_Session& session, std::string_view path) {
    // A file name is needed: a path that ends at a directory ("exe://") names none.
    if (path.empty() || path.back() == '/' || path.back() == '\\') return false;
    // The lookup below is the variant that does not lock by itself, so the mount mutex is held
    // around it.
    qts::recursive_mutex_lock(session.files().mount_mutex);
    const std::optional<qio::Resolved> r = qio::find_mount_for_path_unlocked(session.files(), path);
    qts::recursive_mutex_unlock(session.files().mount_mutex);
    // A NUL inside the path is refused because system calls stop reading there and would open a
    // different, shorter name.
    if (!r || !r->mount || r->path.empty() || r->path.find('\0') != std::string::npos) return false;
    return confined_data_path(session.files(), path).has_value();
}

bool export_would_overwrite(Export_Session& session, std::span<graph::Node* const> list) {
    return std::ranges::any_of(list, [&](const graph::Node* n) {
        const Export_Node_Kind* kind = export_node_kind(n);
        return kind && kind->would_overwrite(session, *n);
    });
}

// try_start returns this before it has allocated or changed any export state. A yes is carried out
// by calling export_init again with check_overwrite off.
Export_Report export_overwrite_question() {
    return {Export_Status::Confirm_Overwrite, "Export will result in files being overwritten.",
            "Some or all of the exported files already exist, continuing to export will result in these files being "
            "overwritten.",
            "Overwrite"};
}

// Splits roughly as a shell would, but expands nothing: "*", "|" and "$" stay ordinary characters.
// Quoted and bare pieces that touch form one argument, so 'a b'c becomes "a bc". Blank text and a
// quote left open both give an empty list, which run_post_export_command reports as a command it
// could not read.
std::vector<std::string> split_command_arguments(std::string_view text) {
    std::vector<std::string> args;
    std::string cur;
    bool in_arg = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_arg) args.push_back(std::move(cur));
            // After the move above the string's content is unspecified, so it is cleared before it
            // is used again.
            cur.clear();
            in_arg = false;
        } else if (c == '\'' || c == '"') {
            // Set by the quote itself and not by its content, so '' counts as an empty argument
            // instead of vanishing.
            in_arg = true;
            size_t j = i + 1;
            for (; j < text.size() && text[j] != c; ++j) {
                // Inside double quotes a backslash escapes only a double quote or another
                // backslash; \n stays two characters. Inside single quotes and outside quotes it
                // has no special meaning.
                if (c == '"' && text[j] == '\\' && j + 1 < text.size() && (text[j + 1] == '"' || text[j + 1] == '\\'))
                    ++j;
                cur += text[j];
            }
            if (j >= text.size()) return {};  // a quote left open
            i = j;
        } else {
            in_arg = true;
            cur += c;
        }
    }
    if (in_arg) args.push_back(std::move(cur));
    return args;
}

// ---------------------------------------------------------------- groups

Export_Group& export_group_get_by_node_id(Export_State& state, uint64_t id) {
    // Makes an empty group on the first request, so merely asking for a node adds an entry. The
    // group lives behind a pointer, so references to it stay good when others are added; they end
    // when export_cancel clears the groups.
    std::unique_ptr<Export_Group>& g = state.groups[id];
    if (!g) g = std::make_unique<Export_Group>();
    return *g;
}

// Needs the OpenGL context, since it deletes buffers. Sources and images go together because the
// mappings in the sources point at the images. Batches of the read-back queue point at the slots,
// so the queue must not be consumed after this.
void export_group_destroy(Export_Group& group) {
    for (Export_Source& s : group.sources)
        for (Readback_Slot& slot : s.slots)
            if (slot.buffer) glDeleteBuffers(1, &slot.buffer);
    group.sources.clear();
    group.images.clear();
}

// Lays out what a node's captures need: an image for each destination written, a source for each
// distinct capture, and a read-back slot for each source and batch. A negative row_index takes
// every connected row; otherwise that one row is used, with an index past the end meaning the
// last. Without gpu_buffers the slots get their sizes but no buffers. On failure the group is left
// empty.
bool export_group_init(Export_State& state, Node_Render& node, int64_t row_index, bool gpu_buffers) {
    int64_t w = 0, h = 0;
    if (node.export_mode == Export_Image_Mode::Sequence) {
        w = round_count(node.sizes.sprite_size.width.value);
        h = round_count(node.sizes.sprite_size.height.value);
    } else if (node.export_mode == Export_Image_Mode::Flipbook) {
        w = round_count(node.sizes.flipbook_size.width.value);
        h = round_count(node.sizes.flipbook_size.height.value);
    }
    // Bytes per channel: EXR takes half floats, but only when the whole node is exported. A single
    // row is kept at one byte whatever the file type.
    const int64_t b = row_index == -1 && node.file_type == nodes::Exported_Image_File_Type::Exr ? 2 : 1;
    Export_Group& g = export_group_get_by_node_id(state, node.id);
    export_group_destroy(g);
    g.node = &node;
    std::vector<const nodes::Node_Render_Row*> rows;
    if (row_index < 0) {
        for (const auto& r : node.rows)
            if (row_connected(*r)) rows.push_back(r.get());
    } else if (!node.rows.empty()) {
        rows.push_back(node.rows[size_t(std::min<int64_t>(row_index, int64_t(node.rows.size()) - 1))].get());
    }
    g.images.reserve(rows.size());
    const bool depth_png = node.depth_over_frame_range && row_index < 0 &&
                           node.file_type == nodes::Exported_Image_File_Type::Png;
    for (const nodes::Node_Render_Row* r : rows) {
        Export_Image& e = g.images.emplace_back();
        e.width = int32_t(std::max<int64_t>(w, 0));
        e.height = int32_t(std::max<int64_t>(h, 0));
        // Decided per destination, so one node can write a 16-bit depth picture next to ordinary
        // 8-bit ones.
        e.depth_range = depth_png && fed_only_by_depth(node, r->dst);
        e.channel_bytes = std::clamp<int64_t>(r->dst.channel_count, 1, 4) * (e.depth_range ? 2 : b);
        e.destination = &r->dst;
        const int64_t bytes = e.byte_count();
        if (bytes > 0) {
            // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become
            // 112.
            e.pixels.reset(static_cast<uint8_t*>(std::aligned_alloc(16, size_t((bytes + 15) / 16 * 16))));
            if (!e.pixels) {
                export_group_destroy(g);
                return false;
            }
            // Starts the image at zero, so pixels that no capture fills are written as 0 and not
            // as whatever was in memory.
            std::memset(e.pixels.get(), 0, size_t(bytes));
        }
    }
    // A second pass, started only when every image exists: each mapping keeps a pointer into
    // g.images, and a vector that still grew could move them.
    for (Export_Image& e : g.images) {
        for (const auto& row : node.rows) {
            Export_Mapping m;
            m.image = &e;
            bool found = false;
            for (size_t d = 0; d < 4; ++d) {
                for (int32_t s = 0; s < 4; ++s) {
                    const auto& links = row->src.channels[size_t(s)].links;
                    if (std::ranges::find(links, &e.destination->channels[d]) != links.end()) {
                        // Entry d names the source channel that feeds destination channel d. A
                        // row's red linked to the destination's alpha gives channel_source[3] = 0.
                        // If several channels of one row feed the same destination channel, the
                        // highest one is kept.
                        m.channel_source[d] = s;
                        found = true;
                    }
                }
            }
            if (!found) continue;
            const std::array<float, 3> bg{float(row->src.background_color[0]), float(row->src.background_color[1]),
                                          float(row->src.background_color[2])};
            const uint8_t type = uint8_t(row->src.type), blend = uint8_t(node.render.common.blend_mode);
            // Rows that need the same picture share one render: an Alpha row linked into two
            // destinations is drawn once and gets two mappings. The emissive alpha mode is not
            // compared because it comes from the node and is the same for each of its rows. A new
            // setting that can differ between rows would have to be compared here.
            auto it = std::ranges::find_if(g.sources, [&](const Export_Source& s) {
                return s.capture_type == type && s.blend_mode == blend && s.background_color == bg &&
                       s.hdr == row->src.hdr && s.depth_range == e.depth_range;
            });
            if (it == g.sources.end()) {
                Export_Source& s = g.sources.emplace_back();
                s.capture_type = type;
                s.blend_mode = blend;
                s.background_color = bg;
                s.hdr = row->src.hdr;
                s.depth_range = e.depth_range;
                s.emissive_alpha_mode = uint8_t(node.render.common.emissive_alpha_mode);
                // Adding the source may have moved the vector and made the iterator invalid, so it
                // is taken afresh.
                it = g.sources.end() - 1;
            }
            it->mappings.push_back(m);
        }
    }
    int64_t tw = 0, th = 0;
    if (node.export_mode == Export_Image_Mode::Sequence) {
        tw = w;
        th = h;
    } else if (node.export_mode == Export_Image_Mode::Flipbook) {
        const int64_t cols = round_count(node.sizes.flipbook_col_row[0].value);
        const int64_t rws = round_count(node.sizes.flipbook_col_row[1].value);
        if (cols >= 1 && rws >= 1) {
            // Rounded up, so that the slot is large enough when the sheet does not divide evenly:
            // a width of 1000 in 3 columns gives 334. Without at least one column and one row the
            // size stays 0 and no buffer is made.
            tw = (w + cols - 1) / cols;
            th = (h + rws - 1) / rws;
        }
    }
    for (Export_Source& s : g.sources) {
        const int64_t sb = s.depth_range ? 2 : b;
        for (Readback_Slot& slot : s.slots) {
            // A slot holds four channels however few the destinations use, because the read-back
            // asks for RGBA. A 512 x 512 capture in half floats takes 512 * 512 * 4 * 2 =
            // 2,097,152 bytes.
            slot.size = std::max<int64_t>(tw, 0) * std::max<int64_t>(th, 0) * 4 * sb;
            slot.half = sb == 2;
            // glNamedBufferStorage rejects a size of 0, so an empty slot keeps buffer 0, which
            // export_group_destroy passes over.
            if (!gpu_buffers || slot.size <= 0) continue;
            glCreateBuffers(1, &slot.buffer);
            glNamedBufferStorage(slot.buffer, GLsizeiptr(slot.size), nullptr, GL_MAP_READ_BIT);
        }
    }
    return true;
}

// ---------------------------------------------------------------- read-back queue

void async_queue_reset(Readback_Queue& queue) {
    // Gives up the requests without waiting for them; a caller that needs the files whole waits
    // first, as export_cancel does. The buffers belong to the groups and are not deleted here.
    for (const Pending_Write& w : queue.pending_writes) qam::dispose(w.resource);
    queue = Readback_Queue{};
}

// The read and write indices only count up, and the remainder by 3 picks the batch. Batches 0, 1
// and 2 are followed by batch 0 again, so a batch must have been consumed before the writer comes
// round to it; its lists are emptied here.
void readback_begin_batch(Readback_Queue& queue) {
    Readback_Batch& b = queue.batches[size_t(queue.write_index % 3)];
    ++queue.write_index;
    b.buffers.clear();
    b.nodes.clear();
    // Only the count goes back to 0. The copies themselves stay, and with them the memory of their
    // mapping lists, for readback_add_copy to fill again.
    b.copy_count = 0;
    b.frame_indices.clear();
    b.frames_taken.clear();
}

void readback_add_copy(Readback_Queue& queue, Readback_Slot& slot, uint32_t x, uint32_t y,
                       const std::vector<Export_Mapping>& mappings) {
    Readback_Batch& b = queue.batches[size_t((queue.write_index - 1) % 3)];
    if (size_t(b.copy_count) == b.copies.size()) b.copies.emplace_back();
    Readback_Copy& c = b.copies[size_t(b.copy_count++)];
    // Both the slot here and the images in the mappings are held by address, so the node's group
    // must not be rebuilt before the batch has been consumed.
    c.buffer = &slot;
    c.x = x;
    c.y = y;
    c.mappings.assign(mappings.begin(), mappings.end());  // keeps the capacity of earlier frames
}

namespace {

bool unmap_all(const Readback_Batch& b) {
    bool ok = true;
    for (Readback_Slot* s : b.buffers) {
        if (!s->mapped) continue;
        // The unmap stands before "&& ok" so that it also runs after an earlier buffer has failed;
        // the other way round, the rest would stay mapped. GL_FALSE means the buffer's contents
        // were lost while it was mapped.
        ok = glUnmapNamedBuffer(s->buffer) == GL_TRUE && ok;
        s->mapped = nullptr;
    }
    return ok;
}

// The job list of the consumptions, kept so that a step allocates nothing
// once it has grown.
std::vector<Pack_Job> pack_jobs;

}  // namespace

// Turns the oldest batch into files: map its buffers, pack the pixels into the destination images
// on worker tasks, unmap, and start the writes that are due. Mapping waits for the GPU if it has
// not finished the copy. A false result ends the export, since read_index has already moved on and
// the batch is not tried again.
bool readback_consume(Export_Session& session) {
    Readback_Queue& queue = session.state.readback_queue;
    Readback_Batch& b = queue.batches[size_t(queue.read_index % 3)];
    ++queue.read_index;
    for (Readback_Slot* s : b.buffers) {
        s->mapped = static_cast<const uint8_t*>(glMapNamedBuffer(s->buffer, GL_READ_ONLY));
        if (!s->mapped) {
            // Buffers mapped before the one that failed are released here, as nothing later would
            // do it.
            unmap_all(b);
            return false;
        }
    }
    pack_jobs.clear();
    for (int64_t i = 0; i < b.copy_count; ++i) append_pack_jobs(pack_jobs, b.copies[size_t(i)]);
    Pack_Completion done;
    // Set to the full number before the first job is queued. Counted up along the way, it could
    // reach zero after a quick first job and end the wait too early.
    done.remaining = int64_t(pack_jobs.size());
    for (Pack_Job& j : pack_jobs) {
        j.completion = &done;
        // Each task gets a pointer into pack_jobs, so the list must not grow once the first job is
        // queued.
        qts::queue(session.tasks(), pack_image, &j);
    }
    {
        std::unique_lock lock(done.mutex);
        // The jobs read the mapped buffers and count down in `done`, which lives on this stack
        // frame. Neither may go away before the last job has finished.
        done.cond.wait(lock, [&] { return done.remaining <= 0; });
    }
    // Checked before any file is started: when an unmap reports lost contents, the pixels just
    // packed cannot be used.
    if (!unmap_all(b)) return false;
    std::vector<Pending_Write>& writes = queue.pending_writes;
    for (size_t i = 0; i < b.nodes.size(); ++i) {
        // Remembers where this node's writes begin. write_completed_images starts them without an
        // owner, and those from here on are given the node and its frame count.
        const size_t first = writes.size();
        if (!write_completed_images(session, *b.nodes[i], b.frame_indices[i])) return false;
        // The files just started complete the node's frames up to this one
        // (a flipbook's sheet all the cells it holds).
        for (size_t k = first; k < writes.size(); ++k) {
            writes[k].node_id = b.nodes[i]->id;
            writes[k].through = b.frames_taken[i];
        }
    }
    return true;
}

// ---------------------------------------------------------------- writes

bool write_completed_images(Export_Session& session, Node_Render& node, int64_t frame_index) {
    // Not being due is no failure. A flipbook, for instance, gathers its cells in the group's
    // image and is written once the sheet is due.
    if (!render_images_due(node, frame_index)) return true;
    Export_Group& g = export_group_get_by_node_id(session.state, node.id);
    if (session.state.thumbnail) return write_thumbnail_images(session, g, frame_index);
    // The folders of this frame's files: a directory may change with the
    // frame ("#" runs, "$(frame)").
    for (Export_Image& e : g.images) {
        const nodes::Export_Path p = render_node_filename(session, node, &e.destination->name, frame_index);
        if (!p.ok()) return false;
        if (std::string why = export_file_folder_refusal(session, p.path); !why.empty()) {
            // Handed over through the state because the return value is only yes or no.
            // export_update uses this text for the report and falls back on a general one when it
            // is empty.
            session.state.write_failure = std::move(why);
            return false;
        }
    }
    switch (node.file_type) {
        case nodes::Exported_Image_File_Type::Png:
        case nodes::Exported_Image_File_Type::Tga:
            return write_singlelayer_image(session, g, frame_index);
        case nodes::Exported_Image_File_Type::Exr: {
            if (node.exr_type == nodes::EXR_Type::Single_Layer) return write_singlelayer_image(session, g, frame_index);
            // The remaining EXR types put every destination into one file, each as a layer named
            // after it, or "main" when it has no name. The path is therefore asked for without a
            // destination.
            std::unique_ptr<qam::Image> image = qam::image_new("");
            if (!image) return false;
            for (Export_Image& e : g.images)
                if (!qam::image_add_layer(*image, e.destination->name.empty() ? "main" : e.destination->name,
                                          single_layer_format(e.destination->channel_count, node.file_type),
                                          uint32_t(e.width), uint32_t(e.height),
                                          {e.pixels.get(), size_t(e.byte_count())}, qam::Layer_Data_Mode::Borrow))
                    return false;
            const nodes::Export_Path p = render_node_filename(session, node, nullptr, frame_index);
            return p.ok() && start_write(session, *image, p.path, "EXR", node.exr_type == nodes::EXR_Type::Multi_Part ? 4 : 0);
        }
    }
    return false;
}

// ---------------------------------------------------------------- start

nodes::Node_Simulation* export_simulation_node(const graph::Graph_Context& graph) {
    // Gives a node only when exactly one is active. With two active ones the result is null, just
    // as with none, since either could be meant; disabled and switched-off nodes do not count.
    nodes::Node_Simulation* simulation = nullptr;
    int64_t simulations = 0;
    for (graph::Node* n : graph::get_nodes_of_type(graph, graph::type_of<nodes::Node_Simulation>())) {
        if (n->disabled || !n->on) continue;
        ++simulations;
        simulation = static_cast<nodes::Node_Simulation*>(n);
    }
    return simulations == 1 ? simulation : nullptr;
}

// The text whole when it has at most `limit` bytes; otherwise its start and
// its end around "...", about `limit` bytes in all, cut between UTF-8
// characters.
std::string cut_in_the_middle(std::string_view text, size_t limit) {
    // With a limit of 200 and a text of 500 bytes, the first 100 and the last 97 are kept around
    // the three dots. Moving a cut off the middle of a character shortens either piece, so the
    // result does not exceed the limit. The limit must be at least 5, or the unsigned subtraction
    // for the tail wraps round.
    if (text.size() <= limit) return std::string(text);
    const auto continuation = [&](size_t i) { return i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80; };
    size_t head = limit / 2, tail = text.size() - (limit - head - 3);
    while (head > 0 && continuation(head)) --head;
    while (continuation(tail)) ++tail;
    return fmt::format("{}...{}", text.substr(0, head), text.substr(tail));
}

namespace {

Export_Report refused(std::string_view heading, std::string_view text) {
    return {Export_Status::Refused, std::string(heading), std::string(text), {}};
}

// An empty directory or file name, on a kind that has its own message for it.
bool names_missing(graph::Node& n) {
    // Applies only to kinds that set names_checked; for the others an empty name is left to the
    // path check.
    const Export_Node_Kind* kind = export_node_kind(&n);
    return kind && kind->names_checked && (kind->directory(n).empty() || kind->filename(n).empty());
}

// Why the folder of a node's first file (of each destination of a Render
// node, as the export resolves it) cannot be used; empty when all can.
std::string node_folders_refusal(Export_Session& session, std::span<graph::Node* const> list) {
    // Also creates the folders, through export_folder_refusal. Only the paths of frame 0 are
    // tried; a directory that changes with the frame is checked again in write_completed_images
    // before each write. Paths that do not resolve are skipped here.
    for (graph::Node* n : list) {
        const Export_Node_Kind* kind = export_node_kind(n);
        if (!kind) continue;
        const auto* render = graph::node_cast<Node_Render>(n);
        const int64_t destinations = render ? std::max<int64_t>(1, int64_t(render->rows.size())) : 1;
        for (int64_t d = 0; d < destinations; ++d) {
            const std::string path = get_export_node_filename(session, *n, 0, d);
            const std::optional<std::string> native = path.empty() ? std::nullopt : confined_data_path(session.files(), path);
            if (!native) continue;
            const std::string folder = std::filesystem::path(*native).parent_path().string();
            if (const std::string why = export_folder_refusal(folder); !why.empty())
                return fmt::format("The output folder {} of {} cannot be used: {}",
                                   qts::quoted(cut_in_the_middle(folder, 200)), qts::quoted(node_name(*n)), why);
        }
    }
    return {};
}

// Says, once at the start, of each Render node whose pictures are stretched
// from its camera's shape to another.
void log_stretched_pictures(const Export_State& state) {
    for (Node_Render* node : state.render_nodes) {
        const auto* camera = graph::find_first_node_recursive<nodes::Node_Camera>(node);
        if (!camera) continue;
        const Capture_Placement place = capture_placement(*node, 0);
        const std::array<double, 2> seen{camera->display_resolution.width.value, camera->display_resolution.height.value};
        const std::array<double, 2> picture{place.size_f[0], place.size_f[1]};
        if (export_pictures_stretched(seen, picture))
            qts::log_warn("{}", export_stretch_warning(node_name(*node), node_name(*camera), seen, picture));
    }
}

// Checks go from cheap to costly, and nothing is allocated before the last question has been
// settled. An empty report does not by itself mean that the export runs: it is also returned for a
// start that waits, for an empty list and for a project without exactly one active Simulation
// node. Callers have to look at state.running and state.waiting_start.
Export_Report try_start(Export_Session& session, std::span<graph::Node* const> list, bool apply_loop_fix,
                        bool check_overwrite, double start_time, bool was_waiting) {
    if (list.empty()) return {};
    // A disabled or switched-off export node takes no part in the scene (no
    // search passes through it to its Scene, Camera or Volume), so it cannot
    // export; every way of starting says so, naming it, rather than calling
    // it unlinked.
    for (graph::Node* n : list) {
        if (!export_node_kind(n) || (!n->disabled && n->on)) continue;
        return refused("Cannot Export", fmt::format("{} is {}, so it cannot export.", qts::quoted(node_name(*n)),
                                                    n->disabled ? "disabled" : "switched off"));
    }
    for (graph::Node* n : list) {
        if (!n->info || !n->info->exporter) continue;
        // An empty directory or file name gets its own message below.
        if (names_missing(*n)) continue;
        std::string error;
        const std::string path = get_export_node_filename(session, *n, 0, 0, &error);
        if (!export_path_allowed(session, path)) {
            // A path that could not be made at all (too long, say) is named
            // by the directory the node was given.
            const Export_Node_Kind* kind = export_node_kind(n);
            const std::string dir = !path.empty() ? std::filesystem::path(path).parent_path().string()
                                    : kind        ? kind->directory(*n)
                                                  : std::string();
            if (error.empty())
                qts::log_info("Refused export path in {}", qts::quoted(cut_in_the_middle(dir, 200)));
            else
                qts::log_info("Refused export path in {}: {}", qts::quoted(cut_in_the_middle(dir, 200)),
                              qts::printable_text(error));
            return refused("Cannot export", "One or more export nodes have an invalid filepath.");
        }
    }
    for (graph::Node* n : list) {
        const Export_Node_Kind* kind = export_node_kind(n);
        if (!kind || !names_missing(*n)) continue;
        return refused("Cannot export", kind->directory(*n).empty() ? "One or more export nodes have no directory set."
                                                                   : "One or more export nodes have no filename set.");
    }
    for (graph::Node* n : list) {
        const Export_Node_Kind* kind = export_node_kind(n);
        if (!kind) continue;
        // Comes before the other checks of the node because later steps round these numbers to
        // integers and multiply them.
        if (!frame_range_sane(kind->frame_numbers(*n)))
            return refused("Cannot export", fmt::format("{} would export past frame {}: lower its first frame, "
                                                        "number of frames or stride.",
                                                        qts::quoted(node_name(*n)), int64_t(max_export_frame)));
        if (Export_Report r = kind->check_settings(*n); !r.ok()) return r;
        // A node that would write no frame (no frames, or a flipbook of no
        // cells) is a mistake to point out, never an export that finishes
        // having written nothing.
        if (kind->frames_taken && kind->frames_taken(*n)[1] < 1)
            return refused("Cannot export", fmt::format("{} would export no frame: set its number of frames "
                                                        "to at least 1.",
                                                        qts::quoted(node_name(*n))));
    }
    const Import_Dependencies imports = import_dependencies(list);
    // Looked at before `loading`: a file that failed will not arrive, so waiting for the others
    // would only delay the refusal.
    if (imports.failed) {
        const std::string why = imports.failed->error.empty() ? std::string("see the log") : imports.failed->error;
        return refused("Cannot Export", fmt::format("The Import node {} could not load its file: {}",
                                                    qts::quoted(node_name(*imports.failed)), why));
    }
    if (imports.loading) {
        Export_Start_Request request{session.project, {}, apply_loop_fix, check_overwrite};
        // The nodes are remembered by id and not by pointer, since the user can delete one while
        // the export waits. export_start_ready looks them up again.
        for (const graph::Node* n : list) request.node_ids.push_back(n->id);
        // A start that waits can pass through here more than once when another Import node is
        // still loading; the line is logged the first time only.
        if (!was_waiting)
            qts::log_info("The export starts once the Import node {} has loaded its file",
                          qts::quoted(node_name(*imports.loading)));
        session.state.waiting_start = std::move(request);
        return {};
    }
    // Every folder the export writes into, checked and made before anything
    // is simulated: a folder that cannot be made is named with the reason.
    if (std::string why = node_folders_refusal(session, list); !why.empty()) {
        qts::log_error("The export did not start: {}", why);
        return refused("Cannot Export", why + ".");
    }
    if (check_overwrite && session.preferences->export_warn_on_overwrite && export_would_overwrite(session, list))
        return export_overwrite_question();
    // Starts with the range turned inside out, so the first node sets both ends. Nodes covering 0
    // to 59 and 20 to 99 give 0 to 99.
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (graph::Node* n : list) {
        const Export_Node_Kind* kind = export_node_kind(n);
        if (!kind) continue;
        if (Export_Report r = kind->check_links(*n); !r.ok()) return r;
        const auto [first, last] = kind->frame_range(*n);
        lo = std::min(lo, first);
        hi = std::max(hi, last);
    }
    if (!session.project || !session.project->graph || !session.simulator) return {};
    nodes::Node_Simulation* simulation = export_simulation_node(*session.project->graph);
    if (!simulation) return {};
    // The post-frame step does not simulate a graph with errors: the export
    // would wait for its first frame for ever.
    if (const std::vector<std::string> errors = nodes::get_all_graph_errors(session.project->graph->nodes, true);
        !errors.empty())
        return refused("Cannot Export", fmt::format("The graph cannot be simulated: {}.", fmt::join(errors, "; ")));
    // Checked before anything is allocated: a size past the device's limits
    // would otherwise end the program inside the driver.
    if (const std::string why = device_refusal(*session.simulator, *simulation, list); !why.empty())
        return refused("Cannot Export", why);
    if (const std::string why = vdb_voxel_size_refusal(*simulation, list); !why.empty())
        return refused("Cannot Export", why);
    ps::Simulation_Context& sim = session.simulator->sim_ctx;
    Project_Settings& settings = session.project->settings;
    const auto set_project_loop = [&] {
        // The project's loop region is the frame range divided by the timestep: 0 to 120 at a
        // timestep of 60 becomes 0 to 2. The lower bound of 1 keeps a timestep of zero from
        // dividing.
        const double d = std::max(simulation->timestep, 1.0);
        settings.loop = true;
        settings.loop_region = {lo / d, hi / d};
    };
    using L = nodes::Simulation_Looping_Mode;
    const L mode = simulation->looping_mode;
    if (mode == L::No_Looping) {
        settings.loop = false;
    } else {
        if (list.size() > 1) {
            const auto range = [](graph::Node* n) {
                const Export_Node_Kind* kind = export_node_kind(n);
                return kind ? kind->frame_range(*n) : std::pair<double, double>{0, 0};
            };
            for (graph::Node* n : list)
                if (range(n) != range(list[0]))
                    return refused("Cannot Export", "Multiple nodes with different frame ranges cannot be exported at "
                                                    "once if Simulation Looping is enabled.");
        }
        const std::array<int64_t, 2> bounds{round_count(lo), round_count(hi)};
        // A looping simulation must have exactly the export's bounds, while a repeating one only
        // has to be long enough: an export up to 120 does not fit 100 repeat frames but does fit
        // 150.
        const bool fits = mode == L::Loop_Simulation ? (sim.loop_bounds[0] == bounds[0] && sim.loop_bounds[1] == bounds[1])
                                                     : !(hi > simulation->repeat_frames.value);
        if (fits) {
            if (mode == L::Loop_Simulation) set_project_loop();
        } else if (!apply_loop_fix) {
            // Nothing has been changed at this point. Accepting the question means calling
            // export_init again with apply_loop_fix set, which takes the branch below.
            return export_loop_fix_question(mode == L::Loop_Simulation);
        } else {
            sim.loop_bounds = {bounds[0], bounds[1]};
            simulation->repeat_frames.value = hi;
            if (mode == L::Loop_Simulation) set_project_loop();
        }
    }
    // From here on the state is being filled, so a failure has to go through export_cancel to
    // release the groups and archives made so far.
    Export_State& state = session.state;
    state.render_nodes.clear();
    state.frames_total = 0;
    bool ok = true;
    for (graph::Node* n : list) {
        auto* r = graph::node_cast<Node_Render>(n);
        if (!r || render_node_frame_count(*r) <= 0) continue;
        state.frames_total = std::max(state.frames_total, render_end_frame(sim, *r));
        // export_update raises this flag once the simulation reaches the node's first frame; until
        // then node_takes_frame turns the node down.
        r->ready_for_export = false;
        r->num_exported_frames = 0;
        r->cached_sizes = r->sizes;
        if (!export_group_init(state, *r, -1)) {
            ok = false;
            break;
        }
        state.render_nodes.push_back(r);
    }
    if (ok) ok = particles_export_start(session, list, simulation->timestep);
    for (graph::Node* n : list)
        if (auto* v = graph::node_cast<nodes::Node_Export_VDB>(n); v && round_count(v->num_frames.value) != 0)
            state.vdb_nodes.push_back(v);
    if (!ok) {
        // An archive that could not be opened names itself; anything else
        // failed for want of memory.
        std::string why = particles_export_failure(state);
        if (why.empty()) why = "Out of memory - failed to initialize the export.";
        else qts::log_error("The export did not start: {}", why);
        export_cancel(session);
        return refused("Cannot Export", why);
    }
    if (!vdb_export_init(session, state)) {
        export_cancel(session);
        return refused("Cannot Export", "Out of memory - failed to initialize the export.");
    }
    log_stretched_pictures(state);
    // Last, because it sets `running`: everything export_update relies on has to be in place by
    // then.
    export_begin(session, start_time);
    return {};
}

}  // namespace

Export_Report export_init(Export_Session& session, std::span<graph::Node* const> list, bool apply_loop_fix,
                          bool check_overwrite, double start_time) {
    // Read before the reset on the next line. try_start stores a new request if an import is still
    // loading, and needs to know whether this start had already been waiting.
    const bool was_waiting = session.state.waiting_start.has_value();
    session.state.waiting_start.reset();
    Export_Report r = try_start(session, list, apply_loop_fix, check_overwrite, start_time, was_waiting);
    // A refusal counts as a failed export: a caller that cannot see the
    // report (a start that waited for Import nodes) tells it from a start by
    // the count.
    if (r.status == Export_Status::Refused) {
        ++session.failures;
        session.last_failure = r;
    }
    return r;
}

Export_Report export_loop_fix_question(bool loop_simulation) {
    return {Export_Status::Confirm_Loop_Fix, "Cannot Export With Current Settings",
            loop_simulation ? "Simulation node has a looping mode of \"Looping Simulation\" loop bounds do not match "
                              "the export node's range."
                            : "Simulation node has a looping mode of \"Repeat Simulation\" frame count which is less "
                              "than the maximum frame of the export.",
            loop_simulation ? "Set Bounds" : "Set Repeat Frames"};
}

// Expects the node lists and groups to be filled by try_start. It clears the counters, rewinds the
// graph and the simulation to frame 0 and starts playback, which moves the export along from then
// on.
void export_begin(Export_Session& session, double start_time) {
    Export_State& state = session.state;
    ps::Simulation_Context& sim = session.simulator->sim_ctx;
    state.stepping = false;
    state.frames_done = 0;
    // One below the first step, so that step 0 counts as new when export_update compares the two.
    state.last_taken_step = -1;
    state.elapsed = 0;
    state.start_time = state.last_frame_time = start_time;
    // The counts and node_ids are taken now because the node lists shrink as nodes finish, while
    // the closing messages and the switch to the export tab still need to know what took part.
    state.render_count = int64_t(state.render_nodes.size());
    state.vdb_count = int64_t(state.vdb_nodes.size());
    state.cancel_requested = false;
    state.node_ids.clear();
    for (const Node_Render* n : state.render_nodes) state.node_ids.push_back(n->id);
    for (const nodes::Node_Export_VDB* n : state.vdb_nodes) state.node_ids.push_back(n->id);
    if (state.particles)
        for (const auto& p : state.particles->nodes) state.node_ids.push_back(p->node->id);
    // Where each node's files go, in full: a relative folder or one of a
    // project without a file yet is named as it resolves.
    if (!state.thumbnail && session.project && session.project->graph)
        for (const uint64_t id : state.node_ids)
            for (const graph::Node* n : session.project->graph->nodes)
                if (n->id == id) {
                    const std::string path = get_export_node_filename(session, *n, 0, 0);
                    if (!path.empty())
                        qts::log_info("{} exports into {}", qts::quoted(node_name(*n)),
                                      qts::printable_text(export_folder_of(session, path)));
                    break;
                }
    // Still without textures: fit_chain makes them at the first capture, when the size is known.
    state.capture_chain = std::make_unique<ps::Texture_Swap_Chain>();
    state.preview_chain = std::make_unique<ps::Texture_Swap_Chain>();
    async_queue_reset(state.readback_queue);
    sim.should_reset_loop = true;
    session.project->play_position = 0;
    // Brings the graph to position 0 before the reset, so that the simulation starts from the
    // values belonging to the first frame and not from wherever the timeline stood.
    graph::update_graph(*session.project->graph, 0);
    if (session.host.reset_simulation) session.host.reset_simulation(session.host.data);
    session.project->playing = true;
    session.preferences->sync_timeline_to_sim = true;
    // Set after the host's reset so that the export counts from 0 whatever the reset left behind.
    // Frame ranges and file numbers are compared with these steps.
    sim.steps = 0;
    sim.simulation_time = 0;
    state.running = true;
}

// ---------------------------------------------------------------- teardown

void export_cancel(Export_Session& session) {
    // The teardown of every export, including one that ended well, and harmless when none is
    // running. Pending writes are waited for, but captured batches that were not consumed are
    // dropped; export_finish_captured writes those first.
    Export_State& state = session.state;
    state.running = false;
    // Writes in flight read the clones of images, never the groups; waiting
    // for them keeps files from being half written when the program goes on.
    for (const Pending_Write& w : state.readback_queue.pending_writes) qam::write(w.resource);
    // In-memory files of a thumbnail capture ("mem://"), so through the file system.
    for (const std::string& path : state.readback_queue.thumbnail_files)
        if (qio::exists(session.files(), path)) qio::remove(session.files(), path);
    // Before the groups are destroyed, because the batches hold pointers to their slots and
    // images.
    async_queue_reset(state.readback_queue);
    for (auto& [id, group] : state.groups)
        if (group) export_group_destroy(*group);
    state.groups.clear();
    for (auto* chain : {state.capture_chain.get(), state.preview_chain.get()})
        if (chain && chain->current_handle) ps::delete_texture_chain(chain);
    for (Node_Render* n : state.render_nodes) n->export_progress = 0;
    particles_export_cancel(session);
    vdb_export_fini(state);
    // Also forgets the failure texts, the written-frame counts and any waiting start. What must
    // outlive the export is kept in the session or copied out before the call.
    state = Export_State{};
}

std::string export_stopped_line(std::string_view why, std::span<const Export_Node_Frames> nodes) {
    int64_t total = 0;
    std::vector<std::array<int64_t, 2>> taken;
    for (const Export_Node_Frames& n : nodes) {
        total = std::max(total, n.count);
        taken.push_back({n.written, n.count});
    }
    // Frame k counts once every node has its share of k: the command line's
    // progress lines say the same of a run.
    const int64_t written = std::min(command_line_lines_due(taken, total, false), total);
    std::string line = fmt::format("The export was stopped ({}) with {} of {} frame{} written: the set of exported "
                                   "files is incomplete",
                                   why, written, total, total == 1 ? "" : "s");
    if (nodes.size() > 1) {
        line += " (";
        for (size_t i = 0; i < nodes.size(); ++i)
            line += fmt::format("{}\"{}\" {} of {}", i ? ", " : "", nodes[i].name, nodes[i].written, nodes[i].count);
        line += ")";
    }
    return line;
}

// Stops a running export early and reports what reached the disk. The work before export_cancel
// gathers the counts, folders and names, since the cancel clears them. When nothing runs, it
// merely clears the state, which also drops a start that was waiting.
void export_stop(Export_Session& session, std::string_view why) {
    Export_State& state = session.state;
    if (!state.running) {
        export_cancel(session);
        return;
    }
    // A write in flight is waited for and counted: its frames are on disk.
    Readback_Queue& queue = state.readback_queue;
    for (Pending_Write& w : queue.pending_writes) {
        // qam::write waits for the request to finish. A failed write is left out of the counts,
        // and so is one without a node.
        if (!qam::write(w.resource) || w.node_id == 0) continue;
        int64_t& through = state.frames_written[w.node_id];
        through = std::max(through, w.through);
        export_file_written(state, w.node_id, qam::request_path(w.resource));
    }
    for (Pending_Write& w : queue.pending_writes) qam::dispose(w.resource);
    // The requests have just been disposed of, so the list is emptied; export_cancel would
    // otherwise wait on them and dispose of them again.
    queue.pending_writes.clear();
    vdb_export_finish_write(state);
    const bool told = !state.thumbnail && session.project && session.project->graph;
    std::vector<Export_Node_Written> written;
    if (told) {
        std::vector<Export_Node_Frames> frames;
        for (const uint64_t id : state.node_ids)
            for (graph::Node* n : session.project->graph->nodes)
                if (n->id == id)
                    if (const Export_Node_Kind* kind = export_node_kind(n)) {
                        frames.push_back({node_name(*n), export_frames_complete(state, *n), kind->frames_taken(*n)[1]});
                        // A node that wrote nothing is named with the folder
                        // its first file would have gone to.
                        const Export_Node_Files& files = state.node_files[id];
                        const std::string path =
                            files.files > 0 ? files.last_path : get_export_node_filename(session, *n, 0, 0);
                        written.push_back({node_name(*n), files.files, export_folder_of(session, path)});
                    }
        qts::log_warn("{}", export_stopped_line(why, frames));
    }
    // The archives kept incomplete are known only as the caches close.
    const std::vector<Kept_Partial_Archive> kept = particles_export_cancel(session);
    // No clock is passed in, so the end time is put together from the state, and this has to
    // happen before the state is reset.
    const double now = state.start_time + state.elapsed;
    export_cancel(session);
    if (told) {
        // Said on the status strip as well as in the log: the user who
        // stopped the export sees what is on disk.
        session.last_export_notice = export_stopped_notice(why, written, kept);
        session.last_export_stopped = true;
        session.last_export_end_time = now;
    }
}

// For a cancel that should keep what was already captured: export_stop alone would drop the
// batches not read back yet. If one of them fails, the rest are given up and the export still
// stops in the normal way.
void export_finish_captured(Export_Session& session, std::string_view why) {
    Export_State& state = session.state;
    if (!state.running) return;
    Readback_Queue& queue = state.readback_queue;
    bool ok = true;
    while (ok && queue.read_index < queue.write_index) ok = readback_consume(session);
    if (!ok) qts::log_error("The frames captured last could not be written");
    export_stop(session, why);
}

// Tells whether a waiting export can start now and fills the list to pass to export_init. A false
// result can still leave nodes in the list, so only true makes it usable. Once nothing is loading,
// a failed import also gives true, and export_init then refuses with the reason.
bool export_start_ready(Export_Session& session, std::vector<graph::Node*>& list) {
    Export_State& state = session.state;
    list.clear();
    if (!state.waiting_start || state.running || state.stepping) return false;
    for (uint64_t id : state.waiting_start->node_ids) {
        graph::Node* found = nullptr;
        // The project is compared as well as the id, because a node of another project could carry
        // the same id.
        if (session.project && session.project->graph && session.project == state.waiting_start->project)
            for (graph::Node* n : session.project->graph->nodes)
                if (n->id == id) found = n;
        if (!found) {
            qts::log_warn("The export that waited for Import nodes is dropped: its project or nodes are gone");
            state.waiting_start.reset();
            return false;
        }
        list.push_back(found);
    }
    return !import_dependencies(list).loading;
}

// ---------------------------------------------------------------- the step

namespace {

// Whole lines of the command's output go to the log; a line longer than
// this is logged in pieces, so output without line feeds stays bounded.
constexpr size_t post_export_line_limit = 4096;

// Carries an unfinished line from one chunk of output to the next. `program` only views the name
// in Post_Export_Command, which the reading thread keeps alive through its shared pointer.
struct Output_Lines {
    std::string_view program;
    std::string pending;
};

void log_output_line(const Output_Lines& out, std::string_view line) {
    // Output with CR LF line ends would otherwise show a stray carriage return in the log.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The command may print any byte (a file's contents, a name from one).
    qts::log_info("Post-export command {}: {}", out.program, qts::printable_text(line));
}

void log_output(void* user, int, std::string_view bytes) {
    // Chunks break anywhere. After "ab\ncd" the line "ab" is logged and "cd" waits for the next
    // chunk, or for the end of the command, when the reading thread logs what is left. A line of
    // 10000 bytes comes out as 4096, 4096 and 1808.
    auto& out = *static_cast<Output_Lines*>(user);
    for (char c : bytes) {
        if (c == '\n') {
            log_output_line(out, out.pending);
            out.pending.clear();
            continue;
        }
        out.pending += c;
        if (out.pending.size() >= post_export_line_limit) {
            log_output_line(out, out.pending);
            out.pending.clear();
        }
    }
}

}  // namespace

// Returns the handle of a started program, or null when there is nothing to wait for: an empty
// command, one that could not be read or started, or one beginning with "$", which is handed to
// the host program and runs there.
std::shared_ptr<Post_Export_Command> run_post_export_command(Export_Session& session, std::string_view command) {
    if (command.empty()) return nullptr;
    if (command.front() == '$') {
        if (session.host.perform_command) session.host.perform_command(session.host.data, command.substr(1));
        return nullptr;
    }
    // Split before the variables are put in, so a value such as "My Project" stays inside one
    // argument and quotes in a value have no effect on the splitting.
    std::vector<std::string> args = split_command_arguments(command);
    if (args.empty()) {
        qts::log_error("Post-export command could not be read: {}", qts::printable_text(command));
        return nullptr;
    }
    const std::map<std::string, std::string> vars = path_variables(session);
    for (std::string& a : args) {
        std::string out;
        for (size_t i = 0; i < a.size();) {
            bool replaced = false;
            // The keys hold the whole "$(name)" text, so they are compared from the dollar sign
            // on. An inserted value is not searched again, as the position moves past the key in
            // the original argument. A name that is not known stays as it was typed.
            if (a.compare(i, 2, "$(") == 0)
                for (const auto& [key, value] : vars)
                    if (a.compare(i, key.size(), key) == 0) {
                        out += value;
                        i += key.size();
                        replaced = true;
                        break;
                    }
            if (!replaced) out += a[i++];
        }
        a = std::move(out);
    }
    if (!session.files().process_provider) return nullptr;
    // A group of its own: stopping the command (a cancel, the time limit)
    // stops what it started too, such as the programs a shell script runs.
    // Supervised: the group also ends when this program is killed outright.
    const std::optional<qio::Process*> child = qio::process_spawn(
        session.files(), args, session.files().environment,
        qio::Process_Flags{qio::Process_Flag::COMBINE_OUTPUT, qio::Process_Flag::INHERIT_ENVIRONMENT,
                           qio::Process_Flag::SUPERVISED});
    if (!child || !*child) {
        qts::log_error("Post-export command could not be started: {}", qts::printable_text(args[0]));
        return nullptr;
    }
    // Shared by the caller and the detached thread below, so whichever finishes last frees it.
    auto run = std::make_shared<Post_Export_Command>();
    run->program = qts::printable_text(args[0]);  // as every message names it
    run->process = *child;
    // Its output is read, and it is joined, on a thread of its own: never on
    // the frame loop, nor on a worker (or a thread that runs queued work while
    // it waits, as the log writer does) for as long as the command runs. The
    // pipe stays open as long as the command runs.
    std::thread([run, logger = qts::thread_context().logger] {
        // The logger belongs to a per-thread context, so the new thread takes over the one of the
        // thread that started the command.
        qts::thread_context().logger = logger;
        Output_Lines out{run->program, {}};
        qio::process_read_until_exit(*run->process, log_output, &out);
        if (!out.pending.empty()) log_output_line(out, out.pending);
        // A supervisor killed on its own leaves the command's group to this
        // program, which kills it: its status is the supervisor's signal,
        // not anything the command did.
        int32_t group = 0;
        // Asked before the join below, which takes the process away.
        const bool lost = qio::process_supervisor_lost(*run->process, &group);
        std::string outcome;
        {
            // The process pointer becomes null under the mutex. stop_post_export_command takes the
            // same mutex and checks the pointer, so it cannot signal a process that has already
            // been joined.
            qts::Mutex_Guard lock(run->mutex);
            run->status = qio::process_join(std::exchange(run->process, nullptr));
        }
        if (lost)
            outcome = group > 0 ? fmt::format("{} was killed: its supervisor ended unexpectedly (signal {}), so its "
                                              "process group {} was ended",
                                              run->program, run->status, group)
                                : fmt::format("{} may not have run: its supervisor ended unexpectedly (status or "
                                              "signal {}) before it could name the command's process group",
                                              run->program, run->status);
        else if (run->status != 0)
            outcome = fmt::format("{} exited with status {}", run->program, run->status);
        // The export itself succeeded, so the run's exit status stays; a
        // failed command is a warning the log makes easy to find.
        if (outcome.empty())
            qts::log_info("Post-export command {} exited with status {}", run->program, run->status);
        else
            qts::log_warn("Post-export command {}", outcome);
        {
            qts::Mutex_Guard lock(run->mutex);
            run->outcome = std::move(outcome);
        }
        // Last of all: a waiter takes `done` as the sign that the status, the outcome and the log
        // lines are complete.
        run->done.store(true);
    }).detach();
    return run;
}

void stop_post_export_command(Post_Export_Command& command) {
    qts::Mutex_Guard lock(command.mutex);
    if (command.process) qio::process_terminate(command.process);
}

// Waits by checking every 10 ms, and a null `cancelled` means that only the time limit applies.
// After a cancel or a timeout the command is stopped, and the call still waits for the reading
// thread to finish, so the outcome can be read whatever the result is.
Post_Export_Wait wait_post_export_command(Post_Export_Command& command, int64_t timeout_ns, bool (*cancelled)()) {
    if (command.done.load()) return Post_Export_Wait::ENDED;
    qts::log_info("Waiting up to {} s for the post-export command {} to end", timeout_ns / 1'000'000'000,
                  command.program);
    // Measured on a monotonic clock, so setting the system time neither shortens nor lengthens the
    // wait.
    const int64_t deadline = qts::monotonic_raw_ns() + timeout_ns;
    Post_Export_Wait result = Post_Export_Wait::ENDED;
    while (!command.done.load()) {
        if (cancelled && cancelled()) {
            result = Post_Export_Wait::CANCELLED;
            qts::log_error("Cancelled while the post-export command {} runs; it is stopped", command.program);
            break;
        }
        if (qts::monotonic_raw_ns() >= deadline) {
            result = Post_Export_Wait::TIMED_OUT;
            qts::log_error("The post-export command {} did not end within {} s; it is stopped", command.program,
                           timeout_ns / 1'000'000'000);
            break;
        }
        ::usleep(10'000);
    }
    if (result == Post_Export_Wait::ENDED) return result;
    stop_post_export_command(command);
    while (!command.done.load()) ::usleep(10'000);
    return result;
}

namespace {

// Logs the end of every node of the export whose frames all have their
// files complete, once: its name, its files and their folder in full.
void log_finished_nodes(Export_Session& session) {
    // Works from node_ids and not from the node lists, because a node leaves its list when its
    // last frame is taken, which can be some calls before its files are written.
    Export_State& state = session.state;
    if (state.thumbnail || !session.project || !session.project->graph) return;
    for (const uint64_t id : state.node_ids) {
        Export_Node_Files& files = state.node_files[id];
        if (files.ended) continue;
        for (const graph::Node* n : session.project->graph->nodes) {
            if (n->id != id) continue;
            const Export_Node_Kind* kind = export_node_kind(n);
            if (!kind || export_frames_complete(state, *n) < kind->frames_taken(*n)[1]) break;
            files.ended = true;
            qts::log_info("{}", export_node_finished_line(node_name(*n), files.files,
                                                          export_folder_of(session, files.last_path)));
            break;
        }
    }
}

// The status bar's notice: the files of the export per folder, in node order.
std::string finished_notice(Export_Session& session) {
    // Nodes that write into the same folder are added up: two nodes with 30 files each in one
    // folder are shown as 60 files. It reads node_files, so it has to run before export_cancel.
    std::vector<std::pair<std::string, int64_t>> folders;
    for (const uint64_t id : session.state.node_ids) {
        const auto it = session.state.node_files.find(id);
        if (it == session.state.node_files.end() || it->second.files <= 0) continue;
        const std::string folder = export_folder_of(session, it->second.last_path);
        const auto same = std::ranges::find_if(folders, [&](const auto& f) { return f.first == folder; });
        if (same != folders.end()) same->second += it->second.files;
        else folders.emplace_back(folder, it->second.files);
    }
    return export_finished_notice(folders);
}

}  // namespace

// One step of a running export, in a fixed order: settle finished writes, consume a batch, retire
// nodes, then either finish or take the current frame. Errors from earlier frames therefore show
// before new work is added. An empty report means the export goes on, has ended well or was not
// running.
Export_Report export_update(Export_Session& session, double now) {
    BEGIN_OPENGL_BLOCK("Export: Do Simulation Exports");
    Export_State& state = session.state;
    if (!state.running || !state.stepping || !session.simulator || state.cancel_requested) return {};
    // The simulation stopped (a texture the driver could not hold): its frames would be empty.
    if (!session.simulator->allocation_error.empty()) {
        const std::string error = session.simulator->allocation_error;
        return fail_export(session, "Simulation error", error);
    }
    ps::Simulation_Context& sim = session.simulator->sim_ctx;
    Readback_Queue& queue = state.readback_queue;
    for (size_t i = 0; i < queue.pending_writes.size();) {
        // A copy, because the entry is erased below while its request is still needed. After an
        // erase the index stays where it is, as the next entry has moved into its place.
        const Pending_Write w = queue.pending_writes[i];
        if (w.resource && qam::status(w.resource) == qam::Status::PENDING) {
            ++i;
            continue;
        }
        if (!qam::write(w.resource)) {
            // The text is made before fail_export, whose teardown disposes of the request it is
            // read from.
            const std::string why = export_write_failure(w.resource);
            qts::log_error("Failed to export: {}", why);
            return fail_export(session, "Failed to export", why);
        }
        // Removed from the list before it is disposed of, so that a later teardown cannot find it
        // there again.
        queue.pending_writes.erase(queue.pending_writes.begin() + ptrdiff_t(i));
        export_file_written(state, w.node_id, qam::request_path(w.resource));
        qam::dispose(w.resource);
        if (w.node_id != 0) {
            int64_t& through = state.frames_written[w.node_id];
            through = std::max(through, w.through);
        }
    }
    if (!vdb_export_poll_write(state)) return fail_vdb(session);
    log_finished_nodes(session);
    const bool nodes_left = !state.render_nodes.empty() || !state.vdb_nodes.empty() || particles_export_nodes_left(state);
    // At most one batch is consumed in a call, so the remaining batches are worked off over
    // several frames.
    if (readback_should_consume(queue, nodes_left) && !readback_consume(session)) {
        if (state.write_failure.empty())
            return fail_export(session, "Failed to export image", "A fatal error occurred when trying to export images.");
        const std::string why = state.write_failure;
        qts::log_error("Failed to export: {}", why);
        return fail_export(session, "Failed to export", why);
    }
    // A node leaves the list once its last frame has been captured, while its pictures may still
    // be on their way through the queue. It must stay alive until they are written, since the
    // batches and the group still point at it.
    for (size_t i = 0; i < state.render_nodes.size();) {
        Node_Render& n = *state.render_nodes[i];
        if (sim.steps >= render_start_frame(sim, n)) n.ready_for_export = true;
        const int64_t frames = render_node_frame_count(n);
        // The lower bound of 1 avoids dividing by zero, and the upper one keeps the bar from
        // passing 100 %.
        n.export_progress = std::min(1.0, double(n.num_exported_frames) / double(std::max<int64_t>(1, frames)));
        if (n.num_exported_frames >= frames)
            state.render_nodes.erase(state.render_nodes.begin() + ptrdiff_t(i));
        else
            ++i;
    }
    vdb_export_retire(session, state);
    if (!particles_export_progress(session)) return fail_particles(session);
    if (state.render_nodes.empty() && state.vdb_nodes.empty() && !particles_export_nodes_left(state)) {
        // No more frames are needed, so playback stops. The export itself stays `running` over the
        // next calls until the queue and the writes have drained.
        if (session.project) session.project->playing = false;
        if (queue.read_index < queue.write_index || !queue.pending_writes.empty()) return {};
        // The last volume write is still in flight: its failure is the export's.
        if (!vdb_export_finish_write(state)) return fail_vdb(session);
        log_finished_nodes(session);
        // The start refuses a node without frames, so an export that ends
        // with no file on disk went wrong somewhere; it never "finished".
        if (!state.thumbnail &&
            std::ranges::none_of(state.frames_written, [](const auto& node) { return node.second > 0; })) {
            qts::log_error("The export wrote no file");
            return fail_export(session, "Failed to export", "The export wrote no file.");
        }
        Export_Report end;
        // Before export_cancel, which deletes the in-memory files of a thumbnail capture.
        if (state.thumbnail) end = finish_thumbnail_export(session);
        state.end_time = now;
        session.last_export_end_time = now;
        qts::log_info("Export took {} seconds", state.end_time - state.start_time);
        session.last_export_notice = state.thumbnail ? std::string() : finished_notice(session);
        session.last_export_stopped = false;
        // render_count still holds the number from the start; render_nodes is empty by now.
        if (state.render_count > 0 && session.host.perform_command)
            session.host.perform_command(session.host.data, "switch-tab-to-export");
        const std::string command = session.preferences->post_export_command;
        export_cancel(session);
        // Stored after export_cancel, which would otherwise wipe it together with the rest of the
        // state. The command is started only now, when the files are written and the groups
        // released.
        state.post_export_command = run_post_export_command(session, command);
        return end;
    }
    // Without a step, a freeze or a reset there is no new simulation frame to take in this call.
    if (!sim.should_step && !sim.is_frozen && !sim.should_soft_reset && !sim.should_hard_reset) return {};
    // Frame k of every node is the simulation at frame k: after a reset the
    // export did not ask for, the frames up to the last one taken come again
    // and are passed over (a frozen simulation holds its frame on purpose).
    if (!sim.is_frozen && sim.steps <= state.last_taken_step) return {};
    state.last_taken_step = sim.steps;
    // Volumes, then particles, then images: a failure stops the later kinds
    // of the same frame.
    if (!vdb_export_take_frame(session, state)) return fail_vdb(session);
    if (!particles_export_frame(session)) return fail_particles(session);
    if (const std::optional<Capture_Failure> failure = capture_frame(session)) {
        const std::string why = capture_failure_text(*failure);
        qts::log_error("Failed to export image: {}", why);
        return fail_export(session, "Failed to export image", why);
    }
    ++state.frames_done;
    state.last_frame_time = now;
    return {};
}

}  // namespace pyrelith
