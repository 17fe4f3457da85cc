/*
 * Builds a frame's draw list: operations append fixed-layout records to a word buffer and packed
 * vertices that point at them, while commands count the vertices in runs of one depth and texture.
 * A frame starts with reset_draw_list, goes through the add and clip operations, and ends with one
 * call of sort_draw_commands, which fills the sorted vertex buffer. Space for vertices and records
 * is checked together before either is written, so a full list drops whole primitives. Records
 * take the word of the clip on top of the clip stack, so a clip must be pushed before what it
 * bounds.
 */
#include "qui/renderer/draw_list.hpp"

#include "qts/log.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace qui_renderer {
namespace {

// The array is left uninitialised, so its entries mean nothing until written, and a failed
// allocation gives a null pointer instead of an exception.
template <class T>
std::unique_ptr<T[]> try_alloc(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

inline uint32_t f32_bits(float f) { return std::bit_cast<uint32_t>(f); }

// Writes the words of one record.
struct Record {
    // Null when the primitive was dropped; the add operations test it before writing. The writers
    // check no bounds, so an index must stay below the record's size in words.
    uint32_t* at;
    void f(int i, float v) { at[i] = f32_bits(v); }
    void u(int i, uint32_t v) { at[i] = v; }
    void v2(int i, Vec2 v) {
        f(i, v.x);
        f(i + 1, v.y);
    }
};

Record record_at(Draw_List& dl, uint32_t word) { return {dl.primitive_words.get() + word}; }

void drop_primitive(Draw_List& dl) {
    // The counter is tested before it is raised, so a frame logs once; reset_draw_list sets it
    // back to 0.
    if (dl.dropped_primitives++ == 0)
        qts::log_warn("UI draw list full ({} vertices, {} bytes of records): primitives dropped this frame",
                      dl.vertex_buffer_len, dl.primitive_buffer_len);
}

bool records_fit(const Draw_List& dl, size_t bytes) {
    return size_t(dl.primitive_size) + bytes <= dl.primitive_buffer_len;
}

// How much of the buffers a primitive may fill: all of them, or the glyphs'
// share.
enum class Fill : uint8_t { Whole, Glyph };

// Divides before it multiplies: the default 4194304 vertices leave glyphs 65536 * 48 = 3145728. A
// capacity below 64 leaves them nothing.
size_t share_of(size_t capacity, Fill fill) {
    return fill == Fill::Whole ? capacity : capacity / 64 * glyph_share_64ths;
}

// Steps 1-3 of every single-record operation; false (the primitive dropped)
// when the vertices or `record_bytes` bytes of records do not fit.
bool reserve_vertices(Draw_List& dl, Texture_Id texture, uint32_t count, size_t record_bytes,
                      Fill fill = Fill::Whole) {
    // Both buffers are tested before anything changes. The new_prim calls that follow for the
    // reserved bytes therefore cannot fail, and no vertex is left without its record.
    if (size_t(dl.vertex_len) + count > share_of(dl.vertex_buffer_len, fill) ||
        size_t(dl.primitive_size) + record_bytes > share_of(dl.primitive_buffer_len, fill)) {
        drop_primitive(dl);
        return false;
    }
    // The command must be chosen before vertex_len grows, because a new command takes the current
    // vertex_len as its offset. This call also makes sure that back() exists.
    add_draw_command_on_texture_change(dl, texture);
    dl.commands.back().vertex_count += count;
    dl.vertex_len += count;
    return true;
}

void write_quad_vertices(Draw_List& dl, size_t at, Prim_Kind kind, uint32_t word) {
    // Two triangles, 0-1-2 and 2-3-0, share one record and differ in the corner bits. For a Rect
    // at word 4, corner 2 packs to 1 + 2 * 64 + 4 * 256 = 1153.
    static constexpr uint32_t corners[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) dl.vertex_buffer[at + i] = pack_vertex(kind, corners[i], word);
}

// The common path of a single-record primitive: returns the record to fill,
// or a null record when the vertex buffer is full.
Record single_record(Draw_List& dl, Prim_Kind kind, Texture_Id texture = 0, Fill fill = Fill::Whole) {
    // Taken before reserve_vertices moves vertex_len, since the six new vertices begin here.
    const size_t at = size_t(dl.vertex_len);
    if (!reserve_vertices(dl, texture, 6, record_bytes(kind), fill)) return {nullptr};
    const uint32_t word = new_prim(dl, record_bytes(kind));
    write_quad_vertices(dl, at, kind, word);
    return record_at(dl, word);
}

}  // namespace

float Draw_List::word_f32(uint32_t word) const { return std::bit_cast<float>(primitive_words[word]); }

std::unique_ptr<Draw_List> create_draw_list(size_t vertices, size_t primitive_bytes) {
    auto dl = std::make_unique<Draw_List>();
    dl->vertex_buffer = try_alloc<Vertex>(vertices);
    dl->sorted_vertex_buffer = try_alloc<Vertex>(vertices);
    // Both vertex buffers count or neither does. With length 0 the space checks drop every
    // primitive, so nothing is written through a null pointer.
    dl->vertex_buffer_len = dl->vertex_buffer && dl->sorted_vertex_buffer ? vertices : 0;
    // Rounded down to whole words, since the buffer is allocated and indexed in 32-bit words: 50
    // bytes become 48.
    primitive_bytes &= ~size_t(3);
    dl->primitive_words = try_alloc<uint32_t>(primitive_bytes / 4);
    dl->primitive_buffer_len = dl->primitive_words ? primitive_bytes : 0;
    dl->commands.reserve(64);
    dl->sort_scratch.reserve(64);
    dl->clip_rect_stack.reserve(1024);
    dl->temp_path.reserve(512);
    return dl;
}

// Must run before the first primitive, on a new list too: it moves primitive_size past the
// reserved bytes, which keeps word 0 free to mean a full buffer or no clip. The buffers keep their
// memory and old contents beyond those bytes.
void reset_draw_list(Draw_List& dl) {
    dl.vertex_len = 0;
    dl.primitive_size = reserved_primitive_bytes;
    // A buffer shorter than the reserved bytes is not touched; primitive_size already exceeds its
    // length then, so records_fit refuses any record.
    if (dl.primitive_buffer_len >= reserved_primitive_bytes) std::memset(dl.primitive_words.get(), 0, 16);
    dl.commands.clear();
    dl.clip_rect_stack.clear();
    dl.dropped_primitives = 0;
    // Leaves one empty command at depth 0, which add_bezier_curve needs because it does not create
    // one.
    add_draw_command_on_change(dl, 0);
}

// A new depth starts at the current vertex with texture 0. Changing the depth twice with nothing
// drawn between leaves an empty command behind, which sort_draw_commands skips.
void add_draw_command_on_change(Draw_List& dl, int32_t z_index) {
    if (dl.commands.empty() || dl.commands.back().z_index != z_index)
        dl.commands.push_back({z_index, uint32_t(dl.vertex_len), 0, 0});
}

// The new command keeps the depth of the one before it, so a change of texture alone does not move
// primitives in the sort.
void add_draw_command_on_texture_change(Draw_List& dl, Texture_Id texture) {
    if (dl.commands.empty() || dl.commands.back().texture != texture) {
        const int32_t z = dl.commands.empty() ? 0 : dl.commands.back().z_index;
        dl.commands.push_back({z, uint32_t(dl.vertex_len), 0, texture});
    }
}

uint32_t new_prim(Draw_List& dl, uint32_t size) {
    if (!records_fit(dl, size)) {
        drop_primitive(dl);
        return 0;
    }
    // Masked to the 24 bits a vertex has for it. The default buffer ends at 33554400 / 4 = 8388600
    // words, below the 16777216 that those bits can address.
    const uint32_t word = uint32_t(dl.primitive_size / 4) & 0xFFFFFFu;
    dl.primitive_size += (size + 3) & ~3u;
    return word;
}

uint32_t current_clip_word(const Draw_List& dl) {
    // A rect of 0 marks an entry without a record, as keep_clip_stack_balanced pushes onto an
    // empty stack; primitives then carry 0 and are not clipped.
    if (dl.clip_rect_stack.empty() || dl.clip_rect_stack.back().rect == 0) return 0;
    return dl.clip_rect_stack.back().offset;
}

uint8_t rounding_byte(float rounding) {
    // The negated comparison sends NaN to 0 as well. Between 0 and 1 the product is cut, not
    // rounded: 0.5 gives 127.
    if (!(rounding > 0)) return 0;
    if (rounding >= 1) return 255;
    return uint8_t(rounding * 255.0f);
}

namespace {
// A clip whose record did not fit: nothing more fits either, so the parent's
// clip is repeated to keep pushes and pops paired.
void keep_clip_stack_balanced(Draw_List& dl) {
    dl.clip_rect_stack.push_back(dl.clip_rect_stack.empty() ? Clip_Rect_Info{} : dl.clip_rect_stack.back());
}
}  // namespace

// With `intersect` the new clip is cut to the one on top of the stack, read back from its record,
// so nested clips shrink step by step. A top clip at 10,10 sized 100 by 100 and a new one at 50,50
// of the same size give 50,50 sized 60 by 60.
void push_clip_rect_rounded(Draw_List& dl, Vec2 position, Vec2 size, Rounded_Corners corners, float rounding,
                            bool intersect) {
    Clip_Rect r{position.x, position.y, size.x, size.y};
    if (intersect && !dl.clip_rect_stack.empty()) {
        const Clip_Rect_Info& top = dl.clip_rect_stack.back();
        if (top.rect != 0 && top.offset != 0) {
            const uint32_t w = top.rect / 4;
            const float tx = dl.word_f32(w), ty = dl.word_f32(w + 1);
            const float tw = dl.word_f32(w + 2), th = dl.word_f32(w + 3);
            const float x0 = std::max(r.x, tx), y0 = std::max(r.y, ty);
            const float x1 = std::min(r.x + r.w, tx + tw), y1 = std::min(r.y + r.h, ty + th);
            r = {x0, y0, x1 - x0, y1 - y0};  // a negative size rejects every pixel
        }
    }
    const uint8_t byte = rounding_byte(rounding);
    // A rounding so small that its byte is 0, such as 0.003 (0.765 cut to 0), takes the shorter
    // plain record too.
    if (corners != 0 && byte != 0) {
        const uint32_t word = new_prim(dl, 20);
        // The stack grows even when the record is dropped, so the caller's matching pop removes
        // this entry and not its parent's.
        if (word == 0) return keep_clip_stack_balanced(dl);
        Record rec = record_at(dl, word);
        rec.f(0, r.x);
        rec.f(1, r.y);
        rec.f(2, r.w);
        rec.f(3, r.h);
        // Rounding in bits 0-7, corners from bit 8: 0.5 on all corners is 127 + 15 * 256 = 3967.
        rec.u(4, uint32_t(byte) | uint32_t(corners) << 8);
        // The entry keeps the byte offset for reading the record back and the flagged word for
        // primitives: word 4 gives 16 and 0x80000004.
        dl.clip_rect_stack.push_back({word * 4, word | clip_rounded_bit, byte, corners});
        return;
    }
    _internal_add_clip_rect(dl, r);
}

void _internal_add_clip_rect(Draw_List& dl, Clip_Rect rect) {
    const uint32_t word = new_prim(dl, 16);
    if (word == 0) return keep_clip_stack_balanced(dl);
    Record rec = record_at(dl, word);
    rec.f(0, rect.x);
    rec.f(1, rect.y);
    rec.f(2, rect.w);
    rec.f(3, rect.h);
    dl.clip_rect_stack.push_back({word * 4, word, 0, 0});
}

void pop_clip_rect(Draw_List& dl) {
    if (!dl.clip_rect_stack.empty()) dl.clip_rect_stack.pop_back();
}

void add_rect(Draw_List& dl, Color color, Vec2 position, Vec2 size) {
    Record rec = single_record(dl, Prim_Kind::Rect);
    if (!rec.at) return;
    // The vertices are already counted at this point and the buffer still holds words of earlier
    // frames, so each word of the record has to be written.
    rec.v2(0, position);
    rec.v2(2, size);
    rec.u(4, pack(color));
    rec.u(5, current_clip_word(dl));
}

namespace {
void textured_rect(Draw_List& dl, Texture_Id texture, Color color, Vec2 position, Vec2 size, Vec2 uv0, Vec2 uv1,
                   Fill fill) {
    Record rec = single_record(dl, Prim_Kind::Rect_Textured, texture, fill);
    if (!rec.at) return;
    rec.v2(0, position);
    rec.v2(2, size);
    rec.v2(4, uv0);
    rec.v2(6, uv1);
    rec.u(8, pack(color));
    rec.u(9, texture);
    rec.u(10, current_clip_word(dl));
}
}  // namespace

void add_rect_textured(Draw_List& dl, Texture_Id texture, Color color, Vec2 position, Vec2 size, Vec2 uv0, Vec2 uv1) {
    textured_rect(dl, texture, color, position, size, uv0, uv1, Fill::Whole);
}

void add_glyph_rect(Draw_List& dl, Texture_Id texture, Color color, Vec2 position, Vec2 size, Vec2 uv0, Vec2 uv1) {
    textured_rect(dl, texture, color, position, size, uv0, uv1, Fill::Glyph);
}

std::optional<Clip_Rect> current_clip_rect(const Draw_List& dl) {
    // Plain and rounded clip records both begin with x, y, w and h, so the flag is masked off and
    // the same four words are read.
    const uint32_t word = current_clip_word(dl) & ~clip_rounded_bit;
    if (word == 0 || size_t(word) * 4 + 16 > size_t(dl.primitive_size)) return std::nullopt;
    return Clip_Rect{dl.word_f32(word), dl.word_f32(word + 1), dl.word_f32(word + 2), dl.word_f32(word + 3)};
}

void add_rect_rounded(Draw_List& dl, Color color, Rounded_Corners corners, Vec2 position, Vec2 size, float rounding) {
    // Square corners take the shorter Rect record, 24 bytes instead of 28; a NaN rounding ends
    // here too.
    if (!(rounding > 0) || corners == 0) return add_rect(dl, color, position, size);
    Record rec = single_record(dl, Prim_Kind::Rect_Rounded);
    if (!rec.at) return;
    rec.v2(0, position);
    rec.v2(2, size);
    rec.u(4, pack(color));
    rec.u(5, uint32_t(rounding_byte(rounding)) | uint32_t(corners) << 8);
    rec.u(6, current_clip_word(dl));
}

void add_rect_rounded_outline(Draw_List& dl, Color color, Rounded_Corners corners, Vec2 position, Vec2 size,
                              float rounding, float thickness) {
    if (!(thickness > 0)) return;
    if (!(rounding > 0) || corners == 0) return add_rect(dl, color, position, size);
    Record rec = single_record(dl, Prim_Kind::Rect_Rounded_Outline);
    if (!rec.at) return;
    rec.v2(0, position);
    rec.v2(2, size);
    rec.u(4, pack(color));
    // Limited to the longer side: for a 40 by 20 rectangle a thickness of 100 becomes 40.
    rec.f(5, std::clamp(thickness, 0.0f, std::max(size.x, size.y)));
    rec.u(6, uint32_t(rounding_byte(rounding)) | uint32_t(corners) << 8);
    rec.u(7, current_clip_word(dl));
}

void add_line_aa(Draw_List& dl, Color color, Vec2 from, Vec2 to, float thickness) {
    if (!(thickness > 0)) return;
    const float dx = to.x - from.x, dy = to.y - from.y;
    // Compares squares to spare a square root: lines shorter than 0.5 are left out, and they do
    // not count as dropped primitives.
    if (dx * dx + dy * dy < 0.25f) return;
    Record rec = single_record(dl, Prim_Kind::Line_AA);
    if (!rec.at) return;
    rec.v2(0, from);
    rec.v2(2, to);
    rec.f(4, thickness);
    rec.u(5, pack(color));
    rec.u(6, current_clip_word(dl));
}

void add_dashed_line(Draw_List& dl, Color color, Vec2 from, Vec2 to, float thickness, float dash, float gap) {
    Record rec = single_record(dl, Prim_Kind::Dashed_Line);
    if (!rec.at) return;
    rec.v2(0, from);
    rec.v2(2, to);
    rec.f(4, thickness);
    rec.f(5, dash);
    rec.f(6, gap);
    rec.u(7, pack(color));
    rec.u(8, current_clip_word(dl));
}

void add_circle(Draw_List& dl, Color color, Vec2 centre, float inner_radius, float outer_radius) {
    if (!(outer_radius > 0)) return;
    Record rec = single_record(dl, Prim_Kind::Circle);
    if (!rec.at) return;
    rec.v2(0, centre);
    rec.f(2, inner_radius);
    rec.f(3, outer_radius);
    rec.u(4, pack(color));
    rec.u(5, current_clip_word(dl));
}

void add_color_ring(Draw_List& dl, Vec2 centre, float inner_radius, float outer_radius, float angle_offset) {
    Record rec = single_record(dl, Prim_Kind::Color_Ring);
    if (!rec.at) return;
    rec.v2(0, centre);
    rec.f(2, inner_radius);
    rec.f(3, outer_radius);
    rec.f(4, angle_offset);
    rec.u(5, current_clip_word(dl));
}

namespace {

// Per-corner primitives: one record per corner, referenced in quad or
// triangle order. `fill` writes corner i's record.
template <size_t N, class Fill>
void per_corner(Draw_List& dl, Prim_Kind kind, Fill fill) {
    static_assert(N == 3 || N == 4);
    constexpr uint32_t count = N == 4 ? 6 : 3;
    const size_t at = size_t(dl.vertex_len);
    // Space for all N corners is claimed at once, so the shape is drawn whole or not at all. An
    // HSV quad needs 6 vertices and 4 * 28 = 112 bytes.
    if (!reserve_vertices(dl, 0, count, N * record_bytes(kind))) return;
    const uint32_t clip = current_clip_word(dl);
    uint32_t words[N];
    for (size_t i = 0; i < N; ++i) {
        words[i] = new_prim(dl, record_bytes(kind));
        fill(record_at(dl, words[i]), i, clip);
    }
    if constexpr (N == 4) {
        static constexpr uint32_t order[6] = {0, 1, 2, 2, 3, 0};
        // Each vertex points at the record of its own corner; corners 0 and 2 are used twice,
        // giving six vertices for four records.
        for (int i = 0; i < 6; ++i) dl.vertex_buffer[at + i] = pack_vertex(kind, order[i], words[order[i]]);
    } else {
        for (uint32_t i = 0; i < 3; ++i) dl.vertex_buffer[at + i] = pack_vertex(kind, i, words[i]);
    }
}

}  // namespace

void add_quad(Draw_List& dl, const std::array<Vec2, 4>& positions, const std::array<Color, 4>& colors) {
    per_corner<4>(dl, Prim_Kind::Vertex, [&](Record rec, size_t i, uint32_t clip) {
        rec.v2(0, positions[i]);
        rec.u(2, pack(colors[i]));
        rec.u(3, clip);
    });
}

namespace {
void write_hsv_corner(Record rec, Vec2 position, const std::array<float, 4>& hsva, uint32_t clip) {
    rec.v2(0, position);
    for (int c = 0; c < 4; ++c) rec.f(2 + c, hsva[c]);
    rec.u(6, clip);
}
}  // namespace

void add_quad_hsv(Draw_List& dl, const std::array<Vec2, 4>& positions,
                  const std::array<std::array<float, 4>, 4>& hsva) {
    per_corner<4>(dl, Prim_Kind::Vertex_HSV,
                  [&](Record rec, size_t i, uint32_t clip) { write_hsv_corner(rec, positions[i], hsva[i], clip); });
}

void add_triangle_hsv(Draw_List& dl, const std::array<Vec2, 3>& positions,
                      const std::array<std::array<float, 4>, 3>& hsva) {
    per_corner<3>(dl, Prim_Kind::Vertex_HSV,
                  [&](Record rec, size_t i, uint32_t clip) { write_hsv_corner(rec, positions[i], hsva[i], clip); });
}

void add_color_rect_with_alpha_checkerboard(Draw_List& dl, Color color, const std::array<Color, 2>& checker_colors,
                                            Vec2 position, Vec2 size, float cell, Vec2 offset) {
    if (color.a == 255) return add_rect(dl, color, position, size);
    add_rect(dl, checker_colors[0], position, size);
    // The rows below advance by `cell`, so a zero, negative or NaN cell must not reach the loop.
    if (!(cell > 0)) return;
    const float x_end = position.x + size.x, y_end = position.y + size.y;
    for (int r = 0;; ++r) {
        const float row_y = position.y + offset.y + float(r) * cell;
        if (!(row_y < y_end)) break;
        // Cells are cut to the rectangle, so an offset can shift the pattern without drawing
        // outside; rows wholly above the top edge are skipped. Each cell that remains is a
        // primitive of its own.
        const float y0 = std::max(row_y, position.y), y1 = std::min(row_y + cell, y_end);
        if (!(y1 > y0)) continue;
        // Odd rows begin one cell later. In a 10 by 10 rectangle with cell 4 and no offset, row 0
        // fills x 0-4 and 8-10, and row 1 fills 4-8.
        for (float x = position.x + offset.x + ((r & 1) ? cell : 0.0f); x < x_end; x += 2 * cell) {
            const float x0 = std::max(x, position.x), x1 = std::min(x + cell, x_end);
            if (x1 > x0) add_rect(dl, checker_colors[1], {x0, y0}, {x1 - x0, y1 - y0});
        }
    }
}

void add_bezier_curve(Draw_List& dl, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float thickness, Color color) {
    dl.temp_path.clear();
    dl.temp_path.push_back(p0);
    for (int i = 1; i <= bezier_segments; ++i) {
        const float t = float(i) / float(bezier_segments), u = 1 - t;
        // The cubic Bernstein weights. At the last step t is 1 and u is 0, so the path ends on p3
        // itself.
        const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        dl.temp_path.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
    const size_t segments = dl.temp_path.size() - 1;
    const size_t needed = 6 * segments;
    if (dl.commands.empty()) return;
    // The curve is drawn whole or not at all: 32 segments need 192 vertices and 32 * 28 = 896
    // bytes.
    if (size_t(dl.vertex_len) + needed > dl.vertex_buffer_len ||
        !records_fit(dl, segments * record_bytes(Prim_Kind::Line_AA)))
        return drop_primitive(dl);
    size_t at = size_t(dl.vertex_len);
    // The vertices join the last command whatever its texture, so a curve does not start a new
    // command.
    dl.commands.back().vertex_count += uint32_t(needed);
    dl.vertex_len += int64_t(needed);
    const uint32_t clip = current_clip_word(dl);
    for (size_t k = 0; k + 1 < dl.temp_path.size(); ++k, at += 6) {
        const uint32_t word = new_prim(dl, record_bytes(Prim_Kind::Line_AA));
        Record rec = record_at(dl, word);
        rec.v2(0, dl.temp_path[k]);
        rec.v2(2, dl.temp_path[k + 1]);
        rec.f(4, thickness);
        rec.u(5, pack(color));
        rec.u(6, clip);
        write_quad_vertices(dl, at, Prim_Kind::Line_AA, word);
    }
}

// Call it once, after the frame's last primitive: afterwards the commands hold offsets into the
// sorted buffer, and a second pass would apply them to the unsorted one.
void sort_draw_commands(Draw_List& dl) {
    auto& cmds = dl.commands;
    if (!cmds.empty() && cmds.back().vertex_count == 0) cmds.pop_back();
    std::sort(cmds.begin(), cmds.end(), [](const Draw_Command& a, const Draw_Command& b) {
        if (a.z_index != b.z_index) return a.z_index < b.z_index;
        // std::sort is not stable, so the offset decides between equal depths and keeps them in
        // the order they were emitted.
        return a.vertex_offset < b.vertex_offset;
    });
    auto& out = dl.sort_scratch;
    out.clear();
    uint32_t w = 0;
    for (const Draw_Command& c : cmds) {
        if (c.vertex_count == 0) continue;
        std::memcpy(dl.sorted_vertex_buffer.get() + w, dl.vertex_buffer.get() + c.vertex_offset,
                    size_t(c.vertex_count) * sizeof(Vertex));
        // The order is settled by now, so neighbours merge across depths and the result carries
        // depth 0. Two untextured commands of 6 vertices at depths 0 and 5, with none between,
        // become one of 12.
        if (!out.empty() && out.back().texture == c.texture)
            out.back().vertex_count += c.vertex_count;
        else
            out.push_back({0, w, c.vertex_count, c.texture});
        w += c.vertex_count;
    }
    // Swapping hands the merged commands over and keeps the memory of both vectors for the next
    // frame.
    std::swap(cmds, out);
}

}  // namespace qui_renderer
