// The model-buffer book: first-fit allocation, splitting, release with
// merging, and a failed growth of the region list.
#include "pyrelith_simulator/models/model_arena.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {
namespace model_arena_test {

using namespace pyrelith_simulator;

// Scripted checks of the arena's region list. The tests compare plain snapshots of the list, taken
// by book() as R values, with hand-written tables or with an earlier snapshot. expect_book() also
// checks the shape of the list itself. The first test runs one arena through a fixed sequence, the
// second caps the number of regions so that growth fails, and the third releases many ranges in a
// mixed order. The cap is a global, so a guard object puts it back.
struct R {
    uint64_t offset, size;
    bool free;
};

// Copies the regions out, so a snapshot stays as it was while the arena changes. The stored flag
// is reduced to a bool by comparing it with 0.
std::vector<R> book(const Arena& a) {
    std::vector<R> out;
    for (const Arena_Region& r : a.regions) out.push_back({r.offset, r.size, r.free != 0});
    return out;
}

// A wrong region count returns from this helper before got is indexed by want's length. That
// return does not stop the calling test, which goes on to its next step.
void expect_book(const Arena& a, const std::vector<R>& want, const char* what) {
    const std::vector<R> got = book(a);
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].offset, want[i].offset) << what << " region " << i;
        EXPECT_EQ(got[i].size, want[i].size) << what << " region " << i;
        EXPECT_EQ(got[i].free, want[i].free) << what << " region " << i;
    }
    // Contiguous from 0, sorted, no two free neighbours.
    uint64_t end = 0;
    // end is where the previous region stopped: for {0, 512}, {512, 1024} it goes 0, 512, 1536. A
    // gap, an overlap or a wrong order makes the next offset differ from it.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].offset, end) << what;
        end += got[i].size;
        if (i > 0) {
            EXPECT_FALSE(got[i].free && got[i - 1].free) << what;
        }
    }
}

// Holds the global region cap as it was at construction and writes it back on destruction, so a
// test that returns early from a failed ASSERT does not leave its low cap to later tests.
struct Arena_Limit {
    size_t saved = arena_max_regions;
    ~Arena_Limit() { arena_max_regions = saved; }
};

// One step of a scripted sequence: allocate `size` (expecting `offset`), or
// release `offset` when size is 0; then the whole book.
struct Step {
    const char* what;
    uint64_t size;
    uint64_t offset;
    std::vector<R> after;
};

TEST(Arena, AllocationsAndReleasesFollowFirstFitAndMerge) {
    const Step steps[] = {
        {"first request at 0", 512, 0, {{0, 512, false}}},
        {"B behind A", 1024, 512, {{0, 512, false}, {512, 1024, false}}},
        {"C behind B", 256, 1536, {{0, 512, false}, {512, 1024, false}, {1536, 256, false}}},
        {"release B", 0, 512, {{0, 512, false}, {512, 1024, true}, {1536, 256, false}}},
        {"smaller request splits B",
         256,
         512,
         {{0, 512, false}, {512, 256, false}, {768, 768, true}, {1536, 256, false}}},
        {"exact fit takes the rest of B",
         768,
         768,
         {{0, 512, false}, {512, 256, false}, {768, 768, false}, {1536, 256, false}}},
        {"release the middle piece", 0, 768, {{0, 512, false}, {512, 256, false}, {768, 768, true}, {1536, 256, false}}},
        {"release its left neighbour merges backward", 0, 512, {{0, 512, false}, {512, 1024, true}, {1536, 256, false}}},
        {"too large for the hole goes at the end",
         2048,
         1792,
         {{0, 512, false}, {512, 1024, true}, {1536, 256, false}, {1792, 2048, false}}},
        {"release A merges forward", 0, 0, {{0, 1536, true}, {1536, 256, false}, {1792, 2048, false}}},
        {"release C merges both ways", 0, 1536, {{0, 1792, true}, {1792, 2048, false}}},
        {"unknown offset changes nothing", 0, 100, {{0, 1792, true}, {1792, 2048, false}}},
        {"release the last", 0, 1792, {{0, 3840, true}}},
        {"a request larger than the free last region goes behind it",
         4096,
         3840,
         {{0, 3840, true}, {3840, 4096, false}}},
    };
    Arena a;
    arena_init(a);
    // All steps share one arena, so each expected book is also the starting state of the next
    // step. Inserting or reordering steps changes every table after them.
    for (const Step& s : steps) {
        // Size 0 marks a release, so this script cannot express a request for zero bytes.
        if (s.size != 0) {
            const Arena_Allocation got = arena_allocate(a, s.size);
            EXPECT_TRUE(got.ok) << s.what;
            EXPECT_EQ(got.offset, s.offset) << s.what;
        } else {
            arena_release(a, s.offset);
        }
        expect_book(a, s.after, s.what);
    }
    // The last step leaves the range at 3840 in use, so this also checks that the list is emptied
    // while a range is still held.
    arena_fini(a);
    EXPECT_TRUE(a.regions.empty());
}

TEST(Arena, FailedGrowthLeavesTheBookUnchangedAndGivesNoOffset) {
    Arena_Limit restore;
    Arena a;
    arena_init(a);
    ASSERT_TRUE(arena_allocate(a, 256).ok);
    ASSERT_TRUE(arena_allocate(a, 1024).ok);
    ASSERT_TRUE(arena_allocate(a, 256).ok);
    arena_release(a, 256);  // a 1024-byte hole in the middle
    const std::vector<R> before = book(a);

    // The cap is set to the present count, 3: used, free, used. The hole has used ranges on both
    // sides, so its release merged nothing.
    arena_max_regions = a.regions.size();
    struct Case {
        const char* what;
        uint64_t size;
    };
    // 512 bytes would fit the 1024-byte hole but leave a 512-byte rest as a fourth region. 4096
    // bytes fit no hole and would need a fourth region at the end.
    for (const Case c : {Case{"a split needs a new region", 512}, Case{"an append needs a new region", 4096}}) {
        const Arena_Allocation got = arena_allocate(a, c.size);
        EXPECT_FALSE(got.ok) << c.what;
        EXPECT_EQ(got.offset, 0u) << c.what;
        const std::vector<R> after = book(a);
        ASSERT_EQ(after.size(), before.size()) << c.what;
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].offset, before[i].offset) << c.what;
            EXPECT_EQ(after[i].size, before[i].size) << c.what;
            EXPECT_EQ(after[i].free, before[i].free) << c.what;
        }
    }
    // An exact fit needs no new region and still succeeds.
    const Arena_Allocation exact = arena_allocate(a, 1024);
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(exact.offset, 256u);
}

TEST(Arena, ManyRangesStayFindableByTheirStart) {
    Arena a;
    arena_init(a);
    std::vector<uint64_t> offsets;
    // Sizes cycle through 256, 512 and 768, so the starts run 0, 256, 768, 1536 and are not evenly
    // spaced.
    for (int i = 0; i < 40; ++i) offsets.push_back(arena_allocate(a, 256 * static_cast<uint64_t>(1 + i % 3)).offset);
    // Release every other range, then the rest in reverse: every release must
    // find its range, leaving one free region.
    for (size_t i = 0; i < offsets.size(); i += 2) arena_release(a, offsets[i]);
    // The test compares before it decrements, so i runs from 39 down to 1 without wrapping below
    // zero. Index 0 was released by the loop above.
    for (size_t i = offsets.size(); i-- > 1;)
        if (i % 2 == 1) arena_release(a, offsets[i]);
    ASSERT_EQ(a.regions.size(), 1u);
    EXPECT_TRUE(a.regions[0].free);
    EXPECT_EQ(a.regions[0].offset, 0u);
}

}  // namespace model_arena_test
}  // namespace
