/*
 * Turns a draw list's packed vertices and record words back into readable primitives.
 * decode_draw_list walks the vertices, takes a kind and a record word from each, and checks the
 * record's bounds before reading it. Kinds with one record per shape go through read_single, kinds
 * with one record per corner through read_corner, and decode_clip then resolves the clip word they
 * found. Input that does not fit the expected pattern yields an entry carrying just its word, and
 * the walk resumes one vertex later.
 */
#include "qui/renderer/decode.hpp"

namespace qui_renderer {
namespace {

// Reads fields by word offset from a record's start. base counts 32-bit words, not bytes, and
// nothing here checks bounds, so the record must have been checked first.
struct Reader {
    const Draw_List& dl;
    uint32_t base;
    uint32_t u(uint32_t i) const { return dl.words()[base + i]; }
    float f(uint32_t i) const { return dl.word_f32(base + i); }
    Vec2 v2(uint32_t i) const { return {f(i), f(i + 1)}; }
};

// The end is computed in 64 bits because word * 4 can wrap in 32; a huge index then fails the size
// test even if its wrapped start looks valid. Records may not begin inside the reserved bytes at
// the front.
bool record_fits(const Draw_List& dl, uint32_t word, Prim_Kind kind) {
    const uint64_t end = uint64_t(word) * 4 + record_bytes(kind);
    return word * 4 >= reserved_primitive_bytes && end <= uint64_t(dl.primitive_size);
}

bool is_per_corner(Prim_Kind k) {
    return k == Prim_Kind::Vertex || k == Prim_Kind::Vertex_Textured || k == Prim_Kind::Vertex_HSV;
}

// Expects a per-corner kind, as the default case reads the HSV layout. clip is overwritten on each
// call, so a primitive ends up with the clip word of its last corner.
Decoded_Corner read_corner(const Draw_List& dl, Prim_Kind kind, uint32_t word, uint32_t& clip) {
    Reader r{dl, word};
    Decoded_Corner c;
    c.position = r.v2(0);
    switch (kind) {
        case Prim_Kind::Vertex:
            c.color = unpack(r.u(2));
            clip = r.u(3);
            break;
        case Prim_Kind::Vertex_Textured:
            c.uv = r.v2(2);
            c.color = unpack(r.u(4));
            c.texture = r.u(5);
            clip = r.u(6);
            break;
        default:
            for (uint32_t i = 0; i < 4; ++i) c.hsva[i] = r.f(2 + i);
            clip = r.u(6);
            break;
    }
    return c;
}

void read_single(const Draw_List& dl, Decoded_Primitive& p) {
    Reader r{dl, p.word};
    // The low byte is the rounding and the next byte the corner mask: 0x0F08 gives rounding 8 and
    // corners 0x0F.
    auto rounding_word = [&](uint32_t w) {
        p.rounding = uint8_t(w & 0xFF);
        p.corners = Rounded_Corners((w >> 8) & 0xFF);
    };
    switch (p.kind) {
        case Prim_Kind::Rect:
            p.position = r.v2(0), p.size = r.v2(2), p.color = unpack(r.u(4)), p.clip_word = r.u(5);
            break;
        case Prim_Kind::Rect_Textured:
            p.position = r.v2(0), p.size = r.v2(2), p.uv0 = r.v2(4), p.uv1 = r.v2(6);
            p.color = unpack(r.u(8)), p.texture = r.u(9), p.clip_word = r.u(10);
            break;
        case Prim_Kind::Rect_Rounded:
            p.position = r.v2(0), p.size = r.v2(2), p.color = unpack(r.u(4));
            rounding_word(r.u(5));
            p.clip_word = r.u(6);
            break;
        case Prim_Kind::Rect_Rounded_Outline:
            p.position = r.v2(0), p.size = r.v2(2), p.color = unpack(r.u(4)), p.thickness = r.f(5);
            rounding_word(r.u(6));
            p.clip_word = r.u(7);
            break;
        case Prim_Kind::Circle:
            p.position = r.v2(0), p.inner_radius = r.f(2), p.outer_radius = r.f(3);
            p.color = unpack(r.u(4)), p.clip_word = r.u(5);
            break;
        case Prim_Kind::Color_Ring:
            p.position = r.v2(0), p.inner_radius = r.f(2), p.outer_radius = r.f(3), p.angle_offset = r.f(4);
            p.clip_word = r.u(5);
            break;
        case Prim_Kind::Dashed_Line:
            p.from = r.v2(0), p.to = r.v2(2), p.thickness = r.f(4), p.dash = r.f(5), p.gap = r.f(6);
            p.color = unpack(r.u(7)), p.clip_word = r.u(8);
            break;
        case Prim_Kind::Line_AA:
            p.from = r.v2(0), p.to = r.v2(2), p.thickness = r.f(4), p.color = unpack(r.u(5));
            p.clip_word = r.u(6);
            break;
        default: break;
    }
}

}  // namespace

// Zero means no clip. Otherwise the low 31 bits are the record's word index, and a rounded clip
// has a fifth word: at index 100 a plain record ends at byte 416, a rounded one at 420. A record
// out of bounds also gives nullopt, so the caller needs the clip word itself to tell the two cases
// apart.
std::optional<Decoded_Clip> decode_clip(const Draw_List& dl, uint32_t clip_word) {
    if (clip_word == 0) return std::nullopt;
    const uint32_t word = clip_word & 0x7FFFFFFFu;
    const bool rounded = (clip_word & clip_rounded_bit) != 0;
    const uint64_t end = uint64_t(word) * 4 + (rounded ? 20 : 16);
    if (uint64_t(word) * 4 < reserved_primitive_bytes || end > uint64_t(dl.primitive_size)) return std::nullopt;
    Reader r{dl, word};
    Decoded_Clip c{r.f(0), r.f(1), r.f(2), r.f(3), rounded, 0, 0};
    if (rounded) {
        c.rounding = uint8_t(r.u(4) & 0xFF);
        c.corners = Rounded_Corners((r.u(4) >> 8) & 0xFF);
    }
    return c;
}

std::vector<Decoded_Primitive> decode_draw_list(const Draw_List& dl, bool sorted) {
    std::span<const Vertex> v = sorted ? dl.sorted_vertices() : dl.vertices();
    std::vector<Decoded_Primitive> out;
    size_t i = 0;
    // Advances a single vertex to find the next intact primitive, so one damaged shape can give
    // several entries: a list holding just the first five vertices of a rectangle gives five.
    auto invalid = [&](uint32_t word) {
        Decoded_Primitive p;
        p.word = word;
        out.push_back(p);
        ++i;
    };
    while (i < v.size()) {
        const Prim_Kind kind = vertex_kind(v[i]);
        const uint32_t word = vertex_record(v[i]);
        if (!record_fits(dl, word, kind)) {
            invalid(word);
            continue;
        }
        Decoded_Primitive p;
        p.kind = kind;
        p.word = word;
        if (!is_per_corner(kind)) {
            // Two triangles sharing the diagonal from corner 0 to corner 2. All six vertices must
            // name the same record and kind, in exactly this corner order.
            static constexpr uint32_t corners[6] = {0, 1, 2, 2, 3, 0};
            bool ok = i + 6 <= v.size();
            // Testing ok first keeps v[i + k] in range when fewer than six vertices remain.
            for (size_t k = 0; ok && k < 6; ++k) ok = v[i + k] == pack_vertex(kind, corners[k], word);
            if (!ok) {
                invalid(word);
                continue;
            }
            read_single(dl, p);
            i += 6;
        } else {
            // A triangle is three records with corners 0, 1, 2; a quad
            // repeats the third and goes on with the fourth and the first.
            if (i + 3 > v.size()) {
                invalid(word);
                continue;
            }
            // The length test comes first because it guards the indexing after it.
            const bool quad = i + 6 <= v.size() && v[i + 3] == v[i + 2] && vertex_corner(v[i + 4]) == 3 &&
                              v[i + 5] == v[i];
            // Index i + 3 is skipped as a repeat of i + 2, so a quad at 12 reads 12, 13, 14 and
            // 16, then moves on to 18. The fourth pick may lie past the end for a triangle and is
            // used only when n is 4.
            const size_t picks[4] = {i, i + 1, i + 2, i + 4};
            const size_t n = quad ? 4 : 3;
            bool ok = true;
            // Each corner has its own record, so the check made on the first vertex does not cover
            // the others.
            for (size_t k = 0; k < n && ok; ++k)
                ok = vertex_kind(v[picks[k]]) == kind && record_fits(dl, vertex_record(v[picks[k]]), kind);
            if (!ok) {
                invalid(word);
                continue;
            }
            for (size_t k = 0; k < n; ++k)
                p.vertices.push_back(read_corner(dl, kind, vertex_record(v[picks[k]]), p.clip_word));
            i += quad ? 6 : 3;
        }
        p.clip = decode_clip(dl, p.clip_word);
        out.push_back(std::move(p));
    }
    return out;
}

std::string to_string(Prim_Kind kind) {
    switch (kind) {
        case Prim_Kind::Invalid: return "Invalid";
        case Prim_Kind::Rect: return "Rect";
        case Prim_Kind::Rect_Textured: return "Rect_Textured";
        case Prim_Kind::Rect_Rounded: return "Rect_Rounded";
        case Prim_Kind::Rect_Rounded_Outline: return "Rect_Rounded_Outline";
        case Prim_Kind::Circle: return "Circle";
        case Prim_Kind::Vertex: return "Vertex";
        case Prim_Kind::Vertex_Textured: return "Vertex_Textured";
        case Prim_Kind::Vertex_HSV: return "Vertex_HSV";
        case Prim_Kind::Color_Ring: return "Color_Ring";
        case Prim_Kind::Dashed_Line: return "Dashed_Line";
        case Prim_Kind::Line_AA: return "Line_AA";
    }
    // Reached only by values outside the enumerators; without a default case, compilers can warn
    // when a new kind is not handled.
    return "Unknown";
}

}  // namespace qui_renderer
