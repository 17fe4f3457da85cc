#include "serialize/preview.hpp"

#include "graph/finite.hpp"
#include "qio/qio.hpp"
#include "qio/stream.hpp"

#include <cmath>
#include <cstring>

namespace serialize {

namespace {

bool read_exactly(qio::Stream& s, std::span<uint8_t> out, uint64_t offset) {
    return qio::stream_read_at(s, out, offset) == out.size();
}

Thumbnail_Preview with_status(Reader_Error status) {
    Thumbnail_Preview p;
    p.status = status;
    return p;
}

}  // namespace

Thumbnail_Preview thumbnail_preview_read_from_file(qio::Context& ctx, std::string_view path) {
    // A path that names no file (a pipe, a device) is never opened.
    if (!qio::not_a_file(ctx, path).empty()) return with_status(Reader_Error::Invalid_Path);
    // The stream closes on every path out of here.
    qio::Stream_Ptr stream = qio::stream_open_file(ctx, path, qio::File_Flags{qio::File_Flag::READ},
                                                   qio::Cache_Policy{4096, 256});
    if (!stream) return with_status(Reader_Error::Invalid_Path);

    std::array<uint8_t, header_size> header{};
    if (!read_exactly(*stream, header, 0)) return with_status(Reader_Error::Invalid_Data);
    if (std::memcmp(header.data(), image_magic.data(), image_magic.size()) != 0 ||
        qse::load_le<uint32_t>(header.data() + header_field::header_size) > header_size)
        return with_status(Reader_Error::Invalid_Header);

    const Ref preview = load_ref(header.data() + header_field::preview);
    if (preview.length == 0) return with_status(Reader_Error::None);

    std::array<uint8_t, preview_record_size> record_bytes{};
    if (!read_exactly(*stream, record_bytes, preview.offset)) return with_status(Reader_Error::Invalid_Data);
    const Preview_Record record = decode_preview_record(record_bytes);

    Thumbnail_Preview result;
    if (record.image.length > 0) {
        // The length comes from the file: it must lie inside the file before
        // anything is allocated for it.
        const std::optional<uint64_t> size = qio::stream_size(*stream);
        if (!size || !qse::range_ok(*size, record.image.offset, record.image.length))
            return with_status(Reader_Error::Invalid_Data);
        result.image.resize(record.image.length);
        if (!read_exactly(*stream, result.image, record.image.offset)) return with_status(Reader_Error::Invalid_Data);
    }
    result.frame_count = record.frame_count;
    // A rate that is not finite keeps the record's default.
    graph::Non_Finite_Tally non_finite;
    if (std::isfinite(record.frames_per_second))
        result.frames_per_second = record.frames_per_second;
    else
        non_finite.refuse("the frame rate of the thumbnail");
    non_finite.log_once("serialization");
    result.columns = record.columns;
    result.rows = record.rows;
    result.flag = record.flag;
    result.status = Reader_Error::None;
    return result;
}

}  // namespace serialize
