#pragma once
// The project container: the one binary image in which a node graph is kept
// (project files, the recovery file, undo and variation snapshots, copied
// graph items).
//
// An image is little-endian, uncompressed and position-independent: every
// reference in it is an absolute byte offset from the start of the image.
//
//   header (128 bytes)
//   section 0..7: fixed-size records; each section begins with one all-zero
//                 reserved record, so index 0 means "none"
//   blob:         strings (each followed by a zero byte), u32 index arrays
//                 (4-aligned), metadata / bounds-override arrays and the
//                 preview record (8-aligned), raw bytes (unaligned); the
//                 alignment counts from the blob's start, whose first 16
//                 bytes are reserved
//   padding to a multiple of 4, then the extension area (one u32: its size)
//
// The hash (FNV-1a, 32 bits) covers everything after the header. Every field
// is read and written through the explicit little-endian helpers, never by
// copying structs; every range check is made in 64-bit arithmetic.

#include "qse/bytes.hpp"
#include "qse/enum_names.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace serialize {

inline constexpr std::string_view image_magic = "Pyrelith";
inline constexpr uint32_t image_version = 1;
inline constexpr uint32_t header_size = 128;
inline constexpr uint32_t blob_reserved = 16;
// The largest image the 32-bit offsets can address.
inline constexpr uint64_t max_image_size = 0xFFFFFFFFu;

// The record sections, in image order.
enum Section : size_t {
    Section_Nodes,
    Section_Automations,
    Section_Keys,
    Section_Parameters,
    Section_Links,
    Section_Groups,
    Section_Parameter_Indices,
    Section_Assets,
    section_count,
};
inline constexpr std::array<uint32_t, section_count> record_sizes = {56, 48, 72, 72, 32, 56, 4, 24};

// Byte offsets of the header fields.
namespace header_field {
inline constexpr uint32_t magic = 0;
inline constexpr uint32_t version = 12;
inline constexpr uint32_t total_size = 16;
inline constexpr uint32_t header_size = 20;
inline constexpr uint32_t hash = 24;
inline constexpr uint32_t project_metadata = 84;  // written by the application shell
inline constexpr uint32_t preview = 100;          // written by the application shell
inline constexpr uint32_t extension_offset = 108;
inline constexpr uint32_t tags = 112;  // written by the application shell
inline constexpr uint32_t notes = 120;
// {offset, count} of a section: 28 + 8 * s for sections 0 to 6, 92 for section 7.
constexpr uint32_t section(size_t s) { return s == Section_Assets ? 92 : 28 + 8 * static_cast<uint32_t>(s); }
}  // namespace header_field

// `serialize.String` / `serialize.Array`: {absolute offset, length}; {0, 0}
// is empty. An array's length counts elements.
struct Ref {
    uint32_t offset = 0;
    uint32_t length = 0;
    friend bool operator==(const Ref&, const Ref&) = default;
};
using String = Ref;
using Array = Ref;

// The tag of a stored value (`serialize.Parameter_Value`, metadata values):
// the alternative's index in graph::Metadata_Entry_Value.
enum Value_Tag : uint64_t {
    Tag_None = 0,
    Tag_Bool = 1,
    Tag_Bool2 = 2,
    Tag_Bool3 = 3,
    Tag_Bool4 = 4,
    Tag_I64 = 5,
    Tag_I64x2 = 6,
    Tag_I64x3 = 7,
    Tag_I64x4 = 8,
    Tag_F64 = 9,
    Tag_F64x2 = 10,
    Tag_F64x3 = 11,
    Tag_F64x4 = 12,
    Tag_String = 13,
    Tag_Bytes = 14,
};

// A stored value: 32 bytes of payload (the value from byte 0, the rest zero)
// followed by the u64 tag; 40 bytes in the image.
struct Parameter_Value {
    std::array<uint8_t, 32> payload{};
    uint64_t tag = Tag_None;
    friend bool operator==(const Parameter_Value&, const Parameter_Value&) = default;
};
inline constexpr uint32_t parameter_value_size = 40;

QSE_ENUM(Reader_Error, int64_t, None, Invalid_Path, Short_Read, Invalid_Header, Hash_Corruption, Old_Format,
         Unknown_Type, Invalid_Data)

// Field offsets inside the records.
namespace node_record {  // serialize.Node, 56 bytes
inline constexpr uint32_t version = 0, id = 8, type = 16, parameters = 24, favorites = 32, bounds_overrides = 40,
                          metadata = 48;
}
namespace parameter_record {  // serialize.Parameter, 72 bytes
inline constexpr uint32_t version = 0, node = 4, name = 8, value = 16, override_kind = 56, metadata = 60;
}
namespace automation_record {  // serialize.Automation, 48 bytes
inline constexpr uint32_t version = 0, parameter = 4, lanes = 8, metadata = 40;
}
namespace key_record {  // serialize.Key, 72 bytes
inline constexpr uint32_t version = 0, handle_type = 4, tangents = 8, value = 56, time = 64;
inline constexpr uint32_t tangent_size = 24;  // mode u32, 4 zero bytes, delta_time f64, delta_value f64
}
namespace link_record {  // serialize.Link, 32 bytes
inline constexpr uint32_t from_node = 0, from_name = 4, to_node = 12, to_name = 16, metadata = 24;
}
// The metadata key of a link to a parameter pin: the parameter's name (pins
// of different parameters may share a label). Images without it are matched
// by the input pin's label.
inline constexpr std::string_view link_parameter_key = "to_parameter";
// The metadata key of every link: the index of the output pin it leaves from
// among its node's outputs (run-time outputs may share a label). The reader
// takes it when that output carries the stored label; images without it are
// matched by the output pin's label.
inline constexpr std::string_view link_output_key = "from_output";
namespace group_record {  // serialize.Group, 56 bytes
inline constexpr uint32_t version = 0, comment = 4, color_idx = 12, pos = 16, size = 32, metadata = 48;
}
namespace bounds_override_record {  // serialize.Bounds_Override, 24 bytes, in the blob
inline constexpr uint32_t parameter = 0, lower = 8, upper = 16, size = 24;
}
namespace metadata_record {  // serialize.Metadata_Entry, 48 bytes, in the blob
inline constexpr uint32_t key = 0, value = 8, size = 48;
}

// The thumbnail of a saved project (`Preview_Record`, 56 bytes in the blob).
struct Preview_Record {
    uint32_t version = 1;
    uint32_t frame_count = 0;
    double frames_per_second = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    Array image;  // a complete JPEG file with the grid of frames
    uint8_t flag = 0;
};
inline constexpr uint32_t preview_record_size = 56;

std::array<uint8_t, preview_record_size> encode_preview_record(const Preview_Record& record);
Preview_Record decode_preview_record(std::span<const uint8_t, preview_record_size> bytes);

// FNV-1a (32 bits) over bytes `from` .. end of the image; the offset basis
// over an empty range.
inline uint32_t image_hash(std::span<const uint8_t> image, uint64_t from) {
    if (from >= image.size()) return qse::fnv32_offset_basis;
    return qse::fnv1a_32(image.subspan(static_cast<size_t>(from)));
}

// References are read field by field; `at` must lie inside the buffer.
inline Ref load_ref(const uint8_t* at) { return {qse::load_le<uint32_t>(at), qse::load_le<uint32_t>(at + 4)}; }
inline void store_ref(uint8_t* at, Ref r) {
    qse::store_le<uint32_t>(at, r.offset);
    qse::store_le<uint32_t>(at + 4, r.length);
}

}  // namespace serialize
