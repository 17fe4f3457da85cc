// OpenEXR reading and writing through the OpenEXR core library.

#include "qam/format_exr.hpp"

#include "qam/image.hpp"

#include <openexr.h>

#include <ImfFrameBuffer.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfRgbaFile.h>
#include <ImfTiledInputPart.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qam {
namespace {

// What the library's stream callbacks reach. It lives on the stack of the
// read or write, which outlives the library context; the library's destroy
// callback only records whether the context ended in failure.
struct Exr_Stream_Data {
    qio::Stream* stream = nullptr;
    int failed = 0;
    // The library may call the callbacks from several threads; a stream is
    // used by one thread at a time.
    std::mutex mutex;
    // The library's first complaint, which says why a read failed; it is
    // the reader's reason instead of a line of the library's own on
    // standard error.
    std::string error;
};

int64_t read_fn(exr_const_context_t, void* user, void* dst, uint64_t size, uint64_t offset,
                exr_stream_error_func_ptr_t) {
    auto& d = *static_cast<Exr_Stream_Data*>(user);
    if (size == 0) return 0;
    std::lock_guard lock(d.mutex);
    return static_cast<int64_t>(qio::stream_read_at(*d.stream, dst, size, offset));
}

int64_t write_fn(exr_const_context_t, void* user, const void* src, uint64_t size, uint64_t offset,
                 exr_stream_error_func_ptr_t) {
    auto& d = *static_cast<Exr_Stream_Data*>(user);
    if (size == 0) return 0;
    std::lock_guard lock(d.mutex);
    return static_cast<int64_t>(qio::stream_write_at(*d.stream, src, size, offset));
}

int64_t size_fn(exr_const_context_t, void* user) {
    auto& d = *static_cast<Exr_Stream_Data*>(user);
    std::lock_guard lock(d.mutex);
    if (!d.stream->ok) return -1;
    const std::optional<uint64_t> size = qio::stream_size(*d.stream);
    return size ? static_cast<int64_t>(*size) : -1;
}

void destroy_fn(exr_const_context_t, void* user, int failed) { static_cast<Exr_Stream_Data*>(user)->failed = failed; }

void error_fn(exr_const_context_t ctx, exr_result_t, const char* message) {
    void* user = nullptr;
    if (exr_get_user_data(ctx, &user) != EXR_ERR_SUCCESS || !user || !message) return;
    auto& d = *static_cast<Exr_Stream_Data*>(user);
    std::lock_guard lock(d.mutex);
    try {
        if (d.error.empty()) d.error = message;
    } catch (const std::bad_alloc&) {
    }
}

constexpr int MAX_IMAGE_SIZE = int(IMAGE_MAX_SIDE);

exr_context_initializer_t initializer(Exr_Stream_Data& data) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &data;
    init.read_fn = read_fn;
    init.size_fn = size_fn;
    init.write_fn = write_fn;
    init.destroy_fn = destroy_fn;
    init.error_handler_fn = error_fn;
    // No size limit in the library: the reader refuses a part past
    // MAX_IMAGE_SIZE itself, before anything is allocated for it, and says
    // the picture's size, which the library's refusal would hide.
    return init;
}

// Ends the library context however the read or write leaves.
struct Exr_Context {
    exr_context_t ctx = nullptr;
    ~Exr_Context() {
        if (ctx) exr_finish(&ctx);
    }
};

constexpr char LETTERS[4] = {'R', 'G', 'B', 'A'};
constexpr uint8_t MASK_R = 1, MASK_A = 8, MASK_Y = 16, MASK_RY = 32, MASK_BY = 64;

bool pixel_type_of(Image_Format f, exr_pixel_type_t& out) {
    switch (format_info(f).kind) {
        case Component_Kind::F16: out = EXR_PIXEL_HALF; return true;
        case Component_Kind::F32: out = EXR_PIXEL_FLOAT; return true;
        case Component_Kind::U32: out = EXR_PIXEL_UINT; return true;
        default: return false;
    }
}

Component_Kind kind_of(exr_pixel_type_t t) {
    return t == EXR_PIXEL_HALF ? Component_Kind::F16 : t == EXR_PIXEL_FLOAT ? Component_Kind::F32 : Component_Kind::U32;
}

// ---------------------------------------------------------------- reading

// How a group's channels make its layer: red, green, blue and alpha as
// they are; luminance (Y, and alpha) as grey, each of R, G and B the
// luminance; luminance with chroma (RY, BY at a lower resolution) turned
// into colour by OpenEXR's RGBA interface, as it shows such a file.
enum class Group_Kind : uint8_t { Colour, Luminance, Chroma };

// One channel group of one part.
struct Group {
    std::string prefix;
    int part = 0;
    exr_pixel_type_t pixel_type = EXR_PIXEL_HALF;
    exr_attr_box2i_t window{};   // the data window: where the file's pixels lie
    exr_attr_box2i_t display{};  // the display window: the picture's frame
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t mask = 0;
    int channel[5] = {-1, -1, -1, -1, -1};  // chlist index of R, G, B, A, Y
    Group_Kind kind = Group_Kind::Colour;
    Image_Layer* layer = nullptr;
};

// The chlist index of each position of the layer, or -1. A luminance
// group's Y goes to red (copied to green and blue once decoded), its alpha
// to alpha.
void positions_of(const Group& g, int out[4]) {
    const int c = static_cast<int>(format_info(g.layer->format).channels);
    for (int p = 0; p < 4; ++p) out[p] = p < c ? g.channel[p] : -1;
    if (g.kind == Group_Kind::Luminance) {
        out[0] = g.channel[4];
        out[1] = out[2] = -1;
    }
}

// Whether position `p` of the group's layer is filled by a channel of the
// file: green and blue of a luminance layer are copies of red.
bool decoded_position(const Group& g, int64_t p) { return g.kind != Group_Kind::Luminance || p == 0 || p == 3; }

// Green and blue of a decoded luminance layer: its red.
void spread_luminance(const Group& g) {
    if (g.kind != Group_Kind::Luminance) return;
    Image_Layer& l = *g.layer;
    const uint64_t c = uint64_t(format_info(l.format).channels);
    const uint64_t b = uint64_t(format_info(l.format).bits) / c / 8;
    const uint64_t texels = uint64_t(l.width) * l.height;
    uint8_t* d = l.data.data();
    for (uint64_t t = 0; t < texels; ++t, d += c * b) {
        std::memcpy(d + b, d, b);
        std::memcpy(d + 2 * b, d, b);
    }
}

// Points the decoder's channels of this group at the layer, with the chunk's
// first texel at (x, y) of the layer; every other channel is skipped. False
// when a channel is missing or the chunk does not lie inside the layer.
bool wire_decoding(exr_decode_pipeline_t& dec, const Group& g, int64_t x, int64_t y) {
    const Image_Layer& l = *g.layer;
    const int64_t c = format_info(l.format).channels;
    const int64_t b = format_info(l.format).bits / c / 8;
    for (int16_t i = 0; i < dec.channel_count; ++i) dec.channels[i].decode_to_ptr = nullptr;
    int chans[4];
    positions_of(g, chans);
    for (int64_t p = c - 1; p >= 0; --p) {
        if (!decoded_position(g, p)) continue;
        const int index = chans[p];
        if (index < 0 || index >= dec.channel_count) return false;
        exr_coding_channel_info_t& ch = dec.channels[index];
        if (ch.width < 0 || ch.height < 0 || x < 0 || y < 0 || x + ch.width > int64_t(l.width) ||
            y + ch.height > int64_t(l.height))
            return false;
        ch.decode_to_ptr = l.data.data() + ((y * int64_t(l.width) + x) * c + p) * b;
        ch.user_pixel_stride = static_cast<int32_t>(c * b);
        ch.user_line_stride = static_cast<int32_t>(int64_t(l.width) * c * b);
        // A channel of another type than the group's first is converted by
        // the library's unpacker into the layer's type.
        ch.user_bytes_per_element = static_cast<int16_t>(b);
        ch.user_data_type = static_cast<uint16_t>(g.pixel_type);
    }
    return true;
}

// Decodes the chunks of one group's part into its layer.
bool decode_group(exr_context_t ctx, const Group& g) {
    exr_storage_t storage;
    if (exr_get_storage(ctx, g.part, &storage) != EXR_ERR_SUCCESS) return false;
    exr_decode_pipeline_t dec = EXR_DECODE_PIPELINE_INITIALIZER;
    bool started = false;
    bool ok = true;
    // One chunk: its info, then the decoder (set up on the first chunk, whose
    // wiring picks the unpacking routine), then the run.
    auto run_chunk = [&](exr_chunk_info_t& info, int64_t x, int64_t y) {
        if (!started) {
            if (exr_decoding_initialize(ctx, g.part, &info, &dec) != EXR_ERR_SUCCESS) return false;
            started = true;
            if (!wire_decoding(dec, g, x, y)) return false;
            if (exr_decoding_choose_default_routines(ctx, g.part, &dec) != EXR_ERR_SUCCESS) return false;
        } else {
            if (exr_decoding_update(ctx, g.part, &info, &dec) != EXR_ERR_SUCCESS) return false;
            if (!wire_decoding(dec, g, x, y)) return false;
        }
        return exr_decoding_run(ctx, g.part, &dec) == EXR_ERR_SUCCESS;
    };
    if (storage == EXR_STORAGE_SCANLINE) {
        int32_t lines = 0;
        if (exr_get_scanlines_per_chunk(ctx, g.part, &lines) != EXR_ERR_SUCCESS || lines < 1) return false;
        // Chunks start at the data window's first row, which need not be 0.
        for (int64_t row = g.window.min.y; ok && row <= g.window.max.y; row += lines) {
            exr_chunk_info_t info;
            ok = exr_read_scanline_chunk_info(ctx, g.part, static_cast<int>(row), &info) == EXR_ERR_SUCCESS &&
                 run_chunk(info, 0, int64_t(info.start_y) - g.window.min.y);
        }
    } else if (storage == EXR_STORAGE_TILED) {
        // The full-resolution level only.
        int32_t tile_w = 0, tile_h = 0, level_w = 0, level_h = 0;
        if (exr_get_tile_sizes(ctx, g.part, 0, 0, &tile_w, &tile_h) != EXR_ERR_SUCCESS ||
            exr_get_level_sizes(ctx, g.part, 0, 0, &level_w, &level_h) != EXR_ERR_SUCCESS || tile_w < 1 ||
            tile_h < 1 || level_w != int32_t(g.width) || level_h != int32_t(g.height))
            return false;
        const int tiles_x = (level_w + tile_w - 1) / tile_w, tiles_y = (level_h + tile_h - 1) / tile_h;
        for (int ty = 0; ok && ty < tiles_y; ++ty) {
            for (int tx = 0; ok && tx < tiles_x; ++tx) {
                exr_chunk_info_t info;
                ok = exr_read_tile_chunk_info(ctx, g.part, tx, ty, 0, 0, &info) == EXR_ERR_SUCCESS &&
                     run_chunk(info, int64_t(tx) * tile_w, int64_t(ty) * tile_h);
            }
        }
    } else {
        ok = false;  // deep data has no place in a layer
    }
    if (started) exr_decoding_destroy(ctx, &dec);
    return ok;
}

// Whether the core library cannot decode the part right: this version has
// no DWA decoder, and its B44 decoder mangles channels that are not half
// floats and the edge tiles of tiled parts.
bool needs_full_library(exr_context_t ctx, int part) {
    exr_compression_t compression;
    if (exr_get_compression(ctx, part, &compression) != EXR_ERR_SUCCESS) return false;
    return compression == EXR_COMPRESSION_DWAA || compression == EXR_COMPRESSION_DWAB ||
           compression == EXR_COMPRESSION_B44 || compression == EXR_COMPRESSION_B44A;
}

// OpenEXR's C++ library reading from a qio stream by position.
class Qio_Input final : public Imf::IStream {
public:
    Qio_Input(qio::Stream& s, uint64_t size) : Imf::IStream(s.path.c_str()), stream_(s), size_(size) {}
    bool read(char c[], int n) override {
        if (n < 0 || pos_ + uint64_t(n) > size_) throw std::runtime_error("unexpected end of file");
        for (uint64_t done = 0; done < uint64_t(n);) {
            const uint64_t got = read_bulk_at(stream_, c + done, uint64_t(n) - done, pos_ + done);
            if (got == 0) throw std::runtime_error("read failed");
            done += got;
        }
        pos_ += uint64_t(n);
        return pos_ < size_;
    }
    uint64_t tellg() override { return pos_; }
    void seekg(uint64_t pos) override { pos_ = pos; }

private:
    qio::Stream& stream_;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

// Decodes a group with OpenEXR's C++ library, for the parts the core
// library cannot decode. Its frame buffer converts every channel to the
// layer's type.
bool decode_group_full(exr_context_t ctx, qio::Stream& s, const Group& g) {
    const exr_attr_chlist_t* list = nullptr;
    const std::optional<uint64_t> size = qio::stream_size(s);
    if (!size || exr_get_channels(ctx, g.part, &list) != EXR_ERR_SUCCESS || !list) return false;
    exr_storage_t storage;
    if (exr_get_storage(ctx, g.part, &storage) != EXR_ERR_SUCCESS) return false;
    const Image_Layer& l = *g.layer;
    const int64_t c = format_info(l.format).channels;
    const int64_t b = format_info(l.format).bits / c / 8;
    const Imf::PixelType type = g.pixel_type == EXR_PIXEL_HALF    ? Imf::HALF
                                : g.pixel_type == EXR_PIXEL_FLOAT ? Imf::FLOAT
                                                                  : Imf::UINT;
    int chans[4];
    positions_of(g, chans);
    try {
        Qio_Input in(s, *size);
        Imf::MultiPartInputFile file(in);
        Imf::FrameBuffer fb;
        for (int64_t p = 0; p < c; ++p) {
            if (!decoded_position(g, p)) continue;
            if (chans[p] < 0 || chans[p] >= list->num_channels) return false;
            // The slice's origin is texel (0, 0) of the file's coordinates,
            // which may lie outside the layer: computed as an address.
            const uintptr_t first = reinterpret_cast<uintptr_t>(l.data.data()) + uintptr_t(p * b);
            const intptr_t origin = (intptr_t(g.window.min.y) * intptr_t(l.width) + g.window.min.x) * intptr_t(c * b);
            fb.insert(list->entries[chans[p]].name.str,
                      Imf::Slice(type, reinterpret_cast<char*>(first - uintptr_t(origin)), size_t(c * b),
                                 size_t(int64_t(l.width) * c * b)));
        }
        if (storage == EXR_STORAGE_SCANLINE) {
            Imf::InputPart part(file, g.part);
            part.setFrameBuffer(fb);
            part.readPixels(g.window.min.y, g.window.max.y);
        } else if (storage == EXR_STORAGE_TILED) {
            Imf::TiledInputPart part(file, g.part);
            part.setFrameBuffer(fb);
            part.readTiles(0, part.numXTiles(0) - 1, 0, part.numYTiles(0) - 1, 0);
        } else {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Decodes a luminance-chroma group with OpenEXR's RGBA interface, which
// reconstructs the chroma at full resolution and turns it into red, green
// and blue by the file's chromaticities: the colours OpenEXR shows. The
// layer is RGBA_F16, the interface's own texel. The interface reads a
// file's first part only.
bool decode_group_rgba(qio::Stream& s, const Group& g) {
    const std::optional<uint64_t> size = qio::stream_size(s);
    if (!size || g.part != 0) return false;
    const Image_Layer& l = *g.layer;
    static_assert(sizeof(Imf::Rgba) == 8);
    try {
        Qio_Input in(s, *size);
        Imf::RgbaInputFile file(in, g.prefix == "main" ? std::string() : g.prefix, 0);
        const Imath::Box2i& w = file.dataWindow();
        if (w.min.x != g.window.min.x || w.min.y != g.window.min.y || w.max.x != g.window.max.x ||
            w.max.y != g.window.max.y)
            return false;
        // Texel (0, 0) of the file's coordinates, which may lie outside the
        // layer: computed as an address.
        const uintptr_t first = reinterpret_cast<uintptr_t>(l.data.data());
        const intptr_t origin = (intptr_t(w.min.y) * intptr_t(l.width) + w.min.x) * intptr_t(sizeof(Imf::Rgba));
        file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(first - uintptr_t(origin)), 1, l.width);
        file.readPixels(w.min.y, w.max.y);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The most bytes of pixels one byte of a part's chunks can stand for, by
// the part's compression. Chunks that would not shrink are stored as they
// are, so none stands for less than itself.
uint64_t max_expansion(exr_compression_t compression) {
    switch (compression) {
        case EXR_COMPRESSION_NONE: return 1;
        case EXR_COMPRESSION_RLE: return 64;  // a run of 128 bytes in 2
        case EXR_COMPRESSION_ZIPS:
        case EXR_COMPRESSION_ZIP: return 1032;  // deflate's limit
        case EXR_COMPRESSION_PIZ: return 512;   // Huffman runs: 256 values in 10 bits at best
        case EXR_COMPRESSION_PXR24: return 1376;  // 24 of every 32 bits, then deflate
        case EXR_COMPRESSION_B44:
        case EXR_COMPRESSION_B44A: return 16;  // a 32-byte block in 14 bytes, or 3 when flat
        default: return 65536;  // DWA: runs of empty blocks cost a few bits each
    }
}

uint8_t letter_bit(std::string_view suffix, int& position) {
    if (suffix.size() != 1) return 0;
    switch (suffix[0]) {
        case 'R': position = 0; return 1;
        case 'G': position = 1; return 2;
        case 'B': position = 2; return 4;
        case 'A': position = 3; return 8;
        case 'Y': position = 4; return MASK_Y;
        default: return 0;
    }
}

// The chroma channels of a luminance-chroma group, which OpenEXR stores at a
// lower resolution than the luminance.
uint8_t chroma_bit(std::string_view suffix) { return suffix == "RY" ? MASK_RY : suffix == "BY" ? MASK_BY : 0; }

// How a group's letters make a layer: its kind and channel count, or 0
// channels when they make none. Red makes a colour layer of its letters (R,
// RG, RGB, RGBA), whatever else the group holds; without it, luminance
// makes a grey one (RGB, or RGBA with alpha), with chroma a colour one.
int64_t channels_of_group(Group& g) {
    if (g.mask & MASK_R) {
        g.kind = Group_Kind::Colour;
        switch (g.mask & 15) {
            case 1: return 1;
            case 1 | 2: return 2;
            case 1 | 2 | 4: return 3;
            case 1 | 2 | 4 | 8: return 4;
            default: return 0;
        }
    }
    if (!(g.mask & MASK_Y) || (g.mask & 6)) return 0;
    g.kind = (g.mask & (MASK_RY | MASK_BY)) ? Group_Kind::Chroma : Group_Kind::Luminance;
    return g.kind == Group_Kind::Luminance && !(g.mask & MASK_A) ? 3 : 4;
}

// The side of a window along one axis, in 64 bits: a window's corners may
// lie anywhere in 32 bits.
int64_t side(int32_t min, int32_t max) { return int64_t(max) - int64_t(min) + 1; }

// Whether a part's display window can frame a picture: not empty, no side
// past the largest picture, every corner placeable. False with the reason.
bool display_window_usable(const exr_attr_box2i_t& d) {
    const int64_t w = side(d.min.x, d.max.x), h = side(d.min.y, d.max.y);
    if (w < 1 || h < 1) {
        reader_failed(Status::MALFORMED, fmt::format("its display window ({}, {}) - ({}, {}) is empty", d.min.x,
                                                     d.min.y, d.max.x, d.max.y));
        return false;
    }
    if (w > MAX_IMAGE_SIZE || h > MAX_IMAGE_SIZE) {
        refuse_picture_size(uint64_t(w), uint64_t(h));
        return false;
    }
    return true;
}

// A picture is its display window: a layer of that size holding the data
// window's pixels where the two meet, empty (zero) elsewhere, so data past
// the frame is cropped and a frame wider than the data keeps its place.
// The group's layer, decoded at the data window's size, is replaced.
bool place_in_display_window(Group& g) {
    const exr_attr_box2i_t& d = g.display;
    const exr_attr_box2i_t& w = g.window;
    if (d.min.x == w.min.x && d.min.y == w.min.y && d.max.x == w.max.x && d.max.y == w.max.y) return true;
    Image_Layer& l = *g.layer;
    const uint32_t dw = uint32_t(side(d.min.x, d.max.x)), dh = uint32_t(side(d.min.y, d.max.y));
    const uint64_t texel = format_info(l.format).bits / 8;
    const Pixel_Buffer placed = allocate_pixels(layer_byte_count(l.format, dw, dh));
    if (!placed.ok) return false;
    // Where the data and the frame meet, in the file's coordinates.
    const int64_t x0 = std::max<int64_t>(w.min.x, d.min.x), x1 = std::min<int64_t>(w.max.x, d.max.x);
    const int64_t y0 = std::max<int64_t>(w.min.y, d.min.y), y1 = std::min<int64_t>(w.max.y, d.max.y);
    for (int64_t y = y0; x0 <= x1 && y <= y1; ++y) {
        const uint64_t from = (uint64_t(y - w.min.y) * l.width + uint64_t(x0 - w.min.x)) * texel;
        const uint64_t to = (uint64_t(y - d.min.y) * dw + uint64_t(x0 - d.min.x)) * texel;
        std::memcpy(placed.bytes.data() + to, l.data.data() + from, uint64_t(x1 - x0 + 1) * texel);
    }
    const std::string name = l.name;
    if (image_layer_init(l, name, l.format, dw, dh, placed.bytes, Layer_Data_Mode::Take)) return true;
    std::free(placed.bytes.data());
    return false;
}

// What a file holds besides the groups that make layers, for the words
// that refuse one without a picture: its deep parts (storage named) and
// the names of its channels.
struct File_Contents {
    std::vector<std::string> deep;
    std::vector<std::string> channels;
};

// Collects the channel groups of every part that is not deep; false when
// the file's structure cannot be read.
bool collect_groups(exr_context_t ctx, std::vector<Group>& groups, int& parts, File_Contents& contents) {
    if (exr_get_count(ctx, &parts) != EXR_ERR_SUCCESS || parts < 1) return false;
    for (int part = 0; part < parts; ++part) {
        // Deep pixels (any number of samples at their depths) make no
        // picture of one value per texel.
        exr_storage_t storage = EXR_STORAGE_SCANLINE;
        if (exr_get_storage(ctx, part, &storage) != EXR_ERR_SUCCESS) return false;
        if (storage == EXR_STORAGE_DEEP_SCANLINE || storage == EXR_STORAGE_DEEP_TILED) {
            contents.deep.push_back(storage == EXR_STORAGE_DEEP_SCANLINE ? "deep scanline" : "deep tiled");
            continue;
        }
        const exr_attr_chlist_t* list = nullptr;
        if (exr_get_channels(ctx, part, &list) != EXR_ERR_SUCCESS || !list) return false;
        const size_t first = groups.size();
        for (int i = 0; i < list->num_channels; ++i) {
            const exr_attr_chlist_entry_t& e = list->entries[i];
            const std::string_view name(e.name.str ? e.name.str : "", e.name.str ? size_t(e.name.length) : 0);
            const size_t dot = name.rfind('.');
            const std::string_view prefix = dot == std::string_view::npos ? "main" : name.substr(0, dot);
            const std::string_view suffix = dot == std::string_view::npos ? name : name.substr(dot + 1);
            if (contents.channels.size() < 9) contents.channels.emplace_back(name);
            Group* g = nullptr;
            for (size_t k = first; k < groups.size(); ++k)
                if (groups[k].prefix == prefix) g = &groups[k];
            if (!g) {
                Group n;
                n.prefix = prefix;
                n.part = part;
                n.pixel_type = e.pixel_type;
                if (exr_get_data_window(ctx, part, &n.window) != EXR_ERR_SUCCESS ||
                    exr_get_display_window(ctx, part, &n.display) != EXR_ERR_SUCCESS)
                    return false;
                const int64_t w = int64_t(n.window.max.x) - n.window.min.x + 1;
                const int64_t h = int64_t(n.window.max.y) - n.window.min.y + 1;
                if (w < 1 || h < 1) return false;
                if (w > MAX_IMAGE_SIZE || h > MAX_IMAGE_SIZE) {
                    refuse_picture_size(uint64_t(w), uint64_t(h));
                    return false;
                }
                if (!display_window_usable(n.display)) return false;
                n.width = static_cast<uint32_t>(w);
                n.height = static_cast<uint32_t>(h);
                groups.push_back(std::move(n));
                g = &groups.back();
            }
            if (e.pixel_type < EXR_PIXEL_UINT || e.pixel_type >= EXR_PIXEL_LAST_TYPE) return false;
            // Chroma is subsampled by design: the RGBA interface that
            // reads it brings it to the luminance's resolution.
            if (const uint8_t chroma = chroma_bit(suffix)) {
                g->mask |= chroma;
                continue;
            }
            int position = -1;
            const uint8_t bit = letter_bit(suffix, position);
            // Other subsampled channels do not fit a layer's texel grid.
            if (!bit || e.x_sampling != 1 || e.y_sampling != 1) continue;
            g->mask |= bit;
            g->channel[position] = i;
        }
    }
    return true;
}

// The layer name of a group: its prefix in a one-part file; in a file of
// several parts the part's name, followed by "." and the prefix for
// prefixed channels, so that parts of plain channels do not all read as
// "main".
std::string layer_name(exr_context_t ctx, const Group& g, int parts) {
    if (parts == 1) return g.prefix;
    const char* part_name = nullptr;
    std::string base;
    if (exr_get_name(ctx, g.part, &part_name) == EXR_ERR_SUCCESS && part_name && *part_name)
        base = part_name;
    else
        base = "part" + std::to_string(g.part);
    return g.prefix == "main" ? base : base + "." + g.prefix;
}

}  // namespace

namespace {

// A sound file without a group that makes a picture is refused as what it
// holds: deep pixels, or channels of other names (or letters that make no
// picture), never as damage.
void refuse_without_picture(const File_Contents& contents, const std::vector<Group>& groups) {
    if (!contents.deep.empty() && groups.empty()) {
        reader_failed(Status::UNSUPPORTED,
                      fmt::format("it holds deep pixels (a {} part{}), which make no picture to show",
                                  contents.deep.front(),
                                  contents.deep.size() == 1 ? "" : fmt::format(" and {} more", contents.deep.size() - 1)));
        return;
    }
    for (const Group& g : groups)
        if (g.kind == Group_Kind::Chroma && g.part != 0 && (g.mask & MASK_Y)) {
            reader_failed(Status::UNSUPPORTED,
                          fmt::format("its luminance and chroma (Y, RY, BY) lie in part {}, and OpenEXR's RGBA "
                                      "interface reads them from a file's first part only",
                                      g.part + 1));
            return;
        }
    std::string names;
    for (size_t i = 0; i < contents.channels.size() && i < 8; ++i)
        names += (i > 0 ? ", " : "") + contents.channels[i];
    if (contents.channels.size() > 8) names += ", ...";
    reader_failed(Status::UNSUPPORTED,
                  fmt::format("its channels ({}) make no picture: one takes R, RG, RGB or RGBA, or luminance (Y, "
                              "with alpha or chroma)",
                              names));
}

void* read_exr(Context& ctx, qio::Stream& s, uint64_t flags, Exr_Stream_Data& data) {
    const exr_context_initializer_t init = initializer(data);
    Exr_Context exr;
    if (exr_start_read(&exr.ctx, s.path.c_str(), &init) != EXR_ERR_SUCCESS) {
        exr.ctx = nullptr;
        return nullptr;
    }
    std::vector<Group> groups;
    int parts = 0;
    File_Contents contents;
    if (!collect_groups(exr.ctx, groups, parts, contents)) return nullptr;

    std::unique_ptr<Image> image = image_new("");
    if (!image) return nullptr;
    struct Usable {
        Group* group;
        Image_Format format;
    };
    std::vector<Usable> usable;
    const std::optional<uint64_t> file_size = qio::stream_size(s);
    if (!file_size) return nullptr;
    // The layers must fit what the file can hold at its compression's best
    // ratio (twice that: a half channel may land in a float layer) before
    // anything is allocated for them.
    uint64_t needed = 0;
    for (Group& g : groups) {
        Image_Format format;
        const int64_t channels = channels_of_group(g);
        if (channels == 0) continue;
        if (g.kind == Group_Kind::Chroma) {
            if (g.part != 0) continue;  // the RGBA interface reads the first part only
            format = Image_Format::RGBA_F16;
        } else if (!format_of(kind_of(g.pixel_type), channels, format)) {
            continue;
        }
        exr_compression_t compression = EXR_COMPRESSION_LAST_TYPE;
        exr_get_compression(exr.ctx, g.part, &compression);
        const uint64_t per_file_byte = 2 * max_expansion(compression);
        needed += (layer_byte_count(format, g.width, g.height) + per_file_byte - 1) / per_file_byte;
        if (needed > *file_size) return nullptr;
        usable.push_back({&g, format});
    }
    if (usable.empty()) {
        refuse_without_picture(contents, groups);
        return nullptr;
    }
    // Each layer is allocated only when its turn to be decoded comes, so a
    // file that fails early costs no more than its first layers.
    for (const Usable& u : usable) {
        Group& g = *u.group;
        g.layer = image_add_layer(*image, layer_name(exr.ctx, g, parts), u.format, g.width, g.height, {},
                                  Layer_Data_Mode::Copy);
        if (!g.layer) return nullptr;  // a repeated name or no memory
        const bool decoded = g.kind == Group_Kind::Chroma              ? decode_group_rgba(s, g)
                             : needs_full_library(exr.ctx, g.part) ? decode_group_full(exr.ctx, s, g)
                                                                   : decode_group(exr.ctx, g);
        if (!decoded) return nullptr;
        spread_luminance(g);
        if (!place_in_display_window(g)) return nullptr;
    }
    if ((flags & IMAGE_TO_GPU) && !image_to_gpu(*image)) return nullptr;
    if ((flags & IMAGE_OPTIMIZE_HDRI) && !image_optimize_hdri(*image, *ctx.qts_ctx)) return nullptr;
    // Pixels that are not square are a layer's to say (after the
    // conversions above, which start the layers' metadata anew).
    for (size_t i = 0; i < usable.size() && i < image->layers.size(); ++i) {
        float ratio = 1;
        if (exr_get_pixel_aspect_ratio(exr.ctx, usable[i].group->part, &ratio) == EXR_ERR_SUCCESS &&
            std::isfinite(ratio) && ratio > 0 && ratio != 1)
            image_layer_add_metadata(*image->layers[i], PIXEL_ASPECT_RATIO, fmt::format("{}", ratio));
    }
    return image.release();
}

}  // namespace

void* image_read_exr(Context& ctx, qio::Stream& s, uint64_t flags) {
    Exr_Stream_Data data;
    data.stream = &s;
    void* image = read_exr(ctx, s, flags, data);
    // The library says what it found wrong (a window it cannot place, a
    // chunk past the file's end); a reason of the reader's own stands.
    if (!image && !data.error.empty()) {
        // It begins a sentence of its own: "Invalid display window ...".
        if (data.error.size() > 1 && data.error[0] >= 'A' && data.error[0] <= 'Z' && data.error[1] >= 'a' &&
            data.error[1] <= 'z')
            data.error[0] = char(data.error[0] - 'A' + 'a');
        reader_failed(Status::MALFORMED, data.error);
    }
    return image;
}

// ---------------------------------------------------------------- writing

namespace {

struct Part_Item {
    Image_Layer* layer = nullptr;
    int part = 0;
};

// The channel name of a layer's letter.
std::string channel_name(const Image_Layer& layer, char letter, bool multi_part) {
    if (multi_part || layer.name == "main") return std::string(1, letter);
    return layer.name + "." + letter;
}

// Points the encoder's channels of this layer at its rows from `y` on.
bool wire_encoding(exr_encode_pipeline_t& enc, const Image_Layer& l, int64_t y, bool multi_part) {
    const int64_t c = format_info(l.format).channels;
    const int64_t b = format_info(l.format).bits / c / 8;
    for (int64_t p = c - 1; p >= 0; --p) {
        const std::string name = channel_name(l, LETTERS[p], multi_part);
        exr_coding_channel_info_t* ch = nullptr;
        for (int16_t i = 0; i < enc.channel_count; ++i)
            if (enc.channels[i].channel_name && name == enc.channels[i].channel_name) ch = &enc.channels[i];
        if (!ch || ch->width != int32_t(l.width) || y + ch->height > int64_t(l.height)) return false;
        ch->encode_from_ptr = l.data.data() + ((y * int64_t(l.width)) * c + p) * b;
        ch->user_pixel_stride = static_cast<int32_t>(c * b);
        ch->user_line_stride = static_cast<int32_t>(int64_t(l.width) * c * b);
        ch->user_bytes_per_element = static_cast<int16_t>(b);
    }
    return true;
}

bool encode_part(exr_context_t ctx, const Part_Item& item, const Image& image, bool multi_part) {
    int32_t lines = 0;
    if (exr_get_scanlines_per_chunk(ctx, item.part, &lines) != EXR_ERR_SUCCESS || lines < 1) return false;
    exr_encode_pipeline_t enc{};
    bool started = false;
    bool ok = true;
    for (int64_t row = 0; ok && row < int64_t(item.layer->height); row += lines) {
        exr_chunk_info_t info;
        ok = exr_write_scanline_chunk_info(ctx, item.part, static_cast<int>(row), &info) == EXR_ERR_SUCCESS;
        if (!ok) break;
        if (!started) {
            ok = exr_encoding_initialize(ctx, item.part, &info, &enc) == EXR_ERR_SUCCESS;
            if (!ok) break;
            started = true;
        } else {
            ok = exr_encoding_update(ctx, item.part, &info, &enc) == EXR_ERR_SUCCESS;
        }
        if (multi_part) {
            ok = ok && wire_encoding(enc, *item.layer, row, true);
        } else {
            for (const auto& l : image.layers) ok = ok && wire_encoding(enc, *l, row, false);
        }
        if (ok && row == 0) ok = exr_encoding_choose_default_routines(ctx, item.part, &enc) == EXR_ERR_SUCCESS;
        ok = ok && exr_encoding_run(ctx, item.part, &enc) == EXR_ERR_SUCCESS;
    }
    if (started) exr_encoding_destroy(ctx, &enc);
    return ok;
}

}  // namespace

bool image_write_exr(Context&, qio::Stream& dst, void* data, uint64_t flags) {
    const auto* image = static_cast<const Image*>(data);
    if (!image || !dst.ok) return false;
    const bool multi_part = (flags & EXR_MULTI_PART) != 0;
    // Every layer must be one the file can hold, and in one part every layer
    // must have the part's size: a smaller one would be read past its end.
    for (const auto& l : image->layers) {
        exr_pixel_type_t t;
        if (!valid_format(l->format) || !pixel_type_of(l->format, t) || l->width < 1 || l->height < 1 ||
            l->width > uint32_t(MAX_IMAGE_SIZE) || l->height > uint32_t(MAX_IMAGE_SIZE))
            return false;
        if (!multi_part && (l->width != image->layers[0]->width || l->height != image->layers[0]->height))
            return false;
    }

    Exr_Stream_Data stream_data;
    stream_data.stream = &dst;
    const exr_context_initializer_t init = initializer(stream_data);
    Exr_Context exr;
    if (exr_start_write(&exr.ctx, dst.path.c_str(), EXR_WRITE_FILE_DIRECTLY, &init) != EXR_ERR_SUCCESS) {
        exr.ctx = nullptr;
        return false;
    }
    if (exr_set_longname_support(exr.ctx, 1) != EXR_ERR_SUCCESS) return false;

    std::vector<Part_Item> items;
    for (const auto& l : image->layers) {
        if (multi_part || items.empty()) {
            int part = 0;
            if (exr_add_part(exr.ctx, multi_part ? l->name.c_str() : "Pyrelith", EXR_STORAGE_SCANLINE, &part) !=
                    EXR_ERR_SUCCESS ||
                exr_initialize_required_attr_simple(exr.ctx, part, int32_t(l->width), int32_t(l->height),
                                                    EXR_COMPRESSION_PIZ) != EXR_ERR_SUCCESS)
                return false;
            items.push_back({l.get(), part});
        }
        exr_pixel_type_t type = EXR_PIXEL_HALF;
        pixel_type_of(l->format, type);
        const int64_t c = format_info(l->format).channels;
        for (int64_t p = c - 1; p >= 0; --p) {
            if (exr_add_channel(exr.ctx, items.back().part, channel_name(*l, LETTERS[p], multi_part).c_str(), type,
                                EXR_PERCEPTUALLY_LOGARITHMIC, 1, 1) != EXR_ERR_SUCCESS)
                return false;
        }
    }
    if (multi_part) {
        // Parts of one file must share their display window (OpenEXR's own
        // readers refuse the file otherwise): the box that holds every layer.
        // Each part's data window stays its layer's size.
        exr_attr_box2i_t display{};
        for (const Part_Item& item : items) {
            display.max.x = std::max(display.max.x, int32_t(item.layer->width) - 1);
            display.max.y = std::max(display.max.y, int32_t(item.layer->height) - 1);
        }
        for (const Part_Item& item : items)
            if (exr_set_display_window(exr.ctx, item.part, &display) != EXR_ERR_SUCCESS) return false;
    }
    if (exr_write_header(exr.ctx) != EXR_ERR_SUCCESS) return false;
    for (const Part_Item& item : items)
        if (!encode_part(exr.ctx, item, *image, multi_part)) return false;
    const exr_result_t finished = exr_finish(&exr.ctx);
    exr.ctx = nullptr;
    return finished == EXR_ERR_SUCCESS && stream_data.failed == 0 && dst.ok;
}

}  // namespace qam
