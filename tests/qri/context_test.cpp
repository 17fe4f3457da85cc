// Start-up, frames and tear-down of a context on the two GPU-less backends.

#include "fixture.hpp"
#include "qri/shaders/program.hpp"

#include <filesystem>

namespace {
namespace context_test {

using namespace qri_test;
using qri::Resource_Tag;

TEST_F(Qri, UnknownOrMiscasedBackendFailsAndLeavesStorageZero) {
    for (std::string_view name : {"qri-vulkan", "QRI-GL", "qri-gl "}) {
        SCOPED_TRACE(std::string(name));
        logs.lines.clear();
        EXPECT_FALSE(qri::init(ctx, name, descriptor()));
        EXPECT_TRUE(all_zero(ctx));
        EXPECT_TRUE(logs.has(fmt::format("Unknown rendering backend: {}", name)));
        EXPECT_FALSE(mounted("qri-builtin"));
        EXPECT_FALSE(mounted("qri-product-builtin"));
    }
}

TEST_F(Qri, GlWithoutAWindowFailsAndLeavesStorageZero) {
    EXPECT_FALSE(qri::init(ctx, "qri-gl", descriptor()));
    EXPECT_TRUE(all_zero(ctx));
    EXPECT_TRUE(logs.has("Could not initialize OpenGL: "));
}

TEST_F(Qri, FiniOnAZeroContextLeavesItZero) {
    qri::fini(ctx);
    qri::fini(nullptr);
    EXPECT_TRUE(all_zero(ctx));
}

TEST_F(Qri, StartsOnBothBackendsAndStopsWithNothingLeft) {
    for (std::string_view name : {"qri-null", "qri-debug"}) {
        SCOPED_TRACE(std::string(name));
        logs.lines.clear();
        start(name);
        EXPECT_TRUE(mounted("qri-builtin"));
        EXPECT_TRUE(mounted("qri-product-builtin"));
        // Developer builds also mount the source tree's folders, without creating them.
        EXPECT_EQ(ctx.mounts.size(), mounted("qri") ? 4u : 2u);
        EXPECT_EQ(mounted("qri"), mounted("qri-product"));
        EXPECT_FALSE(qio::exists(files, PYR_SOURCE_ROOT "/src/pyrelith2"));
        EXPECT_EQ(ctx.belt_mapping, nullptr);
        ASSERT_NE(ctx.belt_heap, nullptr);
        EXPECT_EQ(ctx.belt_heap->size, 268'435'456u);
        EXPECT_EQ(ctx.belt_buffer->offset, 0u);
        EXPECT_EQ(ctx.belt_buffer->size, 201'326'592u);
        // The belt's INITIALIZE went through the first submit; the debug
        // counters' heap, made after it, is created by the first frame.
        EXPECT_EQ(recorded(), (std::vector<qri::Command_Kind>{qri::Command_Kind::INITIALIZE}));
        // The debug items: none in flight, every counter slot free, 2 MiB of
        // counters in a read-back heap; the scan programs are not built yet.
        EXPECT_TRUE(ctx.debug.initialized);
        EXPECT_TRUE(ctx.debug.list.empty());
        EXPECT_EQ(ctx.debug.slots.size(), 2048u);
        EXPECT_TRUE(std::all_of(ctx.debug.slots.begin(), ctx.debug.slots.end(), [](uint64_t w) { return w == 0; }));
        ASSERT_NE(ctx.debug.counters, nullptr);
        EXPECT_EQ(ctx.debug.counters->size, 2'097'152u);
        EXPECT_EQ(ctx.debug.counters->heap->kind, 2);
        EXPECT_EQ(ctx.debug.items.capacity, 131'072u);
        EXPECT_STREQ(ctx.debug.items.name, "Debug Items");
        for (const auto& kind : ctx.debug.programs)
            for (const auto& width : kind)
                for (const qri::Technique_Program* tp : width) {
                    ASSERT_NE(tp, nullptr);
                    EXPECT_EQ(tp->pending, nullptr);
                    EXPECT_EQ(tp->program, nullptr);
                }
        qri::execute(ctx);
        for (const auto& kind : ctx.debug.programs)
            for (const auto& width : kind)
                for (const qri::Technique_Program* tp : width) EXPECT_EQ(tp->pending, nullptr);
        EXPECT_EQ(ctx.swapchain_texture->info.label->view(), "Swapchain");
        EXPECT_EQ(ctx.swapchain_target->info.label->view(), "Swapchain");
        EXPECT_EQ(ctx.swapchain_target->colors[0].texture, ctx.swapchain_texture);
        EXPECT_TRUE(logs.has("Rendering using [] [0.0] on [UNKNOWN] [UNKNOWN] [UNKNOWN] [] driver []"));
        EXPECT_TRUE(logs.has("Loaded device info backend: null"));
        EXPECT_TRUE(logs.has("Loaded 4 modules in "));
        EXPECT_TRUE(logs.has("Loaded 5 techniques in "));
        EXPECT_TRUE(logs.has("Initialized QRI in "));
        qri::fini(ctx);
        EXPECT_TRUE(all_zero(ctx));
        EXPECT_FALSE(mounted("qri-builtin"));
        EXPECT_FALSE(mounted("qri-product-builtin"));
    }
}

// The built-in archive holds the technique and module files and nothing
// else; the product archive is empty.
TEST_F(Qri, BuiltInArchivesMountWithTheTechniqueFiles) {
    start();
    auto product = qio::list(files, "qri-product-builtin://");
    ASSERT_TRUE(product);
    EXPECT_TRUE(product->empty());
    auto top = qio::list(files, "qri-builtin://");
    ASSERT_TRUE(top);
    std::vector<std::string> folders;
    for (const qio::Ent& e : *top) folders.push_back(e.name);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"modules", "techniques"}));
    std::vector<std::string> names;
    for (std::string_view folder :
         {"qri-builtin://modules", "qri-builtin://techniques", "qri-builtin://techniques/debug"}) {
        auto entries = qio::list(files, folder);
        ASSERT_TRUE(entries) << folder;
        for (const qio::Ent& e : *entries)
            if (e.kind == qio::Ent_Kind::FILE) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"debug_texture_1d.glsl", "debug_texture_2d.glsl",
                                               "debug_texture_3d.glsl", "debug_texture_cm.glsl",
                                               "debug_texture_scan.glsl", "qui.glsl", "qui_fragment.glsl",
                                               "qui_shapes.glsl", "qui_vertex.glsl"}));
}

// A missing source folder mounts, lists nothing and is not created.
TEST_F(Qri, SourceDirectoryMountNeverCreatesTheDirectory) {
    const std::string missing = "/tmp/qri-source-mount-" + std::to_string(getpid()) + "/programs";
    qio::Mount* m = qri::mount_source_directory(files, "qri", missing);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->operations->name, "path");
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(missing).parent_path()));
    auto entries = qio::list(files, "qri://");
    EXPECT_TRUE(!entries || entries->empty());
    qts::Recursive_Guard lock(files.mount_mutex);
    qio::unmount_unlocked(files, *m);
}

// A frame with nothing pending presents nothing, and that is no failure: the
// interface's loop goes on past such a frame (a slow machine makes them).
TEST_F(Qri, FrameWithoutPendingPromiseSkipsPresent) {
    start();
    EXPECT_FALSE(qri::execute(ctx));
    EXPECT_FALSE(ctx.present_failed);
    EXPECT_EQ(ctx.belt_frame, 1u);
    EXPECT_EQ(ctx.belt_offset, 201'326'592u / 3);
    EXPECT_FALSE(qri::execute(ctx));
    EXPECT_FALSE(qri::execute(ctx));
    EXPECT_EQ(ctx.belt_frame, 0u);
    EXPECT_EQ(ctx.belt_offset, 0u);
}

// The caller's frame: stage, upload with a promise, execute, release, and the
// next frame frees the promise and its staging range.
TEST_F(Qri, UploadPromiseResolvesAndIsFreedAfterRelease) {
    start();
    qri::Buffer* buffer = qri::create_buffer(ctx, 0, 1000);
    ASSERT_NE(buffer, nullptr);
    qri::Staged staged = qri::stage_buffer(*buffer);
    ASSERT_NE(staged.transfer, nullptr);
    EXPECT_EQ(staged.length, 1000u);
    qri::Promise* promise = qri::record_upload(ctx, *staged.transfer, qri::resource_of(buffer->heap),
                                               qri::Heap_Subregion{buffer->offset, 0, 1000});
    ASSERT_NE(promise, nullptr);
    EXPECT_EQ(ctx.statistics.upload_bytes.current, 1000u);
    EXPECT_TRUE(qri::execute(ctx));  // a promise was pending: present ran
    EXPECT_EQ(promise->state.load(), qri::Promise_State::RESOLVED);
    EXPECT_EQ(ctx.statistics.upload_bytes.last, 1000u);
    EXPECT_TRUE(qri::promise_release(*promise));
    EXPECT_FALSE(qri::execute(ctx));
    EXPECT_EQ(qri::pool_count(ctx.pools[qri::POOL_PROMISE]), 0u);
    EXPECT_EQ(qri::pool_count(ctx.pools[qri::POOL_TRANSFER]), 0u);
    EXPECT_EQ(qri::arena_used_bytes(ctx.staging.head->arena), 0u);
    qri::destroy_buffer(*buffer);
}

// A DESTROY recorded during a frame is released by that frame's execute;
// the replaced plain label text waits on the destroy list until then.
TEST_F(Qri, DestroyedTextureIsReleasedAfterTheSubmit) {
    start();
    auto* a = qri::pool_allocate<qri::Texture>(ctx.pools[qri::POOL_TEXTURE_2D]);
    ASSERT_TRUE(qri::texture_init(*a, ctx, {4, 4, 1}, qri::Texture_Format::RGBA_UNORM8, "A"));
    auto* b = qri::pool_allocate<qri::Texture>(ctx.pools[qri::POOL_TEXTURE_2D]);
    ASSERT_TRUE(qri::texture_init(*b, ctx, {8, 8, 1}, qri::Texture_Format::RGBA_UNORM8, "A"));
    // Behind the belt heap's plain label, replaced at start-up when the debug
    // counters' heap was made.
    ASSERT_EQ(ctx.destroy_list.size(), 2u);
    EXPECT_EQ(ctx.destroy_list[1].tag, Resource_Tag::STRING);
    EXPECT_EQ(std::string_view(static_cast<const char*>(ctx.destroy_list[1].handle)), "A");
    const uint64_t bytes = ctx.statistics.texture_bytes[1].current;
    ASSERT_TRUE(qri::record_destroy(ctx, qri::resource_of(a)));
    EXPECT_TRUE(a->info.destroyed);
    qri::execute(ctx);
    EXPECT_TRUE(ctx.destroy_list.empty());
    EXPECT_EQ(ctx.statistics.texture_bytes[1].current, bytes - 64);
    EXPECT_EQ(b->info.label->view(), "A");
    EXPECT_EQ(ctx.statistics.destructions.last, 1u);
    ASSERT_TRUE(qri::record_destroy(ctx, qri::resource_of(b)));
    qri::execute(ctx);
    EXPECT_EQ(qri::pool_count(ctx.pools[qri::POOL_TEXTURE_2D]), 1u);  // the swap-chain texture
}

// A backend whose submit lets another thread record while it runs: that
// record must reach the next frame's submit, not be emptied away with the
// buffer after this one.
std::thread g_racer;
bool g_raced = false;
int g_captures_seen = 0;
bool racing_submit(void*, qri::Command_Buffer& commands, qri::Context& ctx) {
    for (const uint8_t* r = qri::command_buffer_next(commands, nullptr); r; r = qri::command_buffer_next(commands, r))
        g_captures_seen += qri::command_kind(r) == qri::Command_Kind::CAPTURE;
    if (!g_raced) {
        g_raced = true;
        g_racer = std::thread([&ctx] { EXPECT_TRUE(qri::record_capture(ctx, true)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST_F(Qri, RecordAppendedDuringSubmitIsNotLost) {
    start();
    ctx.backend.submit = racing_submit;
    g_captures_seen = 0;
    g_raced = false;
    qri::execute(ctx);
    g_racer.join();
    qri::execute(ctx);
    EXPECT_EQ(g_captures_seen, 1);
}

TEST_F(Qri, FiniReleasesPendingPromisesAndLiveHeaps) {
    start();
    qri::Buffer* a = qri::create_buffer(ctx, 0, 4 << 20);
    qri::Buffer* b = qri::create_buffer(ctx, 2, 1 << 20);
    ASSERT_TRUE(a && b);
    qri::Staged staged = qri::stage_buffer(*a);
    ASSERT_NE(qri::record_upload(ctx, *staged.transfer, qri::resource_of(a->heap), qri::Heap_Subregion{}), nullptr);
    qri::fini(ctx);  // the buffers are the caller's; their slots go with the pools
    EXPECT_TRUE(all_zero(ctx));
    EXPECT_FALSE(mounted("qri-builtin"));
}

}  // namespace context_test
}  // namespace
