// Headerless pixel blocks.

#include "qam/format_raw.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace qam {
namespace {

template <class T>
void swap_units(std::span<uint8_t> bytes) {
    for (size_t i = 0; i + sizeof(T) <= bytes.size(); i += sizeof(T)) {
        T v;
        std::memcpy(&v, bytes.data() + i, sizeof(T));
        v = sizeof(T) == 2 ? T(__builtin_bswap16(uint16_t(v))) : T(__builtin_bswap32(uint32_t(v)));
        std::memcpy(bytes.data() + i, &v, sizeof(T));
    }
}

}  // namespace

void* image_read_raw(Context& ctx, qio::Stream& s, uint64_t word) {
    const RAW_Options o = raw_options(word);
    // The options come from the caller: a format outside the table is refused
    // before the table is looked at.
    if (!valid_format(o.format)) return nullptr;
    const Image_Format_Info& info = format_info(o.format);
    const uint64_t expected = uint64_t(o.w) * uint64_t(o.h) * uint64_t(info.bits) / 8;
    // Options that do not match the file (another size or format) are
    // refused rather than cropped or padded.
    const std::optional<uint64_t> size = qio::stream_size(s);
    if (!size || *size != expected) return nullptr;
    std::unique_ptr<Image> image = image_new(s.path);
    if (!image) return nullptr;
    Pixel_Buffer pixels = allocate_pixels(expected, false);
    if (!pixels.ok) return nullptr;
    for (uint64_t done = 0; done < expected;) {
        const uint64_t n = read_bulk_at(s, pixels.bytes.data() + done, expected - done, done);
        if (n == 0) {
            std::free(pixels.bytes.data());
            return nullptr;
        }
        done += n;
    }
    // The layer takes the buffer: no second copy of the texels.
    Image_Layer* layer = image_add_layer(*image, "main", o.format, o.w, o.h, pixels.bytes, Layer_Data_Mode::Take);
    if (!layer) {
        std::free(pixels.bytes.data());
        return nullptr;
    }
    if (o.flags & RAW_SWAP_BYTES) {
        const int64_t width = info.bits / info.channels;
        if (width == 16) swap_units<uint16_t>(layer->data);
        if (width == 32) swap_units<uint32_t>(layer->data);
    }
    if ((o.flags & RAW_TO_GPU) && !image_to_gpu(*image)) return nullptr;
    if ((o.flags & RAW_OPTIMIZE_HDRI) && !image_optimize_hdri(*image, *ctx.qts_ctx)) return nullptr;
    return image.release();
}

bool image_write_raw(Context&, qio::Stream& dst, void* data, uint64_t) {
    const auto* image = static_cast<const Image*>(data);
    if (!image || image->layers.empty() || !dst.ok) return false;
    const std::span<const uint8_t> bytes = image->layers.front()->data;
    return qio::stream_write(dst, bytes.data(), bytes.size());
}

}  // namespace qam
