#pragma once
// A small JSON5 reader for the built-in GPU databases: JSON plus "//" and
// "/* */" comments, unquoted identifier keys, single-quoted strings, trailing
// commas, leading "+" and "." in numbers, and hexadecimal integers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qri::json5 {

struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // in text order

struct Value {
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> v;

    const std::string* string() const { return std::get_if<std::string>(&v); }
    const Array* array() const { return std::get_if<Array>(&v); }
    const Object* object() const { return std::get_if<Object>(&v); }
    // The member `key` of an object, or null.
    const Value* find(std::string_view key) const;
};

// One key and its value. A struct rather than std::pair: a pair of a type
// still incomplete inside `Value` does not compile with every library.
struct Member {
    std::string first;
    Value second;
};

// The value the whole text holds, or nullopt for a syntax error or trailing
// text. Nesting is limited so hostile text cannot exhaust the stack.
std::optional<Value> parse(std::string_view text);

}  // namespace qri::json5
