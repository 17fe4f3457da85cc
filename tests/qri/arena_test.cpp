// First-fit placement and merging of the arena.

#include "qri/arena.hpp"

#include <gtest/gtest.h>

namespace {
namespace arena_test {

using qri::Arena;

struct Block {
    uint64_t offset, size;
    bool free;
    bool operator==(const Block&) const = default;
};
std::vector<Block> blocks(const Arena& a) {
    std::vector<Block> out;
    for (const auto& b : a.blocks) out.push_back({b.offset, b.size, b.free != 0});
    return out;
}
void PrintTo(const Block& b, std::ostream* os) { *os << "{" << b.offset << "," << b.size << (b.free ? ",free}" : "}"); }

TEST(Arena, FirstFitSplitsAndGrowsAtTheEnd) {
    Arena a;
    qri::arena_init(a, 1000);
    EXPECT_EQ(qri::arena_allocate(a, 100), 0u);
    EXPECT_EQ(qri::arena_allocate(a, 200), 100u);
    EXPECT_EQ(qri::arena_allocate(a, 300), 300u);
    qri::arena_deallocate(a, 100);
    EXPECT_EQ(qri::arena_allocate(a, 150), 100u);
    EXPECT_EQ(blocks(a), (std::vector<Block>{{0, 100, false}, {100, 150, false}, {250, 50, true}, {300, 300, false}}));
    EXPECT_EQ(qri::arena_allocate(a, 60), 600u);  // the 50-byte hole is too small
    EXPECT_EQ(qri::arena_allocate(a, 341), std::nullopt);
    EXPECT_EQ(qri::arena_allocate(a, 340), 660u);
    EXPECT_EQ(qri::arena_used_bytes(a), 100u + 150 + 300 + 60 + 340);
}

TEST(Arena, FreeingMergesBothNeighboursAndIgnoresInnerOffsets) {
    Arena a;
    qri::arena_init(a, 1000);
    for (uint64_t s : {100, 100, 100, 100}) ASSERT_TRUE(qri::arena_allocate(a, s));
    qri::arena_deallocate(a, 50);  // inside a block: nothing
    qri::arena_deallocate(a, 0);
    qri::arena_deallocate(a, 200);
    qri::arena_deallocate(a, 100);  // between two free blocks
    EXPECT_EQ(blocks(a), (std::vector<Block>{{0, 300, true}, {300, 100, false}}));
    qri::arena_deallocate(a, 300);  // the last block leaves a trailing free block
    EXPECT_EQ(blocks(a), (std::vector<Block>{{0, 400, true}}));
    // A request larger than the trailing block grows it in place.
    EXPECT_EQ(qri::arena_allocate(a, 900), 0u);
    EXPECT_EQ(blocks(a), (std::vector<Block>{{0, 900, false}}));
    qri::arena_deallocate(a, 0);
    qri::arena_deallocate(a, 0);  // twice: stays one free block
    EXPECT_EQ(blocks(a), (std::vector<Block>{{0, 900, true}}));
}

TEST(Arena, ZeroSizeAndFullCapacity) {
    Arena a;
    qri::arena_init(a, uint64_t{1} << 31);
    EXPECT_EQ(qri::arena_allocate(a, uint64_t{1} << 31), 0u);
    EXPECT_EQ(qri::arena_allocate(a, 1), std::nullopt);
    EXPECT_EQ(blocks(a).size(), 1u);

    Arena b;
    qri::arena_init(b, 100);
    ASSERT_EQ(qri::arena_allocate(b, 40), 0u);
    qri::arena_deallocate(b, 0);
    EXPECT_EQ(qri::arena_allocate(b, 0), 0u);  // takes the free block at size 0; the rest follows it free
    EXPECT_EQ(blocks(b), (std::vector<Block>{{0, 0, false}, {0, 40, true}}));
    Arena c;
    qri::arena_init(c, 100);
    ASSERT_EQ(qri::arena_allocate(c, 30), 0u);
    EXPECT_EQ(qri::arena_allocate(c, 0), 30u);  // appended at the end
}

}  // namespace arena_test
}  // namespace
