/*
 * Turns the triangles of each participating model slot into that slot's distance and mask
 * textures, then merges the slots into one combined collision mask. A slot goes through clearing,
 * rasterization into images, tile bookkeeping and a jump flood, in that order. The raster scratch
 * textures are shared, so slots run one after another, and the tile mask left by one raster pass
 * tells the next which tiles to clear. `old_size` persists between calls and decides between a
 * full clear and a masked one.
 */
#include "pyrelith_simulator/solver/voxelization.hpp"

#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/solver/jump_flood.hpp"
#include "qts/log.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <cmath>

namespace pyrelith_simulator {

namespace {

using T = Texture_Name;

// Size of the per-slot distance texture at the last full clear; one value
// for all slots.
std::array<int32_t, 3> old_size{};

const Texture_Swap_Chain& chain(const Context& ctx, Texture_Name name) {
    return ctx.textures[static_cast<size_t>(name)];
}

std::array<uint32_t, 3> chain_size(const Context& ctx, Texture_Name name) {
    const auto& s = chain(ctx, name).size;
    return {static_cast<uint32_t>(s[0]), static_cast<uint32_t>(s[1]), static_cast<uint32_t>(s[2])};
}

// The raster pass updates these images with atomic maxima, which need read
// access as well as write access.
void bind_image_read_write(Context& ctx, Texture_Name name, uint32_t unit) {
    const Texture_Swap_Chain& c = chain(ctx, name);
    glBindImageTexture(unit, static_cast<GLuint>(c.current_handle), 0, GL_TRUE, 0, GL_READ_WRITE,
                       internal_texture_format_table[static_cast<size_t>(c.internal)].gl);
    // This binding bypasses texture_bind_image, so the handle recorded for the unit is set to 0,
    // which no texture has. Otherwise the record could claim a binding that is no longer there.
    ctx.current_image_unit_handle[unit] = 0;
}

// Zero into a chain's texture, by the program of its format family.
void init_zero(Context& ctx, Texture_Name name, int64_t offset) {
    const Texture_Swap_Chain& c = chain(ctx, name);
    // Unsigned integer images need a shader that stores unsigned values, hence a separate program
    // for these two formats.
    const bool integer = c.internal == Internal_Texture_Format::R8UI || c.internal == Internal_Texture_Format::R32UI;
    const Program_Type program = integer ? Program_Type::Init_UInt : Program_Type::Init;
    if (integer)
        set_uniform_u32x4(ctx, program, {0, 0, 0, 0});
    else
        set_uniform_f32x4(ctx, program, "init_value", {0, 0, 0, 0});
    texture_bind_image(ctx, name, 0, offset);
    const auto n = chain_size(ctx, name);
    // Passes false, unlike init_float: callers clear several textures in a row and then issue a
    // single glMemoryBarrier for the group. A new caller has to do the same before anything reads
    // the texture.
    execute_compute(ctx, program, n[0], n[1], n[2], false);
}

void init_float(Context& ctx, Texture_Name name, std::array<float, 4> value) {
    set_uniform_f32x4(ctx, Program_Type::Init, "init_value", value);
    texture_bind_image(ctx, name, 0, 0);
    const auto n = chain_size(ctx, name);
    execute_compute(ctx, Program_Type::Init, n[0], n[1], n[2], true);
}

void bind_raster_target(Context& ctx, std::array<int32_t, 3> n) {
    // Three viewports lie side by side, one per projection axis, and the height fits the tallest.
    // A grid of 64 x 32 x 48 gives a target of 160 x 48: the y-z view at x 128 to 160, the x-z
    // view at 64 to 128 and the x-y view at 0 to 64. The viewport index is the axis looked along,
    // as in voxelization_dominant_axis.
    const int32_t width = 2 * n[0] + n[1];
    const int32_t height = std::max(n[1], n[2]);
    texture_change_size(ctx, T::Voxelization_Multi_Viewport, width, height, 0);
    // Created on first use and then kept in the context; only its colour attachment is set again
    // for each slot.
    if (!ctx.voxelization_multiview_framebuffer) ctx.voxelization_multiview_framebuffer = make_voxelization_framebuffer();
    const GLuint fb = ctx.voxelization_multiview_framebuffer->handle;
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0,
                              static_cast<GLuint>(chain(ctx, T::Voxelization_Multi_Viewport).current_handle), 0);
    const GLenum status = glCheckNamedFramebufferStatus(fb, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) qts::log_error("Failed to bind framebuffer: {}", status);

    // One pixel of each viewport is one voxel column of its plane.
    glViewportIndexedf(0, static_cast<float>(2 * n[0]), 0, static_cast<float>(n[1]), static_cast<float>(n[2]));
    glViewportIndexedf(1, static_cast<float>(n[0]), 0, static_cast<float>(n[0]), static_cast<float>(n[2]));
    glViewportIndexedf(2, 0, 0, static_cast<float>(n[0]), static_cast<float>(n[1]));
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    // Every triangle has to reach the image writes, whichever way it faces and whatever lies in
    // front of it, so neither depth nor facing may discard it.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
}

void clear_previous_fields(Context& ctx, int slot) {
    const Texture_Name d = animation_sdf_velocity_textures[static_cast<size_t>(slot)];
    const Texture_Name m = animation_mask_textures[static_cast<size_t>(slot)];
    const auto size = chain(ctx, d).size;
    if (size != old_size) {
        BEGIN_OPENGL_BLOCK("Clear JFA");
        // An empty field is not all zero: the fourth component starts at the band width, so that
        // untouched voxels do not read as lying at distance 0.
        init_float(ctx, d, {0, 0, 0, jump_flood_band});
        init_float(ctx, m, {0, 0, 0, 0});
        // The seed field and the scratch masks start empty on a new grid too;
        // their incremental clears only know what was written at this size.
        init_zero(ctx, T::JFA, 0);
        init_zero(ctx, T::Animation_Mask, 0);
        glMemoryBarrier(dispatch_barrier_bits);
        old_size = size;
    } else {
        // At an unchanged size only the masked clear is needed. It comes before
        // clear_raster_scratch, which zeroes this slot's JFA_16x16x16_Clear_Mask_Previous.
        do_jfa_clear_masked(ctx, slot);
    }
}

void clear_raster_scratch(Context& ctx, int slot) {
    {
        BEGIN_OPENGL_BLOCK("Clear Voxelization");
        const auto program = Program_Type::Init_UInt_Masked8;
        // The mask still describes the tiles of the previous raster pass, as tile_bookkeeping left
        // it. It has to be read here before the second block zeroes it, or the old atomic maxima
        // would survive into the new raster.
        texture_bind_texture(ctx, T::Voxelization_16x16x16_Clear_Mask, 0, 0);
        set_uniform_u32x4(ctx, program, {0, 0, 0, 0});
        for (Texture_Name name : {T::Voxelization_Mask_R, T::Voxelization_Mask_G, T::Voxelization_Mask_B,
                                  T::Voxelization_Mask_A, T::Voxelization_Dist_Tri}) {
            texture_bind_image(ctx, name, 0, 0);
            const auto n = chain_size(ctx, name);
            // Half the size per axis: one invocation stands for a block of 2 x 2 x 2 texels, so a
            // 64 x 64 x 32 image takes 32 x 32 x 16 invocations.
            execute_compute(ctx, program, n[0] / 2, n[1] / 2, n[2] / 2, false);
        }
        glMemoryBarrier(dispatch_barrier_bits);
    }
    {
        BEGIN_OPENGL_BLOCK("Clear Voxelization 2");
        init_zero(ctx, T::Auxiliary_8x8x8_Mask, 0);
        init_zero(ctx, T::Voxelization_16x16x16_Clear_Mask, 0);
        // Offsets count from the chain's current texture, so subtracting current_index addresses
        // the slot's own texture: with current_index 1 and slot 3 the offset is 2, and 1 + 2 = 3.
        init_zero(ctx, T::JFA_16x16x16_Clear_Mask_Previous,
                  slot - chain(ctx, T::JFA_16x16x16_Clear_Mask_Previous).current_index);
        glMemoryBarrier(dispatch_barrier_bits);
    }
}

void rasterize(Context& ctx, int64_t triangles, int64_t first_triangle) {
    BEGIN_OPENGL_BLOCK("Voxelize");
    const Simulation_Context& sim = ctx.sim_ctx;
    const auto program = Program_Type::Voxelization_Multi_Viewport;
    use_program(ctx, program);
    // Clears the colour of the framebuffer that bind_raster_target left bound, so that call must
    // come first.
    glClear(GL_COLOR_BUFFER_BIT);
    set_uniform_i32(ctx, program, "triangle_offset", static_cast<int32_t>(first_triangle));
    texture_bind_image(ctx, T::JFA, 0, 0);
    // These five images collect atomic maxima from overlapping triangles, which is why
    // clear_raster_scratch must have zeroed them: a leftover larger value would win over a new
    // one.
    bind_image_read_write(ctx, T::Voxelization_Mask_R, 1);
    bind_image_read_write(ctx, T::Voxelization_Mask_G, 2);
    bind_image_read_write(ctx, T::Voxelization_Mask_B, 3);
    bind_image_read_write(ctx, T::Voxelization_Mask_A, 4);
    bind_image_read_write(ctx, T::Voxelization_Dist_Tri, 5);
    texture_bind_image(ctx, T::Auxiliary_8x8x8_Mask, 6, 0);
    // glBindBufferRange rejects a size of 0, so without a known size the whole buffer is bound
    // instead.
    if (sim.ssbo_transformed_vertices_size > 0)
        glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_transformed_vertices, 0,
                          static_cast<GLsizeiptr>(sim.ssbo_transformed_vertices_size));
    else
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_transformed_vertices);
    // A core profile refuses to draw without a vertex array object, even though no vertex
    // attributes are set up here.
    if (ctx.vao == 0) glCreateVertexArrays(1, &ctx.vao);
    glBindVertexArray(ctx.vao);
    // One instance of three vertices per triangle; with `triangle_offset` added, the instance
    // number locates the triangle in the shared vertex buffer.
    glDrawArraysInstanced(GL_TRIANGLES, 0, 3, static_cast<GLsizei>(triangles));
    glMemoryBarrier(dispatch_barrier_bits);
}

// The 27-bit neighbourhood masks of a tile occupancy. The octant masks are
// unsigned, so they are read on the program's unsigned sampler unit.
void mask_neighbours(Context& ctx, std::string_view label, Texture_Name source, Texture_Name target) {
    BEGIN_OPENGL_BLOCK(label);
    const auto program = Program_Type::Mask_Neighbors_To_U32;
    const bool integer = chain(ctx, source).internal == Internal_Texture_Format::R8UI;
    const auto n = chain_size(ctx, target);
    set_uniform_i32x3_from_u32x3(ctx, program, n);
    set_uniform_bool(ctx, program, "integer_source", integer);
    texture_bind_texture(ctx, source, integer ? 1 : 0, 0);
    texture_bind_image(ctx, target, 0, 0);
    execute_compute(ctx, program, n[0], n[1], n[2], true);
}

// Derives the tile masks from the 8-voxel occupancy the raster pass wrote. The 16-voxel mask comes
// first because its neighbour masks are built from it, and the occupancy is zeroed only after both
// of its readers have run. The 16-voxel mask itself is kept for the next slot's
// clear_raster_scratch.
void tile_bookkeeping(Context& ctx) {
    {
        BEGIN_OPENGL_BLOCK("Reduce Tile Mask 8 -> 16");
        texture_bind_texture(ctx, T::Auxiliary_8x8x8_Mask, 0, 0);
        texture_bind_image(ctx, T::Voxelization_16x16x16_Clear_Mask, 0, 0);
        const auto n = chain_size(ctx, T::Voxelization_16x16x16_Clear_Mask);
        execute_compute(ctx, Program_Type::Reduce_Tile_Mask, n[0], n[1], n[2], true);
    }
    mask_neighbours(ctx, "Mask Neighbors To U32 8", T::Auxiliary_8x8x8_Mask,
                    T::Voxelization_8x8x8_Masked_Neighboring_Masks);
    mask_neighbours(ctx, "Mask Neighbors To U32 16", T::Voxelization_16x16x16_Clear_Mask,
                    T::Voxelization_16x16x16_Masked_Neighboring_Masks);
    {
        BEGIN_OPENGL_BLOCK("Clear Voxelization Tile Mask 8x8x8");
        init_zero(ctx, T::Auxiliary_8x8x8_Mask, 0);
        glMemoryBarrier(dispatch_barrier_bits);
    }
}

void voxelize_slot(Context& ctx, int slot, const Voxel_Model_Slot& model) {
    BEGIN_OPENGL_BLOCK("Voxelize");
    const Simulation_Context& sim = ctx.sim_ctx;
    const std::array<int32_t, 3> n{static_cast<int32_t>(sim.num_voxels[0]), static_cast<int32_t>(sim.num_voxels[1]),
                                   static_cast<int32_t>(sim.num_voxels[2])};
    bind_raster_target(ctx, n);
    const auto raster = Program_Type::Voxelization_Multi_Viewport;
    set_uniform_f32x3(ctx, raster, "to_voxel_offset",
                      {sim.zero_position_in_units[0], sim.zero_position_in_units[1], sim.zero_position_in_units[2]});
    set_uniform_i32x3(ctx, raster, "num_voxels", n);
    set_uniform_f32(ctx, raster, "to_voxel_scale", 1.0f / sim.voxel_size);

    // Fewer than three vertices (an empty frame, a model with no frames) is
    // no triangle: nothing to draw and nothing to flood.
    const int64_t triangles = model.vertices_transformed / 3;
    // Offsets and counts are in vertices, the draw works in triangles: 300 vertices at offset 900
    // are 100 triangles starting at triangle 300.
    const int64_t first_triangle = model.transformed_vertices_offset / 3;
    if (model.vertices_transformed < 3 || triangles <= 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    clear_previous_fields(ctx, slot);
    clear_raster_scratch(ctx, slot);
    rasterize(ctx, triangles, first_triangle);
    tile_bookkeeping(ctx);
    // The thickness is in world units and the flood works in voxels: 0.2 at a voxel size of 0.05
    // becomes 4.
    do_jump_flood(ctx, slot, model.thickness_collision / sim.voxel_size);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

std::array<Voxel_Model_Slot, max_models> voxel_model_slots(const Simulation_Context& sim) {
    std::array<Voxel_Model_Slot, max_models> out{};
    for (size_t k = 0; k < out.size(); ++k) {
        const Model* m = sim.models[k];
        // Skipped slots keep their value-initialized entry, and the others stay at their model's
        // index, which also selects the slot's textures.
        if (m == nullptr || !m->uploaded) continue;
        out[k] = {true, m->vertices_transformed, m->transformed_vertices_offset, m->thickness_collision};
    }
    return out;
}

void do_voxelize_models(Context& ctx) { do_voxelize_model_slots(ctx, voxel_model_slots(ctx.sim_ctx)); }

void do_voxelize_model_slots(Context& ctx, const std::array<Voxel_Model_Slot, max_models>& slots) {
    BEGIN_OPENGL_BLOCK("Mesh Voxelization");
    {
        BEGIN_OPENGL_BLOCK("Initial Voxelization Masks");
        // Cleared once for the whole call and not per slot.
        init_zero(ctx, T::Mip0_Adv, 0);
        init_zero(ctx, T::JFA_8x8x8_Combined_Collision_Mask, 0);
        glMemoryBarrier(dispatch_barrier_bits);
    }
    for (int slot = 0; slot < max_models; ++slot)
        if (slots[static_cast<size_t>(slot)].takes_part) voxelize_slot(ctx, slot, slots[static_cast<size_t>(slot)]);
    // Runs once after the last slot, and also when no slot takes part.
    do_combined_collision_mask(ctx);
}

// A size of zero matches no real texture, so the next slot voxelized gets the full clear. This is
// needed when textures are recreated at the same size, which the size comparison alone cannot
// notice.
void reset_voxelization_state() { old_size = {}; }

// Only magnitudes count, so {-3, 2, 1} gives 0. The strict comparisons send ties to the later
// axis: {1, 1, 0} gives 1, {1, 0, 1} gives 2, and a zero normal gives 2.
int voxelization_dominant_axis(const std::array<float, 3>& n) {
    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    if (ax > ay && ax > az) return 0;
    if (ay > az) return 1;
    return 2;
}

}  // namespace pyrelith_simulator
