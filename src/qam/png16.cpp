// 16-bit PNG without compression: the image data is a zlib stream of stored
// deflate blocks, every row filtered with type 0. The file is produced in
// one pass through a small fixed buffer; the CRC-32 of each chunk and the
// Adler-32 of the zlib data are kept running (zlib's own routines).
//
// A row that does not fit one stored block (65,535 bytes) spans several, and
// the zlib data is cut into IDAT chunks of at most `idat_limit` bytes, so
// any width and height a PNG allows can be written.

#include "qam/image.hpp"
#include "qam/image_stb.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qam {
namespace {

constexpr uint64_t stored_block_limit = 65535;
constexpr uint64_t idat_limit = uint64_t(1) << 20;  // bytes per IDAT chunk
constexpr uint32_t png_dimension_limit = 0x7FFFFFFFu;

class Png16_Writer {
public:
    explicit Png16_Writer(qio::Stream& s) : stream_(s) {}

    // Raw bytes outside any chunk (the signature).
    void raw(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) put(p[i]);
    }

    void chunk_begin(const char type[4], uint32_t length) {
        be32(length);
        crc_ = crc32(0, nullptr, 0);
        chunk_bytes(reinterpret_cast<const uint8_t*>(type), 4);
    }
    // Chunk data: into the CRC.
    void chunk_bytes(const uint8_t* p, size_t n) {
        crc_ = crc32(crc_, p, static_cast<uInt>(n));
        for (size_t i = 0; i < n; ++i) put(p[i]);
    }
    void chunk_end() { be32(crc_); }

    // IDAT payload bytes, cut into chunks of at most idat_limit bytes.
    void idat_begin(uint64_t total) {
        idat_left_ = total;
        idat_room_ = 0;
    }
    void idat(const uint8_t* p, size_t n) {
        while (n > 0) {
            if (idat_room_ == 0) {
                if (idat_open_) chunk_end();
                idat_room_ = std::min(idat_left_, idat_limit);
                chunk_begin("IDAT", static_cast<uint32_t>(idat_room_));
                idat_open_ = true;
            }
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n, idat_room_));
            chunk_bytes(p, k);
            idat_room_ -= k;
            idat_left_ -= k;
            p += k;
            n -= k;
        }
    }
    // Uncompressed image bytes: also into the Adler-32.
    void image_bytes(const uint8_t* p, size_t n) {
        adler_ = adler32(adler_, p, static_cast<uInt>(n));
        idat(p, n);
    }
    void idat_end() {
        if (idat_open_) chunk_end();
        idat_open_ = false;
    }
    uint32_t adler() const { return static_cast<uint32_t>(adler_); }

    void be32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        raw(b, 4);
    }
    bool flush() {
        if (fill_ > 0 && ok_) ok_ = qio::stream_write(stream_, buffer_, fill_);
        fill_ = 0;
        return ok_;
    }
    bool ok() const { return ok_; }

private:
    void put(uint8_t b) {
        buffer_[fill_++] = b;
        if (fill_ == sizeof buffer_) flush();
    }

    qio::Stream& stream_;
    uLong crc_ = 0;
    uLong adler_ = adler32(0, nullptr, 0);
    uint64_t idat_left_ = 0;
    uint64_t idat_room_ = 0;
    bool idat_open_ = false;
    bool ok_ = true;
    size_t fill_ = 0;
    uint8_t buffer_[65536];
};

}  // namespace

bool image_write_png_16(qio::Stream& dst, const Image_Layer& layer) {
    if (!dst.ok) return false;
    const Image_Format_Info& info = format_info(layer.format);
    if (info.kind != Component_Kind::UNORM16) return false;
    static constexpr uint8_t color_types[] = {0, 4, 2, 6};
    const auto c = static_cast<uint64_t>(info.channels);
    if (c < 1 || c > 4) return false;
    const uint32_t w = layer.width, h = layer.height;
    // A PNG has no empty images, and at most 2^31 - 1 texels per axis.
    if (w == 0 || h == 0 || w > png_dimension_limit || h > png_dimension_limit) return false;
    if (layer.data.size() != layer_byte_count(layer.format, w, h)) return false;

    const uint64_t row = uint64_t(w) * 2 * c;  // sample bytes per row
    const uint64_t row_data = row + 1;          // with the filter byte
    const uint64_t blocks_per_row = (row_data + stored_block_limit - 1) / stored_block_limit;
    const uint64_t zlib_size = 2 + uint64_t(h) * (row_data + 5 * blocks_per_row) + 4;

    auto writer = std::make_unique<Png16_Writer>(dst);
    Png16_Writer& out = *writer;
    static constexpr uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    out.raw(signature, sizeof signature);

    uint8_t ihdr[13];
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    ihdr[8] = 16;
    ihdr[9] = color_types[c - 1];
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    out.chunk_begin("IHDR", 13);
    out.chunk_bytes(ihdr, sizeof ihdr);
    out.chunk_end();

    out.idat_begin(zlib_size);
    static constexpr uint8_t zlib_header[] = {0x78, 0x01};
    out.idat(zlib_header, 2);
    const uint8_t* src = layer.data.data();
    uint8_t samples[4096];
    for (uint32_t y = 0; y < h && out.ok(); ++y) {
        // The row's bytes: filter byte, then each sample high byte first.
        uint64_t left = row_data;
        uint64_t done = 0;  // of the row's sample bytes
        bool filter_written = false;
        while (left > 0) {
            const uint64_t len = std::min(left, stored_block_limit);
            left -= len;
            const bool final = y + 1 == h && left == 0;
            const uint8_t header[5] = {uint8_t(final ? 1 : 0), uint8_t(len), uint8_t(len >> 8), uint8_t(~len),
                                       uint8_t(~len >> 8)};
            out.idat(header, 5);
            uint64_t block_left = len;
            if (!filter_written) {
                const uint8_t filter = 0;
                out.image_bytes(&filter, 1);
                filter_written = true;
                --block_left;
            }
            // Output byte i of a row is source byte i ^ 1: samples are stored
            // little-endian and written big-endian, whatever block they fall in.
            const uint8_t* p = src + uint64_t(y) * row;
            while (block_left > 0) {
                const size_t k = static_cast<size_t>(std::min<uint64_t>(block_left, sizeof samples));
                for (size_t i = 0; i < k; ++i) samples[i] = p[(done + i) ^ 1];
                out.image_bytes(samples, k);
                done += k;
                block_left -= k;
            }
        }
    }
    const uint32_t adler = out.adler();
    const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    out.idat(trailer, 4);
    out.idat_end();
    out.chunk_begin("IEND", 0);
    out.chunk_end();
    return out.flush();
}

}  // namespace qam
