#pragma once
// The value types of parameters. Types with the same storage stay distinct
// types, because component labels, bounds and pin rules depend on the named
// type: an `Integer` is an f64 holding a whole number, a `Color_Rgb` three
// f64 with the bounds 0..1, `Image_Dimensions` a width and a height.

#include "graph/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace graph {

// One f64 holding a whole number (automation, modulation and randomisation
// may still leave a fraction in it).
struct Integer {
    double value = 0;
    friend bool operator==(const Integer&, const Integer&) = default;
};
struct Min_Max_Int {
    double min = 0, max = 0;
    friend bool operator==(const Min_Max_Int&, const Min_Max_Int&) = default;
};
struct Min_Max_Float {
    double min = 0, max = 0;
    friend bool operator==(const Min_Max_Float&, const Min_Max_Float&) = default;
};
struct Image_Dimensions {
    Integer width, height;
    friend bool operator==(const Image_Dimensions&, const Image_Dimensions&) = default;
};
struct Color_Rgb {
    double r = 0, g = 0, b = 0;
    friend bool operator==(const Color_Rgb&, const Color_Rgb&) = default;
};
struct Color_Rgba {
    double r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color_Rgba&, const Color_Rgba&) = default;
};
// A colour that a colour-gradient pin may drive.
struct Color_Rgb_Gradient {
    double r = 0, g = 0, b = 0;
    friend bool operator==(const Color_Rgb_Gradient&, const Color_Rgb_Gradient&) = default;
};
struct Color_Rgba_Gradient {
    double r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color_Rgba_Gradient&, const Color_Rgba_Gradient&) = default;
};
// The generic value type of every enumeration parameter: the enumerator's
// value as a 64-bit signed integer.
struct Parameter_Enum {
    int64_t value = 0;
};

GRAPH_NAMED_TYPE(Integer, double)
GRAPH_NAMED_TYPE(Min_Max_Int, std::array<double, 2>)
GRAPH_NAMED_TYPE(Min_Max_Float, std::array<double, 2>)
GRAPH_NAMED_TYPE(Image_Dimensions, std::array<Integer, 2>)
GRAPH_NAMED_TYPE(Color_Rgb, std::array<double, 3>)
GRAPH_NAMED_TYPE(Color_Rgba, std::array<double, 4>)
GRAPH_NAMED_TYPE(Color_Rgb_Gradient, std::array<double, 3>)
GRAPH_NAMED_TYPE(Color_Rgba_Gradient, std::array<double, 4>)
GRAPH_NAMED_TYPE(Parameter_Enum, int64_t)

// A set of enumerators of E, one bit per enumerator value, 64 bits wide.
template <class E>
    requires qse::Named_Enum<E>
struct Bit_Set {
    uint64_t bits = 0;
    bool has(E e) const { return (bits >> static_cast<uint64_t>(e)) & 1; }
    void set(E e, bool on = true) {
        uint64_t m = uint64_t{1} << static_cast<uint64_t>(e);
        bits = on ? bits | m : bits & ~m;
    }
    friend bool operator==(const Bit_Set&, const Bit_Set&) = default;
};

template <class E>
Type_Id graph_type_info(Bit_Set<E>*) {
    static const Type_Info info = [] {
        Type_Info t{Type_Kind::Bit_Set, "bit_set[" + std::string(qse::enum_info<E>().type_name) + "]"};
        t.size = sizeof(uint64_t);
        t.align = alignof(uint64_t);
        t.enum_info = &qse::enum_info<E>();
        return t;
    }();
    return &info;
}

namespace detail {
template <class T>
struct Is_Bit_Set : std::false_type {};
template <class E>
struct Is_Bit_Set<Bit_Set<E>> : std::true_type {};
}  // namespace detail

// The types a parameter may be declared with (the variants of a parameter
// description's default value).
template <class T>
concept Parameter_Type =
    std::is_same_v<T, bool> || std::is_same_v<T, std::array<bool, 2>> || std::is_same_v<T, std::array<bool, 3>> ||
    std::is_same_v<T, std::array<bool, 4>> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::array<double, 2>> || std::is_same_v<T, std::array<double, 3>> ||
    std::is_same_v<T, std::array<double, 4>> || std::is_same_v<T, std::string> || std::is_same_v<T, Integer> ||
    std::is_same_v<T, std::array<Integer, 2>> || std::is_same_v<T, std::array<Integer, 3>> ||
    std::is_same_v<T, std::array<Integer, 4>> || std::is_same_v<T, Min_Max_Int> ||
    std::is_same_v<T, Min_Max_Float> || std::is_same_v<T, Image_Dimensions> || std::is_same_v<T, Color_Rgb> ||
    std::is_same_v<T, Color_Rgba> || std::is_same_v<T, Color_Rgb_Gradient> ||
    std::is_same_v<T, Color_Rgba_Gradient> || qse::Named_Enum<T> || detail::Is_Bit_Set<T>::value;

// A parameter's default value: a value of one of the parameter types,
// together with that type's id. Empty when the description has no default.
class Default_Value {
public:
    static constexpr size_t max_size = 32;

    Default_Value() = default;
    // Implicit, so that a table row can give its default as a plain value:
    // 0.5, Combine_Mode::Add, graph::ints(60, 62, 64), "a.x". A whole-number
    // literal is an f64 (an Integer default is written `Integer{60}`); a
    // default whose type differs from its field's stops the program at
    // registration.
    template <Parameter_Type T>
    Default_Value(const T& v) : Default_Value(of(v)) {}
    Default_Value(int v) : Default_Value(of(static_cast<double>(v))) {}
    Default_Value(const char* text) : Default_Value(of(std::string(text))) {}
    Default_Value(std::string_view text) : Default_Value(of(std::string(text))) {}

    template <Parameter_Type T>
    static Default_Value of(const T& v) {
        Default_Value d;
        d.type_ = type_of<T>();
        if constexpr (std::is_same_v<T, std::string>) {
            d.text_ = v;
        } else {
            static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= max_size);
            std::memcpy(d.bytes_.data(), &v, sizeof(T));
        }
        return d;
    }

    bool has_value() const { return type_ != nullptr; }
    Type_Id type() const { return type_; }
    // The value's bytes (as many as the type occupies); not for texts.
    const void* data() const { return bytes_.data(); }
    const std::string& text() const { return text_; }

private:
    Type_Id type_ = nullptr;
    alignas(8) std::array<std::byte, max_size> bytes_{};
    std::string text_;
};

template <Parameter_Type T>
Default_Value value(const T& v) {
    return Default_Value::of(v);
}
inline Default_Value value(const char* text) { return Default_Value::of(std::string(text)); }
inline Default_Value value(std::string_view text) { return Default_Value::of(std::string(text)); }

}  // namespace graph
