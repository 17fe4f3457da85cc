// The projection recipe text and what it parses to.

#include "pyrelith_simulator/setup/projection_recipe.hpp"
#include "pyrelith_simulator/solver/projection.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace projection_recipe_test {

// One text and the whole outcome expected from it. A failing text expects both an empty block list
// and its message, since the parser hands back no partial recipe.
struct Recipe_Case {
    const char* name;
    std::string text;
    std::vector<size_t> block_sizes;  // empty: no recipe
    std::string error;                // expected error text, empty for none
};

// Runs the same checks for each row of recipe_cases, reported as separate tests.
class Proj_Recipe_Table : public ::testing::TestWithParam<Recipe_Case> {};

TEST_P(Proj_Recipe_Table, ParsesToTheExpectedBlocks) {
    const Recipe_Case& c = GetParam();
    // Capture covers exactly one parse, so the text printed can be compared in full, trailing
    // newline included.
    testing::internal::CaptureStdout();
    const Projection_Recipe_Parse parsed = parse_projection_recipe(c.text);
    const std::string printed = testing::internal::GetCapturedStdout();
    std::vector<size_t> sizes;
    for (const auto& block : parsed.blocks) sizes.push_back(block.size());
    EXPECT_EQ(sizes, c.block_sizes);
    EXPECT_EQ(parsed.error, c.error);
    // The error reaches standard output as well; a text without error prints nothing.
    EXPECT_EQ(printed, c.error.empty() ? std::string{} : c.error + "\n");
    // The shorter entry point must find the same number of blocks. It runs after the capture has
    // ended, so its own message for a failing text goes to the test's output.
    EXPECT_EQ(parse_projection_iterations(c.text).size(), c.block_sizes.size());
}

// Text without an exact "Projection:" line is no error, just no recipe, and a block whose only
// iteration has a count of zero is dropped silently. A malformed line rejects the blocks before it
// too. Levels may move by one either way between neighbouring lines: 0 1 2 1 0 passes, 0 then 2
// doesn't.
const Recipe_Case recipe_cases[] = {
    {"Empty", "", {}, ""},
    {"BlankLines", "\n   \n\t\n", {}, ""},
    {"LowerCaseHeader", "projection:\n0 Corner 2 0.8\n", {}, ""},
    {"HeaderWithMoreText", "Projection: fast\n0 Corner 2 0.8\n", {}, ""},
    {"ZeroIterationsOnly", "Projection:\n0 Corner 0 1.0\n", {}, ""},
    {"ThreeWords", "Projection:\n0 Corner 2\n", {}, "Expected 4 words for line 0 Corner 2 - skipping"},
    {"FiveWords", "Projection:\n0 Corner 2 0.8 9\n", {}, "Expected 4 words for line 0 Corner 2 0.8 9 - skipping"},
    {"BadLevel", "Projection:\nzero Corner 2 0.8\n", {}, "Could not parse the 1st word: \"zero\" - skipping"},
    {"LowerCaseType", "Projection:\n0 corner 2 0.8\n", {}, "Could not parse the 2nd word: \"corner\" - skipping"},
    {"BadIterations", "Projection:\n0 Corner 2.5 0.8\n", {}, "Could not parse the 3rd word: \"2.5\" - skipping"},
    {"BadWeight", "Projection:\n0 Corner 2 heavy\n", {}, "Could not parse the 4th word: \"heavy\" - skipping"},
    {"LevelJump", "Projection:\n0 Corner 2 0.8\n2 Corner 4 1.2\n", {}, "Difference in levels bigger than 1 - skipping"},
    {"ErrorInLaterBlockRejectsAll", "Projection:\n0 Corner 2 0.8\nProjection:\n0 Vertex x 0.5\n", {},
     "Could not parse the 3rd word: \"x\" - skipping"},
    {"DownAndUp", "Projection:\n0 Corner 1 1\n1 Corner 1 1\n2 Corner 1 1\n1 Corner 1 1\n0 Corner 1 1\n", {5}, ""},
    {"TwoBlocks", "Projection:\n0 Corner 2 0.8\n0 Vertex 1 0.5\nProjection:\n0 Corner 1 1.2\n1 Corner 4 1.2\n0 Vertex 1 0.5\n",
     {2, 3}, ""},
    {"EmptyBlockDropped", "Projection:\nProjection:\n0 Corner 1 1.5\n", {1}, ""},
    {"TrimmedLinesAndRepeatedSpaces", "  Projection:  \r\n\n   0   Corner  2 0.8  \n", {1}, ""},
    {"TextAfterBlocksIsIgnored", "Projection:\n0 Corner 2 0.8\n", {1}, ""},
};

// The row's name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Proj_Recipe_Table, ::testing::ValuesIn(recipe_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Proj_Recipe, NodesKeepTheirFieldsAndOrder) {
    testing::internal::CaptureStdout();
    const Projection_Recipe r =
        parse_projection_iterations("Projection:\n0 Corner 2 0.8\n1 Corner 4 1.2\n0 Vertex 1 0.5\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The sizes are asserted, not just expected, because the lines below index into the blocks.
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 3u);
    EXPECT_EQ(r[0][0].level, 0);
    EXPECT_EQ(r[0][0].type, Projection_Iteration_Type::Corner);
    EXPECT_EQ(r[0][0].iterations, 2);
    EXPECT_DOUBLE_EQ(r[0][0].weight, 0.8);
    EXPECT_EQ(r[0][1].level, 1);
    EXPECT_DOUBLE_EQ(r[0][1].weight, 1.2);
    EXPECT_EQ(r[0][2].type, Projection_Iteration_Type::Vertex);
    EXPECT_EQ(r[0][2].iterations, 1);
}

// Covers the number forms: 0b11 is 3, +0d2 is 2, 0o17 is 15, 0z3 is 3 and 0xA is 10. The levels
// also show what the step check leaves alone: a block may start at 1, and the second block starts
// at -1 right after a level of 2, because neighbours are compared only within a block.
TEST(Proj_Recipe, IntegersTakeSignsAndBasePrefixes) {
    testing::internal::CaptureStdout();
    const Projection_Recipe r = parse_projection_iterations(
        "Projection:\n0x1 Corner 0b11 -1.5e0\n+0d2 Vertex 0o17 2\n0z3 Corner 0xA 1\n2 Corner -2 0.5\nProjection:\n-1 Vertex 1 1\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[0].size(), 4u);
    EXPECT_EQ(r[0][0].level, 1);
    EXPECT_EQ(r[0][0].iterations, 3);
    EXPECT_DOUBLE_EQ(r[0][0].weight, -1.5);
    EXPECT_EQ(r[0][1].level, 2);
    EXPECT_EQ(r[0][1].iterations, 15);
    EXPECT_EQ(r[0][2].level, 3);
    EXPECT_EQ(r[0][2].iterations, 10);
    // Levels and counts out of range are the projection's to skip, not the parser's.
    EXPECT_EQ(r[0][3].iterations, -2);
    EXPECT_EQ(r[1][0].level, -1);
}

// The difference between these levels doesn't fit in 64 bits. Subtracted with wraparound it would
// come out as 1 or -1, which looks like an allowed step, so the expected message proves that the
// check avoids the overflow.
TEST(Proj_Recipe, ExtremeLevelsDoNotOverflowTheLevelCheck) {
    testing::internal::CaptureStdout();
    const Projection_Recipe r =
        parse_projection_iterations("Projection:\n-9223372036854775808 Corner 1 1\n9223372036854775807 Corner 1 1\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Difference in levels bigger than 1 - skipping\n");
    EXPECT_TRUE(r.empty());
}

TEST(Proj_Depth, CoarsestLevelOfTheVCycle) {
    struct Case {
        i64x3 n;
        int64_t depth;
    };
    // One extra cell on a power of two changes nothing (17 as 16, 33 as 32), while 24 and 34 give
    // no coarser level at all. A short axis can limit the depth: 256x256x64 gets 2 where 256 cubed
    // gets 3, yet 256x256x128 still gets 3. An empty grid gives 0.
    const Case cases[] = {
        {{16, 16, 16}, 1},    {{17, 17, 17}, 1},    {{24, 24, 24}, 0},    {{32, 32, 32}, 2},
        {{34, 34, 34}, 0},    {{33, 33, 33}, 2},    {{64, 64, 64}, 2},    {{96, 96, 96}, 2},
        {{128, 128, 128}, 2}, {{256, 256, 256}, 3}, {{256, 256, 128}, 3}, {{512, 512, 512}, 4},
        {{8, 8, 8}, 0},       {{32, 32, 16}, 1},    {{256, 256, 64}, 2},  {{0, 0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(multigrid_depth(c.n), c.depth) << c.n[0] << "x" << c.n[1] << "x" << c.n[2];
}

// How the V-cycle controls become projection passes: one or two cycles keep
// one pass per iteration with every SOR sweep; each cycle past the second is
// a pass of one cycle without SOR, and the first pass takes the SOR sweeps
// divided by the iteration's passes.
TEST(Proj_Passes, VCyclesPastTheSecondRunAsPassesOfTheirOwn) {
    struct Case {
        const char* name;
        int64_t iterations, cycles, sor;
        bool leakage;
        std::vector<Multigrid_Pass> passes;  // cycles and SOR sweeps of each pass
    };
    // In "Extreme" four cycles become 1 + (4 - 2) = 3 passes: the first runs two cycles and 32 / 3
    // = 10 sweeps, rounded down, and the others one cycle each without sweeps. Leakage prevention
    // overrides the cycles: one pass, with 5 * 3 = 15 sweeps.
    const Case cases[] = {
        {"Fast", 1, 1, 4, false, {{1, 4}}},
        {"Balanced", 1, 2, 8, false, {{2, 8}}},
        {"Accurate", 1, 3, 16, false, {{2, 8}, {1, 0}}},
        {"Extreme", 1, 4, 32, false, {{2, 10}, {1, 0}, {1, 0}}},
        {"two iterations of three cycles", 2, 3, 16, false, {{2, 8}, {1, 0}, {2, 8}, {1, 0}}},
        {"no cycles", 1, 0, 5, false, {{0, 5}}},
        {"leakage prevention: no cycles, three times the SOR", 1, 4, 5, true, {{0, 15}}},
        {"no iteration", 0, 4, 8, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<Simulation_Context>();  // value-initialised: every control zero
        Simulation_Context& sim = *owned;
        sim.projection_iterations = c.iterations, sim.multigrid_iterations = c.cycles, sim.sor_iterations = c.sor;
        sim.prevent_velocity_leakage = c.leakage;
        // Asserted because the loop asks for passes by index and means nothing if the count is
        // off.
        ASSERT_EQ(projection_pass_count(sim), static_cast<int64_t>(c.passes.size()));
        for (size_t p = 0; p < c.passes.size(); ++p) {
            // The index runs through all iterations, so with two iterations of three cycles pass 2
            // is the first of the second iteration and gets {2, 8} again.
            const Multigrid_Pass m = multigrid_pass(sim, static_cast<int64_t>(p));
            EXPECT_EQ(m.cycles, c.passes[p].cycles) << "pass " << p;
            EXPECT_EQ(m.sor_iterations, c.passes[p].sor_iterations) << "pass " << p;
        }
    }

    // A set recipe counts its blocks, whatever the controls; counts too large
    // to multiply saturate.
    auto owned = std::make_unique<Simulation_Context>();
    Simulation_Context& sim = *owned;
    sim.projection_iterations = 1, sim.multigrid_iterations = 4;
    // Even empty blocks count. The controls alone would give 3 passes, so a result of 2 can only
    // come from the recipe.
    sim.projection_recipe.resize(2);
    EXPECT_EQ(projection_pass_count(sim), 2);
    // With the recipe gone the controls decide again: 2^62 iterations of 999 passes each are far
    // beyond 64 bits.
    sim.projection_recipe.clear();
    sim.projection_iterations = int64_t{1} << 62, sim.multigrid_iterations = 1000;
    EXPECT_EQ(projection_pass_count(sim), std::numeric_limits<int64_t>::max());
    // Tripling half of the maximum overflows as well, so the sweep count needs its own saturation.
    sim.prevent_velocity_leakage = true, sim.sor_iterations = std::numeric_limits<int64_t>::max() / 2;
    EXPECT_EQ(multigrid_pass(sim, 0).sor_iterations, std::numeric_limits<int64_t>::max());
}

}  // namespace projection_recipe_test
}  // namespace
}  // namespace pyrelith_simulator
