#pragma once
// The change hash of the settings: 64-bit FNV-1 folded over the values of a
// record field by field (settings with identical values hash alike whatever
// their padding holds).
//
// - numbers, booleans and enumerations: their bytes in memory order;
// - strings: the bytes of the text (not its length);
// - fixed arrays and lists: each element in index order (not the length);
// - a light (variant): the active alternative's value, not the tag;
// - records: every field of their field list except those marked no_hash;
// - a pointer to a record: the record, or eight zero bytes when null; a
//   pointer to a type without a field list: the pointer's own value, so a
//   different object counts as a change.

#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace pyrelith_simulator {

inline constexpr uint64_t fnv1_offset_basis = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv1_prime = 0x100000001b3ull;

// FNV-1: multiply, then xor each byte.
inline void fnv1_fold_bytes(uint64_t& h, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h *= fnv1_prime;
        h ^= p[i];
    }
}

template <class T>
concept Described_Record = requires(const T& r) {
    for_each_field(r, [](std::string_view, const auto&, bool) {});
};

namespace detail {
template <class T>
struct Is_Std_Array : std::false_type {};
template <class T, size_t N>
struct Is_Std_Array<std::array<T, N>> : std::true_type {};
template <class T>
struct Is_Vector : std::false_type {};
template <class T, class A>
struct Is_Vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct Is_Variant : std::false_type {};
template <class... T>
struct Is_Variant<std::variant<T...>> : std::true_type {};
template <class>
inline constexpr bool dependent_false = false;
}  // namespace detail

template <class T>
void fold_settings(uint64_t& h, const T& value) {
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
        fnv1_fold_bytes(h, &value, sizeof value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        fnv1_fold_bytes(h, value.data(), value.size());
    } else if constexpr (detail::Is_Std_Array<T>::value || detail::Is_Vector<T>::value) {
        for (const auto& e : value) fold_settings(h, e);
    } else if constexpr (detail::Is_Variant<T>::value) {
        std::visit([&h](const auto& alternative) { fold_settings(h, alternative); }, value);
    } else if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (Described_Record<Pointee>) {
            if (value) {
                fold_settings(h, *value);
            } else {
                const uint64_t zero = 0;
                fnv1_fold_bytes(h, &zero, sizeof zero);
            }
        } else {
            const auto address = reinterpret_cast<uintptr_t>(value);
            fnv1_fold_bytes(h, &address, sizeof address);
        }
    } else if constexpr (Described_Record<T>) {
        for_each_field(value, [&h](std::string_view, const auto& field, bool hashed) {
            if (hashed) fold_settings(h, field);
        });
    } else {
        static_assert(detail::dependent_false<T>, "a settings field of a type the change hash cannot fold");
    }
}

// Folds the simulation settings with the per-frame alternation masked out:
// `frame_oddness` and its two copies in the render blocks read as 0 while
// hashing and are restored afterwards, so alternating frames hash alike.
void fold_simulation_settings(uint64_t& h, Simulation_Context& sim);
void fold_shading_settings(uint64_t& h, const Shading_Context& shading);

}  // namespace pyrelith_simulator
