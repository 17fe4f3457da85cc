#pragma once
// A sound PNG of any size whose pixels are all zero, made in a moment: its
// image data is one deflate block of fixed codes, a literal zero and then
// copies of 258 bytes at distance 1, laid out so that eight copies fill 13
// whole bytes, which repeat. Every chunk's CRC and the data's Adler-32 are
// right, so pngcheck and any decoder take it as a picture of that size.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pyr_test {

namespace blank_png_detail {

// Bits in the order deflate packs them: from the lowest bit of each byte.
struct Bits {
    std::string bytes;
    int used = 0;  // bits of the last byte taken
    void put(bool bit) {
        if (used == 0) bytes.push_back('\0');
        if (bit) bytes.back() = char(uint8_t(bytes.back()) | (1u << used));
        used = (used + 1) % 8;
    }
    // A Huffman code: its highest bit first.
    void code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) put((value >> i) & 1);
    }
};

inline void literal_zero(Bits& b) { b.code(0x30, 8); }
inline void copy_258_at_1(Bits& b) {
    b.code(0xC5, 8);  // length 258: code 285
    b.code(0, 5);     // distance 1: code 0
}

inline void be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(uint8_t(v >> shift)));
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
    be32(out, uint32_t(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    be32(out, uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

}  // namespace blank_png_detail

// `color_type` as PNG numbers it: 0 grey, 2 RGB, 3 palette, 4 grey and
// alpha, 6 RGBA; 8 bits a sample.
inline std::string blank_png(uint32_t width, uint32_t height, uint8_t color_type) {
    using namespace blank_png_detail;
    const uint64_t channels = color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
    const uint64_t total = uint64_t(height) * (1 + width * channels);  // a filter byte before each row
    uint64_t copies = (total - 1) / 258;
    const uint64_t literals = total - 1 - 258 * copies;
    Bits head;
    head.code(0b110, 3);  // the last block (1), fixed codes (type 1, its low bit first)
    literal_zero(head);
    std::string deflate;
    if (copies > 0) {
        // 3 + 8 + 13 bits: the copies that follow start on a whole byte.
        copy_258_at_1(head);
        --copies;
        Bits group;
        for (int i = 0; i < 8; ++i) copy_258_at_1(group);
        deflate = head.bytes;
        deflate.reserve(deflate.size() + copies / 8 * group.bytes.size() + 64);
        for (uint64_t g = 0; g < copies / 8; ++g) deflate += group.bytes;
        head = Bits{};
        copies %= 8;
    }
    for (uint64_t i = 0; i < copies; ++i) copy_258_at_1(head);
    for (uint64_t i = 0; i < literals; ++i) literal_zero(head);
    head.code(0, 7);  // end of block
    deflate += head.bytes;
    std::string z = "\x78\x01" + deflate;
    be32(z, uint32_t((total % 65521) << 16 | 1));  // Adler-32 of zeros
    std::string header;
    be32(header, width);
    be32(header, height);
    header += std::string{char(8), char(color_type), 0, 0, 0};
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    if (color_type == 3) chunk(png, "PLTE", std::string(3, '\0'));
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

}  // namespace pyr_test
