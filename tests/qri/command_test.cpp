// The command byte format, appending, and the two GPU-less backends.

#include "fixture.hpp"

#include <cstring>

namespace {
namespace command_test {

using namespace qri_test;
using qri::Command_Kind;

// Copies the bytes out instead of casting the pointer, so any offset in a record can be read
// without regard to alignment or aliasing. T must be trivially copyable.
template <class T>
T read(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Starts the context before each test, so the buffer already holds whatever start-up recorded.
// Tests therefore look at the last record or at the room left, not at the first record.
class Commands : public Qri {
protected:
    void SetUp() override {
        Qri::SetUp();
        start();
    }
    // Records differ in size and link only forwards, so the last one is found by walking from the
    // start. Passing null asks for the first record; an empty buffer gives null.
    const uint8_t* last_record() const {
        const uint8_t* last = nullptr;
        for (const uint8_t* r = qri::command_buffer_next(ctx.commands, nullptr); r;
             r = qri::command_buffer_next(ctx.commands, r))
            last = r;
        return last;
    }
};

// A record is a 64-byte header followed by its payload, rounded up to a multiple of 16. Destroy
// carries a 24-byte resource: 64 + 24 = 88, which becomes 96.
TEST_F(Commands, RecordSizesAndHeaderLayout) {
    const qri::Location where{"qri/fake.cpp", 12, 34, "proc"};
    ASSERT_TRUE(qri::record_destroy(ctx, qri::resource_of(ctx.swapchain_target), where));
    const uint8_t* r = last_record();
    EXPECT_EQ(qri::command_size(r), 96);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(read<int64_t>(r + 8), 96);
    // The header holds a pointer and a length for each string, not the characters, so the strings
    // of a location must live until the record has been used.
    EXPECT_EQ(std::string_view(read<const char*>(r + 16), static_cast<size_t>(read<int64_t>(r + 24))), "qri/fake.cpp");
    EXPECT_EQ(read<int32_t>(r + 32), 12);
    EXPECT_EQ(read<int32_t>(r + 36), 34);
    EXPECT_EQ(std::string_view(read<const char*>(r + 40), static_cast<size_t>(read<int64_t>(r + 48))), "proc");
    EXPECT_EQ(read<void*>(r + 64), ctx.swapchain_target);
    EXPECT_EQ(read<uint64_t>(r + 64 + 16), 3u);  // the target tag
    ctx.destroy_list.clear();                    // keep the swap-chain pair for tear-down
    // record_destroy set this flag at once, not only on execution, so clearing the list alone
    // would leave the target marked as destroyed.
    ctx.swapchain_target->info.destroyed = false;

    ASSERT_TRUE(qri::record_capture(ctx, true));
    // The payload is a single byte: 64 + 1 = 65, rounded up to 80.
    EXPECT_EQ(qri::command_size(last_record()), 80);
    EXPECT_EQ(last_record()[64], 1);

    qri::Draw draw;
    draw.target = ctx.swapchain_target;
    draw.count = 6;
    ASSERT_TRUE(qri::record_draw(ctx, draw, {}));
    // Without uniforms only the fixed part is stored: 64 + 3472 = 3536, already a multiple of 16.
    EXPECT_EQ(qri::command_size(last_record()), 3536);
    const int32_t value = -5;
    uint8_t bytes[8] = {};
    std::memcpy(bytes, &value, 4);
    // Slot 70 is chosen to lie beyond the first 64 slots, so that the second word of the mask is
    // tested.
    const qri::Uniform_Value uniform{70, qri::Value_Kind::INT, bytes};
    ASSERT_TRUE(qri::record_draw(ctx, draw, {&uniform, 1}));
    r = last_record();
    EXPECT_EQ(qri::command_size(r), 3536 + 16);
    EXPECT_EQ(read<uint64_t>(r + 64 + 272), 0u);
    // The mask has one bit per slot in 64-bit words: 70 - 64 = 6, so bit 6 of the second word is
    // set and the first word stays 0.
    EXPECT_EQ(read<uint64_t>(r + 64 + 280), uint64_t{1} << 6);
    // Uniform data starts right behind the fixed 3472 bytes of the payload, which is why the
    // record grew by one step of 16.
    EXPECT_EQ(read<int32_t>(r + 64 + 3472), -5);
    EXPECT_EQ(read<uint32_t>(r + 64 + 3440), 6u);
    EXPECT_EQ(ctx.statistics.draws.current, 2u);
    // Two draws of 6 vertices with 3 per triangle give 2 + 2.
    EXPECT_EQ(ctx.statistics.triangles.current, 4u);
}

// Each value size is the plain size plus 3, the most that aligning to 4 bytes can add: 4 + 3 for
// INT, 12 + 3 for VEC3, 36 + 3 for MAT3X3.
TEST(Command_Format, UniformValueSizesAndRecordSizes) {
    EXPECT_EQ(qri::uniform_value_bytes(qri::Value_Kind::INT), 7u);
    EXPECT_EQ(qri::uniform_value_bytes(qri::Value_Kind::BOOL), 4u);
    EXPECT_EQ(qri::uniform_value_bytes(qri::Value_Kind::VEC3), 15u);
    EXPECT_EQ(qri::uniform_value_bytes(qri::Value_Kind::MAT3X3), 39u);
    EXPECT_EQ(qri::uniform_value_bytes(qri::Value_Kind::SAMPLERCM), 7u);
    const std::pair<int64_t, int64_t> sizes[] = {
        {qri::PAYLOAD_INITIALIZE, 96}, {qri::PAYLOAD_TRANSFER, 144},      {qri::PAYLOAD_PROFILE, 80},
        {qri::PAYLOAD_DISPATCH, 2816}, {qri::PAYLOAD_DISPATCH_INDIRECT, 2832}, {qri::PAYLOAD_BLIT, 224},
        {qri::PAYLOAD_CLEAR, 288},     {qri::PAYLOAD_HANDLE, 80},         {qri::PAYLOAD_BELT, 96},
    };
    for (auto [payload, size] : sizes) EXPECT_EQ(qri::command_record_size(payload), size) << payload;
    EXPECT_EQ(qri::command_kind_display_name(Command_Kind::CAPTURE), "Caputre");
    // Padded names are filled with spaces to 17 characters, the length of this one, so the next
    // name ends in one space.
    EXPECT_EQ(qri::command_kind_padded_name(Command_Kind::DISPATCH_INDIRECT), "DISPATCH INDIRECT");
    EXPECT_EQ(qri::command_kind_padded_name(Command_Kind::GENERATE_MIPMAPS), "GENERATE MIPMAPS ");
}

// The list follows the order of the variant's alternatives, because the tag stored at byte 40 is
// the alternative's index. Reordering the variant would change the format.
TEST(Command_Format, RegionsRoundTripWithTheirTags) {
    const qri::Resource_Region regions[] = {
        std::monostate{},
        qri::Heap_Region{},
        qri::Texture_Region{3},
        qri::Texture_Subregion{2, {1, 2, 3}, {4, 5, 6}, qri::TextureCM_Face::BOTTOM},
        qri::Heap_Subregion{256, 16, 4096},
        qri::Target_Region{{2, 0, 1}, 3},
    };
    for (size_t i = 0; i < std::size(regions); ++i) {
        uint8_t bytes[48] = {};
        qri::encode_region(bytes, regions[i]);
        EXPECT_EQ(read<uint64_t>(bytes + 40), i);
        const qri::Resource_Region back = qri::decode_region(bytes);
        EXPECT_EQ(back.index(), i);
        if (auto* s = std::get_if<qri::Texture_Subregion>(&back)) {
            EXPECT_EQ(s->size, (std::array<uint32_t, 3>{4, 5, 6}));
            // Fixes the layout as well as the round trip: the size starts at byte 20, and the face
            // is a 64-bit number at byte 32, with BOTTOM as 3.
            EXPECT_EQ(read<uint32_t>(bytes + 20), 4u);
            EXPECT_EQ(read<int64_t>(bytes + 32), 3);
        }
        if (auto* h = std::get_if<qri::Heap_Subregion>(&back)) {
            EXPECT_EQ(h->length, 4096u);
        }
    }
    uint8_t resource[24] = {};
    const char text[] = "label";
    qri::encode_resource(resource, {qri::Resource_Tag::STRING, const_cast<char*>(text), 5});
    EXPECT_EQ(read<uint64_t>(resource + 8), 5u);
    // The tag follows the pointer and the length, at byte 16, the same place where the destroy
    // record above has its 3 for a target.
    EXPECT_EQ(read<uint64_t>(resource + 16), 8u);
}

// The test pushes directly instead of using a record function, so it takes the record lock itself.
TEST_F(Commands, PushEndingExactlyAtCapacitySucceeds) {
    auto lock = qts::mutex_guard(ctx.record_lock);
    const int64_t room = ctx.commands.capacity - ctx.commands.length;
    // Header and payload together take room - 80 bytes, so exactly 80 are left: enough for one
    // smallest record with a payload.
    ASSERT_NE(qri::command_buffer_push(ctx, Command_Kind::DEBUG, room - 64 - 80, qri::Location::here()), nullptr);
    const int64_t length = ctx.commands.length;
    EXPECT_EQ(ctx.commands.capacity - length, 80);
    // 64 + 17 = 81 rounds up to 96, which is over the 80 left. The refused push must leave the
    // length as it was.
    EXPECT_EQ(qri::command_buffer_push(ctx, Command_Kind::CAPTURE, 17, qri::Location::here()), nullptr);  // 96 bytes
    EXPECT_EQ(ctx.commands.length, length);
    ASSERT_NE(qri::command_buffer_push(ctx, Command_Kind::CAPTURE, 1, qri::Location::here()), nullptr);
    EXPECT_EQ(ctx.commands.length, ctx.commands.capacity);
    // Even an empty payload needs its header, so a full buffer refuses this too.
    EXPECT_EQ(qri::command_buffer_push(ctx, Command_Kind::CAPTURE, 0, qri::Location::here()), nullptr);
}

// A refused record must leave no trace: no promise taken from the pool, nothing queued for
// destruction, no destroyed flag and no statistics.
TEST_F(Commands, FullBufferRecordsAndCountsNothing) {
    {
        // The block ends the lock before the record functions are called. The filler takes the
        // whole room, header included.
        auto lock = qts::mutex_guard(ctx.record_lock);
        const int64_t room = ctx.commands.capacity - ctx.commands.length;
        ASSERT_NE(qri::command_buffer_push(ctx, Command_Kind::DEBUG, room - 64, qri::Location::here()), nullptr);
    }
    qri::Transfer transfer{};
    EXPECT_EQ(qri::record_upload(ctx, transfer, qri::resource_of(ctx.belt_heap), qri::Heap_Region{}), nullptr);
    EXPECT_EQ(qri::pool_count(ctx.pools[qri::POOL_PROMISE]), 0u);  // no promise taken for nothing
    // Start-up left the belt heap's plain label text, renumbered when the
    // debug counters' heap came, waiting there.
    const size_t queued = ctx.destroy_list.size();
    EXPECT_FALSE(qri::record_destroy(ctx, qri::resource_of(ctx.swapchain_texture)));
    EXPECT_EQ(ctx.destroy_list.size(), queued);
    EXPECT_FALSE(ctx.swapchain_texture->info.destroyed);
    EXPECT_EQ(ctx.statistics.uploads.current + ctx.statistics.destructions.current, 0u);
}

// Both trivial backends resolve the promises of uploads, downloads and
// initialisations that carry one, and leave other promises alone; the debug
// backend logs each record with its location.
TEST_F(Qri, TrivialBackendsResolvePromisesAndDebugLogsEachRecord) {
    for (std::string_view backend : {"qri-null", "qri-debug"}) {
        SCOPED_TRACE(std::string(backend));
        start(backend);
        // Drops what start-up logged, so the counts below cover only what is logged from here on.
        logs.lines.clear();
        qri::Buffer* b = qri::create_buffer(ctx, 0, 64);
        qri::Staged up = qri::stage_buffer(*b);
        qri::Staged down = qri::stage_buffer(*b);
        qri::Promise* p_up = qri::record_upload(ctx, *up.transfer, qri::resource_of(b->heap), qri::Heap_Region{});
        qri::Promise* p_down = qri::record_download(ctx, *down.transfer, qri::resource_of(b->heap), qri::Heap_Region{});
        auto* init_promise = qri::pool_allocate<qri::Promise>(ctx.pools[qri::POOL_PROMISE]);
        // Allocated but attached to no record, so execute has no reason to resolve it.
        auto* untouched = qri::pool_allocate<qri::Promise>(ctx.pools[qri::POOL_PROMISE]);
        ASSERT_TRUE(qri::record_initialize(ctx, qri::resource_of(ctx.swapchain_texture), init_promise));
        // A null promise is allowed here, and the backend must pass over it.
        ASSERT_TRUE(qri::record_initialize(ctx, qri::resource_of(ctx.swapchain_target), nullptr));
        ASSERT_TRUE(qri::record_capture(ctx, false));
        EXPECT_TRUE(qri::execute(ctx));
        for (qri::Promise* p : {p_up, p_down, init_promise})
            EXPECT_EQ(static_cast<int>(p->state.load()), static_cast<int>(qri::Promise_State::RESOLVED));
        EXPECT_EQ(untouched->state.load(), qri::Promise_State::PENDING);
        // Used as a factor: the debug backend must log each expected line, the null backend none,
        // so the same checks serve both.
        const size_t expected = backend == "qri-debug" ? 1 : 0;
        // The debug counters' heap (left by start-up), the buffer's heap, the
        // texture, the target.
        EXPECT_EQ(logs.count(" Initialize\n"), 4 * expected);
        EXPECT_EQ(logs.count(" Upload\n"), expected);
        EXPECT_EQ(logs.count(" Download\n"), expected);
        EXPECT_EQ(logs.count(" Caputre\n"), expected);
        EXPECT_EQ(logs.has("command_test.cpp:"), backend == "qri-debug");
        // Ends the context inside the loop, because the next round starts it again with the other
        // backend.
        qri::fini(ctx);
    }
}

}  // namespace command_test
}  // namespace
