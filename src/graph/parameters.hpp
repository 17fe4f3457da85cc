#pragma once
// Parameter access. A node's parameters are plain fields of its struct,
// described by its type record; everything else reads and writes them
// through these procedures: by parameter index, by component, and above all
// as values normalized to 0..1 through the parameter's bounds and exponent,
// the currency of automation keys, modulation, randomisation, the parameter
// panel's sliders and the project file.
//
// Value types, by declared type -> generic value type (components):
//   f64, Integer -> scalar f64 (1); bool -> bool (1);
//   any enumeration -> Parameter_Enum (1); string -> text;
//   [2]f64, [2]Integer, Min_Max_Int, Min_Max_Float, Image_Dimensions -> [2]f64 (2);
//   [3]f64, [3]Integer, Color_Rgb, Color_Rgb_Gradient -> [3]f64 (3);
//   [4]f64, Color_Rgba, Color_Rgba_Gradient -> [4]f64 (4);
//   anything else stays itself (1).
//
// Main thread only. Normalized accessors allocate nothing.

#include "graph/node.hpp"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace graph {

// Whether a type may be a parameter's declared type.
bool is_parameter_type(Type_Id type);

// ---------------------------------------------------------------- types and bounds

Type_Id get_parameter_generic_typeid(const Node& node, int64_t index);
// The generic value type of a declared type.
Type_Id generic_type_of(Type_Id declared);
// Components of a parameter by its generic value type: 2, 3 or 4 for the
// vectors, 1 for everything else.
int get_parameter_component_count(const Node& node, int64_t index);

// The node's bounds override if present and finite, else the description's
// bounds.
Range get_parameter_bounds(const Node& node, int64_t index);
// Sets a bounds override, first clamping the value and automation keys into
// it when `clamp` is set. With automation the range is widened to keep every
// key's real value, and the keys are re-normalized; returns what was stored.
// A range with an infinite or NaN end is refused: nothing changes and the
// current bounds are returned.
Range set_parameter_bounds_override(Node& node, int64_t index, bool clamp, double lower, double upper);
// Clamps the current value and the automation keys into new bounds (keys end
// 1e-7 inside them). Numeric parameters only; others are left alone.
void clamp_all_values_to_new_bounds(Node& node, int64_t index, double lower, double upper);
// Widens overrides so that every finite numeric value lies inside its
// bounds (infinite and NaN values widen nothing).
void check_and_update_bounds_overrides(Node& node);
// `v` held to the parameter's limits (Parameter_Info::limits); a NaN stays.
double hold_to_limits(const Parameter_Info& info, double v);
// Holds every numeric component of the parameter to its limits, for a value
// that was typed or read; whether any changed.
bool hold_parameter_to_limits(Node& node, int64_t index);

Range get_component_modulation_bounds(const Node& node, int64_t index, int component);
void set_component_modulation_bounds(Node& node, int64_t index, int component, double lower, double upper);

// ---------------------------------------------------------------- normalized access

// The mapping of one f64 value through bounds and exponent. With lo >= 0:
// n = ((v - lo) / (hi - lo))^(1/p). With lo < 0 the range is split at zero,
// which sits at z = -lo / (hi - lo). The direction to normalized values does
// not clamp; the inverse first clamps n to 0..1 (a NaN counts as 0).
// Bounds with an infinite or NaN end are no range: both directions then only
// clamp to 0..1 (a NaN counts as 0).
// Degenerate bounds give defined values: with hi == lo every value maps to
// 0 (v <= lo) or 1 (v > lo) and every normalized value back to lo; with
// lo < 0 and hi == 0 the part above zero has no width, so v >= 0 maps to 1
// and n = 1 back to 0.
double normalize_f64(double value, Range bounds, double power);
double unnormalize_f64(double normalized, Range bounds, double power);

double normalize_parameter_f64(const Node& node, int64_t index, double value);
double unnormalize_parameter_f64(const Node& node, int64_t index, double normalized);

// Whether the parameter has a normalized form: numbers, vectors, booleans and
// enumerations do; texts, bool arrays, four Integers and flag sets do not.
// Automation, modulation and randomisation leave parameters without one alone
// (a project file may still carry such an override).
bool parameter_takes_normalized_values(const Node& node, int64_t index);

// Scalars and vectors: the component normalized; booleans 1 or 0;
// enumerations 1 - (v + 0.5) / count, so the first enumerator sits near 1.
double get_component_as_normalized_f64(const Node& node, int64_t index, int component);
// Scalars and vectors: the inverse mapping; booleans: n >= 0.5; enumerations:
// trunc(count * (1 - n)) clamped to 0 ..< count.
void set_component_from_normalized_f64(Node& node, int64_t index, int component, double normalized);
// Stores an integer into an enumeration field with the width of its backing
// integer; a field of any other type is left unchanged.
void set_parameter_int(Node& node, int64_t index, int64_t value);
// The integer an enumeration field holds (0 for any other type).
int64_t get_parameter_int(const Node& node, int64_t index);

// ---------------------------------------------------------------- texts

std::string_view get_parameter_label(const Node& node, int64_t index);
// The description's own sublabels, else those of the declared type, else
// those of the generic value type, else none.
std::span<const std::string> get_parameter_sublabels(const Node& node, int64_t index);
// The default component labels of a value type (empty when it has none),
// from `sublabels`.
std::span<const std::string> default_sublabels(Type_Id type);
// The default component labels by value type: ten entries (the 2- and
// 3-vectors, [2]Integer, image dimensions, the colour and gradient types, the
// min/max pairs). Built once by `init_sublabels` at start-up, read-only after.
extern std::unordered_map<Type_Id, std::vector<std::string>> sublabels;
void init_sublabels();
// One display text per enumerator in declaration order: the description's
// enum_names entry, else the enumerator's prettified name.
std::vector<std::string> get_parameter_enum_strings(const Node& node, int64_t index);
// The display text of the enumerator at position `value` (empty when there
// is none).
std::string get_parameter_enum_string(const Node& node, int64_t index, int64_t value);
// The parameter name inside an item of a parameter list ("#hidden name").
std::string_view get_real_parameter_name(std::string_view item);
// An identifier as a display label: "attack_time" -> "Attack Time",
// "_3D_Grid" -> "3D Grid".
std::string prettify_name(std::string_view name);
// A file-name-safe word: "Smoke & Fire" -> "smoke_and_fire".
std::string safe_name(std::string_view text);

// ---------------------------------------------------------------- values

void set_parameter_to_default(Node& node, int64_t index);
bool parameter_is_default(const Node& node, int64_t index);
// Copies a parameter between two nodes of the same type.
void copy_parameter(const Node& source, Node& target, int64_t index);
// A uniformly drawn value for every component (min <= max for the min/max pairs).
void randomize_parameter_value(Node& node, int64_t index);
// The process-wide generator (qts/random.hpp): a uniform number in [0, 1)
// with 53 random bits, and restarting it.
double random_f64();
void seed_random(uint64_t seed);

// FNV-1 (64-bit) over the stored bytes of each named parameter, in list
// order (a text contributes its characters). A name the type does not know
// stands for parameter 0.
uint64_t hash_parameter_values(const Node& node, std::span<const std::string_view> names);

Parameter_Override get_parameter_override(const Node& node, int64_t index);

// The address of a parameter's field in the node.
void* parameter_address(Node& node, int64_t index);
const void* parameter_address(const Node& node, int64_t index);

}  // namespace graph
