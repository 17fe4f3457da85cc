#pragma once
// A one-line arithmetic language evaluated to one double: the number text
// boxes accept it (2*pi, 1,5 with a decimal comma), and the Math signal node
// evaluates its expressions with variables resolved by a callback. The text is
// scanned and evaluated in a single recursive-descent pass; no tree is built.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace expr_lang {

enum class Token : uint8_t {
    Illegal = 0,
    EOF_ = 1,  // end of text ("EOF" is a macro of <cstdio>)
    Integer = 2,
    Float = 3,
    Ident = 4,
    Add = 5,
    Sub = 6,
    Mul = 7,
    Quo = 8,
    Rem = 9,
    Pow = 10,
    Comma = 11,
    Semicolon = 12,
    Colon = 13,  // never produced by the scanner
    Open_Paren = 14,
    Close_Paren = 15,
};

// The built-in functions; an expression calls one by the enumerator's name.
enum class Function : uint8_t {
    _invalid, rand, norm_rand, normal, gaussian, pass, abs, sqrt, cbrt, sin, cos, tan, asin, acos, atan, sinh,
    cosh, tanh, floor, ceil, round, trunc, ln, log, loge, log2, log10, exp, exp2, exp10, sign, saturate, step,
    inversesqrt, invsqrt, isqrt, min, max, pow, atan2, rand_range, norm_rand_args, clamp, lerp, mix, min3, max3,
};
inline constexpr size_t function_count = 47;

// The enumerator's name ("sin"), as an expression spells it.
std::string_view function_name(Function f);
// The function of that exact name; _invalid for none (and for "_invalid").
Function function_from_name(std::string_view name);

// No value, a number, or a function that only a following call turns into a
// number.
using Value = std::variant<std::monostate, double, Function>;

// Resolves an identifier that is neither a function nor a built-in constant;
// an empty Value means the name is unknown.
using Identifier_Callback = Value (*)(std::string_view name, void* user_data);

struct Parse_Result {
    // Present only when the expression gave a finite number and nothing was
    // reported.
    std::optional<double> value;
    // The expression gave a finite number, whether or not errors were reported.
    bool finite = false;
    // Empty when `value` is present; else the first error reported, or
    // "invalid expression".
    std::string message;
};

// Expressions nested deeper than this (parentheses, unary operators, call
// arguments) report "maximum nesting depth met, maximum is 128" instead of
// recursing further.
inline constexpr int max_nesting_depth = 128;

Parse_Result parse_string(std::string_view text, Identifier_Callback callback = nullptr, void* user_data = nullptr);

// Built-in tables, indexed by Function: the procedures that exist with 0 to 3
// arguments (an empty slot: the function does not exist with that count).
// Constant data, complete before any code runs.
using Function0 = double (*)();
using Function1 = double (*)(double);
using Function2 = double (*)(double, double);
using Function3 = double (*)(double, double, double);
extern const std::array<Function0, function_count> function0_map;
extern const std::array<Function1, function_count> function1_map;
extern const std::array<Function2, function_count> function2_map;
extern const std::array<Function3, function_count> function3_map;

// Row n: the function that replaces a function called with n arguments
// (_invalid: no replacement). Rows 4 to 7 are empty. The random functions
// draw from the process-wide generator of qts/random.hpp.
using Alias_Row = std::array<Function, function_count>;
extern const std::array<Alias_Row, 8> alias_function_map;

}  // namespace expr_lang
