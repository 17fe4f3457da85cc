#pragma once
// The docking panel tree: a fixed 321-byte array of 5-byte nodes (splits
// with a half-float ratio, leaves with a panel id), stored in the
// preferences as base64 of its used bytes. Each frame `begin` walks it and
// hands every visible leaf its rectangle; splits are draggable through
// `hvsplit`, which the application also uses for fixed bars, and
// `hvsplit_sized` gives fixed-size splits the user can drag.

#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qui_panel_tree {

using Handle = uint8_t;  // index of a node; 0 none
using Id = uint32_t;     // panel id: 32-bit FNV-1 of the panel's name

enum class Kind : uint8_t { Empty = 0, Horizontal_Split = 1, Vertical_Split = 2, Leaf = 3 };

inline constexpr size_t tree_bytes = 321;
inline constexpr size_t max_nodes = 63;  // handles 1..63

// Byte 0 the root handle; node h in bytes 5h + 1 .. 5h + 5 (kind last).
struct Tree {
    std::array<uint8_t, tree_bytes> bytes{};
    friend bool operator==(const Tree&, const Tree&) = default;
};

struct Node_View {
    Kind kind = Kind::Empty;
    Handle first = 0, second = 0;  // left/top and right/bottom of a split
    uint16_t split = 0;            // f16 share of the first child
    Id id = 0;                     // of a leaf
};
Node_View node(const Tree& t, Handle h);
inline Handle root(const Tree& t) { return t.bytes[0]; }

struct State {
    Handle dragged = 0;
    Handle hovered = 0;
    // This frame's visible leaves: rectangle by handle, handle by id.
    std::array<qui::Rect, max_nodes + 1> rects{};
    std::array<bool, max_nodes + 1> visible{};
    std::array<std::pair<Id, Handle>, max_nodes> handles{};
    size_t handle_count = 0;
    // Panels the application hides.
    std::array<std::pair<Id, bool>, max_nodes> hidden{};
    size_t hidden_count = 0;

    Handle handle_of(Id id) const;
    bool is_id_hidden(Id id) const;
    void set_hidden(Id id, bool value);
};

constexpr Id panel_id(std::string_view name) {
    uint32_t h = 0x811c9dc5u;
    for (char c : name) h = (h * 0x01000193u) ^ uint8_t(c);
    return h;
}

// Base64 of bytes 0 .. n-1, n one past the last non-zero byte among 1..320
// (all 321 bytes when those are all zero).
std::string dump_string(const Tree& t);

// A stored layout string, checked before use: canonical base64 of at most
// 321 bytes, a root, known kinds, handles 1..63, every split's children
// present, no cycle and no node with two parents, finite ratios, no node
// outside the tree, and exactly the `expected` panel ids as leaves, each
// once. False (the tree untouched) otherwise.
bool load_string(Tree& t, std::string_view text, std::span<const Id> expected);

// The editor's default layout: "viewport" with "graph" on its right,
// "timeline" below the viewport and "parameters" below the graph; every
// ratio 0.5.
inline constexpr std::array<std::string_view, 4> default_panel_names = {"viewport", "graph", "timeline",
                                                                        "parameters"};
Tree default_tree();
// The stored string when it passes load_string with the default panels,
// else the default layout (logged).
Tree load_string_or_default(std::string_view text);

// A new leaf beside leaf `a` (side 0 left, 1 top, 2 right, 3 bottom): `a`
// becomes the split and the old leaf moves to a new node. Refused (false,
// tree unchanged) when fewer than two nodes are free or `a` is no node.
bool split_leaf_from_id(Tree& t, Handle a, int side, Id id);
// Takes a leaf out: its sibling's subtree moves into the parent's place.
// Refused for the root and for handles that are not leaves.
bool remove_leaf(Tree& t, Handle x);
// The split under `start` one of whose children is `child`; 0 when none.
Handle find_parent(const Tree& t, Handle start, Handle child);

bool is_hidden(const Tree& t, const State& s, Handle h);

// Lays the tree out into the next layout cell; the divider of each split
// has the node's id under the current id.
void begin(qui::Context& ctx, Tree& t, State& s);

// Splits the remaining layout body in two and queues both parts as the next
// two cells. |size| > 1: a fixed first part of `size` pixels (from the far
// edge with far_side; negative sizes unscaled, positive ones not draggable).
// Otherwise a draggable ratio, from `*ratio` or kept under the label's id,
// clamped to 5-95 % where drawn; a double click restores `size`.
double hvsplit(qui::Context& ctx, std::string_view label, bool far_side, double* ratio, bool vertical, double size);

// A split of a fixed size the user can drag: sizes are pixels at style
// scale 1 (scaled as layout units are).
struct Sized_Split {
    double size = 0;        // of the first part, or from the far edge with far_side
    double min_first = 0;   // the least the first part keeps
    double min_second = 0;  // the least the second part keeps
    // Pixels the divider's grab zone runs on past the cell's end, along the
    // divider: where the caller draws the rest of its line (beside the rows
    // below a header, say), so that all of the visible line can be grabbed.
    int32_t grab_reach = 0;
};
// As hvsplit with a fixed size, but the divider can be dragged: the dragged
// size (at scale 1) is kept under the label's id, drawn clamped so that both
// parts keep their minimum (the first wins when the cell holds less than
// both), and a double click restores `split.size`. Returns where the first
// part ends, in pixels from the cell's near edge.
int32_t hvsplit_sized(qui::Context& ctx, std::string_view label, bool far_side, bool vertical,
                      const Sized_Split& split);

}  // namespace qui_panel_tree
