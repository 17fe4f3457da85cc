/*
 * Checks the embedded shader sources without creating a GL context: the names the program table
 * refers to, the version directives, the work group sizes and the list of placeholder sources. The
 * tests walk `shader_sources` and `default_program_mapping`, and `find` joins the two by file
 * name. Work group sizes come from running `shader_preprocess` on a program's source with the
 * constants of its table entry. The placeholder test reads a manifest from the source tree and
 * compares it with the sources themselves, so both must change together.
 */
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/shader_programs.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace pyrelith_simulator {
namespace {
namespace shader_sources_test {

// Compares whole names, including the `shaders/` prefix, so a table entry without that prefix
// counts as not found. The pointer refers to the table's own entry; nullptr means no source has
// the name.
const Shader_Source_File* find(std::string_view name) {
    for (const auto& f : shader_sources)
        if (f.name == name) return &f;
    return nullptr;
}

// The program sources that declare GLSL 4.50 (the rest 4.40); none asks for
// more than an OpenGL 4.5 core context offers.
const std::set<std::string_view> version_450 = {
    "cs_animation_transform_vertex_static.glsl", "cs_animation_transform_vertex_animated.glsl",
    "cs_animation_blend_vertex_cache.glsl", "cs_particles_compact.glsl", "cs_vorticles_init.glsl",
    "cs_vorticles_update.glsl", "cs_particles_presort_Radix.glsl", "cs_particles_radix_sum_indices.glsl",
    "cs_particles_sort_Radix.glsl", "cs_particles_injection_init.glsl", "cs_particles_injection_inject.glsl",
    "cs_particles_injection_update.glsl", "cs_particles_injection_update_substeps.glsl",
    "cs_particles_injection_color_update.glsl", "cs_particles_shadow_injection_init.glsl",
    "cs_particles_shadow_injection_update.glsl", "cs_particles_shadow_injection_update_substeps.glsl"};

// The totals are fixed on purpose: adding or removing a source means changing 259, and 63 as well
// when it is a `.glinc` file.
TEST(ShaderSources, DirectoryHoldsEveryTableSource) {
    EXPECT_EQ(shader_sources.size(), 259u);
    int includes = 0;
    for (const auto& f : shader_sources) {
        EXPECT_TRUE(f.name.starts_with("shaders/")) << f.name;
        if (f.name.ends_with(".glinc")) ++includes;
    }
    EXPECT_EQ(includes, 63);
    for (const auto& e : default_program_mapping) {
        if (e.kind == Program_Kind::None) continue;
        EXPECT_NE(find(e.filename_compute_or_vertex), nullptr) << e.filename_compute_or_vertex;
        // A raster entry needs two sources; for the other kinds the fragment name is not looked
        // up.
        if (e.kind == Program_Kind::Raster) {
            EXPECT_NE(find(e.filename_fragment), nullptr) << e.filename_fragment;
        }
    }
}

// Every program source opens (after comment lines) with the core-profile
// version directive it needs; compute sources declare the table's size.
TEST(ShaderSources, VersionAndWorkGroupSize) {
    for (const auto& f : shader_sources) {
        // Includes are skipped, since GLSL wants the version directive ahead of all other code and
        // so in the program source itself.
        if (!f.name.ends_with(".glsl")) continue;
        std::istringstream in{std::string(f.text)};
        std::string line;
        // Stops at the first line that is neither empty nor a `//` comment. In a file of nothing
        // but comments, `line` ends up empty or still a comment, and the comparison below fails as
        // it should.
        while (std::getline(in, line) && (line.empty() || line.starts_with("//"))) {}
        std::string_view base = f.name.substr(f.name.rfind('/') + 1);
        EXPECT_EQ(line, version_450.contains(base) ? "#version 450 core" : "#version 440 core") << f.name;
    }
    struct Size {
        Program_Type type;
        std::array<uint32_t, 3> size;
    };
    const Size sizes[] = {{Program_Type::Divergence, {16, 16, 1}},
                          {Program_Type::Particles_Deatomize_Counter, {1, 1, 1}},
                          {Program_Type::Particles_Sort_Radix, {512, 1, 1}},
                          {Program_Type::Mask_Neighbors_To_U32, {4, 32, 1}},
                          {Program_Type::JFA_8, {8, 32, 1}},
                          {Program_Type::Shapes_Particles_Collisions_4, {32, 1, 1}},
                          {Program_Type::Capture, {8, 8, 1}},
                          {Program_Type::Histogram_Draw, {16, 16, 1}},
                          {Program_Type::Copy, {8, 8, 8}},
                          {Program_Type::Init2D, {8, 8, 1}},
                          {Program_Type::DiffusionX_Line_40, {8, 8, 1}},
                          {Program_Type::DiffusionZ_Line_4, {16, 4, 1}},
                          {Program_Type::Vorticity_Confinement_Column_Fine, {16, 4, 1}}};
    for (const auto& s : sizes) {
        // The enum value is the index, so the table's order must follow `Program_Type`.
        const auto& e = default_program_mapping[static_cast<size_t>(s.type)];
        Include_Set includes;
        // Starts at one per side, which is also GLSL's default for a side the layout leaves out;
        // the call below writes the real size here.
        std::array<uint32_t, 3> size{1, 1, 1};
        // Just the first `consts_cnt` elements of the array belong to the program.
        std::span<const int64_t> consts{e.consts.data(), static_cast<size_t>(e.consts_cnt)};
        ASSERT_TRUE(shader_preprocess(e.filename_compute_or_vertex, consts, includes, size).ok);
        EXPECT_EQ(size, s.size) << program_type_name(s.type);
    }
}

// The manifest names exactly the sources that are still placeholders, so
// what remains to be written is visible in the repository.
TEST(ShaderSources, PlaceholderManifestMatchesTheSources) {
    std::string manifest = pyr_test::read_file(PYR_SOURCE_ROOT "/src/pyrelith_simulator/shaders/PLACEHOLDERS.txt");
    // Even with no placeholder left, the manifest must keep some text, for instance a `#` line.
    ASSERT_FALSE(manifest.empty());
    std::set<std::string> listed;
    std::istringstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        // Lines are taken as they are, without trimming, so a trailing space makes a name that
        // matches no source.
        if (!line.empty() && line[0] != '#') {
            EXPECT_TRUE(listed.insert(line).second) << "listed twice: " << line;
        }
    }
    std::set<std::string> placeholders;
    for (const auto& f : shader_sources) {
        if (f.text.starts_with(placeholder_marker)) {
            placeholders.emplace(f.name);
        } else {
            // A marker further down would leave the source out of the set above although it is
            // unfinished, so the marker has to be the very first text.
            EXPECT_EQ(f.text.find(placeholder_marker), std::string_view::npos) << f.name;
        }
    }
    EXPECT_EQ(listed, placeholders);
    EXPECT_LT(placeholders.size(), shader_sources.size());
}

}  // namespace shader_sources_test
}  // namespace
}  // namespace pyrelith_simulator
