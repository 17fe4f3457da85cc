// The layered image model and the in-place pixel conversions.

#include "qam/image.hpp"

#include "qam/qam.hpp"
#include "qse/bytes.hpp"
#include "color_gradient/half.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace qam {

using K = Component_Kind;

// 2 MiB: the alignment and rounding unit of large buffers. The huge-page path starts at four of
// these, 8 MiB.
constexpr uint64_t huge_page = uint64_t(2) << 20;

// Indexed by Image_Format, so the rows must keep the enumerators' order. format_of also counts on
// the layout: two SRGB rows, then four rows per kind in the order of Component_Kind.
const Image_Format_Info image_format_info[IMAGE_FORMAT_COUNT] = {
    {3, 24, K::UNORM8},   {4, 32, K::UNORM8},   {1, 8, K::UNORM8},   {2, 16, K::UNORM8},  {3, 24, K::UNORM8},
    {4, 32, K::UNORM8},   {1, 16, K::UNORM16},  {2, 32, K::UNORM16}, {3, 48, K::UNORM16}, {4, 64, K::UNORM16},
    {1, 16, K::F16},      {2, 32, K::F16},      {3, 48, K::F16},     {4, 64, K::F16},     {1, 32, K::F32},
    {2, 64, K::F32},      {3, 96, K::F32},      {4, 128, K::F32},    {1, 8, K::U8},       {2, 16, K::U8},
    {3, 24, K::U8},       {4, 32, K::U8},       {1, 16, K::U16},     {2, 32, K::U16},     {3, 48, K::U16},
    {4, 64, K::U16},      {1, 32, K::U32},      {2, 64, K::U32},     {3, 96, K::U32},     {4, 128, K::U32},
};

bool format_of(Component_Kind kind, int64_t channels, Image_Format& out) {
    if (channels < 1 || channels > 4) return false;
    // The plain formats come in runs of four (R, RG, RGB, RGBA) per kind,
    // starting after SRGB and SRGBA.
    const int64_t index = 2 + static_cast<int64_t>(kind) * 4 + (channels - 1);
    // F16 with 3 channels gives 2 + 2 * 4 + 2 = 12, RGB_F16. On refusal `out` keeps its value.
    if (index >= IMAGE_FORMAT_COUNT) return false;
    out = static_cast<Image_Format>(index);
    return true;
}

Pixel_Buffer allocate_pixels(uint64_t size, bool zero) {
    if (size == 0) return {{}, true};
    // Leaves room for the rounding below, which therefore cannot overflow.
    if (size > static_cast<uint64_t>(PTRDIFF_MAX) - huge_page) return {};
    void* p = nullptr;
    if (size >= 4 * huge_page) {
        // Large images are touched once, front to back, right after they are
        // allocated: huge pages turn thousands of page faults into a few.
        const uint64_t rounded = (size + huge_page - 1) & ~(huge_page - 1);
        // aligned_alloc wants a multiple of the alignment: 9000000 bytes become 10485760, five
        // huge pages. The returned span still has the requested size.
        p = std::aligned_alloc(huge_page, rounded);
        if (!p) return {};
        (void)::madvise(p, rounded, MADV_HUGEPAGE);
        // Zeroing follows the madvise call so that the first touch of the pages already happens
        // under the hint; aligned_alloc itself does not clear memory.
        if (zero) std::memset(p, 0, size);
    } else {
        p = zero ? std::calloc(1, size) : std::malloc(size);
        if (!p) return {};
    }
    return {{static_cast<uint8_t*>(p), size}, true};
}

Image_Layer::~Image_Layer() { image_layer_fini(*this); }

// Gives back owned bytes while the release procedure is still known, then resets every field. With
// `owned` cleared and `data` empty, a second call, such as the destructor's, frees nothing.
void image_layer_fini(Image_Layer& layer) {
    if (layer.owned && layer.data.data()) (layer.release ? layer.release : std::free)(layer.data.data());
    layer.name.clear();
    layer.name.shrink_to_fit();
    layer.metadata.clear();
    layer.format = Image_Format::SRGB;
    layer.width = 0;
    layer.height = 0;
    layer.data = {};
    layer.owned = false;
    layer.release = nullptr;
}

bool image_layer_init(Image_Layer& layer, std::string_view name, Image_Format format, uint32_t width,
                      uint32_t height, std::span<uint8_t> data, Layer_Data_Mode mode, Byte_Release release) {
    // Runs before the arguments are used, so `name` must not view this layer's own name, nor
    // `data` bytes that it owns. Callers that rebuild a layer copy the name first.
    image_layer_fini(layer);
    // Must precede layer_byte_count, which indexes the format table unchecked.
    if (!valid_format(format)) return false;
    const uint64_t n = layer_byte_count(format, width, height);
    bool good = true;
    try {
        layer.name.assign(name);
    } catch (const std::bad_alloc&) {
        good = false;
    }
    layer.format = format;
    layer.width = width;
    layer.height = height;
    if (good) {
        switch (mode) {
            case Layer_Data_Mode::Take:
            case Layer_Data_Mode::Borrow:
                // The size has to match exactly, because later loops derive their bounds from
                // format, width and height and not from the span.
                if (data.size() != n) {
                    good = false;
                    break;
                }
                layer.data = data;
                layer.owned = mode == Layer_Data_Mode::Take;
                layer.release = layer.owned ? release : nullptr;
                break;
            case Layer_Data_Mode::Copy: {
                if (!data.empty() && data.size() != n) {
                    good = false;
                    break;
                }
                // Zeroed only when no bytes were given; otherwise the copy below overwrites the
                // whole buffer.
                Pixel_Buffer b = allocate_pixels(n, data.empty());
                if (!b.ok) {
                    good = false;
                    break;
                }
                if (!data.empty()) std::memcpy(b.bytes.data(), data.data(), n);
                layer.data = b.bytes;
                layer.owned = true;
                layer.release = nullptr;
                break;
            }
            default:
                good = false;
        }
    }
    if (!good) {
        // A refused Take leaves the bytes with the caller.
        layer.owned = false;
        // Also drops the name, format and size set above, so a failed layer never describes pixels
        // it does not have.
        image_layer_fini(layer);
    }
    return good;
}

std::unique_ptr<Image> image_new(std::string_view name) {
    try {
        auto image = std::make_unique<Image>();
        image->name.assign(name);
        return image;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void image_free(Image* image) { delete image; }

Image_Layer* image_add_layer(Image& image, std::string_view name, Image_Format format, uint32_t width,
                             uint32_t height, std::span<uint8_t> data, Layer_Data_Mode mode, Byte_Release release) {
    if (name.empty()) return nullptr;
    for (const auto& l : image.layers)
        if (l->name == name) return nullptr;
    try {
        // Growing the list first matters for Take: if push_back threw after the init, the layer's
        // destructor would free bytes that the caller, seeing null, still considers its own.
        image.layers.reserve(image.layers.size() + 1);
        auto layer = std::make_unique<Image_Layer>();
        if (!image_layer_init(*layer, name, format, width, height, data, mode, release)) return nullptr;
        image.layers.push_back(std::move(layer));  // cannot throw after the reserve
        return image.layers.back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const std::string* image_layer_add_metadata(Image_Layer& layer, std::string_view key, std::string_view value) {
    // try_emplace leaves an existing value alone. The returned pointer survives later insertions,
    // since unordered_map does not move its elements when it rehashes. Running out of memory
    // throws here, so callers have to handle it.
    auto [it, inserted] = layer.metadata.try_emplace(std::string(key), value);
    return &it->second;
}

void image_free_untyped(Context&, void* data) { image_free(static_cast<Image*>(data)); }

// Builds the copy layer by layer through image_add_layer, so its rules apply: a layer left empty
// by a failed conversion has no name and makes the whole clone fail. On an early return the
// unique_ptr frees what was built so far.
void* image_clone_untyped(Context&, void* data, uint64_t flags) {
    const auto* source = static_cast<const Image*>(data);
    if (!source) return nullptr;
    std::unique_ptr<Image> clone = image_new(source->name);
    if (!clone) return nullptr;
    const Layer_Data_Mode mode = (flags & 1) ? Layer_Data_Mode::Borrow : Layer_Data_Mode::Copy;
    for (const auto& l : source->layers) {
        Image_Layer* copy = image_add_layer(*clone, l->name, l->format, l->width, l->height, l->data, mode);
        if (!copy) return nullptr;
        try {
            for (const auto& [k, v] : l->metadata) image_layer_add_metadata(*copy, k, v);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    // Ownership passes to the caller as an untyped pointer, which image_free_untyped takes back.
    return clone.release();
}

// ---------------------------------------------------------------- conversions

namespace {

// Rebuilds the layer on new bytes of `target`, keeping its name; frees the
// bytes when that fails. Taking bytes of the right size fails only when the
// name cannot be copied, and a layer that failed ends empty.
bool rebuild(Image_Layer& layer, Image_Format target, std::span<uint8_t> bytes) {
    // image_layer_init clears the layer first, hence the copy. Width and height are passed by
    // value and so survive the clearing.
    const std::string name = layer.name;
    if (!image_layer_init(layer, name, target, layer.width, layer.height, bytes, Layer_Data_Mode::Take)) {
        std::free(bytes.data());
        return false;
    }
    return true;
}

constexpr float unorm8_exponent = 0.41666666f;  // the f32 nearest to 1/2.4

// Negative values and NaN have no power; they encode as black rather than as
// white, which is what a stray negative radiance or a NaN should look like.
uint8_t encode_f32(float v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also takes
    // this exit.
    if (!(v > 0.0f)) return 0;
    const float p = powf(v, unorm8_exponent);
    // The fraction is dropped: 0.18 encodes to about 0.489, times 255 is 124.8, stored as 124.
    // Results of 1 and above, infinity included, give 255 without reaching the cast.
    return p < 1.0f ? static_cast<uint8_t>(p * 255.0f) : 255;
}

// Follows encode_f32 but rounds the exponent, the power and the product to half precision, so the
// two may differ by a code for the same value.
uint8_t encode_f16(uint16_t h) {
    static const float e16 = color_gradient::half_to_f32(color_gradient::f32_to_half(unorm8_exponent));  // 0.416748046875
    const float v = color_gradient::half_to_f32(h);
    if (!(v > 0.0f)) return 0;
    const float p = color_gradient::half_to_f32(color_gradient::f32_to_half(powf(v, e16)));
    const float q = color_gradient::half_to_f32(color_gradient::f32_to_half(p * 255.0f));
    // Tests p, not q, so an infinite q is never cast. The largest half below 1 gives 254.875,
    // hence 254; only p of at least 1 yields 255.
    return p < 1.0f ? static_cast<uint8_t>(q) : 255;
}

}  // namespace

bool image_layer_to_unorm8(Image_Layer& layer) {
    const Image_Format_Info& info = format_info(layer.format);
    // SRGB and SRGBA have this kind too, so they pass through with their metadata intact.
    if (info.kind == K::UNORM8) return true;
    if (info.kind != K::F16 && info.kind != K::F32) return false;
    Image_Format target;
    if (!format_of(K::UNORM8, info.channels, target)) return false;
    // One output byte per component, so this is also the size of the new buffer. `info` refers to
    // the static table, not to the layer, and stays valid through the rebuild.
    const uint64_t components = uint64_t(layer.width) * layer.height * uint64_t(info.channels);
    Pixel_Buffer out = allocate_pixels(components, false);  // every byte is written below
    if (!out.ok) return false;
    const uint8_t* src = layer.data.data();
    uint8_t* dst = out.bytes.data();
    if (info.kind == K::F32) {
        for (uint64_t i = 0; i < components; ++i) dst[i] = encode_f32(qse::load_le<float>(src + 4 * i));
    } else {
        for (uint64_t i = 0; i < components; ++i) dst[i] = encode_f16(qse::load_le<uint16_t>(src + 2 * i));
    }
    return rebuild(layer, target, out.bytes);
}

bool image_layer_half_to_single(Image_Layer& layer) {
    const Image_Format_Info& info = format_info(layer.format);
    // A layer that is already F32 is refused here, unlike in image_layer_to_unorm8, which accepts
    // its own target kind.
    if (info.kind != K::F16 || info.bits / 8 / info.channels != 2) return false;
    Image_Format target;
    if (!format_of(K::F32, info.channels, target)) return false;
    const uint64_t components = uint64_t(layer.width) * layer.height * uint64_t(info.channels);
    Pixel_Buffer out = allocate_pixels(components * 4, false);
    if (!out.ok) return false;
    for (uint64_t i = 0; i < components; ++i) {
        const float v = color_gradient::half_to_f32(qse::load_le<uint16_t>(layer.data.data() + 2 * i));
        qse::store_le<float>(out.bytes.data() + 4 * i, v);
    }
    return rebuild(layer, target, out.bytes);
}

bool image_layer_to_gpu(Image_Layer& layer) {
    const Image_Format_Info& info = format_info(layer.format);
    if (info.channels != 3) return true;
    // Preset because format_of never returns the SRGB formats: asked for four UNORM8 channels it
    // would give RGBA_UNORM8 and lose the encoding.
    Image_Format target = Image_Format::SRGBA;
    if (layer.format != Image_Format::SRGB && !format_of(info.kind, 4, target)) return false;
    const uint64_t texels = uint64_t(layer.width) * layer.height;
    // Bytes per component: RGB_F16 has 48 bits, so 48 / 8 / 3 = 2.
    const uint64_t component = static_cast<uint64_t>(info.bits / 8 / 3);
    Pixel_Buffer out = allocate_pixels(texels * component * 4, false);
    if (!out.ok) return false;
    // Holds the fourth component as little-endian bytes, of which the first `component` are
    // copied. 0x3C00 is 1.0 as a half.
    uint8_t fill[4] = {};
    switch (info.kind) {
        case K::UNORM8: fill[0] = 0xFF; break;
        case K::UNORM16: fill[0] = fill[1] = 0xFF; break;
        case K::F16: qse::store_le<uint16_t>(fill, 0x3C00); break;
        case K::F32: qse::store_le<float>(fill, 1.0f); break;
        default: break;  // the integer kinds fill with 0
    }
    const uint8_t* src = layer.data.data();
    uint8_t* dst = out.bytes.data();
    for (uint64_t t = 0; t < texels; ++t) {
        // Source texels are 3 components apart and destination texels 4: for RGB_F16, texel 5
        // moves from byte 30 to byte 40 and its fill lands at byte 46.
        std::memcpy(dst + t * 4 * component, src + t * 3 * component, 3 * component);
        std::memcpy(dst + t * 4 * component + 3 * component, fill, component);
    }
    return rebuild(layer, target, out.bytes);
}

bool image_to_gpu(Image& image) {
    // Stops at the first layer that fails; the layers before it stay converted.
    for (auto& layer : image.layers)
        if (!image_layer_to_gpu(*layer)) return false;
    return true;
}

// Takes 64-bit sides so that a size beyond 32 bits is still reported in full.
void refuse_picture_size(uint64_t width, uint64_t height) {
    reader_failed(Status::UNSUPPORTED,
                  fmt::format("the picture is too large: {} x {} pixels, past the largest side of {} pixels",
                              width, height, IMAGE_MAX_SIDE));
}

}  // namespace qam
