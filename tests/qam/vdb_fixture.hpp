#pragma once
// Volumes and VDB files for the tests: a file-system context over a
// temporary directory, writing and reading through real streams, a builder
// for hand-made files (every field spelled out, so a test can break exactly
// one), and small volume makers.

#include "qam/format_vdb.hpp"
#include "qam/volume.hpp"
#include "qio/qio.hpp"
#include "qse/bytes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vdb_fixture {

using Bytes = std::vector<uint8_t>;

inline Bytes file_bytes(const std::string& path) {
    const std::string s = pyr_test::read_file(path);
    return {s.begin(), s.end()};
}

class Vdb_Files : public ::testing::Test {
protected:
    pyr_test::Temp_Dir tmp;
    qio::Context ctx;
    pyr_test::Log_Capture logs;

    void SetUp() override {
        ctx.sys_mount = qio::mount_unlocked(ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
        ASSERT_NE(ctx.sys_mount, nullptr);
    }
    void TearDown() override { qio::fini(ctx); }

    // Writes through a cached stream, as the export does.
    bool write(const qam::Volume& v, const std::string& path) {
        qio::Stream_Ptr s = qio::stream_open_file(
            ctx, path, {qio::File_Flag::READ, qio::File_Flag::WRITE, qio::File_Flag::CREATE, qio::File_Flag::CACHED},
            {4096, 8});
        if (!s) return false;
        const bool ok = qam::volume_write(*s, v);
        return qio::stream_close(s) && ok;
    }
    Bytes write_bytes(const qam::Volume& v) {
        const std::string path = tmp / "out.vdb";
        EXPECT_TRUE(write(v, path));
        return file_bytes(path);
    }
    std::unique_ptr<qam::Volume> read(const std::string& path, const qam::Vdb_Read_Limits& limits = {}) {
        qio::Stream_Ptr s = qio::stream_open_file(ctx, path, {qio::File_Flag::READ, qio::File_Flag::CACHED});
        if (!s) return nullptr;
        auto v = qam::volume_read(*s, limits);
        qio::stream_close(s);
        return v;
    }
    std::unique_ptr<qam::Volume> read_bytes(const Bytes& b, const qam::Vdb_Read_Limits& limits = {}) {
        const std::string path = tmp / "in.vdb";
        pyr_test::write_file(path, std::string(b.begin(), b.end()));
        return read(path, limits);
    }
};

// Hand-made files, little-endian field by field.
struct Builder {
    Bytes b;
    template <qse::Le_Number T>
    Builder& num(T v) {
        qse::append_le(b, v);
        return *this;
    }
    Builder& text(std::string_view t) {
        num(static_cast<uint32_t>(t.size()));
        qse::append_bytes(b, qse::as_bytes(t));
        return *this;
    }
    Builder& raw(std::string_view t) {
        qse::append_bytes(b, qse::as_bytes(t));
        return *this;
    }
    Builder& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Builder& bytes(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Builder& words(const std::vector<uint64_t>& w) {
        for (uint64_t x : w) num(x);
        return *this;
    }
    Builder& header(uint32_t grids, uint32_t version = 224) {
        num(uint64_t{0x56444220}).num(version).num(uint32_t{10}).num(uint32_t{0}).num(uint8_t{1});
        raw("00000000-0000-4000-8000-000000000000");
        return num(uint32_t{0}).num(grids);
    }
    // Descriptor, compression flags, metadata (class only) and a map.
    Builder& grid_start(std::string_view name, std::string_view type, uint32_t flags = 0,
                        std::string_view grid_class = "fog volume", std::string_view map = "AffineMap") {
        text(name).text(type).num(uint32_t{0}).num(int64_t{0}).num(int64_t{0}).num(int64_t{0}).num(flags);
        num(uint32_t{1}).text("class").text("string").text(grid_class);
        text(map);
        int n = map == "AffineMap" ? 16 : map.find("Translate") != std::string_view::npos ? 18 : 15;
        for (int i = 0; i < n; ++i) num(map == "AffineMap" ? double(i % 5 == 0) : 1.0 + i);
        return *this;
    }
    // Buffer count, background, no tiles and the root child count.
    Builder& tree_start(uint32_t children, bool vector = false) {
        num(uint32_t{1}).zeros(vector ? 12 : 4).num(uint32_t{0});
        return num(children);
    }
};

// Single-bit masks.
inline std::vector<uint64_t> mask_with(size_t words, std::initializer_list<uint32_t> bits) {
    std::vector<uint64_t> m(words, 0);
    for (uint32_t n : bits) m[n >> 6] |= uint64_t{1} << (n & 63);
    return m;
}

// A grid with one voxel set per (x, y, z, value bytes) through the model.
inline void set_voxel(qam::Grid& g, int64_t x, int64_t y, int64_t z, const uint8_t* value) {
    qam::Upper_Node* upper = qam::grid_find_node(g, x, y, z);
    ASSERT_NE(upper, nullptr);
    qam::Lower_Node* lower = qam::node_find_child(*upper, qam::lower_index(x, y, z));
    const uint32_t k = qam::leaf_index(x, y, z);
    if (!qam::mask_bit(lower->child_mask, k)) {
        // Through the linking rules, so counts and bounds are the model's.
        auto leaf = qam::leaf_new(g);
        ASSERT_TRUE(qam::grid_link_leaf(g, leaf, x & ~7, y & ~7, z & ~7));
    }
    qam::Leaf_Node& leaf = *lower->children[k];
    const uint32_t i = qam::voxel_index(x, y, z);
    const uint32_t w = qam::grid_format_width(g.format);
    std::memcpy(leaf.values.data() + i * w, value, w);
    if (!qam::mask_bit(leaf.value_mask, i)) {
        qam::mask_set(leaf.value_mask, i);
        ++leaf.voxel_count;
        ++g.voxel_count;
        const int64_t c[3] = {x, y, z};
        for (int a = 0; a < 3; ++a) {
            leaf.bbox_min[a] = std::min<int32_t>(leaf.bbox_min[a], c[a] & 7);
            leaf.bbox_max[a] = std::max<int32_t>(leaf.bbox_max[a], c[a] & 7);
            g.bbox_min[a] = std::min<int32_t>(g.bbox_min[a], c[a]);
            g.bbox_max[a] = std::max<int32_t>(g.bbox_max[a], c[a]);
        }
    }
}
inline void set_float(qam::Grid& g, int64_t x, int64_t y, int64_t z, float f) {
    uint8_t b[4];
    qse::store_le(b, f);
    set_voxel(g, x, y, z, b);
}

// The value bytes of a voxel, or empty when its leaf does not exist.
inline Bytes voxel_bytes(const qam::Grid& g, int64_t x, int64_t y, int64_t z) {
    const qam::Leaf_Node* leaf = qam::grid_find_leaf(g, x, y, z);
    if (!leaf) return {};
    const uint32_t w = qam::grid_format_width(g.format);
    const uint8_t* p = leaf->values.data() + qam::voxel_index(x, y, z) * w;
    return Bytes(p, p + w);
}
inline bool voxel_active(const qam::Grid& g, int64_t x, int64_t y, int64_t z) {
    const qam::Leaf_Node* leaf = qam::grid_find_leaf(g, x, y, z);
    return leaf && qam::mask_bit(leaf->value_mask, qam::voxel_index(x, y, z));
}

// Runs a command and returns its standard output; nullopt when it fails.
inline std::optional<std::string> run(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return std::nullopt;
    return out;
}

}  // namespace vdb_fixture
