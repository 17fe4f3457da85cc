// The particle passes' CPU side: the compaction cycle's schedule and
// bookkeeping, and the choices made before dispatching.

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pyrelith_simulator {
namespace {
namespace particles_schedule_test {

TEST(PCompactSchedule, SubgroupScanOnlyWhenOneSubgroupCanReduceTheWorkGroup) {
    struct Case {
        int64_t lanes;
        bool arithmetic;
        bool expected;
    };
    for (const Case& c : {Case{8, true, false}, Case{16, true, true}, Case{32, true, true}, Case{64, true, true},
                          Case{64, false, false}, Case{0, true, false}, Case{4, true, false}})
        EXPECT_EQ(compaction_uses_subgroups(c.lanes, c.arithmetic), c.expected) << c.lanes;
}

TEST(PCompactSchedule, SmallPoolIsCompactedWholeEveryStep) {
    GPU_Particles_Context p;
    p.pool_size = 65536;
    p.compact_actual_block_size = 65536;
    for (int step = 0; step < 3; ++step) {
        EXPECT_EQ(next_compaction_block(p, 2), (Compaction_Block{0, 0, 65536}));
        EXPECT_EQ(p.compact_group_size, 2);
        EXPECT_EQ(p.compact_blocks_current, p.compact_blocks_cnt);
    }
}

TEST(PCompactSchedule, LargePoolWalksBlocksAndRestartsOnGroupChangeOrResize) {
    GPU_Particles_Context p;
    p.pool_size = 4000;  // not a multiple of the block: the last block is shorter
    p.compact_actual_block_size = 1024;
    std::vector<Compaction_Block> seen;
    for (int step = 0; step < 5; ++step) seen.push_back(next_compaction_block(p, 1));
    const std::vector<Compaction_Block> expected{
        {0, 0, 1024}, {1, 1024, 1024}, {2, 2048, 1024}, {3, 3072, 928}, {0, 0, 1024}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(p.compact_blocks_cnt, 4);
    EXPECT_EQ(p.compact_new_particles, 4096);

    // A new trail size restarts at block 0 in the middle of the cycle.
    EXPECT_EQ(next_compaction_block(p, 1).id, 1);
    EXPECT_EQ(next_compaction_block(p, 3), (Compaction_Block{0, 0, 1024}));
    EXPECT_EQ(p.compact_group_size, 3);
    // So does a resize (or reset) of the pool.
    EXPECT_EQ(next_compaction_block(p, 3).id, 1);
    p.compact_resize_happened = true;
    EXPECT_EQ(next_compaction_block(p, 3).id, 0);
    EXPECT_FALSE(p.compact_resize_happened);
}

TEST(PCompactSchedule, BlocksPerCycleAreCappedAt64) {
    GPU_Particles_Context p;
    p.pool_size = 100 * 1024;
    p.compact_actual_block_size = 1024;
    next_compaction_block(p, 1);
    EXPECT_EQ(p.compact_blocks_cnt, 64);
}

TEST(PCompactSchedule, CompletedCycleSetsCountAndFirstFreeSlot) {
    GPU_Particles_Context p;
    p.pool_size = 4096;
    p.compact_actual_block_size = 1024;
    p.compact_group_size = 4;
    p.compact_blocks_cnt = 4;
    p.compact_blocks_current = 3;  // cycle not complete: nothing changes
    p.compact_new_particles = 77;
    compaction_cycle_bookkeeping(p, 10);
    EXPECT_EQ(p.compact_new_particles, 77);
    p.compact_blocks_current = 4;
    compaction_cycle_bookkeeping(p, 10);
    EXPECT_EQ(p.compact_particle_count, 40);
    EXPECT_EQ(p.compact_new_particles, 1024 + 40);
}

}  // namespace particles_schedule_test
}  // namespace
}  // namespace pyrelith_simulator
