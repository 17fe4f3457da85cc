#pragma once
// Enumerations stored by name.
//
// Streams and project files store an enumeration as the name of its
// enumerator, never as its number, and look the name up exactly (byte for
// byte, case-sensitive) when they read it back. One macro defines an
// enumeration together with its names, so the two can never disagree:
//
//     namespace curve {
//     QSE_ENUM(Tangent_Mode, uint32_t, Bezier, Smooth, Linear, Constant)
//     }
//
// declares `enum class Tangent_Mode : uint32_t { Bezier, Smooth, Linear,
// Constant }` and a description `qse::enum_info<Tangent_Mode>()` with the
// type's name, the backing integer's width and signedness and the
// enumerators in declaration order. Enumerators may carry explicit values
// (`A = 4`); the name is the identifier before the "=". For an enumeration
// declared elsewhere, QSE_ENUM_NAMES(Type, A, B, C) adds only the
// description. Both macros must be used at namespace scope in the
// enumeration's own namespace (the description is found by argument-
// dependent lookup).

#include "qse/for_each.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace qse {

struct Enumerator {
    std::string_view name;
    int64_t value;
};

struct Enum_Info {
    std::string_view type_name;
    int size;        // bytes of the backing integer: 1, 2, 4 or 8
    bool is_signed;  // whether the backing integer is signed
    std::span<const Enumerator> enumerators;  // declaration order

    int64_t count() const { return static_cast<int64_t>(enumerators.size()); }
    // The value of the first enumerator whose name equals `name` exactly.
    std::optional<int64_t> value_of(std::string_view name) const;
    // The name of the first enumerator with this value; empty when none has it.
    std::string_view name_of(int64_t value) const;
    // Declaration position of the first enumerator with this value; -1 when none.
    int64_t position_of(int64_t value) const;
};

namespace detail {

// Swallows the "= value" of an enumerator written with an explicit value, so
// that `(Eat_Assign<E>)E::A = 4` evaluates to E::A.
template <class E>
struct Eat_Assign {
    E value;
    constexpr explicit Eat_Assign(E v) : value(v) {}
    template <class Any>
    constexpr const Eat_Assign& operator=(Any) const {
        return *this;
    }
    constexpr operator int64_t() const { return static_cast<int64_t>(value); }
};

constexpr bool is_name_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "A = 4" -> "A"; " B" -> "B".
constexpr std::string_view enumerator_name(std::string_view token) {
    size_t eq = token.find('=');
    if (eq != std::string_view::npos) token = token.substr(0, eq);
    while (!token.empty() && is_name_space(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_name_space(token.back())) token.remove_suffix(1);
    return token;
}

}  // namespace detail

// An enumeration declared with QSE_ENUM or described with QSE_ENUM_NAMES.
template <class E>
concept Named_Enum = std::is_enum_v<E> && requires(E* e) {
    { qse_enum_info(e) } -> std::same_as<const Enum_Info&>;
};

template <Named_Enum E>
const Enum_Info& enum_info() {
    return qse_enum_info(static_cast<E*>(nullptr));
}

// The enumerator's name; empty when the value names no enumerator.
template <Named_Enum E>
std::string_view enum_name(E value) {
    return enum_info<E>().name_of(static_cast<int64_t>(value));
}

// The enumerator with exactly this name.
template <Named_Enum E>
std::optional<E> enum_from_name(std::string_view name) {
    auto v = enum_info<E>().value_of(name);
    if (!v) return std::nullopt;
    return static_cast<E>(*v);
}

}  // namespace qse

#define QSE_ENUM_ITEM_(E, item) \
    ::qse::Enumerator{::qse::detail::enumerator_name(#item), static_cast<int64_t>(((::qse::detail::Eat_Assign<E>)E::item))},

#define QSE_ENUM_NAMES(Name, ...)                                                                         \
    [[maybe_unused]] inline const ::qse::Enum_Info& qse_enum_info(Name*) {                                \
        static constexpr ::qse::Enumerator items[] = {QSE_FOR_EACH(QSE_ENUM_ITEM_, Name, __VA_ARGS__)};   \
        static constexpr ::qse::Enum_Info info{#Name, static_cast<int>(sizeof(Name)),                     \
                                               std::is_signed_v<std::underlying_type_t<Name>>, items};    \
        return info;                                                                                      \
    }

#define QSE_ENUM(Name, Backing, ...)          \
    enum class Name : Backing { __VA_ARGS__ }; \
    QSE_ENUM_NAMES(Name, __VA_ARGS__)
