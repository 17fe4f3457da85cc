// Evaluation in the five colour spaces, the baked table and the change hash,
// checked against values worked out by hand or published elsewhere.
#include "color_gradient/color_gradient.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace cg = color_gradient;

namespace {

constexpr double eps = 1e-9;

cg::Color_Gradient two_keys(cg::Color_Space space, cg::Color a, double pa, cg::Color b, double pb) {
    return {space, {{a, pa}, {b, pb}}};
}

void expect_color(const cg::Color& got, const cg::Color& want, double tolerance = eps) {
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

const cg::Color black{0, 0, 0, 1};
const cg::Color white{1, 1, 1, 1};
const cg::Color red{1, 0, 0, 1};
const cg::Color green{0, 1, 0, 1};
const cg::Color blue{0, 0, 1, 1};

}  // namespace

TEST(ColorGradient, NoKeysGivesTheGreyRamp) {
    for (auto space : {cg::Color_Space::sRGB, cg::Color_Space::OKLab, static_cast<cg::Color_Space>(9)}) {
        cg::Color_Gradient g{space, {}};
        EXPECT_EQ(cg::get_color(g, 0.25), (cg::Color{0.25, 0.25, 0.25, 1}));
        EXPECT_EQ(cg::get_color(g, 1.5), (cg::Color{1.5, 1.5, 1.5, 1}));
    }
}

TEST(ColorGradient, OneKeyHoldsEverywhere) {
    const cg::Color c{0.2, 0.4, 0.6, 0.8};
    cg::Color_Gradient g{cg::Color_Space::HSV, {{c, 0.3}}};
    for (double x : {-1.0, 0.0, 0.3, 0.7, 1.0, 2.0}) EXPECT_EQ(cg::get_color(g, x), c) << x;
}

TEST(ColorGradient, EndsAreUnchangedKeyColoursInEverySpace) {
    // Out-of-range components would be altered by any round trip through a
    // colour space; at and beyond the ends they must come back untouched.
    const cg::Color a{-0.5, 2.0, 0.25, 0.5};
    const cg::Color b{1.5, -1.0, 0.75, 0.25};
    for (int s = 0; s <= 5; ++s) {
        auto g = two_keys(static_cast<cg::Color_Space>(s), a, 0.2, b, 0.8);
        EXPECT_EQ(cg::get_color(g, -3.0), a) << s;
        EXPECT_EQ(cg::get_color(g, 0.2), a) << s;
        EXPECT_EQ(cg::get_color(g, 0.8), b) << s;
        EXPECT_EQ(cg::get_color(g, 7.0), b) << s;
    }
}

TEST(ColorGradient, BlackToWhiteHalfWay) {
    struct Case {
        cg::Color_Space space;
        double channel;
    } cases[] = {
        {cg::Color_Space::sRGB, 0.5},
        // Linear light: 0.5 linear is 0.5^(1/2.2) encoded.
        {cg::Color_Space::RGB, 0.7297400528407231},
        {cg::Color_Space::Constant, 0.0},
        // OKLab lightness 0.5 is 0.5^3 = 0.125 linear (white has L = 1,
        // a = b = 0), encoded 0.125^(1/2.2).
        {cg::Color_Space::OKLab, 0.3886094023073681},
        // A grey ramp in HSV: value blends linearly, saturation stays 0.
        {cg::Color_Space::HSV, 0.5},
    };
    for (const auto& c : cases) {
        auto g = two_keys(c.space, black, 0, white, 1);
        // The published matrices carry ten decimals, so OKLab only comes
        // within about 1e-5 of the exact value.
        expect_color(cg::get_color(g, 0.5), {c.channel, c.channel, c.channel, 1}, 2e-5);
    }
}

TEST(ColorGradient, RgbBlendsAlphaInLinearLightToo) {
    auto g = two_keys(cg::Color_Space::RGB, {1, 1, 1, 0}, 0, {1, 1, 1, 1}, 1);
    EXPECT_NEAR(cg::get_color(g, 0.5)[3], 0.7297400528407231, 1e-12);
    EXPECT_NEAR(cg::get_color(g, 0.5)[0], 1.0, 1e-12);
}

TEST(ColorGradient, BlendUsesTheNeighboursOfUnsortedKeys) {
    // Stored out of order: white at 1, black at 0, red at 0.5.
    cg::Color_Gradient g{cg::Color_Space::sRGB, {{white, 1}, {black, 0}, {red, 0.5}}};
    expect_color(cg::get_color(g, 0.25), {0.5, 0, 0, 1});
    expect_color(cg::get_color(g, 0.75), {1, 0.5, 0.5, 1});
    EXPECT_EQ(cg::get_color(g, 0.5), red);  // exactly on a key: its colour
    // The gradient itself is never reordered.
    EXPECT_EQ(g.keys[0].color, white);

    const auto sorted = cg::get_keys_sorted(g);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].position, 0);
    EXPECT_EQ(sorted[1].position, 0.5);
    EXPECT_EQ(sorted[2].position, 1);
    expect_color(cg::get_color(g, 0.25, sorted), {0.5, 0, 0, 1});
}

TEST(ColorGradient, ConstantHoldsTheLeftKeyUntilTheNext) {
    cg::Color_Gradient g{cg::Color_Space::Constant, {{red, 0}, {green, 0.5}, {blue, 1}}};
    EXPECT_EQ(cg::get_color(g, 0.49), red);
    EXPECT_EQ(cg::get_color(g, 0.5), green);
    EXPECT_EQ(cg::get_color(g, 0.99), green);
}

TEST(ColorGradient, UnknownColourSpaceIsTransparentBlackBetweenKeys) {
    auto g = two_keys(static_cast<cg::Color_Space>(7), red, 0, blue, 1);
    EXPECT_EQ(cg::get_color(g, 0.5), (cg::Color{0, 0, 0, 0}));
    EXPECT_EQ(cg::get_color(g, 1.0), blue);
}

TEST(ColorGradient, HsvConversion) {
    struct Case {
        double r, g, b, h, s, v;
    } cases[] = {
        {1, 0, 0, 0, 1, 1},
        {1, 1, 0, 1.0 / 6, 1, 1},
        {0, 1, 0, 2.0 / 6, 1, 1},
        {0, 1, 1, 3.0 / 6, 1, 1},
        {0, 0, 1, 4.0 / 6, 1, 1},
        {1, 0, 1, 5.0 / 6, 1, 1},
        {1, 0, 0.5, 11.0 / 12, 1, 1},  // negative numerator wraps into [0, 1)
        {0.5, 0.25, 0.25, 0, 0.5, 0.5},
        {0.3, 0.3, 0.3, 0, 0, 0.3},  // grey
        {0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto hsv = cg::rgb_to_hsv(c.r, c.g, c.b);
        EXPECT_NEAR(hsv.h, c.h, eps) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(hsv.s, c.s, eps);
        EXPECT_NEAR(hsv.v, c.v, eps);
        EXPECT_GE(hsv.h, 0);
        EXPECT_LT(hsv.h, 1);
        const auto rgb = cg::hsv_to_rgb(hsv);
        EXPECT_NEAR(rgb[0], c.r, eps);
        EXPECT_NEAR(rgb[1], c.g, eps);
        EXPECT_NEAR(rgb[2], c.b, eps);
    }
}

TEST(ColorGradient, HsvHueTakesTheShortWayRound) {
    struct Case {
        const char* what;
        cg::Color left, right;
        double x;
        cg::Color want;
    } cases[] = {
        // Hue 0 to 2/3 the short way runs through magenta (5/6).
        {"red to blue", red, blue, 0.5, {1, 0, 1, 1}},
        // The same pair the other way round, a quarter in from blue:
        // 2/3 + 0.25 * 1/3 = 0.75, a violet.
        {"blue to red", blue, red, 0.25, {0.5, 0, 1, 1}},
        // Hues 0.1 and 0.9 meet at 0 (red) half way.
        {"across zero", {1, 0.6, 0, 1}, {1, 0, 0.6, 1}, 0.5, {1, 0, 0, 1}},
        // Red (0) to green (1/3) does not wrap: yellow half way.
        {"no wrap", red, green, 0.5, {1, 1, 0, 1}},
        // A grey key has hue 0: towards blue the hue runs through 5/6 with
        // saturation 0.5 and value 0.75.
        {"grey to blue", {0.5, 0.5, 0.5, 1}, blue, 0.5, {0.75, 0.375, 0.75, 1}},
        // Alpha blends linearly, no power.
        {"alpha", {1, 0, 0, 0}, {1, 0, 0, 1}, 0.25, {1, 0, 0, 0.25}},
    };
    for (const auto& c : cases) {
        auto g = two_keys(cg::Color_Space::HSV, c.left, 0, c.right, 1);
        SCOPED_TRACE(c.what);
        expect_color(cg::get_color(g, c.x), c.want);
    }
}

TEST(ColorGradient, OklabMatchesPublishedValues) {
    // sRGB primaries and white in OKLab, as published with the transform.
    struct Case {
        std::array<double, 3> rgb, lab;
    } cases[] = {
        {{1, 0, 0}, {0.627955, 0.224863, 0.125846}},
        {{0, 1, 0}, {0.866440, -0.233888, 0.179498}},
        {{0, 0, 1}, {0.452014, -0.032457, -0.311528}},
        {{1, 1, 1}, {1.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        const auto lab = cg::linear_rgb_to_oklab(c.rgb);
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(lab[i], c.lab[i], 2e-5) << i;
        const auto back = cg::oklab_to_linear_rgb(lab);
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c.rgb[i], 1e-6) << i;
    }
}

TEST(ColorGradient, OklabBetweenEqualColoursKeepsTheColour) {
    for (const cg::Color& c : {red, green, blue, white, black, cg::Color{0.2, 0.5, 0.9, 0.4},
                               cg::Color{1, 1, 0, 1}, cg::Color{0.05, 0.05, 0.05, 0.5}}) {
        auto g = two_keys(cg::Color_Space::OKLab, c, 0, c, 1);
        const auto got = cg::get_color(g, 0.4);
        // The published matrices round-trip to within about 1e-6 in linear
        // light; the power 1/2.2 magnifies that near 0, so compare linear
        // values tightly and encoded ones loosely.
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(std::pow(got[i], 2.2), std::pow(c[i], 2.2), 1e-6) << i;
        expect_color(got, c, 1e-3);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_GE(got[i], 0);
            EXPECT_LE(got[i], 1);
        }
    }
}

TEST(ColorGradient, OklabClampsColourButNotAlpha) {
    // Saturated opposites leave the RGB cube on the way; the clamp keeps the
    // channels inside it.
    for (auto [a, b] : {std::pair{red, green}, std::pair{blue, cg::Color{1, 1, 0, 1}}, std::pair{green, blue}}) {
        auto g = two_keys(cg::Color_Space::OKLab, a, 0, b, 1);
        for (double x = 0.05; x < 1; x += 0.05) {
            const auto c = cg::get_color(g, x);
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_GE(c[i], 0) << x;
                EXPECT_LE(c[i], 1) << x;
            }
        }
    }
    // A negative component is not a number under the power 2.2: the clamp
    // turns the colour channels into 0, alpha keeps it.
    auto g = two_keys(cg::Color_Space::OKLab, {-0.5, 0.2, 0.2, -0.5}, 0, {-0.5, 0.2, 0.2, -0.5}, 1);
    const auto c = cg::get_color(g, 0.5);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 0);
    EXPECT_TRUE(std::isnan(c[3]));
    // In RGB nothing clamps: the not-a-number stays.
    g.color_space = cg::Color_Space::RGB;
    EXPECT_TRUE(std::isnan(cg::get_color(g, 0.5)[0]));
}

TEST(ColorGradient, PositionsThatAreNotNumbersStayInsideTheKeys) {
    // Enough keys that the sort leaves its small-array path; NaN positions
    // would break a plain "<" ordering.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cg::Color_Gradient g{cg::Color_Space::sRGB, {}};
    for (int i = 0; i < 40; ++i) {
        if (i % 3 == 0) {
            g.keys.push_back({{0.9, 0.1, 0.1, 1}, nan});
        } else {
            const double p = (39 - i) / 39.0;
            g.keys.push_back({{p, p, p, 1}, p});
        }
    }
    const auto sorted = cg::get_keys_sorted(g);
    ASSERT_EQ(sorted.size(), g.keys.size());
    size_t numbers = 0;
    while (numbers < sorted.size() && !std::isnan(sorted[numbers].position)) ++numbers;
    EXPECT_EQ(numbers, 26u);
    for (size_t i = 1; i < numbers; ++i) EXPECT_LE(sorted[i - 1].position, sorted[i].position);
    for (size_t i = numbers; i < sorted.size(); ++i) EXPECT_TRUE(std::isnan(sorted[i].position));

    // Between numbered keys: an ordinary blend. Past them and for a position
    // that is not a number: the last key's colour, never a read past the end.
    const auto mid = cg::get_color(g, 0.5, sorted);
    EXPECT_NEAR(mid[0], 0.5, eps);
    EXPECT_EQ(cg::get_color(g, 0.999, sorted), sorted[numbers - 1].color);
    EXPECT_EQ(cg::get_color(g, 0.999), sorted[numbers - 1].color);
    EXPECT_EQ(cg::get_color(g, nan, sorted), sorted.back().color);
    cg::Color_Gradient plain = two_keys(cg::Color_Space::OKLab, red, 0, blue, 1);
    EXPECT_EQ(cg::get_color(plain, nan), blue);
}

TEST(ColorGradient, SamplingAccumulatesPositions) {
    auto g = two_keys(cg::Color_Space::sRGB, black, 0, white, 1);
    std::vector<cg::Color> table(256, cg::Color{-1, -1, -1, -1});
    cg::calculate_gradient_colors(g, table);
    // In sRGB from black at 0 to white at 1 each entry's red is its position.
    double x = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i][0], x) << i;
        EXPECT_EQ(table[i][3], 1) << i;
        x += 1.0 / 255;
    }
    EXPECT_EQ(table[0], black);
    // The last position falls a hair short of the key at 1.
    EXPECT_EQ(table[255][0], 0.9999999999999969);
    EXPECT_NE(table[255], white);
    EXPECT_NEAR(table[128][0], 128.0 / 255, 1e-12);
}

TEST(ColorGradient, SamplingSmallTables) {
    auto g = two_keys(cg::Color_Space::RGB, red, 0.25, blue, 0.75);
    const cg::Color sentinel{9, 9, 9, 9};
    std::vector<cg::Color> none;
    cg::calculate_gradient_colors(g, none);  // nothing to do, nothing touched

    std::vector<cg::Color> one(1, sentinel);
    cg::calculate_gradient_colors(g, one);
    EXPECT_EQ(one[0], red);

    std::vector<cg::Color> three(3, sentinel);
    cg::calculate_gradient_colors(g, three);
    EXPECT_EQ(three[0], red);
    expect_color(three[1], {0.7297400528407231, 0, 0.7297400528407231, 1}, 1e-12);
    EXPECT_EQ(three[2], blue);

    // The table matches point evaluation in every space.
    for (int s = 0; s <= 4; ++s) {
        cg::Color_Gradient h{static_cast<cg::Color_Space>(s), {{red, 0.9}, {green, 0.1}, {{0.2, 0.3, 0.9, 0.5}, 0.4}}};
        std::vector<cg::Color> table(64);
        cg::calculate_gradient_colors(h, table);
        double x = 0;
        for (const auto& c : table) {
            EXPECT_EQ(c, cg::get_color(h, x)) << s << " " << x;
            x += 1.0 / 63;
        }
    }
}

TEST(ColorGradient, HashIsFnv1OverSpaceAndKeys) {
    // FNV-1 64 of the single byte "a" is the published 0xaf63bd4c8601b7be.
    cg::Color_Gradient g{static_cast<cg::Color_Space>('a'), {}};
    EXPECT_EQ(cg::hash_gradient(g), 0xaf63bd4c8601b7beull);

    // With keys: colour components, then position, each as little-endian f64.
    g = {cg::Color_Space::OKLab, {{{0.1, 0.2, 0.3, 0.4}, 0.5}, {{1, 0, -2, 1}, 0.75}}};
    std::vector<uint8_t> bytes{4};
    for (const auto& k : g.keys) {
        for (double v : {k.color[0], k.color[1], k.color[2], k.color[3], k.position}) {
            const auto bits = std::bit_cast<uint64_t>(v);
            for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        }
    }
    uint64_t want = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) want = (want * 0x100000001b3ull) ^ b;
    EXPECT_EQ(cg::hash_gradient(g), want);

    // Order of keys and the colour space both count.
    auto swapped = g;
    std::swap(swapped.keys[0], swapped.keys[1]);
    EXPECT_NE(cg::hash_gradient(swapped), cg::hash_gradient(g));
    auto other_space = g;
    other_space.color_space = cg::Color_Space::HSV;
    EXPECT_NE(cg::hash_gradient(other_space), cg::hash_gradient(g));
}

TEST(ColorGradient, ColourSpaceNames) {
    const char* names[] = {"sRGB", "RGB", "HSV", "Constant", "OKLab"};
    for (int v = 0; v < 5; ++v) {
        const auto space = static_cast<cg::Color_Space>(v);
        EXPECT_EQ(cg::color_space_name(space), names[v]);
        EXPECT_EQ(cg::color_space_from_name(names[v]), space);
    }
    EXPECT_EQ(cg::color_space_name(static_cast<cg::Color_Space>(7)), "");
    EXPECT_EQ(cg::color_space_from_name("srgb"), std::nullopt);
    EXPECT_EQ(cg::color_space_from_name("Oklab"), std::nullopt);
    EXPECT_EQ(cg::color_space_from_name(""), std::nullopt);
}
