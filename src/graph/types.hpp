#pragma once
// Type descriptions: reflection without runtime type information.
//
// Every type that a parameter can live in has one static description, a
// `Type_Info`, and the address of that description is the type's identity
// (`Type_Id`). `type_of<T>()` returns it:
//
// - bool, the integers, f32, f64 and std::string (text) are built in;
// - `std::array<T, N>` and `T[N]` are fixed arrays (both give the same id);
// - enumerations declared with QSE_ENUM (qse/enum_names.hpp) carry their
//   enumerator names;
// - structs are described with GRAPH_REFLECT(Type, field, field, ...) right
//   after their definition, in the same namespace, listing the fields that
//   parameter paths may reach (fields not listed are invisible to paths);
// - distinct value types (graph::Integer, the colours, the min/max pairs ...)
//   are described with GRAPH_NAMED_TYPE(Type, Underlying): a separate id and
//   name over a layout-identical underlying type, so that two types with the
//   same storage still differ (component labels, pin rules).
//
// `find_struct_field` resolves a parameter path such as
// "sizes.flipbook_col_row" or "modulations.0.active" to the field's type and
// byte offset from the start of the struct.

#include "qse/enum_names.hpp"
#include "qse/for_each.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace graph {

enum class Type_Kind : uint8_t {
    Bool,
    Signed,    // signed integer of `size` bytes
    Unsigned,  // unsigned integer of `size` bytes
    Float,     // f32 or f64
    Text,      // std::string
    Enum,      // a QSE_ENUM enumeration (`enum_info`)
    Bit_Set,   // graph::Bit_Set<E>: a 64-bit set over the enumeration `enum_info`
    Array,     // `count` elements of `element`
    Struct,    // `fields`
    Named,     // a distinct name for `underlying`
};

struct Type_Info;
using Type_Id = const Type_Info*;

struct Field_Info {
    std::string_view name;
    int64_t offset;  // from the start of the struct
    Type_Id type;
};

struct Type_Info {
    Type_Kind kind;
    std::string name;  // "f64", "[3]f64", "Color_Rgb", "Node_Combine" ...
    int64_t size = 0;
    int64_t align = 0;
    Type_Id element = nullptr;  // Array
    int64_t count = 0;          // Array
    Type_Id underlying = nullptr;  // Named
    std::span<const Field_Info> fields;  // Struct: the described fields only
    const qse::Enum_Info* enum_info = nullptr;  // Enum, Bit_Set
};

// Follows a type through its names to its underlying type.
Type_Id base_type(Type_Id t);

struct Field_Ref {
    Type_Id type;
    int64_t offset;
};

// Resolves a field path: components separated by "."; a component that reads
// as a signed integer (decimal, or with a 0x, 0o or 0b prefix) indexes a
// fixed array, any other names a field of a struct (fields of embedded
// structs are not searched). Empty when a component names no field, an index
// lies outside its array, or a component meets a type it cannot apply to.
std::optional<Field_Ref> try_find_struct_field(Type_Id struct_type, std::string_view path);
// The same; a path that does not resolve is a defect of a type record and
// stops the program.
Field_Ref find_struct_field(Type_Id struct_type, std::string_view path);

namespace detail {

template <class>
inline constexpr bool dependent_false = false;

template <class T>
struct Std_Array : std::false_type {};
template <class T, size_t N>
struct Std_Array<std::array<T, N>> : std::true_type {
    using element = T;
    static constexpr size_t count = N;
};

Type_Id bool_type();
Type_Id integer_type(int size, bool is_signed);
Type_Id float_type(int size);
Type_Id text_type();
Type_Info make_array_type(Type_Id element, int64_t count, int64_t size, int64_t align);
Type_Info make_enum_type(const qse::Enum_Info& info, int64_t size, int64_t align);
Type_Info make_struct_type(std::string_view name, int64_t size, int64_t align, std::span<const Field_Info> fields);
Type_Info make_named_type(std::string_view name, Type_Id underlying, int64_t size, int64_t align);

template <class T>
Type_Id enum_type() {
    static const Type_Info info = make_enum_type(qse::enum_info<T>(), sizeof(T), alignof(T));
    return &info;
}

}  // namespace detail

template <class T>
Type_Id type_of();

namespace detail {
template <class E, size_t N>
Type_Id array_type() {
    static const Type_Info info = make_array_type(type_of<E>(), N, sizeof(E) * N, alignof(E));
    return &info;
}
}  // namespace detail

template <class T>
Type_Id type_of() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return detail::bool_type();
    } else if constexpr (std::is_integral_v<U>) {
        return detail::integer_type(sizeof(U), std::is_signed_v<U>);
    } else if constexpr (std::is_floating_point_v<U>) {
        static_assert(sizeof(U) == 4 || sizeof(U) == 8, "only f32 and f64 are described");
        return detail::float_type(sizeof(U));
    } else if constexpr (std::is_same_v<U, std::string>) {
        return detail::text_type();
    } else if constexpr (std::is_enum_v<U>) {
        static_assert(qse::Named_Enum<U>, "an enumeration needs its names: declare it with QSE_ENUM");
        return detail::enum_type<U>();
    } else if constexpr (detail::Std_Array<U>::value) {
        return detail::array_type<typename detail::Std_Array<U>::element, detail::Std_Array<U>::count>();
    } else if constexpr (std::is_array_v<U> && std::rank_v<U> >= 1 && std::extent_v<U> > 0) {
        return detail::array_type<std::remove_extent_t<U>, std::extent_v<U>>();
    } else if constexpr (requires(U* p) { graph_type_info(p); }) {
        return graph_type_info(static_cast<U*>(nullptr));
    } else {
        static_assert(detail::dependent_false<U>,
                      "type has no description: describe it with GRAPH_REFLECT or GRAPH_NAMED_TYPE");
    }
}

}  // namespace graph

#define GRAPH_REFLECT_FIELD_(T, f) \
    ::graph::Field_Info{#f, static_cast<int64_t>(offsetof(T, f)), ::graph::type_of<decltype(T::f)>()},

// Describes a struct: its name and the listed fields. Offsets of node
// structs (which derive from graph::Node) are taken with offsetof, which g++
// supports for classes without virtual bases; its warning for classes that
// are not standard-layout is silenced here only.
#define GRAPH_REFLECT(T, ...) GRAPH_REFLECT_FIELDS(T, QSE_FOR_EACH(GRAPH_REFLECT_FIELD_, T, __VA_ARGS__))

// The same from the fields' descriptions, a run of GRAPH_REFLECT_FIELD_(T, f):
// for structs whose fields a list of settings declares.
#define GRAPH_REFLECT_FIELDS(T, FIELDS)                                                                           \
    [[maybe_unused]] inline ::graph::Type_Id graph_type_info(T*) {                                                \
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") static const      \
            std::vector<::graph::Field_Info> fields{FIELDS};                                                      \
        _Pragma("GCC diagnostic pop") static const ::graph::Type_Info info =                                     \
            ::graph::detail::make_struct_type(#T, sizeof(T), alignof(T), fields);                                 \
        return &info;                                                                                             \
    }

// Describes a distinct value type stored exactly like the underlying type
// (the macro's second argument, which may contain commas).
#define GRAPH_NAMED_TYPE(T, ...)                                                                                   \
    static_assert(sizeof(T) == sizeof(__VA_ARGS__) && alignof(T) == alignof(__VA_ARGS__) &&                        \
                      std::is_trivially_copyable_v<T>,                                                             \
                  #T " must be stored exactly like " #__VA_ARGS__);                                                \
    [[maybe_unused]] inline ::graph::Type_Id graph_type_info(T*) {                                                 \
        static const ::graph::Type_Info info =                                                                     \
            ::graph::detail::make_named_type(#T, ::graph::type_of<__VA_ARGS__>(), sizeof(T), alignof(T));          \
        return &info;                                                                                              \
    }
