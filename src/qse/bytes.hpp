#pragma once
// Explicit little-endian encoding and the FNV hashes.
//
// Every binary format of the system is written and read field by field
// through these helpers; no struct is copied to or from a file as raw memory.
// Range checks are done in 64-bit arithmetic so that a 32-bit offset plus a
// 32-bit length from a file can never wrap.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qse {

// Numbers that have a little-endian image: integers of 1 to 8 bytes, f32, f64.
template <class T>
concept Le_Number = (std::integral<T> && !std::same_as<T, bool> && sizeof(T) <= 8) ||
                    std::same_as<T, float> || std::same_as<T, double>;

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
constexpr bool range_ok(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// The same for `count` elements of `element_size` bytes; never overflows.
constexpr bool range_ok(uint64_t size, uint64_t offset, uint64_t count, uint64_t element_size) {
    if (offset > size) return false;
    if (element_size == 0 || count == 0) return true;
    return count <= (size - offset) / element_size;
}

namespace detail {
template <class T>
using Le_Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
}

// Unchecked load and store at a pointer; the caller has checked the range.
template <Le_Number T>
T load_le(const uint8_t* p) {
    using U = detail::Le_Bits<T>;
    U bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return std::bit_cast<T>(bits);
}

template <Le_Number T>
void store_le(uint8_t* p, T value) {
    using U = detail::Le_Bits<T>;
    U bits = std::bit_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Checked load: empty when the value does not lie wholly inside `data`.
template <Le_Number T>
std::optional<T> get_le(std::span<const uint8_t> data, uint64_t offset) {
    if (!range_ok(data.size(), offset, sizeof(T))) return std::nullopt;
    return load_le<T>(data.data() + offset);
}

// Checked store: false (and nothing written) when the value does not fit.
template <Le_Number T>
bool put_le(std::span<uint8_t> data, uint64_t offset, T value) {
    if (!range_ok(data.size(), offset, sizeof(T))) return false;
    store_le<T>(data.data() + offset, value);
    return true;
}

// Appends the value's image to a growing buffer.
template <Le_Number T>
void append_le(std::vector<uint8_t>& out, T value) {
    size_t at = out.size();
    out.resize(at + sizeof(T));
    store_le<T>(out.data() + at, value);
}

inline void append_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

inline std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// FNV hashes. The `h` argument continues a running hash, so a hash over
// several pieces is the hash of their concatenation.
inline constexpr uint32_t fnv32_offset_basis = 0x811C9DC5u;
inline constexpr uint32_t fnv32_prime = 0x01000193u;
inline constexpr uint64_t fnv64_offset_basis = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv64_prime = 0x100000001b3ull;

// FNV-1: multiply, then exclusive-or the byte.
constexpr uint64_t fnv1_64(std::span<const uint8_t> bytes, uint64_t h = fnv64_offset_basis) {
    for (uint8_t b : bytes) h = (h * fnv64_prime) ^ b;
    return h;
}
constexpr uint32_t fnv1_32(std::span<const uint8_t> bytes, uint32_t h = fnv32_offset_basis) {
    for (uint8_t b : bytes) h = (h * fnv32_prime) ^ b;
    return h;
}
// FNV-1a: exclusive-or the byte, then multiply.
constexpr uint64_t fnv1a_64(std::span<const uint8_t> bytes, uint64_t h = fnv64_offset_basis) {
    for (uint8_t b : bytes) h = (h ^ b) * fnv64_prime;
    return h;
}
constexpr uint32_t fnv1a_32(std::span<const uint8_t> bytes, uint32_t h = fnv32_offset_basis) {
    for (uint8_t b : bytes) h = (h ^ b) * fnv32_prime;
    return h;
}

}  // namespace qse
