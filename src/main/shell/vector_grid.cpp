/*
 * Turns the active node into settings for a grid of preview arrows, has the GPU fill a storage
 * buffer with them and reduces that buffer to its largest magnitude. `vector_grid_setup` has to
 * run first, because it leaves the type, axis, density and id in the simulation context, where
 * `fill_vector_grid` reads them. The fill uploads the previewed force's record when there is one,
 * dispatches the compute program and ends with `reduce_vector_grid`. The maximum itself stays in
 * the GPU buffer; the context only learns its position, `vector_grid_max_index`.
 */
#include "main/shell/vector_grid.hpp"

#include "nodes/node_forces.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "pyrelith_simulator/setup/setup_forces.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace pyrelith {

namespace ps = pyrelith_simulator;

namespace {

constexpr double max_arrows = 250'000;
constexpr uint64_t fnv_offset = 0xcbf29ce484222325ull;
constexpr uint64_t fnv_prime = 0x100000001b3ull;

// Multiplies before the XOR, which is the FNV-1 order; FNV-1a does it the other way round and
// gives different hashes. The running hash is a parameter so that several pieces can be chained,
// starting from `fnv_offset`. A piece of size 0 returns the hash unchanged.
uint64_t fnv1(uint64_t hash, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash * fnv_prime) ^ p[i];
    return hash;
}

// The preview's code of a node type, -1 when the type has no preview.
int64_t preview_type(const graph::Node* n, bool& pass_id) {
    // The flag covers the group of tests that follows it, so the position of a test matters: a
    // type moved below the second assignment would keep `vector_grid_id` at -1 in
    // `vector_grid_setup`.
    pass_id = true;
    if (graph::node_is<nodes::Node_Force_Noise>(n)) return 1;
    if (graph::node_is<nodes::Node_Force_Point>(n)) return 3;
    if (graph::node_is<nodes::Node_Force_Line>(n)) return 4;
    if (graph::node_is<nodes::Node_Force_Toroidal>(n)) return 5;
    if (graph::node_is<nodes::Node_Force_Vorticles>(n)) return 6;
    pass_id = false;
    if (graph::node_is<nodes::Node_Force_Vector_Field>(n)) return 0;
    if (graph::node_is<nodes::Node_Simulation>(n)) return 2;
    return -1;
}

// Works on any node type that has the `visual_*` members, so the forces and the simulation node
// share one path. The limit comes last because it needs the density, mode and axis stored just
// before, along with the voxel counts and voxel size already in the context.
template <class T>
void take_settings(ps::Simulation_Context& s, const T& n) {
    s.vector_grid_do = n.on && !n.disabled;
    s.vector_grid_density = static_cast<float>(n.visual_density);
    s.vector_grid_mode = static_cast<int>(n.visual_mode) != 0 ? 1 : 0;
    switch (n.visual_axis) {
        case nodes::Vector_Grid_Vis_Axis::Z: s.vector_grid_axis = 2, s.vector_grid_offset = float(n.visual_offset_z); break;
        case nodes::Vector_Grid_Vis_Axis::Y: s.vector_grid_axis = 1, s.vector_grid_offset = float(n.visual_offset_y); break;
        case nodes::Vector_Grid_Vis_Axis::X: s.vector_grid_axis = 0, s.vector_grid_offset = float(n.visual_offset_x); break;
        // Any other value keeps the axis and offset from an earlier call, as `vector_grid_setup`
        // does not reset them.
        default: break;
    }
    if (n.visual_limit) {
        const int64_t voxels[3] = {s.num_voxels[0], s.num_voxels[1], s.num_voxels[2]};
        s.vector_grid_density = limited_vector_grid_density(s.vector_grid_density, s.vector_grid_mode,
                                                            s.vector_grid_axis, voxels, s.voxel_size);
    }
}

void advance_render_chain(ps::Context& sim) {
    ps::Texture_Swap_Chain& c = sim.textures[static_cast<size_t>(ps::Texture_Name::Render)];
    if (c.handle_storage_variant.index() == 0) return;  // no textures (headless tests)
    const int64_t length = static_cast<int64_t>(ps::chain_handles(c).size());
    // The index wraps at the end of the chain. The cached handle has to be refreshed with it, or
    // it would still name the texture of the old index.
    c.current_index = (c.current_index + 1) % length;
    c.current_handle = ps::chain_handle_at(c, 0);
}

}  // namespace

float limited_vector_grid_density(float density, int64_t mode, int64_t axis, const int64_t num_voxels[3],
                                  double voxel_size) {
    const float spacing = 1.0f / density;
    double n[3];
    // Arrows along each axis, rounded up so that a partly covered step still counts. A density of
    // 0 makes the spacing infinite and the counts 0, so the density comes back unchanged.
    for (int i = 0; i < 3; ++i)
        n[i] = static_cast<int32_t>(std::ceil(double(num_voxels[i]) * voxel_size / double(spacing)));
    float count;
    double exponent;
    if (mode == 0) {
        count = static_cast<float>(n[0] * n[1] * n[2]);
        exponent = 1.0 / 3.0;
    } else {
        count = static_cast<float>(axis == 2 ? n[0] * n[1] : axis == 1 ? n[0] * n[2] : n[1] * n[2]);
        exponent = 1.0 / 2.0;
    }
    // The count grows with the cube of the density in a box and with its square in a plane, hence
    // the two roots. A box of 100 x 100 x 100 arrows holds 1,000,000, so the density is multiplied
    // by the cube root of 0.25, about 0.63; that gives 63 per axis, or 250,047 arrows. Rounding up
    // can therefore end slightly above the limit. A plane of 1000 x 1000 gets the factor 0.5 and
    // ends at 250,000.
    if (count > max_arrows) density = static_cast<float>(density * std::pow(max_arrows / count, exponent));
    return density;
}

void vector_grid_setup(ps::Context& sim, graph::Node* active) {
    ps::Simulation_Context& s = sim.sim_ctx;
    s.vector_grid_do = false;
    s.vector_grid_density = std::bit_cast<float>(0x3f2aaaabu);
    s.vector_grid_id = -1;
    // The handle is taken between two advances, so it names the texture after the current one. In
    // a chain of two the second advance returns to the starting texture. This happens before the
    // early return below, so the handle is also set when the node has no preview.
    advance_render_chain(sim);
    const ps::Texture_Swap_Chain& render = sim.textures[static_cast<size_t>(ps::Texture_Name::Render)];
    s.vector_grid_render_handle = static_cast<uint32_t>(render.current_handle);
    advance_render_chain(sim);

    bool pass_id = false;
    const int64_t type = preview_type(active, pass_id);
    // The resets above have already run, so a node without a preview leaves `vector_grid_do`
    // false. The type, mode, axis and offset keep their earlier values.
    if (type < 0) return;
    s.vector_grid_type = type;
    if (pass_id) s.vector_grid_id = static_cast<int64_t>(active->id);
    if (auto* n = graph::node_cast<nodes::Node_Force_Noise>(active)) take_settings(s, *n);
    else if (auto* p = graph::node_cast<nodes::Node_Force_Point>(active)) take_settings(s, *p);
    else if (auto* l = graph::node_cast<nodes::Node_Force_Line>(active)) take_settings(s, *l);
    else if (auto* t = graph::node_cast<nodes::Node_Force_Toroidal>(active)) take_settings(s, *t);
    else if (auto* v = graph::node_cast<nodes::Node_Force_Vorticles>(active)) take_settings(s, *v);
    else if (auto* m = graph::node_cast<nodes::Node_Simulation>(active)) take_settings(s, *m);
    else if (auto* f = graph::node_cast<nodes::Node_Force_Vector_Field>(active)) {
        take_settings(s, *f);
        // The field's content hash stands for its records: the raw bytes of
        // the node would hash heap addresses, not the vectors.
        uint64_t h = fnv1(fnv_offset, &f->vectors_hash, sizeof f->vectors_hash);
        const uint64_t count = f->vectors.size();
        h = fnv1(h, &count, sizeof count);
        // Scanning all vectors is skipped while the hash equals the one stored last. The context
        // holds a single hash, so switching to a field with different content scans again.
        if (h != s.vector_grid_hash) {
            s.vector_grid_hash = h;
            f->max_magnitude = 0;
            for (const nodes::Field_Vector& v : f->vectors) {
                // The length covers all four components. A NaN length does not change the maximum,
                // because `std::max` keeps its first argument when the comparison is false.
                const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
                f->max_magnitude = std::max(f->max_magnitude, double(len));
            }
        }
    }
}

void vector_grid_reduction_passes(int64_t n, std::vector<Vector_Grid_Pass>& out) {
    out.clear();
    int64_t q = std::max<int64_t>(1, n / 4);
    // For n = 16 the arrows are elements 0 to 7. The first pass writes 4 maxima at 8 to 11, the
    // next 2 at 12 and 13, and the last one writes the result at 14.
    out.push_back({0, n / 2, q, n / 2, true});
    // Below 8 elements there are at most 3 arrows, which the single invocation covers by its extra
    // third read.
    if (n < 8) return;
    for (;;) {
        const Vector_Grid_Pass& last = out.back();
        // Copied before `push_back`, which may reallocate the vector and invalidate `last`. Each
        // pass reads the block the previous one wrote and writes directly behind it, so the two
        // ranges do not overlap.
        const int64_t read = last.write_offset;
        const int64_t next = std::max<int64_t>(1, q / 2);
        out.push_back({read, read + q, next, q, false});
        if (q < 4) return;
        q = next;
    }
}

void fill_vector_grid(ps::Context& ctx, const nodes::Node_Simulation* simulation, const graph::Node* active) {
    using T = ps::Texture_Name;
    constexpr ps::Program_Type fill = ps::Program_Type::Fill_Vector_Grid;
    ps::Simulation_Context& s = ctx.sim_ctx;
    BEGIN_OPENGL_BLOCK("Sim: Fill Vector Grid");
    const T textures[] = {T::Vector_Field,        T::Animation_SDF_Velocity0, T::Animation_SDF_Velocity1,
                          T::Animation_SDF_Velocity2, T::Animation_SDF_Velocity3, T::Animation_Mask0,
                          T::Animation_Mask1,     T::Animation_Mask2,         T::Animation_Mask3,
                          T::Velocity,            T::Advection};
    // The position in the array is the texture unit, so reordering the names would feed the
    // shader's samplers the wrong textures.
    for (uint32_t unit = 0; unit < std::size(textures); ++unit) ps::texture_bind_texture(ctx, textures[unit], unit, 0);
    ps::use_program(ctx, fill);
    ps::do_update_uniforms_advect(ctx, fill, s.advection_uniforms);

    // The previewed force's own record, first in the forces buffer; the
    // solver uploads its list again before it next reads it.
    ps::Force record{};
    const bool has_record = simulation && active && ps::force_record(*simulation, *active, record);
    if (has_record) {
        record.pos = ps::to_voxel_units(record.pos, *simulation);
        // Without shapes the record cannot refer to the solver's mask shapes, so the arrows show
        // the force unmasked.
        record.start_shapes = record.num_shapes = 0;
        ps::upload_storage_records(2, s.ssbo_forces, &record, 1, sizeof record);
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.ssbo_vector_grid);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.ssbo_distance_fields);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s.ssbo_forces);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.ssbo_vorticles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.ssbo_particles);

    // Mode 1 scales only the value sent to the shader; the density in the context stays as
    // `take_settings` left it.
    const float density = s.vector_grid_density * (s.vector_grid_mode == 1 ? 3.75f : 1.0f);
    const ps::Texture_Swap_Chain& advection = ctx.textures[static_cast<size_t>(T::Advection)];
    ps::set_uniform_f32(ctx, fill, "time_in_seconds", static_cast<float>(s.simulation_time));
    ps::set_uniform_f32(ctx, fill, "density", density);
    ps::set_uniform_f32(ctx, fill, "voxel_size", s.voxel_size);
    ps::set_uniform_i32(ctx, fill, "mode", static_cast<int32_t>(s.vector_grid_mode));
    ps::set_uniform_i32(ctx, fill, "simulation_mode", static_cast<int32_t>(s.simulation_mode));
    ps::set_uniform_f32(ctx, fill, "offset", s.vector_grid_offset);
    ps::set_uniform_i32(ctx, fill, "axis", static_cast<int32_t>(s.vector_grid_axis));
    // Types 2 and 6 go through without a force record. Any other type needs one, and without it
    // the shader gets -1 instead of evaluating a record that was not uploaded for this node.
    ps::set_uniform_i32(ctx, fill, "force_type", has_record || s.vector_grid_type == 2 || s.vector_grid_type == 6
                                                     ? static_cast<int32_t>(s.vector_grid_type)
                                                     : -1);
    ps::set_uniform_i32(ctx, fill, "node_id", static_cast<int32_t>(s.vector_grid_id));
    ps::set_uniform_i32(ctx, fill, "vorticles_count", s.vorticles_count);
    ps::set_uniform_f32(ctx, fill, "vorticles_ramp", s.vorticles_ramp);
    ps::set_uniform_i32x3(ctx, fill, "volume_size", advection.size);
    ps::set_uniform_i32x3(ctx, fill, "grid_size", {s.vector_grid_size[0], s.vector_grid_size[1], s.vector_grid_size[2]});
    ps::execute_compute(ctx, fill, static_cast<uint32_t>(s.ssbo_vector_grid_size), 1, 1, true);
    reduce_vector_grid(ctx);
}

void reduce_vector_grid(ps::Context& ctx) {
    constexpr ps::Program_Type max = ps::Program_Type::Max_Vector_Grid;
    ps::Simulation_Context& s = ctx.sim_ctx;
    const int64_t n = s.ssbo_vector_grid_size;
    // Reused by every frame's reduction.
    static thread_local std::vector<Vector_Grid_Pass> passes;
    vector_grid_reduction_passes(n, passes);
    ps::use_program(ctx, max);
    // The order is essential, as each pass after the first reads the maxima written by the one
    // before it.
    for (const Vector_Grid_Pass& p : passes) {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.ssbo_vector_grid);
        ps::set_uniform_i32(ctx, max, "read_offset", static_cast<int32_t>(p.read_offset));
        ps::set_uniform_i32(ctx, max, "write_offset", static_cast<int32_t>(p.write_offset));
        ps::set_uniform_i32(ctx, max, "count", static_cast<int32_t>(p.count));
        ps::set_uniform_i32(ctx, max, "read_count", static_cast<int32_t>(p.read_count));
        ps::set_uniform_bool(ctx, max, "first", p.first);
        ps::execute_compute(ctx, max, static_cast<uint32_t>(p.count), 1, 1, true);
    }
    // `back()` is valid for any size, because `vector_grid_reduction_passes` pushes at least one
    // pass.
    s.vector_grid_max_index = passes.back().write_offset;
}

}  // namespace pyrelith
