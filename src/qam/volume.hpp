#pragma once
// The in-memory sparse volume: a list of named grids, each a fixed-depth tree
// in the shape of OpenVDB's 5-4-3 tree restricted to one 8192-voxel cube.
//
//   root   2x2x2 slots of upper nodes (4096 voxels a side each)
//   upper  32x32x32 children: lower nodes (128 voxels a side)
//   lower  16x16x16 children: leaves (8 voxels a side)
//   leaf   8x8x8 values, stored in the grid's file encoding
//
// Voxel coordinates run from 0 to 8191 per axis. Finding the node of a voxel
// is three table lookups with shifts and masks. Values live only in leaves;
// internal nodes carry tile values only while the reader reads them. Leaf
// value arrays come from one arena per grid (one lock per allocation, so
// leaves of one grid can be made on several workers at once); everything
// else about a grid is changed by one thread at a time.

#include "qam/asset_kind.hpp"
#include "qse/enum_names.hpp"
#include "qts/sync.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qam {

// Storage format of a grid's values.
QSE_ENUM(Grid_Format, uint8_t, Float_Half, Float, Vec3s_Half, Vec3s)
QSE_ENUM(Grid_Class, uint8_t, Unknown, Level_Set, Fog_Volume, Staggered)

// Bytes per value: 2, 4, 6, 12; 0 for a value outside the four formats.
uint32_t grid_format_width(Grid_Format f);
inline bool grid_format_is_half(Grid_Format f) { return f == Grid_Format::Float_Half || f == Grid_Format::Vec3s_Half; }
inline bool grid_format_is_vector(Grid_Format f) { return f == Grid_Format::Vec3s_Half || f == Grid_Format::Vec3s; }

inline constexpr int32_t VOLUME_EXTENT = 8192;  // voxels per axis the root covers
inline constexpr int32_t BBOX_EMPTY_MIN = 2147483647;
inline constexpr int32_t BBOX_EMPTY_MAX = -2147483647 - 1;

// Bits of Grid::compression (how the file data was stored).
inline constexpr uint8_t GRID_COMPRESSION_BLOSC = 1;
inline constexpr uint8_t GRID_COMPRESSION_ACTIVE_MASK = 2;

using Int3 = std::array<int32_t, 3>;
// 4x4 f64 matrix. Index-to-world: four rows of four values, rows 0 to 2 the
// linear part, row 3 the translation (OpenVDB's row-vector affine map), which
// is also a column-vector matrix stored column by column.
using Matrix4 = std::array<double, 16>;
inline constexpr Matrix4 MATRIX4_IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Leaf_Node {
    std::array<uint64_t, 8> value_mask{};  // bit n: voxel n is active
    std::span<uint8_t> values;             // 512 values from the grid's arena, 64-byte aligned
    Int3 bbox_min{BBOX_EMPTY_MIN, BBOX_EMPTY_MIN, BBOX_EMPTY_MIN};  // within the leaf, 0..7
    Int3 bbox_max{BBOX_EMPTY_MAX, BBOX_EMPTY_MAX, BBOX_EMPTY_MAX};
    uint16_t voxel_count = 0;
};

struct Lower_Node {
    std::array<uint64_t, 64> child_mask{};
    std::array<std::unique_ptr<Leaf_Node>, 4096> children{};
    std::array<uint64_t, 64> value_mask{};  // active tiles, only while reading
    std::vector<uint8_t> values;            // 4096 tile values, only while reading
};

struct Upper_Node {
    Int3 origin{};  // multiples of 4096
    std::array<uint64_t, 512> child_mask{};
    std::array<std::unique_ptr<Lower_Node>, 32768> children{};
    std::array<uint64_t, 512> value_mask{};  // active tiles, only while reading
    std::vector<uint8_t> values;             // 32768 tile values, only while reading
};

// Owns every leaf value array of one grid. Blocks are anonymous mappings
// (zero-filled, committed on first touch); the first reserves 1 MiB and each
// further block at least doubles. Allocation takes the arena's own lock.
class Leaf_Arena {
public:
    Leaf_Arena() = default;
    ~Leaf_Arena();
    Leaf_Arena(const Leaf_Arena&) = delete;
    Leaf_Arena& operator=(const Leaf_Arena&) = delete;

    // Reserves the first block; on failure the arena starts empty.
    void reserve_first_block();
    // `size` zero-filled bytes, 64-byte aligned; empty when memory runs out.
    std::span<uint8_t> allocate(size_t size);
    size_t reserved_bytes() const { return reserved_; }

private:
    struct Block {
        uint8_t* base;
        size_t size;
    };
    bool add_block(size_t at_least);
    qts::Mutex lock_;
    std::vector<Block> blocks_;
    size_t used_ = 0;  // bytes used of the last block
    size_t reserved_ = 0;
};

struct Grid {
    std::string name;
    Grid_Format format = Grid_Format::Float_Half;
    Grid_Class grid_class = Grid_Class::Unknown;
    uint8_t compression = 0;  // GRID_COMPRESSION_* of the file it was read from
    int64_t voxel_count = 0;
    Int3 bbox_min{BBOX_EMPTY_MIN, BBOX_EMPTY_MIN, BBOX_EMPTY_MIN};
    Int3 bbox_max{BBOX_EMPTY_MAX, BBOX_EMPTY_MAX, BBOX_EMPTY_MAX};
    Int3 original_texture_resolution{};
    std::string unit;  // of its values, e.g. "m/s"; written as the "unit" entry when not empty
    std::array<std::unique_ptr<Upper_Node>, 8> root{};
    Matrix4 transform = MATRIX4_IDENTITY;
    Leaf_Arena leaf_arena;
};

struct Volume {
    bool owned = false;  // the free procedure releases only owned volumes
    int32_t timestep = 0;
    float simulation_time = 0;
    std::string version;
    std::vector<std::unique_ptr<Grid>> grids;  // insertion order = file order
    std::vector<uint8_t> chunk_scratch;        // only while reading
    std::vector<uint8_t> values_scratch;       // only while reading
};
template <>
inline constexpr Asset_Kind asset_kind_of<Volume> = Asset_Kind::VOLUME;

// Index rules (coordinates 0..8191).
constexpr int root_slot(int64_t x, int64_t y, int64_t z) {
    return static_cast<int>((x >> 12) * 4 + (y >> 12) * 2 + (z >> 12));
}
constexpr uint32_t lower_index(int64_t x, int64_t y, int64_t z) {
    return static_cast<uint32_t>(((x >> 7) & 31) * 1024 + ((y >> 7) & 31) * 32 + ((z >> 7) & 31));
}
constexpr uint32_t leaf_index(int64_t x, int64_t y, int64_t z) {
    return static_cast<uint32_t>(((x >> 3) & 15) * 256 + ((y >> 3) & 15) * 16 + ((z >> 3) & 15));
}
constexpr uint32_t voxel_index(int64_t x, int64_t y, int64_t z) {
    return static_cast<uint32_t>((x & 7) * 64 + (y & 7) * 8 + (z & 7));
}
constexpr bool mask_bit(std::span<const uint64_t> mask, uint32_t n) { return (mask[n >> 6] >> (n & 63)) & 1; }
constexpr void mask_set(std::span<uint64_t> mask, uint32_t n) { mask[n >> 6] |= uint64_t{1} << (n & 63); }
// Origins of children from their indices.
constexpr Int3 lower_origin(const Int3& upper_origin, uint32_t i) {
    return {upper_origin[0] + static_cast<int32_t>(i >> 10) * 128,
            upper_origin[1] + static_cast<int32_t>((i >> 5) & 31) * 128,
            upper_origin[2] + static_cast<int32_t>(i & 31) * 128};
}
constexpr Int3 leaf_origin(const Int3& lower, uint32_t k) {
    return {lower[0] + static_cast<int32_t>(k >> 8) * 8, lower[1] + static_cast<int32_t>((k >> 4) & 15) * 8,
            lower[2] + static_cast<int32_t>(k & 15) * 8};
}
constexpr bool in_volume(int64_t x, int64_t y, int64_t z) {
    return x >= 0 && y >= 0 && z >= 0 && x < VOLUME_EXTENT && y < VOLUME_EXTENT && z < VOLUME_EXTENT;
}

// Stores the header numbers and a copy of the version text.
void volume_init(Volume& v, int32_t timestep, float simulation_time, std::string_view version);
// A new grid appended to the list; null when a grid of that name exists
// (names compare byte for byte) or memory runs out.
Grid* volume_add_grid(Volume& v, std::string_view name, Grid_Format format, Grid_Class grid_class,
                      const Int3& resolution, const Matrix4& transform);
// Fills a fresh grid record: empty bounds and root, the arena's first block.
void grid_init(Grid& g, std::string_view name, Grid_Format format, Grid_Class grid_class, const Int3& resolution,
               const Matrix4& transform, uint8_t compression);

// The upper node holding the voxel, created on first use; null for a
// coordinate outside 0..8191.
Upper_Node* grid_find_node(Grid& g, int64_t x, int64_t y, int64_t z);
// The lower node at child index 0..32767, created on first use; null for an
// index outside the node.
Lower_Node* node_find_child(Upper_Node& n, uint32_t index);
// A new unlinked leaf: zero-filled values from the arena, empty bounds; null
// when memory runs out.
std::unique_ptr<Leaf_Node> leaf_new(Grid& g);
// Links a leaf at voxel origin (x, y, z) (a multiple of 8): adds its count
// and its box to the grid's. A slot already taken, or an origin outside the
// volume, leaves the leaf with the caller (false).
bool grid_link_leaf(Grid& g, std::unique_ptr<Leaf_Node>& leaf, int64_t x, int64_t y, int64_t z);
// Adds a leaf's count to the grid's and widens the grid's box by the leaf's
// box placed at voxel origin (x, y, z); an empty leaf box widens nothing.
void grid_merge_leaf(Grid& g, const Leaf_Node& leaf, int64_t x, int64_t y, int64_t z);
// Recounts a leaf's active voxels and its box from its value mask.
void leaf_update_bounds(Leaf_Node& leaf);
// The leaf holding the voxel, or null.
const Leaf_Node* grid_find_leaf(const Grid& g, int64_t x, int64_t y, int64_t z);

// Releases grids, nodes, leaves and texts; the volume record stays. Null is ignored.
void volume_fini(Volume* v);
// volume_fini and the record itself.
void volume_free(Volume* v);
// The writer entry's clone: with bit 0 (share) the same volume, no longer
// owned; without it null (there is no deep copy).
Volume* volume_clone(Volume* v, uint64_t flags);
// The reader and writer entries' free: releases owned volumes only.
void volume_free_untyped(void* data);

}  // namespace qam
