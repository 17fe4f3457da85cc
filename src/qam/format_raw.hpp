#pragma once
// RAW: the texels of one layer and nothing else. The reader takes the size
// and pixel format from the request's options word (`RAW_Options` packed
// with `raw_options`); a RAW read must name its format, as no probe can
// recognise headerless bytes.

#include "qam/image.hpp"
#include "qam/qam.hpp"

namespace qam {

// Bits of `RAW_Options::flags`.
inline constexpr uint16_t RAW_TO_GPU = 2;          // the GPU upload form
inline constexpr uint16_t RAW_SWAP_BYTES = 8;      // big-endian 16/32-bit components
inline constexpr uint16_t RAW_OPTIMIZE_HDRI = 16;  // octahedral reprojection

struct RAW_Options {
    uint16_t w = 0;
    uint16_t h = 0;
    Image_Format format = Image_Format::SRGB;
    uint16_t flags = 0;
};

// The options word: w in bits 0-15, h in 16-31, format in 32-47, flags in 48-63.
inline uint64_t raw_options(const RAW_Options& o) {
    return uint64_t(o.w) | uint64_t(o.h) << 16 | uint64_t(static_cast<uint16_t>(o.format)) << 32 |
           uint64_t(o.flags) << 48;
}
inline RAW_Options raw_options(uint64_t word) {
    return {static_cast<uint16_t>(word), static_cast<uint16_t>(word >> 16),
            static_cast<Image_Format>(static_cast<uint16_t>(word >> 32)), static_cast<uint16_t>(word >> 48)};
}

// One layer "main" of exactly w x h texels; the image is named after the
// stream's path. Refuses a length that does not match and a format value
// outside the 30 formats.
void* image_read_raw(Context& ctx, qio::Stream& stream, uint64_t flags);
// The first layer's bytes at the stream's position.
bool image_write_raw(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);

}  // namespace qam
