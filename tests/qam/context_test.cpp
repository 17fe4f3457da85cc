// Requests, futures, the registry, sharing by content, release and shutdown.

#include "fixture.hpp"

#include "qam/format_fga.hpp"
#include "qam/format_raw.hpp"
#include "qam/registry.hpp"
#include "qam/scene.hpp"
#include "qam/volume.hpp"
#include "qio/zip.hpp"
#include "support/log_capture.hpp"
#include "support/processes.hpp"

#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
namespace context_test {

using qam::Status;
using namespace qam_test;
using CR = Counting_Reader;
using CW = Counting_Writer;

class Requests : public Assets {
protected:
    // Occupies every worker until `release_workers`.
    std::atomic<bool> hold{false};
    std::atomic<int> held{0};
    void occupy_workers() {
        hold = true;
        const size_t n = qts::worker_count(tasks);
        for (size_t i = 0; i < n; ++i) {
            qts::queue_fn(tasks, [this] {
                ++held;
                while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --held;
            });
        }
        while (held.load() != static_cast<int>(n)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void release_workers() { hold = false; }
    void TearDown() override {
        release_workers();
        Assets::TearDown();
    }
};

TEST(Registry, TablesInProbingOrderAndDuplicatesRefused) {
    qam::Context ctx;
    qts::Context tasks;
    qio::Context files;
    pyr_test::Log_Capture logs;
    ASSERT_TRUE(qam::init(ctx, &tasks, &files));
    EXPECT_TRUE(logs.has("Initialized QAM in"));
    std::string readers, writers;
    for (const auto& r : ctx.readers) readers += std::string(r.name) + " ";
    for (const auto& w : ctx.writers) writers += std::string(w.name) + " ";
    EXPECT_EQ(readers, "PNG JPG HDR BMP EXR QIM FGA RAW TGA VDB ABC FBX OBJ ");
    EXPECT_EQ(writers, "PNG JPG HDR BMP EXR QIM RAW TGA VDB FBX OBJ ");
    EXPECT_FALSE(qam::register_reader_unlocked(ctx, {"PNG", qam::no_test, nullptr, nullptr}));
    EXPECT_FALSE(qam::register_writer_unlocked(ctx, {"OBJ", nullptr, nullptr, nullptr}));
    EXPECT_TRUE(qam::register_reader_unlocked(ctx, {"NEW", qam::no_test, nullptr, nullptr}));
    qam::fini(ctx);
    EXPECT_TRUE(ctx.readers.empty());
}

TEST(Registry, EveryReaderSaysWhatItMakesAndFormatsAreNamedInMessages) {
    using K = qam::Asset_Kind;
    const std::pair<std::string_view, K> kinds[] = {
        {"PNG", K::IMAGE}, {"JPG", K::IMAGE}, {"HDR", K::IMAGE},  {"BMP", K::IMAGE},          {"EXR", K::IMAGE},
        {"QIM", K::IMAGE}, {"FGA", K::VECTOR_FIELD}, {"RAW", K::IMAGE}, {"TGA", K::IMAGE}, {"VDB", K::VOLUME},
        {"ABC", K::SCENE}, {"FBX", K::SCENE}, {"OBJ", K::SCENE},
    };
    ASSERT_EQ(qam::builtin_readers().size(), std::size(kinds));
    for (size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(qam::builtin_readers()[i].name, kinds[i].first);
        EXPECT_EQ(qam::builtin_readers()[i].kind, kinds[i].second) << kinds[i].first;
    }
    const std::pair<std::string_view, std::string_view> words[] = {
        {"PNG", "a PNG file"},  {"VDB", "a VDB file"},  {"FBX", "an FBX file"}, {"EXR", "an EXR file"},
        {"HDR", "an HDR file"}, {"ABC", "an ABC file"}, {"RAW", "a RAW file"},  {"OBJ", "an OBJ file"},
    };
    for (const auto& [format, said] : words) EXPECT_EQ(qam::format_file_words(format), said);
}

// Named requests get their reader; unnamed ones (or unknown names) probe.
TEST_F(Requests, ReaderChoice) {
    const std::string exr = put("a.exr", std::string("\x76\x2f\x31\x01", 4) + std::string(60, 'x'));
    const std::string qim = put("a.qim", std::string("\x11\x0e\x05\0\0\0magic\x0e\x04\0\0\0\0QIM", 20) +
                                             std::string("\x0e\x07\0\0\0version", 12) + std::string(40, '\0'));
    const std::string vdb = put("a.vdb", std::string(" BDV\0\0\0\0", 8) + std::string(40, '\0'));
    const std::string abc = put("a.abc", "Ogawa" + std::string(40, '\0'));
    const std::string fbx = put("a.fbx", std::string("Kaydara FBX Binary  \0", 21) + std::string(40, '\0'));
    const std::string bm = put("a.raw", "BM" + std::string(60, '\x01'));
    const std::string tiny = put("tiny", "abc");
    struct Case {
        std::string path, name, want;  // want: chosen reader, "" for none
    };
    const Case cases[] = {
        {exr, "", "EXR"}, {qim, "", "QIM"},  {vdb, "", "VDB"},    {abc, "", "ABC"},
        {fbx, "", "FBX"}, {bm, "", "BMP"},   {bm, "RAW", "RAW"},  {tiny, "RAW", "RAW"},
        {tiny, "", ""},   {exr, "png", "EXR"}, {abc, "PNG", "PNG"}, {qim, "nope", "QIM"},
    };
    for (const Case& c : cases) {
        qio::Stream_Ptr s = qio::stream_open_file(files, c.path, {qio::File_Flag::READ});
        ASSERT_TRUE(s);
        const qam::Reader* r = qam::select_reader(ctx, *s, c.name);
        EXPECT_EQ(r ? std::string(r->name) : std::string(), c.want) << c.path << " as '" << c.name << "'";
        qio::stream_close(s);
    }
    // Garbage under a real decoder ends MALFORMED, also when named.
    qam::Resource* raw = read_wait(bm, "ABC");
    EXPECT_EQ(qam::status(raw), Status::MALFORMED);
    EXPECT_EQ(qam::read(raw), nullptr);
    qam::Resource* bad = read_wait(put("bad.png", "\x89PNG\r\n\x1a\n garbage that is no PNG"));
    EXPECT_EQ(qam::status(bad), Status::MALFORMED);
    EXPECT_EQ(qam::read(bad), nullptr);
    qam::dispose(raw);
    qam::dispose(bad);
}

TEST_F(Requests, EmptyAndMissingPaths) {
    EXPECT_EQ(qam::read_file(ctx, "", "", 0), nullptr);
    EXPECT_EQ(ctx.request_count.load(), 0u);
    qam::Resource* missing = read_wait(path("missing.png"));
    EXPECT_EQ(qam::status(missing), Status::NOT_FOUND);
    std::string text = "x";
    qam::Resource* w = qam::write_file(ctx, "", &text, "CNT", 0, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(qam::write(w));
    EXPECT_EQ(qam::status(w), Status::UNSUPPORTED);
    EXPECT_FALSE(qam::write(nullptr));
    EXPECT_EQ(qam::read(nullptr), nullptr);
    qam::dispose(nullptr);
    qam::dispose(missing);
    qam::dispose(w);
    EXPECT_TRUE(settle());
    EXPECT_EQ(CW::clones.load(), CW::frees.load());
}

TEST_F(Requests, SharedByContentAndOptions) {
    const std::string a = put("a.txt", "same content");
    const std::string b = put("b.txt", "same content");
    qam::Resource* r1 = read_wait(a, "CNT");
    qam::Resource* r2 = read_wait(b, "CNT");
    qam::Resource* r3 = read_wait(a, "CNT", 1);
    ASSERT_EQ(qam::status(r1), Status::COMPLETED);
    EXPECT_EQ(qam::read(r1), qam::read(r2));
    EXPECT_NE(qam::read(r1), qam::read(r3));
    EXPECT_EQ(CR::total(), 2);
    auto* asset = static_cast<qam::Asset*>(static_cast<qam::Resource_Private*>(r1)->data);
    EXPECT_EQ(asset->references.load(), 2);
    EXPECT_EQ(asset->path, a);

    // The key is XXH3-128 of the bytes, the options word and the reader's name.
    std::string keyed = "same content" + std::string(8, '\0') + "CNT";
    const XXH128_hash_t h = XXH3_128bits(keyed.data(), keyed.size());
    EXPECT_EQ(asset->hash, (qam::Key128{h.low64, h.high64}));

    qam::dispose(r1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(asset->references.load(), 1);
    EXPECT_EQ(CR::frees.load(), 0);
    qam::dispose(r2);
    qam::dispose(r3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(CR::frees.load(), 2);
    EXPECT_EQ(asset_count(), 0u);
    EXPECT_TRUE(ctx.future_pools.empty());  // the last future freed its pool

    qam::Resource* again = read_wait(a, "CNT");
    EXPECT_EQ(CR::total(), 3);  // loaded anew once every holder let go
    qam::dispose(again);
}

TEST_F(Requests, EmptyFileKeyIsTheOptionsAndReaderAlone) {
    qam::Resource* r = read_wait(put("empty", ""), "CNT", 0x0102030405060708ull);
    ASSERT_EQ(qam::status(r), Status::COMPLETED);
    const uint8_t options[11] = {8, 7, 6, 5, 4, 3, 2, 1, 'C', 'N', 'T'};
    const XXH128_hash_t h = XXH3_128bits(options, 11);
    EXPECT_EQ(static_cast<qam::Asset*>(static_cast<qam::Resource_Private*>(r)->data)->hash,
              (qam::Key128{h.low64, h.high64}));
    qam::dispose(r);
}

TEST_F(Requests, SameBytesUnderAnotherReaderAreAnotherAsset) {
    // An OBJ scene asked for as an FGA field: the field reader decides (and
    // refuses the text) instead of the scene already loaded being handed over.
    const std::string mesh = put("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    qam::Resource* obj = read_wait(mesh, "OBJ");
    qam::Resource* fga = read_wait(mesh, "FGA");
    ASSERT_NE(qam::read(obj), nullptr);
    EXPECT_EQ(qam::read(fga), nullptr);
    EXPECT_EQ(qam::status(fga), Status::MALFORMED);
    // And the other way round: a field loaded first is no scene.
    const std::string field_text = put("field.fga", "1,1,1\n0,0,0\n1,1,1\n0.5,0.25,0\n");
    qam::Resource* field = read_wait(field_text, "FGA");
    qam::Resource* scene = read_wait(field_text, "OBJ");
    ASSERT_NE(qam::read_as<qam::FGA>(field), nullptr);
    EXPECT_EQ(qam::read_as<qam::FGA>(field)->vectors.at(1), 0.25f);
    EXPECT_EQ(qam::read(scene), nullptr);

    // An image asked for as a volume is refused by the volume reader, not
    // handed over from the image already loaded.
    auto image = one_layer(qam::Image_Format::SRGB, 1, 1, {1, 2, 3});
    ASSERT_EQ(write_image(path("one.png"), *image, "PNG"), Status::COMPLETED);
    qam::Resource* png = read_wait(path("one.png"), "PNG");
    qam::Resource* vdb = read_wait(path("one.png"), "VDB");
    ASSERT_NE(qam::read(png), nullptr);
    EXPECT_EQ(qam::read(vdb), nullptr);
    EXPECT_EQ(qam::status(vdb), Status::MALFORMED);
    for (qam::Resource* r : {obj, fga, field, scene, png, vdb}) qam::dispose(r);
}

// A read that probes gets whatever the file is; the typed read hands its
// data over only as the type the reader made, whatever was asked for.
TEST_F(Requests, TypedReadsHandOverOnlyTheKindTheReaderMade) {
    auto image = one_layer(qam::Image_Format::SRGB, 1, 1, {1, 2, 3});
    ASSERT_EQ(write_image(path("plate.png"), *image, "PNG"), Status::COMPLETED);
    qam::Volume volume;
    qam::volume_init(volume, 0, 0, "1.0");
    ASSERT_NE(qam::volume_add_grid(volume, "density", qam::Grid_Format::Float_Half, qam::Grid_Class::Fog_Volume, {},
                                   qam::MATRIX4_IDENTITY),
              nullptr);
    qam::Resource* w = qam::write_file(ctx, path("smoke.vdb"), &volume, "VDB", 0, qam::CLONE_SHARE);
    ASSERT_TRUE(qam::write(w));
    EXPECT_EQ(qam::read_reader(w), nullptr) << "a write made no asset";
    qam::dispose(w);
    const std::string fbx = put("box.fbx", read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx"));
    const std::string fga = put("field.fga", "1,1,1\n0,0,0\n1,1,1\n0.5,0.25,0\n");
    const std::string obj = put("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    struct Case {
        std::string path, format;  // format "": probed
        std::string_view reader;
        qam::Asset_Kind kind;
    };
    const Case cases[] = {
        {path("plate.png"), "", "PNG", qam::Asset_Kind::IMAGE},
        {path("smoke.vdb"), "", "VDB", qam::Asset_Kind::VOLUME},
        {fbx, "", "FBX", qam::Asset_Kind::SCENE},
        {fga, "FGA", "FGA", qam::Asset_Kind::VECTOR_FIELD},
        {obj, "OBJ", "OBJ", qam::Asset_Kind::SCENE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        qam::Resource* r = read_wait(c.path, c.format);
        void* data = qam::read(r);
        ASSERT_NE(data, nullptr);
        ASSERT_NE(qam::read_reader(r), nullptr);
        EXPECT_EQ(qam::read_reader(r)->name, c.reader);
        const auto expect = [&](qam::Asset_Kind kind) { return c.kind == kind ? data : nullptr; };
        EXPECT_EQ(qam::read_as<qam::Image>(r), expect(qam::Asset_Kind::IMAGE));
        EXPECT_EQ(qam::read_as<const qam::Image>(r), expect(qam::Asset_Kind::IMAGE));
        EXPECT_EQ(qam::read_as<qam::Volume>(r), expect(qam::Asset_Kind::VOLUME));
        EXPECT_EQ(qam::read_as<qam::FBX_Scene>(r), expect(qam::Asset_Kind::SCENE));
        EXPECT_EQ(qam::read_as<qam::FGA>(r), expect(qam::Asset_Kind::VECTOR_FIELD));
        // A second read of the same content shares the asset and its kind.
        qam::Resource* again = read_wait(c.path, c.format);
        EXPECT_EQ(qam::read(again), data);
        EXPECT_EQ(qam::read_reader(again), qam::read_reader(r));
        qam::dispose(again);
        qam::dispose(r);
    }
    // A failed read names no reader.
    qam::Resource* bad = read_wait(put("bad.png", "\x89PNG\r\n\x1a\n garbage that is no PNG"));
    EXPECT_EQ(qam::read_as<qam::Image>(bad), nullptr);
    EXPECT_EQ(qam::read_reader(bad), nullptr);
    qam::dispose(bad);
    EXPECT_EQ(qam::read_reader(nullptr), nullptr);
    EXPECT_EQ(qam::read_as<qam::Image>(nullptr), nullptr);
    EXPECT_TRUE(settle());
}

// A file that does not exist ends NOT_FOUND whatever mount the path names
// (a plain path, a mounted folder, memory files, a zip archive), probed,
// named or read as a model; a path no mount takes still ends UNSUPPORTED.
TEST_F(Requests, AMissingFileIsNotFoundOnEveryMount) {
    const std::string folder = tmp / "plates";
    std::filesystem::create_directories(folder);
    const qio::Mount_Flags recursive{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE};
    ASSERT_NE(qio::mount(files, "plates", recursive, qio::MOUNT_PATH, {{qio::File_Flag::READ}, folder}), nullptr);
    ASSERT_NE(qio::mount_zip_from_path(files, path("pack.zip"), "pack",
                                       {qio::File_Flag::READ, qio::File_Flag::WRITE, qio::File_Flag::CREATE}),
              nullptr);
    ASSERT_TRUE(qio::write_entire_file(files, "pack://there.txt", qio::as_bytes("x")));
    ASSERT_TRUE(qio::write_entire_file(files, "mem://there.txt", qio::as_bytes("x")));
    struct Case {
        std::string path;
        Status status;
    };
    const Case cases[] = {
        {path("missing.png"), Status::NOT_FOUND},
        {path("no/such/folder/missing.png"), Status::NOT_FOUND},
        {"plates://missing.png", Status::NOT_FOUND},
        {"mem://missing.png", Status::NOT_FOUND},
        {"mem://no/such/folder/missing.png", Status::NOT_FOUND},
        {"pack://missing.png", Status::NOT_FOUND},
        {"pack://out/missing.png", Status::NOT_FOUND},
        {"nomount://missing.png", Status::UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (const std::string_view format : {"", "PNG"}) {
            qam::Resource* r = read_wait(c.path, format);
            EXPECT_EQ(qam::status(r), c.status) << "as '" << format << "'";
            EXPECT_EQ(qam::read(r), nullptr);
            qam::dispose(r);
        }
        qam::Resource* scene = qam::read_scene_file(ctx, c.path, "OBJ", 0);
        EXPECT_EQ(qam::read(scene), nullptr);
        EXPECT_EQ(qam::status(scene), c.status) << "as a model";
        qam::dispose(scene);
    }
    // The files that are there are read as before.
    for (const char* there : {"pack://there.txt", "mem://there.txt"}) {
        qam::Resource* r = read_wait(there, "CNT");
        EXPECT_EQ(qam::status(r), Status::COMPLETED) << there;
        qam::dispose(r);
    }
    EXPECT_TRUE(settle());
}

// A read that probes its format says what the file holds, whether its
// reader read it, failed on it, or does not read it by probing at all (a
// model in text): a caller that wanted a picture can say what it got. A read
// that names its format, a scene read and a write say nothing.
TEST_F(Requests, AProbingReadSaysWhatTheFileHoldsWhetherOrNotItWasRead) {
    auto image = one_layer(qam::Image_Format::SRGB, 1, 1, {1, 2, 3});
    ASSERT_EQ(write_image(path("plate.png"), *image, "PNG"), Status::COMPLETED);
    const std::string fbx = put("box.jpg", read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx"));
    const std::string text_fbx = put("scene.png", "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n}\n");
    const std::string obj = put("tri.png", "# a triangle\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string bad_png = put("bad.png", "\x89PNG\r\n\x1a\n garbage that is no PNG");
    const std::string prose = put("notes.png", "Smoke rises from the burning fuel.\n");
    struct Case {
        std::string path, format;  // format "": probed
        Status status;
        std::string_view content;  // "": none
    };
    const Case cases[] = {
        {path("plate.png"), "", Status::COMPLETED, "PNG"},
        {fbx, "", Status::COMPLETED, "FBX"},
        {text_fbx, "", Status::UNSUPPORTED, "FBX"},
        {obj, "", Status::UNSUPPORTED, "OBJ"},
        {bad_png, "", Status::MALFORMED, "PNG"},
        {prose, "", Status::UNSUPPORTED, ""},
        {path("missing.png"), "", Status::NOT_FOUND, ""},
        {obj, "OBJ", Status::COMPLETED, ""},
        {bad_png, "PNG", Status::MALFORMED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " as '" + c.format + "'");
        qam::Resource* r = read_wait(c.path, c.format);
        EXPECT_EQ(qam::status(r), c.status);
        const qam::Reader* content = qam::content_reader(r);
        EXPECT_EQ(content ? content->name : "", c.content);
        qam::dispose(r);
    }
    qam::Resource* scene = qam::read_scene_file(ctx, obj, "", 0);
    EXPECT_NE(qam::read(scene), nullptr);
    EXPECT_EQ(qam::content_reader(scene), nullptr);
    qam::dispose(scene);
    qam::Resource* w = qam::write_file(ctx, path("again.png"), image.get(), "PNG", 0, 0);
    EXPECT_TRUE(qam::write(w));
    EXPECT_EQ(qam::content_reader(w), nullptr);
    qam::dispose(w);
    EXPECT_EQ(qam::content_reader(nullptr), nullptr);
    EXPECT_TRUE(settle());
}

// A loader that waits for its own tasks runs queued work meanwhile, and that
// work may be the second request for the same file. With one worker free it
// runs both the load and that request: the request must not block there.
TEST_F(Requests, TwoReadsOfOnePanoramaWithOneFreeWorker) {
    ASSERT_TRUE(qts::resize(tasks, 8));
    hold = true;
    for (int i = 0; i < 7; ++i) {
        qts::queue_fn(tasks, [this] {
            ++held;
            while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --held;
        });
    }
    while (held.load() != 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // 2049 x 1 texels: wider than 2048, so the optimisation fans out its tiles.
    const std::string pano = put("pano.raw", std::string(2049, '\x40'));
    const uint64_t word = qam::raw_options({2049, 1, qam::Image_Format::R_UNORM8, qam::RAW_OPTIMIZE_HDRI});
    qam::Resource* a = qam::read_file(ctx, pano, "RAW", word);
    qam::Resource* b = qam::read_file(ctx, pano, "RAW", word);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((qam::status(a) == Status::PENDING || qam::status(b) == Status::PENDING) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (qam::status(a) == Status::PENDING || qam::status(b) == Status::PENDING) {
        // A deadlock cannot be undone: the workers, and so shutdown, are stuck for good.
        std::fprintf(stderr, "Two reads of one panorama did not finish within 60 s with seven of eight workers busy\n");
        std::_Exit(1);
    }
    release_workers();
    auto* image = qam::read_as<qam::Image>(a);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(qam::read(a), qam::read(b));
    EXPECT_EQ(image->layers[0]->width, 2048u);
    EXPECT_EQ(image->layers[0]->height, 2048u);
    EXPECT_EQ(image->layers[0]->data[12345], 0x40);
    qam::dispose(a);
    qam::dispose(b);
    EXPECT_TRUE(settle());
}

TEST_F(Requests, ReleasingQueuedRequestsWithdrawsThem) {
    const std::string a = put("a.txt", "queued");
    occupy_workers();
    qam::Resource* r = qam::read_file(ctx, a, "CNT", 0);
    std::string text = "to write";
    qam::Resource* w = qam::write_file(ctx, path("out.txt"), &text, "CNT", 0, 0);
    EXPECT_EQ(CW::clones.load(), 1);
    EXPECT_EQ(ctx.request_count.load(), 2u);
    EXPECT_EQ(qam::status(r), Status::PENDING);
    qam::dispose(r);
    qam::dispose(w);
    EXPECT_EQ(ctx.request_count.load(), 0u);
    release_workers();
    ASSERT_TRUE(settle());
    EXPECT_EQ(CR::total(), 0);  // never run
    EXPECT_EQ(CW::frees.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(path("out.txt")));
}

TEST_F(Requests, ReleasingRunningRequestsWaitsForTheWorker) {
    CR::gate_open = false;
    qam::Resource* r = qam::read_file(ctx, put("b.txt", "block me"), "CNT", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a worker has taken it by now
    qam::dispose(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qts::mutex_lock(ctx.dispose_mutex);
    const size_t waiting = ctx.disposed.size();
    qts::mutex_unlock(ctx.dispose_mutex);
    EXPECT_EQ(waiting, 1u);  // held by its worker
    CR::gate_open = true;
    ASSERT_TRUE(settle());
    EXPECT_EQ(CR::frees.load(), 1);
    EXPECT_EQ(asset_count(), 0u);
}

TEST_F(Requests, NotReadyStreamsAreRetriedUntilReady) {
    ASSERT_NE(mount_flaky(), nullptr);
    put("f.txt", "downloaded");
    g_not_ready = 5;
    qam::Resource* r = qam::read_file(ctx, flaky("f.txt"), "CNT", 0);
    ASSERT_NE(qam::read(r), nullptr);
    EXPECT_EQ(*qam::read_as<std::string>(r), "downloaded");
    EXPECT_LE(g_not_ready.load(), 0);
    EXPECT_TRUE(std::holds_alternative<qam::Read_Again>(static_cast<qam::Resource_Private*>(r)->request));
    // Writes wait for readiness too, and land only when done.
    g_not_ready = 3;
    std::string text = "written";
    qam::Resource* w = qam::write_file(ctx, flaky("w.txt"), &text, "CNT", 0, 0);
    EXPECT_TRUE(qam::write(w));
    EXPECT_EQ(read_file(path("w.txt")), "written");
    qam::dispose(r);
    qam::dispose(w);
}

TEST_F(Requests, ShutdownGivesUpOnStreamsThatNeverBecomeReady) {
    ASSERT_NE(mount_flaky(), nullptr);
    put("never.txt", "never");
    g_not_ready = INT64_MAX / 2;
    qam::Resource* r = qam::read_file(ctx, flaky("never.txt"), "CNT", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(qam::status(r), Status::PENDING);
    ctx.unready_wait_ns = 100'000'000;
    const auto start = std::chrono::steady_clock::now();
    qam::fini(ctx);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ctx.request_count.load(), 0u);
    EXPECT_EQ(CR::total(), 0);
    // The handle's future went with the context's pools; only the record is left.
    delete static_cast<qam::Resource_Private*>(r);
    g_not_ready = 0;
}

TEST_F(Requests, ShutdownWaitsForRunningRequestsAndReportsLeaks) {
    const std::string a = put("a.txt", "leak one");
    const std::string b = put("b.txt", "leak two");
    qam::Resource* r1 = read_wait(a, "CNT");
    qam::Resource* r2 = read_wait(b, "CNT");
    CR::gate_open = false;
    qam::Resource* running = qam::read_file(ctx, put("c.txt", "block c"), "CNT", 0);
    std::atomic<bool> done{false};
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());  // fini still waits for the running read
        CR::gate_open = true;
    });
    auto key_of = [](qam::Resource* r) {
        const auto* asset = static_cast<qam::Asset*>(static_cast<qam::Resource_Private*>(r)->data);
        return fmt::format("{:016x}{:016x}", asset->hash.high, asset->hash.low);
    };
    const std::string k1 = key_of(r1), k2 = key_of(r2);
    testing::internal::CaptureStdout();
    qam::fini(ctx);
    done = true;
    const std::string out = testing::internal::GetCapturedStdout();
    opener.join();
    EXPECT_EQ(CR::total(), 3);  // the running read finished before fini went on
    EXPECT_TRUE(out.starts_with("Leaked 3 assets  ")) << out;
    EXPECT_NE(out.find("  " + k1 + " (has 1 references) " + a), std::string::npos) << out;
    EXPECT_NE(out.find("  " + k2 + " (has 1 references) " + b), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), std::string::npos);
    for (qam::Resource* r : {r1, r2, running}) delete static_cast<qam::Resource_Private*>(r);
}

TEST_F(Requests, WritesReplaceFilesOnOtherMounts) {
    for (const char* text : {"first", "second"}) {
        std::string data = text;
        qam::Resource* w = qam::write_file(ctx, "mem://out.txt", &data, "CNT", 0, 0);
        EXPECT_TRUE(qam::write(w)) << text;
        qam::dispose(w);
    }
    const auto bytes = qio::read_entire_file(files, "mem://out.txt");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "second");
    const auto listing = qio::list(files, "mem://");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->size(), 1u);  // no temporary file left
}

TEST_F(Requests, FailedReadsAndWritesReportTheirStatus) {
    qam::Resource* bad = read_wait(put("bad.txt", "bad content"), "CNT");
    EXPECT_EQ(qam::status(bad), Status::MALFORMED);
    std::string fail = "fail";
    qam::Resource* w = qam::write_file(ctx, path("f.txt"), &fail, "CNT", 0, 0);
    EXPECT_FALSE(qam::write(w));
    EXPECT_EQ(qam::status(w), Status::MALFORMED);
    EXPECT_FALSE(std::filesystem::exists(path("f.txt")));
    qam::dispose(bad);
    qam::dispose(w);
    ASSERT_TRUE(settle());
    EXPECT_EQ(asset_count(), 0u);
    EXPECT_EQ(CW::clones.load(), CW::frees.load());
}

// A write the file system refuses keeps the system's reason and its path, so
// the caller can say which file is missing and why; a writer that refuses
// its data has no system reason. Nothing is left behind.
TEST_F(Requests, FailedWritesKeepTheSystemsReason) {
    put("a-file", "in the way");
    std::filesystem::create_directories(path("taken.txt"));
    struct Case {
        const char* what;
        std::string target;
        std::string text;
        int error;
    };
    const Case cases[] = {
        {"a folder that is a file", path("a-file/out.txt"), "text", ENOTDIR},
        {"a missing folder", path("missing/out.txt"), "text", ENOENT},
        {"a folder holds the name", path("taken.txt"), "text", EISDIR},
        {"the writer refuses", path("refused.txt"), "fail", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        qam::Resource* w = qam::write_file(ctx, c.target, &text, "CNT", 0, 0);
        EXPECT_FALSE(qam::write(w)) << c.what;
        EXPECT_EQ(qam::write_error(w), c.error) << c.what << ": " << std::strerror(qam::write_error(w));
        EXPECT_EQ(qam::request_path(w), c.target) << c.what;
        qam::dispose(w);
    }
    std::string text = "text";
    qam::Resource* done = qam::write_file(ctx, path("fine.txt"), &text, "CNT", 0, 0);
    EXPECT_TRUE(qam::write(done));
    EXPECT_EQ(qam::write_error(done), 0);
    qam::dispose(done);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a-file", "fine.txt", "taken.txt"}));
    EXPECT_TRUE(std::filesystem::is_empty(path("taken.txt")));
}

// A volume written through a "VDB" request and read back by probing: the
// handlers are the volume writer and reader, and the shared volume stays the
// caller's.
TEST_F(Requests, VolumesTravelThroughTheVdbHandlers) {
    qam::Volume v;
    qam::volume_init(v, 0, 0, "1.0");
    qam::Grid& g = *qam::volume_add_grid(v, "density", qam::Grid_Format::Float, qam::Grid_Class::Fog_Volume, {},
                                         qam::MATRIX4_IDENTITY);
    auto leaf = qam::leaf_new(g);
    ASSERT_NE(leaf, nullptr);
    leaf->value_mask[0] = 1;  // voxel (8, 16, 24)
    const float value = 2.5f;
    std::memcpy(leaf->values.data(), &value, sizeof value);
    qam::leaf_update_bounds(*leaf);
    ASSERT_TRUE(qam::grid_link_leaf(g, leaf, 8, 16, 24));

    qam::Resource* w = qam::write_file(ctx, "mem://smoke.vdb", &v, "VDB", 0, qam::CLONE_SHARE);
    ASSERT_TRUE(qam::write(w));
    qam::dispose(w);
    EXPECT_FALSE(v.owned);  // handed over shared: the volume was never freed by the write

    qam::Resource* r = qam::read_file(ctx, "mem://smoke.vdb", "", 0);
    auto* back = qam::read_as<qam::Volume>(r);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->grids.size(), 1u);
    const qam::Leaf_Node* l = qam::grid_find_leaf(*back->grids[0], 8, 16, 24);
    ASSERT_NE(l, nullptr);
    float got = 0;
    std::memcpy(&got, l->values.data(), sizeof got);
    EXPECT_EQ(got, 2.5f);
    qam::dispose(r);
    qam::volume_fini(&v);
}

// A path that names no file is said as what it is, whichever reader is
// asked for (or none, or a model's), and nothing opens it: a pipe would wait
// for a writer, a device would never end. A file of no bytes is said empty.
TEST_F(Requests, APathThatIsNoFileIsSaidAsWhatItIs) {
    const std::string folder = tmp / "plates";
    std::filesystem::create_directories(folder);
    const std::string fifo = path("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = path("socket.png");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // Two links that lead to each other: neither names anything.
    const std::string loop = path("loop.png");
    ASSERT_EQ(::symlink("loop_back.png", loop.c_str()), 0);
    ASSERT_EQ(::symlink("loop.png", path("loop_back.png").c_str()), 0);
    const qio::Mount_Flags recursive{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE};
    ASSERT_NE(qio::mount(files, "plates", recursive, qio::MOUNT_PATH, {{qio::File_Flag::READ}, tmp.path().string()}),
              nullptr);
    ASSERT_TRUE(qio::write_entire_file(files, "mem://empty.png", {}));
    put("empty.png", "");
    struct Case {
        std::string path, why;
    };
    const Case cases[] = {
        {"/dev/zero", "it is a device, not a file"},
        {"/dev/urandom", "it is a device, not a file"},
        {"/dev/null", "it is a device, not a file"},
        {folder, "it is a directory, not a file"},
        {"plates://plates", "it is a directory, not a file"},
        {fifo, "it is a pipe (FIFO), not a file"},
        {"plates://pipe.png", "it is a pipe (FIFO), not a file"},
        {socket_path, "it is a socket, not a file"},
        {loop, "it is a loop of symbolic links, not a file"},
        {"plates://loop.png", "it is a loop of symbolic links, not a file"},
        {path("empty.png"), "the file is empty"},
        {"mem://empty.png", "the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const uint64_t opened = files.sys_mount->statistics.total_files.load();
        for (const std::string_view format : {"", "PNG", "FGA"}) {
            qam::Resource* r = read_wait(c.path, format);
            EXPECT_EQ(qam::read(r), nullptr);
            EXPECT_EQ(qam::status(r), Status::UNSUPPORTED) << "as '" << format << "'";
            EXPECT_EQ(qam::read_failure(r), c.why) << "as '" << format << "'";
            qam::dispose(r);
        }
        qam::Resource* scene = qam::read_scene_file(ctx, c.path, "ABC", 0);
        EXPECT_EQ(qam::read(scene), nullptr);
        EXPECT_EQ(qam::status(scene), Status::UNSUPPORTED) << "as a model";
        EXPECT_EQ(qam::read_failure(scene), c.why) << "as a model";
        qam::dispose(scene);
        // Whole-file reads (projects, preferences) refuse the same paths
        // without opening them.
        if (c.why != "the file is empty") {
            EXPECT_FALSE(qio::read_entire_file(files, c.path));
            EXPECT_EQ(files.sys_mount->statistics.total_files.load(), opened) << "opened";
        }
    }
    ::close(sock);
}

// A file under /proc says it holds no bytes (stat gives size 0) and still
// holds its text: it is read to its end and loads as a copy of its bytes
// does. A process's command line is such a file whose text the test sets:
// a triangle, spare vertices past the probe's look at the file's start, and
// a comment that takes up the NUL-separated rest.
TEST_F(Requests, AFileUnderProcIsReadToItsEnd) {
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    while (obj.size() <= qam::SCENE_HEAD_BYTES) obj += "v 2 2 2\n";
    obj += "#";
    const pyr_test::Command_Line_File file(obj, 60);
    ASSERT_GT(file.pid(), 0);
    const std::string& proc = file.path();
    const std::string& text = file.text();
    ASSERT_EQ(text, obj + std::string("\0" "60\0", 4));
    struct stat st {};
    ASSERT_EQ(::stat(proc.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, 0);
    const std::string copy = put("copy.obj", text);
    for (const std::string& file : {copy, proc}) {
        SCOPED_TRACE(file);
        for (const std::string_view format : {"", "OBJ"}) {
            qam::Resource* r = qam::read_scene_file(ctx, file, format, 0);
            const auto* scene = static_cast<const qam::FBX_Scene*>(qam::read(r));
            ASSERT_NE(scene, nullptr) << "as '" << format << "': " << qam::read_failure(r);
            ASSERT_EQ(scene->models.size(), 1u);
            ASSERT_EQ(scene->models[0].meshes.size(), 1u);
            EXPECT_EQ(scene->models[0].meshes[0].elements.size(), 3u);
            qam::dispose(r);
        }
    }
}

}  // namespace context_test
}  // namespace
