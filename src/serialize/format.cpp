/*
 * Converts a preview record to and from its 56-byte little-endian form field by field, so both
 * functions must keep the same offsets.
 */
#include "serialize/format.hpp"

namespace serialize {

std::array<uint8_t, preview_record_size> encode_preview_record(const Preview_Record& record) {
    // Zero-filled because bytes 32 to 47 and 49 to 55 are not written below and would otherwise be
    // indeterminate.
    std::array<uint8_t, preview_record_size> out{};
    uint8_t* p = out.data();
    qse::store_le<uint32_t>(p + 0, record.version);
    qse::store_le<uint32_t>(p + 4, record.frame_count);
    qse::store_le<double>(p + 8, record.frames_per_second);
    qse::store_le<uint32_t>(p + 16, record.columns);
    qse::store_le<uint32_t>(p + 20, record.rows);
    store_ref(p + 24, record.image);
    p[48] = record.flag;
    return out;
}

Preview_Record decode_preview_record(std::span<const uint8_t, preview_record_size> bytes) {
    const uint8_t* p = bytes.data();
    Preview_Record r;
    r.version = qse::load_le<uint32_t>(p + 0);
    r.frame_count = qse::load_le<uint32_t>(p + 4);
    r.frames_per_second = qse::load_le<double>(p + 8);
    r.columns = qse::load_le<uint32_t>(p + 16);
    r.rows = qse::load_le<uint32_t>(p + 20);
    // Reads just the 8-byte offset and length; the JPEG data itself is not touched.
    r.image = load_ref(p + 24);
    r.flag = p[48];
    return r;
}

}  // namespace serialize
