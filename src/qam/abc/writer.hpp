#pragma once
// The Ogawa archive writer: the container of Alembic files, laid out
// append-only. Every group and data block goes at the current end of the
// archive (8-byte aligned); the child slots of groups reserved earlier are
// filled in later by positioned 8-byte writes. The whole object and property
// tree, with a slot for every sample it will ever receive, is written when an
// archive is opened; each sample then only appends blocks and patches slots.
//
// Child values: 0 the empty group, a plain offset a group, bit 63 set a data
// block (0x8000000000000000 alone the empty block). Every sample block starts
// with the 16-byte SpookyHash V2 digest of the sample bytes.

#include "qio/stream.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace alembic {

using Chrono = double;  // seconds

inline constexpr uint64_t DATA_BIT = uint64_t(1) << 63;
inline constexpr int32_t LIBRARY_VERSION = 10716;  // 1.7.16

enum class Property_Type : uint16_t { Compound = 0, Scalar = 1, Array = 2 };

enum class Plain_Old_Data_Type : uint8_t {
    Boolean = 0, Uint8, Int8, Uint16, Int16, Uint32, Int32, Uint64, Int64, Float16, Float32, Float64,
    String, Wstring, Num_Types, Unknown = 127,
};

// Bytes of one value: 1 to 8 for the numbers, -1 for the strings, 0 else.
int pod_data_size(Plain_Old_Data_Type pod);

struct Data_Type {
    Plain_Old_Data_Type pod = Plain_Old_Data_Type::Unknown;
    uint8_t extent = 0;  // values per element
};

struct Writer_Metadata_Entry {
    std::string key;
    std::string value;
};

// "k=v;k=v", no trailing separator.
std::string metadata_text(std::span<const Writer_Metadata_Entry> entries);

struct Writer_Property {
    std::string name;
    Property_Type type = Property_Type::Compound;
    Data_Type data_type;
    std::vector<Writer_Metadata_Entry> metadata;
    std::vector<Writer_Property> properties;  // a compound's children
    uint32_t time_sampling_index = 0;
    uint32_t next_sample_index = 0;  // the samples the property will receive
    std::vector<std::vector<uint8_t>> samples;  // written with the tree
    uint64_t group_offset = 0;  // set when the tree is written
    // Where the header's u32 sample count lies, so that an archive closed
    // early can announce only the samples it holds.
    uint64_t count_offset = 0;
};

struct Writer_Object {
    std::string name;
    std::vector<Writer_Metadata_Entry> metadata;
    std::vector<Writer_Property> properties;
    std::vector<Writer_Object> children;
};

struct Writer {
    qio::Stream* stream = nullptr;
    std::vector<uint8_t> object_header_buffer;
    uint64_t current_offset = 0;
    uint64_t root_group_offset = 0;
    uint64_t section_length_offset = 0;
    uint64_t section_after_length_offset = 0;
    double frame_rate = 0;
    Chrono time_per_frame = 0;
    uint64_t frame_sampling_max_offset = 0;  // the u32 maximum sample count of time sampling 1
};

// Each operation stops at the first failed write and answers false.

// Header, root group, versions, archive metadata ("FramesPerTimeUnit",
// "_ai_AlembicVersion") and the time samplings: 0 the identity, 1 for
// `frame_count` samples from `start_time` on, `time_per_sample` seconds
// apart (1 / `frame_rate` when not above 0). Root slot 2 (the top object) is
// the caller's.
bool writer_init(Writer& w, qio::Stream& stream, double frame_rate, uint32_t frame_count, Chrono start_time = 0,
                 Chrono time_per_sample = 0);
// `data` null writes zeros, which must not start past the stream's end.
bool mem_write_at(Writer& w, const void* data, uint64_t size, uint64_t offset);
// A group of `count` zero slots at the end (offset 0 and nothing written for
// a count of 0).
bool write_group(Writer& w, uint64_t count, uint64_t& offset);
bool write_group_element(Writer& w, uint64_t group_offset, uint64_t index, uint64_t value);
bool begin_data_section(Writer& w);
// An empty block gives its 8 bytes back and is 0x8000000000000000.
bool end_data_section(Writer& w, uint64_t& child_value);
bool store_slice_hash16(Writer& w, std::span<const uint8_t> data);
bool store_slice(Writer& w, std::span<const uint64_t> values);
bool write_data_value(Writer& w, int32_t value, uint64_t& child_value);
bool write_compound_data(Writer& w, std::span<Writer_Property> properties, uint64_t& group_offset);
bool write_object(Writer& w, Writer_Object& object, uint64_t& group_offset);
// Sample `index` of a written scalar or array property into its slot(s).
bool write_property_sample(Writer& w, const Writer_Property& p, std::span<const uint8_t> data, uint32_t index);
// Lowers the sample count a header announces (and time sampling 1's
// maximum) to what was written; for archives closed early.
bool patch_sample_count(Writer& w, const Writer_Property& p, uint32_t count);
bool patch_frame_sampling_max(Writer& w, uint32_t count);
// Writes the completion mark 0xFF at offset 5 (when a stream is attached)
// and frees the buffer; false when that write failed.
bool writer_destroy(Writer& w);

}  // namespace alembic
