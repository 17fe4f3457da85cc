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

inline Storage storage_of(graph::Type_Id declared) {
    using graph::type_of;
    if (!declared) return {};
    const graph::Type_Id generic = graph::generic_type_of(declared);
    const graph::Type_Id base = graph::base_type(declared);
    Storage s;
    if (generic == type_of<double>()) s = {Tag_F64, 1};
    else if (generic == type_of<std::array<double, 2>>()) s = {Tag_F64x2, 2};
    else if (generic == type_of<std::array<double, 3>>()) s = {Tag_F64x3, 3};
    // Four Integers have no vector form of their own but four f64 of storage.
    else if (generic == type_of<std::array<double, 4>>() || declared == type_of<std::array<graph::Integer, 4>>())
        s = {Tag_F64x4, 4};
    else if (generic == type_of<bool>()) s = {Tag_Bool, 1};
    else if (generic == type_of<std::array<bool, 2>>()) s = {Tag_Bool2, 2};
    else if (generic == type_of<std::array<bool, 3>>()) s = {Tag_Bool3, 3};
    else if (generic == type_of<std::array<bool, 4>>()) s = {Tag_Bool4, 4};
    else if (generic == type_of<std::string>()) s = {Tag_String, 0};
    else if (generic == type_of<graph::Parameter_Enum>() && base && base->enum_info) s = {Tag_String, 0};
    else if (base && base->kind == graph::Type_Kind::Bit_Set && base->size == 8) s = {Tag_I64, 0};
    else return {};
    // The copy must match the field's storage exactly.
    const int64_t size = declared->size;
    if ((s.tag >= Tag_F64 && s.tag <= Tag_F64x4 && size != 8 * s.components) ||
        (s.tag >= Tag_Bool && s.tag <= Tag_Bool4 && size != s.components))
        return {};
    return s;
}

}  // namespace serialize::detail
