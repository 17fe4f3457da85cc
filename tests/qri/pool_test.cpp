// Fixed pools and resource labels.

#include "fixture.hpp"

namespace {
namespace pool_test {

using namespace qri_test;

TEST(Pool, RecorderPoolIsFullAtItsCapacityAndReusesTheLowestSlot) {
    qri::Pool pool;
    ASSERT_TRUE(qri::pool_init(pool, 48, 32, "Recorder"));
    std::vector<void*> slots;
    for (int i = 0; i < 32; ++i) {
        void* s = qri::pool_take(pool);
        ASSERT_NE(s, nullptr);
        // Slots lie back to back in index order: slot 20 starts at byte 960.
        EXPECT_EQ(s, pool.memory + 48 * i);
        slots.push_back(s);
    }
    EXPECT_EQ(qri::pool_take(pool), nullptr);  // bits 32..63 of the word are clear but past the capacity
    EXPECT_EQ(qri::pool_count(pool), 32u);
    // Freed in the order 20, 3 but handed out as 3, 20: the lowest free slot wins, not the one
    // freed last or first.
    qri::pool_free(pool, slots[20]);
    qri::pool_free(pool, slots[3]);
    EXPECT_EQ(qri::pool_take(pool), slots[3]);
    EXPECT_EQ(qri::pool_take(pool), slots[20]);
    qri::pool_fini(pool);
}

TEST(Pool, VisitWalksOccupiedSlotsInOrderAcrossWords) {
    qri::Pool pool;
    // One-byte slots make a pointer's distance from the pool's memory equal to its slot index,
    // which the visitor below relies on.
    ASSERT_TRUE(qri::pool_init(pool, 1, 200, "Promise"));
    std::vector<void*> taken;
    for (int i = 0; i < 150; ++i) taken.push_back(qri::pool_take(pool));
    // Slots 0 to 149 reach into a third 64-bit word. Keeping the multiples of 7 leaves 22 slots,
    // from 0 to 147, with gaps in each word.
    for (int i = 0; i < 150; ++i)
        if (i % 7 != 0) qri::pool_free(pool, taken[static_cast<size_t>(i)]);
    std::vector<size_t> seen;
    qri::pool_visit(pool, [&](void* s) { seen.push_back(static_cast<size_t>(static_cast<uint8_t*>(s) - pool.memory)); });
    std::vector<size_t> expected;
    for (size_t i = 0; i < 150; i += 7) expected.push_back(i);
    EXPECT_EQ(seen, expected);
    qri::pool_fini(pool);
}

class Labels : public Qri {
protected:
    void SetUp() override {
        Qri::SetUp();
        start();
    }
    // The texture is never recorded for creation, as these tests need only the label that
    // texture_init gives it.
    qri::Texture* texture(std::string_view name) {
        auto* t = qri::pool_allocate<qri::Texture>(ctx.pools[qri::POOL_TEXTURE_2D]);
        EXPECT_TRUE(qri::texture_init(*t, ctx, {1, 1, 1}, qri::Texture_Format::RGBA_UNORM8, name));
        return t;
    }
    // Returns a copy, since a label's text changes when others of the same name come or go.
    static std::string text(const qri::Texture* t) { return std::string(t->info.label->view()); }
};

TEST_F(Labels, NumberedWhileSeveralAndRenumberedWhenOneGoes) {
    qri::Texture* a = texture("A");
    EXPECT_EQ(text(a), "A");
    qri::Texture* b = texture("A");
    EXPECT_EQ(text(a), "A (0)");
    EXPECT_EQ(text(b), "A (1)");
    qri::destroy_label(a->info.label);
    EXPECT_EQ(text(b), "A");

    qri::Texture* c = texture("A");
    qri::Texture* d = texture("A");
    EXPECT_EQ(text(b) + "," + text(c) + "," + text(d), "A (0),A (1),A (2)");
    // The labels behind the gap move down: d goes from 2 to 1, in its text and in its index, while
    // b keeps 0.
    qri::destroy_label(c->info.label);  // the middle one
    EXPECT_EQ(text(b) + "," + text(d), "A (0),A (1)");
    EXPECT_EQ(d->info.label->index, 1);
    qri::destroy_label(b->info.label);
    qri::destroy_label(d->info.label);
    EXPECT_EQ(ctx.labels->count({"A", qri::Resource_Tag::TEXTURE}), 0u);  // the group went with its last label
}

TEST_F(Labels, TextureAndTargetCountSeparately) {
    // The swap-chain pair made by start-up: one texture and one target named "Swapchain".
    EXPECT_EQ(ctx.swapchain_texture->info.label->view(), "Swapchain");
    EXPECT_EQ(ctx.swapchain_target->info.label->view(), "Swapchain");
    // The swap-chain texture already holds number 0 in the texture group, so this one is 1. The
    // target's label stays without a number because groups are keyed by name and resource tag
    // together.
    qri::Texture* t = texture("Swapchain");
    EXPECT_EQ(text(t), "Swapchain (1)");
    EXPECT_EQ(ctx.swapchain_target->info.label->view(), "Swapchain");
    qri::destroy_label(t->info.label);
}

TEST_F(Labels, AFullLabelPoolRefusesTheTexture) {
    qri::Pool& labels = ctx.pools[qri::POOL_LABEL];
    std::vector<void*> filler;
    while (void* s = qri::pool_take(labels)) filler.push_back(s);
    auto* t = qri::pool_allocate<qri::Texture>(ctx.pools[qri::POOL_TEXTURE_2D]);
    // The texture pool still has room; it is the missing label alone that makes texture_init
    // return false.
    EXPECT_FALSE(qri::texture_init(*t, ctx, {1, 1, 1}, qri::Texture_Format::RGBA_UNORM8, "B"));
    // These slots were taken raw and hold no labels, so they go back before the fixture is torn
    // down.
    for (void* s : filler) qri::pool_free(labels, s);
}

}  // namespace pool_test
}  // namespace
