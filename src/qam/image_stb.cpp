// PNG, JPEG, Radiance HDR, BMP and TGA: probes, the shared stb_image reader
// and the stb_image_write writers. Neither library's global settings is ever
// changed, so both are called from several workers at once without a lock.

#include "qam/image_stb.hpp"

#include "qam/image.hpp"

#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <cstring>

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
    const auto* bytes = file.data();
    const int len = static_cast<int>(file.size());

    std::unique_ptr<Image> image = image_new("");
    if (!image) return nullptr;
    int w = 0, h = 0, channels = 0;
    const bool hdr = stbi_is_hdr_from_memory(bytes, len) != 0;
    void* pixels = hdr ? static_cast<void*>(stbi_loadf_from_memory(bytes, len, &w, &h, &channels, 0))
                       : static_cast<void*>(stbi_load_from_memory(bytes, len, &w, &h, &channels, 0));
    if (!pixels) return nullptr;
    static constexpr Image_Format float_formats[] = {Image_Format::R_F32, Image_Format::RG_F32,
                                                     Image_Format::RGB_F32, Image_Format::RGBA_F32};
    static constexpr Image_Format byte_formats[] = {Image_Format::R_UNORM8, Image_Format::RG_UNORM8,
                                                    Image_Format::SRGB, Image_Format::SRGBA};
    if (channels < 1 || channels > 4 || w <= 0 || h <= 0) {
        stbi_image_free(pixels);
        return nullptr;
    }
    const Image_Format format = hdr ? float_formats[channels - 1] : byte_formats[channels - 1];
    const uint64_t n = layer_byte_count(format, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    // The layer takes the decoder's buffer as it is: no copy of the pixels.
    if (!image_add_layer(*image, "main", format, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                         {static_cast<uint8_t*>(pixels), n}, Layer_Data_Mode::Take, stbi_image_free)) {
        stbi_image_free(pixels);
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
