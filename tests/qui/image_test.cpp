// Renderer images: conversion of asset-library images and textures made
// from encoded bytes in memory.

#include "asset_services.hpp"
#include "qam/image.hpp"
#include "qui/icons.hpp"
#include "qui/renderer/image.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {
namespace image_test {

using qui_renderer::Channel_Kind;

// Encodes raw pixels as a PNG in memory, so the tests need no picture files. The pixels must be
// tightly packed, w * h * channels bytes, because the row stride passed on is w * channels.
std::vector<uint8_t> png_of(int w, int h, int channels, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            // Appending rather than assigning keeps the result right however many pieces the
            // library hands over.
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, channels, pixels.data(), w * channels);
    return out;
}

class Images : public ::testing::Test {
protected:
    // The order matters: init picks the null backend by name, and only then is r.backend pointed
    // at the capturing one, which records the textures the tests read back. The record is shared
    // between tests, hence the clear.
    void SetUp() override {
        ASSERT_TRUE(services.ok);
        qui_renderer::Backend_Options o;
        o.backend = "null";
        ASSERT_TRUE(qui_renderer::init(r, o));
        services.attach(r);
        r.backend = &qui_test::capturing_backend();
        qui_test::captured().clear();
    }
    // GoogleTest calls this even when an ASSERT in SetUp has failed, so fini may meet a renderer
    // whose set-up stopped halfway.
    void TearDown() override { qui_renderer::fini(r); }
    qui_test::Asset_Services services;
    qui_renderer::Renderer r;
};

TEST_F(Images, AnRgbPngBecomesAnRgbaTexture) {
    const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    ASSERT_NE(qui_renderer::texture_create_from_data(r, png_of(2, 2, 3, rgb), "rgb"), nullptr);
    ASSERT_EQ(qui_test::captured().size(), 1u);
    const auto& t = qui_test::captured()[0];
    EXPECT_EQ(t.label, "rgb");
    EXPECT_EQ(t.channels, Channel_Kind::RGBA);
    EXPECT_EQ(t.width, 2);
    // Twelve bytes become sixteen: an opaque alpha follows each triple, so 10, 20, 30 turns into
    // 10, 20, 30, 255.
    EXPECT_EQ(t.pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255}));
}

TEST_F(Images, TheShadowImageIsBlackWithAlphaRisingTowardTheInnerCorner) {
    ASSERT_NE(qui_renderer::texture_create_from_data(r, qui::shadow_png(), "QUI: Shadow"), nullptr);
    const auto& t = qui_test::captured().at(0);
    ASSERT_EQ(t.width, 65);
    ASSERT_EQ(t.height, 62);
    // Rows run from the top with four bytes per pixel and alpha last. The inner corner (64, 61) is
    // byte (61 * 65 + 64) * 4 + 3 = 16119, the last of the 16120.
    const auto alpha = [&](int x, int y) { return int(t.pixels[(size_t(y) * 65 + size_t(x)) * 4 + 3]); };
    EXPECT_EQ(t.pixels[0] + t.pixels[1] + t.pixels[2], 0);
    EXPECT_EQ(alpha(0, 0), 0) << "uv (0,0) is the outer corner";
    EXPECT_GT(alpha(64, 61), 240) << "uv (1,1) the inner one";
    // Monotony is checked along the two edges that meet at the inner corner, the last row and the
    // last column. Equal neighbours are allowed.
    for (int x = 1; x < 65; ++x) EXPECT_GE(alpha(x, 61), alpha(x - 1, 61));
    for (int y = 1; y < 62; ++y) EXPECT_GE(alpha(64, y), alpha(64, y - 1));
}

TEST_F(Images, UnconvertibleFormatsGiveTheEmptyImageAndGarbageNoTexture) {
    pyr_test::Temp_Dir dir;
    // A Radiance picture decodes to 32-bit floats, which the renderer does
    // not take. (16-bit PNGs would do as well, but the PNG reader gives
    // 8 bits per channel.)
    const std::string path = dir / "float.hdr";
    // Needs ImageMagick's convert on the PATH; a nonzero exit status ends the test here.
    ASSERT_EQ(std::system(("convert -size 3x2 xc:'#ff8000' '" + path + "'").c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> deep((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two outcomes are kept apart: an optional holding an empty image means the bytes were decoded
    // but have no matching channel kind, while no value at all means they could not be decoded.
    std::optional<qui_renderer::Image> img = qui_renderer::decode_image_from_data(r, deep);
    ASSERT_TRUE(img) << "decoded, but not convertible";
    EXPECT_EQ(img->width, 0);
    EXPECT_EQ(img->channels, Channel_Kind::NONE);
    EXPECT_TRUE(img->data.empty());

    // Starts like the PNG signature but breaks off after its first four bytes.
    const std::vector<uint8_t> garbage = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(qui_renderer::decode_image_from_data(r, garbage));
    EXPECT_EQ(qui_renderer::texture_create_from_data(r, garbage, "bad"), nullptr);
    EXPECT_EQ(qui_renderer::texture_create_from_data(r, {}, "empty"), nullptr);
    // Neither refused texture reached the backend.
    EXPECT_TRUE(qui_test::captured().empty());
}

TEST(Image_Conversion, FormatsAndTheFirstLayerOnly) {
    using F = qam::Image_Format;
    // Formats without a channel kind map to nullopt; the three-channel ones are among them, as no
    // kind here has three channels.
    const std::pair<F, std::optional<Channel_Kind>> table[] = {
        {F::SRGBA, Channel_Kind::RGBA},   {F::R_UNORM8, Channel_Kind::R},       {F::RG_UNORM8, Channel_Kind::RG},
        {F::RGBA_UNORM8, Channel_Kind::RGBA}, {F::R_F16, Channel_Kind::RF16},   {F::RG_F16, Channel_Kind::RGF16},
        {F::RGBA_F16, Channel_Kind::RGBAF16}, {F::SRGB, std::nullopt},          {F::RGB_UNORM8, std::nullopt},
        {F::RGBA_UNORM16, std::nullopt},  {F::RGBA_F32, std::nullopt},          {F::R_U32, std::nullopt},
    };
    for (auto [format, kind] : table) {
        EXPECT_EQ(qui_renderer::channel_kind_of(format), kind) << qse::enum_name(format);
        auto image = qam::image_new("x");
        // The layer is added without pixel data, so the loop checks size and kind, not content. An
        // unsupported format must give width 0, kind NONE and no bytes.
        ASSERT_TRUE(qam::image_add_layer(*image, "a", format, 3, 2, {}, qam::Layer_Data_Mode::Copy));
        qui_renderer::Image out = qui_renderer::create_image_from_qam_image(image.get());
        EXPECT_EQ(out.width, kind ? 3 : 0);
        EXPECT_EQ(out.channels, kind.value_or(Channel_Kind::NONE));
        EXPECT_EQ(int64_t(out.data.size()), kind ? int64_t(qam::layer_byte_count(format, 3, 2)) : 0);
        qui_renderer::destroy_image(out);
    }
    // The layers differ in size, format and fill value, so taking the second one, or mixing the
    // two, would show in at least one of the checks below.
    auto image = qam::image_new("two");
    std::vector<uint8_t> first(2 * 2, 7), second(4 * 4 * 4, 9);
    qam::image_add_layer(*image, "first", F::R_UNORM8, 2, 2, first, qam::Layer_Data_Mode::Copy);
    qam::image_add_layer(*image, "second", F::RGBA_UNORM8, 4, 4, second, qam::Layer_Data_Mode::Copy);
    qui_renderer::Image out = qui_renderer::create_image_from_qam_image(image.get());
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.channels, Channel_Kind::R);
    EXPECT_EQ(std::vector<uint8_t>(out.data.begin(), out.data.end()), first);
    qui_renderer::destroy_image(out);

    qui_renderer::Image blank = qui_renderer::create_image_blank(5, 3, Channel_Kind::RGBA);
    // 5 * 3 pixels of 4 bytes each.
    EXPECT_EQ(blank.data.size(), 60u);
    EXPECT_TRUE(std::all_of(blank.data.begin(), blank.data.end(), [](uint8_t b) { return b == 0; }));
    qui_renderer::destroy_image(blank);
    // Destroying must also clear the caller's pointer, so that the image does not keep pointing at
    // released bytes.
    EXPECT_EQ(blank.data.data(), nullptr);
}

}  // namespace image_test
}  // namespace
