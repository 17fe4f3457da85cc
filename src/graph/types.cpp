/*
 * Supplies the descriptions behind `type_of` and resolves parameter paths against them. Built-in
 * types live here as function-local statics, one object per type, because the address is the
 * identity. The make_ functions return descriptions by value, and the templates and macros in the
 * header store them in statics of their own. Path resolution then walks these linked descriptions
 * component by component, adding up byte offsets.
 */
#include "graph/types.hpp"

#include "qse/fatal.hpp"

#include <fmt/format.h>

namespace graph {

namespace detail {

namespace {
Type_Info builtin(Type_Kind kind, std::string name, int64_t size) {
    Type_Info t{kind, std::move(name)};
    t.size = size;
    t.align = size;
    return t;
}
}  // namespace

Type_Id bool_type() {
    static const Type_Info info = builtin(Type_Kind::Bool, "bool", 1);
    return &info;
}

Type_Id integer_type(int size, bool is_signed) {
    // One shared table gives integer types of equal size and signedness the same id: a signed
    // 4-byte type is types[1][2], "i32".
    static const Type_Info types[2][4] = {
        {builtin(Type_Kind::Unsigned, "u8", 1), builtin(Type_Kind::Unsigned, "u16", 2),
         builtin(Type_Kind::Unsigned, "u32", 4), builtin(Type_Kind::Unsigned, "u64", 8)},
        {builtin(Type_Kind::Signed, "i8", 1), builtin(Type_Kind::Signed, "i16", 2), builtin(Type_Kind::Signed, "i32", 4),
         builtin(Type_Kind::Signed, "i64", 8)},
    };
    // Any size other than 1, 2 or 4 lands in the 8-byte slot.
    int slot = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
    return &types[is_signed ? 1 : 0][slot];
}

Type_Id float_type(int size) {
    static const Type_Info f32 = builtin(Type_Kind::Float, "f32", 4);
    static const Type_Info f64 = builtin(Type_Kind::Float, "f64", 8);
    return size == 4 ? &f32 : &f64;
}

Type_Id text_type() {
    static const Type_Info info = [] {
        Type_Info t{Type_Kind::Text, "string"};
        t.size = sizeof(std::string);
        t.align = alignof(std::string);
        return t;
    }();
    return &info;
}

Type_Info make_array_type(Type_Id element, int64_t count, int64_t size, int64_t align) {
    // Reads the element's name, so the element must already be described; three f64 become
    // "[3]f64".
    Type_Info t{Type_Kind::Array, fmt::format("[{}]{}", count, element->name)};
    t.size = size;
    t.align = align;
    t.element = element;
    t.count = count;
    return t;
}

Type_Info make_enum_type(const qse::Enum_Info& info, int64_t size, int64_t align) {
    Type_Info t{Type_Kind::Enum, std::string(info.type_name)};
    t.size = size;
    t.align = align;
    // Only the address is kept, so the enumeration's info must outlive the description.
    t.enum_info = &info;
    return t;
}

Type_Info make_struct_type(std::string_view name, int64_t size, int64_t align, std::span<const Field_Info> fields) {
    Type_Info t{Type_Kind::Struct, std::string(name)};
    t.size = size;
    t.align = align;
    // A span does not copy the fields. GRAPH_REFLECT passes a static vector, which stays alive.
    t.fields = fields;
    return t;
}

Type_Info make_named_type(std::string_view name, Type_Id underlying, int64_t size, int64_t align) {
    Type_Info t{Type_Kind::Named, std::string(name)};
    t.size = size;
    t.align = align;
    t.underlying = underlying;
    return t;
}

}  // namespace detail

// Peels nested names one after another; null stays null, which resolve reports as "nothing".
Type_Id base_type(Type_Id t) {
    while (t && t->kind == Type_Kind::Named) t = t->underlying;
    return t;
}

namespace {

// A path component read as a signed integer: optional sign, then decimal
// digits or a 0x/0o/0b prefix with digits of that base.
std::optional<int64_t> parse_index(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // Needs a character after the prefix, so "0x" alone stays decimal, fails on the x and counts
    // as a field name.
    if (s.size() > 2 && s[0] == '0') {
        char p = s[1];
        if (p == 'x' || p == 'X') base = 16;
        else if (p == 'o' || p == 'O') base = 8;
        else if (p == 'b' || p == 'B') base = 2;
        if (base != 10) s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        // Tests before multiplying, so v never exceeds INT64_MAX and the negation below cannot
        // overflow. A larger number is not an index and is looked up as a field name.
        if (v > (static_cast<uint64_t>(INT64_MAX) - d) / base) return std::nullopt;
        v = v * base + d;
    }
    return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// Holds either a reference with an empty problem, or no reference and the reason.
struct Resolve_Result {
    std::optional<Field_Ref> ref;
    std::string problem;
};

// For Node_Math, "ins.1.2" starts at the offset of `ins`, adds 1 * 24 for the inner array and 2 *
// 8 for the element, and ends at an f64.
Resolve_Result resolve(Type_Id type, std::string_view path) {
    int64_t offset = 0;
    std::string_view rest = path;
    while (true) {
        size_t dot = rest.find('.');
        std::string_view component = rest.substr(0, dot);
        // Names are peeled only for the lookup; `type` keeps the distinct name, so the caller
        // still receives, say, Integer rather than its underlying type.
        Type_Id t = base_type(type);
        if (auto index = parse_index(component)) {
            if (!t || t->kind != Type_Kind::Array)
                return {std::nullopt, fmt::format("'{}' indexes '{}', which is not a fixed array", component,
                                                  t ? t->name : std::string("nothing"))};
            // Negative numbers parse as indices so that they are reported as out of range here.
            if (*index < 0 || *index >= t->count)
                return {std::nullopt, fmt::format("index {} lies outside '{}'", *index, t->name)};
            offset += *index * t->element->size;
            type = t->element;
        } else {
            if (!t || t->kind != Type_Kind::Struct)
                return {std::nullopt, fmt::format("'{}' names a field of '{}', which is not a struct", component,
                                                  t ? t->name : std::string("nothing"))};
            const Field_Info* found = nullptr;
            for (const Field_Info& f : t->fields)
                if (f.name == component) {
                    found = &f;
                    break;
                }
            if (!found) return {std::nullopt, fmt::format("'{}' has no field '{}'", t->name, component)};
            offset += found->offset;
            type = found->type;
        }
        // After a trailing dot the next component is empty and matches no field, so such a path
        // fails.
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return {Field_Ref{type, offset}, {}};
}

}  // namespace

std::optional<Field_Ref> try_find_struct_field(Type_Id struct_type, std::string_view path) {
    return resolve(struct_type, path).ref;
}

Field_Ref find_struct_field(Type_Id struct_type, std::string_view path) {
    Resolve_Result r = resolve(struct_type, path);
    // The dereference below relies on fatal not returning.
    if (!r.ref) qse::fatal("field path \"{}\" of {} does not resolve: {}", path, struct_type ? struct_type->name : "?", r.problem);
    return *r.ref;
}

}  // namespace graph
