// Heaps and buffers, and the per-frame destruction and compaction of heaps.

#include "fixture.hpp"

namespace {
namespace heap_test {

using namespace qri_test;
using qri::Command_Kind;

constexpr uint64_t MIB = uint64_t{1} << 20;

class Heaps : public Qri {
protected:
    void SetUp() override {
        Qri::SetUp();
        start();
    }
    size_t live_heaps() { return qri::pool_count(ctx.pools[qri::POOL_HEAP]); }
};

TEST_F(Heaps, SizesAndSharing) {
    qri::Buffer* ui0 = qri::create_buffer(ctx, 0, 4 * MIB);
    qri::Buffer* ui1 = qri::create_buffer(ctx, 0, 4 * MIB);
    ASSERT_TRUE(ui0 && ui1);
    EXPECT_NE(ui0->heap, ui1->heap);  // the first heap had arena room but not size room
    EXPECT_EQ(ui0->heap->size, 4 * MIB);
    EXPECT_EQ(ui1->heap->size, 4 * MIB);

    qri::Buffer* tiny = qri::create_buffer(ctx, 0, 1);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->size, 256u);
    EXPECT_EQ(tiny->length, 1u);
    EXPECT_EQ(qri::create_buffer(ctx, 0, 5 * MIB)->heap->size, 8 * MIB);

    // Kind 2 shares the heap of the debug items' 2 MiB of counters, which
    // has room for as much again; then it is full.
    qri::Buffer* debug = qri::create_buffer(ctx, 2, 2 * MIB);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->heap, ctx.debug.counters->heap);
    EXPECT_EQ(debug->heap->size, 4 * MIB);
    EXPECT_EQ(debug->heap->kind, 2);
    EXPECT_NE(debug->heap, tiny->heap);
    qri::Buffer* more = qri::create_buffer(ctx, 2, 256);
    ASSERT_NE(more, nullptr);
    EXPECT_NE(more->heap, debug->heap);
    EXPECT_EQ(more->heap->kind, 2);

    qri::Buffer* big = qri::create_buffer(ctx, 1, uint64_t{1} << 31);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->heap->size, uint64_t{1} << 31);
    EXPECT_EQ(qri::create_buffer(ctx, 1, (uint64_t{1} << 31) + 1), nullptr);
    EXPECT_EQ(ctx.statistics.heap_bytes.current, 256 * MIB + 4 * MIB * 5 + 8 * MIB + (uint64_t{1} << 31));
}

TEST_F(Heaps, FreedRangeIsReusedAtTheSameOffset) {
    qri::Buffer* a = qri::create_buffer(ctx, 0, 1000);
    qri::Buffer* b = qri::create_buffer(ctx, 0, 1000);
    qri::Buffer* c = qri::create_buffer(ctx, 0, 1000);
    ASSERT_TRUE(a && b && c);
    const uint64_t where = b->offset;
    qri::destroy_buffer(*b);
    qri::Buffer* d = qri::create_buffer(ctx, 0, 700);
    EXPECT_EQ(d->heap, a->heap);
    EXPECT_EQ(d->offset, where);
    // The belt, the debug counters and the three buffers.
    EXPECT_EQ(ctx.statistics.buffer_bytes.current, 192 * MIB + 2 * MIB + 1024 * 2 + 768);
}

TEST_F(Heaps, EmptiedHeapIsDestroyedNextFrameAndReleasedTheOneAfter) {
    qri::Buffer* a = qri::create_buffer(ctx, 0, 1000);
    qri::Heap* heap = a->heap;
    qri::execute(ctx);
    EXPECT_EQ(live_heaps(), 3u);  // with the belt and the debug counters' heap
    qri::destroy_buffer(*a);
    qri::execute(ctx);  // the pass records its DESTROY
    EXPECT_TRUE(heap->info.destroyed);
    EXPECT_EQ(recorded(), (std::vector<Command_Kind>{Command_Kind::DESTROY}));
    EXPECT_EQ(live_heaps(), 3u);
    qri::execute(ctx);  // submitted, then released
    EXPECT_EQ(live_heaps(), 2u);
    EXPECT_EQ(ctx.statistics.heap_bytes.current, 256 * MIB + 4 * MIB);
    EXPECT_FALSE(ctx.belt_heap->info.destroyed);  // the belt stays whatever it holds
}

TEST_F(Heaps, UnderFilledHeapsAreCompactedIntoOne) {
    qri::Buffer* ten = qri::create_buffer(ctx, 0, 10 * MIB);
    qri::Buffer* twenty = qri::create_buffer(ctx, 0, 20 * MIB);
    ASSERT_TRUE(ten && twenty);
    qri::Heap* old0 = ten->heap;
    qri::Heap* old1 = twenty->heap;
    ASSERT_NE(old0, old1);
    qri::execute(ctx);  // submits the INITIALIZEs; this frame's pass compacts
    EXPECT_EQ(ten->heap, twenty->heap);
    qri::Heap* fresh = ten->heap;
    EXPECT_EQ(fresh->size, 32 * MIB);
    EXPECT_EQ(ten->offset, 0u);
    EXPECT_EQ(twenty->offset, 10 * MIB);
    EXPECT_EQ(recorded(), (std::vector<Command_Kind>{Command_Kind::INITIALIZE, Command_Kind::BLIT, Command_Kind::BLIT}));
    EXPECT_TRUE(old0->arena.blocks.empty());
    EXPECT_EQ(ctx.statistics.blits.last, 2u);
    qri::execute(ctx);  // BLITs carried out; the emptied old heaps get their DESTROY
    EXPECT_TRUE(old0->info.destroyed && old1->info.destroyed);
    qri::execute(ctx);
    EXPECT_EQ(live_heaps(), 3u);  // the belt, the debug counters' heap and the new heap
    EXPECT_FALSE(fresh->info.destroyed);
}

TEST_F(Heaps, CompactionStopsWithThirtyTwoHeapsAlive) {
    std::vector<qri::Buffer*> buffers;
    // With the belt and the debug counters' heap.
    for (int i = 0; i < 30; ++i) buffers.push_back(qri::create_buffer(ctx, static_cast<uint8_t>(i % 2), 3 * MIB));
    ASSERT_EQ(live_heaps(), 32u);
    EXPECT_EQ(qri::create_buffer(ctx, 0, 4 * MIB), nullptr);
    qri::execute(ctx);
    EXPECT_EQ(recorded(), std::vector<Command_Kind>{});
    for (qri::Buffer* b : buffers) EXPECT_EQ(qri::arena_used_bytes(b->heap->arena), 3 * MIB);
}

// With room for only some BLITs the kind is abandoned: every buffer keeps its
// old heap and offset, and the heap made for the move is emptied.
TEST_F(Heaps, CompactionThatStopsPartWayLeavesEveryBufferInPlace) {
    std::vector<qri::Buffer*> buffers;
    for (int i = 0; i < 4; ++i) buffers.push_back(qri::create_buffer(ctx, 0, 3 * MIB));
    std::vector<std::pair<qri::Heap*, uint64_t>> before;
    for (qri::Buffer* b : buffers) before.emplace_back(b->heap, b->offset);
    // Fill the command buffer so that the new heap's INITIALIZE and one BLIT fit.
    {
        auto lock = qts::mutex_guard(ctx.record_lock);
        const int64_t room = ctx.commands.capacity - ctx.commands.length;
        const int64_t keep = 96 + 224 + 100;
        ASSERT_NE(qri::command_buffer_push(ctx, Command_Kind::DEBUG, room - keep - 64, qri::Location::here()), nullptr);
    }
    const size_t heaps_before = live_heaps();
    qri::defragment_heaps(ctx);
    EXPECT_EQ(live_heaps(), heaps_before + 1);  // the new heap exists but holds nothing
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(buffers[i]->heap, before[i].first);
        EXPECT_EQ(buffers[i]->offset, before[i].second);
        EXPECT_EQ(qri::arena_used_bytes(buffers[i]->heap->arena), 3 * MIB);
    }
}

// Tear-down's first frame compacts, its second queues the emptied heaps with
// their DESTROY; the DESTROY of every heap that follows must pass them over,
// or the backend would be told to destroy them twice.
TEST_F(Qri, FiniAfterACompactionDestroysEachHeapOnce) {
    start("qri-debug");
    qri::Buffer* ten = qri::create_buffer(ctx, 0, 10 * MIB);
    qri::Buffer* twenty = qri::create_buffer(ctx, 0, 20 * MIB);
    ASSERT_TRUE(ten && twenty);
    logs.lines.clear();
    qri::fini(ctx);
    // The belt, the debug counters' heap, the two old heaps and the new one.
    EXPECT_EQ(logs.count(" Destroy\n"), 5u);
    EXPECT_TRUE(all_zero(ctx));
}

}  // namespace heap_test
}  // namespace
