// The 16-bit PNG writer: exact bytes for small images, and files that
// pngcheck and ImageMagick accept for rows and data that need several
// stored blocks and IDAT chunks.

#include "fixture.hpp"

#include "qam/image_stb.hpp"

#include <zlib.h>

namespace {
namespace png16_test {

using qam::Image_Format;
using namespace qam_test;

// Layers go straight through the 16-bit writer into a file, and the finished file is read back for
// checking. The encode helper hands back the file's bytes and, on request, the writer's verdict.
// Expected chunks are assembled here with zlib's checksums, so the first test compares the whole
// file; the later ones check selected bytes, single pixels and the refusals.
class Png16 : public Assets {
protected:
    // Writes the layer straight through the 16-bit writer.
    std::vector<uint8_t> encode(const std::string& name, Image_Format f, uint32_t w, uint32_t h,
                                std::vector<uint8_t> bytes, bool* ok = nullptr) {
        auto image = one_layer(f, w, h, std::move(bytes));
        qio::Stream_Ptr s = qio::stream_open_file(files, path(name), {qio::File_Flag::WRITE, qio::File_Flag::CREATE});
        const bool good = qam::image_write_png_16(*s, *image->layers[0]);
        if (ok) *ok = good;
        // Closed before the file is read back, so bytes the stream may still hold have reached it.
        qio::stream_close(s);
        const std::string out = read_file(path(name));
        return {out.begin(), out.end()};
    }
};

void push_be32(std::vector<uint8_t>& v, uint32_t x) {
    // Most significant byte first: 3 becomes 00 00 00 03. The index must be signed, or i >= 0
    // would hold forever.
    for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

// A chunk: length, type, data, CRC-32 of type and data.
void push_chunk(std::vector<uint8_t>& v, const char* type, const std::vector<uint8_t>& data) {
    // The length counts the data alone, without the type or the CRC.
    push_be32(v, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    v.insert(v.end(), body.begin(), body.end());
    push_be32(v, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

TEST_F(Png16, GoldenBytesOfOneGreyTexel) {
    // The layer holds 0x1234 low byte first; the file must hold it high byte first, as 12 34 after
    // the row's filter byte. ImageMagick then reports 4660, which is 0x1234.
    const auto file = encode("g.png", Image_Format::R_UNORM16, 1, 1, {0x34, 0x12});
    std::vector<uint8_t> want = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    push_chunk(want, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 16, 0, 0, 0, 0});
    const uint8_t raw[] = {0x00, 0x12, 0x34};
    // The inner call with a null buffer returns Adler-32's starting value, and the sum covers the
    // filter byte as well as the sample.
    const uint32_t adler = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), raw, 3));
    std::vector<uint8_t> idat = {0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 0x00, 0x12, 0x34};
    push_be32(idat, adler);
    // 2 bytes of zlib header, 5 of stored-block header, 3 of row data and 4 of checksum.
    ASSERT_EQ(idat.size(), 14u);
    push_chunk(want, "IDAT", idat);
    push_chunk(want, "IEND", {});
    EXPECT_EQ(file, want);
    EXPECT_EQ(run("pngcheck -q " + quoted(path("g.png"))).status, 0);
    EXPECT_EQ(pixel_text(path("g.png"), 0, 0, 16), "4660,4660,4660,65535");
}

TEST_F(Png16, ColourTypesAndBlocksPerRow) {
    struct Case {
        Image_Format f;
        uint8_t colour_type;
    };
    for (const Case c : {Case{Image_Format::RG_UNORM16, 4}, Case{Image_Format::RGB_UNORM16, 2},
                         Case{Image_Format::RGBA_UNORM16, 6}}) {
        const size_t channels = qam::format_info(c.f).channels;
        std::vector<uint8_t> px(2 * 3 * channels * 2);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
        const std::string name = std::string(qse::enum_name(c.f)) + ".png";
        const auto file = encode(name, c.f, 2, 3, px);
        ASSERT_GT(file.size(), 40u);
        // The colour type follows 8 signature bytes, 8 of chunk length and type, 4 of width, 4 of
        // height and 1 of bit depth: offset 25.
        EXPECT_EQ(file[25], c.colour_type);
        EXPECT_EQ(run("pngcheck -q " + quoted(path(name))).status, 0) << name;
        if (c.f != Image_Format::RGBA_UNORM16) continue;
        // IDAT: 3 x (17 + 5) + 6 = 72 bytes; stored headers 00, 00, 01 with LEN 17.
        const size_t idat = 8 + 25;
        EXPECT_EQ(file[idat + 3], 72);
        const size_t z = idat + 8 + 2;
        for (int row = 0; row < 3; ++row) {
            // Each row takes 22 bytes, a 5-byte block header and 17 of data, so the headers start
            // at 43, 65 and 87.
            const size_t b = z + size_t(row) * 22;
            EXPECT_EQ(file[b], row == 2 ? 1 : 0);
            EXPECT_EQ(file[b + 1], 17);
            // The low byte of LEN's complement: 255 - 17 = 238, or 0xEE.
            EXPECT_EQ(file[b + 3], 0xEE);
        }
        // Texel (1, 2): the stored little-endian samples come back as written.
        const size_t t = (2 * 2 + 1) * 8;
        auto sample = [&](int c) { return std::to_string(px[t + 2 * c] | (px[t + 2 * c + 1] << 8)); };
        EXPECT_EQ(pixel_text(path(name), 1, 2, 16), sample(0) + "," + sample(1) + "," + sample(2) + "," + sample(3));
    }
}

// 8192 RGBA16 texels make a 65,537-byte row: two stored blocks per row.
// Over a mebibyte of data spreads over several IDAT chunks.
TEST_F(Png16, LongRowsAndLargeDataStayValid) {
    const uint32_t w = 8192, h = 17;
    std::vector<uint8_t> px(size_t(w) * h * 8);
    // i * 31 alone repeats every 256 bytes; the shifted term changes the pattern every 512, so
    // neighbouring rows differ.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    encode("wide.png", Image_Format::RGBA_UNORM16, w, h, px);
    const auto check = run("pngcheck -v " + quoted(path("wide.png")));
    EXPECT_EQ(check.status, 0) << check.out;
    // The last texel of the last row, so its value is right only if the data survived every block
    // and chunk boundary.
    const size_t t = (size_t(16) * w + 8191) * 8;
    auto sample = [&](int c) { return std::to_string(px[t + 2 * c] | (px[t + 2 * c + 1] << 8)); };
    EXPECT_EQ(pixel_text(path("wide.png"), 8191, 16, 16),
              sample(0) + "," + sample(1) + "," + sample(2) + "," + sample(3));
    EXPECT_NE(check.out.find("chunk IDAT"), check.out.rfind("chunk IDAT"));  // more than one IDAT
}

TEST_F(Png16, RefusesEmptyLayersAndFailingStreams) {
    // Starts as true, so the first EXPECT_FALSE proves that encode stored the writer's refusal.
    bool ok = true;
    EXPECT_TRUE(encode("zero_w.png", Image_Format::R_UNORM16, 0, 4, {}, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(encode("zero_h.png", Image_Format::R_UNORM16, 4, 0, {}, &ok).empty());
    EXPECT_FALSE(ok);
    encode("eight.png", Image_Format::R_UNORM8, 1, 1, {1}, &ok);
    EXPECT_FALSE(ok);

    auto image = one_layer(Image_Format::R_UNORM16, 1, 1, {1, 2});
    // A destination that refuses bytes: a read-only, uncached stream.
    put("ro.png", "x");
    qio::Stream_Ptr s = qio::stream_open_file(files, path("ro.png"), {qio::File_Flag::READ}, {0, 0});
    ASSERT_TRUE(s);
    EXPECT_FALSE(qam::image_write_png_16(*s, *image->layers[0]));
    qio::stream_close(s);
}

}  // namespace png16_test
}  // namespace
