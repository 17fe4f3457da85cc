/*
 * Exercises the profiler without a GPU, on a null backend whose clock and result delivery the
 * tests control. Scopes and direct record_event calls append events to the active one of two
 * buffers in g_table. end_frame swaps the buffers, puts a frame marker at the head of the new one
 * and turns the old one's events into a tree per thread, in the current slot of a 128-frame ring.
 * A marker is thus read one end_frame after it is written, and a frame is closed by the following
 * call. The profiler's state is global, so tests reach into g_state and g_table directly.
 */
#include "quorvax_profiler/profiler.hpp"

#include "qts/log.hpp"
#include "qts/sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace qp = quorvax_profiler;

// Starts the profiler afresh around each test with just RECORDING set. The Null_Gpu is a member,
// so it is still alive when TearDown has fini delete the queries made on it.
class Profiler : public ::testing::Test {
protected:
    qp::Null_Gpu gpu;

    void SetUp() override { qp::init(qp::flag_bit(qp::RECORDING), qp::null_backend(gpu)); }
    void TearDown() override { qp::fini(); }

    // The slot the latest end_frame filled. The index moves from call to call, so fetch it again
    // after each end_frame instead of keeping the reference.
    static qp::Frame& current() { return qp::g_state.frames[qp::g_state.current_frame]; }

    // Finds a thread's tree by the thread's index, which is given in order of first appearance and
    // is not its system id. Null when that thread has no root in the frame.
    static qp::Profile_Root* root_of(qp::Frame& frame, uint32_t index) {
        for (qp::Profile_Root* r = frame.roots; r; r = r->next)
            if (r->thread->index == index) return r;
        return nullptr;
    }

    // Names of the direct children in list order; grandchildren are left out, so a test checks one
    // level at a time.
    static std::vector<std::string> children(const qp::Profile_Node* n) {
        std::vector<std::string> names;
        for (const qp::Profile_Node* c = n->first_child; c; c = c->next) names.emplace_back(c->event.name());
        return names;
    }

    // The i-th direct child counted from 0, or null when there are i or fewer children.
    static const qp::Profile_Node* child(const qp::Profile_Node* n, size_t i) {
        const qp::Profile_Node* c = n->first_child;
        while (c && i--) c = c->next;
        return c;
    }
};

// Blocks close at the end of their C++ scope, so A encloses B and C, which are siblings. One call
// gives six events (three begins, three ends) and three nodes.
void nested_scopes() {
    BEGIN_BLOCK("A");
    {
        BEGIN_BLOCK("B");
    }
    {
        BEGIN_BLOCK("C");
    }
}

TEST_F(Profiler, NestedScopesBuildATreePerFrame) {
    nested_scopes();
    qp::end_frame();
    qp::Frame& f = current();
    EXPECT_EQ(f.block_count, 3u);
    EXPECT_EQ(f.node_count, 3u);
    qp::Profile_Root* root = root_of(f, 0);
    ASSERT_NE(root, nullptr);
    // Just one thread recorded, so its root is the whole list.
    EXPECT_EQ(root->next, nullptr);
    ASSERT_EQ(children(&root->node), std::vector<std::string>{"A"});
    const qp::Profile_Node* a = root->node.first_child;
    ASSERT_EQ(children(a), (std::vector<std::string>{"B", "C"}));
    const qp::Profile_Node* b = child(a, 0);
    const qp::Profile_Node* c = child(a, 1);
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(c->root, root);
    EXPECT_FALSE(a->gpu);
    EXPECT_LE(a->begin, b->begin);
    EXPECT_LE(b->end, c->begin);
    EXPECT_LE(c->end, a->end);
    EXPECT_EQ(b->duration, b->end - b->begin);
    EXPECT_EQ(a->duration, a->end - a->begin);
    EXPECT_EQ(root->current, &root->node);  // every scope closed
    EXPECT_NE(b->hash, c->hash);
    EXPECT_NE(b->instance_hash, c->instance_hash);
    for (const auto* n : {a, b, c}) {
        // A node's hash leaves its top bit clear and is not zero, so both remain free to carry
        // other meanings.
        EXPECT_EQ(n->hash >> 63, 0u);
        EXPECT_NE(n->hash, 0u);
    }

    // The same scopes in the next frame hash the same.
    const uint64_t a_hash = a->hash, b_hash = b->hash, b_instance = b->instance_hash;
    nested_scopes();
    qp::end_frame();
    const qp::Profile_Node* a2 = root_of(current(), 0)->node.first_child;
    EXPECT_EQ(a2->hash, a_hash);
    EXPECT_EQ(child(a2, 0)->hash, b_hash);
    EXPECT_EQ(child(a2, 0)->instance_hash, b_instance);
}

TEST_F(Profiler, LongNamesAreCutTo256Bytes) {
    const std::string name(300, 'n');
    // Recorded directly because the name is built at run time. There is no matching end, yet the
    // begin alone is enough to put a node in the tree.
    qp::Event* e = qp::record_event(qp::Event_Kind::Begin_Block, name, std::source_location::current());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name(), name.substr(0, 256));
    qp::end_frame();
    EXPECT_EQ(root_of(current(), 0)->node.first_child->event.name(), name.substr(0, 256));
}

TEST_F(Profiler, RecordingOffRecordsNothing) {
    qp::set_flag(qp::RECORDING, false);
    {
        BEGIN_BLOCK("ignored");
        BEGIN_OPENGL_BLOCK("ignored too");
    }
    // The low 31 bits of the counter are the number of slots taken and the top bit selects the
    // buffer, so the mask leaves the count alone whichever buffer is active.
    EXPECT_EQ(qp::g_table.counter.load() & 0x7fffffffu, 0u);
    qp::end_frame();
    EXPECT_EQ(qp::g_table.counter.load() & 0x7fffffffu, 0u);  // no frame marker either
    EXPECT_EQ(current().roots, nullptr);
    EXPECT_TRUE(gpu.queries.empty());
}

TEST_F(Profiler, FullBufferDropsEventsAndTheNextFrameStartsAtSlotZero) {
    const auto here = std::source_location::current();
    for (uint32_t i = 0; i < qp::events_per_buffer; ++i) {
        // Begins at even slots and ends at odd ones fill the buffer with complete pairs, so half
        // of its events become blocks and the nesting stays one deep.
        const auto kind = i % 2 ? qp::Event_Kind::End_Block : qp::Event_Kind::Begin_Block;
        ASSERT_NE(qp::record_event(kind, "e", here), nullptr) << i;
    }
    const uint32_t full = qp::g_table.counter.load();
    EXPECT_EQ(qp::record_event(qp::Event_Kind::Begin_Block, "dropped", here), nullptr);
    // A refused event must leave the counter as it was: counting on past the end would make the
    // reader take slots that were not written.
    EXPECT_EQ(qp::g_table.counter.load(), full);

    qp::end_frame();
    EXPECT_EQ(current().block_count, qp::events_per_buffer / 2);
    EXPECT_EQ(current().node_count, qp::events_per_buffer / 2);
    const uint32_t active = qp::g_table.active.load();
    // The swap flips the buffer bit. If the full buffer was 0, active becomes 1 and the counter
    // reads 0x80000001: buffer 1 with one slot taken, by the marker.
    EXPECT_EQ(active, (full >> 31) ^ 1u);
    EXPECT_EQ(qp::g_table.counter.load(), (active << 31) | 1u);
    const qp::Event& marker = qp::g_table.events[active][0];
    EXPECT_EQ(marker.kind, qp::Event_Kind::Frame_Marker);
    // An event id has the counter's layout, buffer bit above slot number, so slot 0 of buffer 1
    // has id 0x80000000.
    EXPECT_EQ(marker.id, uint64_t{active} << 31);
}

TEST_F(Profiler, FrameMarkerClosesThePrecedingFrameInTheNextEndFrame) {
    // Dates the frame's start 5 ms back, which gives the marker's duration a known lower bound
    // without sleeping.
    qp::g_state.frame_start = qts::monotonic_raw_ns() - 5'000'000;
    qp::end_frame();
    const uint32_t first_slot = qp::g_state.current_frame;
    // The marker sits in the buffer that has just become active, so this end_frame has not
    // consumed it yet; the next one will.
    const qp::Event& marker = qp::g_table.events[qp::g_table.active.load()][0];
    ASSERT_EQ(marker.kind, qp::Event_Kind::Frame_Marker);
    EXPECT_EQ(marker.name(), "Frame Marker");
    ASSERT_TRUE(std::holds_alternative<int64_t>(marker.value));
    const int64_t duration = std::get<int64_t>(marker.value);
    EXPECT_GE(duration, 5'000'000);
    EXPECT_EQ(duration, qp::g_state.frame_end - qp::g_state.frame_start);
    const int64_t marker_clock = marker.clock;

    qp::g_state.frame_start = qts::monotonic_raw_ns();
    qp::end_frame();
    EXPECT_EQ(qp::g_state.last_frame, first_slot);
    const qp::Frame& closed = qp::g_state.frames[first_slot];
    // The closed frame takes its duration and end from the marker, and the new frame starts on the
    // same clock value, so neighbouring frames leave no gap.
    EXPECT_EQ(closed.duration, duration);
    EXPECT_EQ(closed.end, marker_clock);
    EXPECT_EQ(current().start, marker_clock);
    EXPECT_EQ(current().number, 0u);
    EXPECT_EQ(qp::g_state.frame_counter, 1u);
    EXPECT_EQ(qp::g_state.view_frame, 0u);  // takes last_frame at the start of the following call
    qp::end_frame();
    EXPECT_EQ(qp::g_state.view_frame, first_slot);
}

// Over many frames the ring keeps the last 128, frame numbers keep growing,
// and released nodes and timestamps are reused instead of allocated anew.
TEST_F(Profiler, RingWrapsAndReusesNodesAndTimestamps) {
    for (int i = 0; i < 300; ++i) {
        nested_scopes();
        BEGIN_OPENGL_BLOCK("gpu");
        qp::end_frame();
    }
    std::set<uint64_t> numbers;
    for (const qp::Frame& f : qp::g_state.frames) numbers.insert(f.number);
    // 128 distinct numbers whose smallest and largest are 127 apart must be consecutive: with the
    // counter at 299 they would be 171 to 298.
    EXPECT_EQ(numbers.size(), 128u);
    EXPECT_EQ(*numbers.rbegin(), qp::g_state.frame_counter - 1);
    EXPECT_EQ(*numbers.begin(), qp::g_state.frame_counter - 128);
    // The slot after the current one is the oldest, and so the next to be overwritten.
    EXPECT_EQ(qp::g_state.oldest_frame, (qp::g_state.current_frame + 1) % 128);
    // 128 slots of 4 nodes, plus the one being refilled.
    EXPECT_LE(qp::g_state.node_pool.size(), 129u * 4);
    EXPECT_LE(qp::g_state.root_pool.size(), 129u);
    EXPECT_LE(gpu.queries.size(), 129u * 2);
    EXPECT_EQ(qp::g_state.thread_pool.size(), 1u);
}

TEST_F(Profiler, PausedKeepsRefillingTheCurrentSlot) {
    for (int i = 0; i < 5; ++i) {
        nested_scopes();
        qp::end_frame();
    }
    qp::set_flag(qp::PAUSED, true);
    qp::end_frame();  // the view stays where it is from here on
    // Snapshot taken after the first paused call, once the view has settled; the loop below must
    // leave these values alone.
    const uint32_t slot = qp::g_state.current_frame, last = qp::g_state.last_frame, view = qp::g_state.view_frame;
    const uint64_t last_number = qp::g_state.frames[last].number;
    const size_t nodes = qp::g_state.node_pool.size();
    for (int i = 0; i < 20; ++i) {
        nested_scopes();
        qp::end_frame();
    }
    EXPECT_EQ(qp::g_state.current_frame, slot);
    EXPECT_EQ(qp::g_state.last_frame, last);
    EXPECT_EQ(qp::g_state.view_frame, view);
    EXPECT_EQ(qp::g_state.frames[last].number, last_number);
    // Numbering goes on while paused: the slot is refilled in place, but under a new frame number
    // each time.
    EXPECT_EQ(current().number, qp::g_state.frame_counter - 1);
    // One A and not twenty, because the slot's old tree is released before it is filled again.
    EXPECT_EQ(children(&root_of(current(), 0)->node), std::vector<std::string>{"A"});
    // Refilling needs the three nodes of one frame at most beyond the earlier pool; twenty frames
    // without reuse would add 60.
    EXPECT_LE(qp::g_state.node_pool.size(), nodes + 3);

    qp::set_flag(qp::PAUSED, false);
    qp::end_frame();
    // After resuming, the slot refilled during the pause becomes the last frame and the ring steps
    // on by one, wrapping from 127 to 0.
    EXPECT_EQ(qp::g_state.last_frame, slot);
    EXPECT_EQ(qp::g_state.current_frame, (slot + 1) % 128);
}

TEST_F(Profiler, AnUnmatchedEndClosesTheRootAndLaterBeginsAddNothing) {
    const auto here = std::source_location::current();
    // With no block open, this end closes the root itself and leaves root->current null, so the
    // begin after it has no parent to attach to.
    qp::record_event(qp::Event_Kind::End_Block, "stray", here);
    qp::record_event(qp::Event_Kind::Begin_Block, "orphan", here);
    qp::record_event(qp::Event_Kind::End_Block, "orphan", here);
    qp::end_frame();
    qp::Profile_Root* root = root_of(current(), 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->node.first_child, nullptr);
    EXPECT_EQ(root->current, nullptr);
    // The orphan begin still counts as a block though it gets no node, which is why the two counts
    // differ.
    EXPECT_EQ(current().block_count, 1u);
    EXPECT_EQ(current().node_count, 0u);
    EXPECT_GE(root->node.end, root->node.begin);
}

// A whole buffer of unbalanced begins nests 16384 deep; releasing that frame
// must not recurse once per level.
TEST_F(Profiler, ReleasingAVeryDeepTreeIsIterative) {
    const auto here = std::source_location::current();
    for (uint32_t i = 0; i < qp::events_per_buffer; ++i) qp::record_event(qp::Event_Kind::Begin_Block, "deep", here);
    qp::end_frame();
    EXPECT_EQ(current().node_count, qp::events_per_buffer);
    // Pausing keeps the next end_frame on the same slot, so the deep tree is released at once and
    // not after the ring has gone round.
    qp::set_flag(qp::PAUSED, true);
    qp::end_frame();  // the marker releases the current slot
    size_t free_nodes = 0;
    for (qp::Profile_Node* n = qp::g_state.free_nodes; n; n = n->free_next) ++free_nodes;
    // The free list is threaded through free_next; finding all 16384 nodes on it shows that the
    // release reached the bottom of the chain.
    EXPECT_EQ(free_nodes, qp::events_per_buffer);
}

TEST_F(Profiler, EachThreadGetsItsOwnRoot) {
    // Joining before main records anything fixes the order of events, and with it the indices:
    // worker 0, main 1.
    std::thread worker([] { BEGIN_BLOCK("worker"); });
    worker.join();
    {
        BEGIN_BLOCK("main");
    }
    qp::end_frame();
    qp::Profile_Root* w = root_of(current(), 0);  // first to appear
    qp::Profile_Root* m = root_of(current(), 1);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(children(&w->node), std::vector<std::string>{"worker"});
    EXPECT_EQ(children(&m->node), std::vector<std::string>{"main"});
    EXPECT_NE(w->thread->thread_id, m->thread->thread_id);
    EXPECT_EQ(qp::g_state.thread_count, 2u);
}

TEST_F(Profiler, ScopesOfOtherThreadsAreReadOnlyWhenComplete) {
    // A worker records scopes without pause while frames end: every event a
    // frame takes must be complete (under ThreadSanitizer: no race).
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> worker_tid{0};
    std::thread worker([&] {
        worker_tid = qts::current_tid();
        // Relaxed order is enough because the flag carries no other data with it; join does the
        // final synchronising.
        while (!stop.load(std::memory_order_relaxed)) {
            BEGIN_BLOCK("worker scope");
        }
    });
    while (worker_tid.load() == 0) std::this_thread::yield();
    size_t seen = 0;
    for (int frame = 0; frame < 200; ++frame) {
        qp::end_frame();
        for (qp::Profile_Root* r = current().roots; r; r = r->next) {
            // Other threads may have roots in the frame too, so the worker's is picked by its
            // system thread id.
            if (r->thread->thread_id != worker_tid.load()) continue;
            for (const std::string& name : children(&r->node)) {
                ASSERT_EQ(name, "worker scope") << "frame " << frame;
                ++seen;
            }
        }
    }
    // The worker must be gone before TearDown calls fini, or it would still be recording while the
    // state is taken down.
    stop = true;
    worker.join();
    // Guards against an empty pass: without it, frames that caught no worker scope would satisfy
    // the loop.
    EXPECT_GT(seen, 0u);
}

TEST_F(Profiler, GpuScopeTimesArriveWhenTheResultsAreAvailable) {
    // Results are withheld until release(), as with a real GPU that lags behind the CPU.
    gpu.hold = true;
    {
        BEGIN_OPENGL_BLOCK("pass");
    }
    qp::end_frame();
    qp::Profile_Node* node = root_of(current(), 0)->node.first_child;
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->gpu);
    ASSERT_NE(node->gpu_begin_timestamp, nullptr);
    ASSERT_NE(node->gpu_end_timestamp, nullptr);
    // Query names start at 1 while the vector starts at 0, so query 1 is queries[0].
    const int64_t begin_time = gpu.queries[node->gpu_begin_timestamp->query - 1].time;

    qp::update_profile_node(node);  // not ready: retried later
    EXPECT_EQ(node->gpu_duration, 0);
    EXPECT_NE(node->gpu_begin_timestamp, nullptr);

    gpu.release();
    qp::update_profile_node(node);
    EXPECT_EQ(node->gpu_begin, begin_time);
    // The null clock moves on by tick from one query to the next, so a scope with nothing inside
    // lasts exactly one tick.
    EXPECT_EQ(node->gpu_end, begin_time + gpu.tick);
    EXPECT_EQ(node->gpu_duration, gpu.tick);
    EXPECT_EQ(node->gpu_begin_timestamp, nullptr);
    EXPECT_EQ(node->gpu_end_timestamp, nullptr);
    EXPECT_EQ(qp::g_state.free_timestamps.size(), 2u);

    // A second update changes nothing, and the next frame reuses the queries.
    qp::update_profile_node(node);
    EXPECT_EQ(node->gpu_duration, gpu.tick);
    const size_t queries = gpu.queries.size();
    {
        BEGIN_OPENGL_BLOCK("pass");
    }
    qp::end_frame();
    EXPECT_EQ(gpu.queries.size(), queries);
    // The two timestamps freed above were taken for this scope's begin and end, so the free list
    // is empty and no query was created.
    EXPECT_TRUE(qp::g_state.free_timestamps.empty());
}

TEST_F(Profiler, DelayedQueriesWorkWithoutRecordingAndAverageTheLast32) {
    qp::set_flag(qp::RECORDING, false);
    // With tick at 0 the clock moves just when the test adds to it, which makes each duration
    // exact.
    gpu.tick = 0;
    EXPECT_EQ(qp::get_delayed_gpu_timestamp_mean("Simulator: Step"), 0);

    gpu.hold = true;
    qp::Delayed_Query held = qp::begin_delayed_gpu_query("Simulator: Step");
    gpu.clock += 7000;
    qp::end_delayed_gpu_query(held);
    qp::end_frame();
    EXPECT_EQ(qp::get_delayed_gpu_timestamp_mean("Simulator: Step"), 0);
    // end_frame polls pending pairs; one without results stays queued and does not affect the
    // mean.
    EXPECT_EQ(qp::g_state.delayed_queries.at("Simulator: Step").pending.size(), 1u);
    // Clearing hold lets later queries finish at once, while release() frees the results already
    // withheld; the end_frame that follows collects them.
    gpu.hold = false;
    gpu.release();
    qp::end_frame();
    EXPECT_EQ(qp::get_delayed_gpu_timestamp_mean("Simulator: Step"), 7000);
    EXPECT_TRUE(qp::g_state.delayed_queries.at("Simulator: Step").pending.empty());

    // Runs 40 queries of 1000 to 40000 against a window of 32, so the first eight fall out and the
    // mean is (9000 + 40000) / 2 = 24500.
    for (int i = 0; i < 40; ++i) {
        qp::Delayed_Query q = qp::begin_delayed_gpu_query("Simulator: Render");
        gpu.clock += (i + 1) * 1000;
        qp::end_delayed_gpu_query(q);
        qp::end_frame();
    }
    // Durations 9000 .. 40000 remain.
    EXPECT_EQ(qp::get_delayed_gpu_timestamp_mean("Simulator: Render"), 24500);
    EXPECT_EQ(qp::g_state.delayed_queries.at("Simulator: Render").count, 32u);
    EXPECT_EQ(qp::get_delayed_gpu_timestamp_mean("Simulator: Step"), 7000);
    EXPECT_EQ(gpu.queries.size(), 2u);  // one pair of timestamps, recycled
}

TEST_F(Profiler, DebugGroupsWrapGpuScopesOnlyWhenEnabled) {
    {
        BEGIN_OPENGL_BLOCK("quiet");
    }
    EXPECT_EQ(gpu.debug_groups_pushed, 0u);
    qp::set_flag(qp::DEBUG_GROUPS, true);
    // With recording off the groups must still be pushed: they depend on their own flag and not on
    // events being recorded.
    qp::set_flag(qp::RECORDING, false);
    {
        BEGIN_OPENGL_BLOCK("outer");
        BEGIN_OPENGL_BLOCK("inner");
        EXPECT_EQ(gpu.debug_groups, (std::vector<std::string>{"outer", "inner"}));
    }
    EXPECT_TRUE(gpu.debug_groups.empty());
    EXPECT_EQ(gpu.debug_groups_pushed, 2u);
}

TEST_F(Profiler, FiniDeletesEveryQueryAndResets) {
    {
        BEGIN_OPENGL_BLOCK("pass");
    }
    qp::Delayed_Query q = qp::begin_delayed_gpu_query("Simulator: Step");
    qp::end_delayed_gpu_query(q);
    qp::end_frame();
    // A begin and an end query for the scope and the same for the delayed query. fini must delete
    // them wherever they are held, whether by a node, in a pending list or on the free list.
    EXPECT_EQ(gpu.live_queries(), 4u);
    qp::fini();
    EXPECT_EQ(gpu.live_queries(), 0u);
    EXPECT_FALSE(qp::g_state.initialised);
    EXPECT_TRUE(qp::g_state.delayed_queries.empty());

    // A fresh start works on a clean slate.
    qp::Null_Gpu second;
    qp::init(qp::flag_bit(qp::RECORDING), qp::null_backend(second));
    nested_scopes();
    qp::end_frame();
    // Just A: the earlier "pass" scope must not show up after the restart.
    EXPECT_EQ(children(&root_of(current(), 0)->node), std::vector<std::string>{"A"});
    // Called here because `second` dies with this function, before TearDown runs. TearDown then
    // calls fini once more, so fini has to accept a profiler that is already shut down.
    qp::fini();
}

}  // namespace
