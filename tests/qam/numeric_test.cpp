// Little-endian numbers on streams, cached and uncached.

#include "fixture.hpp"

#include <fmt/format.h>

#include "qam/numeric.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace {
namespace numeric_test {

// Writes numbers of several widths through qam::write_numeric, checks the raw file bytes, then
// reads the values back with qam::read_numeric. The page size given to stream_open_file selects
// the route, with 0 going past the cache. Every writing stream is closed before its file is
// inspected, because cached bytes can still sit in dirty pages until then. The tests also cover a
// value that straddles two pages and reads that run out of bytes.
class Numeric : public qam_test::Assets {};

// Reads the file without a qio stream, so the comparison doesn't depend on the code under test.
// Copying into uint8_t keeps bytes such as 0xAB from comparing as negative chars.
std::vector<uint8_t> file_bytes(const std::string& path) {
    const std::string s = qam_test::read_file(path);
    return {s.begin(), s.end()};
}

TEST_F(Numeric, BytesAreLittleEndianAndRoundTrip) {
    for (uint64_t page_size : {uint64_t(4096), uint64_t(0)}) {  // cached, then straight through the mount
        // The page size in the name gives each pass its own file.
        const std::string p = path(fmt::format("n{}", page_size));
        {
            qio::Stream_Ptr s = qio::stream_open_file(files, p, {qio::File_Flag::WRITE, qio::File_Flag::CREATE},
                                                      {page_size, 4});
            ASSERT_TRUE(s);
            EXPECT_TRUE(qam::write_numeric<uint64_t>(*s, 0x56444220));
            EXPECT_EQ(s->position, 8u);
            EXPECT_TRUE(qam::write_numeric<uint32_t>(*s, 224));
            EXPECT_TRUE(qam::write_numeric<double>(*s, 1.0));
            EXPECT_TRUE(qam::write_numeric<float>(*s, 1.0f));
            EXPECT_TRUE(qam::write_numeric<uint8_t>(*s, 0xAB));
            EXPECT_TRUE(qam::write_numeric<float>(*s, -0.0f));
            EXPECT_TRUE(qam::write_numeric<uint32_t>(*s, 0x7FC12345u));  // a NaN payload, as bits
            qio::stream_close(s);
        }
        // The values lie end to end without padding: 8 + 4 + 8 + 4 + 1 + 4 + 4 = 33 bytes, so the
        // float after the single byte starts at the odd offset 25.
        const std::vector<uint8_t> want = {0x20, 0x42, 0x44, 0x56, 0, 0, 0, 0, 0xE0, 0, 0, 0, 0, 0, 0, 0,
                                           0,    0,    0xF0, 0x3F, 0, 0, 0x80, 0x3F, 0xAB, 0, 0, 0, 0x80,
                                           0x45, 0x23, 0xC1, 0x7F};
        EXPECT_EQ(file_bytes(p), want);

        qio::Stream_Ptr s = qio::stream_open_file(files, p, {qio::File_Flag::READ}, {page_size, 4});
        uint64_t magic;
        uint32_t version, nan_bits;
        double d;
        float f, z, nan;
        uint8_t b;
        // The variables start uninitialised; && makes sure a value is compared only after its read
        // succeeded.
        EXPECT_TRUE(qam::read_numeric(*s, magic) && magic == 0x56444220);
        EXPECT_TRUE(qam::read_numeric(*s, version) && version == 224);
        EXPECT_TRUE(qam::read_numeric(*s, d) && d == 1.0);
        EXPECT_TRUE(qam::read_numeric(*s, f) && f == 1.0f);
        EXPECT_TRUE(qam::read_numeric(*s, b) && b == 0xAB);
        EXPECT_TRUE(qam::read_numeric(*s, z) && z == 0.0f && std::signbit(z));
        ASSERT_TRUE(qam::read_numeric(*s, nan));
        // A NaN equals nothing, itself included, so its bits are compared instead.
        std::memcpy(&nan_bits, &nan, 4);
        EXPECT_EQ(nan_bits, 0x7FC12345u);
        // At the end: false, ok flag cleared, position unchanged; later calls fail too.
        const uint64_t at = s->position;
        EXPECT_FALSE(qam::read_numeric(*s, version));
        EXPECT_FALSE(s->ok);
        EXPECT_EQ(s->position, at);
        qio::stream_close(s);
    }
}

TEST_F(Numeric, ValueAcrossTwoPagesAndShortTail) {
    const std::string p = path("pages");
    {
        qio::Stream_Ptr s = qio::stream_open_file(files, p, {qio::File_Flag::WRITE, qio::File_Flag::CREATE}, {16, 2});
        // Fourteen bytes leave two free in the first 16-byte page, so the next four-byte value has
        // to be split.
        for (int i = 0; i < 14; ++i) ASSERT_TRUE(qam::write_numeric<uint8_t>(*s, 0));
        ASSERT_TRUE(qam::write_numeric<uint32_t>(*s, 0xDDCCBBAAu));  // bytes 14..17: two pages
        int dirty = 0;
        // Counted before the close, while both halves of the value are still waiting in the cache.
        for (uint64_t i = 0; i < s->cache.count; ++i) dirty += s->cache.entries[i].dirty;
        EXPECT_EQ(dirty, 2);
        qio::stream_close(s);
    }
    const auto bytes = file_bytes(p);
    ASSERT_EQ(bytes.size(), 18u);
    // The low byte 0xAA ends up in the first page and the high byte 0xDD in the second, so the
    // split kept the byte order.
    EXPECT_EQ(bytes[14], 0xAA);
    EXPECT_EQ(bytes[17], 0xDD);

    // A 4-byte read two bytes before the end fails and leaves the position.
    qio::Stream_Ptr s = qio::stream_open_file(files, p, {qio::File_Flag::READ});
    ASSERT_TRUE(qio::stream_seek(*s, 16));
    uint32_t v;
    EXPECT_FALSE(qam::read_numeric(*s, v));
    EXPECT_FALSE(s->ok);
    EXPECT_EQ(s->position, 16u);
    // The failed read has cleared ok, and the stream was opened with READ alone, so a write must
    // fail too.
    EXPECT_FALSE(qam::write_numeric<uint8_t>(*s, 1));
    qio::stream_close(s);
}

}  // namespace numeric_test
}  // namespace
