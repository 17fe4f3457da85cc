// Cache keys, the index format and the freshness values: pure functions.

#include "http/net.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Reads bytes written as two hex digits and a separator, hence the step of three: "23 01 " gives
// 0x23 and 0x01. The space after the last byte may be left out.
std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// Four 32-bit lanes start at 5381, which is 0x1505, and take the bytes in turn as lane * 33 +
// byte. For "abc" lane 0 becomes 5381 * 33 + 97 = 177670 = 0x2b606, and lane 3 gets no byte. The
// name prints lane 3 first and drops leading zeros.
TEST(Net_Key, BodyNamesFollowTheFourLaneHash) {
    EXPECT_EQ(http::net_body_name(http::net_cache_key("")), "1505000015050000150500001505");
    EXPECT_EQ(http::net_body_name(http::net_cache_key("abc")), "15050002b6080002b6070002b606");
    EXPECT_NE(http::net_cache_key("A"), http::net_cache_key("a"));
    EXPECT_EQ(http::net_body_name(http::Net_Key{0x1f, 0}), "1f");
    // With a high half, the low half is padded to 16 digits; otherwise {0, 1} and {1, 0} would
    // both be named "1".
    EXPECT_EQ(http::net_body_name(http::Net_Key{0, 1}), "10000000000000000");
}

TEST(Net_Index, EncodesLittleEndianRecordsOf32Bytes) {
    // An empty index is the 8-byte header alone: version 1, then the number of records, 0.
    EXPECT_EQ(http::net_cache_encode({}), hex("01 00 00 00 00 00 00 00 "));
    const http::Net_Key key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    // A record is the 16-byte key, then time (8 bytes), lifetime (4) and flags (4). 291 is 0x123
    // and is stored as 23 01; 3600 is 0xe10 and is stored as 10 0e.
    const std::vector<uint8_t> one = http::net_cache_encode({{key, {291, 3600, 4}}});
    EXPECT_EQ(one, hex("01 00 00 00 01 00 00 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "
                       "23 01 00 00 00 00 00 00 10 0e 00 00 04 00 00 00 "));
    http::Net_Cache_Entries many;
    for (uint64_t i = 0; i < 5; ++i) many[{i, i}] = {int64_t(i), 1, 0};
    const std::vector<uint8_t> bytes = http::net_cache_encode(many);
    EXPECT_EQ(bytes.size(), 8u + 32u * 5u);
    EXPECT_EQ(http::net_cache_decode(bytes), many);
}

TEST(Net_Index, DecodingRefusesAWholeDamagedIndex) {
    const http::Net_Key a{1, 2}, b{3, 4};
    // Changes only the lowest byte of the count at offset 4, which is enough for counts up to 255.
    auto with_count = [](std::vector<uint8_t> bytes, uint32_t count) {
        bytes[4] = static_cast<uint8_t>(count);
        return bytes;
    };
    const std::vector<uint8_t> two = http::net_cache_encode({{a, {10, 20, 0}}, {b, {30, 40, 7}}});
    std::vector<uint8_t> version2 = two;
    version2[0] = 2;
    // Counts no records but is followed by 65 bytes. What lies after the counted records is
    // ignored, so this decodes to an empty index and is not refused.
    std::vector<uint8_t> trailing = with_count(two, 0);
    trailing.push_back(9);
    std::vector<uint8_t> half = two;
    // Cuts the last record in half: 72 bytes become 56.
    half.resize(half.size() - 16);

    EXPECT_EQ(http::net_cache_decode(with_count(two, 3)), std::nullopt);  // fewer records than counted
    EXPECT_EQ(http::net_cache_decode(half), std::nullopt);
    EXPECT_EQ(http::net_cache_decode(version2), std::nullopt);
    EXPECT_EQ(http::net_cache_decode(hex("01 00 00 ")), std::nullopt);
    // 255 records would take 8 + 255 * 32 = 8168 bytes, far more than there are.
    EXPECT_EQ(http::net_cache_decode(with_count(two, 0xff)), std::nullopt);
    EXPECT_EQ(http::net_cache_decode(trailing), http::Net_Cache_Entries{});

    // The same key twice: the later record's values.
    std::vector<uint8_t> dup = http::net_cache_encode({{a, {10, 20, 0}}});
    const std::vector<uint8_t> second = http::net_cache_encode({{a, {50, 60, 2}}});
    // Appends the second index without its 8-byte header; the count is then raised to 2 by hand.
    dup.insert(dup.end(), second.begin() + 8, second.end());
    dup[4] = 2;
    EXPECT_EQ(http::net_cache_decode(dup), (http::Net_Cache_Entries{{a, {50, 60, 2}}}));
}

// The dates cover the leap day of 2000, the missing one of 2100 and a time before 1970, where
// rounding toward zero would give the wrong day.
TEST(Net_Freshness, IfModifiedSinceIsAnImfFixdate) {
    const std::pair<int64_t, std::string_view> cases[] = {
        {951868800, "Wed, 01 Mar 2000 00:00:00 GMT"},
        {951786123, "Tue, 29 Feb 2000 01:02:03 GMT"},
        {952128000, "Sat, 04 Mar 2000 00:00:00 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
        {1784246399, "Thu, 16 Jul 2026 23:59:59 GMT"},
        {1735689599, "Tue, 31 Dec 2024 23:59:59 GMT"},
    };
    for (const auto& [t, text] : cases) EXPECT_EQ(http::if_modified_since(t), text) << t;
}

TEST(Net_Freshness, CacheControlGivesLifetimeAndFlags) {
    using F = http::Net_Cache_Flag;
    struct Case {
        // The value of the Age field, or -1 if there was none.
        int64_t age;
        std::string_view cc;
        uint32_t lifetime;
        uint32_t flags;
    };
    // The lifetime is max-age minus age, so without an age it comes out one higher: 3600 - (-1) =
    // 3601. It is held between 0 and UINT32_MAX. A max-age that is not a number is skipped, and of
    // several valid ones the last counts.
    const Case cases[] = {
        {-1, "max-age=3600", 3601, 0},
        {100, "max-age=3600", 3500, 0},
        {100, "max-age=60", 0, 0},
        {-1, "max-age=3600 ", 0, 0},   // trailing space: not a number
        {-1, "max-age=\"60\"", 0, 0},  // quoted: not a number
        {-1, "Max-Age=60", 0, 0},      // names are case-sensitive
        {-1, "max-age=60, max-age=x, max-age=10", 11, 0},
        {-1, "max-age=10, max-age=x", 11, 0},
        {-1, "  no-store,no-cache=\"x\",   must-revalidate", 0, F::NO_STORE | F::NO_CACHE | F::MUST_REVALIDATE},
        {-1, "private, max-age=+5,", 6, 0},
        {-1, "no-store ", 0, 0},
        {-1, "", 0, 0},
        {-1, "max-age=99999999999", UINT32_MAX, 0},
        {-1, "max-age=-5", 0, 0},
    };
    for (const Case& c : cases) {
        const http::Net_Cache_Entry e = http::parse_cache_info(c.age, c.cc, 1234);
        EXPECT_EQ(e.time, 1234) << c.cc;
        EXPECT_EQ(e.lifetime, c.lifetime) << c.cc << " age " << c.age;
        EXPECT_EQ(e.flags, c.flags) << c.cc;
    }
}

// Zero gives -1 just as a missing or malformed field does, so callers cannot tell these cases
// apart.
TEST(Net_Freshness, AgeIsAPositiveWholeNumberOrNone) {
    const std::pair<std::string_view, int64_t> cases[] = {
        {"100", 100}, {"+7", 7}, {"0", -1}, {"-3", -1}, {"1x", -1}, {"", -1}, {" 5", -1},
    };
    for (const auto& [value, age] : cases) EXPECT_EQ(http::parse_age({{"age", std::string(value)}}), age) << value;
    EXPECT_EQ(http::parse_age({}), -1);
}

}  // namespace
