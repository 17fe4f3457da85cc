#pragma once
// CPU-side images for the renderer: blank images, conversion of asset-library
// images (first layer only; formats without a renderer channel kind give the
// empty image), and textures made from encoded image bytes held in memory,
// decoded by an ordinary asset read on the task system.

#include "qui/renderer/backend.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace qam {
struct Image;
enum class Image_Format : uint16_t;
}  // namespace qam

namespace qui_renderer {

// The channel kind of an asset-library pixel format, or none when the
// renderer cannot take it (sRGB without alpha, three channels, 16-bit and
// 32-bit formats).
std::optional<Channel_Kind> channel_kind_of(qam::Image_Format format);

// Zeroed pixels (4 bytes each); release with destroy_image.
Image create_image_blank(int32_t width, int32_t height, Channel_Kind channels);
void destroy_image(Image& image);
// A copy of the first layer's pixels; the empty image when the format does
// not convert, the image has no layer or memory runs out.
Image create_image_from_qam_image(const qam::Image* image);

// Decodes `data` (any format the asset library reads; three channels gain
// alpha) and creates a linear, clamped texture. Null when the bytes cannot
// be linked into the memory mount or no reader decodes them.
Texture* texture_create_from_data(Renderer& r, std::span<const uint8_t> data, std::string_view label);

// Decodes encoded bytes through the asset library exactly as
// texture_create_from_data does; the caller owns the returned image. None
// when no reader decodes them; the empty image for formats that do not
// convert.
std::optional<Image> decode_image_from_data(Renderer& r, std::span<const uint8_t> data);

}  // namespace qui_renderer
