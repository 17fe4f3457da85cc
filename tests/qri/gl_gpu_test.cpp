// "qri-gl" on llvmpipe: the program-binary cache across runs and the NaN
// and infinity scans of float textures.

#include "fixture.hpp"
#include "qio/zip.hpp"
#include "qri/debug.hpp"
#include "qri/heap.hpp"
#include "qri/pool.hpp"
#include "qri/shaders/registry.hpp"
#include "qri/shaders/technique.hpp"
#include "support/gl_harness.hpp"
#include "support/temp_dir.hpp"

#include <epoxy/egl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
namespace gl_gpu_test {

using namespace qri;

// eglGetProcAddress yields a function pointer type, while the platform table is given void*; the
// cast bridges the two. This is how the backend gets its GL entry points here.
void* proc_address(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// A platform that makes no context of its own: SetUp has already made one current, so creation
// only hands back a non-null token and deletion does nothing. The table is static, so the pointer
// stored in a Descriptor stays good after the Descriptor is gone.
const GL_Platform& headless() {
    static const GL_Platform p = [] {
        GL_Platform q;
        q.create_context = [](void*) -> void* { return reinterpret_cast<void*>(1); };
        q.delete_context = [](void*) {};
        q.get_proc_address = proc_address;
        return q;
    }();
    return p;
}

// Start-up is left to the tests rather than done in SetUp, because one test starts and stops the
// backend three times on the same cache and another needs an extra option.
class Gl_Gpu : public qri_test::Qri {
protected:
    // A GL context has to be current before start_gl(), since headless() never creates one. "home"
    // must be mounted by then too, so that the first run's cache lands in the fresh directory.
    void SetUp() override {
        qri_test::Qri::SetUp();
        std::string error;
        ASSERT_TRUE(pyr_test::gl_make_current(&error)) << error;
        // The program cache lives in "home://"; here a fresh directory.
        ASSERT_TRUE(mount_source_directory(files, "home", home.str()));
    }
    // A failed ASSERT in here returns from this helper only; the calling test carries on with its
    // next statement.
    void start_gl() {
        Descriptor d = descriptor();
        d.gl_platform = &headless();
        ASSERT_TRUE(qri::init(ctx, "qri-gl", d));
    }
    void stop() { qri::fini(ctx); }  // leaves the storage zero for the next run
    // The program of a technique configuration and key, built.
    Program* build(std::string_view technique, std::string_view configuration, u128 key) {
        // An unknown technique, configuration or key gives null, just as a build that never
        // finishes does, so callers need a single null check.
        Technique* t = find_technique(ctx, technique);
        if (!t) return nullptr;
        Technique_Configuration* c = t->configurations.find(configuration);
        if (!c) return nullptr;
        Technique_Program* tp = technique_configuration_select(*c, key);
        if (!tp) return nullptr;
        // Building may span frames: each round asks for the program and, if it isn't ready, runs
        // one frame to move the work on. The bound of 50 turns a build that never completes into a
        // null result rather than a hang.
        for (int frame = 0; frame < 50; ++frame) {
            const Evaluation e = technique_program_evaluate(ctx, *tp);
            if (e.ready) return e.program;
            execute(ctx);
        }
        return nullptr;
    }
    // The entries of the program cache (name, bytes), read through a mount
    // of their own.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cache_entries() {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
        // A missing or unreadable archive ends in an empty vector, which the callers' size check
        // of one entry then reports.
        qio::Mount* m = qio::mount_zip_from_path(files, "home://gl-cache.zip", "check", {qio::File_Flag::READ});
        if (!m) return out;
        if (auto list = qio::list(files, "check://"))
            for (const auto& e : *list)
                if (auto bytes = qio::read_entire_file(files, "check://" + e.name)) out.push_back({e.name, *bytes});
        // The mount mutex is held around unmount_unlocked. The mount has to go before returning,
        // because the test calls this helper twice and both calls use the name "check".
        qts::recursive_mutex_lock(files.mount_mutex);
        qio::unmount_unlocked(files, *m);
        qts::recursive_mutex_unlock(files.mount_mutex);
        return out;
    }
    bool binary_formats() {
        // A GL driver may report zero binary formats, in which case no program can be saved.
        // Starting from 0 also makes a query that writes nothing count as "none".
        GLint n = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &n);
        return n > 0;
    }

    // Belongs to the fixture object, which googletest makes anew for each test: the directory
    // outlasts every init and fini within one test, so a later run finds the earlier one's cache,
    // yet no test sees another's.
    pyr_test::Temp_Dir home;
};

// Three runs share one home directory: the first fills the cache, the second must load from it,
// and the third meets an entry cut short and must replace it.
TEST_F(Gl_Gpu, ProgramsAreCachedAcrossRunsAndADamagedEntryIsBuiltAgain) {
    if (!binary_formats()) GTEST_SKIP() << "the driver reports no program binary format";
    start_gl();
    ASSERT_NE(build("qui", "FOR_MAIN", 0), nullptr);
    // The directory was empty at the start of this run, so the program can only have been
    // compiled.
    EXPECT_FALSE(logs.has("Loaded cached program"));
    stop();
    auto entries = cache_entries();
    ASSERT_EQ(entries.size(), 1u);
    const std::vector<uint8_t> entry = entries[0].second;  // a copy: `entries` is read again below
    // Guards the reads below: the length occupies bytes 33 to 36, and the header ends at byte 38.
    // Demanding more than 38 also rules out an entry with no program bytes after its header.
    ASSERT_GT(entry.size(), 38u);
    uint32_t n = 0;
    // Offset 33 is not aligned for a uint32_t, hence memcpy instead of a cast. The value counts
    // the bytes after the header, so an entry with n = 1000 must be 1038 bytes long.
    std::memcpy(&n, entry.data() + 33, 4);
    EXPECT_EQ(entry.size(), 38u + n);
    // Pins the first six bytes of the header; a change to how entries begin has to be made here as
    // well.
    EXPECT_EQ(std::vector<uint8_t>(entry.begin(), entry.begin() + 6), (std::vector<uint8_t>{17, 14, 6, 0, 0, 0}));

    // Without this the check after the second run would also search the lines of the first.
    logs.lines.clear();
    start_gl();
    ASSERT_NE(build("qui", "FOR_MAIN", 0), nullptr);
    EXPECT_TRUE(logs.has("Loaded cached program: " + entries[0].first));
    stop();

    // Cut short: a miss, compiled again, and the entry written anew.
    {
        qio::Mount* m = qio::mount_zip_from_path(files, "home://gl-cache.zip", "damage",
                                                 {qio::File_Flag::READ, qio::File_Flag::WRITE});
        ASSERT_NE(m, nullptr);
        // Thirty bytes end before the length field at offset 33, so the loader meets an incomplete
        // header and not merely a short program.
        EXPECT_TRUE(qio::write_entire_file(files, "damage://" + entries[0].first, std::span(entry).first(30)));
        // The "damage" mount is taken down before the next run starts and uses the same archive.
        qts::recursive_mutex_lock(files.mount_mutex);
        qio::unmount_unlocked(files, *m);
        qts::recursive_mutex_unlock(files.mount_mutex);
    }
    logs.lines.clear();
    start_gl();
    ASSERT_NE(build("qui", "FOR_MAIN", 0), nullptr);
    EXPECT_FALSE(logs.has("Loaded cached program"));
    stop();
    entries = cache_entries();
    // Still one entry: the rebuilt program took the place of the damaged one under its name. Its
    // size is compared with the copy from the first run, not its bytes.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second.size(), entry.size());
}

TEST_F(Gl_Gpu, ScansCountNanAndInfinityTexels) {
    start_gl();
    Program* scan = build("debug_texture_2d", "FOR_F32", 2);  // USE_RGBA
    ASSERT_NE(scan, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::array<std::array<float, 4>, 4> texels;
        uint32_t nans, infs;
    };
    // Texels are counted, not components, and a NaN takes precedence: the second case has a NaN
    // and an infinity in the same texel and expects 1 and 0. The first puts them in separate
    // texels, with a negative infinity, and expects 1 and 1.
    const Case cases[] = {
        {"one of each", {{{nan, 0, 0, 1}, {1, 2, 3, 4}, {0, 0, -inf, 1}, {0, 0, 0, 0}}}, 1, 1},
        {"both in one texel", {{{1, 1, 1, 1}, {nan, inf, 0, 0}, {0, 0, 0, 0}, {5, 5, 5, 5}}}, 1, 0},
        {"none", {{{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}}}, 0, 0},
    };
    // One counter buffer serves all cases, which is why each pass of the loop uploads zeros to it
    // before dispatching.
    Buffer* counters = create_buffer(ctx, 2, 16);
    ASSERT_NE(counters, nullptr);
    for (const Case& c : cases) {
        auto* texture = pool_allocate<Texture>(texture_pool(ctx, Texture_Kind::TEXTURE_2D));
        ASSERT_NE(texture, nullptr);
        // Four texels of four floats make 64 bytes, exactly the size of a case's texel array, so
        // the transfer can be filled with one memcpy.
        ASSERT_TRUE(texture_init(*texture, ctx, {4, 1, 1}, Texture_Format::RGBA_F32, "scanned"));
        ASSERT_TRUE(record_initialize(ctx, resource_of(texture), nullptr));
        Staged texels{}, zero{};
        {
            // The transfer pool is used under the record lock; the scope gives the lock up before
            // the record_ calls that follow.
            auto lock = qts::mutex_guard(ctx.record_lock);
            texels.transfer = pool_allocate<Transfer>(ctx.pools[POOL_TRANSFER]);
            ASSERT_TRUE(transfer_init(*texels.transfer, sizeof c.texels, ctx));
            zero.transfer = pool_allocate<Transfer>(ctx.pools[POOL_TRANSFER]);
            ASSERT_TRUE(transfer_init(*zero.transfer, 16, ctx));
        }
        std::memcpy(texels.transfer->data(), c.texels.data(), sizeof c.texels);
        std::memset(zero.transfer->data(), 0, 16);
        ASSERT_NE(record_upload(ctx, *texels.transfer, resource_of(texture), Texture_Region{0}), nullptr);
        // Recorded ahead of the dispatch, so the scan starts from zero. Left out, the counts of
        // one case could show up in the next.
        ASSERT_NE(record_upload(ctx, *zero.transfer, resource_of(counters->heap),
                                Heap_Subregion{counters->offset, 0, 16}),
                  nullptr);
        const Image_Binding image{texture, 0, 1};
        // A buffer is a range within a heap, so the binding names the heap together with the
        // buffer's offset and length.
        const Storage_Binding storage{{counters->heap, counters->offset, counters->length}, 3, 0, 16};
        Dispatch d;
        d.program = scan;
        d.images = {&image, 1};
        d.storage = {&storage, 1};
        d.groups = {1, 1, 1};
        ASSERT_TRUE(record_dispatch(ctx, d, {}));
        Transfer* back = nullptr;
        {
            auto lock = qts::mutex_guard(ctx.record_lock);
            back = pool_allocate<Transfer>(ctx.pools[POOL_TRANSFER]);
            ASSERT_TRUE(transfer_init(*back, 16, ctx));
        }
        // Recorded after the dispatch, so it reads the finished counts. The single execute() below
        // carries out the uploads, the scan and this download, and the promise must be resolved
        // straight after it.
        Promise* done = record_download(ctx, *back, resource_of(counters->heap), Heap_Subregion{counters->offset, 0, 16});
        ASSERT_NE(done, nullptr);
        execute(ctx);
        ASSERT_EQ(done->state.load(), Promise_State::RESOLVED) << c.name;
        // Only the first 8 of the 16 bytes are looked at: the NaN count, then the infinity count.
        uint32_t counts[2];
        std::memcpy(counts, back->data(), sizeof counts);
        EXPECT_EQ(counts[0], c.nans) << c.name;
        EXPECT_EQ(counts[1], c.infs) << c.name;
        for (Transfer* t : {texels.transfer, zero.transfer, back})
            if (t->promise) promise_release(*t->promise);
        ASSERT_TRUE(record_destroy(ctx, resource_of(texture)));
    }
    EXPECT_FALSE(logs.has("Most recent commands leading up to error"));
}

// The whole path of a debug item: a scan recorded after the texture's
// upload, its counts read back and reported by a later frame.
TEST_F(Gl_Gpu, ADebugScanReportsTheNanAndInfinityItFound) {
    start_gl();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Four RGBA texels in a row, not a 4 x 4 image; it is the same data as the "one of each" case
    // above.
    const float texels[4][4] = {{nan, 0, 0, 1}, {1, 2, 3, 4}, {0, 0, -inf, 1}, {0, 0, 0, 0}};
    auto* texture = pool_allocate<Texture>(texture_pool(ctx, Texture_Kind::TEXTURE_2D));
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(texture_init(*texture, ctx, {4, 1, 1}, Texture_Format::RGBA_F32, "scanned"));
    ASSERT_TRUE(record_initialize(ctx, resource_of(texture), nullptr));
    Transfer* up = nullptr;
    {
        auto lock = qts::mutex_guard(ctx.record_lock);
        up = pool_allocate<Transfer>(ctx.pools[POOL_TRANSFER]);
        ASSERT_TRUE(transfer_init(*up, sizeof texels, ctx));
    }
    std::memcpy(up->data(), texels, sizeof texels);
    ASSERT_NE(record_upload(ctx, *up, resource_of(texture), Texture_Region{0}), nullptr);
    bool scanned = false;
    // debug_scan may decline at first, so it is tried again after each frame. The upload was
    // recorded before the first attempt, so whichever attempt succeeds sees the texels in place.
    for (int frame = 0; frame < 50 && !scanned; ++frame) {
        scanned = debug_scan(ctx.debug, *texture, 0, "the upload", "test");
        if (!scanned) execute(ctx);
    }
    ASSERT_TRUE(scanned);
    // The item leaves the list some frames after the scan; waiting for that, up to 400 frames,
    // makes sure the report has been logged before the log is searched.
    for (int frame = 0; frame < 400 && !ctx.debug.list.empty(); ++frame) execute(ctx);
    EXPECT_TRUE(ctx.debug.list.empty());
    // The expected text stops at the colon, so moving code within this file does not break the
    // check, but renaming the file does.
    EXPECT_TRUE(logs.has("2D texture \"scanned\" level 0 written by the upload at gl_gpu_test.cpp:"));
    EXPECT_TRUE(logs.has("contains 1 NaN(s)"));
    EXPECT_TRUE(logs.has("contains 1 Inf(s)"));
    EXPECT_FALSE(logs.has("Most recent commands leading up to error"));
    if (up->promise) promise_release(*up->promise);
    ASSERT_TRUE(record_destroy(ctx, resource_of(texture)));
}

// A 2 x 2 RGBA_UNORM8 texture, created.
Texture* small_texture(Context& ctx, std::array<uint32_t, 3> size) {
    // The dimensions come from the caller, and a full pool, a failed init or a failed record all
    // give null.
    auto* t = pool_allocate<Texture>(texture_pool(ctx, Texture_Kind::TEXTURE_2D));
    if (!t || !texture_init(*t, ctx, size, Texture_Format::RGBA_UNORM8, "frames")) return nullptr;
    return record_initialize(ctx, resource_of(t), nullptr) ? t : nullptr;
}

// The clear-value variant of four unsigned normalised bytes.
constexpr uint32_t CLEAR_RGBA_UNORM8 = 31;

// Frames read from a texture and from a target reach their callback two
// records later (three pixel buffers), in order; the last two come with the
// recorder's destruction.
TEST_F(Gl_Gpu, RecordedFramesArriveTwoRecordsLater) {
    start_gl();
    Texture* texture = small_texture(ctx, {2, 2, 1});
    ASSERT_NE(texture, nullptr);
    auto* target = pool_allocate<Target>(ctx.pools[POOL_TARGET]);
    ASSERT_NE(target, nullptr);
    // The target draws on the same texture, so each clear below is seen by both recorders.
    const Target_Attachment attachment{texture, 0, std::nullopt};
    target_init(*target, ctx, {&attachment, 1});
    ASSERT_TRUE(record_initialize(ctx, resource_of(target), nullptr));
    using Frames = std::vector<std::vector<uint8_t>>;
    // The bytes are copied out during the callback, so nothing depends on the pointer afterwards.
    // `user` is the vector to append to, which has to outlive the recorder.
    const auto deliver = [](void* user, const uint8_t* bytes, int64_t size, Context&) {
        static_cast<Frames*>(user)->emplace_back(bytes, bytes + size);
    };
    Frames from_texture, from_target;
    Recorder* a = create_recorder(ctx, resource_of(texture), 0, 16, deliver, &from_texture, "texture frames");
    Recorder* b = create_recorder(ctx, resource_of(target), 0, 16, deliver, &from_target, "target frames");
    ASSERT_TRUE(a && b);
    // A frame size of zero is refused with null.
    EXPECT_EQ(create_recorder(ctx, resource_of(texture), 0, 0, deliver, nullptr, "empty"), nullptr);
    for (uint8_t k = 0; k < 5; ++k) {
        Clear_Value value{{k, uint8_t(k + 1), uint8_t(k + 2), 255}, CLEAR_RGBA_UNORM8};
        ASSERT_TRUE(record_clear(ctx, resource_of(texture), Texture_Region{0}, value));
        ASSERT_TRUE(record_record(ctx, *a));
        ASSERT_TRUE(record_record(ctx, *b));
        execute(ctx);
        // Frame k arrives with record k + 2: after the records k = 0 to 4 the vector holds 0, 0,
        // 1, 2 and 3 frames.
        EXPECT_EQ(from_texture.size(), k < 2 ? 0u : size_t(k - 1)) << int(k);
    }
    ASSERT_TRUE(record_destroy(ctx, resource_of(a)));
    ASSERT_TRUE(record_destroy(ctx, resource_of(b)));
    // Frames 3 and 4 are still in flight here; destroying the recorders and running this frame
    // delivers them, which makes up the five checked below.
    execute(ctx);
    for (const Frames* frames : {&from_texture, &from_target}) {
        ASSERT_EQ(frames->size(), 5u);
        for (uint8_t k = 0; k < 5; ++k) {
            const std::vector<uint8_t>& f = (*frames)[k];
            ASSERT_EQ(f.size(), 16u);
            for (int texel = 0; texel < 4; ++texel)
                EXPECT_EQ(std::vector<uint8_t>(f.begin() + 4 * texel, f.begin() + 4 * texel + 4),
                          (std::vector<uint8_t>{k, uint8_t(k + 1), uint8_t(k + 2), 255}))
                    << int(k);
        }
    }
    EXPECT_FALSE(logs.has("Most recent commands leading up to error"));
}

// With two pixel buffers ("1" is raised to 2) a filled frame reaches the
// texture one REPLAY later; a frame the callback leaves out is skipped.
TEST_F(Gl_Gpu, ReplayedFramesReachTheTextureOneReplayLater) {
    Descriptor d = descriptor();
    d.gl_platform = &headless();
    // start_gl() is not used because this option has to be in the Descriptor before init.
    d.options["REPLAYER_PBOS"] = "1";
    ASSERT_TRUE(qri::init(ctx, "qri-gl", d));
    Texture* texture = small_texture(ctx, {2, 1, 1});
    ASSERT_NE(texture, nullptr);
    struct Feed {
        uint8_t next = 0;
        std::vector<bool> wrapped;
    } feed;
    const auto fill = [](void* user, uint8_t* bytes, int64_t size, bool wrapped, Context&) {
        auto& f = *static_cast<Feed*>(user);
        f.wrapped.push_back(wrapped);
        // The counter advances even for the frame that is left out, so the values written are 0,
        // 1, 2, 4 and 5. Each fills all 8 bytes, so one number identifies the frame found in the
        // texture.
        const uint8_t k = f.next++;
        if (k == 3) return false;  // left out
        std::memset(bytes, k, static_cast<size_t>(size));
        return true;
    };
    Replayer* replayer = create_replayer(ctx, resource_of(texture), 0, 8, fill, &feed, "frames in");
    ASSERT_NE(replayer, nullptr);
    // Call 3 returns false, and that REPLAY leaves the texture alone: it stays at 1 and frame 2
    // keeps waiting. The next REPLAY brings in 2 while 4 is filled, and the last brings in 4.
    // Frame 5 is filled but not seen here.
    const int expected[] = {-1, 0, 1, 1, 2, 4};  // the texture after each REPLAY; -1: not written yet
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(record_replay(ctx, *replayer));
        Transfer* back = nullptr;
        {
            auto lock = qts::mutex_guard(ctx.record_lock);
            back = pool_allocate<Transfer>(ctx.pools[POOL_TRANSFER]);
            ASSERT_TRUE(transfer_init(*back, 8, ctx));
        }
        Promise* done = record_download(ctx, *back, resource_of(texture), Texture_Subregion{0, {0, 0, 0}, {2, 1, 1}});
        ASSERT_NE(done, nullptr);
        execute(ctx);
        ASSERT_EQ(done->state.load(), Promise_State::RESOLVED);
        // After the first REPLAY no frame has reached the texture, so its contents are not
        // compared.
        if (expected[k] >= 0) {
            EXPECT_EQ(std::vector<uint8_t>(back->data(), back->data() + 8), std::vector<uint8_t>(8, uint8_t(expected[k])))
                << k;
        }
        promise_release(*done);
    }
    // One entry per REPLAY, the left-out call included; the flag turns true with the fourth call
    // and stays so.
    EXPECT_EQ(feed.wrapped, (std::vector<bool>{false, false, false, true, true, true}));
    ASSERT_TRUE(record_destroy(ctx, resource_of(replayer)));
    execute(ctx);
    EXPECT_FALSE(logs.has("Most recent commands leading up to error"));
}

TEST_F(Gl_Gpu, ACubeMapScanCountsNothing) {
    start_gl();
    Program* scan = build("debug_texture_cm", "FOR_F32", 2);
    ASSERT_NE(scan, nullptr);
    // A 4 x 4 cube map whose faces are all NaN.
    auto* cube = pool_allocate<Texture>(texture_pool(ctx, Texture_Kind::TEXTURE_CM));
    ASSERT_NE(cube, nullptr);
    // 4 x 4 texels of 16 bytes on six faces: 1536 bytes, all held by level 0, so a single upload
    // fills the whole cube.
    const uint64_t bytes = 4 * 4 * 16 * 6;
    // The fields are filled in by hand here instead of through texture_init, so size, level and
    // byte counts must agree with each other.
    cube->info.context = &ctx;
    cube->size = {4, 4, 1};
    cube->format = Texture_Format::RGBA_F32;
    cube->kind = Texture_Kind::TEXTURE_CM;
    cube->levels[0] = {0, bytes, {4, 4, 1}};
    cube->level_count = 1;
    cube->bytes = bytes;
    ASSERT_TRUE(record_initialize(ctx, resource_of(cube), nullptr));
    Buffer* counters = create_buffer(ctx, 2, 16);
    ASSERT_NE(counters, nullptr);
    Transfer *texels = nullptr, *zero = nullptr, *back = nullptr;
    {
        auto lock = qts::mutex_guard(ctx.record_lock);
        for (Transfer** t : {&texels, &zero, &back}) {
            *t = pool_allocate<Transfer>(ctx.pools[POOL_TRANSFER]);
            ASSERT_TRUE(transfer_init(**t, t == &texels ? bytes : 16, ctx));
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint64_t i = 0; i < bytes / 4; ++i) std::memcpy(texels->data() + 4 * i, &nan, 4);
    std::memset(zero->data(), 0, 16);
    ASSERT_NE(record_upload(ctx, *texels, resource_of(cube), Texture_Region{0}), nullptr);
    ASSERT_NE(record_upload(ctx, *zero, resource_of(counters->heap), Heap_Subregion{counters->offset, 0, 16}), nullptr);
    const Image_Binding image{cube, 0, 1};
    const Storage_Binding storage{{counters->heap, counters->offset, counters->length}, 3, 0, 16};
    Dispatch d;
    d.program = scan;
    d.images = {&image, 1};
    d.storage = {&storage, 1};
    // Six groups in z, as many as the cube has faces.
    d.groups = {1, 1, 6};
    ASSERT_TRUE(record_dispatch(ctx, d, {}));
    Promise* done = record_download(ctx, *back, resource_of(counters->heap), Heap_Subregion{counters->offset, 0, 16});
    ASSERT_NE(done, nullptr);
    execute(ctx);
    ASSERT_EQ(done->state.load(), Promise_State::RESOLVED);
    uint32_t counts[2];
    std::memcpy(counts, back->data(), sizeof counts);
    // Both counts must read zero even though every uploaded texel is NaN; the test holds the cube
    // scan to that result.
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[1], 0u);
    EXPECT_FALSE(logs.has("Most recent commands leading up to error"));
    ASSERT_TRUE(record_destroy(ctx, resource_of(cube)));
}

}  // namespace gl_gpu_test
}  // namespace
