#pragma once
// Whole numbers as people and files write them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qts {

// A decimal (or 0b, 0o, 0d, 0z for base 12, 0x prefixed) integer with an
// optional sign and underscores between digits; empty unless the whole text
// reads and the value fits in 64 signed bits.
std::optional<int64_t> parse_integer_literal(std::string_view s);
// The same for 128 signed bits.
std::optional<__int128> parse_integer_literal_i128(std::string_view s);

}  // namespace qts
