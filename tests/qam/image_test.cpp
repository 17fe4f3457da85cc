// The layered image model and the pixel conversions.

#include "fixture.hpp"

#include "color_gradient/half.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace {
namespace image_test {

using qam::Image_Format;
using qam::Layer_Data_Mode;
using qam_test::le_bytes;
using qam_test::one_layer;

// Builds images of a few texels in memory, runs one operation on them and compares the layer's
// bytes, format, name and metadata with expected values. The ImageModel tests cover format sizes,
// the ways a layer takes its bytes, metadata, and clones that share or copy. The PixelConversion
// tests pack floats, halves or integers into raw bytes, convert a layer or a whole image in place,
// and read the result back through the same layer. No state passes between tests, so they can run
// in any order.
TEST(ImageModel, FormatTableNamesAndSizes) {
    EXPECT_EQ(qse::enum_info<Image_Format>().count(), 30);
    EXPECT_EQ(qse::enum_name(Image_Format::RGBA_F16), "RGBA_F16");
    EXPECT_EQ(qse::enum_name(Image_Format::RGBA_U32), "RGBA_U32");
    // Width x height x channels x component bytes: 3 x 2 x 3 x 4 = 72 here, and 2 x 2 x 4 x 2 = 32
    // on the next line.
    EXPECT_EQ(qam::layer_byte_count(Image_Format::RGB_F32, 3, 2), 72u);
    EXPECT_EQ(qam::layer_byte_count(Image_Format::RGBA_U16, 2, 2), 32u);
    EXPECT_EQ(qam::layer_byte_count(Image_Format::SRGB, 0, 7), 0u);
    // Every format's bits are whole bytes per texel and channels x component width.
    for (int i = 0; i < qam::IMAGE_FORMAT_COUNT; ++i) {
        const auto& info = qam::image_format_info[i];
        // With three channels the divisor is 24, so 24, 48 or 96 bits pass and 32 would fail.
        EXPECT_EQ(info.bits % (8 * info.channels), 0) << i;
    }
}

TEST(ImageModel, LayerModes) {
    auto image = qam::image_new("");
    // Four bytes are half of what a 2 x 1 RGBA layer needs and exactly what a 2 x 2 R layer needs,
    // so one vector serves both the refused and the accepted call below.
    std::vector<uint8_t> bytes = {1, 2, 3, 4};
    // Copy without bytes gives zeros; with the wrong count it is refused.
    auto* zero = qam::image_add_layer(*image, "zero", Image_Format::RGBA_UNORM8, 2, 1, {}, Layer_Data_Mode::Copy);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->data.size(), 8u);
    for (uint8_t b : zero->data) EXPECT_EQ(b, 0);
    EXPECT_EQ(qam::image_add_layer(*image, "bad", Image_Format::RGBA_UNORM8, 2, 1, bytes, Layer_Data_Mode::Copy),
              nullptr);
    // Borrow points at the caller's bytes.
    auto* borrowed = qam::image_add_layer(*image, "b", Image_Format::R_UNORM8, 2, 2, bytes, Layer_Data_Mode::Borrow);
    ASSERT_NE(borrowed, nullptr);
    // Equal pointers prove that nothing was copied, so the vector has to stay alive and unresized
    // while the layer uses it.
    EXPECT_EQ(borrowed->data.data(), bytes.data());
    EXPECT_FALSE(borrowed->owned);
    // Empty and repeated names are refused and keep the first layer.
    EXPECT_EQ(qam::image_add_layer(*image, "", Image_Format::R_UNORM8, 0, 0, {}, Layer_Data_Mode::Copy), nullptr);
    // A 0 x 0 layer needs no bytes, so the name already in use is the only ground for refusal.
    EXPECT_EQ(qam::image_add_layer(*image, "b", Image_Format::R_UNORM8, 0, 0, {}, Layer_Data_Mode::Copy), nullptr);
    // "b" sits at index 1, straight after "zero", because the refused "bad" layer was never added
    // to the list.
    EXPECT_EQ(image->layers[1]->data.data(), bytes.data());
    // A 0 x 0 layer is fine in every mode.
    for (auto mode : {Layer_Data_Mode::Copy, Layer_Data_Mode::Borrow, Layer_Data_Mode::Take}) {
        // The mode's number keeps the three names apart; a repeated name would be refused and hide
        // what the loop tests.
        const std::string name = "empty" + std::to_string(int(mode));
        EXPECT_NE(qam::image_add_layer(*image, name, Image_Format::RGBA_F32, 0, 3, {}, mode), nullptr);
    }
    // Re-initialising releases metadata and leaves borrowed bytes alone.
    qam::image_layer_add_metadata(*borrowed, "k", "v");
    // The call works on the layer alone, so keeping the name "b" is no clash here, unlike when
    // adding to the image.
    ASSERT_TRUE(qam::image_layer_init(*borrowed, "b", Image_Format::R_UNORM8, 0, 0, {}, Layer_Data_Mode::Copy));
    EXPECT_TRUE(borrowed->metadata.empty());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(ImageModel, FirstMetadataValueWins) {
    auto image = one_layer(Image_Format::R_UNORM8, 1, 1, {0});
    auto& layer = *image->layers[0];
    EXPECT_EQ(*qam::image_layer_add_metadata(layer, "PROJECTION", "OCTAHEDRAL"), "OCTAHEDRAL");
    // A repeated key still returns a value, the one stored first, so a caller can't take a
    // non-null result as proof that its own value was stored.
    EXPECT_EQ(*qam::image_layer_add_metadata(layer, "PROJECTION", "OTHER"), "OCTAHEDRAL");
    EXPECT_EQ(layer.metadata.size(), 1u);
}

TEST(ImageModel, CloneSharesOrCopies) {
    qam::Context ctx;
    std::vector<uint8_t> bytes = {9, 8, 7, 6};
    auto source = qam::image_new("src");
    auto* l = qam::image_add_layer(*source, "main", Image_Format::RGBA_UNORM8, 1, 1, bytes, Layer_Data_Mode::Copy);
    qam::image_layer_add_metadata(*l, "a", "b");

    // The last argument chooses the kind of clone: 1 shares the source's pixel bytes, 0 copies
    // them. The caller gives either kind back through image_free_untyped.
    auto* shared = static_cast<qam::Image*>(qam::image_clone_untyped(ctx, source.get(), 1));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->layers[0]->data.data(), l->data.data());
    EXPECT_EQ(shared->layers[0]->metadata.at("a"), "b");
    // The shared clone goes first, while the source is alive, because its layers point into the
    // source's bytes.
    qam::image_free_untyped(ctx, shared);
    EXPECT_EQ(l->data[0], 9);  // the source's bytes survive the shared clone

    auto* copy = static_cast<qam::Image*>(qam::image_clone_untyped(ctx, source.get(), 0));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->layers[0]->data.data(), l->data.data());
    // From here on l dangles, so only the copy may be read.
    source.reset();
    EXPECT_EQ(copy->layers[0]->data[3], 6);  // the deep copy outlives its source
    EXPECT_EQ(copy->name, "src");
    qam::image_free_untyped(ctx, copy);
}

TEST(PixelConversion, F32ToUnorm8PowerLaw) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float v;
        uint8_t want;
    };
    // Negative values and NaN encode as 0 (black), not as 255.
    const Case cases[] = {{0.0f, 0}, {0.1f, 97},   {0.18f, 124}, {0.5f, 191}, {1.0f, 255},
                          {2.0f, 255}, {inf, 255}, {-0.5f, 0},   {-inf, 0},   {nan, 0}};
    std::vector<float> values;
    for (const Case& c : cases) values.push_back(c.v);
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    // One channel and one row put case i in texel i, so output byte i can be compared with it
    // directly.
    auto image = one_layer(Image_Format::R_F32, static_cast<uint32_t>(values.size()), 1, bytes);
    auto& layer = *image->layers[0];
    qam::image_layer_add_metadata(layer, "k", "v");
    ASSERT_TRUE(qam::image_layer_to_unorm8(layer));
    EXPECT_EQ(layer.format, Image_Format::R_UNORM8);
    EXPECT_EQ(layer.name, "main");
    // A real conversion drops the metadata but keeps the name; a layer that is already 8-bit keeps
    // both its format and its metadata, as a later test shows.
    EXPECT_TRUE(layer.metadata.empty());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(layer.data[i], cases[i].want) << cases[i].v;
}

TEST(PixelConversion, F16ToUnorm8AndAlphaLikeColour) {
    std::vector<uint8_t> bytes;
    for (float v : {0.0f, 0.18f, 0.5f, 1.0f, -1.0f}) {
        const uint16_t h = color_gradient::f32_to_half(v);
        // The low byte goes first, the order in which the layer holds each half.
        bytes.push_back(uint8_t(h));
        bytes.push_back(uint8_t(h >> 8));
    }
    auto image = one_layer(Image_Format::R_F16, 5, 1, bytes);
    ASSERT_TRUE(qam::image_layer_to_unorm8(*image->layers[0]));
    const auto& d = image->layers[0]->data;
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[2], 191);
    EXPECT_EQ(d[3], 255);
    EXPECT_EQ(d[4], 0);
    // 0.18 has no exact half, unlike the other four inputs, so this check allows one step either
    // way.
    EXPECT_NEAR(d[1], 124, 1);

    // Alpha goes through the same curve.
    auto rgba = one_layer(Image_Format::RGBA_F32, 1, 1, le_bytes<float>({0.5f, 0.5f, 0.5f, 0.5f}));
    ASSERT_TRUE(qam::image_layer_to_unorm8(*rgba->layers[0]));
    EXPECT_EQ(rgba->layers[0]->format, Image_Format::RGBA_UNORM8);
    // Linear alpha would come out near 127; 191 is what the colour curve gives for 0.5.
    EXPECT_EQ(rgba->layers[0]->data[3], 191);
}

TEST(PixelConversion, Unorm8PassesOtherKindsAreRefused) {
    auto srgb = one_layer(Image_Format::SRGB, 1, 1, {1, 2, 3});
    qam::image_layer_add_metadata(*srgb->layers[0], "k", "v");
    // True means the layer is now in an 8-bit form, not that anything was changed.
    EXPECT_TRUE(qam::image_layer_to_unorm8(*srgb->layers[0]));
    EXPECT_EQ(srgb->layers[0]->format, Image_Format::SRGB);
    EXPECT_EQ(srgb->layers[0]->metadata.size(), 1u);
    for (auto f : {Image_Format::RGB_UNORM16, Image_Format::R_U8, Image_Format::R_U16, Image_Format::R_U32}) {
        auto image = qam::image_new("");
        // The zero-filled texel is enough, since the format alone decides the refusal.
        auto* l = qam::image_add_layer(*image, "main", f, 1, 1, {}, Layer_Data_Mode::Copy);
        EXPECT_FALSE(qam::image_layer_to_unorm8(*l)) << qse::enum_name(f);
        EXPECT_EQ(l->format, f);
    }
}

TEST(PixelConversion, HalfToSingleIsExact) {
    // In order: one, the smallest subnormal (2^-24), the largest finite half (65504), minus
    // infinity, minus zero and a NaN. These are the edges where widening the exponent needs its
    // own handling.
    const uint16_t halves[] = {0x3C00, 0x0001, 0x7BFF, 0xFC00, 0x8000, 0x7E00};
    std::vector<uint8_t> bytes;
    for (uint16_t h : halves) {
        bytes.push_back(uint8_t(h));
        bytes.push_back(uint8_t(h >> 8));
    }
    auto image = one_layer(Image_Format::RG_F16, 3, 1, bytes);
    ASSERT_TRUE(qam::image_layer_half_to_single(*image->layers[0]));
    EXPECT_EQ(image->layers[0]->format, Image_Format::RG_F32);
    float out[6];
    std::memcpy(out, image->layers[0]->data.data(), sizeof out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], std::ldexp(1.0f, -24));
    EXPECT_EQ(out[2], 65504.0f);
    EXPECT_EQ(out[3], -std::numeric_limits<float>::infinity());
    // Minus zero compares equal to zero, so the sign bit has to be checked separately.
    EXPECT_TRUE(std::signbit(out[4]) && out[4] == 0.0f);
    EXPECT_TRUE(std::isnan(out[5]));
    auto unorm = one_layer(Image_Format::R_UNORM8, 1, 1, {1});
    EXPECT_FALSE(qam::image_layer_half_to_single(*unorm->layers[0]));
}

TEST(PixelConversion, GpuFormFillsTheFourthComponent) {
    struct Case {
        Image_Format from, to;
        // The bytes of one added component, low byte first; their count is also the component
        // width. Normalised and float formats get 1.0 (0x3C00 as a half, 0x3F800000 as a float),
        // integer formats get 0.
        std::vector<uint8_t> fill;
    };
    const Case cases[] = {
        {Image_Format::SRGB, Image_Format::SRGBA, {0xFF}},
        {Image_Format::RGB_UNORM8, Image_Format::RGBA_UNORM8, {0xFF}},
        {Image_Format::RGB_UNORM16, Image_Format::RGBA_UNORM16, {0xFF, 0xFF}},
        {Image_Format::RGB_F16, Image_Format::RGBA_F16, {0x00, 0x3C}},
        {Image_Format::RGB_F32, Image_Format::RGBA_F32, {0x00, 0x00, 0x80, 0x3F}},
        {Image_Format::RGB_U8, Image_Format::RGBA_U8, {0x00}},
        {Image_Format::RGB_U16, Image_Format::RGBA_U16, {0x00, 0x00}},
        {Image_Format::RGB_U32, Image_Format::RGBA_U32, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        const size_t comp = c.fill.size();
        std::vector<uint8_t> src(2 * 3 * comp);
        // The values run from 10 to 33 at most, all different and none equal to a fill byte, so a
        // shifted or misplaced byte shows up.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(10 + i);
        auto image = one_layer(c.from, 2, 1, src);
        ASSERT_TRUE(qam::image_to_gpu(*image));
        const auto& l = *image->layers[0];
        EXPECT_EQ(l.format, c.to) << qse::enum_name(c.from);
        std::vector<uint8_t> want;
        // Each texel is its three source components followed by the fill: for RGB_U16, 12 source
        // bytes become 16.
        for (int t = 0; t < 2; ++t) {
            want.insert(want.end(), src.begin() + t * 3 * comp, src.begin() + (t + 1) * 3 * comp);
            want.insert(want.end(), c.fill.begin(), c.fill.end());
        }
        EXPECT_EQ(std::vector<uint8_t>(l.data.begin(), l.data.end()), want) << qse::enum_name(c.from);
    }
    // Other channel counts are left alone, metadata included.
    auto image = qam::image_new("");
    for (auto f : {Image_Format::R_UNORM8, Image_Format::RG_F16, Image_Format::RGBA_F32}) {
        // All three layers go into one image, so the format's name serves as a unique layer name.
        auto* l = qam::image_add_layer(*image, std::string(qse::enum_name(f)), f, 1, 1, {}, Layer_Data_Mode::Copy);
        qam::image_layer_add_metadata(*l, "k", "v");
    }
    ASSERT_TRUE(qam::image_to_gpu(*image));
    for (auto& l : image->layers) EXPECT_EQ(l->metadata.size(), 1u);
}

}  // namespace image_test
}  // namespace
