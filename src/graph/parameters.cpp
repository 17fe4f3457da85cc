/*
 * Reads, writes, converts and labels the parameters of a node, whose fields are reached as raw
 * memory at an offset held in the node type's Parameter_Info. The Value_Kind picks the route:
 * numeric kinds are handled as a run of f64 components, while bools, enums and texts have paths of
 * their own. Normalized access maps 0..1 to real values through a power curve and the bounds in
 * force, which are the node's override or else the declared ones. Automation keys hold normalized
 * values, so a change of bounds has to re-encode them in the same step. init_sublabels has to run
 * before the type-based sublabels can be found.
 */
#include "graph/parameters.hpp"

#include "graph/registry.hpp"

#include "qse/bytes.hpp"
#include "qse/fatal.hpp"
#include "qts/random.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <unordered_map>
#include <wctype.h>

namespace graph {

namespace {

bool is_finite(Range r) { return std::isfinite(r.lower) && std::isfinite(r.upper); }

// Kinds without f64 components count as one value, so a loop over components still runs once for a
// bool or an enum.
int component_count(Value_Kind kind) {
    int n = numeric_components(kind);
    return n ? n : 1;
}

const Parameter_Info& param(const Node& node, int64_t index) { return get_parameter_info(*node.info, index); }

// A power of 0 means a linear curve; used as it is, it would divide by zero in the 1 / p
// exponents.
double power_of(const Parameter_Info& p) { return p.power == 0 ? 1 : p.power; }

// n clamped to 0..1, with a NaN counting as 0.
double clamp01(double n) {
    if (!(n > 0)) return 0;
    return n > 1 ? 1 : n;
}

// A NaN passes through unchanged, because both comparisons with it are false. If lo is above hi,
// the result is hi.
double clamp_to(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Components lie 8 bytes apart, so component 2 is bytes 16 to 23. Copying the bytes avoids
// assuming that the field is declared as a double; Integer fields are read this way too.
double read_f64(const void* field, int component) {
    double v;
    std::memcpy(&v, static_cast<const uint8_t*>(field) + 8 * component, sizeof v);
    return v;
}

void write_f64(void* field, int component, double v) {
    std::memcpy(static_cast<uint8_t*>(field) + 8 * component, &v, sizeof v);
}

// Looks through to the base type, so a named type built on an enum is found as well. Null means
// the type is not an enum.
const qse::Enum_Info* enum_of(Type_Id t) {
    Type_Id b = base_type(t);
    return b && b->kind == Type_Kind::Enum ? b->enum_info : nullptr;
}

// Widens the stored value by the enum's own signedness: the single byte 0xFF reads as -1 when
// signed and as 255 when not. Sizes other than 1, 2 and 4 are read as 8 bytes.
int64_t read_enum(const void* field, const qse::Enum_Info& e) {
    const uint8_t* p = static_cast<const uint8_t*>(field);
    switch (e.size) {
    case 1: return e.is_signed ? int64_t{*reinterpret_cast<const int8_t*>(p)} : int64_t{*p};
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return e.is_signed ? int64_t{static_cast<int16_t>(v)} : int64_t{v};
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return e.is_signed ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
    }
    default: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
}

// Narrow enums keep just the low bytes of value, so 257 written to a one-byte enum becomes 1. A
// size other than 1, 2, 4 or 8 writes nothing.
void write_enum(void* field, const qse::Enum_Info& e, int64_t value) {
    uint8_t* p = static_cast<uint8_t*>(field);
    switch (e.size) {
    case 1: *p = static_cast<uint8_t>(value); break;
    case 2: {
        auto v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
        break;
    }
    case 4: {
        auto v = static_cast<uint32_t>(value);
        std::memcpy(p, &v, 4);
        break;
    }
    case 8: std::memcpy(p, &value, 8); break;
    default: break;
    }
}

[[noreturn]] void unhandled(Type_Id t) { qse::fatal("unhandled generic type {}", t ? t->name : "nothing"); }

}  // namespace

// The exact types are compared by identity first; the looser tests for bit sets and enums come
// last. Integer and its pairs and triples share the f64 kinds because their fields are accessed as
// doubles. A null or unsupported type gives None, which is what is_parameter_type tests for.
Value_Kind classify_value(Type_Id t) {
    if (!t) return Value_Kind::None;
    if (t == type_of<double>() || t == type_of<Integer>()) return Value_Kind::F64;
    if (t == type_of<std::array<double, 2>>() || t == type_of<std::array<Integer, 2>>() ||
        t == type_of<Min_Max_Int>() || t == type_of<Min_Max_Float>() || t == type_of<Image_Dimensions>())
        return Value_Kind::F64x2;
    if (t == type_of<std::array<double, 3>>() || t == type_of<std::array<Integer, 3>>()) return Value_Kind::F64x3;
    if (t == type_of<std::array<double, 4>>()) return Value_Kind::F64x4;
    if (t == type_of<Color_Rgb>()) return Value_Kind::Color;
    if (t == type_of<Color_Rgba>()) return Value_Kind::Color_Alpha;
    if (t == type_of<Color_Rgb_Gradient>()) return Value_Kind::Gradient;
    if (t == type_of<Color_Rgba_Gradient>()) return Value_Kind::Gradient_Alpha;
    if (t == type_of<bool>()) return Value_Kind::Bool;
    if (t == type_of<std::array<bool, 2>>()) return Value_Kind::Bool2;
    if (t == type_of<std::array<bool, 3>>()) return Value_Kind::Bool3;
    if (t == type_of<std::array<bool, 4>>()) return Value_Kind::Bool4;
    if (t == type_of<std::string>()) return Value_Kind::Text;
    // Unlike the shorter Integer arrays, this one gets a kind for which numeric_components returns
    // 0, so the bounds, clamping and normalizing code does not treat it as numeric.
    if (t == type_of<std::array<Integer, 4>>()) return Value_Kind::Integer4;
    if (t->kind == Type_Kind::Bit_Set) return Value_Kind::Flags;
    Type_Id b = base_type(t);
    if (b && b->kind == Type_Kind::Enum) return Value_Kind::Enum;
    return Value_Kind::None;
}

// The 0 for other kinds doubles as the test for "not numeric" throughout the bounds and normalized
// code. A kind added here is read and written as that many consecutive doubles from the start of
// its field.
int numeric_components(Value_Kind kind) {
    switch (kind) {
    case Value_Kind::F64: return 1;
    case Value_Kind::F64x2: return 2;
    case Value_Kind::F64x3:
    case Value_Kind::Color:
    case Value_Kind::Gradient: return 3;
    case Value_Kind::F64x4:
    case Value_Kind::Color_Alpha:
    case Value_Kind::Gradient_Alpha: return 4;
    default: return 0;
    }
}

// Has to match the kinds handled by get_component_as_normalized_f64 and
// set_component_from_normalized_f64, which end in a fatal error for the rest.
bool takes_normalized_values(Value_Kind kind) {
    return numeric_components(kind) > 0 || kind == Value_Kind::Bool || kind == Value_Kind::Enum;
}

bool is_parameter_type(Type_Id t) { return classify_value(t) != Value_Kind::None; }

// The offset counts from the address of the Node itself, so node.info has to describe the concrete
// object that this Node belongs to.
void* parameter_address(Node& node, int64_t index) {
    return reinterpret_cast<uint8_t*>(&node) + param(node, index).offset;
}

const void* parameter_address(const Node& node, int64_t index) {
    return reinterpret_cast<const uint8_t*>(&node) + param(node, index).offset;
}

// ---------------------------------------------------------------- types and bounds

Type_Id generic_type_of(Type_Id declared) {
    // Types with the same number of f64 components collapse into one: Color_Rgb and [3]Integer
    // both become [3]f64. Enums become Parameter_Enum, and what is left stays as declared.
    switch (numeric_components(classify_value(declared))) {
    case 1: return type_of<double>();
    case 2: return type_of<std::array<double, 2>>();
    case 3: return type_of<std::array<double, 3>>();
    case 4: return type_of<std::array<double, 4>>();
    default: return classify_value(declared) == Value_Kind::Enum ? type_of<Parameter_Enum>() : declared;
    }
}

Type_Id get_parameter_generic_typeid(const Node& node, int64_t index) {
    return generic_type_of(param(node, index).type);
}

int get_parameter_component_count(const Node& node, int64_t index) {
    return component_count(param(node, index).kind);
}

Range get_parameter_bounds(const Node& node, int64_t index) {
    // An override that is not a finite range is ignored.
    if (auto it = node.bounds_overrides.find(index); it != node.bounds_overrides.end() && is_finite(it->second))
        return it->second;
    return param(node, index).bounds;
}

// Clamps the field and the automation keys but does not store the new range. Keys are decoded and
// encoded with the bounds still in force, so this has to run before an override is written.
void clamp_all_values_to_new_bounds(Node& node, int64_t index, double lower, double upper) {
    if (!is_finite(Range{lower, upper})) return;
    const Parameter_Info& p = param(node, index);
    int n = numeric_components(p.kind);
    if (n == 0) return;
    void* field = parameter_address(node, index);
    for (int c = 0; c < n; ++c) write_f64(field, c, clamp_to(read_f64(field, c), lower, upper));

    auto it = node.parameter_automation.find(index);
    if (it == node.parameter_automation.end()) return;
    Range current = get_parameter_bounds(node, index);
    double power = power_of(p);
    for (Lane& lane : it->second.lanes)
        for (auto& key : lane.keys) {
            double real = unnormalize_f64(clamp01(key->value), current, power);
            // Keys stay 1e-7 inside the new range, while the field itself may sit exactly on a
            // bound.
            real = clamp_to(real, lower + 1e-7, upper - 1e-7);
            key->value = normalize_f64(real, current, power);
        }
}

// Returns the range that was stored, which can be wider than the one asked for, since it grows to
// hold every finite key. With bounds 0..10, power 1 and a key at 0.8 (real value 8), asking for
// 0..5 without clamp stores 0..8 and the key becomes 1. With clamp, the key is first brought just
// under 5 and 0..5 is stored.
Range set_parameter_bounds_override(Node& node, int64_t index, bool clamp, double lower, double upper) {
    // A range that is not finite would write inf or NaN into the field; the
    // bounds stay as they are.
    if (!is_finite(Range{lower, upper})) return get_parameter_bounds(node, index);
    // Comes before the override is stored, because the keys can only be decoded with the old
    // bounds.
    if (clamp) clamp_all_values_to_new_bounds(node, index, lower, upper);
    auto it = node.parameter_automation.find(index);
    if (it == node.parameter_automation.end()) {
        node.bounds_overrides[index] = {lower, upper};
        return {lower, upper};
    }
    // Keys keep their real values while the range changes.
    Range current = get_parameter_bounds(node, index);
    double power = power_of(param(node, index));
    for (Lane& lane : it->second.lanes)
        for (auto& key : lane.keys) {
            // From here until the last loop the keys hold real values instead of normalized ones,
            // so nothing in between may read them as positions.
            key->value = unnormalize_f64(key->value, current, power);
            if (!std::isfinite(key->value)) continue;
            lower = std::min(lower, key->value);
            upper = std::max(upper, key->value);
        }
    Range stored{lower, upper};
    // Stored only after all keys are decoded; the loop below then encodes them against this final
    // range.
    node.bounds_overrides[index] = stored;
    for (Lane& lane : it->second.lanes)
        for (auto& key : lane.keys) key->value = normalize_f64(key->value, stored, power);
    return stored;
}

// Widens the bounds to take in field values that lie outside them, and leaves the values alone. A
// field of 3 with bounds 0..1 gets the override 0..3. The old bounds go into the min and max, so a
// range never shrinks here.
void check_and_update_bounds_overrides(Node& node) {
    for (int64_t i = 0; i < node.info->parameter_count; ++i) {
        int n = numeric_components(param(node, i).kind);
        if (n == 0) continue;
        const void* field = parameter_address(node, i);
        // Values that are not finite widen nothing.
        double smallest = std::numeric_limits<double>::infinity(), largest = -smallest;
        for (int c = 0; c < n; ++c) {
            const double v = read_f64(field, c);
            if (!std::isfinite(v)) continue;
            smallest = std::min(smallest, v);
            largest = std::max(largest, v);
        }
        Range b = get_parameter_bounds(node, i);
        // smallest is still above largest when no component was finite, and then there is nothing
        // to widen for.
        if (smallest > largest || !is_finite(b)) continue;
        if (smallest < b.lower || largest > b.upper)
            set_parameter_bounds_override(node, i, false, std::min(b.lower, smallest), std::max(b.upper, largest));
    }
}

// The limits are separate from the bounds: bounds can be overridden per node, while limits come
// straight from the parameter info. A NaN fails both comparisons and is returned as it is.
double hold_to_limits(const Parameter_Info& info, double v) {
    if (v < info.limits.lower) return info.limits.lower;
    if (v > info.limits.upper) return info.limits.upper;
    return v;
}

// Moves the value to fit the range, where check_and_update_bounds_overrides moves the range to fit
// the value. Only the field is touched, not the automation keys.
bool hold_parameter_to_limits(Node& node, int64_t index) {
    const Parameter_Info& p = param(node, index);
    const int n = numeric_components(p.kind);
    if (n == 0) return false;
    void* field = parameter_address(node, index);
    bool changed = false;
    for (int c = 0; c < n; ++c) {
        const double v = read_f64(field, c), held = hold_to_limits(p, v);
        if (held == v) continue;
        write_f64(field, c, held);
        changed = true;
    }
    return changed;
}

// Without an entry the answer is 0..1, the same range that set_component_modulation_bounds fills
// in. The component is used as an index unchecked, so the caller has to keep it in range.
Range get_component_modulation_bounds(const Node& node, int64_t index, int component) {
    auto it = node.parameter_modulation_bounds.find(index);
    if (it == node.parameter_modulation_bounds.end()) return {0, 1};
    return it->second[static_cast<size_t>(component)];
}

void set_component_modulation_bounds(Node& node, int64_t index, int component, double lower, double upper) {
    auto [it, added] = node.parameter_modulation_bounds.try_emplace(index);
    // A new entry covers all components at once; the fill keeps those not being set at 0..1.
    if (added) it->second.fill(Range{0, 1});
    it->second[static_cast<size_t>(component)] = {lower, upper};
}

// ---------------------------------------------------------------- normalized access

double normalize_f64(double v, Range bounds, double power) {
    double p = power == 0 ? 1 : power;
    double lo = bounds.lower, hi = bounds.upper;
    if (!is_finite(bounds)) return clamp01(v);
    // An empty range has no slope and would give 0/0 below, so the value is only sorted to one end
    // or the other.
    if (hi == lo) return v > lo ? 1 : 0;
    // The value is not clamped: 200 in 0..100 with power 1 gives 2.
    if (lo >= 0) return std::pow((v - lo) / (hi - lo), 1 / p);
    // When the range starts below zero, z is the position of real zero, and the curve is applied
    // to each side separately, outwards from it. For -10..30, z is 10/40 = 0.25. With power 2,
    // -2.5 gives 0.25 * (1 - sqrt(0.25)) = 0.125.
    double z = -lo / (hi - lo);
    if (v < 0) return z * (1 - std::pow(v / lo, 1 / p));
    // With an upper bound of 0, z is already 1 and v / hi would divide by zero.
    if (hi == 0) return z;
    return z + (1 - z) * std::pow(v / hi, 1 / p);
}

// Inverse of normalize_f64 for values within the bounds. The position is clamped first, so
// anything beyond 0..1 counts as the nearer end and a NaN counts as 0.
double unnormalize_f64(double normalized, Range bounds, double power) {
    double p = power == 0 ? 1 : power;
    double n = clamp01(normalized);
    double lo = bounds.lower, hi = bounds.upper;
    if (!is_finite(bounds)) return n;
    if (hi == lo) return lo;
    if (lo >= 0) {
        // For 20..100 with power 2, position 0.5 gives np = 0.25 and the value 25 + 15 = 40;
        // normalize_f64 turns 40 back into sqrt(20/80) = 0.5.
        double np = std::pow(n, p);
        return hi * np + lo * (1 - np);
    }
    double z = -lo / (hi - lo);
    // Below z the curve runs back from zero towards lo. For -10..30 with power 2, 0.125 gives -10
    // * 0.5^2 = -2.5. As n is at least 0, n < z also means z is not zero.
    if (n < z) return lo * std::pow(1 - n / z, p);
    // Reached with z at 1 when the upper bound is 0; the line below would then divide by 1 - z =
    // 0.
    if (z >= 1) return hi;
    return hi * std::pow((n - z) / (1 - z), p);
}

double normalize_parameter_f64(const Node& node, int64_t index, double value) {
    return normalize_f64(value, get_parameter_bounds(node, index), power_of(param(node, index)));
}

double unnormalize_parameter_f64(const Node& node, int64_t index, double normalized) {
    return unnormalize_f64(normalized, get_parameter_bounds(node, index), power_of(param(node, index)));
}

bool parameter_takes_normalized_values(const Node& node, int64_t index) {
    return takes_normalized_values(param(node, index).kind);
}

// The component matters only for kinds with several f64 components; single values, bools and enums
// ignore it. A kind that takes_normalized_values rejects ends in a fatal error, so callers should
// ask parameter_takes_normalized_values first.
double get_component_as_normalized_f64(const Node& node, int64_t index, int component) {
    const Parameter_Info& p = param(node, index);
    const void* field = parameter_address(node, index);
    if (int n = numeric_components(p.kind)) return normalize_parameter_f64(node, index, read_f64(field, n == 1 ? 0 : component));
    switch (p.kind) {
    case Value_Kind::Bool: return *static_cast<const bool*>(field) ? 1.0 : 0.0;
    case Value_Kind::Enum: {
        const qse::Enum_Info& e = *enum_of(p.type);
        // Enums run downwards: the first enumerator has the highest position. The value is taken
        // as an index from 0 to count - 1, and the added 0.5 aims at the middle of its slot so
        // that rounding cannot tip it into a neighbour. Value 1 of 4 gives 1 - 1.5/4 = 0.625.
        return 1.0 - (static_cast<double>(read_enum(field, e)) + 0.5) / static_cast<double>(e.count());
    }
    default: unhandled(generic_type_of(p.type));
    }
}

void set_component_from_normalized_f64(Node& node, int64_t index, int component, double normalized) {
    const Parameter_Info& p = param(node, index);
    void* field = parameter_address(node, index);
    if (int n = numeric_components(p.kind)) {
        write_f64(field, n == 1 ? 0 : component, unnormalize_parameter_f64(node, index, normalized));
        return;
    }
    switch (p.kind) {
    // A NaN fails the comparison and gives false.
    case Value_Kind::Bool: *static_cast<bool*>(field) = normalized >= 0.5; return;
    case Value_Kind::Enum: {
        const qse::Enum_Info& e = *enum_of(p.type);
        double count = static_cast<double>(e.count());
        // A NaN counts as 0 (the last enumerator); the position is clamped
        // before it becomes an integer.
        double n = std::isnan(normalized) ? 0 : normalized;
        // Undoes the downward mapping: with 4 enumerators, 0.625 gives trunc(1.5) = 1. Position 0
        // gives 4, one past the end, which the clamp brings back to 3.
        double i = clamp_to(std::trunc(count * (1 - n)), 0, count - 1);
        set_parameter_int(node, index, static_cast<int64_t>(i));
        return;
    }
    default: unhandled(generic_type_of(p.type));
    }
}

// Does nothing for a parameter that is not an enum, and does not check that value belongs to an
// enumerator.
void set_parameter_int(Node& node, int64_t index, int64_t value) {
    const qse::Enum_Info* e = enum_of(param(node, index).type);
    if (!e) return;
    write_enum(parameter_address(node, index), *e, value);
}

// The 0 returned for a parameter that is not an enum looks the same as a stored value of 0.
int64_t get_parameter_int(const Node& node, int64_t index) {
    const qse::Enum_Info* e = enum_of(param(node, index).type);
    if (!e) return 0;
    return read_enum(parameter_address(node, index), *e);
}

// ---------------------------------------------------------------- texts

std::string_view get_parameter_label(const Node& node, int64_t index) {
    if (auto it = node.parameter_label_overrides.find(index); it != node.parameter_label_overrides.end())
        return it->second;
    return param(node, index).label;
}

// Empty until init_sublabels fills it. default_sublabels hands out spans into these vectors, so
// refilling the map invalidates spans taken earlier.
std::unordered_map<Type_Id, std::vector<std::string>> sublabels;

void init_sublabels() {
    // Keyed by the distinct types themselves: [3]Integer finds its labels
    // through its generic type, [4]f64 has none.
    sublabels = {
        {type_of<std::array<double, 2>>(), {"X", "Y"}},
        {type_of<std::array<double, 3>>(), {"X", "Y", "Z"}},
        {type_of<std::array<Integer, 2>>(), {"X", "Y"}},
        {type_of<Image_Dimensions>(), {"W", "H"}},
        {type_of<Color_Rgb>(), {"R", "G", "B"}},
        {type_of<Color_Rgba>(), {"R", "G", "B", "A"}},
        {type_of<Color_Rgb_Gradient>(), {"R", "G", "B"}},
        {type_of<Color_Rgba_Gradient>(), {"R", "G", "B", "A"}},
        {type_of<Min_Max_Int>(), {"Min", "Max"}},
        {type_of<Min_Max_Float>(), {"Min", "Max"}},
    };
}

std::span<const std::string> default_sublabels(Type_Id type) {
    auto it = sublabels.find(type);
    if (it == sublabels.end()) return {};
    return it->second;
}

// The parameter's own labels win, then those of the declared type, then those of the generic type.
// The declared type has to come before the generic one, or Color_Rgb would be labelled X, Y, Z
// instead of R, G, B.
std::span<const std::string> get_parameter_sublabels(const Node& node, int64_t index) {
    const Parameter_Info& p = param(node, index);
    if (!p.sublabels.empty()) return p.sublabels;
    auto own = default_sublabels(p.type);
    if (!own.empty()) return own;
    return default_sublabels(generic_type_of(p.type));
}

// Entry i is the text for index i: the parameter's own name if it has one, else the enumerator's
// identifier made readable. The list is empty for a parameter that is not an enum.
std::vector<std::string> get_parameter_enum_strings(const Node& node, int64_t index) {
    const Parameter_Info& p = param(node, index);
    std::vector<std::string> out;
    const qse::Enum_Info* e = enum_of(p.type);
    if (!e) return out;
    for (int64_t i = 0; i < e->count(); ++i) {
        auto it = p.enum_names.find(i);
        out.push_back(it != p.enum_names.end() ? it->second : prettify_name(e->enumerators[i].name));
    }
    return out;
}

// The parameter's own names are looked up before the range check, so a name may be given even to a
// value outside the enumerators. Otherwise such a value yields an empty string.
std::string get_parameter_enum_string(const Node& node, int64_t index, int64_t value) {
    const Parameter_Info& p = param(node, index);
    if (auto it = p.enum_names.find(value); it != p.enum_names.end()) return it->second;
    const qse::Enum_Info* e = enum_of(p.type);
    if (!e || value < 0 || value >= e->count()) return {};
    return prettify_name(e->enumerators[static_cast<size_t>(value)].name);
}

namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Strips a leading marker and keeps the first word after it: "#hidden  size extra" gives "size".
// An item without a marker comes back untouched, spaces included. The result is a view into item's
// characters, so they have to outlive it.
std::string_view get_real_parameter_name(std::string_view item) {
    std::string_view rest;
    if (item.size() >= 10 && item.starts_with("#attention"))
        rest = item.substr(10);
    else if (item.size() >= 7 && item.starts_with("#hidden"))
        rest = item.substr(7);
    else
        return item;
    rest = trim(rest);
    rest = rest.substr(0, rest.find(' '));
    // The cut above looks only for a space, so a tab or line break in front of that space is still
    // attached to the word and is removed here.
    return trim(rest);
}

std::string prettify_name(std::string_view name) { return qts::prettify_identifier(name, "_", is_white_space); }

// Turns text into a lowercase ASCII identifier. Each run of other characters becomes one
// underscore, dropped at the start but kept at the end: "Size & Color (X)" becomes
// "size_and_color_x_". Bytes of multi-byte UTF-8 characters count as other characters, so
// different texts can give the same name.
std::string safe_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            out += ch;
        } else if (ch >= 'A' && ch <= 'Z') {
            out += static_cast<char>(ch - 'A' + 'a');
        } else if (ch == '&' || ch == '+') {
            out += "and";
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    return out;
}

// ---------------------------------------------------------------- values

void set_parameter_to_default(Node& node, int64_t index) {
    // Without a default the field stays as it is. Strings own their storage and have to be
    // assigned; the other types are overwritten byte by byte, so they must be plain data of
    // exactly type->size bytes.
    const Parameter_Info& p = param(node, index);
    if (!p.default_value.has_value()) return;
    void* field = parameter_address(node, index);
    if (p.type == type_of<std::string>())
        *static_cast<std::string*>(field) = p.default_value.text();
    else
        std::memcpy(field, p.default_value.data(), static_cast<size_t>(p.type->size));
}

// A parameter without a default never counts as default. Types other than strings are compared by
// their bytes, so -0.0 differs from a default of 0.0 although the two compare equal as numbers.
bool parameter_is_default(const Node& node, int64_t index) {
    const Parameter_Info& p = param(node, index);
    if (!p.default_value.has_value()) return false;
    const void* field = parameter_address(node, index);
    if (p.type == type_of<std::string>()) return *static_cast<const std::string*>(field) == p.default_value.text();
    return std::memcmp(field, p.default_value.data(), static_cast<size_t>(p.type->size)) == 0;
}

// The type and offset come from the source node and are used for both, so the two nodes have to
// share the same layout. Bounds overrides and automation are not copied.
void copy_parameter(const Node& source, Node& target, int64_t index) {
    // Copying a field onto itself would hand memcpy overlapping memory, which is undefined.
    if (&source == &target) return;
    const Parameter_Info& p = param(source, index);
    const void* from = parameter_address(source, index);
    void* to = parameter_address(target, index);
    if (p.type == type_of<std::string>())
        *static_cast<std::string*>(to) = *static_cast<const std::string*>(from);
    else
        std::memcpy(to, from, static_cast<size_t>(p.type->size));
}

double random_f64() { return qts::random_f64(); }

void seed_random(uint64_t seed) { qts::seed_random(seed); }

// Four numbers are drawn whatever the kind, so each call advances the random sequence equally and
// a seeded run does not shift when a parameter changes kind. Values are set as normalized
// positions and so follow the bounds and the power curve. Kinds without normalized access end in a
// fatal error.
void randomize_parameter_value(Node& node, int64_t index) {
    double r[4];
    for (double& x : r) x = random_f64();
    Type_Id t = param(node, index).type;
    if (t == type_of<Min_Max_Int>() || t == type_of<Min_Max_Float>()) {
        // Sorted so that the minimum does not end up above the maximum; random draws come in
        // either order.
        double lo = std::min(r[0], r[1]), hi = std::max(r[0], r[1]);
        r[0] = lo;
        r[1] = hi;
    }
    int n = get_parameter_component_count(node, index);
    for (int c = 0; c < n; ++c) set_component_from_normalized_f64(node, index, c, r[c]);
}

// Each hash seeds the next, so the order of names affects the result.
uint64_t hash_parameter_values(const Node& node, std::span<const std::string_view> names) {
    uint64_t h = qse::fnv64_offset_basis;
    for (std::string_view name : names) {
        int64_t index = 0;
        if (auto it = node.info->parameter_name_map.find(name); it != node.info->parameter_name_map.end())
            index = it->second;
        const Parameter_Info& p = param(node, index);
        const void* field = parameter_address(node, index);
        if (p.type == type_of<std::string>()) {
            // Hashes the characters, not the string object, whose bytes include a pointer that
            // differs between equal texts.
            h = qse::fnv1_64(qse::as_bytes(*static_cast<const std::string*>(field)), h);
        } else {
            h = qse::fnv1_64(
                std::span<const uint8_t>(static_cast<const uint8_t*>(field), static_cast<size_t>(p.type->size)), h);
        }
    }
    return h;
}

// The order of the tests is the precedence: a pinned parameter reports Pin even if it also has
// automation or randomization.
Parameter_Override get_parameter_override(const Node& node, int64_t index) {
    if (node.parameter_pins.contains(index)) return Parameter_Override::Pin;
    if (node.parameter_automation.contains(index)) return Parameter_Override::Automation;
    if (node.parameter_randomization.contains(index)) return Parameter_Override::Randomization;
    return Parameter_Override::None;
}

}  // namespace graph
