#pragma once
// Internal to serialize: which stored-value tag a parameter's field takes.
// The writer stores every parameter under this tag and the reader applies a
// stored value only when its tag is this one, so a value can never be copied
// into a field of another size or kind.

#include "graph/parameters.hpp"
#include "graph/values.hpp"
#include "serialize/format.hpp"

#include <array>
#include <string>

namespace serialize::detail {

struct Storage {
    Value_Tag tag = Tag_None;  // Tag_None: the type has no stored form
    int components = 0;        // f64s or bools copied (numeric and boolean tags)
};

// By the parameter's value kind, classified once at registration.
inline Storage storage_of(graph::Value_Kind kind) {
    using K = graph::Value_Kind;
    switch (kind) {
    case K::F64: return {Tag_F64, 1};
    case K::F64x2: return {Tag_F64x2, 2};
    case K::F64x3:
    case K::Color:
    case K::Gradient: return {Tag_F64x3, 3};
    // Four Integers have no vector form of their own but four f64 of storage.
    case K::F64x4:
    case K::Color_Alpha:
    case K::Gradient_Alpha:
    case K::Integer4: return {Tag_F64x4, 4};
    case K::Bool: return {Tag_Bool, 1};
    case K::Bool2: return {Tag_Bool2, 2};
    case K::Bool3: return {Tag_Bool3, 3};
    case K::Bool4: return {Tag_Bool4, 4};
    case K::Text:
    case K::Enum: return {Tag_String, 0};
    case K::Flags: return {Tag_I64, 0};
    default: return {};
    }
}

inline Storage storage_of(const graph::Parameter_Info& p) { return storage_of(p.kind); }

}  // namespace serialize::detail
