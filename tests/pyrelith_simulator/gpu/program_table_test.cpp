/*
 * Checks the table that maps each program type to its shader files and compile-time constants. The
 * first test applies rules to the whole table and pins its totals, the next compares chosen
 * entries with literal values, and the tier test builds program names from stems and suffixes and
 * finds them with by_name(). The last test turns table entries into live records with
 * make_program(). Everything here reads constant data; nothing is compiled or dispatched.
 */
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/shader_programs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pyrelith_simulator {
namespace {
namespace program_table_test {

// The enumerator's number is the row index, so table rows and enumerators must stay in the same
// order. There is no range check: the argument has to be a real program type.
const Program_Template& entry(Program_Type t) { return default_program_mapping[static_cast<size_t>(t)]; }

TEST(ProgramTable, KindsAndDistinctSources) {
    int compute = 0, raster = 0;
    // A set, because many program types build from one source with different constants; each path
    // counts once.
    std::set<std::string_view> files;
    for (size_t i = 0; i < program_type_count; ++i) {
        const auto& e = default_program_mapping[i];
        if (e.kind == Program_Kind::Compute) ++compute;
        if (e.kind == Program_Kind::Raster) {
            ++raster;
            // Raster programs take no constants; only they add a fragment file to the set.
            EXPECT_EQ(e.consts_cnt, 0) << program_type_name(static_cast<Program_Type>(i));
            files.insert(e.filename_fragment);
        }
        if (e.kind != Program_Kind::None) {
            // The same field holds the compute file or the vertex file, depending on the kind.
            // Entries of kind None are skipped, as they have no source to check.
            EXPECT_TRUE(e.filename_compute_or_vertex.starts_with("shaders/"));
            files.insert(e.filename_compute_or_vertex);
        }
        // An entry has eight constant slots, and those past consts_cnt must be zero. A constant
        // added to a row without raising its count shows up here.
        for (int64_t k = e.consts_cnt; k < 8; ++k) EXPECT_EQ(e.consts[static_cast<size_t>(k)], 0);
    }
    EXPECT_EQ(entry(Program_Type::Invalid).kind, Program_Kind::None);
    // Totals to update with the table. A new variant of an existing source raises the compute
    // count but not the number of distinct files; a program with its own source raises both.
    EXPECT_EQ(compute, 384);
    EXPECT_EQ(raster, 6);
    EXPECT_EQ(files.size(), 192u);
}

// One expected row: the enumerator, its number, its compute source and the exact list of
// constants, where an empty list means the program takes none.
struct Case {
    Program_Type type;
    int value;
    const char* file;
    std::vector<int64_t> consts;
};

TEST(ProgramTable, ValuesFilesAndConstants) {
    // For the advection rows the constants follow the name: Cubic is 1 and Linear 0 in the first
    // two places, then First, Second and Fourth are 0, 1 and 2, then Upscale is 1. So
    // Advect_Cubic_Linear_Second_Upscale has 1, 0, 1, 1. Variants of one source need not have
    // neighbouring numbers: the two Extrapolate_Collider programs are 36 and 300 and differ only
    // in their constant.
    const Case cases[] = {
        {Program_Type::Advect_Linear_Linear_First_NoUpscale, 1, "shaders/Simulation/cs_advect_only.glsl", {0, 0, 0, 0}},
        {Program_Type::Advect_Cubic_Linear_First_NoUpscale, 7, "shaders/Simulation/cs_advect_only.glsl", {1, 0, 0, 0}},
        {Program_Type::Advect_Cubic_Linear_Second_Upscale, 10, "shaders/Simulation/cs_advect_only.glsl", {1, 0, 1, 1}},
        {Program_Type::Advect_Linear_Cubic_First_NoUpscale, 13, "shaders/Simulation/cs_advect_only.glsl", {0, 1, 0, 0}},
        {Program_Type::Advect_Cubic_Cubic_Fourth_Upscale, 24, "shaders/Simulation/cs_advect_only.glsl", {1, 1, 2, 1}},
        {Program_Type::Inject_Combustion_16, 28, "shaders/Simulation/cs_inject_combustion.glsl", {21, 7}},
        {Program_Type::Inject_Colored_Smoke_4_No_Forces_No_Models, 314, "shaders/Simulation/cs_inject_colored_smoke.glsl",
         {4, 2}},
        {Program_Type::DiffusionY_40, 69, "shaders/Simulation/cs_diffuse_y.glsl", {40}},
        {Program_Type::Mip_Reduction_Convert_16, 86, "shaders/Utils/cs_mip_reduction_convert.glsl", {21, 0}},
        {Program_Type::Particles_Lighting_2, 102, "shaders/Simulation/cs_particles_lighting.glsl", {2}},
        {Program_Type::Particles_Lighting_16, 105, "shaders/Simulation/cs_particles_lighting.glsl", {21}},
        {Program_Type::Vorticles_Init, 131, "shaders/Simulation/cs_vorticles_init.glsl", {}},
        {Program_Type::Raytrace_Raymarch_SDF_L0_2, 156, "shaders/Rendering/cs_raytrace_raymarch_SDF_L0.glsl", {2}},
        {Program_Type::Raytrace_Raymarch_SDF_L2_8, 166, "shaders/Rendering/cs_raytrace_raymarch_SDF_L2.glsl", {8}},
        {Program_Type::Raytrace_Raymarch_SDF_L3_16, 171, "shaders/Rendering/cs_raytrace_raymarch_SDF_L3.glsl", {21}},
        {Program_Type::Masking_4, 210, "shaders/Rendering/cs_masking.glsl", {4}},
        {Program_Type::Copy, 241, "shaders/Utils/cs_copy.glsl", {}},
        {Program_Type::Mask_Neighbors_To_U32, 260, "shaders/Voxelization/cs_mask_neighbors_to_u32.glsl", {}},
        {Program_Type::Voxelization_Mask_Expand, 265, "shaders/Voxelization/cs_mask_expand.glsl", {}},
        {Program_Type::Extrapolate_Collider_Voxels, 36, "shaders/Simulation/cs_extrapolate_collider_voxel_data.glsl",
         {1}},
        {Program_Type::Extrapolate_Collider_Blocks, 300, "shaders/Simulation/cs_extrapolate_collider_voxel_data.glsl",
         {0}},
        {Program_Type::Advect_Cubic_Linear_First_NoUpscale_Combustion, 325,
         "shaders/Simulation/cs_advect_combustion.glsl", {1, 0, 0, 0}},
        {Program_Type::Advect_Cubic_Cubic_Fourth_Upscale_Combustion, 336, "shaders/Simulation/cs_advect_combustion.glsl",
         {1, 1, 2, 1}},
        {Program_Type::DiffusionX_Line_4, 338, "shaders/Simulation/cs_diffuse_line_x.glsl", {4}},
        {Program_Type::DiffusionY_Line_12, 350, "shaders/Simulation/cs_diffuse_line_y.glsl", {12}},
        {Program_Type::DiffusionZ_Line_40, 367, "shaders/Simulation/cs_diffuse_line_z.glsl", {40}},
        {Program_Type::Vorticity_Column, 368, "shaders/Simulation/cs_vorticity_column.glsl", {}},
        {Program_Type::Vorticity_Confinement_Column, 369, "shaders/Simulation/cs_vorticity_confinement_column.glsl", {3}},
        {Program_Type::Vorticity_Confinement_Column_Fine, 370, "shaders/Simulation/cs_vorticity_confinement_column.glsl",
         {1}},
        {Program_Type::Vorticity_Confinement_Column_Large, 371,
         "shaders/Simulation/cs_vorticity_confinement_column.glsl", {2}},
        {Program_Type::Iterate_Corner_Open_SOR_Group, 372,
         "shaders/Simulation/Multigrid/cs_iterate_corner_open_sor_group.glsl", {}},
        {Program_Type::Raymarch_Reference, 373, "shaders/Rendering/cs_raymarch_reference.glsl", {-1}},
        {Program_Type::Raytrace_Raymarch_SDF_Background, 374, "shaders/Rendering/cs_raytrace_raymarch_SDF_background.glsl", {}},
        {Program_Type::Mip_Reduction_Convert_Scatter, 375, "shaders/Utils/cs_mip_reduction_convert_scatter.glsl", {2}},
        {Program_Type::Lighting_Simple, 91, "shaders/Rendering/cs_lighting_simple.glsl", {-1, -1, -1}},
        {Program_Type::Lighting_Directional_First, 376, "shaders/Rendering/cs_lighting_simple.glsl", {0, 1, -1}},
        {Program_Type::Lighting_Local, 379, "shaders/Rendering/cs_lighting_simple.glsl", {1, 0, -1}},
        {Program_Type::Lighting_Ambient, 381, "shaders/Rendering/cs_lighting_simple.glsl", {3, 0, -1}},
        {Program_Type::Mip_Reduction_Convert_Unshadowed, 382, "shaders/Utils/cs_mip_reduction_convert_unshadowed.glsl",
         {2, 0}},
        {Program_Type::Raymarch_Occlusion_Volume, 387, "shaders/Rendering/cs_raymarch_occlusion_volume.glsl", {}},
        {Program_Type::Bloom_Levels, 388, "shaders/Rendering/cs_bloom_levels.glsl", {}},
        {Program_Type::Mip_Mixing_Shared, 389, "shaders/Utils/cs_mip_mixing_shared.glsl", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(program_type_name(c.type));
        // Pins the number itself: if an enumerator were inserted earlier together with its row,
        // the lookups below would still match, but the numbers after it would shift.
        EXPECT_EQ(static_cast<int>(c.type), c.value);
        const auto& e = entry(c.type);
        EXPECT_EQ(e.kind, Program_Kind::Compute);
        EXPECT_EQ(e.filename_compute_or_vertex, c.file);
        // Stops the test on a different count, so the loop below compares lists of equal length.
        ASSERT_EQ(e.consts_cnt, static_cast<int64_t>(c.consts.size()));
        for (size_t k = 0; k < c.consts.size(); ++k) EXPECT_EQ(e.consts[k], c.consts[k]);
    }
    // Checked apart from the cases above, because the loop expects compute programs and a case has
    // room for only one file.
    const auto& vox = entry(Program_Type::Voxelization_Multi_Viewport);
    EXPECT_EQ(static_cast<int>(Program_Type::Voxelization_Multi_Viewport), 253);
    EXPECT_EQ(vox.kind, Program_Kind::Raster);
    EXPECT_EQ(vox.filename_compute_or_vertex, "shaders/Voxelization/vs_voxelize_multiview.glsl");
    EXPECT_EQ(vox.filename_fragment, "shaders/Voxelization/fs_voxelize_multiview.glsl");
}

// Linear search over the program names. An unknown name gives Invalid, so callers must test for
// that before they use the entry.
Program_Type by_name(std::string_view name) {
    for (size_t i = 0; i < program_type_count; ++i)
        if (program_type_name(static_cast<Program_Type>(i)) == name) return static_cast<Program_Type>(i);
    return Program_Type::Invalid;
}

// Every shape-stack tier family: names ending _2, _4, _8, _16 carry 2, 4, 8
// and 21 as their first constant, one source per family (the injection's
// second constant is the set of features built in, the occlusion mip's
// whether it fills the empty-space mask).
TEST(ProgramTable, TierFamiliesCarryTheirCapacity) {
    // The name is stem plus suffix, so "Masking" and "_16" give Masking_16, whose first constant
    // must be 21, not 16.
    const char* stems[] = {"Inject_Combustion", "Inject_Colored_Smoke", "Mip_Reduction_Convert",
                           "Shapes_Particles_Collisions", "Particles_Spawn", "Particles_Lighting",
                           "Particles_Physics", "Raytrace_Pre_Raymarch_SDF", "Raytrace_Raymarch_SDF_L0",
                           "Raytrace_Raymarch_SDF_L1", "Raytrace_Raymarch_SDF_L2", "Raytrace_Raymarch_SDF_L3",
                           "Masking", "Masking_Upscaled", "Masking_Minimal", "Masking_Upscaled_Minimal",
                           "Mip_Inject_Colliders"};
    for (const char* stem : stems) {
        // Declared inside the loop so that it starts empty for each stem: the first tier sets the
        // family's source and the other three must match it.
        std::string_view file;
        // The first element spells out std::pair to fix the element type; the others can then be
        // plain braces.
        for (auto [suffix, value] : {std::pair{"_2", 2}, {"_4", 4}, {"_8", 8}, {"_16", 21}}) {
            std::string name = std::string(stem) + suffix;
            Program_Type t = by_name(name);
            // Must stop here: going on with Invalid would compare the wrong entry and hide the
            // misspelt or absent name.
            ASSERT_NE(t, Program_Type::Invalid) << name;
            const auto& e = entry(t);
            // The Inject_ families and Mip_Reduction_Convert carry a second constant. Only its
            // presence is checked here, not its value, which may differ between families.
            const bool two = std::string_view(stem).starts_with("Inject_") || std::string_view(stem) == "Mip_Reduction_Convert";
            ASSERT_EQ(e.consts_cnt, two ? 2 : 1) << name;
            EXPECT_EQ(e.consts[0], value) << name;
            if (file.empty()) file = e.filename_compute_or_vertex;
            EXPECT_EQ(e.filename_compute_or_vertex, file) << name;
        }
    }
}

TEST(ProgramTable, LiveRecordStartsEmpty) {
    // make_program returns a variant whose alternative follows the entry's kind: Program_Compute,
    // Program_Raster, or monostate for None. std::get throws if the record holds another
    // alternative, which fails the test.
    Program p = make_program(entry(Program_Type::Divergence));
    const auto& c = std::get<Program_Compute>(p);
    EXPECT_EQ(c.handle, 0u);
    EXPECT_TRUE(c.uniforms.empty());
    // A GLSL work-group size is at least 1 in each axis, so zeros can't be mistaken for a size
    // read from a shader. The file name, by contrast, is already filled in from the table.
    EXPECT_EQ(c.local_size, (std::array<uint32_t, 3>{0, 0, 0}));
    EXPECT_EQ(c.filename_compute, "shaders/Simulation/cs_divergence.glsl");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(make_program(entry(Program_Type::Invalid))));
    EXPECT_TRUE(std::holds_alternative<Program_Raster>(make_program(entry(Program_Type::Model_Render))));
}

}  // namespace program_table_test
}  // namespace
}  // namespace pyrelith_simulator
