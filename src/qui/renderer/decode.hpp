#pragma once
// Reads a draw list back into plain records: what a frame draws, in order.
// Tests compare frames through it and debugging tools can print it.

#include "qui/renderer/draw_list.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qui_renderer {

struct Decoded_Clip {
    float x = 0, y = 0, w = 0, h = 0;
    bool rounded = false;
    uint8_t rounding = 0;
    Rounded_Corners corners = 0;
};

struct Decoded_Corner {
    Vec2 position;
    Color color;                      // Vertex
    std::array<float, 4> hsva{};      // Vertex_HSV
    Vec2 uv;                          // Vertex_Textured
    Texture_Id texture = 0;           // Vertex_Textured
};

struct Decoded_Primitive {
    Prim_Kind kind = Prim_Kind::Invalid;
    uint32_t word = 0;  // word offset of the (first) record
    Vec2 position, size;        // rects: position and size; circles and rings: centre in position
    Vec2 from, to;              // lines
    Vec2 uv0, uv1;
    Color color;
    Texture_Id texture = 0;
    uint8_t rounding = 0;
    Rounded_Corners corners = 0;
    float thickness = 0, dash = 0, gap = 0;
    float inner_radius = 0, outer_radius = 0, angle_offset = 0;
    std::vector<Decoded_Corner> vertices;  // per-corner kinds: 4 (quad) or 3 (triangle)
    uint32_t clip_word = 0;
    std::optional<Decoded_Clip> clip;
};

std::optional<Decoded_Clip> decode_clip(const Draw_List& dl, uint32_t clip_word);

// Decodes the vertices of this frame (emission order, or drawing order after
// sort_draw_commands when `sorted`). Malformed vertex runs yield an entry of
// kind Invalid and decoding goes on with the next vertex.
std::vector<Decoded_Primitive> decode_draw_list(const Draw_List& dl, bool sorted = false);

std::string to_string(Prim_Kind kind);

}  // namespace qui_renderer
