// PNG, JPEG, Radiance HDR, BMP and TGA: probes, the shared stb_image reader
// and the stb_image_write writers. Neither library's global settings is ever
// changed, so both are called from several workers at once without a lock.

#include "qam/image_stb.hpp"

#include "qam/image.hpp"

#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qam {
namespace {

bool magic_at_position(qio::Stream& s, const uint8_t* magic, size_t n) {
    if (!s.ok) return false;
    uint8_t bytes[16];
    if (!qio::stream_read(s, bytes, n)) return false;
    return std::memcmp(bytes, magic, n) == 0;
}

Image* as_image(void* data) { return static_cast<Image*>(data); }

// The first layer of the writer's image; null when it has none.
Image_Layer* first_layer(void* data) {
    Image* image = as_image(data);
    if (!image || image->layers.empty()) return nullptr;
    return image->layers.front().get();
}

struct Write_Callback_Data {
    bool ok = true;
    qio::Stream* stream = nullptr;
};

// stb_image_write's output: appended at the stream's position. After the
// first failure later pieces are dropped and the write reports false.
void write_cb(void* context, void* data, int size) {
    auto& cb = *static_cast<Write_Callback_Data*>(context);
    if (!cb.stream->ok) {
        cb.ok = false;
        return;
    }
    if (size <= 0) return;
    if (!qio::stream_write(*cb.stream, data, static_cast<uint64_t>(size))) cb.ok = false;
}

bool dimensions_fit(const Image_Layer& l) { return l.width > 0 && l.height > 0 && l.width <= INT_MAX && l.height <= INT_MAX; }

// The layer as 8-bit texels, converting float layers in place.
Image_Layer* unorm8_layer(void* data) {
    Image_Layer* l = first_layer(data);
    if (!l || !image_layer_to_unorm8(*l) || !dimensions_fit(*l)) return nullptr;
    return l;
}

int channels_of(const Image_Layer& l) { return static_cast<int>(format_info(l.format).channels); }

}  // namespace

// ---------------------------------------------------------------- probes

bool png_test(Context&, qio::Stream& s) {
    static const uint8_t magic[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return magic_at_position(s, magic, sizeof magic);
}

bool jpg_test(Context&, qio::Stream& s) {
    static const uint8_t magic[] = {0xFF, 0xD8, 0xFF};
    return magic_at_position(s, magic, sizeof magic);
}

bool hdr_test(Context&, qio::Stream& s) {
    return magic_at_position(s, reinterpret_cast<const uint8_t*>("#?RADIANCE"), 10);
}

bool bmp_test(Context&, qio::Stream& s) { return magic_at_position(s, reinterpret_cast<const uint8_t*>("BM"), 2); }

// TGA has no magic: the first header fields must be plausible.
bool tga_test(Context&, qio::Stream& s) {
    if (!s.ok) return false;
    auto byte = [&s](uint8_t& b) { return qio::stream_read(s, &b, 1); };
    auto skip = [&s](uint64_t n) {
        if (!s.ok) return;
        qio::stream_seek(s, s.position + n);  // stays put when that passes the end
    };
    auto geti16le = [&](int16_t& v) {
        uint8_t b[2];
        if (!qio::stream_read(s, b, 2)) return false;
        v = static_cast<int16_t>(b[0] | (b[1] << 8));
        return true;
    };
    uint8_t id_length, color_map, type;
    if (!byte(id_length) || !byte(color_map)) return false;
    if (color_map > 1) return false;
    if (!byte(type)) return false;
    if (color_map == 1) {
        if (type != 1 && type != 9) return false;
        skip(4);
        uint8_t entry;
        if (!byte(entry)) return false;
        if (entry != 8 && entry != 15 && entry != 16 && entry != 24 && entry != 32) return false;
        skip(4);
    } else {
        if (type != 2 && type != 3 && type != 10 && type != 11) return false;
        skip(9);
    }
    int16_t w, h;
    if (!geti16le(w) || w <= 0 || !geti16le(h) || h <= 0) return false;
    uint8_t bpp;
    if (!byte(bpp)) return false;
    if (color_map == 1) return bpp == 8 || bpp == 16;
    return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

// ---------------------------------------------------------------- reading

namespace {

// No side of an image read through this path may exceed this, whatever its
// header claims: the largest side the library's other readers accept.
constexpr uint32_t max_side = IMAGE_MAX_SIDE;

uint32_t u16le(std::span<const uint8_t> f, size_t at) { return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8; }
uint32_t u32le(std::span<const uint8_t> f, size_t at) { return u16le(f, at) | u16le(f, at + 2) << 16; }

bool starts_with(std::span<const uint8_t> f, std::string_view magic) {
    return f.size() >= magic.size() && std::memcmp(f.data(), magic.data(), magic.size()) == 0;
}

// The bytes an uncompressed BMP needs for its pixels, with the header fields
// read as stb_image reads them; the last row's padding may be missing.
// UINT64_MAX when the header itself is cut short.
uint64_t bmp_bytes_needed(std::span<const uint8_t> f) {
    if (f.size() < 18) return UINT64_MAX;
    const uint64_t offset = u32le(f, 10), header = u32le(f, 14);
    uint64_t w, h, bpp;
    if (header == 12) {
        if (f.size() < 26) return UINT64_MAX;
        w = u16le(f, 18), h = u16le(f, 20), bpp = u16le(f, 24);
    } else {
        if (f.size() < 30) return UINT64_MAX;
        const auto sh = static_cast<int32_t>(u32le(f, 22));
        w = u32le(f, 18), h = sh < 0 ? uint64_t(-int64_t(sh)) : uint64_t(sh), bpp = u16le(f, 28);
    }
    if (w == 0 || h == 0) return 0;  // stb_image refuses it by itself
    const uint64_t row = (w * bpp + 7) / 8, stride = (w * bpp + 31) / 32 * 4;
    return offset + stride * (h - 1) + row;
}

// The bytes a TGA needs, as stb_image walks it: header, identification,
// colour map (when the image is colour-mapped), then every pixel, walking
// the run-length packets of a compressed file. UINT64_MAX when cut short.
uint64_t tga_bytes_needed(std::span<const uint8_t> f) {
    if (f.size() < 18) return UINT64_MAX;
    const bool indexed = f[1] != 0;
    const uint32_t type = f[2], palette_start = u16le(f, 3), palette_length = u16le(f, 5);
    const uint32_t palette_bits = f[7], w = u16le(f, 12), h = u16le(f, 14), bpp = f[16];
    uint64_t at = 18 + uint64_t(f[0]);
    if (indexed) at += palette_start + uint64_t(palette_length) * ((palette_bits + 7) / 8);
    const uint64_t pixel = (bpp + 7) / 8, total = uint64_t(w) * h;
    if (type < 8) return at + total * pixel;
    for (uint64_t done = 0; done < total;) {
        if (at >= f.size()) return UINT64_MAX;
        const uint8_t packet = f[at++];
        const uint64_t n = std::min<uint64_t>((packet & 127) + 1, total - done);
        at += (packet & 128) ? pixel : n * pixel;
        done += n;
    }
    return at;
}

// Whether the file can hold the pixels its header claims, for the formats
// whose decoder fills what is missing with zeros instead of failing: a cut
// BMP or TGA would read as success with black rows.
bool holds_its_pixels(std::span<const uint8_t> f) {
    static constexpr std::string_view other[] = {"\x89PNG", "GIF8", "8BPS", "\x53\x80\xF6\x34", "\xFF\xD8", "P5", "P6"};
    for (std::string_view magic : other)
        if (starts_with(f, magic)) return true;
    if (starts_with(f, "BM")) return bmp_bytes_needed(f) <= f.size();
    return tga_bytes_needed(f) <= f.size();  // the decoder's last guess
}

uint32_t u32be(std::span<const uint8_t> f, size_t at) {
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | uint32_t(f[at + 3]);
}

// The size a PNG's header gives, when the file starts with a sound one (the
// signature, then an IHDR chunk of 13 bytes whose CRC matches and whose
// sides are ones a PNG may have). The decoder's own look at the header
// refuses a picture whose width x height x channels passes 2^30 as if it
// were damaged, before the size could be said.
std::optional<std::array<uint32_t, 2>> png_header_size(std::span<const uint8_t> f) {
    if (f.size() < 33 || !starts_with(f, "\x89PNG\r\n\x1a\n") || u32be(f, 8) != 13 ||
        std::memcmp(f.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    if (uint32_t(crc32(crc32(0, nullptr, 0), f.data() + 12, 17)) != u32be(f, 29)) return std::nullopt;
    const uint32_t w = u32be(f, 16), h = u32be(f, 20);
    if (w == 0 || h == 0 || w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX)) return std::nullopt;
    return std::array<uint32_t, 2>{w, h};
}

bool radiance_signature(std::span<const uint8_t> f) {
    return starts_with(f, "#?RADIANCE\n") || starts_with(f, "#?RGBE\n");
}

// Radiance RGBE to three floats per texel, with the values stb_image gives
// (c x 2^(e - 136), 0 where e is 0) and its reading of the header, but every
// byte checked: a file cut short (on which stb_image spins for ever, reading
// zeros past its end) or a run longer than its row fails. Null on failure;
// the pixels come from malloc.
float* decode_radiance(std::span<const uint8_t> f, uint32_t& width, uint32_t& height) {
    size_t at = 0;
    // One header line without its line feed; stb_image keeps at most 1023
    // characters of it.
    auto line = [&](std::string& out) {
        out.clear();
        while (at < f.size() && f[at] != '\n') {
            if (out.size() < 1023) out.push_back(char(f[at]));
            ++at;
        }
        if (at >= f.size()) return false;
        ++at;
        return true;
    };
    std::string token;
    if (!line(token) || (token != "#?RADIANCE" && token != "#?RGBE")) return nullptr;
    bool rgbe = false;
    for (;;) {
        if (!line(token)) return nullptr;
        if (token.empty()) break;
        if (token == "FORMAT=32-bit_rle_rgbe") rgbe = true;
    }
    if (!rgbe || !line(token) || !token.starts_with("-Y ")) return nullptr;
    char* end = nullptr;
    const long h = std::strtol(token.c_str() + 3, &end, 10);
    while (*end == ' ') ++end;
    if (std::strncmp(end, "+X ", 3) != 0) return nullptr;
    const long w = std::strtol(end + 3, nullptr, 10);
    if (w < 1 || h < 1) return nullptr;
    if (w > long(max_side) || h > long(max_side)) {
        refuse_picture_size(uint64_t(w), uint64_t(h));
        return nullptr;
    }
    width = uint32_t(w), height = uint32_t(h);
    const uint64_t texels = uint64_t(width) * height;

    static const auto scale = [] {
        std::array<float, 256> t{};
        for (int e = 1; e < 256; ++e) t[size_t(e)] = std::ldexp(1.0f, e - 136);
        return t;
    }();
    auto convert = [](float* out, const uint8_t* in) {
        const float k = scale[in[3]];
        out[0] = float(in[0]) * k;
        out[1] = float(in[1]) * k;
        out[2] = float(in[2]) * k;
    };
    std::unique_ptr<float, decltype(&std::free)> pixels(static_cast<float*>(std::malloc(texels * 3 * sizeof(float))),
                                                      std::free);
    if (!pixels) return nullptr;
    float* out = pixels.get();
    // Flat texels from `from` on fill the image from texel `first`.
    auto flat = [&](size_t from, uint64_t first) {
        if ((f.size() - from) / 4 < texels - first) return false;
        for (uint64_t i = first; i < texels; ++i) convert(out + 3 * i, f.data() + from + 4 * (i - first));
        return true;
    };
    if (width < 8 || width >= 32768) return flat(at, 0) ? pixels.release() : nullptr;

    std::vector<uint8_t> scanline(size_t(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        if (f.size() - at < 4) return nullptr;
        const uint8_t* head = f.data() + at;
        if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80)) {
            // Not run-length encoded after all: stb_image takes these bytes
            // as the first texel and reads the whole image flat from there.
            return flat(at, 0) ? pixels.release() : nullptr;
        }
        if ((uint32_t(head[2]) << 8 | head[3]) != width) return nullptr;
        at += 4;
        for (uint32_t k = 0; k < 4; ++k) {
            for (uint32_t x = 0; x < width;) {
                if (at >= f.size()) return nullptr;
                uint32_t count = f[at++];
                if (count > 128) {
                    count -= 128;
                    if (count > width - x || at >= f.size()) return nullptr;
                    const uint8_t value = f[at++];
                    for (uint32_t i = 0; i < count; ++i) scanline[4 * (x + i) + k] = value;
                } else {
                    // An empty dump is a no-op, as stb_image takes it.
                    if (count > width - x || f.size() - at < count) return nullptr;
                    for (uint32_t i = 0; i < count; ++i) scanline[4 * (x + i) + k] = f[at + i];
                    at += count;
                }
                x += count;
            }
        }
        float* row = out + uint64_t(y) * width * 3;
        for (uint32_t x = 0; x < width; ++x) convert(row + 3 * x, scanline.data() + 4 * x);
    }
    return pixels.release();
}

}  // namespace

void* image_read_stb_untyped(Context& ctx, qio::Stream& s, uint64_t flags) {
    // The encoded bytes live only during the decode: one buffer per worker
    // thread serves every read it runs (and is let go when it grew huge).
    thread_local std::vector<uint8_t> file;
    struct Trim {
        ~Trim() {
            if (file.capacity() > (size_t(64) << 20)) file = {};
        }
    } trim;
    if (!read_whole(s, file) || file.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    const std::span<const uint8_t> bytes(file);
    const int len = static_cast<int>(file.size());

    std::unique_ptr<Image> image = image_new("");
    if (!image) return nullptr;
    uint32_t w = 0, h = 0;
    int channels = 0;
    void* pixels = nullptr;
    const bool hdr = radiance_signature(bytes);
    if (hdr) {
        pixels = decode_radiance(bytes, w, h);
        channels = 3;
    } else {
        // Sizes are checked before the decoder allocates anything for them,
        // and a PNG's before the decoder looks at it.
        if (const std::optional<std::array<uint32_t, 2>> size = png_header_size(bytes);
            size && ((*size)[0] > max_side || (*size)[1] > max_side)) {
            refuse_picture_size((*size)[0], (*size)[1]);
            return nullptr;
        }
        int iw = 0, ih = 0, ic = 0;
        if (!stbi_info_from_memory(bytes.data(), len, &iw, &ih, &ic) || iw < 1 || ih < 1) return nullptr;
        if (uint32_t(iw) > max_side || uint32_t(ih) > max_side) {
            refuse_picture_size(uint32_t(iw), uint32_t(ih));
            return nullptr;
        }
        if (!holds_its_pixels(bytes)) return nullptr;
        int lw = 0, lh = 0;
        pixels = stbi_load_from_memory(bytes.data(), len, &lw, &lh, &channels, 0);
        w = static_cast<uint32_t>(std::max(lw, 0)), h = static_cast<uint32_t>(std::max(lh, 0));
    }
    if (!pixels) return nullptr;
    static constexpr Image_Format float_formats[] = {Image_Format::R_F32, Image_Format::RG_F32,
                                                     Image_Format::RGB_F32, Image_Format::RGBA_F32};
    static constexpr Image_Format byte_formats[] = {Image_Format::R_UNORM8, Image_Format::RG_UNORM8,
                                                    Image_Format::SRGB, Image_Format::SRGBA};
    if (channels < 1 || channels > 4 || w == 0 || h == 0) {
        hdr ? std::free(pixels) : stbi_image_free(pixels);
        return nullptr;
    }
    const Image_Format format = hdr ? float_formats[channels - 1] : byte_formats[channels - 1];
    const uint64_t n = layer_byte_count(format, w, h);
    // The layer takes the decoder's buffer as it is: no copy of the pixels.
    const Byte_Release release = hdr ? Byte_Release(std::free) : Byte_Release(stbi_image_free);
    if (!image_add_layer(*image, "main", format, w, h, {static_cast<uint8_t*>(pixels), n}, Layer_Data_Mode::Take,
                         release)) {
        release(pixels);
        return nullptr;
    }
    if ((flags & IMAGE_TO_GPU) && !image_to_gpu(*image)) return nullptr;
    if ((flags & IMAGE_OPTIMIZE_HDRI) && !image_optimize_hdri(*image, *ctx.qts_ctx)) return nullptr;
    return image.release();
}

// ---------------------------------------------------------------- writing

bool image_write_png(Context&, qio::Stream& dst, void* data, uint64_t) {
    Image_Layer* l = first_layer(data);
    if (!l) return false;
    if (format_info(l->format).kind == Component_Kind::UNORM16) return image_write_png_16(dst, *l);
    if (!(l = unorm8_layer(data))) return false;
    Write_Callback_Data cb{true, &dst};
    const int stride = static_cast<int>(l->width) * channels_of(*l);
    const int r = stbi_write_png_to_func(write_cb, &cb, static_cast<int>(l->width), static_cast<int>(l->height),
                                         channels_of(*l), l->data.data(), stride);
    return r != 0 && cb.ok;
}

bool image_write_jpg(Context&, qio::Stream& dst, void* data, uint64_t flags) {
    Image_Layer* l = unorm8_layer(data);
    if (!l) return false;
    const int quality = flags <= 75 ? 75 : flags >= 100 ? 100 : static_cast<int>(flags);
    Write_Callback_Data cb{true, &dst};
    const int r = stbi_write_jpg_to_func(write_cb, &cb, static_cast<int>(l->width), static_cast<int>(l->height),
                                         channels_of(*l), l->data.data(), quality);
    return r != 0 && cb.ok;
}

bool image_write_hdr(Context&, qio::Stream& dst, void* data, uint64_t) {
    Image_Layer* l = first_layer(data);
    if (!l) return false;
    const Component_Kind kind = format_info(l->format).kind;
    if (kind == Component_Kind::F16 && !image_layer_half_to_single(*l)) return false;
    if (format_info(l->format).kind != Component_Kind::F32 || !dimensions_fit(*l)) return false;
    Write_Callback_Data cb{true, &dst};
    const int r = stbi_write_hdr_to_func(write_cb, &cb, static_cast<int>(l->width), static_cast<int>(l->height),
                                         channels_of(*l), reinterpret_cast<const float*>(l->data.data()));
    return r != 0 && cb.ok;
}

bool image_write_bmp(Context&, qio::Stream& dst, void* data, uint64_t) {
    Image_Layer* l = unorm8_layer(data);
    if (!l) return false;
    Write_Callback_Data cb{true, &dst};
    const int r = stbi_write_bmp_to_func(write_cb, &cb, static_cast<int>(l->width), static_cast<int>(l->height),
                                         channels_of(*l), l->data.data());
    return r != 0 && cb.ok;
}

bool image_write_tga(Context&, qio::Stream& dst, void* data, uint64_t) {
    Image_Layer* l = unorm8_layer(data);
    if (!l) return false;
    Write_Callback_Data cb{true, &dst};
    const int r = stbi_write_tga_to_func(write_cb, &cb, static_cast<int>(l->width), static_cast<int>(l->height),
                                         channels_of(*l), l->data.data());
    return r != 0 && cb.ok;
}

}  // namespace qam
