// The VDB writer: the exact file layout, sizes, metadata entries, the
// transform as given, position patches and refusals.

#include "vdb_fixture.hpp"

#include <regex>
#include <set>

namespace {
namespace vdb_writer_test {

using namespace qam;
using namespace vdb_fixture;

// Walks a file the way it was written and notes where each part starts.
struct Parsed_Grid {
    // One grid as read back from the file. Strings and metadata are copied out, so a result stays
    // valid after the byte buffer that parse was given is gone, as when a test passes it a
    // temporary.
    std::string name, type;
    uint64_t descriptor_end = 0;  // the offset of field 7
    int64_t grid_pos = 0, block_pos = 0, end_pos = 0;
    // Offset of the end position field itself, not of what it points to. As that field is 8 bytes
    // long and closes the descriptor, the grid must start at this offset plus 8.
    uint64_t end_field_offset = 0;
    uint32_t compression = 0;
    // Key, type and raw value bytes in file order. A vector rather than a map lets the tests check
    // the order of the entries as well as their content.
    std::vector<std::tuple<std::string, std::string, Bytes>> metadata;
    std::string map;
    std::array<double, 16> matrix{};
    uint64_t tree_offset = 0;
};

// A cursor over packed little-endian data. Each read moves it on by exactly the bytes taken, so
// fields must be read in file order, and the referenced bytes must outlive the reader.
struct Reader {
    const Bytes& b;
    uint64_t at = 0;
    template <class T>
    T num() {
        T v = qse::load_le<T>(b.data() + at);
        at += sizeof(T);
        return v;
    }
    // Strings carry a 32-bit length in front and have no terminator, so an empty one still takes 4
    // bytes.
    std::string text() {
        const uint32_t n = num<uint32_t>();
        std::string s(b.begin() + at, b.begin() + at + n);
        at += n;
        return s;
    }
};

std::vector<Parsed_Grid> parse(const Bytes& b) {
    // Skips the fixed header: 8 + 3 * 4 + 1 + 36 bytes of id end at 57, and a 4-byte count of
    // file-level metadata, zero here, ends at 61. File-level entries would shift the grid count
    // and break this start.
    Reader r{b, 61};
    const uint32_t count = r.num<uint32_t>();
    std::vector<Parsed_Grid> out;
    for (uint32_t i = 0; i < count; ++i) {
        Parsed_Grid g;
        g.name = r.text();
        g.type = r.text();
        // In OpenVDB this third string names the grid whose tree is shared, so it is empty for a
        // grid with a tree of its own.
        EXPECT_EQ(r.text(), "");
        g.grid_pos = r.num<int64_t>();
        g.block_pos = r.num<int64_t>();
        g.end_field_offset = r.at;
        g.end_pos = r.num<int64_t>();
        g.descriptor_end = r.at;
        g.compression = r.num<uint32_t>();
        const uint32_t entries = r.num<uint32_t>();
        for (uint32_t e = 0; e < entries; ++e) {
            std::string key = r.text(), type = r.text();
            const uint32_t n = r.num<uint32_t>();
            // The value's byte length precedes it, so entries of every type can be taken whole
            // without knowing how to decode them.
            g.metadata.emplace_back(key, type, Bytes(b.begin() + r.at, b.begin() + r.at + n));
            r.at += n;
        }
        g.map = r.text();
        for (double& d : g.matrix) d = r.num<double>();
        g.tree_offset = r.at;
        out.push_back(g);
        // The tree is not walked. The stored end position leads to the next descriptor, so a wrong
        // one shows up as garbage in the grid after it.
        r.at = static_cast<uint64_t>(g.end_pos);
    }
    return out;
}

Bytes le32(int32_t v) {
    Bytes b(4);
    qse::store_le(b.data(), v);
    return b;
}

TEST_F(Vdb_Files, EmptyVolumeIsA65ByteHeaderWithAVersion4Uuid) {
    Volume v;
    volume_init(v, 0, 0, "1.0");
    // The third group must begin with 4, the version, and the fourth with 8, 9, a or b, the
    // variant bits.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // The same volume is written eight times, and eight different ids must come out: the id is
    // made anew for each write and does not depend on the content.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const Bytes b = write_bytes(v);
        ASSERT_EQ(b.size(), 65u);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0x20, 0x42, 0x44, 0x56, 0, 0, 0, 0}));
        EXPECT_EQ(qse::load_le<uint32_t>(&b[8]), 224u);
        EXPECT_EQ(qse::load_le<uint32_t>(&b[12]), 8u);
        EXPECT_EQ(qse::load_le<uint32_t>(&b[16]), 1u);
        EXPECT_EQ(b[20], 0);
        const std::string id(b.begin() + 21, b.begin() + 57);
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        seen.insert(id);
        EXPECT_EQ(qse::load_le<uint32_t>(&b[57]), 0u);
        EXPECT_EQ(qse::load_le<uint32_t>(&b[61]), 0u);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST_F(Vdb_Files, TreeSectionsHaveTheExactSizes) {
    // Per format: the empty tree, and the tree of one linked leaf.
    struct Case {
        Grid_Format format;
        // Empty: 4 (buffer count) + 4 or 12 (background, full floats even for half grids) + 4 + 4
        // (tile and child counts). One leaf adds 12 for the origin, 8192 + 1 and 1024 + 1 for the
        // two inner nodes' masks and flag bytes, 64 for the leaf mask, 64 + 1 before the leaf
        // values, and 32768 + 4096 + 512 values. For Float: 16 + 9359 + 37376 * 4 = 158879.
        uint64_t empty, one_leaf;
        const char* type;
    };
    for (const Case& c : {Case{Grid_Format::Float_Half, 16, 84127, "Tree_float_5_4_3_HalfFloat"},
                          Case{Grid_Format::Float, 16, 158879, "Tree_float_5_4_3"},
                          Case{Grid_Format::Vec3s_Half, 24, 233639, "Tree_vec3s_5_4_3_HalfFloat"},
                          Case{Grid_Format::Vec3s, 24, 457895, "Tree_vec3s_5_4_3"}}) {
        SCOPED_TRACE(c.type);
        Volume v;
        volume_init(v, 0, 0, "1.0");
        volume_add_grid(v, "empty", c.format, Grid_Class::Fog_Volume, {}, MATRIX4_IDENTITY);
        Grid& g = *volume_add_grid(v, "one", c.format, Grid_Class::Fog_Volume, {}, MATRIX4_IDENTITY);
        auto leaf = leaf_new(g);
        // An upper node spans 4096 voxels, a lower one 128 and a leaf 8, so this x lands in the
        // second child at each level. With x = 0, a wrongly computed origin could still come out
        // as the expected zero.
        ASSERT_TRUE(grid_link_leaf(g, leaf, 4096 + 128 + 8, 0, 0));
        const Bytes b = write_bytes(v);
        const auto grids = parse(b);
        ASSERT_EQ(grids.size(), 2u);
        EXPECT_EQ(grids[0].type, c.type);
        EXPECT_EQ(static_cast<uint64_t>(grids[0].end_pos) - grids[0].tree_offset, c.empty);
        EXPECT_EQ(static_cast<uint64_t>(grids[1].end_pos) - grids[1].tree_offset, c.one_leaf);
        // Positions: the grid starts right after the descriptor, the end
        // position is where the next grid begins or the file ends.
        for (const auto& p : grids) {
            EXPECT_EQ(static_cast<uint64_t>(p.grid_pos), p.end_field_offset + 8);
            EXPECT_EQ(static_cast<uint64_t>(p.grid_pos), p.descriptor_end);
            EXPECT_EQ(p.block_pos, 0);
            EXPECT_EQ(p.compression, 0u);
        }
        EXPECT_EQ(static_cast<uint64_t>(grids[1].end_pos), b.size());
        // Empty tree: buffer count 1, zero background, 0 tiles, 0 children.
        Bytes empty_tree(b.begin() + grids[0].tree_offset, b.begin() + grids[0].end_pos);
        Bytes expect = {1, 0, 0, 0};
        expect.resize(c.empty, 0);
        EXPECT_EQ(empty_tree, expect);
        // The one child's origin follows the child count.
        const uint64_t root_data = c.empty;
        EXPECT_EQ(qse::load_le<uint32_t>(&b[grids[1].tree_offset + root_data - 4]), 1u);
        // The origin is that of the upper node: 4232 rounded down to a multiple of 4096, not the
        // leaf's own position.
        EXPECT_EQ(qse::load_le<int32_t>(&b[grids[1].tree_offset + root_data]), 4096);
    }
}

TEST_F(Vdb_Files, MetadataEntriesInOrderWithBoundsOnlyWhenTheySpanEveryAxis) {
    Volume v;
    volume_init(v, -3, 1.25f, "2.5.0-test");
    Grid& empty = *volume_add_grid(v, "empty", Grid_Format::Float_Half, Grid_Class::Level_Set, {1, 2, 3}, MATRIX4_IDENTITY);
    Grid& one = *volume_add_grid(v, "one", Grid_Format::Float, Grid_Class::Staggered, {}, MATRIX4_IDENTITY);
    set_float(one, 5, 6, 7, 1.0f);
    Grid& flat = *volume_add_grid(v, "flat", Grid_Format::Vec3s, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    const uint8_t zero12[12] = {};
    set_voxel(flat, 1, 1, 1, zero12);
    set_voxel(flat, 9, 1, 30, zero12);  // y spans a single value
    Grid& box = *volume_add_grid(v, "box", Grid_Format::Vec3s_Half, Grid_Class::Fog_Volume, {}, MATRIX4_IDENTITY);
    // Six bytes are three halves, against twelve for the full floats above. The zero values
    // matter: a voxel that was set counts as active whatever it holds, so this grid must report 2
    // voxels.
    const uint8_t zero6[6] = {};
    set_voxel(box, 1, 2, 3, zero6);
    // The corners lie in leaves far apart, so the bounds have to be joined across leaves. They are
    // exact voxels: 300 is expected, not 296 or 303, the edges of its leaf.
    set_voxel(box, 300, 20, 4000, zero6);
    box.unit = "cm/s";
    (void)empty;

    const auto grids = parse(write_bytes(v));
    ASSERT_EQ(grids.size(), 4u);
    // No length prefix here, because parse has already taken it off the value.
    auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    auto i32 = [](int32_t x) { return le32(x); };
    auto vec = [&](int32_t x, int32_t y, int32_t z) {
        Bytes b = i32(x);
        for (int32_t w : {y, z}) {
            Bytes more = i32(w);
            b.insert(b.end(), more.begin(), more.end());
        }
        return b;
    };
    Bytes time(4);
    qse::store_le(time.data(), 1.25f);
    using Entry = std::tuple<std::string, std::string, Bytes>;
    // Entries 0 to 9 are present for every grid in this test, even an empty one, and the checks
    // below index into this order: 0 class, 3 half flag, 9 voxel count. Bounds follow at 10 and
    // 11, then the unit.
    const std::vector<Entry> first = {
        {"class", "string", text("level set")},
        {"creator", "string", text("Pyrelith")},
        {"file_compression", "string", text("none")},
        {"is_saved_as_half_float", "bool", {1}},
        {"name", "string", text("empty")},
        {"original_texture_resolution", "vec3i", vec(1, 2, 3)},
        {"timestep", "int32", i32(-3)},
        {"simulation_time", "float", time},
        {"pyrelith_version", "string", text("2.5.0-test")},
        {"file_voxel_count", "int64", Bytes(8, 0)},
    };
    EXPECT_EQ(grids[0].metadata, first);
    EXPECT_EQ(grids[1].metadata.size(), 10u);  // one voxel: min equals max
    EXPECT_EQ(std::get<2>(grids[1].metadata[0]), text("staggered"));
    EXPECT_EQ(std::get<2>(grids[1].metadata[3]), Bytes{0});
    EXPECT_EQ(std::get<2>(grids[1].metadata[9]), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    // x runs 1 to 9 and z 1 to 30, but y stays at 1, and one flat axis is enough to drop both
    // bounds entries.
    EXPECT_EQ(grids[2].metadata.size(), 10u);
    EXPECT_EQ(std::get<2>(grids[2].metadata[0]), text("unknown"));
    ASSERT_EQ(grids[3].metadata.size(), 13u);
    EXPECT_EQ(grids[3].metadata[10], (Entry{"file_bbox_min", "vec3i", vec(1, 2, 3)}));
    EXPECT_EQ(grids[3].metadata[11], (Entry{"file_bbox_max", "vec3i", vec(300, 20, 4000)}));
    EXPECT_EQ(grids[3].metadata[12], (Entry{"unit", "string", text("cm/s")}));  // only where a grid states one
    EXPECT_EQ(std::get<2>(grids[3].metadata[9]), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Vdb_Files, TransformIsWrittenAsGivenWithAnAffineLastColumn) {
    Volume v;
    // Column-vector matrix stored column by column: scale 2, 3, 4 and a
    // translation (10, 20, 30); the garbage in the last row must not leak.
    Matrix4 m = {2, 0.5, 0, 99, 0, 3, 0, 98, 0, 0, 4, 97, 10, 20, 30, 96};
    volume_add_grid(v, "g", Grid_Format::Float, Grid_Class::Unknown, {}, m);
    const auto grids = parse(write_bytes(v));
    ASSERT_EQ(grids.size(), 1u);
    EXPECT_EQ(grids[0].map, "AffineMap");
    // Only indices 3, 7, 11 and 15 differ from the input: 99, 98, 97, 96 become 0, 0, 0, 1. The
    // off-diagonal 0.5 stays at index 1, which would reveal a transposed matrix.
    const std::array<double, 16> expect = {2, 0.5, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1};
    EXPECT_EQ(grids[0].matrix, expect);
}

TEST_F(Vdb_Files, SingularTransformsAreRefusedBeforeAnythingIsWritten) {
    // The third matrix is invertible on paper, but its determinant of 1e-18 counts as singular.
    // The fourth has a 3x3 part with determinant 1 and a not-a-number translation, so checking
    // that determinant alone would let it through.
    for (const Matrix4& m : {Matrix4{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // voxel size 0 on x
                             Matrix4{1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // rank 2
                             Matrix4{1e-6, 0, 0, 0, 0, 1e-6, 0, 0, 0, 0, 1e-6, 0, 0, 0, 0, 1},
                             Matrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, NAN, 0, 0, 1}}) {
        Volume v;
        // A good grid comes first, so checking each transform just before writing its grid would
        // be too late: the header and this grid would already be in the file.
        volume_add_grid(v, "fine", Grid_Format::Float, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
        volume_add_grid(v, "bad", Grid_Format::Float, Grid_Class::Unknown, {}, m);
        const std::string path = tmp / "singular.vdb";
        EXPECT_FALSE(write(v, path));
        EXPECT_EQ(file_bytes(path).size(), 0u);
        EXPECT_TRUE(logs.has("Grid bad has a singular transform"));
    }
    // A small but regular voxel (1 mm, det 1e-9) is fine.
    Volume v;
    volume_add_grid(v, "mm", Grid_Format::Float, Grid_Class::Unknown, {},
                    Matrix4{1e-3, 0, 0, 0, 0, 1e-3, 0, 0, 0, 0, 1e-3, 0, 0, 0, 0, 1});
    EXPECT_TRUE(write(v, tmp / "mm.vdb"));
}

TEST_F(Vdb_Files, LeafBuffersFollowTopologyOrderAndCopyValuesVerbatim) {
    Volume v;
    Grid& g = *volume_add_grid(v, "d", Grid_Format::Float, Grid_Class::Fog_Volume, {}, MATRIX4_IDENTITY);
    // Leaves in three upper nodes and two lower nodes, added out of order.
    const std::vector<std::array<int64_t, 3>> voxels = {{5000, 0, 0}, {0, 0, 4200}, {130, 0, 0}, {3, 4, 5}};
    // Values 1 to 4 record the order of insertion, so the expected 4, 3, 2, 1 below proves that
    // the file follows tree position instead.
    for (size_t i = 0; i < voxels.size(); ++i) set_float(g, voxels[i][0], voxels[i][1], voxels[i][2], float(i + 1));
    const Bytes b = write_bytes(v);
    // The leaf buffers are the last bytes: four of 64 + 1 + 2048.
    const size_t buffer = 64 + 1 + 2048;
    // Also keeps the unsigned subtraction below from wrapping when the file is too short.
    ASSERT_GT(b.size(), 4 * buffer);
    const size_t first = b.size() - 4 * buffer;
    // Slot order 0 (x 0: the leaves at x 0 then 128), 1 (z 4096), 4 (x 4096).
    const std::vector<std::pair<uint32_t, float>> expect = {{qam::voxel_index(3, 4, 5), 4.0f},
                                                            {qam::voxel_index(130, 0, 0), 3.0f},
                                                            {qam::voxel_index(0, 0, 4200), 2.0f},
                                                            {qam::voxel_index(5000, 0, 0), 1.0f}};
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* p = &b[first + i * buffer];
        const auto [index, value] = expect[i];
        // The mask is read as eight 64-bit words, lowest bit first. Index 229, for instance, is
        // bit 37 of word 3, and its value starts at byte 65 + 4 * 229 = 981.
        EXPECT_EQ((qse::load_le<uint64_t>(p + 8 * (index / 64)) >> (index % 64)) & 1, 1u);
        // All 512 values follow this byte, inactive ones included, so a value's place depends on
        // its index alone and not on how many voxels are active.
        EXPECT_EQ(p[64], 6);
        EXPECT_EQ(qse::load_le<float>(p + 65 + 4 * index), value);
    }
}

TEST_F(Vdb_Files, AFailedStreamFailsTheWrite) {
    Volume v;
    volume_add_grid(v, "g", Grid_Format::Float, Grid_Class::Unknown, {}, MATRIX4_IDENTITY);
    qio::Stream_Ptr s = qio::stream_open_file(ctx, tmp / "failed.vdb",
                                              {qio::File_Flag::READ, qio::File_Flag::WRITE, qio::File_Flag::CREATE});
    ASSERT_TRUE(s);
    s->ok = false;  // as after an earlier failed transfer
    // The volume itself is valid, so the refusal can only come from the state of the stream.
    EXPECT_FALSE(volume_write(*s, v));
    // The stream still belongs to the caller after a failed write and has to be closed here.
    qio::stream_close(s);
}

}  // namespace vdb_writer_test
}  // namespace
