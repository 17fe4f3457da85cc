// The octahedral reprojection of large panoramas.

#include "fixture.hpp"

#include "color_gradient/half.hpp"

#include <cstring>

namespace {
namespace hdri_test {

using qam::Image_Format;
using qam::Layer_Data_Mode;

// Checks qam::image_optimize_hdri on images built in memory: which layers it rewrites, the size,
// format and metadata they end with, and where known source texels land. The fixture starts a task
// system for each test because the function needs one; no files or asset context take part. The
// tests keep the pointer from image_add_layer and read the result through it, so they rely on
// layers being changed in place.
class Hdri : public ::testing::Test {
protected:
    qts::Context tasks;
    void SetUp() override { qts::init(tasks, {}); }
    void TearDown() override { qts::fini(tasks); }
};

TEST_F(Hdri, SmallLayersAreLeftAlone) {
    auto image = qam::image_new("");
    auto* square = qam::image_add_layer(*image, "a", Image_Format::R_UNORM8, 2048, 2048, {}, Layer_Data_Mode::Copy);
    auto* wide = qam::image_add_layer(*image, "b", Image_Format::R_UNORM8, 2048, 1024, {}, Layer_Data_Mode::Copy);
    const uint8_t* before = square->data.data();
    ASSERT_TRUE(qam::image_optimize_hdri(*image, tasks));
    // An equal address shows that the texel buffer was kept, not replaced by one with the same
    // values.
    EXPECT_EQ(square->data.data(), before);
    EXPECT_TRUE(square->metadata.empty());
    EXPECT_EQ(wide->width, 2048u);
    EXPECT_TRUE(wide->metadata.empty());
}

// Uniform values per channel pass through the highlight compression.
TEST_F(Hdri, FloatLayersBecomeHalfWithCompressedHighlights) {
    // Has fewer texels than the untouched 2048 x 2048 layer above, so the extra column matters
    // here, not the texel count.
    const uint32_t w = 2049, h = 1024;
    const float values[] = {100.0f, 10000.0f, 20000.0f, 100000.0f};
    std::vector<float> texels(size_t(w) * h * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = values[i % 4];
    std::vector<uint8_t> bytes(texels.size() * 4);
    std::memcpy(bytes.data(), texels.data(), bytes.size());
    auto image = qam::image_new("");
    auto* l = qam::image_add_layer(*image, "main", Image_Format::RGBA_F32, w, h, bytes, Layer_Data_Mode::Copy);
    qam::image_layer_add_metadata(*l, "old", "x");
    ASSERT_TRUE(qam::image_optimize_hdri(*image, tasks));
    EXPECT_EQ(l->format, Image_Format::RGBA_F16);
    EXPECT_EQ(l->width, 2048u);
    EXPECT_EQ(l->height, 2048u);
    // Just the two entries checked below remain: "old" is gone.
    EXPECT_EQ(l->metadata.size(), 2u);
    EXPECT_EQ(l->metadata.at("TRANSFER"), "HDRI_F32_TO_F16");
    EXPECT_EQ(l->metadata.at("PROJECTION"), "OCTAHEDRAL");
    // Exact comparison works because halves step by 8 from 8192 and by 16 from 16384: 11704 = 8 *
    // 1463, 24400 = 16 * 1525.
    const float want[] = {100.0f, 10000.0f, 11704.0f, 24400.0f};
    for (size_t t : {size_t(0), size_t(2048 * 1024 + 1024), size_t(2048) * 2048 - 1}) {
        for (int c = 0; c < 4; ++c) {
            uint16_t half;
            std::memcpy(&half, l->data.data() + (t * 4 + c) * 2, 2);
            EXPECT_EQ(color_gradient::half_to_f32(half), want[c]) << "texel " << t << " channel " << c;
        }
    }

    auto bright = qam::image_new("");
    std::vector<float> one(size_t(w) * h, 1000000.0f);
    auto* b = qam::image_add_layer(*bright, "main", Image_Format::R_F32, w, h,
                                   {reinterpret_cast<uint8_t*>(one.data()), one.size() * 4}, Layer_Data_Mode::Borrow);
    ASSERT_TRUE(qam::image_optimize_hdri(*bright, tasks));
    uint16_t half;
    std::memcpy(&half, b->data.data() + 1000, 2);
    // The largest finite half is 0x7BFF (65504), so a million still lands below infinity (0x7C00).
    EXPECT_EQ(half, 0x7BFD);  // 65440
}

// The centre of the map looks straight up (top row of the panorama), the
// corners straight down (bottom row); every tile, the short last row of
// tiles included, is written.
TEST_F(Hdri, OctahedralDirectionsAndTiles) {
    const uint32_t w = 2049, h = 5000;
    std::vector<uint8_t> bytes(size_t(w) * h, 128);
    // The poles: ten rows each, so the taps near them stay inside.
    std::memset(bytes.data(), 200, size_t(w) * 10);
    std::memset(bytes.data() + size_t(w) * (h - 10), 50, size_t(w) * 10);
    auto image = qam::image_new("");
    auto* l = qam::image_add_layer(*image, "main", Image_Format::R_U8, w, h, bytes, Layer_Data_Mode::Copy);
    ASSERT_TRUE(qam::image_optimize_hdri(*image, tasks));
    // The lambda below assumes this width and the last row read is 2499, so a wrong size must end
    // the test here.
    ASSERT_EQ(l->width, 2048u);
    ASSERT_EQ(l->height, 2500u);
    EXPECT_EQ(l->format, Image_Format::R_U8);
    // The tag is set even though the texels stay R_U8.
    EXPECT_EQ(l->metadata.at("TRANSFER"), "HDRI_F32_TO_F16");
    auto at = [&](uint32_t x, uint32_t y) { return l->data[size_t(y) * 2048 + x]; };
    EXPECT_EQ(at(1024, 1250), 200);
    EXPECT_EQ(at(0, 0), 50);
    EXPECT_EQ(at(2047, 0), 50);
    EXPECT_EQ(at(0, 2499), 50);
    EXPECT_EQ(at(2047, 2499), 50);
    // The source holds just 50, 128 and 200, which cannot blend to zero, so a zero marks a texel
    // no tile wrote.
    size_t zeros = 0;
    for (uint8_t v : l->data) zeros += v == 0;
    EXPECT_EQ(zeros, 0u);
}

}  // namespace hdri_test
}  // namespace
