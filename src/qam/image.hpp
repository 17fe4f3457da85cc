#pragma once
// The layered image model: an image is a name and an ordered list of layers;
// a layer is one rectangle of texels in one of 30 pixel formats, plus string
// metadata. Every image reader returns one and every image writer takes one.
//
// Texels are stored row after row without padding, each texel's components
// in the order R, G, B, A, each component little-endian. A layer's byte count
// is width x height x bits / 8 of its format.

#include "qam/asset_kind.hpp"
#include "qse/enum_names.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qts {
struct Context;
}

namespace qam {

struct Context;

// The enumerator names are also what the QIM container stores.
QSE_ENUM(Image_Format, uint16_t, SRGB, SRGBA, R_UNORM8, RG_UNORM8, RGB_UNORM8, RGBA_UNORM8, R_UNORM16, RG_UNORM16,
         RGB_UNORM16, RGBA_UNORM16, R_F16, RG_F16, RGB_F16, RGBA_F16, R_F32, RG_F32, RGB_F32, RGBA_F32, R_U8, RG_U8,
         RGB_U8, RGBA_U8, R_U16, RG_U16, RGB_U16, RGBA_U16, R_U32, RG_U32, RGB_U32, RGBA_U32)

inline constexpr int IMAGE_FORMAT_COUNT = 30;

// UNORM8/UNORM16: unsigned normalised (0..max means 0..1); F16/F32: IEEE
// floats; U8/U16/U32: plain unsigned integers.
QSE_ENUM(Component_Kind, int64_t, UNORM8, UNORM16, F16, F32, U8, U16, U32)

struct Image_Format_Info {
    int64_t channels;
    int64_t bits;  // per texel
    Component_Kind kind;
};

extern const Image_Format_Info image_format_info[IMAGE_FORMAT_COUNT];

inline const Image_Format_Info& format_info(Image_Format f) { return image_format_info[static_cast<size_t>(f)]; }
inline bool valid_format(Image_Format f) { return static_cast<size_t>(f) < IMAGE_FORMAT_COUNT; }
// Bytes of one texel.
inline int64_t texel_bytes(Image_Format f) { return format_info(f).bits / 8; }
// Bytes of a width x height layer, in 64-bit arithmetic.
inline uint64_t layer_byte_count(Image_Format f, uint32_t width, uint32_t height) {
    return (uint64_t(width) * uint64_t(height) * uint64_t(format_info(f).bits) + 7) / 8;
}
// Layer metadata: how many times wider than tall a pixel of the picture is,
// where its pixels are not square (an EXR's pixelAspectRatio), as a number.
inline constexpr const char* PIXEL_ASPECT_RATIO = "PIXEL_ASPECT_RATIO";
// No side of a picture the library reads may exceed this.
inline constexpr uint32_t IMAGE_MAX_SIDE = 16384;
// Inside a reader that refuses a picture of `width` x `height` pixels for
// its size: the read ends UNSUPPORTED with the size and the limit in words
// (a sound file, too large to take), not as a damaged one.
void refuse_picture_size(uint64_t width, uint64_t height);

// The format with the given kind and channel count (1..4); SRGB and SRGBA are
// never returned (their kind is UNORM8, whose plain formats come back).
// Returns false when no format fits.
bool format_of(Component_Kind kind, int64_t channels, Image_Format& out);

// What a layer does with the pixel bytes its creator hands over.
enum class Layer_Data_Mode : uint8_t {
    Copy = 0,    // own copy (zeros when no bytes are given)
    Borrow = 1,  // the caller's bytes, never freed by the layer
    Take = 2,    // the caller's bytes, freed with the layer by its release procedure
};

// How owned pixel bytes go back: by default std::free, because every buffer
// the library allocates for a layer comes from std::malloc/std::calloc.
using Byte_Release = void (*)(void* bytes);

struct Image_Layer {
    std::string name;  // unique within its image, never empty
    Image_Format format = Image_Format::SRGB;
    uint32_t width = 0;
    uint32_t height = 0;
    std::span<uint8_t> data;  // exactly layer_byte_count bytes
    bool owned = false;       // the layer releases `data`
    Byte_Release release = nullptr;
    std::unordered_map<std::string, std::string> metadata;

    Image_Layer() = default;
    Image_Layer(const Image_Layer&) = delete;
    Image_Layer& operator=(const Image_Layer&) = delete;
    ~Image_Layer();
};

struct Image {
    std::string name;  // may be empty
    // The image owns the layers; a layer's address stays fixed while the image lives.
    std::vector<std::unique_ptr<Image_Layer>> layers;
};
template <>
inline constexpr Asset_Kind asset_kind_of<Image> = Asset_Kind::IMAGE;

// An empty image; null when out of memory.
std::unique_ptr<Image> image_new(std::string_view name);
void image_free(Image* image);

// Appends a layer. Refused (null, image unchanged) for an empty name, a name
// already in the image, a byte count other than the layer's (except an empty
// slice with Copy, which gives zeros) or no memory. With Take a refused
// call leaves the bytes with the caller.
Image_Layer* image_add_layer(Image& image, std::string_view name, Image_Format format, uint32_t width,
                             uint32_t height, std::span<uint8_t> data, Layer_Data_Mode mode,
                             Byte_Release release = nullptr);
// (Re)initialises a layer in place: what it held before (name, metadata,
// owned bytes) is released first. On failure the layer ends all empty.
bool image_layer_init(Image_Layer& layer, std::string_view name, Image_Format format, uint32_t width,
                      uint32_t height, std::span<uint8_t> data, Layer_Data_Mode mode,
                      Byte_Release release = nullptr);
void image_layer_fini(Image_Layer& layer);
// The first value given for a key wins; returns the stored value.
const std::string* image_layer_add_metadata(Image_Layer& layer, std::string_view key, std::string_view value);

// Pixel bytes for a layer, zeroed unless the caller overwrites them all;
// released with std::free (empty span for 0 bytes; check `ok` for out of
// memory).
struct Pixel_Buffer {
    std::span<uint8_t> bytes;
    bool ok = false;
};
Pixel_Buffer allocate_pixels(uint64_t size, bool zero = true);

// The procedures every image format registers.
void image_free_untyped(Context& ctx, void* data);
// Bit 0 of `flags`: the clone borrows the source's pixel bytes (the source
// must outlive it); clear: deep copy. Null on failure.
void* image_clone_untyped(Context& ctx, void* data, uint64_t flags);

// ---------------------------------------------------------------- conversions
// Each rebuilds the layer in place (same name, new owned bytes, empty
// metadata). A refused kind leaves the layer unchanged; running out of
// memory while rebuilding leaves it empty.

// F16/F32 to the UNORM8 format of the same channel count with the power-law
// encoding x^(1/2.4); UNORM8 layers pass unchanged; other kinds are refused.
bool image_layer_to_unorm8(Image_Layer& layer);
// F16 to F32 of the same channel count, exactly.
bool image_layer_half_to_single(Image_Layer& layer);
// Every three-channel layer becomes the four-channel format of its kind
// (SRGB becomes SRGBA), the fourth component filled with 1 (normalised and
// float kinds) or 0 (integer kinds).
bool image_layer_to_gpu(Image_Layer& layer);
bool image_to_gpu(Image& image);

// ---------------------------------------------------------------- HDRI

// Rewrites every layer wider or taller than 2048 texels into an octahedral
// map of half the size (at least 2048 per axis); F32 layers become F16 with
// highlights above 10000 compressed. Tiles run in parallel on `tasks`.
bool image_optimize_hdri(Image& image, qts::Context& tasks);

}  // namespace qam
