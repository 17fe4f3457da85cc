/*
 * Turns the simulation's textures into volume files, one per node and taken frame. vdb_export_init
 * prepares the work area; after that vdb_export_retire marks nodes ready and drops finished ones,
 * and vdb_export_take_frame calls dump_vdb for the ready nodes whose stride hits the current step.
 * dump_vdb reads the textures back, waits for the previous write, builds the grids and starts the
 * next write without waiting for it. The volume of that write lives in the shared Vdb_Export_Area,
 * so finish_write has to run before the volume is replaced or the area is released.
 */
#include "main/export/vdb_export.hpp"

#include "main/export/export.hpp"
#include "main/export/export_state.hpp"
#include "main/export/pack.hpp"
#include "main/project/project.hpp"
#include "main/project/version.hpp"
#include "main/export/export_session.hpp"
#include "graph/links.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_import.hpp"
#include "nodes/transform_control.hpp"
#include "nodes/xform.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/solver/advection.hpp"
#include "nodes/node_simulation.hpp"
#include "qam/format_vdb.hpp"
#include "qam/qam.hpp"
#include "qts/qts.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "qts/utf8.hpp"

#include <epoxy/gl.h>
#include <sys/mman.h>

#include <algorithm>
#include <filesystem>

namespace pyrelith {

namespace ps = pyrelith_simulator;
using nodes::Node_Export_VDB;

namespace {

using N = ps::Texture_Name;
using P = ps::Program_Type;

// The four channels share one RGBA texture, so a single exported channel is enough to need the
// whole scalar read-back.
bool exports_scalar(const Node_Export_VDB& n) {
    return n.export_density || n.export_temperature || n.export_fuel || n.export_flames;
}

// The factor is the setting's numeric value plus one, so a stored 1 gives 2; renumbering the enum
// would change it.
int64_t upscale_factor(const ps::Simulation_Context& sim) { return int64_t(sim.upscaling) + 1; }

// Only the scalar channels have an upscaled texture here. Velocity is taken from its own chain, so
// the two sizes may differ and are carried separately throughout.
const ps::Texture_Swap_Chain& scalar_chain(ps::Context& ctx) {
    const N name = ctx.sim_ctx.upscaling != nodes::Upscaler_Setting::None ? N::Advection_Upscaled : N::Advection;
    return ctx.textures[size_t(name)];
}

std::array<int64_t, 3> chain_size(const ps::Texture_Swap_Chain& c) { return {c.size[0], c.size[1], c.size[2]}; }

// Rounds up to a multiple of `a`: 13 with 8 gives 20 / 8 * 8 = 16. The sum can wrap near SIZE_MAX,
// which vdb_staging_layout detects by a result below the input.
size_t align_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Bytes for a box of voxels, empty on a negative count or an overflow. The test divides before the
// multiplication, so `r` never wraps; a zero count skips the division and gives zero bytes.
std::optional<size_t> product(std::array<int64_t, 3> n, size_t bytes) {
    size_t r = bytes;
    for (int64_t v : n) {
        if (v < 0 || (v > 0 && r > SIZE_MAX / size_t(v))) return std::nullopt;
        r *= size_t(v);
    }
    return r;
}

// One byte per block in a single image, matching the byte buffers that read_back fills.
ps::Texture_Swap_Chain make_mask_chain(std::array<int64_t, 3> blocks) {
    return ps::make_texture_chain(N::External, ps::Internal_Texture_Format::R8UI, int32_t(blocks[0]),
                                  int32_t(blocks[1]), int32_t(blocks[2]), false, ps::Texture_Addressing_Mode::Clamp,
                                  false, ps::Swap_Chain_Size::Single);
}

// Waits for the write in flight and frees its volume; whether it completed.
// A completed write counts its node's frames in `written`; a failed one
// leaves its file and the system's reason in `area.failure`.
bool finish_write(Vdb_Export_Area& area, Export_State& state) {
    // No write in flight counts as success, which lets the first frame through.
    if (!area.write) return true;
    const bool ok = qam::write(area.write);
    if (ok) {
        int64_t& through = state.frames_written[area.write_node];
        // The maximum keeps the node's count from going back.
        through = std::max(through, area.write_through);
        export_file_written(state, area.write_node, qam::request_path(area.write));
    } else {
        area.failure = export_write_failure(area.write);
    }
    // The path and the failure text are taken from the request, so it is disposed of only after
    // both. The volume is freed last, because the request was reading it.
    qam::dispose(area.write);
    area.write = nullptr;
    area.volume.reset();
    return ok;
}

// Copies a whole texture of the chain to client memory. `bytes` is the limit given to OpenGL,
// which raises an error instead of writing past it, so it must be the real size of the buffer at
// `out`.
void read_texture(const ps::Texture_Swap_Chain& chain, int64_t offset, GLenum format, GLenum type, void* out,
                  size_t bytes) {
    const auto h = GLuint(ps::chain_handle_at(chain, offset));
    glGetTextureSubImage(h, 0, 0, 0, 0, chain.size[0], chain.size[1], chain.size[2], format, type, GLsizei(bytes), out);
}

// The three block-mask passes.
void run_mask_passes(ps::Context& ctx, Vdb_Export_Area& area, const Node_Export_VDB& node) {
    const ps::Texture_Swap_Chain& scalar = scalar_chain(ctx);
    const std::array<int64_t, 3> size = chain_size(scalar);
    // One threshold per channel in texel order: density, temperature, fuel, flames. With
    // remapping, the low end of each channel's range takes the place of the common threshold.
    const auto lanes = [&]() -> std::array<float, 4> {
        const auto t = float(node.threshold);
        if (!node.remap_values) return {t, t, t, t};
        return {float(node.density_range.min), float(node.temperature_range.min), float(node.fuel_range.min),
                float(node.flames_range.min)};
    }();
    ps::set_uniform_i32x3(ctx, P::VDB_Mask, "size", {int32_t(size[0]), int32_t(size[1]), int32_t(size[2])});
    ps::set_uniform_f32x4(ctx, P::VDB_Mask, "threshold", lanes);
    ps::texture_chain_bind_texture(ctx, &scalar, 0, 1);
    ps::texture_chain_bind_image(ctx, &area.mask_chain, 0, 0);
    ps::execute_compute(ctx, P::VDB_Mask, uint32_t(size[0]), uint32_t(size[1]), uint32_t(size[2]), true);
    // The velocity mask is derived from the scalar mask, so the pass above runs even for a node
    // that exports velocity alone, and has to come first.
    if (!node.export_velocity) return;
    const std::array<int64_t, 3> blocks = vdb_block_counts(chain_size(ctx.textures[size_t(N::Velocity)]));
    const std::array<int32_t, 3> b{int32_t(blocks[0]), int32_t(blocks[1]), int32_t(blocks[2])};
    ps::set_uniform_i32x3(ctx, P::VDB_Mask_Velocity, "size", b);
    ps::set_uniform_i32(ctx, P::VDB_Mask_Velocity, "upscale", int32_t(upscale_factor(ctx.sim_ctx)));
    ps::texture_chain_bind_texture(ctx, &area.mask_chain, 0, 0);
    ps::texture_chain_bind_image(ctx, &area.velocity_mask_chain, 0, 0);
    ps::execute_compute(ctx, P::VDB_Mask_Velocity, uint32_t(b[0]), uint32_t(b[1]), uint32_t(b[2]), true);
    ps::set_uniform_i32x3(ctx, P::VDB_Mask_Dilate, "size", b);
    ps::texture_chain_bind_texture(ctx, &area.velocity_mask_chain, 0, 0);
    ps::texture_chain_bind_image(ctx, &area.velocity_mask_chain, 0, 0);
    ps::execute_compute(ctx, P::VDB_Mask_Dilate, uint32_t(b[0]), uint32_t(b[1]), uint32_t(b[2]), true);
}

void read_back(ps::Context& ctx, Vdb_Export_Area& area, const Node_Export_VDB& node) {
    // With a pack buffer bound, OpenGL would take the destination pointers as offsets into that
    // buffer instead of as memory addresses.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // The default alignment of 4 pads each row of byte masks: 13 blocks would take 16 bytes, while
    // the staging masks are sized without padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (exports_scalar(node)) {
        read_texture(area.mask_chain, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, area.mask.data(), area.mask.size());
        read_texture(scalar_chain(ctx), 1, GL_RGBA, GL_HALF_FLOAT, area.scalar.data(), area.scalar.size_bytes());
    }
    if (node.export_velocity) {
        read_texture(area.velocity_mask_chain, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, area.velocity_mask.data(),
                     area.velocity_mask.size());
        read_texture(ctx.textures[size_t(N::Velocity)], 0, GL_RGBA, GL_HALF_FLOAT, area.velocity.data(),
                     area.velocity.size_bytes());
    }
}

// The model matrix of the Import node linked to the "Transform" input.
std::optional<qam::Matrix4> import_transform(const Node_Export_VDB& node) {
    // The pin is found by its label, so renaming that input in the node type would silently drop
    // the import placement. An unlinked pin gives an empty result, and the grids then keep the
    // simulation's own placement.
    for (const auto& pin : node.inputs) {
        if (pin->info->label != "Transform") continue;
        const nodes::Node_Import* import = nodes::import_node_from_pin(pin.get());
        if (!import) return std::nullopt;
        const nodes::Trs trs = nodes::node_import_xform_to_trs(import->curr_xform);
        nodes::Xform x;
        x.translation = {trs.translation[0], trs.translation[1], trs.translation[2], 0};
        x.rotation = trs.rotation;
        x.scale = {trs.scale[0], trs.scale[1], trs.scale[2], 0};
        const nodes::Mat4f m = nodes::xform_to_mat(x);
        qam::Matrix4 out;
        for (size_t i = 0; i < 16; ++i) out[i] = double(m[i]);
        return out;
    }
    return std::nullopt;
}

// A plain cast: both enums must keep the same numeric values. The coordinate system is converted
// in the same way in vdb_grid_transforms and dump_vdb.
qam::Grid_Class grid_class(nodes::VDB_Grid_Class c) { return qam::Grid_Class(uint8_t(c)); }

}  // namespace

void timings_lap(Timings& timings, std::string_view label) {
    const int64_t now = qts::monotonic_raw_ns();
    // The map's transparent comparison allows a lookup by string_view, so a string is allocated
    // only when a label is first seen.
    auto it = timings.laps.find(label);
    if (it == timings.laps.end()) it = timings.laps.emplace(std::string(label), 0).first;
    // Zero means that no mark has been set yet: the label is created with 0 and the clock starts
    // here. With a mark at 1000 and `now` at 1500, the label gains 500.
    if (timings.last_lap != 0) it->second += now - timings.last_lap;
    timings.last_lap = now;
}

// Adding 7 before the division rounds up: 8 voxels make 1 block, 9 make 2 and 0 make none. Staging
// sizes and mask textures both come from this, so they agree.
std::array<int64_t, 3> vdb_block_counts(std::array<int64_t, 3> v) {
    return {(v[0] + 7) / 8, (v[1] + 7) / 8, (v[2] + 7) / 8};
}

// A value outside the enum falls back to metres here and in vdb_length_factor; the two must keep
// matching, or a file's numbers and its unit would disagree.
std::string_view vdb_length_symbol(nodes::Length_Units units) {
    switch (units) {
        case nodes::Length_Units::Millimeters: return "mm";
        case nodes::Length_Units::Centimeters: return "cm";
        case nodes::Length_Units::Inches: return "in";
        case nodes::Length_Units::Feet: return "ft";
        case nodes::Length_Units::Meters: return "m";
    }
    return "m";
}

// Multiplies a length in metres: a voxel of 0.02 m becomes 20 in a millimetre file.
double vdb_length_factor(nodes::Length_Units units) {
    switch (units) {
        case nodes::Length_Units::Millimeters: return 1000.0;
        case nodes::Length_Units::Centimeters: return 100.0;
        case nodes::Length_Units::Inches: return 39.3701;
        case nodes::Length_Units::Feet: return 3.28084;
        case nodes::Length_Units::Meters: return 1.0;
    }
    return 1.0;
}

// Places the buffers one after another. The flags drop only the texel buffers; both masks are laid
// out regardless. With 16x16x16 voxels in both textures, each texel buffer takes 4096 * 8 = 32768
// bytes and each mask 8, so the end is 65552 and the total rounds up to 69632.
std::optional<Vdb_Staging_Layout> vdb_staging_layout(std::array<int64_t, 3> scalar_size,
                                                     std::array<int64_t, 3> velocity_size, bool scalar, bool velocity) {
    const std::optional<size_t> s = product(scalar_size, 8), v = product(velocity_size, 8);
    const std::optional<size_t> m = product(vdb_block_counts(scalar_size), 1);
    const std::optional<size_t> vm = product(vdb_block_counts(velocity_size), 1);
    if (!s || !v || !m || !vm) return std::nullopt;
    Vdb_Staging_Layout l;
    size_t end = 0;
    const auto place = [&](size_t bytes, size_t align, size_t& offset, size_t& size) -> bool {
        offset = align_up(end, align);
        // The first test catches a wrap in align_up, the second one in the addition that follows.
        if (offset < end || offset > SIZE_MAX - bytes) return false;
        size = bytes;
        end = offset + bytes;
        return true;
    };
    // Texel buffers come before the masks: being whole multiples of 8 bytes, they keep their
    // offsets aligned for the 64-bit spans that fit_staging makes, although only 2 is asked for. A
    // mask placed ahead of them could break that.
    if (scalar && !place(*s, 2, l.scalar_offset, l.scalar_bytes)) return std::nullopt;
    if (velocity && !place(*v, 2, l.velocity_offset, l.velocity_bytes)) return std::nullopt;
    if (!place(*m, 1, l.mask_offset, l.mask_bytes) || !place(*vm, 1, l.velocity_mask_offset, l.velocity_mask_bytes))
        return std::nullopt;
    // Leaves room for the two round-ups below, which add at most 1 and 4095 bytes.
    if (end > SIZE_MAX - 8192) return std::nullopt;
    l.total = align_up(align_up(end, 2), 4096);
    return l;
}

std::optional<qam::Export_Transforms> vdb_grid_transforms(const Node_Export_VDB& node, qam::Export_Transform_Input in) {
    // `in` is a copy, so the caller can pass the same placement for several nodes, as
    // vdb_voxel_size_refusal does.
    in.units = vdb_length_factor(node.length_units);
    in.mapping = qam::axis_mapping(qam::Coordinate_System(uint8_t(node.coordinate_system)));
    in.import_transform = import_transform(node);
    // A singular import transform leaves the grids where the simulation has them.
    std::optional<qam::Export_Transforms> t = qam::export_grid_transforms(in);
    if (!t) {
        in.import_transform.reset();
        t = qam::export_grid_transforms(in);
    }
    return t;
}

std::string vdb_voxel_size_refusal(const nodes::Node_Simulation& simulation, std::span<graph::Node* const> list) {
    // When a new resolution is waiting to be applied, its voxel size and upscaling are judged
    // instead of the current ones.
    const bool requested = simulation.should_apply_new_resolution;
    // The simulation holds its voxel size as a 32-bit float.
    const float voxel_size = float(requested ? simulation.requested_voxel_size : simulation.voxel_size);
    qam::Export_Transform_Input in;
    in.voxel_size = double(voxel_size);
    for (size_t a = 0; a < 3; ++a) in.num_voxels[a] = round_count(simulation.num_voxels[a].value);
    in.up = int64_t(requested ? simulation.requested_upscaling : simulation.upscaling) + 1;
    for (const graph::Node* n : list) {
        const auto* vdb = graph::node_cast<Node_Export_VDB>(n);
        if (!vdb) continue;
        const std::optional<qam::Export_Transforms> t = vdb_grid_transforms(*vdb, in);
        // Both transforms have to be writable, whichever grids the node exports. A node without
        // any usable transform falls through to the refusal as well.
        if (t && qam::grid_transform_writable(t->scalar) && qam::grid_transform_writable(t->velocity)) continue;
        // An unnamed node is reported by the label of its type.
        const std::string& label = vdb->label.empty() && vdb->info ? vdb->info->label : vdb->label;
        return fmt::format("The Simulation node's voxel size {:g} m is too small for the volumes of {}: their "
                           "voxels would have no size in {}.",
                           simulation.voxel_size, qts::quoted(label), vdb_length_symbol(vdb->length_units));
    }
    return {};
}

int64_t export_node_get_start(const ps::Simulation_Context& sim, const Node_Export_VDB& node) {
    const int64_t first = round_count(node.first_frame.value);
    if (sim.looping_mode != nodes::Simulation_Looping_Mode::Loop_Simulation) return first;
    // The first pass through the loop is skipped: with first frame 10, 50 frames and stride 2, the
    // start is 50 * 2 + 10 - 1 + 1 = 110, one whole span after frame 10.
    return round_count(double(round_count(node.num_frames.value) * round_count(node.stride_frames.value) + first - 1)) +
           1;
}

namespace {

// Copes with a half-made or empty area, since it tests the mapping and each texture handle and
// resets them afterwards; calling it twice does no harm. The spans are cleared because they point
// into the mapping.
void release_staging(Vdb_Export_Area& area) {
    if (area.memory) ::munmap(area.memory, area.memory_size);
    area.memory = nullptr;
    area.memory_size = 0;
    area.scalar = {};
    area.velocity = {};
    area.mask = {};
    area.velocity_mask = {};
    for (ps::Texture_Swap_Chain* c : {&area.mask_chain, &area.velocity_mask_chain})
        if (c->current_handle) ps::delete_texture_chain(c);
    area.mask_chain = {};
    area.velocity_mask_chain = {};
}

// Staging memory and mask textures for the current texture sizes. The
// simulation sizes its textures when it first steps, which may be after the
// export started (a command-line export starts in the first frame), and a
// resolution change re-sizes them, so the area follows the sizes it finds.
bool fit_staging(ps::Context& ctx, Vdb_Export_Area& area) {
    const std::array<int64_t, 3> scalar_size = chain_size(scalar_chain(ctx));
    const std::array<int64_t, 3> velocity_size = chain_size(ctx.textures[size_t(N::Velocity)]);
    // Called for each dumped frame, so unchanged sizes must cost no more than this comparison.
    // After a failure `memory` is null, and stale sizes cannot pass for a match.
    if (area.memory && scalar_size == area.scalar_size && velocity_size == area.velocity_size) return true;
    release_staging(area);
    const std::optional<Vdb_Staging_Layout> l =
        vdb_staging_layout(scalar_size, velocity_size, area.wants_scalar, area.wants_velocity);
    if (!l) return false;
    void* base = ::mmap(nullptr, l->total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return false;
    // Recorded before the protection changes, so that release_staging can unmap it if that step
    // fails.
    area.memory = base;
    area.memory_size = l->total;
    if (::mprotect(base, l->total, PROT_READ | PROT_WRITE) != 0) {
        release_staging(area);
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(base);
    // The layout counts bytes while these spans count 8-byte texels, hence the division.
    area.scalar = {reinterpret_cast<uint64_t*>(bytes + l->scalar_offset), l->scalar_bytes / 8};
    area.velocity = {reinterpret_cast<uint64_t*>(bytes + l->velocity_offset), l->velocity_bytes / 8};
    area.mask = {bytes + l->mask_offset, l->mask_bytes};
    area.velocity_mask = {bytes + l->velocity_mask_offset, l->velocity_mask_bytes};
    // The scalar mask texture is made even when no scalar channel is wanted, because the velocity
    // mask pass reads it.
    area.mask_chain = make_mask_chain(vdb_block_counts(scalar_size));
    if (area.wants_velocity) area.velocity_mask_chain = make_mask_chain(vdb_block_counts(velocity_size));
    area.scalar_size = scalar_size;
    area.velocity_size = velocity_size;
    return true;
}

}  // namespace

// The staging has to fit first: the passes write to its mask textures, and the read-back fills its
// buffers using their sizes.
bool vdb_export_masks(ps::Context& ctx, Vdb_Export_Area& area, const Node_Export_VDB& node) {
    if (!fit_staging(ctx, area)) return false;
    run_mask_passes(ctx, area, node);
    read_back(ctx, area, node);
    return true;
}

bool vdb_export_init(Export_Session& session, Export_State& state) {
    ps::Context& ctx = *session.simulator;
    for (Node_Export_VDB* n : state.vdb_nodes) {
        // The step at which the last node is through: start 1 with 100 frames and stride 2 gives
        // 201. A larger total already in the state is kept.
        state.frames_total = std::max(state.frames_total, export_node_get_start(ctx.sim_ctx, *n) +
                                                              round_count(n->num_frames.value) *
                                                                  round_count(n->stride_frames.value));
        n->ready_for_export = false;
        n->num_exported_frames = 0;
    }
    state.vdb = std::make_unique<Vdb_Export_Area>();
    if (state.vdb_nodes.empty()) return true;
    Vdb_Export_Area& area = *state.vdb;
    // The union over all nodes decides, because one staging area serves each of them in turn; the
    // flags stay as they are when nodes retire later.
    area.wants_scalar = std::ranges::any_of(state.vdb_nodes, [](auto* n) { return exports_scalar(*n); });
    area.wants_velocity = std::ranges::any_of(state.vdb_nodes, [](auto* n) { return n->export_velocity; });
    for (P p : {P::VDB_Mask, P::VDB_Mask_Velocity, P::VDB_Mask_Dilate}) ps::ensure_program(ctx, p);
    return fit_staging(ctx, area);
}

void vdb_export_retire(Export_Session& session, Export_State& state) {
    const ps::Simulation_Context& sim = session.simulator->sim_ctx;
    for (size_t i = 0; i < state.vdb_nodes.size();) {
        Node_Export_VDB& n = *state.vdb_nodes[i];
        // The flag is set here and cleared only in vdb_export_init, so vdb_export_take_frame takes
        // nothing from a node until this function has seen its start step.
        if (sim.steps >= export_node_get_start(sim, n)) n.ready_for_export = true;
        const int64_t frames = round_count(n.num_frames.value);
        // The lower bound of 1 avoids a division by zero for a node with no frames, which retires
        // at once. Progress is stored before the erase, so a finished node is left at 1.
        n.export_progress = std::min(1.0, double(n.num_exported_frames) / double(std::max<int64_t>(1, frames)));
        // Erasing moves the next node into slot `i`, so the index advances only when nothing was
        // removed.
        if (n.num_exported_frames >= frames)
            state.vdb_nodes.erase(state.vdb_nodes.begin() + ptrdiff_t(i));
        else
            ++i;
    }
}

bool vdb_export_take_frame(Export_Session& session, Export_State& state) {
    const ps::Simulation_Context& sim = session.simulator->sim_ctx;
    for (Node_Export_VDB* n : state.vdb_nodes) {
        const int64_t stride = round_count(n->stride_frames.value);
        // With start 10 and stride 3, steps 10, 13 and 16 are taken. The ready flag is needed
        // besides the remainder: step 7 gives -3 % 3 = 0 too. The stride test stands before the
        // remainder to keep a zero divisor out.
        if (!n->ready_for_export || stride < 1 || (sim.steps - export_node_get_start(sim, *n)) % stride != 0) continue;
        if (!dump_vdb(session, *state.vdb, *n)) return false;
    }
    return true;
}

bool vdb_export_finish_write(Export_State& state) { return !state.vdb || finish_write(*state.vdb, state); }

bool vdb_export_poll_write(Export_State& state) {
    // A pending write is reported as fine; its outcome is collected by a later poll or by the next
    // dump.
    if (!state.vdb || !state.vdb->write || qam::status(state.vdb->write) == qam::Status::PENDING) return true;
    return finish_write(*state.vdb, state);
}

// The general text covers failures that leave no reason behind, such as staging memory that cannot
// be had or a path that did not expand.
std::string vdb_export_failure(const Export_State& state) {
    if (state.vdb && !state.vdb->failure.empty()) return state.vdb->failure;
    return "An error occurred when trying to export the VDB; make sure the export filepath is valid and that the file "
           "is not open in another application.";
}

void vdb_export_fini(Export_State& state) {
    // Retired nodes have left the list, so only those cut short lose their progress.
    for (Node_Export_VDB* n : state.vdb_nodes) n->export_progress = 0;
    if (!state.vdb) return;
    Vdb_Export_Area& area = *state.vdb;
    // Waiting comes before the release: the writer still reads the volume owned by the area, and a
    // write that completes here is still counted in the state.
    finish_write(area, state);
    release_staging(area);
    state.vdb.reset();
}

bool dump_vdb(Export_Session& session, Vdb_Export_Area& area, Node_Export_VDB& node) {
    BEGIN_OPENGL_BLOCK("Export: Dump VDB");
    ps::Context& ctx = *session.simulator;
    const ps::Simulation_Context& sim = ctx.sim_ctx;

    // The number for the file name: with start 10 and stride 2, the third file gets 14 with
    // absolute frames, otherwise 2.
    const int64_t frame = node.absolute_frames ? sim.steps : node.num_exported_frames;
    const std::map<std::string, std::string> v = path_variables(session);
    const nodes::Path_Variables vars(v.begin(), v.end());
    const nodes::Export_Path expanded = nodes::node_export_vdb_get_filename(node, frame, vars);
    const std::string path = expanded.ok() ? expanded.path : std::string();
    // Asked before any GPU work, so a refused folder costs no read-back and its reason reaches
    // vdb_export_failure.
    if (!path.empty())
        if (std::string why = export_file_folder_refusal(session, path); !why.empty()) {
            area.failure = std::move(why);
            return false;
        }
    // Sets the mark by hand, so that "Download" measures this call's read-back and not the
    // simulation time since the last dump.
    area.timings.last_lap = qts::monotonic_raw_ns();

    if (!vdb_export_masks(ctx, area, node) || path.empty()) return false;

    const int64_t up = upscale_factor(sim);
    const qam::Axis_Mapping mapping = qam::axis_mapping(qam::Coordinate_System(uint8_t(node.coordinate_system)));
    qam::Export_Transform_Input in;
    in.voxel_size = double(sim.voxel_size);
    in.zero_position = {sim.zero_position_in_units[0], sim.zero_position_in_units[1], sim.zero_position_in_units[2]};
    in.num_voxels = {sim.num_voxels[0], sim.num_voxels[1], sim.num_voxels[2]};
    in.up = up;

    timings_lap(area.timings, "Download");
    // The wait comes after the read-back, which lets the previous file be written meanwhile, and
    // before the new volume, which would otherwise free the one being read.
    const bool previous_ok = finish_write(area, session.state);
    if (!previous_ok) return false;
    timings_lap(area.timings, "QAM Write Wait");

    const std::optional<qam::Export_Transforms> t = vdb_grid_transforms(node, in);
    if (!t) return false;

    area.volume = std::make_unique<qam::Volume>();
    qam::Volume& volume = *area.volume;
    qam::volume_init(volume, int32_t(sim.steps), float(sim.simulation_time), version_text);
    volume.grids.reserve(16);
    qam::Tree_Build_Context& b = area.build;
    const std::array<int64_t, 3> ss = chain_size(scalar_chain(ctx));
    const std::array<int64_t, 3> vs = chain_size(ctx.textures[size_t(N::Velocity)]);
    // Reorders a size into the file's axes: with axes 0, 2, 1 a size of 64x128x32 becomes
    // 64x32x128.
    const auto along = [&](const std::array<int64_t, 3>& s) {
        return qam::Int3{int32_t(s[mapping.axes[0]]), int32_t(s[mapping.axes[1]]), int32_t(s[mapping.axes[2]])};
    };
    b.scalar_size = ss;
    b.velocity_size = vs;
    b.scalar_texels = area.scalar;
    b.velocity_texels = area.velocity;
    b.up = up;
    b.mapping = mapping;
    // The stored velocity becomes the file's length unit per second.
    b.velocity_scale = vdb_length_factor(node.length_units) * ps::velocity_metres_per_second(sim);
    // The build context is reused between dumps, and `add` leaves the slots of disabled grids
    // untouched; without this they would still point into a volume already freed.
    b.grids.fill(nullptr);
    std::string velocity_unit(vdb_length_symbol(node.length_units));
    velocity_unit += "/s";
    const auto add = [&](qam::Build_Grid slot, bool on, std::string_view name, qam::Grid_Format format,
                         nodes::VDB_Grid_Class c, bool velocity) {
        // Returning before volume_add_grid keeps a disabled grid out of the file altogether.
        // Velocity grids take their own size and transform, since their resolution may differ from
        // the scalar one.
        if (!on) return;
        qam::Grid* g = qam::volume_add_grid(volume, name, format, grid_class(c), along(velocity ? vs : ss),
                                            velocity ? t->velocity : t->scalar);
        if (g && velocity) g->unit = velocity_unit;
        b.grids[size_t(slot)] = g;
    };
    using F = qam::Grid_Format;
    add(qam::BUILD_DENSITY, node.export_density, node.density_name, F::Float_Half, node.density_grid_class, false);
    add(qam::BUILD_TEMPERATURE, node.export_temperature, node.temperature_name, F::Float_Half,
        node.temperature_grid_class, false);
    add(qam::BUILD_FUEL, node.export_fuel, node.fuel_name, F::Float_Half, node.fuel_grid_class, false);
    add(qam::BUILD_FLAMES, node.export_flames, node.flames_name, F::Float_Half, node.flames_grid_class, false);
    // Velocity is written in 32-bit floats: in millimetres (or in metres, in
    // a fast flow) it passes the largest half, 65,504, and a half grid would
    // clip it; the scalar channels are halves on the GPU already.
    const bool single = node.single_velocity_grid;
    // Velocity goes either into one vector grid or into three float grids with the suffixes _x, _y
    // and _z, never both: the four conditions split on `single`.
    add(qam::BUILD_VELOCITY, node.export_velocity && single, node.velocity_name, F::Vec3s,
        node.velocity_grid_class, true);
    add(qam::BUILD_VELOCITY_X, node.export_velocity && !single, node.velocity_name + "_x", F::Float,
        node.velocity_grid_class, true);
    add(qam::BUILD_VELOCITY_Y, node.export_velocity && !single, node.velocity_name + "_y", F::Float,
        node.velocity_grid_class, true);
    add(qam::BUILD_VELOCITY_Z, node.export_velocity && !single, node.velocity_name + "_z", F::Float,
        node.velocity_grid_class, true);
    // These are the same node settings from which run_mask_passes picks its thresholds; a change
    // to how one side uses them has to be matched on the other.
    qam::tree_build_set_thresholds(b, node.remap_values, node.threshold,
                                   {qam::Value_Range{node.density_range.min, node.density_range.max},
                                    qam::Value_Range{node.temperature_range.min, node.temperature_range.max},
                                    qam::Value_Range{node.fuel_range.min, node.fuel_range.max},
                                    qam::Value_Range{node.flames_range.min, node.flames_range.max}});
    // read_back skips what the node does not export, so those buffers may still hold another
    // node's bytes; an empty span keeps them out of the build.
    const std::span<const uint8_t> scalar_mask = exports_scalar(node) ? area.mask : std::span<uint8_t>{};
    const std::span<const uint8_t> velocity_mask = node.export_velocity ? area.velocity_mask : std::span<uint8_t>{};
    // Enumerate, fill and insert depend on this order. When enumerating returns false the other
    // two are skipped, but the volume is still written, so the frame gets its file.
    if (qam::tree_build_enumerate(b, scalar_mask, velocity_mask, node.export_velocity, single)) {
        qam::tree_build_fill(session.tasks(), b);
        timings_lap(area.timings, "Tree Build - Fill");
        qam::tree_build_insert(b);
        timings_lap(area.timings, "Tree Build - Insert");
    }

    // The writer shares the volume; it stays here until the write has ended.
    area.write = qam::write_file(session.assets(), path, area.volume.get(), "VDB", 0, qam::CLONE_SHARE, {0x200000, 8});
    if (!area.write) {
        // Nothing will write this frame's file: the export must not count it.
        area.volume.reset();
        area.failure = fmt::format("Could not start writing {}.", qts::quoted(path));
        return false;
    }
    // Kept by id because the node may retire from `vdb_nodes` before its last write has ended.
    area.write_node = node.id;
    // The node's own counter moves on as soon as the write starts, while frames_written follows
    // only in finish_write: for the fifth frame the counter goes from 4 to 5 now, and 5 is
    // recorded once the file is complete.
    area.write_through = node.num_exported_frames + 1;
    ++node.num_exported_frames;
    return true;
}

}  // namespace pyrelith
