// PNG, JPEG, Radiance HDR, BMP and TGA through requests: files made by
// ImageMagick are read, and files we write are read back by ImageMagick and
// checked by pngcheck.

#include "fixture.hpp"

#include <fmt/format.h>

#include "qam/image_stb.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstring>
#include <filesystem>

namespace {
namespace stb_test {

using qam::Image_Format;
using qam::Status;
using namespace qam_test;

class Stb : public Assets {
protected:
    std::string convert(const std::string& name, const std::string& args) {
        // A trailing "PNG32:"-style prefix belongs to the output name.
        const std::string out = args.ends_with(":") ? args + quoted(path(name)) : args + " " + quoted(path(name));
        const auto r = run("convert " + out);
        EXPECT_EQ(r.status, 0) << r.out;
        return path(name);
    }
    // The directory holds exactly these names (no temporary files left).
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// 4 x 3 texels in which every row, column and channel differs, made into
// each format by ImageMagick from raw bytes: a flipped, mirrored or
// channel-swapped read fails, not only a wrong first value.
TEST_F(Stb, ReadsEveryFormatIntoOneLayer) {
    auto pattern = [](int channels) {
        std::string b;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < channels; ++c) b.push_back(char(30 + 60 * y + 12 * x + 4 * c));
        return b;
    };
    // Grey with alpha from RGBA whose colour channels agree.
    std::string grey_alpha;
    for (int t = 0; t < 12; ++t) grey_alpha += std::string(3, char(20 + 19 * t)) + char(250 - 15 * t);
    std::string grey_alpha_expected;
    for (int t = 0; t < 12; ++t) grey_alpha_expected += std::string{char(20 + 19 * t), char(250 - 15 * t)};
    struct Case {
        std::string name, raw, args;  // raw input coder, ImageMagick arguments before the output
        std::string input;
        Image_Format format;
        std::string expected;
        int tolerance;
    };
    const Case cases[] = {
        {"rgba.png", "rgba", "PNG32:", pattern(4), Image_Format::SRGBA, pattern(4), 0},
        {"rgb.png", "rgb", "PNG24:", pattern(3), Image_Format::SRGB, pattern(3), 0},
        {"deep.png", "rgb", "-depth 16 png48:", pattern(3), Image_Format::SRGB, pattern(3), 0},
        {"ga.png", "rgba", "-type GrayscaleAlpha PNG:", grey_alpha, Image_Format::RG_UNORM8, grey_alpha_expected, 0},
        {"rgb.jpg", "rgb", "-quality 100 -sampling-factor 1x1 JPG:", pattern(3), Image_Format::SRGB, pattern(3), 8},
        {"grey.jpg", "gray", "-quality 100 JPG:", pattern(1), Image_Format::R_UNORM8, pattern(1), 8},
        {"rgb.bmp", "rgb", "-type TrueColor bmp3:", pattern(3), Image_Format::SRGB, pattern(3), 0},
        {"grey.bmp", "gray", "-type Grayscale bmp3:", pattern(1), Image_Format::SRGB, [&] {
             std::string g;
             for (char v : pattern(1)) g += std::string(3, v);
             return g;
         }(), 0},
        {"rgb.tga", "rgb", "-orient TopLeft TGA:", pattern(3), Image_Format::SRGB, pattern(3), 0},
        {"rle.tga", "rgb", "-orient TopLeft -compress RLE TGA:", pattern(3), Image_Format::SRGB, pattern(3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string raw = put(c.name + ".raw", c.input);
        const std::string file = convert(c.name, "-size 4x3 -depth 8 " + c.raw + ":" + quoted(raw) + " " + c.args);
        qam::Resource* r = read_wait(file);
        auto* image = qam::read_as<qam::Image>(r);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->layers.size(), 1u);
        const auto& l = *image->layers[0];
        EXPECT_EQ(image->name, "");
        EXPECT_EQ(l.name, "main");
        EXPECT_EQ(l.format, c.format);
        EXPECT_EQ(l.width, 4u);
        EXPECT_EQ(l.height, 3u);
        EXPECT_TRUE(l.metadata.empty());
        ASSERT_EQ(l.data.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            ASSERT_NEAR(int(l.data[i]), int(uint8_t(c.expected[i])), c.tolerance) << "byte " << i;
        qam::dispose(r);
    }
}

// Radiance files are decoded by the library itself, to exactly the values
// stb_image gives: files of both layouts (run-length rows, and flat texels
// for rows narrower than 8), ImageMagick's, and the odd corners stb_image
// accepts (an empty dump packet is skipped; a row that does not start as a
// run-length row makes the rest of the file flat texels from the first).
TEST_F(Stb, RadianceReadsAsStbImageReadsIt) {
    auto stb_hdr = [](int w, int h) {
        std::vector<float> f(size_t(w) * h * 3);
        for (size_t i = 0; i < f.size(); ++i) f[i] = float(i % 7) * 0.3f + float(i / 3 % 5) * 2.5f + 1e-3f * float(i);
        std::string out;
        stbi_write_hdr_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append((char*)d, n); },
                               &out, w, h, 3, f.data());
        return out;
    };
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
    std::string runs;  // per component: a run of 5, an empty dump, a dump of 3
    for (int k = 0; k < 4; ++k) runs += std::string{char(128 + 5), char(100 + k), 0, 3, char(1 + k), char(2 + k), char(3 + k)};
    const std::string row0 = std::string("\x02\x02\x00\x08", 4) + runs;
    std::string flat_after;  // row 1 is no run-length row: flat texels from texel 0 on
    for (int t = 0; t < 16; ++t) flat_after += std::string{char(10 + t), char(20 + t), char(30 + t), char(120 + t)};
    const std::pair<std::string, std::string> cases[] = {
        {"rle.hdr", stb_hdr(40, 6)},
        {"flat.hdr", stb_hdr(5, 3)},
        {"magick.hdr", read_file(convert("magick.hdr", "-size 9x4 gradient:'rgb(255,128,0)'-'rgb(0,64,255)'"))},
        {"odd.hdr", head + row0 + row0},
        {"fallback.hdr", head + row0 + flat_after},
        {"rgbe.hdr", "#?RGBE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1\n\n-Y 2  +X 8\n" + row0 + row0},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        int w = 0, h = 0, c = 0;
        float* expected = stbi_loadf_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                                                 &w, &h, &c, 0);
        ASSERT_NE(expected, nullptr);
        qam::Resource* r = read_wait(put(name, bytes), "HDR");
        auto* image = qam::read_as<qam::Image>(r);
        ASSERT_NE(image, nullptr);
        const auto& l = *image->layers[0];
        EXPECT_EQ(l.format, Image_Format::RGB_F32);
        EXPECT_EQ(int(l.width), w);
        EXPECT_EQ(int(l.height), h);
        ASSERT_EQ(l.data.size(), size_t(w) * h * 3 * 4);
        EXPECT_EQ(std::memcmp(l.data.data(), expected, l.data.size()), 0);
        stbi_image_free(expected);
        qam::dispose(r);
    }
}

TEST_F(Stb, GpuFormIsItsOwnAsset) {
    const std::string p = convert("rgb.png", "-size 2x2 xc:'rgb(1,2,3)' PNG24:");
    qam::Resource* plain = read_wait(p);
    qam::Resource* gpu = read_wait(p, "", qam::IMAGE_TO_GPU);
    auto* a = qam::read_as<qam::Image>(plain);
    auto* b = qam::read_as<qam::Image>(gpu);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->layers[0]->format, Image_Format::SRGB);
    EXPECT_EQ(b->layers[0]->format, Image_Format::SRGBA);
    EXPECT_EQ(b->layers[0]->data[3], 0xFF);
    qam::dispose(plain);
    qam::dispose(gpu);
}

TEST_F(Stb, ProbesLookAtTheirMagicOnly) {
    // "#?RGBE" is no Radiance signature for the probe, but a named read decodes it.
    const std::string radiance = read_file(convert("a.hdr", "-size 2x2 xc:'rgb(10,10,10)'"));
    std::string rgbe = radiance;
    rgbe.replace(0, 10, "#?RGBE");
    const std::string other = put("other.hdr", rgbe);
    qam::Resource* probed = read_wait(other);
    EXPECT_EQ(qam::status(probed), Status::UNSUPPORTED);
    qam::Resource* named = read_wait(other, "HDR");
    EXPECT_EQ(qam::status(named), Status::COMPLETED);
    qam::dispose(probed);
    qam::dispose(named);

    // Seven bytes of the PNG signature: the probe fails and clears the ok flag.
    const std::string seven = put("seven", std::string("\x89PNG\r\n\x1a", 7));
    qio::Stream_Ptr s = qio::stream_open_file(files, seven, {qio::File_Flag::READ});
    EXPECT_FALSE(qam::png_test(ctx, *s));
    EXPECT_FALSE(s->ok);
    qio::stream_close(s);
}

TEST_F(Stb, TgaHeaderPlausibility) {
    auto header = [](uint8_t map, uint8_t type, uint8_t entry, int16_t w, int16_t h, uint8_t bpp) {
        std::string b(18, '\0');
        b[1] = char(map);
        b[2] = char(type);
        b[7] = char(entry);
        b[12] = char(w & 0xFF);
        b[13] = char((w >> 8) & 0xFF);
        b[14] = char(h & 0xFF);
        b[15] = char((h >> 8) & 0xFF);
        b[16] = char(bpp);
        return b + std::string(64, '\0');
    };
    struct Case {
        std::string bytes;
        bool want;
    };
    const Case cases[] = {
        {header(1, 9, 24, 4, 4, 8), true},   {header(1, 9, 24, 4, 4, 24), false},
        {header(0, 2, 0, 4, 4, 24), true},   {header(0, 1, 0, 4, 4, 24), false},
        {header(0, 2, 0, 0, 4, 24), false},  {header(0, 2, 0, -32768, 4, 24), false},
        {header(2, 2, 0, 4, 4, 24), false},  {header(1, 1, 7, 4, 4, 8), false},
        {header(0, 11, 0, 4, 4, 15), true},  {header(0, 3, 0, 4, 4, 12), false},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string p = put(fmt::format("h{}.tga", i++), c.bytes);
        qio::Stream_Ptr s = qio::stream_open_file(files, p, {qio::File_Flag::READ});
        EXPECT_EQ(qam::tga_test(ctx, *s), c.want) << i;
        qio::stream_close(s);
    }
}

TEST_F(Stb, WrittenFilesReadBackInImageMagick) {
    auto image = one_layer(Image_Format::RGBA_UNORM8, 3, 2, std::vector<uint8_t>(24, 0));
    auto& d = image->layers[0]->data;
    for (size_t t = 0; t < 6; ++t) {
        d[t * 4 + 0] = uint8_t(40 * t);
        d[t * 4 + 1] = 100;
        d[t * 4 + 2] = 250;
        d[t * 4 + 3] = 255;
    }
    for (const char* format : {"PNG", "BMP", "TGA"}) {
        const std::string p = path(std::string("out.") + format);
        ASSERT_EQ(write_image(p, *image, format), Status::COMPLETED) << format;
        EXPECT_EQ(identify_size(p), "3x2") << format;
        // ImageMagick keeps a bottom-up TGA's orientation as a tag: apply it first.
        const std::string upright = path(std::string("upright_") + format + ".png");
        ASSERT_EQ(run("convert " + quoted(p) + " -auto-orient PNG32:" + quoted(upright)).status, 0);
        EXPECT_EQ(pixel_text(upright, 2, 1), "200,100,250,255") << format;
        std::filesystem::remove(upright);
    }
    EXPECT_EQ(run("pngcheck -q " + quoted(path("out.PNG"))).status, 0);
    ASSERT_EQ(write_image(path("out.jpg"), *image, "JPG"), Status::COMPLETED);
    EXPECT_EQ(identify_size(path("out.jpg")), "3x2");

    // Float layers are encoded to 8 bits in the writer's copy; the caller's image is untouched.
    auto half = one_layer(Image_Format::RGBA_F16, 1, 1, {0x00, 0x38, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x3C});
    ASSERT_EQ(write_image(path("half.png"), *half, "PNG"), Status::COMPLETED);
    EXPECT_EQ(pixel_text(path("half.png"), 0, 0), "191,255,0,255");
    EXPECT_EQ(half->layers[0]->format, Image_Format::RGBA_F16);
    ASSERT_EQ(write_image(path("half.jpg"), *half, "JPG"), Status::COMPLETED);

    // Radiance takes floats: half layers are widened, 8-bit layers refused.
    auto rgb16 = one_layer(Image_Format::RGB_F16, 1, 1, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x00});
    ASSERT_EQ(write_image(path("w.hdr"), *rgb16, "HDR"), Status::COMPLETED);
    qam::Resource* back = read_wait(path("w.hdr"));
    auto* img = qam::read_as<qam::Image>(back);
    ASSERT_NE(img, nullptr);
    float rgb[3];
    std::memcpy(rgb, img->layers[0]->data.data(), 12);
    EXPECT_NEAR(rgb[0], 1.0f, 0.01f);
    EXPECT_NEAR(rgb[1], 0.5f, 0.01f);
    qam::dispose(back);
    auto bytes8 = one_layer(Image_Format::RGB_UNORM8, 1, 1, {1, 2, 3});
    EXPECT_EQ(write_image(path("bad.hdr"), *bytes8, "HDR"), Status::MALFORMED);
}

TEST_F(Stb, OnlyTheFirstLayerIsWritten) {
    auto image = one_layer(Image_Format::R_UNORM8, 5, 4, std::vector<uint8_t>(20, 9));
    qam::image_add_layer(*image, "second", Image_Format::R_UNORM8, 2, 2, {}, qam::Layer_Data_Mode::Copy);
    qam::image_add_layer(*image, "third", Image_Format::R_UNORM8, 1, 1, {}, qam::Layer_Data_Mode::Copy);
    ASSERT_EQ(write_image(path("first.png"), *image, "PNG"), Status::COMPLETED);
    EXPECT_EQ(identify_size(path("first.png")), "5x4");
}

TEST_F(Stb, JpegQualityFromTheOptionsWord) {
    std::vector<uint8_t> px(16 * 16 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 13);
    auto image = one_layer(Image_Format::RGB_UNORM8, 16, 16, px);
    auto direct = [&](int quality) {
        std::string out;
        stbi_write_jpg_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append((char*)d, n); },
                               &out, 16, 16, 3, px.data(), quality);
        return out;
    };
    const std::pair<uint64_t, int> cases[] = {{0, 75}, {75, 75}, {76, 76}, {250, 100}};
    for (auto [options, quality] : cases) {
        const std::string p = path(fmt::format("q{}.jpg", options));
        ASSERT_EQ(write_image(p, *image, "JPG", options), Status::COMPLETED);
        EXPECT_EQ(read_file(p), direct(quality)) << options;
    }
}

// A failed write leaves the old file as it was and no temporary file behind;
// a format without a writer never touches the file.
TEST_F(Stb, FailedWritesLeaveTheTargetUntouched) {
    const std::string target = put("keep.png", "old bytes");
    auto u16 = one_layer(Image_Format::R_U16, 1, 1, {1, 2});
    for (const char* format : {"PNG", "JPG", "BMP", "TGA"}) {
        EXPECT_EQ(write_image(target, *u16, format), Status::MALFORMED) << format;
    }
    qam::Image empty;
    EXPECT_EQ(write_image(target, empty, "PNG"), Status::MALFORMED);
    EXPECT_EQ(write_image(target, *u16, "FGA"), Status::UNSUPPORTED);
    EXPECT_EQ(write_image(target, *u16, "EXR"), Status::MALFORMED);
    EXPECT_EQ(write_image(target, *u16, "ABC"), Status::UNSUPPORTED);
    EXPECT_EQ(read_file(target), "old bytes");
    EXPECT_EQ(write_image(path("never.png"), *u16, "ABC"), Status::UNSUPPORTED);
    EXPECT_EQ(names(), std::vector<std::string>{"keep.png"});

    // A destination that cannot be created, or that refuses bytes.
    auto ok = one_layer(Image_Format::R_UNORM8, 1, 1, {7});
    qio::Stream_Ptr ro = qio::stream_open_file(files, target, {qio::File_Flag::READ}, {0, 0});
    for (auto write : {qam::image_write_png, qam::image_write_jpg, qam::image_write_bmp, qam::image_write_tga}) {
        EXPECT_FALSE(write(ctx, *ro, ok.get(), 0));
        qio::stream_reset(*ro);
    }
    qio::stream_close(ro);
    EXPECT_EQ(write_image(path("missing/dir/x.png"), *ok, "PNG"), Status::UNSUPPORTED);
    ASSERT_EQ(write_image(target, *ok, "PNG"), Status::COMPLETED);
    EXPECT_EQ(identify_size(target), "1x1");
    EXPECT_EQ(names(), std::vector<std::string>{"keep.png"});
}

}  // namespace stb_test
}  // namespace
