#pragma once
// OpenVDB files (format version 224): the writer, the reader and the probe.
//
// The writer emits library version 8.1, no grid offsets and no compression,
// grids of the four value formats on the fixed 5-4-3 tree; values are copied
// from the leaves as they are stored (the file encoding). The reader takes
// what the writer writes and fog volumes written by OpenVDB itself: plain,
// blosc or active-mask compressed node values, active tiles in internal
// nodes, the affine and scale maps, and root children anywhere in index
// space as long as they fit one 8192-voxel cube (they are shifted into it and
// the shift moves into the transform). It refuses level sets, zip
// compression, instanced grids and root tiles with an error line.

#include "qam/volume.hpp"
#include "qio/stream.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qam {

inline constexpr uint64_t VDB_MAGIC = 0x56444220;
inline constexpr uint32_t VDB_FILE_VERSION = 224;

QSE_ENUM(Mask_Compression, uint8_t, NO_MASK_OR_INACTIVE_VALS, NO_MASK_AND_MINUS_BG, NO_MASK_AND_ONE_INACTIVE_VAL,
         MASK_AND_NO_INACTIVE_VALS, MASK_AND_ONE_INACTIVE_VAL, MASK_AND_TWO_INACTIVE_VALS, NO_MASK_AND_ALL_VALS)

QSE_ENUM(Metadata_Kind, uint8_t, None, String, Bool, Vec3i, Float, Int32, Int64)

// One grid metadata entry as the writer lists it.
struct Metadata_Entry {
    std::string_view key;
    Metadata_Kind kind = Metadata_Kind::None;
    std::string_view text;  // String
    int64_t number = 0;     // Bool (0/1), Int32, Int64
    float real = 0;         // Float
    Int3 vec{};             // Vec3i
};

// "unknown", "level set", "fog volume", "staggered"; empty for other values.
std::string_view grid_class_text(Grid_Class c);
// "Tree_float_5_4_3_HalfFloat" and so on; empty for other values.
std::string_view grid_tree_type(Grid_Format f);

// The entries of one grid in file order (10, or 12 with a bounding box; one
// more, "unit", for a grid that states the unit of its values).
std::vector<Metadata_Entry> grid_metadata(const Volume& v, const Grid& g);

// Whether a grid with this transform can be written: OpenVDB refuses to
// build an affine map whose linear part is (nearly) singular or whose
// translation is not finite, so such a file could never be opened again.
bool grid_transform_writable(const Matrix4& m);

// Writes the whole file at the stream's position (normally 0). False at the
// first failed write, when the position patch fails, or before anything is
// written when a grid's transform is singular or a grid's format is unknown.
bool volume_write(qio::Stream& s, const Volume& v);

// What a read may allocate for the whole file, every grid together: nodes,
// their tile values, leaves and leaf values. Active tiles expand into leaves
// (those made from tiles of one value share one value array), so a few bytes
// of file can stand for millions of voxels; the budget grows with the file:
// `base_bytes` + `bytes_per_file_byte` x the file's size.
struct Vdb_Read_Limits {
    uint64_t base_bytes = uint64_t{64} << 20;
    uint64_t bytes_per_file_byte = 64;
};

// Reads the file from offset 0 (wherever a probe left the stream). Null on
// any failure, after logging why (short reads and overruns fail quietly).
// The volume is owned (`owned` set), version "1.0.1".
std::unique_ptr<Volume> volume_read(qio::Stream& s, const Vdb_Read_Limits& limits = {});

// True when the 8 bytes at the stream's position are the OpenVDB magic; the
// position moves 8 bytes on.
bool vdb_test(qio::Stream& s);

// Decodes one node values block into `values` (value_count * width bytes):
// a mask-compression byte, then all values or only the active ones, plain or
// blosc-framed. `compression` holds GRID_COMPRESSION_* bits.
bool read_node_values(qio::Stream& s, Volume& v, uint8_t compression, Grid_Format format, uint32_t value_count,
                      std::span<uint8_t> values, std::span<const uint64_t> mask);

}  // namespace qam
