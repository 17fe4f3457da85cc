// The sparse volume model: grids, node lookup and creation, leaves, linking,
// the arena under several threads, clone and free.

#include "vdb_fixture.hpp"

#include <set>
#include <thread>

namespace {
namespace volume_test {

using namespace qam;

// Tests the sparse tree from the top down: grids by name, root slots 4096 voxels wide, the index
// arithmetic below them, and then leaves. A leaf is made apart from the tree, filled, and joined
// by a link call that also updates the grid's voxel count and bounds. The leaves' values are drawn
// from the grid's arena, so each test declares the volume before its leaves and destroys it after
// them. The last test covers the ownership flag that decides whether an untyped free does
// anything.
TEST(Volume, GridsAreUniqueByExactNameAndStartEmpty) {
    Volume v;
    volume_init(v, 7, 0.5f, "1.2.3");
    Grid* a = volume_add_grid(v, "density", Grid_Format::Float_Half, Grid_Class::Fog_Volume, {64, 32, 16}, MATRIX4_IDENTITY);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(volume_add_grid(v, "density", Grid_Format::Float, Grid_Class::Unknown, {}, MATRIX4_IDENTITY), nullptr);
    // A different case and a mere prefix are both names of their own, so the count below is 3: the
    // first grid and these two.
    EXPECT_NE(volume_add_grid(v, "Density", Grid_Format::Float, Grid_Class::Unknown, {}, MATRIX4_IDENTITY), nullptr);
    EXPECT_NE(volume_add_grid(v, "densit", Grid_Format::Float, Grid_Class::Unknown, {}, MATRIX4_IDENTITY), nullptr);
    ASSERT_EQ(v.grids.size(), 3u);
    EXPECT_EQ(v.grids[0]->name, "density");
    EXPECT_EQ(a->voxel_count, 0);
    // The empty box is inverted, lowest corner at the largest int and highest at the smallest, so
    // the first min/max merge yields exactly the merged voxel's box.
    EXPECT_EQ(a->bbox_min, (Int3{2147483647, 2147483647, 2147483647}));
    EXPECT_EQ(a->bbox_max, (Int3{-2147483647 - 1, -2147483647 - 1, -2147483647 - 1}));
    EXPECT_EQ(a->compression, 0);
    EXPECT_EQ(a->original_texture_resolution, (Int3{64, 32, 16}));
    for (const auto& slot : a->root) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(a->leaf_arena.reserved_bytes(), size_t{1} << 20);
}

TEST(Volume, UpperNodesByRootSlot) {
    Volume v;
    Grid& g = *volume_add_grid(v, "g", Grid_Format::Float, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    struct Case {
        int64_t x, y, z;
        int slot;
        Int3 origin;
    };
    // The slot is 4 for x, plus 2 for y, plus 1 for z, each counted when that coordinate is at
    // least 4096. So (9, 130, 4100) gives slot 1, and the origin is 4096 on z alone.
    for (const Case& c : {Case{4095, 0, 0, 0, {0, 0, 0}}, Case{4096, 0, 0, 4, {4096, 0, 0}},
                          Case{8191, 8191, 8191, 7, {4096, 4096, 4096}}, Case{9, 130, 4100, 1, {0, 0, 4096}},
                          Case{0, 5000, 0, 2, {0, 4096, 0}}}) {
        Upper_Node* n = grid_find_node(g, c.x, c.y, c.z);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(g.root[c.slot].get(), n);
        EXPECT_EQ(n->origin, c.origin);
        // The first lookup creates the node; a repeated one must return the same node, not replace
        // it.
        EXPECT_EQ(grid_find_node(g, c.x, c.y, c.z), n);
    }
    // Each axis accepts 0 to 8191, so 8192 is the first coordinate past the end.
    for (auto c : {std::array<int64_t, 3>{-1, 0, 0}, {0, 8192, 0}, {0, 0, 1 << 20}})
        EXPECT_EQ(grid_find_node(g, c[0], c[1], c[2]), nullptr);
}

TEST(Volume, IndexRulesPlaceAVoxel) {
    // (9, 130, 4100): slot 1, lower 32, leaf 256 at (8, 128, 4096), voxel 84.
    EXPECT_EQ(root_slot(9, 130, 4100), 1);
    // Lower nodes are 128 wide, 32 to an axis, with z running fastest. Inside the upper node the
    // voxel is (9, 130, 4), in cell (0, 1, 0): 1 * 32 = 32.
    EXPECT_EQ(lower_index(9, 130, 4100), 32u);
    // Leaves are 8 wide, 16 to an axis. The remainder (9, 2, 4) falls in cell (1, 0, 0): 1 * 256 =
    // 256.
    EXPECT_EQ(leaf_index(9, 130, 4100), 256u);
    // Inside the leaf the voxel is (1, 2, 4): 1 * 64 + 2 * 8 + 4 = 84.
    EXPECT_EQ(voxel_index(9, 130, 4100), 84u);
    EXPECT_EQ(leaf_origin(lower_origin({0, 0, 4096}, 32), 256), (Int3{8, 128, 4096}));
}

TEST(Volume, LeavesAreZeroedAlignedAndLinkOnce) {
    Volume v;
    Grid& g = *volume_add_grid(v, "vel", Grid_Format::Vec3s_Half, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    auto leaf = leaf_new(g);
    ASSERT_NE(leaf, nullptr);
    // 512 voxels of three 2-byte halves: 512 * 3 * 2 = 3072 bytes.
    ASSERT_EQ(leaf->values.size(), 3072u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(leaf->values.data()) % 64, 0u);
    for (uint8_t b : leaf->values) ASSERT_EQ(b, 0);
    EXPECT_EQ(leaf->voxel_count, 0);
    EXPECT_EQ(leaf->bbox_min[0], BBOX_EMPTY_MIN);

    leaf->value_mask[1] = 1;  // voxel (1, 0, 0)
    leaf->voxel_count = 1;
    // The leaf's bounds are local to it; linking adds the leaf origin, so x = 1 becomes 8 + 1 = 9
    // in the grid's bounds.
    leaf->bbox_min = leaf->bbox_max = {1, 0, 0};
    ASSERT_TRUE(grid_link_leaf(g, leaf, 8, 128, 4096));
    // Linking takes the pointer by reference and empties it on success. A refused leaf stays with
    // the caller.
    EXPECT_EQ(leaf, nullptr);
    EXPECT_EQ(g.voxel_count, 1);
    EXPECT_EQ(g.bbox_min, (Int3{9, 128, 4096}));
    EXPECT_EQ(g.bbox_max, (Int3{9, 128, 4096}));

    // A second leaf for the same slot is refused and changes nothing; an
    // empty leaf links without touching the bounds.
    auto again = leaf_new(g);
    again->voxel_count = 5;
    EXPECT_FALSE(grid_link_leaf(g, again, 8, 128, 4096));
    EXPECT_NE(again, nullptr);
    auto empty = leaf_new(g);
    EXPECT_TRUE(grid_link_leaf(g, empty, 0, 0, 0));
    EXPECT_EQ(g.voxel_count, 1);
    EXPECT_EQ(g.bbox_min, (Int3{9, 128, 4096}));
    auto outside = leaf_new(g);
    EXPECT_FALSE(grid_link_leaf(g, outside, 8192, 0, 0));
}

TEST(Volume, LeavesFromManyThreadsGetDistinctArenaBlocks) {
    Volume v;
    Grid& g = *volume_add_grid(v, "d", Grid_Format::Vec3s, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    constexpr int THREADS = 4, EACH = 300;  // 7.2 MB: several arena blocks
    // Sized before the threads start, so each one writes only its own range of slots and the
    // vector needs no lock.
    std::vector<std::unique_ptr<Leaf_Node>> leaves(THREADS * EACH);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                auto& l = leaves[t * EACH + i];
                l = leaf_new(g);
                // The whole block carries the thread's number, so a block overlapping another
                // thread's would show a foreign first or last byte.
                std::memset(l->values.data(), t + 1, l->values.size());
            }
        });
    for (auto& t : threads) t.join();
    std::set<const uint8_t*> starts;
    for (int i = 0; i < THREADS * EACH; ++i) {
        ASSERT_EQ(leaves[i]->values.size(), 6144u);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(leaves[i]->values.data()) % 64, 0u);
        const uint8_t fill = static_cast<uint8_t>(i / EACH + 1);
        ASSERT_EQ(leaves[i]->values.front(), fill);
        ASSERT_EQ(leaves[i]->values.back(), fill);
        starts.insert(leaves[i]->values.data());
    }
    // Two leaves of one thread sharing a block would hold the same fill; only the distinct
    // addresses reveal that.
    EXPECT_EQ(starts.size(), size_t{THREADS * EACH});
    EXPECT_GT(g.leaf_arena.reserved_bytes(), size_t{THREADS * EACH * 6144});
}

TEST(Volume, CloneSharesAndFreeReleasesOnlyOwnedVolumes) {
    auto* v = new Volume;
    v->owned = true;
    EXPECT_EQ(volume_clone(v, 0), nullptr);
    EXPECT_TRUE(v->owned);
    // A clone is the same pointer, not a copy, and it takes the ownership mark off the volume.
    EXPECT_EQ(volume_clone(v, 1), v);
    EXPECT_FALSE(v->owned);
    volume_free_untyped(v);  // not owned: nothing happens
    volume_add_grid(*v, "still here", Grid_Format::Float, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    EXPECT_EQ(v->grids.size(), 1u);
    volume_fini(nullptr);
    // Fini empties the volume but leaves the object itself allocated, so it can be marked owned
    // again and freed below.
    volume_fini(v);
    EXPECT_TRUE(v->grids.empty());
    v->owned = true;
    volume_free_untyped(v);  // owned: released (checked by the sanitiser builds)
}

}  // namespace volume_test
}  // namespace
