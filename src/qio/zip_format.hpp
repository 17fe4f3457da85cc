#pragma once
// The three ZIP records the archive mount reads and writes (end of central
// directory, central directory header, local file header), the search for
// the end record, DOS times and the rules for entry names.
//
// Records are little-endian and packed on disk; here they are plain structs
// decoded from and encoded into byte arrays, so no layout trick is needed.
// There is no ZIP64: 0xFFFF and 0xFFFFFFFF in a count, size or offset are
// the ZIP64 markers, and an archive that carries them is refused.

#include "qio/stream.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qio {

inline constexpr uint32_t ZIP_END_SIGNATURE = 0x06054b50;
inline constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014b50;
inline constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034b50;

inline constexpr uint64_t ZIP_END_SIZE = 22;
inline constexpr uint64_t ZIP_CENTRAL_SIZE = 46;
inline constexpr uint64_t ZIP_LOCAL_SIZE = 30;

inline constexpr uint16_t ZIP_METHOD_STORED = 0;
inline constexpr uint16_t ZIP_METHOD_DEFLATE = 8;

// General purpose flag bits the mount cannot honour.
inline constexpr uint16_t ZIP_FLAG_ENCRYPTED = 1u << 0;
inline constexpr uint16_t ZIP_FLAG_DATA_DESCRIPTOR = 1u << 3;

inline constexpr size_t ZIP_MAX_NAME = 4096;
// The largest values a 16-bit count and a 32-bit size or offset may take;
// one more is the ZIP64 marker.
inline constexpr uint64_t ZIP_MAX_ENTRIES = 0xFFFE;
inline constexpr uint64_t ZIP_MAX_32 = 0xFFFFFFFE;

struct Zip_End_Record {
    uint32_t signature = ZIP_END_SIGNATURE;
    uint16_t disk = 0;
    uint16_t central_disk = 0;
    uint16_t disk_records = 0;
    uint16_t total_records = 0;
    uint32_t central_size = 0;
    uint32_t central_offset = 0;
    uint16_t comment_length = 0;

    std::array<uint8_t, ZIP_END_SIZE> encode() const;
    static Zip_End_Record decode(const uint8_t* bytes);
    bool operator==(const Zip_End_Record&) const = default;
};

struct Zip_Central_Record {
    uint32_t signature = ZIP_CENTRAL_SIGNATURE;
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    uint16_t comment_length = 0;
    uint16_t disk = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint32_t local_offset = 0;

    std::array<uint8_t, ZIP_CENTRAL_SIZE> encode() const;
    static Zip_Central_Record decode(const uint8_t* bytes);
    bool operator==(const Zip_Central_Record&) const = default;
};

struct Zip_Local_Header {
    uint32_t signature = ZIP_LOCAL_SIGNATURE;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;

    std::array<uint8_t, ZIP_LOCAL_SIZE> encode() const;
    static Zip_Local_Header decode(const uint8_t* bytes);
    bool operator==(const Zip_Local_Header&) const = default;
    // How many bytes of entry data follow the name and the extra field.
    uint64_t data_size() const { return method == ZIP_METHOD_STORED ? uncompressed_size : compressed_size; }
};

// Reads one record at the stream's position and advances past it.
bool zip_read_end(Stream& s, Zip_End_Record& out);
bool zip_read_central(Stream& s, Zip_Central_Record& out);
bool zip_read_local(Stream& s, Zip_Local_Header& out);

struct Zip_Footer {
    Zip_End_Record record;
    uint64_t offset = 0;  // where the end record starts
};

// Finds the end record: the last candidate, searching backwards from the
// end, whose comment reaches exactly to the end of the stream. A candidate
// whose comment would run past the end fails the whole search. Leaves the
// stream's position just behind the record.
std::optional<Zip_Footer> find_central_directory_footer(Stream& s);

// DOS date in the low 16 bits, DOS time in the high 16, from nanoseconds
// since 1970-01-01 UTC (whole seconds, odd seconds rounded down).
uint32_t time_to_zip_time(int64_t time_ns);
// The UTC time the DOS fields name, in nanoseconds since 1970-01-01. Fields
// out of range roll over (day 0 is the last day of the month before).
int64_t zip_time_to_time(uint16_t dos_time, uint16_t dos_date);

// Whether a stored entry name can be shown in the mount: not empty, no NUL
// or backslash, not absolute, and no "", "." or ".." element (a directory
// record's one trailing "/" aside). Other names are archive content that the
// mount keeps but does not show.
bool zip_name_is_safe(std::string_view name);

}  // namespace qio
