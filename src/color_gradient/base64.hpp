#pragma once
// Base64 with the standard alphabet of RFC 4648 ("+" and "/", padded with
// "=").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace color_gradient {

std::string base64_encode(std::span<const uint8_t> bytes);

// The decoded bytes, or nothing when the text is not canonical padded base64:
// a length that is not a multiple of 4, a character outside the alphabet
// (white space included), "=" anywhere but in the last two places, or unused
// bits left set before the padding.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace color_gradient
