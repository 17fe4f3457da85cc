/*
 * Converts volumes to and from VDB files. Writing goes strictly forward through `Out`, apart from
 * one step back per grid to fill in its end offset; reading goes through `In`, which measures each
 * request against the bytes left. A tree is stored in two passes, first the topology of the nodes
 * and leaf masks, then the leaf values, and both passes have to visit the leaves in the same
 * order. The reader builds the nodes in file order, moves them into the root slots, loads the leaf
 * values, turns active tiles into leaves and finally gathers counts and bounds. `Budget` is shared
 * by the grids of one read, so together they cannot claim more than one limit.
 */
#include "qam/format_vdb.hpp"

#include "qse/bytes.hpp"
#include "qse/fatal.hpp"
#include "qts/log.hpp"
#include "qts/utf8.hpp"

#include <blosc.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <unordered_map>

namespace qam {

// These words are file data as well as labels: the writer stores them under the "class" key, and
// `read_grid` compares against the level set text to refuse such grids. A value outside the enum
// gives an empty view.
std::string_view grid_class_text(Grid_Class c) {
    switch (c) {
        case Grid_Class::Unknown: return "unknown";
        case Grid_Class::Level_Set: return "level set";
        case Grid_Class::Fog_Volume: return "fog volume";
        case Grid_Class::Staggered: return "staggered";
    }
    return {};
}

// The name is all that records the value format in the file. `read_grid` finds the format by
// comparing the stored type with each of these strings, so a changed spelling makes existing files
// unreadable.
std::string_view grid_tree_type(Grid_Format f) {
    switch (f) {
        case Grid_Format::Float_Half: return "Tree_float_5_4_3_HalfFloat";
        case Grid_Format::Float: return "Tree_float_5_4_3";
        case Grid_Format::Vec3s_Half: return "Tree_vec3s_5_4_3_HalfFloat";
        case Grid_Format::Vec3s: return "Tree_vec3s_5_4_3";
    }
    return {};
}

std::vector<Metadata_Entry> grid_metadata(const Volume& v, const Grid& g) {
    std::vector<Metadata_Entry> list;
    // At most 13 entries are added below (ten fixed, two for the box, one for the unit), so the
    // list does not grow after this.
    list.reserve(16);
    auto text = [&](std::string_view key, std::string_view value) {
        list.push_back({.key = key, .kind = Metadata_Kind::String, .text = value});
    };
    auto vec = [&](std::string_view key, const Int3& value) {
        list.push_back({.key = key, .kind = Metadata_Kind::Vec3i, .vec = value});
    };
    text("class", grid_class_text(g.grid_class));
    text("creator", "Pyrelith");
    text("file_compression", "none");
    list.push_back({.key = "is_saved_as_half_float", .kind = Metadata_Kind::Bool, .number = grid_format_is_half(g.format)});
    text("name", g.name);
    vec("original_texture_resolution", g.original_texture_resolution);
    list.push_back({.key = "timestep", .kind = Metadata_Kind::Int32, .number = v.timestep});
    list.push_back({.key = "simulation_time", .kind = Metadata_Kind::Float, .real = v.simulation_time});
    text("pyrelith_version", v.version);
    list.push_back({.key = "file_voxel_count", .kind = Metadata_Kind::Int64, .number = g.voxel_count});
    // The box is left out unless it has an extent on all three axes. With min (0,0,0) and max
    // (8,8,0) neither entry is written, and the entry count drops by two with them.
    if (g.bbox_min[0] < g.bbox_max[0] && g.bbox_min[1] < g.bbox_max[1] && g.bbox_min[2] < g.bbox_max[2]) {
        vec("file_bbox_min", g.bbox_min);
        vec("file_bbox_max", g.bbox_max);
    }
    if (!g.unit.empty()) text("unit", g.unit);
    return list;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// Zero bytes for the value masks and tile values of internal nodes.
constexpr size_t ZERO_RUN = 64 * 1024;
// One block for the whole process, allocated on the first call and kept until exit, so the pointer
// stays valid for any caller.
const uint8_t* zero_run() {
    static const auto* zeros = new uint8_t[ZERO_RUN]();
    return zeros;
}

struct Out {
    qio::Stream& s;

    // A length of 0 succeeds without touching the stream, so an empty string or array needs no
    // special case and its pointer is not looked at.
    bool bytes(const void* p, uint64_t n) { return n == 0 || qio::stream_write(s, p, n); }
    template <qse::Le_Number T>
    bool num(T value) {
        uint8_t b[sizeof(T)];
        qse::store_le(b, value);
        return bytes(b, sizeof(T));
    }
    // Strings are a 32-bit byte count followed by the bytes, with no terminator; `In::text` is the
    // counterpart.
    bool text(std::string_view t) { return num(static_cast<uint32_t>(t.size())) && bytes(t.data(), t.size()); }
    // Large runs go out in pieces of at most `ZERO_RUN`. An upper node's 32768 values at 4 bytes
    // each are 131072 bytes, so two full pieces.
    bool zeros(uint64_t n) {
        while (n > 0) {
            const uint64_t k = std::min<uint64_t>(n, ZERO_RUN);
            if (!bytes(zero_run(), k)) return false;
            n -= k;
        }
        return true;
    }
    // Masks are little-endian words in the file. Where memory has the same order the whole span is
    // one write; otherwise each word is converted on its own.
    bool words(std::span<const uint64_t> w) {
        if constexpr (std::endian::native == std::endian::little) {
            return bytes(w.data(), w.size_bytes());
        } else {
            for (uint64_t x : w)
                if (!num(x)) return false;
            return true;
        }
    }
};

// Each entry is key, type name, payload length and payload, after a count of entries. The length
// lets a reader step over types it does not know, so it has to match the bytes that follow
// exactly. For a string, the count written by `text` is that length.
bool write_metadata(Out& o, const Volume& v, const Grid& g) {
    const std::vector<Metadata_Entry> list = grid_metadata(v, g);
    if (!o.num(static_cast<uint32_t>(list.size()))) return false;
    for (const Metadata_Entry& e : list) {
        if (!o.text(e.key)) return false;
        bool ok = false;
        switch (e.kind) {
            case Metadata_Kind::String: ok = o.text("string") && o.text(e.text); break;
            case Metadata_Kind::Bool:
                ok = o.text("bool") && o.num(uint32_t{1}) && o.num(static_cast<uint8_t>(e.number != 0));
                break;
            case Metadata_Kind::Vec3i:
                ok = o.text("vec3i") && o.num(uint32_t{12}) && o.num(e.vec[0]) && o.num(e.vec[1]) && o.num(e.vec[2]);
                break;
            case Metadata_Kind::Float: ok = o.text("float") && o.num(uint32_t{4}) && o.num(e.real); break;
            case Metadata_Kind::Int32:
                ok = o.text("int32") && o.num(uint32_t{4}) && o.num(static_cast<int32_t>(e.number));
                break;
            case Metadata_Kind::Int64: ok = o.text("int64") && o.num(uint32_t{8}) && o.num(e.number); break;
            // `ok` stays false here, so an entry without a kind fails the write instead of leaving
            // a key with no payload.
            case Metadata_Kind::None: break;
        }
        if (!ok) return false;
    }
    return true;
}

// Writes 16 doubles row by row. The fourth column is written as 0, 0, 0, 1 whatever the matrix
// holds there, which leaves the translation in the fourth row, `m[12]` to `m[14]`.
bool write_transform(Out& o, const Matrix4& m) {
    if (!o.text("AffineMap")) return false;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c)
            if (!o.num(m[4 * r + c])) return false;
        if (!o.num(r == 3 ? 1.0 : 0.0)) return false;
    }
    return true;
}

// Calls `f` with the index of each set bit in ascending order and stops at the first false, which
// it passes on. `bits & (bits - 1)` clears the lowest set bit: if word 1 holds binary 101, `f`
// gets 64 and then 66. Writer and reader both rely on this order to match leaf data to leaves.
template <class F>
bool for_each_bit(std::span<const uint64_t> mask, F&& f) {
    for (size_t w = 0; w < mask.size(); ++w) {
        for (uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) {
            if (!f(static_cast<uint32_t>(w * 64 + std::countr_zero(bits)))) return false;
        }
    }
    return true;
}

bool write_tree(Out& o, const Grid& g) {
    const uint32_t width = grid_format_width(g.format);
    if (width == 0) qse::fatal("Unsupported grid format");
    // Root slots may be null. Those are neither counted nor written, and the count has to equal
    // the number of nodes the loops below emit.
    const uint32_t children = static_cast<uint32_t>(std::count_if(g.root.begin(), g.root.end(), [](const auto& n) { return n != nullptr; }));
    // The tree starts with the buffer count 1, a background value of zero (three floats for
    // vectors, one otherwise), no root tiles and the number of root children. `Tree_Reader::read`
    // expects these fields in this order.
    if (!o.num(uint32_t{1}) || !o.zeros(grid_format_is_vector(g.format) ? 12 : 4) || !o.num(uint32_t{0}) ||
        !o.num(children))
        return false;
    for (const auto& upper : g.root) {
        if (!upper) continue;
        if (!o.num(upper->origin[0]) || !o.num(upper->origin[1]) || !o.num(upper->origin[2])) return false;
        // An upper node has 32768 slots, hence 4096 bytes per mask. The value mask is written as
        // zeros, so active voxels reach the file through leaves alone. Flag 6 goes with a full
        // value array, stored whatever the mask says, which is why zeros for all slots follow.
        if (!o.words(upper->child_mask) || !o.zeros(4096) || !o.num(uint8_t{6}) || !o.zeros(uint64_t{32768} * width))
            return false;
        bool ok = for_each_bit(upper->child_mask, [&](uint32_t n) {
            const Lower_Node& lower = *upper->children[n];
            if (!o.words(lower.child_mask) || !o.zeros(512) || !o.num(uint8_t{6}) || !o.zeros(uint64_t{4096} * width))
                return false;
            // In this pass a leaf contributes just its mask; its values come in the second pass,
            // after the topology of all upper nodes.
            return for_each_bit(lower.child_mask, [&](uint32_t m) { return o.words(lower.children[m]->value_mask); });
        });
        if (!ok) return false;
    }
    const uint64_t leaf_bytes = uint64_t{512} * width;
    for (const auto& upper : g.root) {
        if (!upper) continue;
        bool ok = for_each_bit(upper->child_mask, [&](uint32_t n) {
            const Lower_Node& lower = *upper->children[n];
            return for_each_bit(lower.child_mask, [&](uint32_t m) {
                const Leaf_Node& leaf = *lower.children[m];
                // The mask is stored a second time ahead of the values, and the reader takes this
                // copy as the final one.
                if (!o.words(leaf.value_mask) || !o.num(uint8_t{6})) return false;
                // A leaf without a complete value array still has to fill its 512 places, or the
                // data of the following leaves would be read from the wrong position.
                if (leaf.values.size() == leaf_bytes) return o.bytes(leaf.values.data(), leaf_bytes);
                return o.zeros(leaf_bytes);
            });
        });
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// The map must be invertible, judged by the determinant of the upper 3x3 part. A uniform scale of
// 0.1 gives 0.001 and passes; a scale of 1e-5 gives 1e-15, which is below the threshold and is
// refused.
bool grid_transform_writable(const Matrix4& m) {
    const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                       m[2] * (m[4] * m[9] - m[5] * m[8]);
    // The comparison is negated so that a NaN determinant is refused too: NaN >= 3e-15 is false.
    // Infinity passes that test and is caught by the second one.
    if (!(std::abs(det) >= 3e-15) || !std::isfinite(det)) return false;
    return std::isfinite(m[12]) && std::isfinite(m[13]) && std::isfinite(m[14]);
}

namespace {

// Builds a random version 4 UUID as 36 characters of text. The generator is per thread, so
// concurrent writes need no lock.
std::string make_uuid() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    uint8_t id[16];
    for (int i = 0; i < 4; ++i) qse::store_le(id + 4 * i, static_cast<uint32_t>(rng()));
    // The high half of byte 6 carries the version and the top two bits of byte 8 the variant: 0xAB
    // in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[id[i] >> 4]);
        out.push_back(hex[id[i] & 15]);
    }
    return out;
}

}  // namespace

// All grids are checked before the first byte goes out, so a transform that is refused leaves the
// stream as it was. The stream has to support seeking, because the end offset of a grid is known
// only after its tree is written. A false from a later step leaves a partial file behind.
bool volume_write(qio::Stream& s, const Volume& v) {
    for (const auto& g : v.grids) {
        if (grid_format_width(g->format) == 0) qse::fatal("Unsupported grid format");
        if (!grid_transform_writable(g->transform)) {
            qts::log_error("Grid {} has a singular transform (a voxel size or scale of 0), which cannot be written",
                           qts::printable_text(g->name));
            return false;
        }
    }
    Out o{s};
    const std::string uuid = make_uuid();
    // The UUID is 36 raw characters without a length in front, unlike other strings. The zero
    // after it is the number of file-level metadata entries, followed by the number of grids.
    if (!o.num(VDB_MAGIC) || !o.num(VDB_FILE_VERSION) || !o.num(uint32_t{8}) || !o.num(uint32_t{1}) ||
        !o.num(uint8_t{0}) || !o.bytes(uuid.data(), uuid.size()) || !o.num(uint32_t{0}) ||
        !o.num(static_cast<uint32_t>(v.grids.size())))
        return false;
    for (const auto& gp : v.grids) {
        const Grid& g = *gp;
        if (!o.text(g.name) || !o.text(grid_tree_type(g.format)) || !o.text("")) return false;
        // Three 64-bit offsets start at `p`: the grid's data, the block position and the end. With
        // `p` = 100 the data offset is 124, just past all three, and the end offset sits at `e` =
        // 116.
        const uint64_t p = s.position;
        if (!o.num(static_cast<int64_t>(p + 24)) || !o.num(int64_t{0})) return false;
        const uint64_t e = s.position;
        // The end offset is a placeholder until the tree is out. The 32-bit zero is the
        // compression field, so the reader will expect plain values.
        if (!o.num(int64_t{0}) || !o.num(uint32_t{0})) return false;
        if (!write_metadata(o, v, g) || !write_transform(o, g.transform) || !write_tree(o, g)) return false;
        const uint64_t f = s.position;
        const auto size = qio::stream_size(s);
        // Fills in the end offset, now that `f` is known. Both seeks are preceded by a size check,
        // so neither target lies past the end of the stream.
        if (!size || *size < e || !qio::stream_seek(s, e) || !o.num(static_cast<int64_t>(f))) return false;
        const auto size_after = qio::stream_size(s);
        // Back to the end of this grid; otherwise the next one would overwrite the data from `e` +
        // 8 on.
        if (!size_after || *size_after < f || !qio::stream_seek(s, f)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// Sequential reads that check every length against the bytes the file has
// left before reading, skipping or allocating anything.
struct In {
    qio::Stream& s;
    uint64_t size;

    // A position past the end counts as nothing left. Without the comparison the unsigned
    // subtraction would wrap to a huge number and let any length through.
    uint64_t remaining() const { return s.position <= size ? size - s.position : 0; }
    bool bytes(void* p, uint64_t n) {
        if (n > remaining()) return false;
        return n == 0 || qio::stream_read(s, p, n);
    }
    bool skip(uint64_t n) {
        // Skipping just moves the position and reads nothing, so an earlier stream failure would
        // go unnoticed unless `ok` is tested here.
        if (!s.ok || n > remaining()) return false;
        s.position += n;
        return true;
    }
    template <qse::Le_Number T>
    bool num(T& out) {
        uint8_t b[sizeof(T)];
        if (!bytes(b, sizeof(T))) return false;
        out = qse::load_le<T>(b);
        return true;
    }
    bool text(std::string& out) {
        uint32_t n = 0;
        // The length is compared with the rest of the file before `resize`, so a damaged count
        // cannot ask for up to 4 GiB.
        if (!num(n) || n > remaining()) return false;
        out.resize(n);
        return bytes(out.data(), n);
    }
    bool words(std::span<uint64_t> w) {
        if (!bytes(w.data(), w.size_bytes())) return false;
        if constexpr (std::endian::native != std::endian::little) {
            for (uint64_t& x : w) x = qse::load_le<uint64_t>(reinterpret_cast<const uint8_t*>(&x));
        }
        return true;
    }
};

// Reads one block that starts with a signed 64-bit size. Zero means no bytes follow and `dst`
// keeps its contents, a negative size means that many uncompressed bytes, and a positive size
// means a blosc chunk that must unpack to exactly `dst.size()` bytes.
bool read_blosc(In& in, Volume& v, std::span<uint8_t> dst) {
    int64_t stored = 0;
    if (!in.num(stored)) return false;
    if (stored == 0) return true;
    if (stored < 0) {
        // Raw bytes. More than the destination holds is skipped, so the
        // fields after the block are still read where they are.
        if (stored == std::numeric_limits<int64_t>::min()) return false;
        // The one value that has no positive counterpart was refused above, so the negation cannot
        // overflow.
        const uint64_t raw = static_cast<uint64_t>(-stored);
        // With a stored size of -5000 and room for 4096 bytes, 4096 are read and 904 skipped. If
        // the block is shorter than `dst`, the tail of `dst` is left alone.
        const uint64_t take = std::min<uint64_t>(raw, dst.size());
        return in.bytes(dst.data(), take) && in.skip(raw - take);
    }
    const uint64_t n = static_cast<uint64_t>(stored);
    // A block with no active values can still carry a chunk. There is nothing to unpack, but the
    // stream has to move past it.
    if (dst.empty()) return in.skip(n);
    if (n > in.remaining()) return false;
    v.chunk_scratch.resize(n);
    if (!in.bytes(v.chunk_scratch.data(), n)) return false;
    // The chunk's own header must agree with the block before blosc reads it.
    size_t nbytes = 0, cbytes = 0, block = 0;
    if (n < BLOSC_MIN_HEADER_LENGTH || blosc_cbuffer_validate(v.chunk_scratch.data(), n, &nbytes) < 0) {
        qts::log_error("BLOSC decompression failed, expected {}, got {}", dst.size(), -1);
        return false;
    }
    blosc_cbuffer_sizes(v.chunk_scratch.data(), &nbytes, &cbytes, &block);
    if (cbytes > n || nbytes != dst.size()) {
        qts::log_error("BLOSC decompression failed, expected {}, got {}", dst.size(), nbytes);
        return false;
    }
    // The `_ctx` call uses no global blosc state, so it needs no `blosc_init` and can run on
    // several threads at once. The last argument keeps the decoding itself on one thread.
    const int got = blosc_decompress_ctx(v.chunk_scratch.data(), dst.data(), dst.size(), 1);
    if (got < 0 || static_cast<uint64_t>(got) != dst.size()) {
        qts::log_error("BLOSC decompression failed, expected {}, got {}", dst.size(), got);
        return false;
    }
    return true;
}

// Reads the values of one node into `dst`, which must be exactly `count` values long. The flag
// byte alone decides between a full array and active values packed together; of `compression`,
// just the blosc bit matters here. In the packed case inactive places in `dst` are not written, so
// the caller decides what they hold.
bool node_values(In& in, Volume& v, uint8_t compression, Grid_Format format, uint32_t count, std::span<uint8_t> dst,
                 std::span<const uint64_t> mask) {
    uint8_t flag = 0;
    if (!in.num(flag)) return false;
    if (flag >= 7) {
        qts::log_error("Unknown mask compression flag: {}", flag);
        return false;
    }
    const auto mode = static_cast<Mask_Compression>(flag);
    // The remaining modes encode inactive values in ways that are not parsed here, so going on
    // would misread the bytes after the flag.
    if (mode != Mask_Compression::NO_MASK_OR_INACTIVE_VALS && mode != Mask_Compression::NO_MASK_AND_ALL_VALS) {
        qts::log_error("Unsupported mask compression flag: {}", qse::enum_info<Mask_Compression>().name_of(flag));
        return false;
    }
    const bool blosc = compression & GRID_COMPRESSION_BLOSC;
    const uint32_t width = grid_format_width(format);
    if (dst.size() != uint64_t{count} * width) return false;
    if (mode == Mask_Compression::NO_MASK_AND_ALL_VALS) return blosc ? read_blosc(in, v, dst) : in.bytes(dst.data(), dst.size());

    uint64_t active = 0;
    for (uint64_t w : mask) active += static_cast<uint64_t>(std::popcount(w));
    // More set bits than values would mean the mask does not belong to this block, and the packed
    // size computed from it would be wrong.
    if (active > count) return false;
    // OpenVDB writes nothing at all, not even a blosc size, for an empty
    // block of half values.
    if (active == 0 && grid_format_is_half(format)) return true;
    v.values_scratch.resize(active * width);
    std::span<uint8_t> packed(v.values_scratch);
    if (!(blosc ? read_blosc(in, v, packed) : in.bytes(packed.data(), packed.size()))) return false;
    // Spreads the packed values to their places. With a width of 2 and bits 3 and 10 set, packed
    // bytes 0-1 go to offset 6 and bytes 2-3 to offset 20.
    uint64_t from = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!mask_bit(mask, i)) continue;
        std::copy_n(packed.data() + from * width, width, dst.data() + uint64_t{i} * width);
        ++from;
    }
    return true;
}

// Steps through the entries by their lengths and keeps nothing but the class text. Pass null when
// the class is of no interest, as for the file-level entries. A class longer than 64 bytes is
// skipped like any other entry and leaves the string empty.
bool read_metadata(In& in, std::string* grid_class) {
    uint32_t count = 0;
    if (!in.num(count)) return false;
    // Each entry takes at least its three lengths.
    if (uint64_t{count} * 12 > in.remaining()) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        std::string key, type;
        if (!in.text(key) || !in.text(type) || !in.num(n)) return false;
        if (grid_class && key == "class" && type == "string" && n <= 64) {
            grid_class->resize(n);
            if (!in.bytes(grid_class->data(), n)) return false;
        } else if (!in.skip(n)) {
            return false;
        }
    }
    return true;
}

// Starts from the identity, so a map type sets only the elements it stores. An unknown type has to
// fail, since the number of values that follow it is not known.
bool read_transform(In& in, Matrix4& m) {
    m = MATRIX4_IDENTITY;
    std::string type;
    if (!in.text(type)) return false;
    double values[18];
    auto read = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (!in.num(values[i])) return false;
        return true;
    };
    if (type == "AffineMap") {
        if (!read(16)) return false;
        std::copy_n(values, 16, m.begin());
    } else if (type == "UniformScaleMap" || type == "ScaleMap") {
        // Scale values, voxel size and three derived vectors.
        if (!read(15)) return false;
        m[0] = values[0], m[5] = values[1], m[10] = values[2];
    } else if (type == "ScaleTranslateMap" || type == "UniformScaleTranslateMap") {
        if (!read(18)) return false;
        // This map stores the translation before the scale. A file with translation (10, 0, 0) and
        // scale 0.5 gives `m[12]` = 10 and `m[0]` = 0.5. The other 12 values are read just to get
        // past them.
        m[12] = values[0], m[13] = values[1], m[14] = values[2];
        m[0] = values[3], m[5] = values[4], m[10] = values[5];
    } else {
        qts::log_error("Unsupported transform: {}", type);
        return false;
    }
    return true;
}

// What the read of one file may still allocate; the first refusal logs why.
struct Budget {
    uint64_t left = 0;
    uint64_t limit = 0;
    uint64_t file_size = 0;
    bool refused = false;

    // Callers charge before they allocate. A refusal is final: with 40 left, a request for 50
    // fails, and so does a later one for 10, without a second log line.
    bool spend(uint64_t bytes, const std::string& grid) {
        if (!refused && bytes <= left) {
            left -= bytes;
            return true;
        }
        if (!refused)
            qts::log_error("Grid {} takes more than the {} bytes of memory a file of {} bytes may claim, which is not supported",
                           qts::printable_text(grid), limit, file_size);
        refused = true;
        return false;
    }
};

struct Tree_Reader {
    In& in;
    Volume& v;
    Grid& g;
    Budget& budget;
    // Taken from `g.format` at construction, so the grid must be initialised before the reader is
    // built.
    uint32_t width = grid_format_width(g.format);
    // The value arrays of leaves made from active tiles, one per tile value.
    std::unordered_map<std::string, std::span<uint8_t>> tile_values;

    bool spend(uint64_t bytes) { return budget.spend(bytes, g.name); }

    bool values(std::span<uint8_t> dst, uint32_t count, std::span<const uint64_t> mask) {
        return node_values(in, v, g.compression, g.format, count, dst, mask);
    }

    // The lower node at index n, charged when it is new.
    Lower_Node* lower_node(Upper_Node& upper, uint32_t n) {
        // The charge comes before the node is created, and a node whose bit is already set costs
        // nothing. The range test comes first so that the mask is not read beyond its end.
        if (n < 32768 && !mask_bit(upper.child_mask, n) && !spend(sizeof(Lower_Node))) return nullptr;
        return node_find_child(upper, n);
    }

    bool upper_topology(Upper_Node& upper) {
        // The file's child mask stays in a local. `lower_node` takes a set bit in
        // `upper.child_mask` as a child that already exists, and would not charge for it.
        std::array<uint64_t, 512> children{};
        if (!in.words(children) || !in.words(upper.value_mask)) return false;
        if (!spend(uint64_t{32768} * width)) return false;
        // Zeroed first because a packed block fills in active entries only. At a width of 4 this
        // array is 131072 bytes.
        upper.values.assign(size_t{32768} * width, 0);
        if (!values(upper.values, 32768, upper.value_mask)) return false;
        return for_each_bit(children, [&](uint32_t n) {
            // Masks of 512 bytes each and the flag byte at the least.
            if (in.remaining() < 1025) return false;
            Lower_Node* lower = lower_node(upper, n);
            if (!lower) return false;
            std::array<uint64_t, 64> leaves_mask{};
            if (!in.words(leaves_mask) || !in.words(lower->value_mask)) return false;
            if (!spend(uint64_t{4096} * width)) return false;
            lower->values.assign(size_t{4096} * width, 0);
            if (!values(lower->values, 4096, lower->value_mask)) return false;
            // Just the leaf masks are stored at this point. The leaf and room for its 512 values
            // are set up now, and `upper_buffers` fills them later.
            return for_each_bit(leaves_mask, [&](uint32_t m) {
                if (in.remaining() < 64) return false;
                if (!mask_bit(lower->child_mask, m)) {
                    if (!spend(sizeof(Leaf_Node) + uint64_t{512} * width)) return false;
                    lower->children[m] = leaf_new(g);
                    if (!lower->children[m]) return false;
                    mask_set(lower->child_mask, m);
                }
                return in.words(lower->children[m]->value_mask);
            });
        });
    }

    // Walks the leaves in the order the topology created them. It must run before `upper_tiles`,
    // which adds leaves that have no data in the file. The mask read here replaces the one from
    // the topology.
    bool upper_buffers(Upper_Node& upper) {
        return for_each_bit(upper.child_mask, [&](uint32_t n) {
            Lower_Node& lower = *upper.children[n];
            return for_each_bit(lower.child_mask, [&](uint32_t m) {
                Leaf_Node& leaf = *lower.children[m];
                return in.words(leaf.value_mask) && values(leaf.values, 512, leaf.value_mask);
            });
        });
    }

    // The value array shared by every leaf made from tiles of this value;
    // empty when the budget or memory runs out.
    std::span<uint8_t> tile_array(const uint8_t* value) {
        // The key is the value's raw bytes, so two values share an array only when they are
        // identical bit for bit; 0.0 and -0.0 get one each.
        const std::string key(reinterpret_cast<const char*>(value), width);
        if (auto found = tile_values.find(key); found != tile_values.end()) return found->second;
        if (!spend(uint64_t{512} * width)) return {};
        const std::span<uint8_t> filled = g.leaf_arena.allocate(size_t{512} * width);
        if (filled.empty()) return {};
        for (uint32_t i = 0; i < 512; ++i) std::copy_n(value, width, filled.data() + uint64_t{i} * width);
        tile_values.emplace(key, filled);
        return filled;
    }

    // An active tile becomes a fully active leaf holding the tile's value.
    // Leaves of one tile value share one value array, so a tile costs a leaf
    // record rather than 512 values.
    bool tile_leaf(Lower_Node& lower, uint32_t m, std::span<uint8_t> values) {
        // An empty span is how `tile_array` reports that budget or memory ran out.
        if (values.empty()) return false;
        if (!mask_bit(lower.child_mask, m)) {
            if (!spend(sizeof(Leaf_Node))) return false;
            lower.children[m].reset(new (std::nothrow) Leaf_Node);
            if (!lower.children[m]) return false;
            mask_set(lower.child_mask, m);
        }
        Leaf_Node& leaf = *lower.children[m];
        leaf.value_mask.fill(~uint64_t{0});
        // The span may be shared with many other leaves, so writing through it changes all of
        // them. Give a leaf its own array before editing its values in place.
        leaf.values = values;
        return true;
    }

    // Replaces active tiles by leaves on both levels, then clears the tile masks so that the same
    // voxels are not described twice. Tiles of existing lower nodes come first, then the upper
    // node's own, each of which becomes a lower node with all 4096 leaves.
    bool upper_tiles(Upper_Node& upper) {
        for (uint32_t n = 0; n < 32768; ++n) {
            if (!mask_bit(upper.child_mask, n)) continue;
            Lower_Node& lower = *upper.children[n];
            bool ok = for_each_bit(lower.value_mask, [&](uint32_t m) {
                return tile_leaf(lower, m, tile_array(lower.values.data() + uint64_t{m} * width));
            });
            if (!ok) return false;
            lower.value_mask.fill(0);
            lower.values = {};
        }
        // The walk uses a copy of the mask, since `lower_node` works on the same upper node while
        // the loop is running.
        std::array<uint64_t, 512> tiles = upper.value_mask;
        bool ok = for_each_bit(tiles, [&](uint32_t n) {
            Lower_Node* lower = lower_node(upper, n);
            if (!lower) return false;
            const std::span<uint8_t> values = tile_array(upper.values.data() + uint64_t{n} * width);
            for (uint32_t m = 0; m < 4096; ++m)
                if (!tile_leaf(*lower, m, values)) return false;
            return true;
        });
        upper.value_mask.fill(0);
        upper.values = {};
        return ok;
    }

    // Counts and bounds of every leaf from its final mask.
    void merge_masks(const Upper_Node& upper) {
        // Needs the shifted origins from `place` and the masks left by `upper_tiles`; run earlier,
        // it would count the wrong voxels or put them at the wrong coordinates.
        for_each_bit(upper.child_mask, [&](uint32_t n) {
            const Lower_Node& lower = *upper.children[n];
            const Int3 lo = lower_origin(upper.origin, n);
            return for_each_bit(lower.child_mask, [&](uint32_t m) {
                Leaf_Node& leaf = *lower.children[m];
                const Int3 o = leaf_origin(lo, m);
                leaf_update_bounds(leaf);
                grid_merge_leaf(g, leaf, o[0], o[1], o[2]);
                return true;
            });
        });
    }

    bool read() {
        uint32_t buffers = 0, tiles = 0, children = 0;
        if (!in.num(buffers)) return false;
        if (buffers != 1) {
            qts::log_error("Expected to read a 1 at the start of a tree");
            return false;
        }
        // The background value is stepped over and not kept.
        if (!in.skip(grid_format_is_vector(g.format) ? 12 : 4) || !in.num(tiles)) return false;
        if (tiles != 0) {
            qts::log_error("File has top-level tiles, which are not supported");
            return false;
        }
        if (!in.num(children)) return false;
        // A tree without children is a valid, empty grid.
        if (children == 0) return true;
        if (children > 8) {
            qts::log_error("Grid {} has {} root children, more than one volume of {} voxels a side holds",
                           qts::printable_text(g.name),
                           children, VOLUME_EXTENT);
            return false;
        }

        // Topology in file order; placing the nodes waits until every
        // origin is known, since negative ones shift the whole grid.
        std::vector<std::unique_ptr<Upper_Node>> uppers;
        for (uint32_t i = 0; i < children; ++i) {
            // The smallest upper node is 8205 bytes: 12 for the origin, two masks of 4096 and the
            // flag byte. Checking this first avoids building a node for a file that ends here.
            if (in.remaining() < 12 + 8192 + 1 || !spend(sizeof(Upper_Node))) return false;
            auto upper = std::make_unique<Upper_Node>();
            for (int a = 0; a < 3; ++a)
                if (!in.num(upper->origin[a])) return false;
            if (!upper_topology(*upper)) return false;
            uppers.push_back(std::move(upper));
        }
        if (!place(uppers)) return false;
        // Leaf values follow the topology of all upper nodes, in file order. `order` keeps that
        // sequence, which can differ from the order of the root slots the nodes were moved to.
        for (Upper_Node* upper : order)
            if (!upper_buffers(*upper)) return false;
        for (Upper_Node* upper : order)
            if (!upper_tiles(*upper)) return false;
        for (Upper_Node* upper : order) merge_masks(*upper);
        return true;
    }

    std::vector<Upper_Node*> order;  // the upper nodes in file order, once placed

    // Checks all origins before moving any node, then hands ownership to `g.root` and leaves plain
    // pointers in `order`. There is at least one node here, because `read` returns early for none.
    bool place(std::vector<std::unique_ptr<Upper_Node>>& uppers) {
        Int3 shift{0, 0, 0};
        for (int a = 0; a < 3; ++a) {
            // Computed in 64 bits because the distance between two 32-bit origins can exceed the
            // 32-bit range.
            int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
            for (const auto& u : uppers) {
                if (u->origin[a] % 4096 != 0) {
                    qts::log_error("Grid {} has a root child at a coordinate that is not a multiple of 4096",
                                   qts::printable_text(g.name));
                    return false;
                }
                lo = std::min<int64_t>(lo, u->origin[a]);
                hi = std::max<int64_t>(hi, u->origin[a]);
            }
            if (hi - lo >= VOLUME_EXTENT) {
                qts::log_error("Grid {} spans more than {} voxels, which is not supported", qts::printable_text(g.name),
                               VOLUME_EXTENT);
                return false;
            }
            // Axes that already fit are not shifted. Origins -4096 and 0 give a shift of -4096 and
            // end up at 0 and 4096.
            if (lo < 0 || hi >= VOLUME_EXTENT) shift[a] = static_cast<int32_t>(lo);
        }
        for (auto& u : uppers) {
            for (int a = 0; a < 3; ++a) u->origin[a] -= shift[a];
            auto& slot = g.root[root_slot(u->origin[0], u->origin[1], u->origin[2])];
            if (slot) {
                qts::log_error("Grid {} has two root children at one origin", qts::printable_text(g.name));
                return false;
            }
            order.push_back(u.get());
            slot = std::move(u);
        }
        // Index p of the file is p - shift here: the translation takes the shift.
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c) g.transform[12 + c] += shift[a] * g.transform[4 * a + c];
        return true;
    }
};

// Reads one grid from its descriptor to the end of its tree and appends it to the volume only if
// all of it succeeded. The fields are taken in sequence, and the stored offsets are read but not
// followed, so grids have to lie one after another.
bool read_grid(In& in, Volume& v, Budget& budget) {
    std::string name, type;
    if (!in.text(name)) return false;
    qts::log_info("Grid name: {}", qts::printable_text(name));
    if (!in.text(type)) return false;
    uint32_t parent = 0;
    if (!in.num(parent)) return false;
    // This is the length of the parent's name; 0 means the grid holds its own tree.
    if (parent != 0) {
        qts::log_error("Grid has instance parent, which is not supported");
        return false;
    }
    int64_t positions[3];
    uint32_t flags = 0;
    if (!in.num(positions[0]) || !in.num(positions[1]) || !in.num(positions[2]) || !in.num(flags)) return false;
    // Only bits 0x2 (active mask) and 0x4 (blosc) are accepted. A value of 0x7 is refused and
    // logged as 1, the part that is not supported.
    if (flags & ~uint32_t{0x6}) {
        qts::log_error("Grid has compression ({}), which is not supported", flags & ~uint32_t{0x6});
        return false;
    }
    std::string grid_class;
    if (!read_metadata(in, &grid_class)) return false;
    if (grid_class == grid_class_text(Grid_Class::Level_Set)) {
        qts::log_error("Grid {} is a level set, which is not supported", qts::printable_text(name));
        return false;
    }
    Matrix4 transform;
    if (!read_transform(in, transform)) return false;
    std::optional<Grid_Format> format;
    for (Grid_Format f : {Grid_Format::Float_Half, Grid_Format::Float, Grid_Format::Vec3s_Half, Grid_Format::Vec3s})
        if (type == grid_tree_type(f)) format = f;
    if (!format) {
        qts::log_error("Unknown grid type: {}", type);
        return false;
    }
    // The grid record and its arena's first block.
    if (!budget.spend(sizeof(Grid) + (uint64_t{1} << 20), name)) return false;
    std::unique_ptr<Grid> g(new (std::nothrow) Grid);
    if (!g) return false;
    const uint8_t compression = static_cast<uint8_t>(((flags & 0x4) ? GRID_COMPRESSION_BLOSC : 0) |
                                                     ((flags & 0x2) ? GRID_COMPRESSION_ACTIVE_MASK : 0));
    grid_init(*g, name, *format, Grid_Class::Unknown, {0, 0, 0}, transform, compression);
    Tree_Reader tree{in, v, *g, budget};
    if (!tree.read()) return false;
    v.grids.push_back(std::move(g));
    return true;
}

}  // namespace

// Reads a single value block at the stream's current position, under the same rules as a full read
// but without a budget. It uses the scratch buffers of `v`, so one volume must not serve two such
// calls at once.
bool read_node_values(qio::Stream& s, Volume& v, uint8_t compression, Grid_Format format, uint32_t value_count,
                      std::span<uint8_t> values, std::span<const uint64_t> mask) {
    const auto size = qio::stream_size(s);
    if (!size) return false;
    In in{s, *size};
    return node_values(in, v, compression, format, value_count, values, mask);
}

// Rewinds to the start, checks the header and reads the grids in turn. Any failure returns null
// and drops the grids read so far; there is no partial result.
std::unique_ptr<Volume> volume_read(qio::Stream& s, const Vdb_Read_Limits& limits) {
    const auto size = qio::stream_size(s);
    if (!size || !s.ok) return nullptr;
    s.position = 0;
    In in{s, *size};
    auto v = std::make_unique<Volume>();
    volume_init(*v, 0, 0, "1.0.1");
    v->owned = true;

    uint64_t magic = 0;
    if (!in.num(magic)) return nullptr;
    if (magic != VDB_MAGIC) {
        qts::log_error("Invalid magic number, is this really a VDB file?");
        return nullptr;
    }
    uint32_t version = 0, major = 0, minor = 0, grids = 0;
    if (!in.num(version)) return nullptr;
    if (version != VDB_FILE_VERSION) {
        qts::log_error("Unsupported file version {}", version);
        return nullptr;
    }
    if (!in.num(major) || !in.num(minor)) return nullptr;
    qts::log_info("Library version: {}.{}", major, minor);
    uint8_t offsets = 0;
    if (!in.num(offsets)) return nullptr;
    std::string uuid(36, '\0');
    if (!in.bytes(uuid.data(), 36)) return nullptr;
    qts::log_info("GUID: {}", uuid);
    if (!read_metadata(in, nullptr) || !in.num(grids)) return nullptr;
    qts::log_info("File has {} grid(s)", grids);
    v->chunk_scratch.reserve(65536);
    v->values_scratch.reserve(65536);
    Budget budget;
    // The factor is capped so that its product with the file size cannot wrap, and the sum with
    // the base is capped in the same way. A base of 1000 and 10 per byte give a 500-byte file a
    // limit of 6000.
    const uint64_t per_byte = std::min(limits.bytes_per_file_byte, UINT64_MAX / std::max<uint64_t>(*size, 1));
    budget.limit = budget.left = limits.base_bytes + std::min(per_byte * *size, UINT64_MAX - limits.base_bytes);
    budget.file_size = *size;
    // The grid count is not used to reserve anything, so a count that is too high just fails at
    // the first read past the end.
    for (uint32_t i = 0; i < grids; ++i)
        if (!read_grid(in, *v, budget)) return nullptr;
    v->chunk_scratch = {};
    v->values_scratch = {};
    return v;
}

// Compares the 8 bytes at the current position and does not restore it. `volume_read` sets its own
// start, so it can follow directly.
bool vdb_test(qio::Stream& s) {
    if (!s.ok) return false;
    uint8_t b[8];
    if (!qio::stream_read(s, b, 8)) return false;
    return qse::load_le<uint64_t>(b) == VDB_MAGIC;
}

}  // namespace qam
