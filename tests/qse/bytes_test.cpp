/*
 * Checks fixed-order reads and writes of numbers in byte buffers, the bounds tests that guard
 * them, and the FNV hashes. Values are appended to a vector, compared with the exact bytes and
 * read back by offset. The bounds cases sit on either side of each limit, with offsets so large
 * that a plain addition would wrap.
 */
#include "qse/bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(QseBytes, LittleEndianImages) {
    std::vector<uint8_t> out;
    qse::append_le<uint16_t>(out, 0x1234);
    qse::append_le<int32_t>(out, -2);
    qse::append_le<uint64_t>(out, 0x0102030405060708ull);
    qse::append_le<double>(out, 1.0);
    qse::append_le<float>(out, -0.5f);
    const std::vector<uint8_t> expected = {
        0x34, 0x12,                                      // u16
        0xFE, 0xFF, 0xFF, 0xFF,                          // i32 -2
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // u64
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // 1.0
        0x00, 0x00, 0x00, 0xBF,                          // -0.5f
    };
    EXPECT_EQ(out, expected);

    // The offsets are running sums of the sizes written, 2 + 4 + 8 + 8 + 4, with no padding
    // between values.
    EXPECT_EQ(qse::get_le<uint16_t>(out, 0), 0x1234);
    EXPECT_EQ(qse::get_le<int32_t>(out, 2), -2);
    EXPECT_EQ(qse::get_le<uint64_t>(out, 6), 0x0102030405060708ull);
    EXPECT_EQ(qse::get_le<double>(out, 14), 1.0);
    EXPECT_EQ(qse::get_le<float>(out, 22), -0.5f);
    EXPECT_EQ(qse::get_le<int8_t>(out, 2), -2);
}

TEST(QseBytes, RangeChecksNeverWrap) {
    std::vector<uint8_t> buf(16);
    std::span<const uint8_t> data(buf);
    // The buffer is all zeros, so this tests whether a value came back, not what it is.
    EXPECT_TRUE(qse::get_le<uint64_t>(data, 8));
    EXPECT_FALSE(qse::get_le<uint64_t>(data, 9));
    // Adding 4 to 2^64 - 2 wraps to 2, which would pass a simple end <= size test.
    EXPECT_FALSE(qse::get_le<uint32_t>(data, std::numeric_limits<uint64_t>::max() - 1));
    EXPECT_FALSE(qse::get_le<uint8_t>(data, 16));
    EXPECT_FALSE(qse::get_le<uint8_t>(std::span<const uint8_t>{}, 0));

    std::span<uint8_t> writable(buf);
    EXPECT_FALSE(qse::put_le<uint32_t>(writable, 13, 7));
    EXPECT_FALSE(qse::put_le<uint32_t>(writable, std::numeric_limits<uint64_t>::max() - 2, 7));
    EXPECT_TRUE(qse::put_le<uint32_t>(writable, 12, 0xAABBCCDD));
    EXPECT_EQ(buf[12], 0xDD);
    EXPECT_EQ(buf[15], 0xAA);

    // Offsets and counts as a file's u32 fields give them.
    EXPECT_TRUE(qse::range_ok(100, 28, 1, 72));
    EXPECT_TRUE(qse::range_ok(100, 100, 0, 72));
    EXPECT_FALSE(qse::range_ok(100, 29, 1, 72));
    EXPECT_FALSE(qse::range_ok(100, 0xFFFFFFFFull, 0xFFFFFFFFull, 72));
    // Multiplied in 32 bits, the last two arguments would wrap to 1 and appear to fit.
    EXPECT_FALSE(qse::range_ok(1ull << 40, 8, 0xFFFFFFFFull, 0xFFFFFFFFull));
    // An empty range may start at the end, as at offset 100 above, but not beyond it.
    EXPECT_FALSE(qse::range_ok(100, 101, 0));
}

TEST(QseBytes, FnvReferenceValues) {
    auto bytes = [](const char* s) { return qse::as_bytes(s); };
    EXPECT_EQ(qse::fnv1a_32(bytes("")), 0x811C9DC5u);
    EXPECT_EQ(qse::fnv1a_32(bytes("a")), 0xE40C292Cu);
    // FNV-1 multiplies before the XOR and FNV-1a after it, so the same input gives different
    // values.
    EXPECT_EQ(qse::fnv1_32(bytes("a")), 0x050C5D7Eu);
    EXPECT_EQ(qse::fnv1a_64(bytes("a")), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(qse::fnv1_64(bytes("a")), 0xAF63BD4C8601B7BEull);
    EXPECT_EQ(qse::fnv1_64(bytes("")), qse::fnv64_offset_basis);
    // A running hash over pieces equals the hash of the whole.
    EXPECT_EQ(qse::fnv1a_64(bytes("bar"), qse::fnv1a_64(bytes("foo"))), qse::fnv1a_64(bytes("foobar")));
}

}  // namespace
