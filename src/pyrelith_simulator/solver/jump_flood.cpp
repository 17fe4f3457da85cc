/*
 * Turns the seeds of one slot into that slot's distance, velocity and mask textures through a
 * chain of compute passes. do_jfa_clear_masked reads the tile mask recorded by the slot's previous
 * flood, so it has to run before do_jump_flood records a new one. The flood steps pass the seed
 * field along the JFA chain; the last one builds the fields and a tile mask, which the reductions
 * and the mask growth then use. The seed field, the scratch mask and that tile mask are shared, so
 * slots go one after the other. do_combined_collision_mask works on Mip0_Adv, which is shared too.
 */
#include "pyrelith_simulator/solver/jump_flood.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

namespace pyrelith_simulator {

namespace {

using T = Texture_Name;

const Texture_Swap_Chain& chain(const Context& ctx, Texture_Name name) {
    return ctx.textures[static_cast<size_t>(name)];
}

std::array<uint32_t, 3> chain_size(const Context& ctx, Texture_Name name) {
    const auto& s = chain(ctx, name).size;
    return {static_cast<uint32_t>(s[0]), static_cast<uint32_t>(s[1]), static_cast<uint32_t>(s[2])};
}

// The offset from the chain's current texture to its texture number `index`
// (the per-slot chains keep one texture per slot).
int64_t offset_of_index(const Context& ctx, Texture_Name name, int64_t index) {
    // Bindings count from the current texture, so slot 3 with current index 1 gives 2, and slot 0
    // gives -1. A result goes stale once the chain is rotated.
    return index - chain(ctx, name).current_index;
}

// Converts before dividing, as 1 / 32 in integers would be 0 instead of 0.03125. Sizes must not be
// zero.
std::array<float, 3> reciprocal_divided(std::array<uint32_t, 3> n, uint32_t d) {
    return {static_cast<float>(d) / static_cast<float>(n[0]), static_cast<float>(d) / static_cast<float>(n[1]),
            static_cast<float>(d) / static_cast<float>(n[2])};
}

std::array<int32_t, 3> as_i32(std::array<uint32_t, 3> n) {
    return {static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]), static_cast<int32_t>(n[2])};
}

// The order matters: wide steps carry seeds far and each halving fills the gaps between them, with
// offsets adding up to 8 + 4 + 2 + 1 = 15 voxels per axis. Step 1 comes last because it also
// builds the fields.
constexpr std::array<int, 4> flood_steps{8, 4, 2, 1};

void run_step(Context& ctx, int step, int slot, float thickness_collision_voxels) {
    char label[16];
    // format_to_n writes no terminator and stops at the array's end, so the label's length is
    // taken from the returned end.
    auto end = fmt::format_to_n(label, sizeof label, "JFA {}", step).out;
    BEGIN_OPENGL_BLOCK(std::string_view(label, static_cast<size_t>(end - label)));
    const Simulation_Context& sim = ctx.sim_ctx;
    const Program_Type program = jump_flood_step_program(step);
    const auto n = chain_size(ctx, T::JFA);
    texture_bind_texture(ctx, T::JFA, 0, 0);
    texture_bind_texture(ctx, step == 8 ? T::Voxelization_8x8x8_Masked_Neighboring_Masks
                                        : T::Voxelization_16x16x16_Masked_Neighboring_Masks,
                         1, 0);
    set_uniform_i32x3(ctx, program, "size", as_i32(n));
    set_uniform_i32(ctx, program, "step_size", step);
    // The last step writes no seeds: its image units hold the slot's two field textures, Mip0_Adv
    // and the tile mask that do_jump_flood reduces afterwards.
    if (step == 1) {
        texture_bind_texture(ctx, T::Voxelization_Mask_R, 2, 0);
        texture_bind_texture(ctx, T::Voxelization_Mask_G, 3, 0);
        texture_bind_texture(ctx, T::Voxelization_Mask_B, 4, 0);
        texture_bind_texture(ctx, T::Voxelization_Mask_A, 5, 0);
        texture_bind_texture(ctx, T::Voxelization_Dist_Tri, 6, 0);
        // Binding buffer 0 would detach the binding point, so without a vertex buffer it is left
        // as it stands.
        if (sim.ssbo_transformed_vertices != 0) glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_transformed_vertices);
        texture_bind_image(ctx, animation_sdf_velocity_textures[static_cast<size_t>(slot)], 0, 0);
        texture_bind_image(ctx, animation_mask_textures[static_cast<size_t>(slot)], 1, 0);
        texture_bind_image(ctx, T::Mip0_Adv, 2, 0);
        texture_bind_image(ctx, T::Auxiliary_8x8x8_Mask, 3, 0);
        set_uniform_f32x3(ctx, program, "to_voxel_offset",
                          {sim.zero_position_in_units[0], sim.zero_position_in_units[1], sim.zero_position_in_units[2]});
        // Voxels per unit of length: a voxel size of 0.25 gives 4. The voxel size must not be
        // zero.
        set_uniform_f32(ctx, program, "to_voxel_scale", 1.0f / sim.voxel_size);
        set_uniform_f32(ctx, program, "thickness_collision", thickness_collision_voxels);
        // One invocation stands for 2x2x2 voxels, so an axis of 128 takes 64. The division drops a
        // remainder, so sizes are expected to be even.
        execute_compute(ctx, program, n[0] / 2, n[1] / 2, n[2] / 2, true);
    } else {
        // Seeds go to the next texture because neighbouring voxels are still being read from the
        // current one.
        texture_bind_image(ctx, T::JFA, 0, 1);
        // The block per invocation depends on the step's program: one voxel at 8, 2x2x1 at 4,
        // 2x2x2 at 2. A 128³ grid thus takes 128x128x128, 64x64x128 and 64x64x64 invocations;
        // changing a program's block means changing its count here.
        if (step == 8)
            execute_compute(ctx, program, n[0], n[1], n[2], true);
        else if (step == 4)
            execute_compute(ctx, program, n[0] / 2, n[1] / 2, n[2], true);
        else
            execute_compute(ctx, program, n[0] / 2, n[1] / 2, n[2] / 2, true);
    }
    // The next step reads what this one wrote.
    rotate_texture_chain(ctx, T::JFA);
}

}  // namespace

Program_Type jump_flood_step_program(int step) {
    // Dedicated programs for the steps of the schedule, the general one otherwise.
    switch (step) {
        // This program also builds the fields, so its caller must bind the field outputs as
        // run_step does.
        case 1: return Program_Type::JFA_1_And_Apply;
        case 2: return Program_Type::JFA_2;
        case 4: return Program_Type::JFA_4;
        case 8: return Program_Type::JFA_8;
        default: return Program_Type::JFA;
    }
}

// The dispatch spans the full grid, and the slot's recorded tile mask selects what is reset.
// `slot` indexes the texture tables unchecked.
void do_jfa_clear_masked(Context& ctx, int slot) {
    BEGIN_OPENGL_BLOCK("Clear JFA+Velocity/Distance");
    const auto program = Program_Type::JFA_Clear_Masked;
    texture_bind_texture(ctx, T::JFA_16x16x16_Clear_Mask_Previous, 0,
                         offset_of_index(ctx, T::JFA_16x16x16_Clear_Mask_Previous, slot));
    texture_bind_image(ctx, animation_sdf_velocity_textures[static_cast<size_t>(slot)], 0, 0);
    texture_bind_image(ctx, animation_mask_textures[static_cast<size_t>(slot)], 1, 0);
    texture_bind_image(ctx, T::JFA, 2, 0);
    const auto n = chain_size(ctx, T::JFA);
    execute_compute(ctx, program, n[0] / 2, n[1] / 2, n[2] / 2, false);
}

void do_jump_flood(Context& ctx, int slot, float thickness_collision_voxels) {
    for (int step : flood_steps) run_step(ctx, step, slot, thickness_collision_voxels);

    const auto n8 = chain_size(ctx, T::Auxiliary_8x8x8_Mask);
    // Computed once for both the recording and the scratch clear below; it stays valid because
    // this function does not rotate that chain.
    const int64_t clear_mask_offset = offset_of_index(ctx, T::JFA_16x16x16_Clear_Mask_Previous, slot);
    {
        BEGIN_OPENGL_BLOCK("Reduces");
        {
            BEGIN_OPENGL_BLOCK("Reduce JFA Mask");
            texture_bind_texture(ctx, T::Auxiliary_8x8x8_Mask, 0, 0);
            texture_bind_image(ctx, T::JFA_16x16x16_Clear_Mask_Previous, 0, clear_mask_offset);
            const auto n16 = chain_size(ctx, T::JFA_16x16x16_Clear_Mask_Previous);
            // One invocation per 16-voxel tile, each gathering 2x2x2 tiles of 8: an axis of 128
            // voxels has 16 small tiles and 8 large ones. This replaces the record
            // do_jfa_clear_masked used.
            execute_compute(ctx, Program_Type::Reduce_Tile_Mask_2, n16[0], n16[1], n16[2], true);
        }
        {
            BEGIN_OPENGL_BLOCK("Reduce 2");
            BEGIN_OPENGL_BLOCK("Dilate JFA Mask 3x3x3");
            const auto program = Program_Type::Dilate_Mask_3x3x3;
            texture_bind_texture(ctx, T::Auxiliary_8x8x8_Mask, 0, 0);
            // The dilated mask goes to the next texture and the chain is not rotated, so the
            // expansion below reads it at offset 1.
            texture_bind_image(ctx, T::Auxiliary_8x8x8_Mask, 0, 1);
            set_uniform_f32x3(ctx, program, "isize", reciprocal_divided(n8, 1));
            execute_compute(ctx, program, n8[0], n8[1], n8[2], true);
        }
    }
    const Texture_Name masks = animation_mask_textures[static_cast<size_t>(slot)];
    {
        BEGIN_OPENGL_BLOCK("Mask Expand");
        const auto program = Program_Type::Voxelization_Mask_Expand;
        const auto n = chain_size(ctx, masks);
        texture_bind_texture(ctx, masks, 0, 0);
        texture_bind_texture(ctx, T::Auxiliary_8x8x8_Mask, 1, 1);
        // Growth looks at neighbouring voxels, so it cannot overwrite its own input and goes
        // through the scratch texture.
        texture_bind_image(ctx, T::Animation_Mask, 0, 0);
        // The reciprocal is that of the 8-voxel tile mask, while "size" below counts the texels of
        // the slot's mask texture.
        set_uniform_f32x3(ctx, program, "isize", reciprocal_divided(n8, 1));
        set_uniform_i32x3(ctx, program, "size", as_i32(n));
        execute_compute(ctx, program, n[0] / 2, n[1] / 2, n[2] / 2, true);
    }
    // The slot keeps the grown masks; the scratch texture takes the ungrown.
    swap_texture_chain_handles(&ctx.textures[static_cast<size_t>(masks)],
                               &ctx.textures[static_cast<size_t>(T::Animation_Mask)], 0);
    {
        // The scratch mask texture and the seed field are shared by all
        // slots, and the masked passes only write near this slot's surface:
        // whatever this slot left in them would otherwise show up as ghost
        // seeds and masks in the next slot, or in this slot's next frame
        // where the model has moved away. Both are reset in the octants this
        // slot's flood reached, which hold everything it wrote there.
        BEGIN_OPENGL_BLOCK("Clear Shared Scratch");
        texture_bind_texture(ctx, T::JFA_16x16x16_Clear_Mask_Previous, 0, clear_mask_offset);
        const auto n16 = chain_size(ctx, T::JFA_16x16x16_Clear_Mask_Previous);
        set_uniform_f32x4(ctx, Program_Type::Init_Float_Masked8, "init_value", {0, 0, 0, 0});
        texture_bind_image(ctx, T::Animation_Mask, 0, 0);
        // Eight invocations per 16-voxel tile and axis, each standing for 2x2x2 voxels: 8 tiles
        // give 64 invocations for 128 voxels.
        execute_compute(ctx, Program_Type::Init_Float_Masked8, n16[0] * 8, n16[1] * 8, n16[2] * 8, false);
        set_uniform_u32x4(ctx, Program_Type::Init_UInt_Masked8, {0, 0, 0, 0});
        texture_bind_image(ctx, T::JFA, 0, 0);
        execute_compute(ctx, Program_Type::Init_UInt_Masked8, n16[0] * 8, n16[1] * 8, n16[2] * 8, true);
    }
}

// Has to wait until the last slot's flood, since step 1 of each slot binds the same Mip0_Adv as an
// output.
void do_combined_collision_mask(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Collision Mask Reduce");
    BEGIN_OPENGL_BLOCK("Dilate 3x3x3 Reduce 2x2x2 4x4x4 8x8x8");
    const auto program = Program_Type::Dilate_3x3x3_Reduce_4x4x4;
    const auto n = chain_size(ctx, T::Mip0_Adv);  // N / 2
    // One invocation per output cell of 4 voxels: with N = 128, Mip0_Adv is 64 wide and 32 cells
    // are dispatched per axis.
    const std::array<uint32_t, 3> cells{n[0] / 2, n[1] / 2, n[2] / 2};
    texture_bind_texture(ctx, T::Mip0_Adv, 0, 0);
    texture_bind_image(ctx, T::JFA_8x8x8_Combined_Collision_Mask, 0, 0);
    set_uniform_f32x3(ctx, program, "isize", reciprocal_divided(cells, 1));
    execute_compute(ctx, program, cells[0], cells[1], cells[2], true);
}

}  // namespace pyrelith_simulator
