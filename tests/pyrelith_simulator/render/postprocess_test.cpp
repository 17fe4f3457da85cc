// The image passes' CPU side: bloom level sizes and the anisotropic
// Kuwahara sector table.

#include "pyrelith_simulator/render/bloom.hpp"
#include "pyrelith_simulator/render/stylisation.hpp"

#include <gtest/gtest.h>

namespace pyrelith_simulator {
namespace {
namespace postprocess_test {

TEST(BloomSizes, LevelsHalveAndStopAtFour) {
    struct Case {
        std::array<int64_t, 2> render;
        std::array<std::array<int32_t, 2>, 6> levels;
    };
    const Case cases[] = {
        {{1920, 1080}, {{{960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16}}}},
        {{64, 64}, {{{32, 32}, {16, 16}, {8, 8}, {4, 4}, {4, 4}, {4, 4}}}},
        {{6, 300}, {{{4, 150}, {4, 75}, {4, 37}, {4, 18}, {4, 9}, {4, 4}}}},
    };
    for (const auto& c : cases)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(bloom_level_size(c.render, k), c.levels[static_cast<size_t>(k)])
                << c.render[0] << "x" << c.render[1] << " level " << k;
}

TEST(StyleSectors, TableHoldsFourTurnedSectors) {
    const std::vector<float> t = kuwahara_sector_table();
    ASSERT_EQ(t.size(), 32u * 32u * 4u);
    auto at = [&](int x, int y, int k) { return t[static_cast<size_t>((y * 32 + x) * 4 + k)]; };
    // Right of the centre lies sector 0; straight up (negative y) sector 2.
    EXPECT_EQ(at(30, 15, 0), 1.0f);
    EXPECT_EQ(at(30, 15, 2), 0.0f);
    EXPECT_EQ(at(15, 1, 2), 1.0f);
    EXPECT_EQ(at(15, 1, 0), 0.0f);
    EXPECT_EQ(at(1, 15, 0), 0.0f);
    // Outside radius 16 nothing.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(at(0, 0, k), 0.0f);
    for (int k = 0; k < 4; ++k) {
        float n = 0;
        for (int i = 0; i < 32 * 32; ++i) n += t[static_cast<size_t>(i * 4 + k)];
        EXPECT_GT(n, 60.0f) << k;  // a 45-degree slice of a radius-16 disc is about 100 texels
        EXPECT_LT(n, 130.0f) << k;
    }
}

}  // namespace postprocess_test
}  // namespace
}  // namespace pyrelith_simulator
