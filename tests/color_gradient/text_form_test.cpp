// The text form: half-precision numbers, base64, the byte layout, and texts
// that must be refused.
#include "color_gradient/base64.hpp"
#include "color_gradient/color_gradient.hpp"
#include "color_gradient/half.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace cg = color_gradient;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string encode(const std::vector<uint8_t>& bytes) { return cg::base64_encode(bytes); }

// The byte image of a gradient whose header claims `count` keys, followed by
// `body_keys` keys of zeros.
std::vector<uint8_t> image(uint8_t space, uint16_t count, size_t body_keys) {
    // Four header bytes, then ten per key: five little-endian halves, the position first and then
    // the four colour components. Byte 1 stays 0. Since count and body_keys are independent, a
    // header can claim more or fewer keys than the bytes that follow hold.
    std::vector<uint8_t> b(4 + 10 * body_keys, 0);
    b[0] = space;
    b[2] = static_cast<uint8_t>(count);
    b[3] = static_cast<uint8_t>(count >> 8);
    return b;
}

}  // namespace

// A half is one sign bit, five exponent bits with a bias of 15 and ten mantissa bits. So 0.75 =
// 1.5 * 2^-1 has the exponent field 14 (0x3800) and the mantissa 0x200, together 0x3A00. The table
// sits mostly on the edges where the rounding or the encoding changes.
TEST(Half, KnownValues) {
    struct Case {
        double value;
        uint16_t half;
    } cases[] = {
        {0.0, 0x0000},
        {-0.0, 0x8000},
        {1.0, 0x3C00},
        {-2.0, 0xC000},
        {0.25, 0x3400},
        {0.75, 0x3A00},
        {0.5, 0x3800},
        {65504.0, 0x7BFF},                       // largest finite
        {65519.99, 0x7BFF},                      // still rounds down
        {65520.0, 0x7C00},                       // tie with the next step: to even, infinity
        {1e10, 0x7C00},
        {-1e300, 0xFC00},
        {std::ldexp(1.0, -14), 0x0400},          // smallest normal
        {std::ldexp(1.0, -24), 0x0001},          // smallest subnormal
        {std::ldexp(1.0, -25), 0x0000},          // tie: to even, zero
        {std::ldexp(1.5, -25), 0x0001},
        {-std::ldexp(1.0, -26), 0x8000},
        {std::ldexp(1023.0, -24), 0x03FF},       // largest subnormal
        {std::ldexp(1023.5, -24), 0x0400},       // rounds up into the normals
        {1.0 + std::ldexp(1.0, -11), 0x3C00},    // tie, even stays
        {1.0 + std::ldexp(3.0, -11), 0x3C02},    // tie, odd goes up
        // Just above a tie: straight rounding goes up; rounding through f32
        // first would lose the excess and land on the even value.
        {1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40), 0x3C01},
        {0.1, 0x2E66},
        {1.0 / 3.0, 0x3555},
        {std::numeric_limits<double>::infinity(), 0x7C00},
        {-std::numeric_limits<double>::infinity(), 0xFC00},
        {std::numeric_limits<double>::denorm_min(), 0x0000},
    };
    for (const auto& c : cases) EXPECT_EQ(cg::f64_to_half(c.value), c.half) << c.value;

    // Compared as bit patterns, because a NaN equals nothing, itself included. The sign has to
    // survive the conversion.
    EXPECT_EQ(cg::f64_to_half(std::numeric_limits<double>::quiet_NaN()), 0x7E00);
    EXPECT_EQ(cg::f64_to_half(-std::numeric_limits<double>::quiet_NaN()), 0xFE00);
    // The mantissa 0x155 is 341 and the exponent field 13 means 2^-2, so the value is 0.25 * (1 +
    // 341 / 1024) = 0.333251953125.
    EXPECT_EQ(cg::half_to_f64(0x3555), 0.333251953125);
    EXPECT_EQ(cg::half_to_f64(0x0001), std::ldexp(1.0, -24));
    EXPECT_EQ(cg::half_to_f64(0x7BFF), 65504.0);
    EXPECT_EQ(cg::half_to_f64(0xFC00), -std::numeric_limits<double>::infinity());
    // -0.0 == 0.0 is true, so an equality check would miss a lost sign.
    EXPECT_TRUE(std::signbit(cg::half_to_f64(0x8000)));
    EXPECT_TRUE(std::isnan(cg::half_to_f64(0x7E00)));
    // With the exponent bits all set, a zero mantissa is infinity (0xFC00 above) and anything else
    // is NaN; one low bit makes the difference.
    EXPECT_TRUE(std::isnan(cg::half_to_f64(0xFC01)));
}

TEST(Half, EveryHalfWidensExactlyAndComesBack) {
    // The counter is wider than a half: a uint16_t would wrap from 0xFFFF to 0 and the loop would
    // not end.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const double d = cg::half_to_f64(static_cast<uint16_t>(h));
        // Many bit patterns are NaN, and their payloads are not expected to come back.
        if (std::isnan(d)) continue;
        ASSERT_EQ(cg::f64_to_half(d), h) << std::hex << h;
    }
}

#if defined(__FLT16_MANT_DIG__)
TEST(Half, AgreesWithTheCompilersConversion) {
    // The compiler's _Float16 conversion from double rounds directly to
    // nearest-even; compare over ties, near-ties and random doubles.
    std::mt19937_64 rng(12345);
    std::vector<double> values;
    // Walks each pair of neighbouring non-negative halves. In the last pass hi is 0x7C00,
    // infinity, so mid is infinite too; the finite overflow tie at 65520 is covered by the table
    // in KnownValues.
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        const double lo = cg::half_to_f64(static_cast<uint16_t>(h));
        const double hi = cg::half_to_f64(static_cast<uint16_t>(h + 1));
        // Exact for finite neighbours: a half has at most 11 significant bits and the midpoint
        // needs one more, which a double holds easily. For h = 0 it is 2^-25, the tie between zero
        // and the smallest subnormal.
        const double mid = lo + (hi - lo) / 2;
        // The doubles directly below and above the tie must go to different neighbours. Rounding
        // through f32 first would collapse both onto the tie and get one of them wrong.
        values.insert(values.end(), {mid, std::nextafter(mid, 0.0), std::nextafter(mid, 1e9), -mid});
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Both bounds are inclusive. The range runs from far below the smallest subnormal, 2^-24, to
    // well past the overflow threshold near 2^16, so zeros, subnormals, normals and infinities all
    // turn up.
    std::uniform_int_distribution<int> exponent(-40, 20);
    for (int i = 0; i < 200000; ++i) values.push_back(std::ldexp(unit(rng), exponent(rng)) * (i % 2 ? 1 : -1));
    for (double v : values) {
        // Compares bits and not values, so a zero of the wrong sign counts as a mismatch.
        const auto want = std::bit_cast<uint16_t>(static_cast<_Float16>(v));
        ASSERT_EQ(cg::f64_to_half(v), want) << v;
    }
}
#endif

// The lengths 0 to 6 pass twice through the three tail shapes: no padding, two padding signs for
// one left-over byte, one for two.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, text] : vectors) {
        EXPECT_EQ(cg::base64_encode(bytes_of(plain)), text);
        EXPECT_EQ(cg::base64_decode(text), bytes_of(plain)) << text;
    }
    // Every byte value and both alphabet extras survive.
    std::vector<uint8_t> all;
    // An int counter, because a uint8_t would never reach 256.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    const auto text = cg::base64_encode(all);
    // Makes sure the text really contains the last two symbols of the alphabet, so that the decode
    // below exercises them.
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(cg::base64_decode(text), all);
}

// Covers lengths that are not a multiple of four, misplaced or surplus padding, characters outside
// the alphabet (white space and the URL-safe "-" and "_" included) and unused bits that are not
// zero. In "Zh==" the h is 33, binary 100001, and its low four bits belong to no byte. Refusing it
// leaves "Zg==" as the one accepted spelling of "f".
TEST(Base64, RefusesMalformedText) {
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z", "Zg===", "====", "Z===", "Zm=v", "Zg==Zg==", "Zm9v\n",
                            " Zm9v", "Zm9-", "Zm9_", "Zh==", "Zm9=", "Zm:v"}) {
        EXPECT_EQ(cg::base64_decode(bad), std::nullopt) << '"' << bad << '"';
    }
}

TEST(GradientText, TheTwentyFourByteExample) {
    cg::Color_Gradient g{cg::Color_Space::HSV, {{{1, 0, 0, 1}, 0.25}, {{0, 1, 0, 1}, 0.75}}};
    // One header row and one row per key: 4 + 2 * 10 = 24 bytes, a multiple of three, so the text
    // needs no padding. The position leads each key: 0.25 is 0x3400, stored as 00 34.
    const std::vector<uint8_t> want{0x02, 0x00, 0x02, 0x00,                                      //
                                    0x00, 0x34, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C,  //
                                    0x00, 0x3A, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x3C};
    const auto text = cg::to_string(g);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "AgACAAA0ADwAAAAAADwAOgAAADwAAAA8");
    EXPECT_EQ(cg::base64_decode(*text), want);

    cg::Color_Gradient back;
    ASSERT_TRUE(cg::from_string(back, *text));
    // Exact equality works only because each number in g is representable as a half.
    EXPECT_EQ(back, g);
}

// Most of these numbers have no exact half, and the positions 0.9, 0, 0.333 are out of order, so
// sorting on the way out or in would show.
TEST(GradientText, RoundTripRoundsToHalfAndKeepsStoredOrder) {
    cg::Color_Gradient g{cg::Color_Space::OKLab,
                         {{{0.1, 0.2, 0.3, 0.4}, 0.9}, {{1, 1, 1, 1}, 0.0}, {{0.5, 0.25, 2.0, -1.0}, 0.333}}};
    const auto text = cg::to_string(g);
    ASSERT_TRUE(text);
    cg::Color_Gradient back;
    ASSERT_TRUE(cg::from_string(back, *text));
    EXPECT_EQ(back.color_space, cg::Color_Space::OKLab);
    ASSERT_EQ(back.keys.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The expectation goes through the same conversion functions, so this checks the layout
        // and the order; the literal further down pins the rounding itself.
        EXPECT_EQ(back.keys[i].position, cg::half_to_f64(cg::f64_to_half(g.keys[i].position)));
        for (size_t c = 0; c < 4; ++c)
            EXPECT_EQ(back.keys[i].color[c], cg::half_to_f64(cg::f64_to_half(g.keys[i].color[c])));
    }
    // 0.9 is 1.8 * 2^-1, and 0.8 * 1024 = 819.2 rounds to 819, which gives (1 + 819 / 1024) / 2.
    EXPECT_EQ(back.keys[0].position, 0.89990234375);
    EXPECT_EQ(back.keys[1].color, (cg::Color{1, 1, 1, 1}));
    // A second trip changes nothing.
    EXPECT_EQ(cg::to_string(back), text);

    // The empty gradient is the 4-byte header.
    cg::Color_Gradient empty{cg::Color_Space::RGB, {}};
    EXPECT_EQ(cg::to_string(empty), "AQAAAA==");
    // back still holds three keys here, so reading a text without keys must also empty the list.
    ASSERT_TRUE(cg::from_string(back, "AQAAAA=="));
    EXPECT_EQ(back, empty);
}

TEST(GradientText, UnknownColourSpaceByteIsKept) {
    cg::Color_Gradient g;
    // Both keys start as zeros. Key 1 begins at byte 14, so the high byte of its position is byte
    // 15.
    auto bytes = image(7, 2, 2);
    // key 1 at position 1 (0x3C00)
    bytes[4 + 10 + 1] = 0x3C;
    ASSERT_TRUE(cg::from_string(g, encode(bytes)));
    EXPECT_EQ(static_cast<int>(g.color_space), 7);
    EXPECT_EQ(cg::get_color(g, 0.5), (cg::Color{0, 0, 0, 0}));
    EXPECT_EQ(cg::to_string(g), encode(bytes));
}

TEST(GradientText, KeyLimit) {
    // 0.5 and 1 are exact halves, so the full-size gradient must come back equal.
    cg::Color_Gradient g{cg::Color_Space::sRGB, std::vector<cg::Key>(cg::max_text_keys, cg::Key{{0.5, 0.5, 0.5, 1}, 0.5})};
    const auto text = cg::to_string(g);
    ASSERT_TRUE(text);
    cg::Color_Gradient back;
    ASSERT_TRUE(cg::from_string(back, *text));
    EXPECT_EQ(back, g);

    // One key over the limit: the writer returns no text at all and does not drop the surplus key.
    g.keys.push_back({});
    EXPECT_EQ(cg::to_string(g), std::nullopt);
}

TEST(GradientText, MalformedTextIsRefusedAndChangesNothing) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"not base64", "not base64!"},
        {"unpadded", "AgACAAA0ADwAAAAAADwAOgAAADwAAAA"},
        {"empty", ""},
        {"shorter than the header", encode({2, 0, 0})},
        {"one key claimed, none present", encode(image(2, 1, 0))},
        {"two keys claimed, one present", encode(image(2, 2, 1))},
        {"a key cut short", [] {
             // 13 bytes where the header promises 14; the last half has lost its high byte.
             auto b = image(2, 1, 1);
             b.pop_back();
             return encode(b);
         }()},
        {"bytes beyond the keys", [] {
             // The size must match the count exactly, so a single trailing byte is enough to
             // refuse the text.
             auto b = image(2, 1, 1);
             b.push_back(0);
             return encode(b);
         }()},
        {"more keys than the text form holds", encode(image(2, 1025, 1025))},
        {"count far beyond the bytes", encode(image(2, 0xFFFF, 1))},
        // Halves that are not finite (0x7C00 infinity, 0xFE00 NaN).
        {"a position of infinity", [] {
             auto b = image(2, 1, 1);
             // Byte 5 is the high byte of key 0's position.
             b[4 + 1] = 0x7C;
             return encode(b);
         }()},
        {"a colour that is not a number", [] {
             auto b = image(2, 2, 2);
             // Offset 22 is the fifth half of key 1, its alpha, the very last number in the text.
             // All before it is valid, so a reader that stored keys as it went would already have
             // altered the gradient.
             b[4 + 10 + 2 * 4] = 0x00;
             b[4 + 10 + 2 * 4 + 1] = 0xFE;
             return encode(b);
         }()},
    };
    const cg::Color_Gradient original{cg::Color_Space::HSV, {{{1, 0, 0, 1}, 0.25}, {{0, 1, 0, 1}, 0.75}}};
    for (const auto& c : cases) {
        // A fresh copy for each case, so damage from one text can't hide or cause a failure in the
        // next.
        cg::Color_Gradient g = original;
        EXPECT_FALSE(cg::from_string(g, c.text)) << c.what;
        EXPECT_EQ(g, original) << c.what;
    }
}

TEST(GradientText, ReadingReplacesKeysAndKeepsStorage) {
    cg::Color_Gradient g{cg::Color_Space::sRGB, std::vector<cg::Key>(10)};
    // Ten keys leave ample room for the two being read; an unchanged capacity shows that the
    // existing allocation is reused.
    const auto capacity = g.keys.capacity();
    ASSERT_TRUE(cg::from_string(g, "AgACAAA0ADwAAAAAADwAOgAAADwAAAA8"));
    EXPECT_EQ(g.keys.size(), 2u);
    EXPECT_EQ(g.keys.capacity(), capacity);
    EXPECT_EQ(g.color_space, cg::Color_Space::HSV);
}
