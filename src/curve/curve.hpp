#pragma once
// Key curves: an ordered list of keys, each a value at a position with an
// incoming and an outgoing tangent handle. The segment between two keys is
// interpolated by the mode of the left key's outgoing tangent. Automation
// lanes, curve-valued parameters, the timeline and the curve editor all use
// this one curve. Evaluation is closed-form and allocates nothing.

#include "qse/enum_names.hpp"
#include "qse/qse.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace curve {

// Only the outgoing mode of a segment's left key is read by evaluation; the
// incoming mode serves editors and is copied into new keys.
QSE_ENUM(Tangent_Mode, uint32_t, Bezier, Smooth, Linear, Constant)
// Keys of the two automatic types get their tangents recomputed by
// auto_clamp_required_keys; Aligned and Free keys keep what they are given.
QSE_ENUM(Tangent_Handle_Type, uint32_t, Aligned, Free, Auto_Clamped, Auto_Vectored)
// What evaluation does after the last key.
QSE_ENUM(Key_Loop_Mode, uint8_t, None, Loop, Ping_Pong)

struct Tangent {
    Tangent_Mode mode = Tangent_Mode::Bezier;
    double delta_time = 0;   // the handle's offset from its key along position
    double delta_value = 0;  // ... and along value
};

struct Key {
    std::array<Tangent, 2> tangents{};  // [0] incoming (left), [1] outgoing (right)
    Tangent_Handle_Type handle_type = Tangent_Handle_Type::Aligned;
    double value = 0;
    double position = 0;
};

// Keys are allocated one by one so that editors can hold on to them while the
// list is re-sorted. The list owns its keys; it is sorted by position after
// every insertion.
using Key_List = std::vector<std::unique_ptr<Key>>;

// The 72-byte image of a key, the form in which keys are hashed and stored
// as raw project metadata: tangents[0] {mode u32, 4 zero bytes, delta_time
// f64, delta_value f64}, tangents[1] (same), handle_type u32, 4 zero bytes,
// value f64, position f64; all little-endian.
inline constexpr size_t key_image_size = 72;
void encode_key_image(const Key& key, std::span<uint8_t, key_image_size> out);
Key decode_key_image(std::span<const uint8_t, key_image_size> in);

// Inserts a key at (position, value) and returns it. It is Auto_Clamped with
// handles (-3, 0) and (3, 0); its modes are Constant when `constant` is set,
// otherwise crossed from the last key at or before the position (or the
// first key); the list is then sorted and its automatic tangents recomputed.
Key* add_key_to_array(Key_List& keys, bool constant, double position, double value);

// Takes the key out of the list, keeping the others' order, and hands it to
// the caller (dropping the result frees it). Tangents are not recomputed.
// The key must be in the list.
std::unique_ptr<Key> remove_key_from_array(Key_List& keys, const Key* key);

// Recomputes the tangents of every Auto_Clamped and Auto_Vectored key.
void auto_clamp_required_keys(Key_List& keys);

// Frees every key; the list's storage stays for reuse.
void clear_keys_array(Key_List& keys);

// Sorts the list by position, ascending (keys at equal positions in no fixed
// order; a position that is not a number sorts last).
void sort_keys(Key_List& keys);

// The segment from keys[index] to keys[index + 1] at the fraction u of its
// position span. There must be a key after index.
double get_interpolated_key_value(const Key_List& keys, size_t index, double u);

// The curve's value at a position, with looping. The list must not be empty.
double get_key_value_at_position(const Key_List& keys, Key_Loop_Mode loop, double position, double tolerance);

// A tangent as an object of the tagged value stream: "mode" (the mode's
// name), "delta_time" and "delta_value" (Floats), in this order.
void dump_curve_tangent(qse::Writer& writer, const Tangent& tangent);
// Reads such an object; empty when a key is not a text, "mode" names no mode
// (by its exact name or its number), a delta is not a Float, or the object
// cannot be read to its end.
// Unknown keys are skipped; absent entries stay zero (Bezier, 0, 0).
std::optional<Tangent> load_curve_tangent(qse::Reader& reader, const qse::Object& object);

// The keys of a curve file: an Array holding one Object per key, in list
// order, with "value", "position" (Floats), "handle_type" (the type's name),
// "tangent_left" and "tangent_right" (tangent objects), and nothing else.
void dump_curve_keys(const Key_List& keys, qse::Writer& writer);

// Reads such an Array and, when at least one key was read, replaces the
// list's keys with them, sorted by position (true). The data is untrusted:
// the first element that is not an Object, a field of the wrong type, a
// number that is not finite, an enumeration that names no value (a name or
// its number), or data that ends early stops the read; the keys completed
// before it are kept, the one being read is dropped. Positions and values
// are clamped to [0, 1]. A stream that holds no Array, or no whole key,
// leaves the list as it was (false). Tangent modes and handle types may be
// stored by name or by number.
bool load_curve_keys(Key_List& keys, qse::Reader& reader);

}  // namespace curve
