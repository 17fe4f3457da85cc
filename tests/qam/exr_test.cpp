// OpenEXR: files we write are checked by OpenEXR's own tools and its C++
// library as independent readers; files that OpenEXR writes (every
// compression, offset data windows, tiles, luminance, mixed pixel types)
// must read as the library reads them.

#include "exr_fixtures.hpp"
#include "fixture.hpp"

#include "qam/format_exr.hpp"
#include "qam/half.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfStringAttribute.h>
#include <half.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <optional>

namespace {
namespace exr_test {

using qam::Image_Format;
using namespace qam_test;

// Whether OpenEXR's exrinfo read the whole file strictly (-s). Its output is
// the verdict: the exrinfo of Debian 12 (OpenEXR 3.1) exits with an arbitrary
// status even after reading a sound file, and prints nothing or an "ERROR"
// line for a file it cannot read.
bool exrinfo_reads(const Command_Result& info, const std::string& file) {
    return info.out.find("File '" + file + "'") != std::string::npos && info.out.find("ERROR") == std::string::npos;
}

// The float value of component `p` of texel (x, y) of a layer.
float texel(const qam::Image_Layer& l, uint32_t x, uint32_t y, int p) {
    const auto& info = qam::format_info(l.format);
    const size_t i = (size_t(y) * l.width + x) * size_t(info.channels) + size_t(p);
    switch (info.kind) {
        case qam::Component_Kind::F16: {
            uint16_t h;
            std::memcpy(&h, l.data.data() + i * 2, 2);
            return qam::half_to_f32(h);
        }
        case qam::Component_Kind::F32: {
            float f;
            std::memcpy(&f, l.data.data() + i * 4, 4);
            return f;
        }
        default: {
            uint32_t u;
            std::memcpy(&u, l.data.data() + i * 4, 4);
            return float(u);
        }
    }
}

// A test pattern exact in half precision and distinct per channel.
float pattern(int channel, int x, int y) { return float((x * 3 + y * 17 + channel * 101) % 1024) * 0.5f; }

// A layer of the given format filled with the pattern.
qam::Image_Layer* add_pattern_layer(qam::Image& image, const std::string& name, Image_Format f, uint32_t w,
                                    uint32_t h) {
    qam::Image_Layer* l = qam::image_add_layer(image, name, f, w, h, {}, qam::Layer_Data_Mode::Copy);
    EXPECT_NE(l, nullptr);
    if (!l) return nullptr;
    const auto& info = qam::format_info(f);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int p = 0; p < info.channels; ++p) {
                const size_t i = (size_t(y) * w + x) * size_t(info.channels) + size_t(p);
                const float v = pattern(p, int(x), int(y));
                if (info.kind == qam::Component_Kind::F16) {
                    const uint16_t hv = qam::f32_to_half(v);
                    std::memcpy(l->data.data() + i * 2, &hv, 2);
                } else if (info.kind == qam::Component_Kind::F32) {
                    std::memcpy(l->data.data() + i * 4, &v, 4);
                } else if (info.kind == qam::Component_Kind::U32) {
                    const uint32_t u = uint32_t(v * 2);
                    std::memcpy(l->data.data() + i * 4, &u, 4);
                } else {
                    l->data[i * size_t(info.bits / info.channels / 8)] = uint8_t(i);
                }
            }
    return l;
}

// What OpenEXR's C++ library reads from one part: channel name -> values
// (as float) over the data window, row by row.
struct Part_Pixels {
    std::string name;
    int width = 0, height = 0, min_x = 0, min_y = 0;
    std::map<std::string, std::vector<float>> channels;
    std::map<std::string, Imf::PixelType> types;
    std::string compression;
};

std::vector<Part_Pixels> read_with_openexr(const std::string& path) {
    std::vector<Part_Pixels> parts;
    Imf::MultiPartInputFile file(path.c_str());
    for (int i = 0; i < file.parts(); ++i) {
        Imf::InputPart in(file, i);
        const Imf::Header& h = in.header();
        Part_Pixels p;
        if (h.hasName()) p.name = h.name();
        const Imath::Box2i dw = h.dataWindow();
        p.min_x = dw.min.x;
        p.min_y = dw.min.y;
        p.width = dw.max.x - dw.min.x + 1;
        p.height = dw.max.y - dw.min.y + 1;
        static const char* names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
        p.compression = names[int(h.compression())];
        Imf::FrameBuffer fb;
        for (auto c = h.channels().begin(); c != h.channels().end(); ++c) {
            auto& v = p.channels[c.name()];
            v.assign(size_t(p.width) * size_t(p.height), 0.0f);
            p.types[c.name()] = c.channel().type;
            char* base = reinterpret_cast<char*>(v.data()) - (ptrdiff_t(dw.min.x) + ptrdiff_t(dw.min.y) * p.width) * 4;
            fb.insert(c.name(), Imf::Slice(Imf::FLOAT, base, 4, size_t(p.width) * 4, c.channel().xSampling,
                                           c.channel().ySampling));
        }
        // UINT channels cannot be read into float slices: read them as uint.
        std::map<std::string, std::vector<uint32_t>> uints;
        for (auto& [name, type] : p.types) {
            if (type != Imf::UINT) continue;
            auto& u = uints[name];
            u.assign(size_t(p.width) * size_t(p.height), 0);
            char* base = reinterpret_cast<char*>(u.data()) - (ptrdiff_t(dw.min.x) + ptrdiff_t(dw.min.y) * p.width) * 4;
            fb.insert(name, Imf::Slice(Imf::UINT, base, 4, size_t(p.width) * 4));
        }
        in.setFrameBuffer(fb);
        in.readPixels(dw.min.y, dw.max.y);
        for (auto& [name, u] : uints)
            for (size_t k = 0; k < u.size(); ++k) p.channels[name][k] = float(u[k]);
        parts.push_back(std::move(p));
    }
    return parts;
}

// One channel of a file written with OpenEXR's C++ library.
struct Channel_Spec {
    std::string name;
    Imf::PixelType type = Imf::HALF;
    int x_sampling = 1;
};

// Writes a one-part scanline file whose channel k holds pattern(k, x, y)
// over the data window (min_x, min_y) .. (min_x + w - 1, min_y + h - 1).
// The display window is the data window unless one is given.
void write_with_openexr(const std::string& path, const std::vector<Channel_Spec>& channels, int w, int h,
                        Imf::Compression compression, int min_x = 0, int min_y = 0,
                        std::optional<Imath::Box2i> display = {}) {
    const Imath::Box2i dw({min_x, min_y}, {min_x + w - 1, min_y + h - 1});
    Imf::Header header(display ? *display : dw, dw);
    header.compression() = compression;
    std::vector<std::vector<float>> floats(channels.size());
    std::vector<std::vector<half>> halves(channels.size());
    std::vector<std::vector<uint32_t>> uints(channels.size());
    Imf::FrameBuffer fb;
    for (size_t k = 0; k < channels.size(); ++k) {
        const Channel_Spec& c = channels[k];
        header.channels().insert(c.name, Imf::Channel(c.type, c.x_sampling, 1));
        const ptrdiff_t origin = (ptrdiff_t(min_x) + ptrdiff_t(min_y) * w) * 4;
        if (c.type == Imf::UINT) {
            uints[k].resize(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) uints[k][size_t(y) * w + x] = uint32_t(pattern(int(k), x, y) * 2);
            fb.insert(c.name, Imf::Slice(Imf::UINT, reinterpret_cast<char*>(uints[k].data()) - origin, 4,
                                         size_t(w) * 4, c.x_sampling, 1));
        } else if (c.type == Imf::HALF) {
            const ptrdiff_t half_origin = origin / 2;
            halves[k].resize(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) halves[k][size_t(y) * w + x] = half(pattern(int(k), x, y));
            fb.insert(c.name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves[k].data()) - half_origin, 2,
                                         size_t(w) * 2, c.x_sampling, 1));
        } else {
            floats[k].resize(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) floats[k][size_t(y) * w + x] = pattern(int(k), x, y);
            fb.insert(c.name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(floats[k].data()) - origin, 4,
                                         size_t(w) * 4, c.x_sampling, 1));
        }
    }
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(h);
}

class Exr : public Assets {
protected:
    // Reads a file through a request, by probing (the EXR test must find it).
    std::unique_ptr<qam::Image> read_exr(const std::string& p, uint64_t options = 0) {
        return read_image(p, "", options, last_status);
    }
    qam::Status last_status = qam::Status::PENDING;

    // Every texel of the layer equals the part's channels `prefix` + letter.
    void expect_layer_matches(const qam::Image_Layer& l, const Part_Pixels& part, const std::string& prefix,
                              float tolerance = 0) {
        ASSERT_EQ(int(l.width), part.width);
        ASSERT_EQ(int(l.height), part.height);
        const int channels = int(qam::format_info(l.format).channels);
        for (int p = 0; p < channels; ++p) {
            const std::string name = prefix + "RGBA"[p];
            ASSERT_TRUE(part.channels.count(name)) << name;
            const auto& values = part.channels.at(name);
            for (uint32_t y = 0; y < l.height; ++y)
                for (uint32_t x = 0; x < l.width; ++x) {
                    const float want = values[size_t(y) * l.width + x];
                    const float got = texel(l, x, y, p);
                    if (tolerance == 0) {
                        ASSERT_EQ(got, want) << l.name << " " << name << " at " << x << "," << y;
                    } else {
                        ASSERT_NEAR(got, want, tolerance * (1 + std::fabs(want))) << name << " at " << x << "," << y;
                    }
                }
        }
    }
};

TEST_F(Exr, OnePartWithTwoLayersIsReadByOpenExrAndBackIdentically) {
    auto image = qam::image_new("");
    add_pattern_layer(*image, "main", Image_Format::RGBA_F16, 37, 45);
    add_pattern_layer(*image, "normal", Image_Format::RGB_F32, 37, 45);
    const std::string file = path("one.exr");
    ASSERT_EQ(write_image(file, *image, "EXR"), qam::Status::COMPLETED);

    const Command_Result header = run("exrheader " + quoted(file));
    EXPECT_EQ(header.status, 0) << header.out;
    EXPECT_NE(header.out.find("piz"), std::string::npos) << header.out;
    EXPECT_NE(header.out.find("\"Pyrelith\""), std::string::npos) << header.out;
    const Command_Result info = run("exrinfo -s " + quoted(file));
    EXPECT_TRUE(exrinfo_reads(info, file)) << info.out;

    const auto parts = read_with_openexr(file);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "Pyrelith");
    EXPECT_EQ(parts[0].compression, "piz");
    std::vector<std::string> names;
    for (const auto& [n, v] : parts[0].channels) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "G", "R", "normal.B", "normal.G", "normal.R"}));
    EXPECT_EQ(parts[0].types.at("R"), Imf::HALF);
    EXPECT_EQ(parts[0].types.at("normal.R"), Imf::FLOAT);
    expect_layer_matches(*image->layers[0], parts[0], "");
    expect_layer_matches(*image->layers[1], parts[0], "normal.");

    auto back = read_exr(file);
    ASSERT_TRUE(back) << qse::enum_name(last_status);
    ASSERT_EQ(back->layers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back->layers[i]->name, image->layers[i]->name);
        EXPECT_EQ(back->layers[i]->format, image->layers[i]->format);
        EXPECT_TRUE(std::ranges::equal(back->layers[i]->data, image->layers[i]->data)) << i;
    }
}

TEST_F(Exr, MultiPartFileNamesItsPartsAndReadsBackUnderThoseNames) {
    auto image = qam::image_new("");
    add_pattern_layer(*image, "main", Image_Format::RGBA_F16, 20, 70);
    add_pattern_layer(*image, "normal", Image_Format::RGB_F32, 9, 5);  // parts need not share a size
    add_pattern_layer(*image, "id", Image_Format::R_U32, 20, 70);
    const std::string file = path("multi.exr");
    ASSERT_EQ(write_image(file, *image, "EXR", qam::EXR_MULTI_PART), qam::Status::COMPLETED);

    const Command_Result info = run("exrinfo -v -s " + quoted(file));
    EXPECT_TRUE(exrinfo_reads(info, file)) << info.out;
    EXPECT_EQ(run("exrheader " + quoted(file)).status, 0);
    const auto parts = read_with_openexr(file);
    ASSERT_EQ(parts.size(), 3u);
    const char* part_names[] = {"main", "normal", "id"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parts[i].name, part_names[i]);
        EXPECT_EQ(parts[i].compression, "piz");
        expect_layer_matches(*image->layers[i], parts[i], "");
    }
    EXPECT_EQ(parts[2].types.at("R"), Imf::UINT);

    auto back = read_exr(file);
    ASSERT_TRUE(back) << qse::enum_name(last_status);
    ASSERT_EQ(back->layers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const qam::Image_Layer& got = *back->layers[i];
        const qam::Image_Layer& put = *image->layers[i];
        EXPECT_EQ(got.name, part_names[i]);
        EXPECT_EQ(got.format, put.format);
        // The parts share the display window that holds them all, so each
        // reads as a 20 x 70 picture: the smaller one at its corner, empty
        // elsewhere, as OpenEXR's viewer shows it.
        ASSERT_EQ(got.width, 20u);
        ASSERT_EQ(got.height, 70u);
        const size_t texel = qam::format_info(put.format).bits / 8;
        for (uint32_t y = 0; y < got.height; ++y) {
            const std::span<const uint8_t> row = got.data.subspan(size_t(y) * got.width * texel, got.width * texel);
            const size_t kept = y < put.height ? put.width * texel : 0;
            EXPECT_TRUE(std::ranges::equal(row.first(kept), put.data.subspan(size_t(y) * kept, kept))) << i << " " << y;
            EXPECT_TRUE(std::ranges::all_of(row.subspan(kept), [](uint8_t b) { return b == 0; })) << i << " " << y;
        }
    }
}

TEST_F(Exr, EveryAcceptedFormatRoundTripsInBothModes) {
    const Image_Format formats[] = {
        Image_Format::R_F16, Image_Format::RG_F16, Image_Format::RGB_F16, Image_Format::RGBA_F16,
        Image_Format::R_F32, Image_Format::RG_F32, Image_Format::RGB_F32, Image_Format::RGBA_F32,
        Image_Format::R_U32, Image_Format::RG_U32, Image_Format::RGB_U32, Image_Format::RGBA_U32,
    };
    for (const uint64_t mode : {uint64_t(0), qam::EXR_MULTI_PART}) {
        auto image = qam::image_new("");
        for (Image_Format f : formats) add_pattern_layer(*image, std::string(qse::enum_name(f)), f, 33, 3);
        const std::string file = path(fmt::format("all-{}.exr", mode));
        ASSERT_EQ(write_image(file, *image, "EXR", mode), qam::Status::COMPLETED);
        EXPECT_EQ(run("exrheader " + quoted(file)).status, 0);
        const auto parts = read_with_openexr(file);
        ASSERT_EQ(parts.size(), mode ? 12u : 1u);
        for (size_t i = 0; i < 12; ++i)
            expect_layer_matches(*image->layers[i], parts[mode ? i : 0],
                                 mode ? "" : std::string(qse::enum_name(formats[i])) + ".");
        auto back = read_exr(file);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->layers.size(), 12u);
        for (size_t i = 0; i < 12; ++i) {
            // The one-part file lists its groups in channel-name order.
            const qam::Image_Layer* l = nullptr;
            for (const auto& b : back->layers)
                if (b->name == image->layers[i]->name) l = b.get();
            ASSERT_NE(l, nullptr) << image->layers[i]->name;
            EXPECT_EQ(l->format, formats[i]);
            EXPECT_TRUE(std::ranges::equal(l->data, image->layers[i]->data)) << l->name;
        }
    }
}

TEST_F(Exr, WritesThatCannotBeStoredAreRefused) {
    {
        auto image = qam::image_new("");
        add_pattern_layer(*image, "main", Image_Format::RGBA_UNORM8, 4, 4);
        EXPECT_EQ(write_image(path("u8.exr"), *image, "EXR"), qam::Status::MALFORMED);
        EXPECT_EQ(write_image(path("u8m.exr"), *image, "EXR", qam::EXR_MULTI_PART), qam::Status::MALFORMED);
    }
    // In one part every layer has the part's size; a smaller later layer
    // would be read past its end.
    for (const auto& [w, h] : {std::pair{8u, 4u}, std::pair{16u, 2u}, std::pair{16u, 8u}}) {
        auto image = qam::image_new("");
        add_pattern_layer(*image, "main", Image_Format::RGBA_F16, 16, 4);
        add_pattern_layer(*image, "small", Image_Format::RGB_F32, w, h);
        EXPECT_EQ(write_image(path("sizes.exr"), *image, "EXR"), qam::Status::MALFORMED) << w << "x" << h;
        EXPECT_EQ(write_image(path("sizes-m.exr"), *image, "EXR", qam::EXR_MULTI_PART), qam::Status::COMPLETED);
    }
}

TEST_F(Exr, FilesOfEveryCompressionReadAsOpenExrReadsThem) {
    struct Case {
        Imf::Compression compression;
        bool lossy;
    };
    const Case cases[] = {{Imf::NO_COMPRESSION, false},  {Imf::RLE_COMPRESSION, false},
                          {Imf::ZIPS_COMPRESSION, false}, {Imf::ZIP_COMPRESSION, false},
                          {Imf::PIZ_COMPRESSION, false},  {Imf::PXR24_COMPRESSION, true},
                          {Imf::B44_COMPRESSION, true},   {Imf::B44A_COMPRESSION, true},
                          {Imf::DWAA_COMPRESSION, true},  {Imf::DWAB_COMPRESSION, true}};
    for (const Case& c : cases) {
        for (const Imf::PixelType type : {Imf::HALF, Imf::FLOAT, Imf::UINT}) {
            const std::string file = path(fmt::format("c{}-{}.exr", int(c.compression), int(type)));
            // 70 rows: several chunks of every compression, the last one short.
            write_with_openexr(file, {{"A", type}, {"B", type}, {"G", type}, {"R", type}}, 41, 70, c.compression);
            const auto parts = read_with_openexr(file);
            auto image = read_exr(file);
            ASSERT_TRUE(image) << file;
            ASSERT_EQ(image->layers.size(), 1u);
            const Image_Format want = type == Imf::HALF    ? Image_Format::RGBA_F16
                                      : type == Imf::FLOAT ? Image_Format::RGBA_F32
                                                           : Image_Format::RGBA_U32;
            EXPECT_EQ(image->layers[0]->format, want);
            SCOPED_TRACE(file);
            expect_layer_matches(*image->layers[0], parts[0], "", c.lossy ? 1e-3f : 0);
        }
    }
}

TEST_F(Exr, OffsetDataWindowsAndTiledFilesLandWhereOpenExrPutsThem) {
    const std::string scan = path("offset.exr");
    write_with_openexr(scan, {{"B", Imf::HALF}, {"G", Imf::HALF}, {"R", Imf::HALF}}, 23, 50, Imf::ZIP_COMPRESSION,
                       -7, 13);
    const auto parts = read_with_openexr(scan);
    auto image = read_exr(scan);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layers[0]->format, Image_Format::RGB_F16);
    expect_layer_matches(*image->layers[0], parts[0], "");
    // Row 0 of the layer is the window's first row.
    EXPECT_EQ(texel(*image->layers[0], 0, 0, 0), pattern(2, 0, 0));

    for (const char* compression : {"none", "zip", "piz", "rle", "b44", "dwab"}) {
        const bool lossy = compression[0] == 'b' || compression[0] == 'd';
        for (const char* levels : {"-o", "-m"}) {
            const std::string tiled = path(fmt::format("tiled-{}{}.exr", compression, levels));
            const Command_Result made = run(fmt::format("exrmaketiled {} -t 16 8 -z {} {} {}", levels, compression,
                                                        quoted(scan), quoted(tiled)));
            ASSERT_EQ(made.status, 0) << made.out;
            auto t = read_exr(tiled);
            ASSERT_TRUE(t) << tiled;
            SCOPED_TRACE(tiled);
            expect_layer_matches(*t->layers[0], lossy ? read_with_openexr(tiled)[0] : parts[0], "", lossy ? 1e-3f : 0);
        }
    }
}

// A picture is its display window, as OpenEXR's own viewer shows it: the
// data window's pixels where the two meet, nothing elsewhere, data past the
// frame cropped. The data window's texel (i, j) holds pattern(k, i, j).
TEST_F(Exr, APictureIsPlacedByItsDisplayWindow) {
    struct Case {
        const char* what;
        int min_x, min_y, w, h;  // the data window
        Imath::Box2i display;
        std::vector<uint32_t> scan;  // the display window's size, for the rows and columns it says
    };
    const Imath::Box2i frame({0, 0}, {63, 47});
    const Case cases[] = {
        {"equal", 0, 0, 64, 48, frame},
        {"lower_right_quarter", 32, 24, 64, 48, frame},
        {"upper_left_cut", -16, -8, 32, 16, frame},
        {"inside", 10, 5, 20, 10, frame},
        {"outside", 100, 60, 8, 8, frame},
        {"offset_frame", 0, 0, 16, 16, Imath::Box2i({-8, 4}, {7, 19})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path(std::string(c.what) + ".exr");
        for (const auto compression : {Imf::ZIP_COMPRESSION, Imf::DWAB_COMPRESSION}) {
            write_with_openexr(file, {{"B", Imf::HALF}, {"G", Imf::HALF}, {"R", Imf::HALF}}, c.w, c.h, compression,
                               c.min_x, c.min_y, c.display);
            auto image = read_exr(file);
            ASSERT_TRUE(image) << qse::enum_name(last_status);
            const qam::Image_Layer& l = *image->layers[0];
            const int fw = c.display.max.x - c.display.min.x + 1, fh = c.display.max.y - c.display.min.y + 1;
            ASSERT_EQ(int(l.width), fw);
            ASSERT_EQ(int(l.height), fh);
            const bool lossy = compression == Imf::DWAB_COMPRESSION;
            int inside = 0;
            for (int y = 0; y < fh; ++y)
                for (int x = 0; x < fw; ++x) {
                    // The file's coordinates of this texel, then the data window's.
                    const int i = x + c.display.min.x - c.min_x, j = y + c.display.min.y - c.min_y;
                    const bool has = i >= 0 && j >= 0 && i < c.w && j < c.h;
                    inside += has;
                    for (int p = 0; p < 3; ++p) {
                        const float want = has ? pattern(2 - p, i, j) : 0.0f;
                        if (lossy)
                            ASSERT_NEAR(texel(l, uint32_t(x), uint32_t(y), p), want, 0.05f * (1 + want))
                                << x << "," << y;
                        else
                            ASSERT_EQ(texel(l, uint32_t(x), uint32_t(y), p), want) << x << "," << y;
                    }
                }
            EXPECT_EQ(inside == 0, std::string_view(c.what) == "outside");
        }
    }
}

// A display window that cannot frame a picture is refused with why: OpenEXR
// writes none, so its box is changed in a sound file's header.
TEST_F(Exr, ADisplayWindowThatCannotBePlacedIsRefusedWithWhy) {
    const std::string sound = path("sound.exr");
    write_with_openexr(sound, {{"R", Imf::HALF}}, 8, 8, Imf::NO_COMPRESSION);
    const std::string bytes = read_file(sound);
    const std::string attribute("displayWindow\0box2i\0\x10\0\0\0", 24);
    const size_t at = bytes.find(attribute);
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* what;
        int32_t box[4];
        const char* words;
    };
    const Case cases[] = {
        {"far_left", {INT32_MIN, 0, INT32_MIN + 7, 7}, "invalid display window (-2147483648, 0 - -2147483641, 7)"},
        {"huge", {-1000000, -1000000, 1000000, 1000000}, "too large: 2000001 x 2000001 pixels"},
        {"empty", {8, 0, 0, 7}, "invalid display window (8, 0 - 0, 7)"},
        {"too_large", {0, 0, 20000, 7}, "too large: 20001 x 8 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string changed = bytes;
        std::memcpy(changed.data() + at + attribute.size(), c.box, sizeof c.box);
        qam::Resource* r = read_wait(put(std::string(c.what) + ".exr", changed), "EXR");
        EXPECT_EQ(qam::read(r), nullptr);
        const qam::Status st = qam::status(r);
        EXPECT_TRUE(st == qam::Status::MALFORMED || st == qam::Status::UNSUPPORTED) << qse::enum_name(st);
        EXPECT_NE(std::string(qam::read_failure(r)).find(c.words), std::string::npos) << qam::read_failure(r);
        qam::dispose(r);
    }
}

TEST_F(Exr, ChannelGroupsBecomeLayersByTheirLetters) {
    struct Case {
        std::vector<Channel_Spec> channels;
        std::vector<std::pair<std::string, Image_Format>> layers;  // empty: the read fails
    };
    const Case cases[] = {
        {{{"A"}, {"B"}, {"G"}, {"R"}}, {{"main", Image_Format::RGBA_F16}}},
        {{{"B", Imf::FLOAT}, {"G", Imf::FLOAT}, {"R", Imf::FLOAT}, {"diffuse.B"}, {"diffuse.G"}, {"diffuse.R"},
          {"depth.Z", Imf::FLOAT}},
         {{"main", Image_Format::RGB_F32}, {"diffuse", Image_Format::RGB_F16}}},
        // Luminance is grey: each of red, green and blue is Y.
        {{{"Y"}}, {{"main", Image_Format::RGB_F16}}},
        // The layer takes the type of the group's first channel (A).
        {{{"A"}, {"Y", Imf::FLOAT}}, {{"main", Image_Format::RGBA_F16}}},
        // Red makes a colour picture, whatever else the group holds.
        {{{"B"}, {"G"}, {"R"}, {"Y"}}, {{"main", Image_Format::RGB_F16}}},
        {{{"B"}, {"R"}}, {}},
        {{{"G"}}, {}},
        {{{"depth.Z", Imf::FLOAT}}, {}},
        {{{"a.b.R"}, {"a.b.G"}}, {{"a.b", Image_Format::RG_F16}}},
        // A subsampled channel does not fit the texel grid and is left out.
        {{{"R"}, {"G", Imf::HALF, 2}}, {{"main", Image_Format::R_F16}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = path(fmt::format("groups{}.exr", n++));
        write_with_openexr(file, c.channels, 6, 4, Imf::ZIP_COMPRESSION);
        auto image = read_exr(file);
        SCOPED_TRACE(file);
        if (c.layers.empty()) {
            // A sound file of channels that make no picture is said as what
            // it holds, never as damage.
            qam::Resource* r = read_wait(file, "EXR");
            EXPECT_EQ(qam::read(r), nullptr);
            EXPECT_EQ(qam::status(r), qam::Status::UNSUPPORTED);
            std::string names;
            for (const Channel_Spec& ch : c.channels) names += (names.empty() ? "" : ", ") + ch.name;
            EXPECT_EQ(qam::read_failure(r), "its channels (" + names +
                                                ") make no picture: one takes R, RG, RGB or RGBA, or luminance (Y, "
                                                "with alpha or chroma)");
            qam::dispose(r);
            continue;
        }
        ASSERT_TRUE(image);
        ASSERT_EQ(image->layers.size(), c.layers.size());
        const auto parts = read_with_openexr(file);
        for (size_t i = 0; i < c.layers.size(); ++i) {
            EXPECT_EQ(image->layers[i]->name, c.layers[i].first);
            EXPECT_EQ(image->layers[i]->format, c.layers[i].second);
            const bool luminance = c.channels.back().name == "Y" && c.channels.size() <= 2;
            if (luminance) {
                const auto& y = parts[0].channels.at("Y");
                for (uint32_t x = 0; x < 6; ++x)
                    for (int p = 0; p < 3; ++p) EXPECT_EQ(texel(*image->layers[i], x, 1, p), y[6 + x]);
                if (c.channels.size() == 2) {
                    EXPECT_EQ(texel(*image->layers[i], 2, 1, 3), parts[0].channels.at("A")[6 + 2]);
                }
            } else if (c.layers[i].first == "main") {
                expect_layer_matches(*image->layers[i], parts[0], "");
            }
        }
    }
}

// Luminance files as OpenEXR's RGBA interface writes them show what that
// interface reads back from them, texel for texel: luminance (WRITE_Y) and
// luminance with alpha (WRITE_YA) as grey, luminance-chroma (WRITE_YC, with
// alpha WRITE_YCA: chroma at half resolution) in colour, converted by the
// interface itself; the same under a layer's name in a file of layers, and
// through the GPU form. Where the picture was red (luminance as red alone),
// green and blue now equal it.
TEST_F(Exr, LuminanceFilesShowWhatOpenExrsRgbaInterfaceReads) {
    constexpr int w = 14, h = 10;  // even: chroma at half resolution takes whole rows and columns
    const std::vector<Imf::Rgba> picture = exr_fixtures::colourful(w, h);
    struct Case {
        const char* name;
        Imf::RgbaChannels channels;
        Image_Format format;
    };
    const Case cases[] = {
        {"y", Imf::WRITE_Y, Image_Format::RGB_F16},
        {"ya", Imf::WRITE_YA, Image_Format::RGBA_F16},
        {"yc", Imf::WRITE_YC, Image_Format::RGBA_F16},
        {"yca", Imf::WRITE_YCA, Image_Format::RGBA_F16},
    };
    for (const Case& c : cases) {
        for (const uint64_t options : {uint64_t(0), uint64_t(qam::IMAGE_TO_GPU)}) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, options));
            const std::string file = path(std::string(c.name) + ".exr");
            exr_fixtures::write_rgba(file, picture, w, h, c.channels);
            int rw = 0, rh = 0;
            const std::vector<Imf::Rgba> shown = exr_fixtures::read_rgba(file, rw, rh);
            auto image = read_exr(file, options);
            ASSERT_TRUE(image) << qse::enum_name(last_status);
            ASSERT_EQ(image->layers.size(), 1u);
            const qam::Image_Layer& l = *image->layers[0];
            EXPECT_EQ(l.format, options ? Image_Format::RGBA_F16 : c.format);
            ASSERT_EQ(int(l.width), rw);
            ASSERT_EQ(int(l.height), rh);
            const int channels = int(qam::format_info(l.format).channels);
            bool coloured = false;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Imf::Rgba& want = shown[size_t(y) * w + size_t(x)];
                    const float rgba[4] = {want.r, want.g, want.b, want.a};
                    for (int p = 0; p < channels; ++p)
                        ASSERT_EQ(texel(l, uint32_t(x), uint32_t(y), p), rgba[p]) << "RGBA"[p] << " at " << x << ","
                                                                                  << y;
                    coloured = coloured || want.r != want.g || want.g != want.b;
                }
            // The chroma files are in colour, the others grey, as OpenEXR shows them.
            EXPECT_EQ(coloured, c.channels == Imf::WRITE_YC || c.channels == Imf::WRITE_YCA);
        }
    }
    // Under a layer's name beside red, green and blue: the layer's luminance
    // and chroma through the interface, by that name.
    const std::string file = path("layered.exr");
    {
        Imf::Header header(w, h);
        for (const char* name : {"B", "G", "R", "paint.BY", "paint.RY", "paint.Y"})
            header.channels().insert(name, Imf::Channel(Imf::HALF, name[0] == 'p' && name[6] != 'Y' ? 2 : 1,
                                                        name[0] == 'p' && name[6] != 'Y' ? 2 : 1));
        std::vector<half> plane(size_t(w) * h, half(0.25f)), chroma(size_t(w) * h, half(0.1f));
        Imf::FrameBuffer fb;
        for (const char* name : {"B", "G", "R", "paint.Y"})
            fb.insert(name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(plane.data()), 2, 2 * size_t(w)));
        for (const char* name : {"paint.BY", "paint.RY"})
            fb.insert(name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(chroma.data()), 2, 2 * size_t(w), 2, 2));
        Imf::OutputFile out(file.c_str(), header);
        out.setFrameBuffer(fb);
        out.writePixels(h);
    }
    auto image = read_exr(file);
    ASSERT_TRUE(image) << qse::enum_name(last_status);
    ASSERT_EQ(image->layers.size(), 2u);
    EXPECT_EQ(image->layers[0]->name, "main");
    EXPECT_EQ(image->layers[1]->name, "paint");
    EXPECT_EQ(image->layers[1]->format, Image_Format::RGBA_F16);
    Imf::RgbaInputFile paint(file.c_str(), "paint");
    std::vector<Imf::Rgba> want(size_t(w) * h);
    paint.setFrameBuffer(want.data(), 1, size_t(w));
    paint.readPixels(0, h - 1);
    for (int p = 0; p < 4; ++p) {
        const float v[4] = {want[20].r, want[20].g, want[20].b, want[20].a};
        EXPECT_EQ(texel(*image->layers[1], 20 % w, 20 / w, p), v[p]) << p;
    }
    EXPECT_GT(float(want[20].r), float(want[20].g));  // red and blue chroma of 0.1 above grey
}

// A deep file (any number of samples per pixel, at their depths) makes no
// picture of one value per texel: it is refused as what it holds, never as
// damage, and so is a file of other channels only.
TEST_F(Exr, DeepFilesAreRefusedAsWhatTheyHold) {
    const std::string deep = path("deep.exr");
    exr_fixtures::write_deep_scanline(deep, 8, 5);
    ASSERT_NE(run("exrheader " + quoted(deep)).out.find("deepscanline"), std::string::npos);
    qam::Resource* r = read_wait(deep, "EXR");
    EXPECT_EQ(qam::read(r), nullptr);
    EXPECT_EQ(qam::status(r), qam::Status::UNSUPPORTED);
    EXPECT_EQ(qam::read_failure(r), "it holds deep pixels (a deep scanline part), which make no picture to show");
    qam::dispose(r);
}

// A picture whose pixels are not square says how wide they are in its
// layer's metadata (after the GPU form too), for whatever shows it; square
// pixels say nothing.
TEST_F(Exr, PixelsThatAreNotSquareAreSaid) {
    const std::vector<Imf::Rgba> picture = exr_fixtures::colourful(4, 3);
    for (const float aspect : {2.0f, 0.5f, 1.0f}) {
        for (const uint64_t options : {uint64_t(0), uint64_t(qam::IMAGE_TO_GPU)}) {
            SCOPED_TRACE(fmt::format("{} {}", aspect, options));
            const std::string file = path(fmt::format("aspect_{}.exr", aspect));
            exr_fixtures::write_rgba(file, picture, 4, 3, Imf::WRITE_RGB, aspect);
            auto image = read_exr(file, options);
            ASSERT_TRUE(image);
            const auto& md = image->layers.at(0)->metadata;
            const auto it = md.find(qam::PIXEL_ASPECT_RATIO);
            if (aspect == 1) {
                EXPECT_EQ(it, md.end());
            } else {
                ASSERT_NE(it, md.end());
                EXPECT_EQ(std::stof(it->second), aspect);
            }
        }
    }
}

TEST_F(Exr, ChannelsOfAnotherTypeThanTheirGroupAreConverted) {
    // Sorted by name, B (half) comes first: the layer is half, G and R are
    // converted from float and uint, never reinterpreted.
    const std::string file = path("mixed.exr");
    write_with_openexr(file, {{"B", Imf::HALF}, {"G", Imf::FLOAT}, {"R", Imf::UINT}}, 5, 3, Imf::NO_COMPRESSION);
    auto image = read_exr(file);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->layers[0]->format, Image_Format::RGB_F16);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            EXPECT_EQ(texel(*image->layers[0], x, y, 0), pattern(2, int(x), int(y)) * 2);  // uint R
            EXPECT_EQ(texel(*image->layers[0], x, y, 1), pattern(1, int(x), int(y)));      // float G
            EXPECT_EQ(texel(*image->layers[0], x, y, 2), pattern(0, int(x), int(y)));      // half B
        }
}

TEST_F(Exr, ProbingAndDamagedFiles) {
    auto image = qam::image_new("");
    add_pattern_layer(*image, "main", Image_Format::RGBA_F16, 16, 40);
    const std::string file = path("good.exr");
    ASSERT_EQ(write_image(file, *image, "EXR"), qam::Status::COMPLETED);
    const std::string bytes = read_file(file);
    ASSERT_EQ(bytes.substr(0, 4), std::string("\x76\x2F\x31\x01", 4));

    // Cut short: the header survives, the pixel chunks do not.
    const std::string cut = put("cut.exr", bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(read_exr(cut));
    EXPECT_EQ(last_status, qam::Status::MALFORMED);
    // The magic alone.
    EXPECT_FALSE(read_exr(put("magic.exr", bytes.substr(0, 4) + std::string(40, '\0'))));
    EXPECT_EQ(last_status, qam::Status::MALFORMED);
    // Named as EXR, a PNG is refused; unnamed, a stray file is not taken for EXR.
    EXPECT_FALSE(read_exr(put("not.exr", "\x89PNG\r\n\x1a\n" + std::string(60, 'x'))));
    qam::Resource* r = read_wait(put("text.bin", std::string(64, 'v')), "EXR");
    EXPECT_EQ(qam::status(r), qam::Status::MALFORMED);
    qam::dispose(r);
}

TEST_F(Exr, GpuFormOfAReadImage) {
    auto image = qam::image_new("");
    add_pattern_layer(*image, "main", Image_Format::RGB_F16, 4, 4);
    const std::string file = path("gpu.exr");
    ASSERT_EQ(write_image(file, *image, "EXR"), qam::Status::COMPLETED);
    auto back = read_exr(file, qam::IMAGE_TO_GPU);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->layers[0]->format, Image_Format::RGBA_F16);
    EXPECT_EQ(texel(*back->layers[0], 3, 2, 3), 1.0f);
    EXPECT_EQ(texel(*back->layers[0], 3, 2, 1), pattern(1, 3, 2));
}

}  // namespace exr_test
}  // namespace
