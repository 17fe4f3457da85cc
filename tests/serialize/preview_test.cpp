// The preview reader: real files through the file system, on task-system
// workers.

#include "image_util.hpp"

#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "serialize/preview.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace serialize_test;
using serialize::Reader_Error;

// Builds an image of g plus a preview by making the same writer calls twice, once before
// writer_start_writing and once after it. Apart from that switch nothing in the loop depends on
// the pass, so both passes describe the same content in the same order.
Bytes image_with_preview(const graph::Graph_Context& g, const std::vector<uint8_t>& jpeg, uint32_t frames,
                         uint8_t flag) {
    serialize::Project_Writer w = serialize::writer_prepare(false);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) serialize::writer_start_writing(w);
        serialize::write_graph_context(w, g);
        serialize::Preview_Record record;
        record.frame_count = frames;
        record.frames_per_second = 24;
        record.columns = 4;
        // Rounds up so that a partly filled last row counts: with 4 columns, 10 frames give (10 +
        // 3) / 4 = 3 rows.
        record.rows = (frames + 3) / 4;
        record.flag = flag;
        // The order is fixed by the references: the record holds the one to the image bytes, and
        // the header needs the offset at which the record landed.
        record.image = serialize::write_raw_bytes(w, jpeg);
        const uint32_t at = serialize::write_aligned_bytes(w, serialize::encode_preview_record(record), 8);
        serialize::write_header_reference(w, serialize::header_field::preview, {at, 1});
    }
    // EXPECT, not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(serialize::write_end_writing(w));
    return w.image;
}

// Binary mode keeps the bytes unchanged, and the stream closes on return, so the file is complete
// before a reader opens it.
void save(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The JPEG start marker followed by a pattern that depends on the seed, so images of different
// seeds don't compare equal. n must be at least 2.
std::vector<uint8_t> fake_jpeg(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    out[0] = 0xFF;
    out[1] = 0xD8;
    for (size_t i = 2; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

// Gives each test a system mount, a temporary directory and a graph with one node, so the images
// have a body besides the preview.
class Preview : public Project_Test {
protected:
    void SetUp() override {
        ctx.sys_mount = qio::mount_unlocked(ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE},
                                            qio::MOUNT_SYS, {});
        ASSERT_NE(ctx.sys_mount, nullptr);
        add_node<Node_Tiny>(graph, "t");
    }
    void TearDown() override { qio::fini(ctx); }

    pyr_test::Temp_Dir tmp;
    qio::Context ctx;
};

TEST_F(Preview, ReadsTheRecordAndTheImageOnly) {
    const std::vector<uint8_t> jpeg = fake_jpeg(5000, 3);
    Bytes b = image_with_preview(graph, jpeg, 10, 1);
    // A damaged body does not matter to the preview.
    b[200] ^= 0xFF;
    // Saved without rehash, so the hash in the header is stale and the read must succeed all the
    // same.
    save(tmp / "p.pyrel", b);
    serialize::Thumbnail_Preview p = serialize::thumbnail_preview_read_from_file(ctx, tmp / "p.pyrel");
    EXPECT_EQ(p.status, Reader_Error::None);
    EXPECT_EQ(p.frame_count, 10u);
    EXPECT_EQ(p.frames_per_second, 24);
    EXPECT_EQ(p.columns, 4u);
    EXPECT_EQ(p.rows, 3u);
    EXPECT_EQ(p.flag, 1);
    EXPECT_EQ(p.image, jpeg);
    serialize::thumbnail_preview_destroy(p);
    EXPECT_TRUE(p.image.empty());
}

TEST_F(Preview, FaultsGiveTheirStatus) {
    const std::vector<uint8_t> jpeg = fake_jpeg(3000, 9);
    const Bytes good = image_with_preview(graph, jpeg, 4, 0);
    // Offset 100 of the header refers to the record; at record + 24 lie the image's offset and, 4
    // bytes on, its length. The cases below patch these fields.
    const uint32_t record = u32(good, 100);
    const uint32_t jpeg_at = u32(good, record + 24);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        Reader_Error expected;
    };
    // A missing preview or image is no error: status None with an empty image. In
    // image_range_wraps, 0xFFFFFFF0 + 3000 would come to 2984 in 32 bits, which looks inside the
    // file.
    const Case cases[] = {
        {"no_thumbnail", [](Bytes& b) { put_u64(b, 100, 0); }, Reader_Error::None},
        {"not_a_project", [](Bytes& b) { b[3] = 'x'; }, Reader_Error::Invalid_Header},
        {"header_too_big", [](Bytes& b) { put_u32(b, 20, 129); }, Reader_Error::Invalid_Header},
        {"shorter_than_a_header", [](Bytes& b) { b.resize(100); }, Reader_Error::Invalid_Data},
        {"cut_inside_the_image", [&](Bytes& b) { b.resize(jpeg_at + 1000); }, Reader_Error::Invalid_Data},
        {"record_beyond_the_file", [](Bytes& b) { put_u32(b, 100, 0xFFFFFF00u); }, Reader_Error::Invalid_Data},
        {"image_length_4_GiB", [&](Bytes& b) { put_u32(b, record + 28, 0xFFFFFFFFu); }, Reader_Error::Invalid_Data},
        {"image_range_wraps", [&](Bytes& b) { put_u32(b, record + 24, 0xFFFFFFF0u); }, Reader_Error::Invalid_Data},
        {"no_image_bytes", [&](Bytes& b) { put_u64(b, record + 24, 0); }, Reader_Error::None},
    };
    // Each case damages a fresh copy, so faults don't add up, and none may hand back part of an
    // image.
    for (const Case& c : cases) {
        Bytes b = good;
        c.damage(b);
        save(tmp / c.name, b);
        serialize::Thumbnail_Preview p = serialize::thumbnail_preview_read_from_file(ctx, tmp / c.name);
        EXPECT_EQ(p.status, c.expected) << c.name;
        EXPECT_TRUE(p.image.empty()) << c.name;
    }
    EXPECT_EQ(serialize::thumbnail_preview_read_from_file(ctx, tmp / "missing.pyrel").status,
              Reader_Error::Invalid_Path);
    // A path that names no file is never opened: a pipe with a writer
    // waiting, a device, a directory.
    const std::string fifo = tmp / "pipe.pyrel";
    // A blocking open of this pipe for reading would wait for a writer, and none exists here, so
    // the test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The cases above already raised this counter, so the check compares against a snapshot, not
    // zero.
    const uint64_t opened = ctx.sys_mount->statistics.total_files.load();
    for (const std::string& path : {fifo, std::string("/dev/zero"), tmp.str()})
        EXPECT_EQ(serialize::thumbnail_preview_read_from_file(ctx, path).status, Reader_Error::Invalid_Path) << path;
    EXPECT_EQ(ctx.sys_mount->statistics.total_files.load(), opened);
    // Every stream was closed again.
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 0u);
}

TEST_F(Preview, RunsOnWorkersEachWithItsOwnStream) {
    constexpr int files = 24;
    // Size, frame count, seed and flag all follow from i, so a result mixed up between workers
    // shows.
    for (int i = 0; i < files; ++i)
        save(tmp / fmt::format("f{}", i), image_with_preview(graph, fake_jpeg(1000 + 997 * i, uint8_t(i)),
                                                                 uint32_t(i + 1), uint8_t(i & 1)));
    qts::Context tasks;
    ASSERT_TRUE(qts::resize(tasks, 4));
    // Sized up front: each task writes only its own slot, and the vector never reallocates under
    // the workers.
    std::vector<serialize::Thumbnail_Preview> results(files);
    qts::Task_Group group;
    group.event.ctx = &tasks;
    // Set before anything is queued, since a task may signal while the loop is still queueing
    // others.
    group.pending = files;
    for (int i = 0; i < files; ++i)
        qts::queue_fn(tasks, [&, i] {
            // The result is stored before the signal, because the waiting thread reads it once the
            // group is done.
            results[i] = serialize::thumbnail_preview_read_from_file(ctx, tmp / ("f" + std::to_string(i)));
            qts::group_signal(group);
        });
    // The tasks hold references to these locals, so wait before reading results or shutting down
    // the workers.
    qts::group_wait(group);
    qts::fini(tasks);
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(results[i].status, Reader_Error::None) << i;
        EXPECT_EQ(results[i].frame_count, uint32_t(i + 1)) << i;
        EXPECT_EQ(results[i].flag, i & 1) << i;
        EXPECT_EQ(results[i].image, fake_jpeg(1000 + 997 * i, uint8_t(i))) << i;
    }
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 0u);
}

}  // namespace
