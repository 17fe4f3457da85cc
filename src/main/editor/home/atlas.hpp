#pragma once
// The thumbnail atlas: every thumbnail frame a screen draws is copied with a
// GPU blit into one shared 4096 x 4096 texture and drawn from there, so all
// thumbnails of a frame come from one texture. Places are handed out by a
// binary-tree rectangle packer that starts empty every frame (`atlas_reset`),
// so nothing is freed one by one and the atlas never fragments.

#include "qui/types.hpp"

#include <array>
#include <cstdint>
#include <memory_resource>

namespace qui {
struct Context;
}
namespace qui_renderer {
struct Texture;
}

namespace qui_thumbnail {

struct Thumbnail;

// A childless node is free space; a node with children was handed out: its
// rectangle is the place, its children the rest of the space it had.
struct Atlas_Node {
    Atlas_Node* left = nullptr;
    Atlas_Node* right = nullptr;
    int32_t x = 0, y = 0, w = 0, h = 0;
};

inline constexpr int32_t atlas_side = 4096;

struct Atlas {
    qui::Context* ui = nullptr;
    qui_renderer::Texture* texture = nullptr;
    std::array<uint32_t, 2> framebuffers{};  // [0] draws into the atlas, [1] reads a thumbnail
    std::array<int32_t, 2> size{};
    Atlas_Node root;
};

// Creates the atlas texture and both framebuffers (GL thread).
bool atlas_init(Atlas& atlas, qui::Context& ui);
// Claims a place of exactly w x h in the subtree of `node`: depth first, left
// before right, first fit, no rotation. Null when no free node is large
// enough.
Atlas_Node* atlas_node_allocate(Atlas_Node* node, int32_t w, int32_t h, std::pmr::memory_resource& alloc);
// Frees every node below `node` (not `node` itself).
void node_destroy(Atlas_Node* node, std::pmr::memory_resource& alloc);
// Empties the packer: the root becomes one free node of `size`.
void atlas_reset(Atlas& atlas, std::pmr::memory_resource& alloc);
// The cell (column, row) of a sheet holding `frame`.
std::array<int32_t, 2> frame_cell(const Thumbnail& t, int32_t frame);
// Draws frame `frame` of a READY thumbnail at `target` through the atlas;
// nothing when the atlas has no room left this frame.
void draw_single_frame_atlased(Atlas& atlas, qui::Rect target, const Thumbnail& t, int32_t frame,
                               std::pmr::memory_resource& alloc, double alpha);
void atlas_destroy(Atlas& atlas, std::pmr::memory_resource& alloc);

}  // namespace qui_thumbnail
