// The VDB reader and the node value decoding: round trips of what the writer
// writes, hand-made files for everything it writes only in other forms
// (tiles, flag-0 blocks, blosc framing, other maps, negative origins) and
// every refusal with its message.

#include "vdb_fixture.hpp"

#include <blosc.h>

namespace {
namespace vdb_reader_test {

using namespace qam;
using namespace vdb_fixture;

// Writes one grid for each combination of float or vector with half or full precision, plus an
// empty one, and compares them by position, so the reader must keep the order of the file.
TEST_F(Vdb_Files, RoundTripKeepsGridsValuesMasksAndTransforms) {
    Volume v;
    volume_init(v, 12, 0.5f, "9.9");
    const Matrix4 m = {0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 2, 0, -1, 2, 3, 1};
    Grid& a = *volume_add_grid(v, "half", Grid_Format::Float_Half, Grid_Class::Fog_Volume, {}, m);
    Grid& b = *volume_add_grid(v, "full", Grid_Format::Float, Grid_Class::Fog_Volume, {}, MATRIX4_IDENTITY);
    Grid& c = *volume_add_grid(v, "vel half", Grid_Format::Vec3s_Half, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    Grid& d = *volume_add_grid(v, "vel", Grid_Format::Vec3s, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    volume_add_grid(v, "nothing", Grid_Format::Float, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    const uint8_t h[2] = {0x00, 0x3C};  // 1.0
    set_voxel(a, 0, 0, 0, h);
    // 8191 is the highest index on an axis. Together with the voxel at the origin it stretches the
    // box over the full 8192 range.
    set_voxel(a, 8191, 8191, 8191, h);
    set_float(b, 4096, 17, 130, -2.5f);
    set_float(b, 4097, 17, 130, 7.0f);
    // Arbitrary bytes, not meaningful halves: values are compared byte for byte, so they must pass
    // through writer and reader unconverted.
    const uint8_t h3[6] = {1, 2, 3, 4, 5, 6};
    set_voxel(c, 100, 200, 300, h3);
    uint8_t f3[12];
    for (int i = 0; i < 12; ++i) f3[i] = static_cast<uint8_t>(i * 7);
    set_voxel(d, 7, 8, 9, f3);

    ASSERT_TRUE(write(v, tmp / "rt.vdb"));
    auto r = read(tmp / "rt.vdb");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->owned);
    // Not all of the volume survives the trip. Version "9.9" and timestep 12 went in, while
    // "1.0.1" and 0 come out, and the grid class below reads back as Unknown even for the grids
    // written as fog volumes.
    EXPECT_EQ(r->version, "1.0.1");
    EXPECT_EQ(r->timestep, 0);
    ASSERT_EQ(r->grids.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const Grid& in = *v.grids[i];
        const Grid& out = *r->grids[i];
        SCOPED_TRACE(in.name);
        EXPECT_EQ(out.name, in.name);
        EXPECT_EQ(out.format, in.format);
        EXPECT_EQ(out.grid_class, Grid_Class::Unknown);
        EXPECT_EQ(out.compression, 0);
        EXPECT_EQ(out.voxel_count, in.voxel_count);
        EXPECT_EQ(out.bbox_min, in.bbox_min);
        EXPECT_EQ(out.bbox_max, in.bbox_max);
        EXPECT_EQ(out.transform, in.transform);
        // Root slots without an upper node are null. In the others no tile value or value-mask bit
        // may remain, since active voxels are held in leaves.
        for (const auto& slot : out.root) {
            if (!slot) continue;
            EXPECT_TRUE(slot->values.empty());
            for (uint64_t w : slot->value_mask) EXPECT_EQ(w, 0u);
        }
    }
    EXPECT_EQ(voxel_bytes(*r->grids[0], 8191, 8191, 8191), (Bytes{0x00, 0x3C}));
    EXPECT_TRUE(voxel_active(*r->grids[0], 0, 0, 0));
    EXPECT_FALSE(voxel_active(*r->grids[0], 0, 0, 1));
    // An inactive voxel in an existing leaf reads as zero bytes.
    EXPECT_EQ(voxel_bytes(*r->grids[0], 0, 0, 1), (Bytes{0, 0}));
    EXPECT_EQ(voxel_bytes(*r->grids[1], 4097, 17, 130), voxel_bytes(b, 4097, 17, 130));
    EXPECT_EQ(voxel_bytes(*r->grids[2], 100, 200, 300), Bytes(h3, h3 + 6));
    EXPECT_EQ(voxel_bytes(*r->grids[3], 7, 8, 9), Bytes(f3, f3 + 12));
}

TEST_F(Vdb_Files, AProbedStreamIsReadFromItsStart) {
    Volume v;
    Grid& g = *volume_add_grid(v, "g", Grid_Format::Float, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    set_float(g, 1, 2, 3, 4.0f);
    ASSERT_TRUE(write(v, tmp / "p.vdb"));
    qio::Stream_Ptr s = qio::stream_open_file(ctx, tmp / "p.vdb", {qio::File_Flag::READ});
    ASSERT_TRUE(s);
    EXPECT_TRUE(vdb_test(*s));
    // The probe leaves the stream just behind the 8 magic bytes and does not rewind. volume_read
    // must therefore go back to the start itself, or it would take the following header fields for
    // the magic.
    EXPECT_EQ(s->position, 8u);
    auto r = volume_read(*s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->grids.at(0)->voxel_count, 1);
    qio::stream_close(s);

    // One magic with a wrong last byte and one cut after 4 bytes. The lengths are passed
    // explicitly because the strings contain zero bytes, at which the constructor taking only a
    // pointer would stop.
    for (const std::string& bytes : {std::string("\x20\x42\x44\x56\x00\x00\x00\x01", 8), std::string("\x20\x42\x44\x56", 4)}) {
        pyr_test::write_file(tmp / "no.vdb", bytes);
        qio::Stream_Ptr t = qio::stream_open_file(ctx, tmp / "no.vdb", {qio::File_Flag::READ});
        EXPECT_FALSE(vdb_test(*t));
        qio::stream_close(t);
    }
}

// Each row is a file the reader must give up on, together with the message it has to log. A null
// message marks files that are merely too short.
TEST_F(Vdb_Files, HeaderAndGridRefusalsSayWhy) {
    struct Case {
        const char* what;
        Bytes file;
        const char* message;  // nullptr: fails quietly
    };
    // Builds a complete one-grid file with an empty tree, so a refusal can be put down to the
    // type, flags, class or map passed in.
    auto grid = [](std::string_view type, uint32_t flags, std::string_view cls, std::string_view map) {
        return Builder{}.header(1).grid_start("g", type, flags, cls, map).tree_start(0).b;
    };
    const Bytes header = Builder{}.header(0).b;
    Bytes swapped = header;
    // Rotating the first 8 bytes by 4 swaps the two halves of the magic: all the bytes are there
    // but in the wrong order.
    std::rotate(swapped.begin(), swapped.begin() + 4, swapped.begin() + 8);
    // The third string is the instance parent. Files without a parent have a zero length there, as
    // the hand-written descriptors below show.
    Bytes parent = Builder{}.header(1).text("g").text("Tree_float_5_4_3").text("base").b;
    // Writes 2 where a tree must begin with a buffer count of 1.
    Bytes buffers = Builder{}.header(1).grid_start("g", "Tree_float_5_4_3").num(uint32_t{2}).b;
    // After the buffer count of 1 come a four-byte background value and a root tile count of 1,
    // which is what gets refused.
    Bytes root_tiles = Builder{}.header(1).grid_start("g", "Tree_float_5_4_3").num(uint32_t{1}).zeros(4).num(uint32_t{1}).b;
    // Two rows pin down more than a message. "map before type" has both an unsupported map and an
    // unknown type and must report the map. "zip" passes flags 3 but is reported as 1, because the
    // active-mask bit, 2, is accepted and left out of the message.
    const std::vector<Case> cases = {
        {"magic", swapped, "Invalid magic number, is this really a VDB file?"},
        {"short", Bytes{0x20, 0x42, 0x44}, nullptr},
        {"version", Builder{}.header(0, 223).b, "Unsupported file version 223"},
        {"uuid cut", Bytes(header.begin(), header.begin() + 40), nullptr},
        {"instance", parent, "Grid has instance parent, which is not supported"},
        {"zip", grid("Tree_float_5_4_3", 3, "fog volume", "AffineMap"), "Grid has compression (1), which is not supported"},
        {"level set", grid("Tree_float_5_4_3", 0, "level set", "AffineMap"), "Grid g is a level set, which is not supported"},
        {"map", grid("Tree_float_5_4_3", 0, "fog volume", "NonlinearFrustumMap"), "Unsupported transform: NonlinearFrustumMap"},
        {"map before type", grid("Tree_int32_5_4_3", 0, "fog volume", "UnitaryMap"), "Unsupported transform: UnitaryMap"},
        {"type", grid("Tree_int32_5_4_3", 0, "fog volume", "AffineMap"), "Unknown grid type: Tree_int32_5_4_3"},
        {"buffers", buffers, "Expected to read a 1 at the start of a tree"},
        {"root tiles", root_tiles, "File has top-level tiles, which are not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a message logged for an earlier row could satisfy the check of a later
        // one.
        logs.lines.clear();
        EXPECT_EQ(read_bytes(c.file), nullptr);
        if (c.message) {
            EXPECT_TRUE(logs.has(c.message));
        } else {
            // The quiet cases may log something, but no line containing "not", which would catch
            // the "not supported" refusals.
            for (const auto& l : logs.lines) EXPECT_EQ(l.find("not"), std::string::npos) << l;
        }
    }
}

TEST_F(Vdb_Files, MapsFillTheTransform) {
    struct Case {
        const char* map;
        std::vector<double> values;
        Matrix4 expect;
    };
    std::vector<double> affine(16);
    for (int i = 0; i < 16; ++i) affine[i] = i + 1;
    // Scale maps are written as 15 doubles and scale-translate maps as 18, of which the first 3 or
    // 6 matter here. The filler value 9 would show up in the matrix if a later field were used,
    // and the tree follows directly, so the reader has to get past the filler exactly. In `st` the
    // translation comes first, then the scale.
    std::vector<double> scale = {2, 3, 4}, st = {5, 6, 7, 2, 2, 2};
    scale.resize(15, 9);
    st.resize(18, 9);
    const std::vector<Case> cases = {
        {"AffineMap", affine, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"UniformScaleMap", scale, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}},
        {"ScaleMap", scale, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}},
        {"ScaleTranslateMap", st, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}},
        {"UniformScaleTranslateMap", st, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        Builder b;
        // Written by hand so that the map's numbers can be chosen. After the type come a
        // zero-length parent, three 8-byte offsets, compression flags 0 and a metadata count of 0.
        b.header(1).text("g").text("Tree_float_5_4_3").num(uint32_t{0}).zeros(24).num(uint32_t{0}).num(uint32_t{0});
        b.text(c.map);
        for (double d : c.values) b.num(d);
        b.tree_start(0);
        auto r = read_bytes(b.b);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->grids.at(0)->transform, c.expect);
        EXPECT_EQ(r->grids[0]->voxel_count, 0);
        // A grid with no voxel keeps the empty marker in its box, so callers must look at
        // voxel_count before using the box.
        EXPECT_EQ(r->grids[0]->bbox_min[0], BBOX_EMPTY_MIN);
    }
}

// A grid with one upper node at `origin` holding one lower node (index n)
// whose values and leaves the caller writes after this prefix.
Builder one_upper(std::string_view type, uint32_t flags, std::array<int32_t, 3> origin, uint32_t n,
                  std::initializer_list<uint32_t> upper_tiles = {}, Bytes upper_values = {}) {
    Builder b;
    b.header(1).grid_start("g", type, flags).tree_start(1, type.find("vec3s") != std::string_view::npos);
    b.num(origin[0]).num(origin[1]).num(origin[2]);
    // The child mask comes first, then the mask of active tiles. Each has 512 words of 64 bits,
    // one bit for each of the 32^3 slots of an upper node.
    b.words(mask_with(512, {n})).words(mask_with(512, upper_tiles));
    // Flag 0 stores one value per active tile, so upper_values must hold exactly as many values as
    // upper_tiles has entries. With a mismatch the reader would take the bytes of the lower node
    // for tile values, or the reverse.
    if (upper_values.empty()) {
        b.num(uint8_t{0});  // flag 0: active values only; none active
    } else {
        b.num(uint8_t{0}).bytes(upper_values);
    }
    // Without upper_values the flag is the last byte written; a caller below depends on this when
    // it removes that byte to write another block.
    return b;
}

TEST_F(Vdb_Files, ActiveTilesBecomeFullLeavesAndInactiveTilesVanish) {
    // Lower node tiles: m = 0 active (value 5), m = 1 inactive (value 9);
    // one leaf at m = 2 with voxel 0. Flag 6: all tile values stored.
    Builder b = one_upper("Tree_float_5_4_3", 0, {0, 0, 0}, 0);
    // A lower node has 16^3 = 4096 slots, hence 64 words per mask: children first, then active
    // tiles.
    b.words(mask_with(64, {2})).words(mask_with(64, {0}));
    // With flag 6 the block holds all 4096 values, including those for inactive slots and for the
    // slot of the child, 16384 bytes in total.
    b.num(uint8_t{6});
    Bytes tiles(4096 * 4, 0);
    qse::store_le(&tiles[0], 5.0f);
    qse::store_le(&tiles[4], 9.0f);
    b.bytes(tiles);
    // The file keeps the tree's structure and its voxel data apart: the leaf masks come with the
    // nodes, and the leaf buffers, each repeating its mask, follow after the whole structure.
    b.words(mask_with(8, {0}));                                           // leaf topology
    b.words(mask_with(8, {0})).num(uint8_t{0}).num(3.0f);                 // leaf buffer, flag 0
    auto r = read_bytes(b.b);
    ASSERT_NE(r, nullptr);
    const Grid& g = *r->grids.at(0);
    EXPECT_EQ(g.voxel_count, 512 + 1);
    EXPECT_EQ(g.bbox_min, (Int3{0, 0, 0}));
    EXPECT_EQ(g.bbox_max, (Int3{7, 7, 16}));  // tile leaf z 0..7, voxel 0 of leaf m=2 at z 16
    for (int z : {0, 7})
        for (int y : {0, 7}) {
            EXPECT_TRUE(voxel_active(g, 7, y, z));
            EXPECT_EQ(qse::load_le<float>(voxel_bytes(g, 7, y, z).data()), 5.0f);
        }
    // Slot m = 1 covers z 8 to 15. Its tile held 9 but was inactive, so no leaf may exist there.
    EXPECT_EQ(grid_find_leaf(g, 0, 0, 8), nullptr);
    EXPECT_EQ(qse::load_le<float>(voxel_bytes(g, 0, 0, 16).data()), 3.0f);
    EXPECT_FALSE(voxel_active(g, 0, 0, 17));
    const Lower_Node& lower = *g.root[0]->children[0];
    // Once a tile has become a leaf, the lower node must keep neither its value nor its mask bit,
    // or the same region would be described twice.
    EXPECT_TRUE(lower.values.empty());
    for (uint64_t w : lower.value_mask) EXPECT_EQ(w, 0u);

    // An active upper tile (n = 1, origin z 128) gives 4096 full leaves.
    Bytes upper_values(2);
    qse::store_le(upper_values.data(), uint16_t{0x4000});  // half 2.0
    Builder u = one_upper("Tree_float_5_4_3_HalfFloat", 0, {0, 0, 0}, 0, {1}, upper_values);
    // one_upper always marks a child at index n, so a lower node has to follow even though this
    // part of the test has no use for it.
    u.words(mask_with(64, {})).words(mask_with(64, {})).num(uint8_t{0});  // empty lower node
    auto t = read_bytes(u.b);
    ASSERT_NE(t, nullptr);
    const Grid& tg = *t->grids.at(0);
    // 4096 leaves of 512 voxels each, which is 128^3.
    EXPECT_EQ(tg.voxel_count, 2097152);
    EXPECT_EQ(tg.bbox_min, (Int3{0, 0, 128}));
    EXPECT_EQ(tg.bbox_max, (Int3{127, 127, 255}));
    EXPECT_EQ(voxel_bytes(tg, 127, 64, 200), (Bytes{0x00, 0x40}));
    EXPECT_TRUE(tg.root[0]->values.empty());

    // The tile's 4096 leaves share one value array.
    const Lower_Node& tile_lower = *tg.root[0]->children[1];
    EXPECT_EQ(tile_lower.children[0]->values.data(), tile_lower.children[4095]->values.data());

    // The same file under a budget below what the tile expands to is refused.
    logs.lines.clear();
    // 3 << 19 is 1.5 MiB. The same bytes were read successfully just before, so only the smaller
    // budget can be the reason for the refusal.
    EXPECT_EQ(read_bytes(u.b, {.base_bytes = 3 << 19, .bytes_per_file_byte = 1}), nullptr);
    EXPECT_TRUE(logs.has("Grid g takes more than the"));
}

TEST_F(Vdb_Files, NegativeAndFarOriginsShiftIntoTheTranslation) {
    // Two upper nodes at x -4096 and x 0, y 8192: shifted to x 0/4096, y 0.
    Builder b;
    b.header(1).text("g").text("Tree_float_5_4_3").num(uint32_t{0}).zeros(24).num(uint32_t{0}).num(uint32_t{0});
    b.text("ScaleTranslateMap");
    // Translation first, then scale. The 12 zero doubles that follow complete the 18 of this map.
    for (double d : {10.0, 20.0, 30.0, 2.0, 3.0, 4.0}) b.num(d);
    b.zeros(12 * 8);
    b.tree_start(2);
    for (int32_t x : {-4096, 0}) {
        b.num(x).num(int32_t{8192}).num(int32_t{0});
        b.words(mask_with(512, {0})).words(mask_with(512, {})).num(uint8_t{0});
        b.words(mask_with(64, {0})).words(mask_with(64, {})).num(uint8_t{0});
        // Bit 1 of the leaf mask is the voxel at z = 1, as z runs fastest. Both nodes write their
        // structure in this loop before any leaf buffer appears.
        b.words(mask_with(8, {1}));
    }
    // The buffers follow in the same order as the nodes above, so 1.0 belongs to the node at x
    // -4096 and 2.0 to the one at x 0.
    for (float value : {1.0f, 2.0f}) b.words(mask_with(8, {1})).num(uint8_t{0}).num(value);
    auto r = read_bytes(b.b);
    ASSERT_NE(r, nullptr);
    const Grid& g = *r->grids.at(0);
    ASSERT_NE(g.root[0], nullptr);
    // Slot 4 is one upper node further along x; the node from file x 0 must land there after the
    // shift by 4096.
    ASSERT_NE(g.root[4], nullptr);
    EXPECT_EQ(g.root[4]->origin, (Int3{4096, 0, 0}));
    EXPECT_EQ(qse::load_le<float>(voxel_bytes(g, 0, 0, 1).data()), 1.0f);
    EXPECT_EQ(qse::load_le<float>(voxel_bytes(g, 4096, 0, 1).data()), 2.0f);
    EXPECT_EQ(g.bbox_min, (Int3{0, 0, 1}));
    // File index (-4096, 8192, 1) maps to world (10 - 8192, 20 + 24576, 34):
    // here index (0, 0, 1) must map to the same place.
    EXPECT_EQ(g.transform[12], 10.0 - 2 * 4096);
    // Moving the indices changes only the translation, by scale times the old origin: x becomes 10
    // - 8192 = -8182 and y becomes 20 + 24576 = 24596. The z origin was already 0, so 30 stays.
    EXPECT_EQ(g.transform[13], 20.0 + 3 * 8192);
    EXPECT_EQ(g.transform[14], 30.0);

    // Children 8192 apart cannot share one volume.
    Builder far;
    far.header(1).grid_start("wide", "Tree_float_5_4_3").tree_start(2);
    // The nodes cover x from -4096 to 8191, which is 12288 voxels. They hold no children or tiles
    // at all, so the refusal must come from the node origins and not from active voxels.
    for (int32_t x : {-4096, 4096}) {
        far.num(x).num(int32_t{0}).num(int32_t{0});
        far.words(mask_with(512, {})).words(mask_with(512, {})).num(uint8_t{0});
    }
    logs.lines.clear();
    EXPECT_EQ(read_bytes(far.b), nullptr);
    EXPECT_TRUE(logs.has("Grid wide spans more than 8192 voxels"));
}

// One values block decoded straight from bytes.
struct Block_Case {
    Grid_Format format;
    uint8_t compression;
    Bytes block;
    // Active bits of the values, 64 to a word. The 8 words used in these tests cover the 512
    // voxels of a leaf.
    std::vector<uint64_t> mask;
    uint32_t count;
};

// Calls read_node_values directly on a small file, so flags and framings can be tested without
// building a whole tree around them.
class Node_Values : public Vdb_Files {
protected:
    Volume v;
    // Decodes and returns the destination, or nullopt; `consumed` gets the bytes read.
    std::optional<Bytes> decode(const Block_Case& c, uint64_t* consumed = nullptr) {
        // The extra bytes let a decoder that reads slightly too far succeed, so the error shows in
        // `consumed` and is not hidden behind an end-of-file failure.
        pyr_test::write_file(tmp / "block", std::string(c.block.begin(), c.block.end()) + "tail");
        qio::Stream_Ptr s = qio::stream_open_file(ctx, tmp / "block", {qio::File_Flag::READ});
        // Starts out as zeros, so every value the decoder leaves alone compares as zero.
        Bytes dst(uint64_t{c.count} * grid_format_width(c.format), 0);
        const bool ok = read_node_values(*s, v, c.compression, c.format, c.count, dst, c.mask);
        if (consumed) *consumed = s->position;
        qio::stream_close(s);
        if (!ok) return std::nullopt;
        return dst;
    }
};

// Compresses `raw` and puts a signed 64-bit length in front, the framing the decoder expects after
// the flag. A non-zero claim_size replaces that length while the payload stays the same, which
// makes a chunk that lies about its size.
Bytes blosc_chunk(const Bytes& raw, size_t claim_size = 0) {
    Bytes out(raw.size() + BLOSC_MAX_OVERHEAD);
    // Level 5 with byte shuffle on 2-byte items, LZ4, automatic block size and one thread.
    // BLOSC_MAX_OVERHEAD is the extra room blosc asks for so that even incompressible input fits.
    // The _ctx variant needs no global blosc_init.
    const int n = blosc_compress_ctx(5, 1, 2, raw.size(), raw.data(), out.data(), out.size(), "lz4", 0, 1);
    EXPECT_GT(n, 0);
    out.resize(n);
    Builder b;
    b.num(static_cast<int64_t>(claim_size ? claim_size : out.size())).bytes(out);
    return b.b;
}

TEST_F(Node_Values, Flag0ScattersActiveValuesInIndexOrder) {
    // Three stored values for three set bits in different words: 5 is in word 0, 70 is bit 6 of
    // word 1, and 511 is the last bit of word 7.
    Block_Case c{Grid_Format::Float, 0, Builder{}.num(uint8_t{0}).num(1.0f).num(2.0f).num(3.0f).b,
                 mask_with(8, {5, 70, 511}), 512};
    uint64_t used = 0;
    auto out = decode(c, &used);
    ASSERT_TRUE(out);
    EXPECT_EQ(used, 1u + 12);
    for (uint32_t i = 0; i < 512; ++i) {
        const float f = qse::load_le<float>(out->data() + 4 * i);
        EXPECT_EQ(f, i == 5 ? 1.0f : i == 70 ? 2.0f : i == 511 ? 3.0f : 0.0f) << i;
    }
    // Flag 6 of a Float leaf takes exactly 2048 bytes, inactive voxels included.
    Bytes all(2048, 0x11);
    // No mask bit is set, yet all 512 values must be taken: flag 6 makes the decoder ignore the
    // mask.
    Block_Case six{Grid_Format::Float, 0, Builder{}.num(uint8_t{6}).bytes(all).b, mask_with(8, {}), 512};
    out = decode(six, &used);
    ASSERT_TRUE(out);
    EXPECT_EQ(used, 2049u);
    EXPECT_EQ(*out, all);
    // Active-mask bit alone changes nothing: flag 0 blocks read as plain bytes.
    c.compression = GRID_COMPRESSION_ACTIVE_MASK;
    EXPECT_TRUE(decode(c));
}

// Blocks follow each other without any marker, so consuming one byte too few or too many would
// make the reader misread everything behind. The byte counts are therefore checked as well as
// success.
TEST_F(Node_Values, EmptyBlocksConsumeWhatOpenVdbWrote) {
    uint64_t used = 0;
    // No active value, no blosc: nothing after the flag.
    ASSERT_TRUE(decode({Grid_Format::Float, 0, {0}, mask_with(8, {}), 512}, &used));
    EXPECT_EQ(used, 1u);
    // Full floats with blosc: the zero size is there.
    ASSERT_TRUE(decode({Grid_Format::Float, GRID_COMPRESSION_BLOSC, Builder{}.num(uint8_t{0}).num(int64_t{0}).b,
                        mask_with(8, {}), 512},
                       &used));
    EXPECT_EQ(used, 9u);
    // Half floats with blosc: OpenVDB writes no size at all.
    for (Grid_Format f : {Grid_Format::Float_Half, Grid_Format::Vec3s_Half}) {
        ASSERT_TRUE(decode({f, GRID_COMPRESSION_BLOSC, {0}, mask_with(8, {}), 512}, &used));
        EXPECT_EQ(used, 1u);
    }
    // A positive size for an empty destination is skipped.
    ASSERT_TRUE(decode({Grid_Format::Float, GRID_COMPRESSION_BLOSC,
                        Builder{}.num(uint8_t{0}).num(int64_t{3}).zeros(3).b, mask_with(8, {}), 512},
                       &used));
    // 1 flag byte, 8 bytes of size and the 3 skipped bytes.
    EXPECT_EQ(used, 12u);
}

TEST_F(Node_Values, BloscFramings) {
    Bytes raw(1024);
    // 1024 bytes are 512 halves, one full leaf. The bytes vary with position, so a shifted or
    // partly filled result cannot pass as equal.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 13 / 7);
    uint64_t used = 0;
    // A chunk decompresses into the whole node.
    Bytes chunk = blosc_chunk(raw);
    auto out = decode({Grid_Format::Float_Half, GRID_COMPRESSION_BLOSC, Builder{}.num(uint8_t{6}).bytes(chunk).b,
                       mask_with(8, {}), 512},
                      &used);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, raw);
    EXPECT_EQ(used, 1 + chunk.size());
    // Size 0: nothing stored, the destination stays zero.
    out = decode({Grid_Format::Float_Half, GRID_COMPRESSION_BLOSC, Builder{}.num(uint8_t{6}).num(int64_t{0}).b,
                  mask_with(8, {}), 512},
                 &used);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, Bytes(1024, 0));
    EXPECT_EQ(used, 9u);
    // Negative size: raw bytes; a longer run is skipped past.
    Bytes longer = raw;
    // The magnitude of the negative size, 1030, is 6 bytes more than the node needs. The first
    // 1024 are kept, and the stream still has to move past all 1030.
    longer.resize(1030, 0xEE);
    out = decode({Grid_Format::Float_Half, GRID_COMPRESSION_BLOSC,
                  Builder{}.num(uint8_t{6}).num(int64_t{-1030}).bytes(longer).b, mask_with(8, {}), 512},
                 &used);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, raw);
    EXPECT_EQ(used, 1u + 8 + 1030);
    // A chunk of the wrong size, a lying size and garbage are refused.
    Bytes small(1000, 7);
    logs.lines.clear();
    EXPECT_FALSE(decode({Grid_Format::Float_Half, GRID_COMPRESSION_BLOSC,
                         Builder{}.num(uint8_t{6}).bytes(blosc_chunk(small)).b, mask_with(8, {}), 512}));
    EXPECT_TRUE(logs.has("BLOSC decompression failed, expected 1024, got 1000"));
    // The length claims 1 GiB while the file holds only the small chunk, so it has to be rejected.
    EXPECT_FALSE(decode({Grid_Format::Float_Half, GRID_COMPRESSION_BLOSC,
                         Builder{}.num(uint8_t{6}).bytes(blosc_chunk(raw, 1 << 30)).b, mask_with(8, {}), 512}));
    Bytes garbage = Builder{}.num(uint8_t{6}).num(int64_t{40}).zeros(40).b;
    EXPECT_FALSE(decode({Grid_Format::Float_Half, GRID_COMPRESSION_BLOSC, garbage, mask_with(8, {}), 512}));
    // The smallest int64 has no positive counterpart, so turning this size into a byte count by
    // negation would overflow; it has to be refused as well.
    EXPECT_FALSE(decode({Grid_Format::Float_Half, GRID_COMPRESSION_BLOSC,
                         Builder{}.num(uint8_t{6}).num(std::numeric_limits<int64_t>::min()).b, mask_with(8, {}), 512}));
}

TEST_F(Node_Values, UnsupportedFlagsAreNamed) {
    // Clearing once is enough here, as the three expected messages all differ.
    logs.lines.clear();
    EXPECT_FALSE(decode({Grid_Format::Float, 0, {3}, mask_with(8, {}), 512}));
    EXPECT_TRUE(logs.has("Unsupported mask compression flag: MASK_AND_NO_INACTIVE_VALS"));
    EXPECT_FALSE(decode({Grid_Format::Float, 0, {1}, mask_with(8, {}), 512}));
    EXPECT_TRUE(logs.has("Unsupported mask compression flag: NO_MASK_AND_MINUS_BG"));
    EXPECT_FALSE(decode({Grid_Format::Float, 0, {9}, mask_with(8, {}), 512}));
    EXPECT_TRUE(logs.has("Unknown mask compression flag: 9"));
}

TEST_F(Vdb_Files, EveryTruncationFailsCleanly) {
    Volume v;
    Grid& g = *volume_add_grid(v, "g", Grid_Format::Float_Half, Grid_Class::Fog_Volume, {}, MATRIX4_IDENTITY);
    const uint8_t h[2] = {0, 0x3C};
    set_voxel(g, 1, 2, 3, h);
    // The second grid is empty but has its own descriptor. The header announces two grids, so a
    // cut right behind the first one must fail too.
    volume_add_grid(v, "second", Grid_Format::Vec3s, Grid_Class::Fog_Volume, {}, MATRIX4_IDENTITY);
    const Bytes full = write_bytes(v);
    // Shows that the uncut bytes are readable, so each failure in the loop is due to the cut.
    ASSERT_NE(read_bytes(full), nullptr);
    // Every cut in the header and descriptor, then a sample through the tree.
    for (size_t cut = 0; cut < full.size(); cut += cut < 300 ? 1 : 4999) {
        ASSERT_EQ(read_bytes(Bytes(full.begin(), full.begin() + cut)), nullptr) << cut;
    }
}

TEST_F(Vdb_Files, HugeCountsAreRefusedBeforeAllocating) {
    // A metadata count, a name length and a blosc size far beyond the file.
    Bytes meta = Builder{}.header(1).b;
    // Keeps the header up to its metadata count, which is then written anew as 0x7FFFFFFF.
    meta.resize(57);
    Builder m{meta};
    m.num(uint32_t{0x7FFFFFFF});
    EXPECT_EQ(read_bytes(m.b), nullptr);
    // The huge number stands where the length of the grid's name is expected, directly after the
    // header.
    EXPECT_EQ(read_bytes(Builder{}.header(1).num(uint32_t{0xFFFFFFF0}).b), nullptr);
    Builder blosc = one_upper("Tree_float_5_4_3", 4, {0, 0, 0}, 0);
    blosc.b.pop_back();  // replace the flag-0 upper block with a huge chunk
    // Claims a chunk of 1 TiB. The block's flag is 6, so the values are required even though no
    // tile is active.
    blosc.num(uint8_t{6}).num(int64_t{1} << 40);
    EXPECT_EQ(read_bytes(blosc.b), nullptr);
    Builder children;
    // Nine children are one more than a volume can hold: 8192 / 4096 gives 2 upper nodes per axis,
    // 8 in all. No child data follows, so the expected message shows that the count is refused
    // before a child is read.
    children.header(1).grid_start("g", "Tree_float_5_4_3").tree_start(9);
    logs.lines.clear();
    EXPECT_EQ(read_bytes(children.b), nullptr);
    EXPECT_TRUE(logs.has("Grid g has 9 root children"));
}

}  // namespace vdb_reader_test
}  // namespace
