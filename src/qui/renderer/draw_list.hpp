#pragma once
// The draw list: everything the interface draws in a frame. Each add_*
// operation writes one fixed-layout record (a primitive) into the primitive
// buffer and appends packed 32-bit vertices that point at it; the GPU program
// expands every vertex from its record, so there are no vertex attributes.
// Commands group consecutive vertices by depth and texture; at the end of the
// frame they are sorted by depth and the vertices copied in drawing order, so
// a backend uploads two buffers and draws the frame with one call.

#include "qui/renderer/color.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qui_renderer {

struct Vec2 {
    float x = 0, y = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

using Texture_Id = uint32_t;

// The kind in bits 0-5 of a vertex; the values are part of the GPU format.
enum class Prim_Kind : uint8_t {
    Invalid = 0,
    Rect = 1,
    Rect_Textured = 2,
    Rect_Rounded = 3,
    Rect_Rounded_Outline = 4,
    Circle = 5,
    Vertex = 6,
    Vertex_Textured = 7,
    Vertex_HSV = 8,
    Color_Ring = 16,
    Dashed_Line = 17,
    Line_AA = 18,
};

// Record sizes in bytes (per corner for the per-corner kinds).
inline constexpr uint32_t record_bytes(Prim_Kind k) {
    switch (k) {
        case Prim_Kind::Rect: return 24;
        case Prim_Kind::Rect_Textured: return 44;
        case Prim_Kind::Rect_Rounded: return 28;
        case Prim_Kind::Rect_Rounded_Outline: return 32;
        case Prim_Kind::Circle: return 24;
        case Prim_Kind::Vertex: return 16;
        case Prim_Kind::Vertex_Textured: return 28;
        case Prim_Kind::Vertex_HSV: return 28;
        case Prim_Kind::Color_Ring: return 24;
        case Prim_Kind::Dashed_Line: return 36;
        case Prim_Kind::Line_AA: return 28;
        default: return 0;
    }
}

// A packed vertex: kind (bits 0-5), quad corner (6-7), record word offset (8-31).
using Vertex = uint32_t;
constexpr Vertex pack_vertex(Prim_Kind kind, uint32_t corner, uint32_t word_offset) {
    return uint32_t(kind) | (corner & 3u) << 6 | (word_offset & 0xFFFFFFu) << 8;
}
constexpr Prim_Kind vertex_kind(Vertex v) { return static_cast<Prim_Kind>(v & 0x3Fu); }
constexpr uint32_t vertex_corner(Vertex v) { return (v >> 6) & 3u; }
constexpr uint32_t vertex_record(Vertex v) { return v >> 8; }

// Rounded-corner bits.
using Rounded_Corners = uint8_t;
inline constexpr Rounded_Corners Top_Left = 1, Top_Right = 2, Bottom_Right = 4, Bottom_Left = 8, All_Corners = 15;

// Clip word bit 31: the record is a rounded clip record.
inline constexpr uint32_t clip_rounded_bit = 0x80000000u;

struct Draw_Command {
    int32_t z_index = 0;
    uint32_t vertex_offset = 0;
    uint32_t vertex_count = 0;
    Texture_Id texture = 0;
    friend bool operator==(const Draw_Command&, const Draw_Command&) = default;
};

struct Clip_Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

struct Clip_Rect_Info {
    uint32_t rect = 0;    // byte offset of the clip record; 0 for none
    uint32_t offset = 0;  // the clip word primitives carry
    uint8_t rounding = 0;
    Rounded_Corners corners = 0;
};

inline constexpr size_t vertex_capacity = 4'194'304;  // 16 MiB of vertices
// Room for a 48-byte record (every single-record kind fits) per quad the
// vertex buffer can hold, so the two fill up together; about 32 MiB.
inline constexpr size_t primitive_capacity = vertex_capacity / 6 * 48;
inline constexpr uint32_t reserved_primitive_bytes = 16;
inline constexpr int bezier_segments = 32;
// Glyph quads stop at this share of either buffer (in 64ths): a frame
// flooded with text still has room for the boxes, icons and clips of every
// panel drawn after it, so a full list costs letters, never whole panels.
inline constexpr size_t glyph_share_64ths = 48;

struct Draw_List {
    std::unique_ptr<Vertex[]> vertex_buffer;
    std::unique_ptr<Vertex[]> sorted_vertex_buffer;
    size_t vertex_buffer_len = 0;  // entries in each vertex buffer
    int64_t vertex_len = 0;
    std::unique_ptr<uint32_t[]> primitive_words;  // the primitive buffer, as little-endian words
    size_t primitive_buffer_len = 0;              // bytes
    int64_t primitive_size = 0;
    std::vector<Draw_Command> commands;
    std::vector<Draw_Command> sort_scratch;  // reused by sort_draw_commands
    std::vector<Clip_Rect_Info> clip_rect_stack;
    std::vector<Vec2> temp_path;
    // Primitives dropped this frame because a buffer was full; the first drop
    // of a frame is logged.
    int64_t dropped_primitives = 0;

    std::span<const Vertex> sorted_vertices() const { return {sorted_vertex_buffer.get(), size_t(vertex_len)}; }
    std::span<const Vertex> vertices() const { return {vertex_buffer.get(), size_t(vertex_len)}; }
    std::span<const uint8_t> primitive_bytes() const {
        return {reinterpret_cast<const uint8_t*>(primitive_words.get()), size_t(primitive_size)};
    }
    const uint32_t* words() const { return primitive_words.get(); }
    float word_f32(uint32_t word) const;
};

// Capacities default to the limits above; tests use smaller lists. A buffer
// whose allocation fails has length 0.
std::unique_ptr<Draw_List> create_draw_list(size_t vertices = vertex_capacity, size_t primitive_bytes = primitive_capacity);

void reset_draw_list(Draw_List& dl);
void add_draw_command_on_change(Draw_List& dl, int32_t z_index);
void add_draw_command_on_texture_change(Draw_List& dl, Texture_Id texture);

// Reserves a record; returns its word offset (24 bits), or 0 when the buffer
// is full (word 0 is never a record): the primitive is dropped, and the first
// drop of a frame is logged. A full vertex buffer drops primitives the same
// way.
uint32_t new_prim(Draw_List& dl, uint32_t size);
uint32_t current_clip_word(const Draw_List& dl);

// Rounding is a fraction of half the shorter side; the stored byte is the
// fraction × 255, 255 from 1 up, 0 below 0.
uint8_t rounding_byte(float rounding);

void push_clip_rect_rounded(Draw_List& dl, Vec2 position, Vec2 size, Rounded_Corners corners, float rounding,
                            bool intersect);
void _internal_add_clip_rect(Draw_List& dl, Clip_Rect rect);
void pop_clip_rect(Draw_List& dl);

void add_rect(Draw_List& dl, Color color, Vec2 position, Vec2 size);
void add_rect_textured(Draw_List& dl, Texture_Id texture, Color color, Vec2 position, Vec2 size, Vec2 uv0, Vec2 uv1);
// A glyph quad of `add_text`: a Rect_Textured record that is dropped once
// either buffer is `glyph_share_64ths` full.
void add_glyph_rect(Draw_List& dl, Texture_Id texture, Color color, Vec2 position, Vec2 size, Vec2 uv0, Vec2 uv1);
// The rectangle of the current clip record (a negative size clips
// everything); nothing when primitives are not clipped.
std::optional<Clip_Rect> current_clip_rect(const Draw_List& dl);
void add_rect_rounded(Draw_List& dl, Color color, Rounded_Corners corners, Vec2 position, Vec2 size, float rounding);
void add_rect_rounded_outline(Draw_List& dl, Color color, Rounded_Corners corners, Vec2 position, Vec2 size,
                              float rounding, float thickness);
void add_line_aa(Draw_List& dl, Color color, Vec2 from, Vec2 to, float thickness);
void add_dashed_line(Draw_List& dl, Color color, Vec2 from, Vec2 to, float thickness, float dash, float gap);
void add_circle(Draw_List& dl, Color color, Vec2 centre, float inner_radius, float outer_radius);
void add_color_ring(Draw_List& dl, Vec2 centre, float inner_radius, float outer_radius, float angle_offset);
void add_quad(Draw_List& dl, const std::array<Vec2, 4>& positions, const std::array<Color, 4>& colors);
void add_quad_hsv(Draw_List& dl, const std::array<Vec2, 4>& positions, const std::array<std::array<float, 4>, 4>& hsva);
void add_triangle_hsv(Draw_List& dl, const std::array<Vec2, 3>& positions,
                      const std::array<std::array<float, 4>, 3>& hsva);
void add_color_rect_with_alpha_checkerboard(Draw_List& dl, Color color, const std::array<Color, 2>& checker_colors,
                                            Vec2 position, Vec2 size, float cell, Vec2 offset);
void add_bezier_curve(Draw_List& dl, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float thickness, Color color);

// Drops an empty last command, sorts by depth then vertex offset, copies the
// vertices in that order into the sorted buffer and merges neighbours with
// the same texture.
void sort_draw_commands(Draw_List& dl);

}  // namespace qui_renderer
