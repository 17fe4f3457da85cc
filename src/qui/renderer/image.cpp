/*
 * Turns encoded bytes or decoded assets into pixel buffers the renderer can upload. Encoded bytes
 * are linked into the memory mount, read back through the asset library by path, and the first
 * layer is copied to the heap so that the asset can be dropped at once. Pixel buffers come from
 * malloc or calloc and are released by destroy_image, which the texture path calls right after the
 * backend has taken the pixels.
 */
#include "qui/renderer/image.hpp"

#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/mount.hpp"
#include "qio/qio.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace qui_renderer {

std::optional<Channel_Kind> channel_kind_of(qam::Image_Format format) {
    using F = qam::Image_Format;
    switch (format) {
        // Both 8-bit RGBA formats map to one kind, so the sRGB marking is not carried on.
        case F::SRGBA: return Channel_Kind::RGBA;
        case F::R_UNORM8: return Channel_Kind::R;
        case F::RG_UNORM8: return Channel_Kind::RG;
        case F::RGBA_UNORM8: return Channel_Kind::RGBA;
        case F::R_F16: return Channel_Kind::RF16;
        case F::RG_F16: return Channel_Kind::RGF16;
        case F::RGBA_F16: return Channel_Kind::RGBAF16;
        default: return std::nullopt;
    }
}

Image create_image_blank(int32_t width, int32_t height, Channel_Kind channels) {
    if (width <= 0 || height <= 0) return {};
    // Four bytes a pixel whatever the kind: a 10 by 10 R image gets 400 bytes.
    const size_t n = size_t(width) * size_t(height) * 4;
    auto* data = static_cast<uint8_t*>(std::calloc(n, 1));
    if (!data) return {};
    return {width, height, channels, {data, n}};
}

// Only for images whose pixels came from malloc or calloc. Resetting the image makes a second call
// harmless, but a copy of it would still point at the freed pixels.
void destroy_image(Image& image) {
    std::free(const_cast<uint8_t*>(image.data.data()));
    image = {};
}

Image create_image_from_qam_image(const qam::Image* image) {
    if (!image || image->layers.empty() || !image->layers[0]) return {};
    const qam::Image_Layer& layer = *image->layers[0];
    const std::optional<Channel_Kind> kind = channel_kind_of(layer.format);
    if (!kind) return {};
    Image out{int32_t(layer.width), int32_t(layer.height), *kind, {}};
    // Without layer data, or when malloc fails, the result keeps its size and kind but has no
    // pixels.
    if (!layer.data.empty()) {
        auto* data = static_cast<uint8_t*>(std::malloc(layer.data.size()));
        if (data) {
            std::memcpy(data, layer.data.data(), layer.data.size());
            out.data = {data, layer.data.size()};
        }
    }
    return out;
}

std::optional<Image> decode_image_from_data(Renderer& r, std::span<const uint8_t> data) {
    auto* files = static_cast<qio::Context*>(r.qio_ctx);
    auto* assets = static_cast<qam::Context*>(r.qam_ctx);
    if (!files || !assets || !files->mem_mount || data.empty()) return std::nullopt;
    // The memory mount serves the caller's bytes in place; closing the read
    // removes the link.
    const std::optional<std::string> linked = qio::mem_fs_link(*files->mem_mount, data.data(), data.size(), false);
    if (!linked) return std::nullopt;
    const std::string path = files->mem_mount->label + "://" + *linked;
    qam::Resource* res = qam::read_file(*assets, path, "", 3, qio::Cache_Policy{4096, 256});
    const qam::Image* decoded = qam::read_as<qam::Image>(res);
    std::optional<Image> image;
    if (decoded) image = create_image_from_qam_image(decoded);
    // The decoded image belongs to the resource, so it is disposed of only after the copy.
    qam::dispose(res);
    return image;
}

Texture* texture_create_from_data(Renderer& r, std::span<const uint8_t> data, std::string_view label) {
    if (!r.backend || !r.ctx) return nullptr;
    std::optional<Image> image = decode_image_from_data(r, data);
    if (!image) return nullptr;
    // A format the renderer cannot take arrives as the empty image, which
    // the backend turns into a texture without pixels.
    Texture* t = r.backend->texture_create(r.ctx, *image, Texture_Filter::LINEAR, Texture_Wrap::CLAMP, label);
    // The backend must be done with the pixels when texture_create returns.
    destroy_image(*image);
    return t;
}

}  // namespace qui_renderer
