#pragma once
// The timeline's key clipboard and the operations on its key selection:
// copy, delete, paste and "select all keys of a parameter". None of them
// draws anything; the timeline's commands and menus call them.
//
// The selection holds keys by identity: the address of the `curve::Key`
// object as a 64-bit number. Ids are only compared, never dereferenced, so
// an id whose key was freed simply matches nothing.
//
// Copied keys travel through the typed clipboard as records of 96 bytes,
// little-endian, back to back, with no header:
//
//   offset  size  field
//        0     8  node_id      u64, the `id` of the node owning the key
//        8     8  param_idx    i64, the key of the node's automation map
//       16     8  component    i64, the lane 0..3
//       24    72  key          the key's image (curve::encode_key_image)
//
// Main thread only.

#include "curve/curve.hpp"
#include "graph/node.hpp"
#include "qui/clipboard.hpp"
#include "qui/composite/selection.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pyrelith {

using Key_Id = uint64_t;

inline Key_Id key_id(const curve::Key* key) { return reinterpret_cast<uintptr_t>(key); }

using Key_Selection = qui_selection::Selection<Key_Id>;

// One copied key.
struct Copied_Key {
    uint64_t node_id = 0;
    int64_t param_idx = 0;
    int64_t component = 0;
    curve::Key key;
};

inline constexpr size_t copied_key_size = 96;
static_assert(copied_key_size == 24 + curve::key_image_size);

// The type id of a list of copied keys on the typed clipboard.
inline constexpr uint64_t copied_keys_clipboard_type = qui::clipboard_type_id("pyrelith.clipboard.timeline_keys.v1");

// A paste reads at most this many records (6 MiB); a longer payload is
// refused whole, like one whose length is not a whole number of records.
inline constexpr size_t max_pasted_keys = 65536;

// Writes the record; the key goes through its image, so the padding bytes
// are zero and nothing of the in-memory layout leaks out.
void encode_copied_key(const Copied_Key& record, std::span<uint8_t, copied_key_size> out);

// Reads a record. Empty when it cannot describe a key of a lane: a
// component outside 0..3, a tangent mode or handle type past the last one,
// or a number (value, position, tangent offsets) that is not finite. The
// value is returned as stored; the paste clamps it.
std::optional<Copied_Key> decode_copied_key(std::span<const uint8_t, copied_key_size> in);

// Copies every selected key of the graph to the clipboard, in graph order:
// nodes in list order, automation entries in map order, lanes 0..3, keys in
// lane order. With nothing selected the clipboard still gets an empty list
// (replacing what it held). Neither the graph nor the selection changes.
void copy_selected_keys(qui::Context& ctx, const graph::Graph_Context& graph, const Key_Selection& selection);

// Removes and frees every selected key; a lane left without keys is hidden.
// Automation entries stay, even with four empty lanes. The selection is
// emptied afterwards, also of ids that matched no key.
void delete_selected_keys(graph::Graph_Context& graph, Key_Selection& selection);

// Adds the keys of lane `component` (0..3; negative: all four lanes) of the
// parameter's automation to the selection. Never removes ids; nothing
// happens when the parameter has no automation.
void ui_timeline_select_all_keys_for_param(Key_Selection& selection, const graph::Node& node, int64_t param_idx,
                                           int64_t component);

// Pastes the clipboard's copied keys so that the earliest lands at
// `mouse_time` (never before 0) and the others keep their distances. A
// clipboard holding anything else, or a list whose length is not a whole
// number of records or that is longer than `max_pasted_keys`, is ignored
// and the selection left alone. Otherwise the selection is cleared and each
// record is added beside the lane's existing keys and selected, when its
// node (the first with that id) and the parameter's automation exist;
// records that do not decode are skipped, values are clamped to 0..1, and
// automation is never created. Automatic tangents are recomputed after.
void paste_keys(qui::Context& ctx, graph::Graph_Context& graph, Key_Selection& selection, double mouse_time);

}  // namespace pyrelith
