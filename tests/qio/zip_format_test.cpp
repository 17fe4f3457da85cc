// ZIP records, the end-record search, DOS times, entry names and path
// normalisation of the archive mount.

#include "zip_fixtures.hpp"

#include <ctime>

namespace {
namespace zip_format_test {

using namespace zip_test;

// Gives nanoseconds since 1970 for a UTC date. timegm ignores the local time zone, so the expected
// values are the same on every machine. tm counts years from 1900 and months from 0: January 2024
// goes in as 124 and 0.
int64_t utc_ns(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return int64_t(timegm(&tm)) * 1'000'000'000;
}

// Packs the year since 1980 into bits 9 to 15, the month into bits 5 to 8 and the day into bits 0
// to 4: 31 January 2024 is 44 << 9 | 1 << 5 | 31 = 0x583F. Nothing is range-checked, and the
// roll-over test relies on that to build day 0 and month 13.
uint16_t dos_date(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Hour from bit 11, minute from bit 5, and seconds halved in the low five bits, so odd seconds are
// lost: 12:00:59 and 12:00:58 both give 0x601D. Hour 24, minute 60 and second 62 still fit their
// fields.
uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Nearly every byte set here has a value of its own, so two swapped fields or a wrong byte order
// change the encoded result. The signature is never assigned: the first four expected bytes come
// from the record's default.
TEST(Zip_Records, FieldsSitAtTheirOffsetsAndRoundTrip) {
    qio::Zip_Local_Header l;
    l.version_needed = 0x0102;
    l.flags = 0x0304;
    l.method = 8;
    l.time = 0x0506;
    l.date = 0x0708;
    l.crc32 = 0x090A0B0C;
    l.compressed_size = 0x0D0E0F10;
    l.uncompressed_size = 0x11121314;
    l.name_length = 0x1516;
    l.extra_length = 0x1718;
    const auto b = l.encode();
    const uint8_t expected[30] = {0x50, 0x4B, 0x03, 0x04, 0x02, 0x01, 0x04, 0x03, 0x08, 0x00,
                                  0x06, 0x05, 0x08, 0x07, 0x0C, 0x0B, 0x0A, 0x09, 0x10, 0x0F,
                                  0x0E, 0x0D, 0x14, 0x13, 0x12, 0x11, 0x16, 0x15, 0x18, 0x17};
    EXPECT_TRUE(std::equal(b.begin(), b.end(), std::begin(expected)));
    EXPECT_EQ(qio::Zip_Local_Header::decode(b.data()), l);

    // Only chosen offsets of the central record are checked, mostly the low byte of a
    // little-endian field. For local_offset both ends are checked: 0x01020304 puts 0x04 at byte 42
    // and 0x01 at byte 45.
    qio::Zip_Central_Record c;
    c.method = 8;
    c.crc32 = 0xDEADBEEF;
    c.name_length = 7;
    c.extra_length = 9;
    c.comment_length = 11;
    c.external_attributes = 0x81A40000;
    c.local_offset = 0x01020304;
    const auto cb = c.encode();
    EXPECT_EQ(cb[0], 0x50);
    EXPECT_EQ(cb[3], 0x02);
    EXPECT_EQ(cb[10], 8);
    EXPECT_EQ(cb[16], 0xEF);
    EXPECT_EQ(cb[28], 7);
    EXPECT_EQ(cb[30], 9);
    EXPECT_EQ(cb[32], 11);
    EXPECT_EQ(cb[42], 0x04);
    EXPECT_EQ(cb[45], 0x01);
    EXPECT_EQ(qio::Zip_Central_Record::decode(cb.data()), c);

    qio::Zip_End_Record e;
    // The array initialiser zero-fills the 18 bytes after the signature, so a default end record
    // must encode to exactly that.
    EXPECT_EQ(e.encode(), (std::array<uint8_t, 22>{0x50, 0x4B, 0x05, 0x06}));  // the empty archive
}

class Footer : public Zip {
protected:
    // Writes the bytes to a real file and runs the footer search on a stream over it. If the
    // stream does not open, the test is already marked failed, so the empty result cannot pass for
    // a refused archive, and position is left unset.
    std::optional<qio::Zip_Footer> search(const std::string& bytes, uint64_t* position = nullptr) {
        const std::string path = tmp / "archive";
        pyr_test::write_file(path, bytes);
        qio::Stream_Ptr s = qio::stream_open_file(ctx, path, READ);
        EXPECT_TRUE(s);
        if (!s) return std::nullopt;
        auto f = qio::find_central_directory_footer(*s);
        // Must be read before the close; it shows where the search leaves the stream.
        if (position) *position = qio::stream_tell(*s);
        qio::stream_close(s);
        return f;
    }
    // Returns only the 22 bytes of the record. The caller appends the comment itself, so the
    // declared length can be made to disagree with what follows.
    static std::string end_record(uint16_t comment_length) {
        qio::Zip_End_Record e;
        e.comment_length = comment_length;
        const auto b = e.encode();
        return std::string(b.begin(), b.end());
    }
};

TEST_F(Footer, FindsTheRecordWhoseCommentReachesTheEnd) {
    uint64_t pos = 0;
    auto f = search(end_record(0), &pos);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->offset, 0u);
    // The stream is left just behind the fixed part of the record, where its comment would begin.
    // The next case shows the same with 5000 + 22, well short of the file's end at 5122.
    EXPECT_EQ(pos, 22u);

    // 100 bytes of comment: found 100 bytes further back.
    const std::string prefix = random_bytes(5000, 1);
    f = search(prefix + end_record(100) + std::string(100, 'c'), &pos);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->offset, 5000u);
    EXPECT_EQ(f->record.comment_length, 100);
    EXPECT_EQ(pos, 5022u);

    // The longest comment, behind a long prefix: the search crosses blocks.
    const std::string big_prefix = compressible(200'000);
    // 0xFFFF is the largest length the 16-bit field can hold, so the record begins 22 + 65535 =
    // 65557 bytes before the end of the file.
    f = search(big_prefix + end_record(0xFFFF) + std::string(0xFFFF, 'x'));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->offset, big_prefix.size());

    // A signature inside the comment whose own comment stops short of the
    // end is passed over.
    std::string comment = end_record(3) + std::string(18, 'k');
    f = search(end_record(static_cast<uint16_t>(comment.size())) + comment);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->offset, 0u);
}

TEST_F(Footer, RefusesWhatHasNoValidEndRecord) {
    // A signature in the comment whose comment length runs past the end
    // fails the whole search, though a real record lies further back.
    std::string comment = end_record(0xFFFF) + std::string(18, 'k');
    EXPECT_FALSE(search(end_record(static_cast<uint16_t>(comment.size())) + comment));
    // One byte less than the smallest possible end record.
    EXPECT_FALSE(search(std::string(21, '\0')));
    EXPECT_FALSE(search(""));
    EXPECT_FALSE(search(random_bytes(100'000, 2)));  // no signature anywhere (with this seed)
    EXPECT_FALSE(search(end_record(5) + "abc"));     // comment cut short
}

TEST(Zip_Time, WritesDosFieldsInUtc) {
    // One nanosecond short of 12:01:00. Both the fraction and the odd second must be dropped,
    // never rounded up. The result carries the date in its low 16 bits and the time in its high
    // 16.
    const uint32_t z = qio::time_to_zip_time(utc_ns(2024, 1, 31, 12, 0, 59) + 999'999'999);
    EXPECT_EQ(z & 0xFFFF, dos_date(2024, 1, 31));
    EXPECT_EQ(z >> 16, dos_time(12, 0, 58));
    EXPECT_EQ(qio::zip_time_to_time(static_cast<uint16_t>(z >> 16), static_cast<uint16_t>(z)),
              utc_ns(2024, 1, 31, 12, 0, 58));

    const uint32_t leap = qio::time_to_zip_time(utc_ns(2024, 2, 29, 23, 59, 58));
    EXPECT_EQ(leap & 0xFFFF, dos_date(2024, 2, 29));
    EXPECT_EQ(leap >> 16, dos_time(23, 59, 58));
    // Midnight makes the time half zero, so the whole value equals the date half.
    EXPECT_EQ(qio::time_to_zip_time(utc_ns(1980, 1, 1, 0, 0, 0)), dos_date(1980, 1, 1));

    // Every even second of the DOS range reads back as written.
    std::mt19937_64 rng(7);
    const int64_t lo = utc_ns(1980, 1, 1, 0, 0, 0) / 1'000'000'000;
    const int64_t hi = utc_ns(2107, 12, 31, 23, 59, 58) / 1'000'000'000;
    for (int i = 0; i < 2000; ++i) {
        // Clearing the lowest bit makes the second even, the only kind the DOS field can hold. lo
        // is even itself, so the result never falls below 1980. The fixed seed repeats the same
        // 2000 samples on every run.
        const int64_t s = (lo + int64_t(rng() % uint64_t(hi - lo))) & ~int64_t(1);
        const uint32_t d = qio::time_to_zip_time(s * 1'000'000'000);
        ASSERT_EQ(qio::zip_time_to_time(static_cast<uint16_t>(d >> 16), static_cast<uint16_t>(d)), s * 1'000'000'000);
    }
}

TEST(Zip_Time, ReadsFieldsOutOfRangeByRollingOver) {
    // Day 0 is the last day of the month before; a leap year keeps 29 February.
    EXPECT_EQ(qio::zip_time_to_time(0, dos_date(2024, 3, 0)), utc_ns(2024, 2, 29, 0, 0, 0));
    EXPECT_EQ(qio::zip_time_to_time(0, dos_date(2023, 1, 0)), utc_ns(2022, 12, 31, 0, 0, 0));
    EXPECT_EQ(qio::zip_time_to_time(dos_time(24, 0, 0), dos_date(2020, 6, 30)), utc_ns(2020, 7, 1, 0, 0, 0));
    EXPECT_EQ(qio::zip_time_to_time(dos_time(10, 60, 0), dos_date(2020, 6, 30)), utc_ns(2020, 6, 30, 11, 0, 0));
    EXPECT_EQ(qio::zip_time_to_time(dos_time(10, 0, 62), dos_date(2020, 6, 30)), utc_ns(2020, 6, 30, 10, 1, 2));
    // Month 0 and 13 fold into the year before and after.
    EXPECT_EQ(qio::zip_time_to_time(0, dos_date(2020, 0, 15)), utc_ns(2019, 12, 15, 0, 0, 0));
    EXPECT_EQ(qio::zip_time_to_time(0, dos_date(2020, 13, 15)), utc_ns(2021, 1, 15, 0, 0, 0));
    // Before 1980 the year field wraps modulo 128 rather than failing.
    const uint32_t old = qio::time_to_zip_time(utc_ns(1970, 1, 1, 0, 0, 0));
    // 1970 - 1980 is -10, which in the seven-bit year field becomes 128 - 10 = 118.
    EXPECT_EQ((old & 0xFFFF) >> 9, 118u);
}

TEST(Zip_Names, OnlyNamesThatStayInsideTheMountAreShown) {
    // Dots matter only when they make up a whole component as "." or "..". One trailing slash is
    // allowed, since directory records carry it.
    for (const char* ok : {"a", "a.txt", "dir/", "dir/sub/file.bin", "x..y", "...", ".hidden"}) {
        EXPECT_TRUE(qio::zip_name_is_safe(ok)) << ok;
    }
    // string_view rather than const char*, so that the last name keeps its NUL and all three
    // bytes; a C string would end after "a" and be a good name.
    const std::string_view bad_names[] = {"",
                                          "/",
                                          "/abs",
                                          "../up",
                                          "a/../b",
                                          "a/..",
                                          "..",
                                          "./a",
                                          "a/./b",
                                          "a//b",
                                          "a\\b",
                                          "dir//",
                                          std::string_view("a\0b", 3)};
    for (std::string_view bad : bad_names) {
        EXPECT_FALSE(qio::zip_name_is_safe(bad)) << bad;
    }
}

TEST(Zip_Paths, NormalisationIsLexical) {
    // In the first case "." is dropped, ".." cancels "a", and the doubled and trailing slashes
    // vanish. A ".." with nothing left to cancel is kept in a relative path, as in "a/../..", but
    // dropped at the root, as in "/..".
    const std::pair<const char*, const char*> cases[] = {
        {"./a/../b//c/", "b/c"}, {"", "."},    {"/.", "/"},  {"../x", "../x"}, {"a/../..", ".."},
        {"a//b/./c", "a/b/c"},   {"/a", "/a"}, {"/..", "/"}, {"d/", "d"},      {".", "."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(qio::zip_normalize_path(in), out) << in;
}

}  // namespace zip_format_test
}  // namespace
