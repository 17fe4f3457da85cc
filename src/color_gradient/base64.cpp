/*
 * Converts bytes to padded base64 text and back, passing each three bytes and four digits through
 * a 24-bit group. The encoder indexes the alphabet directly, while the decoder looks digits up in
 * a 256-entry inverse computed from that same string at compile time, so the two directions cannot
 * drift apart. Decoding yields either all the bytes or nothing; empty text is valid and yields no
 * bytes.
 */
#include "color_gradient/base64.hpp"

#include <array>

namespace color_gradient {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet stay at -1, '=' included, which is how the decoder refuses
// padding in a digit's place.
constexpr std::array<int8_t, 256> make_decode_table() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> decode_table = make_decode_table();

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte needs two digits, the second filled up with four zero bits: 0x41 becomes
        // "QQ==".
        const uint32_t v = uint32_t{bytes[i]} << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const size_t digits = last ? 4 - padding : 4;
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j) {
            // A padded place counts as a zero digit, so v is a full 24-bit group and the same
            // shifts serve short groups.
            int8_t d = 0;
            if (j < digits) {
                d = decode_table[static_cast<uint8_t>(text[i + j])];
                if (d < 0) return std::nullopt;
            }
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        // Bits below the last whole byte must be zero, so that every byte
        // string has exactly one text.
        if (digits == 2 && (v & 0xFFFF) != 0) return std::nullopt;
        // Three digits carry 18 bits for two bytes: "QUI=" gives v = 0x414200 and passes, "QUJ="
        // gives 0x414240 and is refused.
        if (digits == 3 && (v & 0xFF) != 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(v >> 16));
        if (digits >= 3) out.push_back(static_cast<uint8_t>(v >> 8));
        if (digits == 4) out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

}  // namespace color_gradient
