// Staging chunks and transfers, and promise groups.

#include "fixture.hpp"

namespace {
namespace staging_test {

using namespace qri_test;
using qri::Promise_State;

constexpr uint64_t MIB = uint64_t{1} << 20;

// The base fixture is set up first, then the context is started, so the staging list already has a
// 32 MiB chunk when a test body runs.
class Staging : public Qri {
protected:
    void SetUp() override {
        Qri::SetUp();
        start();
    }
    qri::Transfer reserve(uint64_t length) {
        qri::Transfer t;
        // The lock is held until return, so it covers the whole of transfer_init. A failed init is
        // reported with EXPECT because ASSERT needs a function returning void.
        auto lock = qts::mutex_guard(ctx.record_lock);
        EXPECT_TRUE(qri::transfer_init(t, length, ctx));
        return t;
    }
    size_t chunks() {
        size_t n = 0;
        for (auto* c = ctx.staging.head; c; c = c->next) ++n;
        return n;
    }
};

TEST_F(Staging, ChunkSizesFollowTheMovingAverage) {
    qri::Transfer small = reserve(MIB);
    EXPECT_EQ(small.chunk, ctx.staging.head);
    EXPECT_EQ(small.offset, 0u);

    // Exactly 32 MiB would end at the first chunk's end: a new chunk takes it.
    qri::Arena& head = ctx.staging.head->arena;
    // Gives back the 1 MiB at offset 0, so the next request is turned away for its length alone
    // and not for want of free space.
    qri::arena_deallocate(head, 0);
    qri::Transfer whole = reserve(32 * MIB);
    EXPECT_NE(whole.chunk, ctx.staging.head);
    // A chunk as large as the average leaves the average alone: 0.9 * 32 + 0.1 * 32 = 32 MiB. The
    // growth below starts from that.
    EXPECT_EQ(whole.chunk->size, 33'554'432u);
    EXPECT_EQ(whole.offset, 0u);

    qri::Transfer large = reserve(100 * MIB);
    EXPECT_EQ(large.chunk->size, 113'246'208u);  // 32 -> 48 -> 72 -> 108 MiB
    // 0.9 * 32 + 0.1 * 108 = 39.6 MiB, which the next request sees as 40 MiB.
    EXPECT_DOUBLE_EQ(ctx.staging.chunk_size, 41'523'609.6);
    qri::Transfer next = reserve(200 * MIB);
    EXPECT_EQ(next.chunk->size, 212'336'640u);  // from 40 MiB: 60, 90, 135, 202.5 MiB
    EXPECT_EQ(chunks(), 4u);

    // Each of these chunks holds one reservation at offset 0, so one call empties it. This has to
    // come before the collection, and the chunk pointers must not be used after it.
    qri::arena_deallocate(whole.chunk->arena, 0);
    qri::arena_deallocate(large.chunk->arena, 0);
    qri::arena_deallocate(next.chunk->arena, 0);
    qri::staging_heap_gc(ctx.staging, false);
    EXPECT_EQ(chunks(), 1u);  // the empty head stays
    qri::staging_heap_gc(ctx.staging, true);
    EXPECT_EQ(chunks(), 0u);
    EXPECT_EQ(ctx.staging.tail, nullptr);
}

TEST_F(Staging, ChunkOfFortyEightMiBMovesTheAverage) {
    ctx.staging.chunk_size = 33'554'432.0;
    auto* c = new qri::Staging_Chunk();
    ASSERT_TRUE(qri::staging_chunk_init(*c, ctx.staging, 48 * MIB));
    // 0.9 * 32 + 0.1 * 48 = 33.6 MiB; initialising the chunk is enough to move the average.
    EXPECT_DOUBLE_EQ(ctx.staging.chunk_size, 35'232'153.6);
    qri::arena_allocate(ctx.staging.head->arena, 32 * MIB - 1);  // fill both chunks
    qri::arena_allocate(c->arena, 48 * MIB - 1);
    qri::Transfer t = reserve(MIB);
    // The 33.6 MiB average gives a 34 MiB chunk, with no growth steps because 1 MiB fits.
    EXPECT_EQ(t.chunk->size, 34 * MIB);
}

TEST_F(Staging, ChunkWithOnlyZeroLengthReservationsCountsAsEmpty) {
    auto* c = new qri::Staging_Chunk();
    ASSERT_TRUE(qri::staging_chunk_init(*c, ctx.staging, MIB));
    ASSERT_TRUE(qri::arena_allocate(c->arena, 0));
    // An unforced collection keeps one empty chunk, so head and tail meet only if the zero-length
    // reservation does not hold its chunk back.
    qri::staging_heap_gc(ctx.staging, false);
    EXPECT_EQ(ctx.staging.head, ctx.staging.tail);
}

TEST_F(Staging, StageBufferReservesItsLength) {
    qri::Buffer* b = qri::create_buffer(ctx, 0, 1000);
    qri::Staged s = qri::stage_buffer(*b);
    ASSERT_NE(s.transfer, nullptr);
    EXPECT_EQ(s.length, 1000u);
    EXPECT_EQ(s.pointer, ctx.staging.head->memory + s.transfer->offset);
    // No promise ever attached: the transfer of nothing is freed after the next submit
    // only when empty; this one waits for its upload.
    qri::execute(ctx);
    EXPECT_EQ(qri::pool_count(ctx.pools[qri::POOL_TRANSFER]), 1u);
}

TEST(Promise_Group, GrowsAndReleasesCompletedPromisesInOrder) {
    qri::Promise_Group g;
    qri::promise_group_init(g);
    EXPECT_EQ(g.promises.capacity(), 16u);
    qri::promise_group_add(g, nullptr);
    EXPECT_TRUE(g.promises.empty());
    // The group stores raw pointers, so the vector gets its full size up front and is not resized
    // while a group refers to it.
    std::vector<qri::Promise> promises(17);
    for (int i = 0; i < 16; ++i) qri::promise_group_add(g, &promises[static_cast<size_t>(i)]);
    EXPECT_EQ(g.promises.capacity(), 16u);
    qri::promise_group_add(g, &promises[16]);
    // A vector growing by itself by 1.5 or 2 times would reach 24 or 32, so 40 shows the group
    // choosing its own capacity.
    EXPECT_EQ(g.promises.capacity(), 40u);
    qri::promise_group_fini(g);

    qri::Promise_Group h;
    qri::promise_group_init(h);
    // The pending promise sits between completed ones, so polling has to remove entries on both
    // sides of it without skipping a neighbour.
    const Promise_State states[] = {Promise_State::RESOLVED, Promise_State::PENDING, Promise_State::FAILED,
                                    Promise_State::RESOLVED};
    for (size_t i = 0; i < 4; ++i) {
        promises[i].state = states[i];
        qri::promise_group_add(h, &promises[i]);
    }
    qri::promise_group_poll(h);
    EXPECT_EQ(h.promises, std::vector<qri::Promise*>{&promises[1]});
    EXPECT_EQ(promises[0].state.load(), Promise_State::RELEASED);
    EXPECT_EQ(promises[2].state.load(), Promise_State::RELEASED);
    EXPECT_EQ(promises[3].state.load(), Promise_State::RELEASED);
    qri::promise_group_poll(h);  // nothing new completed
    EXPECT_EQ(h.promises, std::vector<qri::Promise*>{&promises[1]});
    EXPECT_EQ(promises[1].state.load(), Promise_State::PENDING);
    qri::promise_group_fini(h);
}

}  // namespace staging_test
}  // namespace
