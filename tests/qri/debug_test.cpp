// Debug items on the null backend: the records of a scan, and the report
// of counts that arrive in an item's read-back (written here by hand, since
// nothing runs on a GPU).

#include "fixture.hpp"
#include "qri/debug.hpp"
#include "qri/heap.hpp"
#include "qri/pool.hpp"
#include "qri/promise.hpp"
#include "qri/shaders/program.hpp"
#include "qri/staging.hpp"

#include <cstring>

namespace {
namespace debug_test {

using namespace qri_test;
using qri::Command_Kind;

class Debug_Items : public Qri {
protected:
    void SetUp() override {
        Qri::SetUp();
        start();
        qri::execute(ctx);  // the counters' heap
    }
    qri::Texture* texture(qri::Texture_Kind kind, qri::Texture_Format format, std::string_view name) {
        auto* t = qri::pool_allocate<qri::Texture>(qri::texture_pool(ctx, kind));
        if (!t) return nullptr;
        if (!qri::texture_init(*t, ctx, {16, 8, 1}, format, name)) return nullptr;
        t->kind = kind;  // the record only; nothing is made on a GPU here
        return t;
    }
    // Scans the texture, building its scan program in the frames this takes.
    bool scan(qri::Texture& t, const qri::Location& where) {
        for (int frame = 0; frame < 3; ++frame) {
            if (qri::debug_scan(ctx.debug, t, 0, "the test", "a note", where)) return true;
            qri::execute(ctx);
        }
        return false;
    }
    // Runs frames until the list is empty: the 24 scan programs are built
    // one a frame before the first item is handled. The clears recorded by
    // the frame that handled the last item, or -1 when none was handled.
    int64_t run_until_handled() {
        for (int frame = 0; frame < 100; ++frame) {
            qri::execute(ctx);
            if (ctx.debug.list.empty()) return static_cast<int64_t>(ctx.statistics.clears.last);
        }
        return -1;
    }
    void set_counts(const qri::Debug_Item& item, int32_t nans, int32_t infs) {
        const int32_t counts[4] = {nans, infs, 0, 0};
        std::memcpy(item.transfer->data() + item.slot * qri::DEBUG_SLOT_BYTES, counts, sizeof counts);
    }
};

TEST_F(Debug_Items, AScanClearsItsSlotDispatchesAndReadsTheSlotBack) {
    qri::Texture* t = texture(qri::Texture_Kind::TEXTURE_2D, qri::Texture_Format::RGBA_F32, "field");
    ASSERT_NE(t, nullptr);
    qri::Texture* ldr = texture(qri::Texture_Kind::TEXTURE_2D, qri::Texture_Format::RGBA_UNORM8, "colours");
    ASSERT_NE(ldr, nullptr);
    EXPECT_FALSE(qri::debug_scan(ctx.debug, *ldr, 0, "the test", ""));  // not a float texture
    EXPECT_FALSE(qri::debug_scan(ctx.debug, *t, 1, "the test", ""));    // no such level

    // The first call only starts building the one program it needs.
    EXPECT_FALSE(qri::debug_scan(ctx.debug, *t, 0, "the test", ""));
    EXPECT_EQ(recorded(), (std::vector<Command_Kind>{Command_Kind::INITIALIZE}));
    qri::execute(ctx);
    ASSERT_TRUE(qri::debug_scan(ctx.debug, *t, 0, "the test", "a note"));
    EXPECT_EQ(recorded(), (std::vector<Command_Kind>{Command_Kind::CLEAR, Command_Kind::DISPATCH, Command_Kind::DOWNLOAD}));
    ASSERT_EQ(ctx.debug.list.size(), 1u);
    const qri::Debug_Item& item = *ctx.debug.list[0];
    EXPECT_EQ(item.slot, 0u);
    EXPECT_EQ(ctx.debug.slots[0], 1u);
    EXPECT_EQ(item.texture, t);
    EXPECT_STREQ(item.note, "a note");
    EXPECT_GE(item.transfer->length, qri::DEBUG_SLOT_BYTES);
    ASSERT_TRUE(qri::debug_scan(ctx.debug, *t, 0, "the test", ""));
    EXPECT_EQ(ctx.debug.list[1]->slot, 1u);
    EXPECT_EQ(ctx.debug.list[1]->transfer->length, 2 * qri::DEBUG_SLOT_BYTES);  // read back at slot x 16
}

// The report of the counts an item's read-back holds, one item per case.
TEST_F(Debug_Items, CountsAreReportedOnceAndASlotThatCountedIsCleared) {
    struct Case {
        const char* name;
        qri::Texture_Kind kind;
        qri::Location where;
        int32_t nans, infs;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"nothing found", qri::Texture_Kind::TEXTURE_2D, {"src/a/writer.cpp", 12, 3, "w"}, 0, 0, {}},
        {"both", qri::Texture_Kind::TEXTURE_2D, {"src/a/writer.cpp", 12, 3, "w"}, 2, 5,
         {"2D texture \"both\" level 0 written by the test at writer.cpp:12 (a note) on frame ",
          "2D texture \"both\" level 0 written by the test at writer.cpp:12 (a note) on frame "}},
        {"cube", qri::Texture_Kind::TEXTURE_CM, {"", 7, 0, "w"}, 1, 0,
         {"3D texture \"cube\" level 0 written by the test at .:7 (a note) on frame "}},
        {"one dimension", qri::Texture_Kind::TEXTURE_1D, {"///", 9, 0, "w"}, 0, 4,
         {"1D texture \"one dimension\" level 0 written by the test at /:9 (a note) on frame "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qri::Texture* t = texture(c.kind, qri::Texture_Format::R_F16, c.name);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(scan(*t, c.where));
        ASSERT_EQ(ctx.debug.list.size(), 1u);
        qri::Debug_Item& item = *ctx.debug.list[0];
        const uint64_t frame = item.frame;
        qri::Promise* promise = item.promise;
        qri::execute(ctx);  // "qri-null" resolves the read-back without moving a byte
        ASSERT_EQ(promise->state.load(), qri::Promise_State::RESOLVED);
        set_counts(item, c.nans, c.infs);
        logs.lines.clear();
        // A slot that counted something is cleared for its next owner.
        EXPECT_EQ(run_until_handled(), c.warnings.empty() ? 0 : 1);
        EXPECT_EQ(ctx.debug.slots[0], 0u);
        EXPECT_EQ(qri::pool_count(ctx.debug.items), 0u);
        std::vector<std::string> found;
        for (const std::string& line : logs.lines)
            if (line.find(" texture \"") != std::string::npos) found.push_back(line);
        ASSERT_EQ(found.size(), c.warnings.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_NE(found[i].find(c.warnings[i] + std::to_string(frame)), std::string::npos) << found[i];
            const std::string tail = i == 0 && c.nans != 0 ? fmt::format("contains {} NaN(s)", c.nans)
                                                            : fmt::format("contains {} Inf(s)", c.infs);
            EXPECT_NE(found[i].find(tail), std::string::npos) << found[i];
        }
    }
}

TEST_F(Debug_Items, AFailedReadBackIsDroppedAndAPendingOneWaits) {
    qri::Texture* t = texture(qri::Texture_Kind::TEXTURE_2D, qri::Texture_Format::RG_F32, "field");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(scan(*t, qri::Location::here()));
    ASSERT_TRUE(qri::debug_scan(ctx.debug, *t, 0, "the test", ""));
    ctx.commands.length = 0;  // the backend never sees these: the promises stay pending
    qri::Debug_Item* failed = ctx.debug.list[0];
    qri::promise_complete(*failed->promise, qri::Promise_State::FAILED);
    qri::Promise* waiting = ctx.debug.list[1]->promise;
    logs.lines.clear();
    for (int frame = 0; frame < 100 && ctx.debug.list.size() > 1; ++frame) qri::execute(ctx);
    ASSERT_EQ(ctx.debug.list.size(), 1u);
    EXPECT_EQ(ctx.debug.list[0]->promise, waiting);
    EXPECT_EQ(ctx.debug.list[0]->slot, 1u);
    EXPECT_EQ(ctx.debug.slots[0], 2u);
    EXPECT_FALSE(logs.has(" texture \""));
    qri::promise_complete(*waiting, qri::Promise_State::FAILED);
}

// Tear-down releases what is still in flight and leaves the state zero.
TEST_F(Debug_Items, FiniReleasesItemsInFlight) {
    qri::Texture* t = texture(qri::Texture_Kind::TEXTURE_3D, qri::Texture_Format::RGBA_F16, "volume");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(scan(*t, qri::Location::here()));
    qri::Heap* heap = ctx.debug.counters->heap;
    const uint64_t used = qri::arena_used_bytes(heap->arena);
    qri::debug_fini(ctx.debug);
    EXPECT_EQ(ctx.debug.context, nullptr);
    EXPECT_TRUE(ctx.debug.list.empty());
    EXPECT_EQ(ctx.debug.items.memory, nullptr);
    EXPECT_EQ(qri::arena_used_bytes(heap->arena), used - qri::DEBUG_COUNTER_BYTES);
    qri::execute(ctx);  // with the state gone the debug step is skipped
}

// A missing scan technique fails start-up after naming it.
TEST_F(Qri, StartUpFailsWithoutAScanTechnique) {
    qri::Debug_State state;
    ASSERT_TRUE(qri::init(ctx, "qri-null", descriptor()));
    const auto found = ctx.techniques->find("debug_texture_cm");
    ASSERT_NE(found, ctx.techniques->end());
    qri::Technique* cube = found->second;
    ctx.techniques->erase(found);
    logs.lines.clear();
    EXPECT_FALSE(qri::debug_init(state, ctx));
    EXPECT_TRUE(logs.has("Could not find technique: 'debug_texture_cm'"));
    EXPECT_EQ(state.context, nullptr);
    EXPECT_EQ(state.counters, nullptr);
    ctx.techniques->emplace("debug_texture_cm", cube);
}

}  // namespace debug_test
}  // namespace
