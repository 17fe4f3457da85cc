#pragma once
// PNG, JPEG, Radiance HDR, BMP and TGA through stb_image and stb_image_write,
// and the system's own 16-bit PNG writer.
//
// Readers deliver one layer "main": Radiance files as F32 with the file's
// channel count, everything else as 8-bit (1: R_UNORM8, 2: RG_UNORM8,
// 3: SRGB, 4: SRGBA). Writers write the first layer of the image they get,
// converting float layers in place first (the image is the writer's clone).

#include "qam/qam.hpp"

namespace qam {

struct Image_Layer;

bool png_test(Context& ctx, qio::Stream& stream);
bool jpg_test(Context& ctx, qio::Stream& stream);
bool hdr_test(Context& ctx, qio::Stream& stream);
bool bmp_test(Context& ctx, qio::Stream& stream);
bool tga_test(Context& ctx, qio::Stream& stream);

// Decodes the whole stream (from offset 0) into a new Image; honours
// IMAGE_TO_GPU and IMAGE_OPTIMIZE_HDRI of the options word.
void* image_read_stb_untyped(Context& ctx, qio::Stream& stream, uint64_t flags);

bool image_write_png(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);
// Quality: the options word clamped to 75..100.
bool image_write_jpg(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);
bool image_write_hdr(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);
bool image_write_bmp(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);
bool image_write_tga(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);

// A standard PNG with 16 bits per sample of a UNORM16 layer, uncompressed
// (stored deflate blocks), written straight into the stream. Refuses other
// formats and empty layers.
bool image_write_png_16(qio::Stream& dst, const Image_Layer& layer);

}  // namespace qam
