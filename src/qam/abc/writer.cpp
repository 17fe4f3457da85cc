// The Ogawa archive writer.

#include "qam/abc/writer.hpp"

#include "qam/abc/spooky.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>

namespace alembic {
namespace {

// Writes an archive as a tree of groups and data blocks in a stream. A group is a count followed
// by 8-byte slots, and a data block is a length followed by its payload; both start on multiples
// of 8. Groups are laid out with zeroed slots first, and each slot is filled once its child's
// position is known. writer_init must come first, then the objects with their properties, then
// later samples and count patches, and writer_destroy last. The Writer carries the append position
// and the one open data section, and a failed write is passed up as false.
template <class T>
void put_le(std::vector<uint8_t>& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}
void put_f64(std::vector<uint8_t>& out, double d) {
    // The bit pattern is copied into an integer because put_le shifts its argument; passing the
    // double itself would convert its value and lose the fraction.
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put_le(out, bits);
}
void put_text(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
// The words written with every sample, without a heap buffer.
std::array<uint8_t, 8> le64(uint64_t v) {
    std::array<uint8_t, 8> b;
    for (size_t i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    return b;
}

// Appends at the end and moves past the bytes.
bool append(Writer& w, std::span<const uint8_t> bytes) {
    // The position moves only after a complete write, so a failure leaves current_offset at the
    // start of the bytes that did not go through.
    if (!mem_write_at(w, bytes.data(), bytes.size(), w.current_offset)) return false;
    w.current_offset += bytes.size();
    return true;
}
bool append_u64(Writer& w, uint64_t v) { return append(w, le64(v)); }

bool pad(Writer& w) {
    // At offset 84 the remainder is 4, so 4 zero bytes bring the position to 88.
    const uint64_t r = w.current_offset % 8;
    if (r == 0) return true;
    const uint64_t n = 8 - r;
    if (!mem_write_at(w, nullptr, n, w.current_offset)) return false;
    w.current_offset += n;
    return true;
}

uint64_t element_count(const Writer_Property& p, uint64_t bytes) {
    // With 4-byte values and an extent of 3 an element takes 12 bytes, so 1200 bytes hold 100
    // elements. Types without a fixed size give 0 or a negative size here and count as 0 elements.
    const int64_t size = int64_t(pod_data_size(p.data_type.pod)) * p.data_type.extent;
    return size > 0 ? bytes / uint64_t(size) : 0;
}

uint32_t sample_count(const Writer_Property& p) {
    // next_sample_index can exceed the samples held in memory, which reserves slots for samples
    // written later.
    return std::max<uint32_t>(p.next_sample_index, uint32_t(p.samples.size()));
}

// A hashed sample block (and, for an array, its dimensions block) into the
// property's slots for sample `index`.
bool write_sample_blocks(Writer& w, const Writer_Property& p, std::span<const uint8_t> data, uint64_t index) {
    // The property's group must already be laid out, since the slots are addressed from
    // p.group_offset. The digest precedes the data, so even an empty sample has a 16-byte payload
    // and gets a real block.
    uint64_t value = 0;
    if (!begin_data_section(w) || !store_slice_hash16(w, data) || !append(w, data) || !end_data_section(w, value))
        return false;
    const bool array = p.type == Property_Type::Array;
    // An array uses two slots per sample: sample 3 has its data in slot 6 and its dimensions in
    // slot 7. A scalar's sample 3 is in slot 3.
    if (!write_group_element(w, p.group_offset, array ? 2 * index : index, value)) return false;
    if (!array) return true;
    const uint64_t count = element_count(p, data.size());
    return begin_data_section(w) && store_slice(w, std::span(&count, 1)) && end_data_section(w, value) &&
           write_group_element(w, p.group_offset, 2 * index + 1, value);
}

}  // namespace

int pod_data_size(Plain_Old_Data_Type pod) {
    // Indexed by the enum's numeric value, so the order must follow the enum. The last two entries
    // have no fixed size and give -1; values past the table give 0.
    static constexpr int sizes[] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8, -1, -1};
    const auto i = size_t(pod);
    return i < std::size(sizes) ? sizes[i] : 0;
}

// Two entries give the form "a=1;b=2" and no entries an empty string. Nothing is escaped, so a ';'
// or '=' inside a key or value is written as it stands.
std::string metadata_text(std::span<const Writer_Metadata_Entry> entries) {
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ';';
        out += entries[i].key;
        out += '=';
        out += entries[i].value;
    }
    return out;
}

// Leaves current_offset alone, so it serves both for appending and for patching earlier bytes. A
// size of 0 succeeds even without a stream, and a short write counts as failure.
bool mem_write_at(Writer& w, const void* data, uint64_t size, uint64_t offset) {
    if (size == 0) return true;
    if (!w.stream) return false;
    if (data) return qio::stream_write_at(*w.stream, data, size, offset) == size;
    // Null data asks for zeros, which may start at the end of the stream but not beyond it. They
    // go out in pieces of up to 256 bytes: 600 becomes 256, 256 and 88.
    const std::optional<uint64_t> end = qio::stream_size(*w.stream);
    if (!end || offset > *end) return false;
    static constexpr std::array<uint8_t, 256> zeros{};
    for (uint64_t done = 0; done < size;) {
        const uint64_t n = std::min<uint64_t>(zeros.size(), size - done);
        if (qio::stream_write_at(*w.stream, zeros.data(), n, offset + done) != n) return false;
        done += n;
    }
    return true;
}

bool write_group(Writer& w, uint64_t count, uint64_t& offset) {
    offset = 0;
    // An empty group takes no space and is represented by offset 0.
    if (count == 0) return true;
    if (!pad(w)) return false;
    offset = w.current_offset;
    // The slots are zeroed now so that the blocks written next land behind them. A group of 3
    // takes 8 + 24 = 32 bytes.
    if (!append_u64(w, count) || !mem_write_at(w, nullptr, 8 * count, w.current_offset)) return false;
    w.current_offset += 8 * count;
    return true;
}

bool write_group_element(Writer& w, uint64_t group_offset, uint64_t index, uint64_t value) {
    // Skips the count word: in a group at offset 16, slot 2 is at 16 + 8 + 16 = 40. The index is
    // not compared with the group's count, so callers must stay within it.
    return mem_write_at(w, le64(value).data(), 8, group_offset + 8 + 8 * index);
}

bool begin_data_section(Writer& w) {
    if (!pad(w)) return false;
    // The Writer remembers a single section, so one must be ended before the next begins. The zero
    // length written here is replaced in end_data_section.
    w.section_length_offset = w.current_offset;
    if (!append_u64(w, 0)) return false;
    w.section_after_length_offset = w.current_offset;
    return true;
}

bool end_data_section(Writer& w, uint64_t& child_value) {
    const uint64_t length_at = w.section_length_offset;
    const uint64_t payload = w.current_offset - w.section_after_length_offset;
    w.section_length_offset = w.section_after_length_offset = 0;
    if (payload == 0) {
        // An empty payload gives its length word back: the next block starts at the same offset,
        // and the child value is the bare data bit with no position.
        w.current_offset = length_at;
        child_value = DATA_BIT;
        return true;
    }
    child_value = length_at | DATA_BIT;
    return mem_write_at(w, le64(payload).data(), 8, length_at);
}

bool store_slice_hash16(Writer& w, std::span<const uint8_t> data) {
    uint8_t digest[16];
    spooky_digest(data, digest);
    return append(w, digest);
}

bool store_slice(Writer& w, std::span<const uint64_t> values) {
    for (uint64_t v : values)
        if (!append(w, le64(v))) return false;
    return true;
}

bool write_data_value(Writer& w, int32_t value, uint64_t& child_value) {
    if (!pad(w)) return false;
    // Taken after the padding and before the append, so it points at the length word. The size is
    // known in advance, so no section is opened.
    child_value = w.current_offset | DATA_BIT;
    std::vector<uint8_t> b;
    put_le(b, uint64_t(4));
    put_le(b, uint32_t(value));
    return append(w, b);
}

bool writer_init(Writer& w, qio::Stream& stream, double frame_rate, uint32_t frame_count, Chrono start_time,
                 Chrono time_per_sample) {
    // Drops all state of an earlier archive. The stream is held by plain pointer and must outlive
    // the writes.
    w = Writer{};
    w.stream = &stream;
    w.object_header_buffer.reserve(16384);
    w.frame_rate = frame_rate;
    // An interval that is zero, negative or NaN falls back to the frame rate, which must then be
    // above 0.
    w.time_per_frame = time_per_sample > 0 ? time_per_sample : 1.0 / frame_rate;

    std::vector<uint8_t> header;
    put_text(header, "Ogawa");
    header.insert(header.end(), {0x00, 0x00, 0x01});
    // Placeholder for the root group's offset at byte 8. The header is 16 bytes long, so on an
    // empty stream the group lands at 16 and that value is patched in just below.
    put_le(header, uint64_t(0));
    if (!append(w, header)) return false;

    if (!write_group(w, 6, w.root_group_offset)) return false;
    std::vector<uint8_t> root;
    put_le(root, w.root_group_offset);
    if (!mem_write_at(w, root.data(), 8, 8)) return false;

    uint64_t value = 0;
    if (!write_data_value(w, 0, value) || !write_group_element(w, w.root_group_offset, 0, value)) return false;
    if (!write_data_value(w, LIBRARY_VERSION, value) || !write_group_element(w, w.root_group_offset, 1, value))
        return false;

    const std::vector<Writer_Metadata_Entry> archive_metadata = {
        {"FramesPerTimeUnit", fmt::format("{:.6f}", frame_rate)},
        {"_ai_AlembicVersion", fmt::format("Alembic {}.{}.{}", 1, 7, 16)},
    };
    const std::string text = metadata_text(archive_metadata);
    if (!begin_data_section(w) || !append(w, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}) ||
        !end_data_section(w, value) || !write_group_element(w, w.root_group_offset, 3, value))
        return false;
    // Slots 4 and 5 start as empty data; slot 4 is replaced at the end of this function. Slot 2 is
    // left at 0 for the top object, which has no offset until write_object has run.
    if (!write_group_element(w, w.root_group_offset, 4, DATA_BIT) ||
        !write_group_element(w, w.root_group_offset, 5, DATA_BIT) ||
        !write_group_element(w, w.root_group_offset, 2, 0))
        return false;

    // Two time samplings of one layout: sample count, seconds per step, number of start times,
    // start time. The first is a fixed single sample at 0; the second, index 1, describes the
    // frames.
    std::vector<uint8_t> samplings;
    put_le(samplings, uint32_t(1));
    put_f64(samplings, 1.0);
    put_le(samplings, uint32_t(1));
    put_f64(samplings, 0.0);
    const size_t second = samplings.size();
    put_le(samplings, frame_count);
    put_f64(samplings, w.time_per_frame);
    put_le(samplings, uint32_t(1));
    put_f64(samplings, std::isfinite(start_time) ? start_time : 0.0);
    if (!begin_data_section(w)) return false;
    // The first record takes 4 + 8 + 4 + 8 = 24 bytes, so the frame count is 24 bytes into the
    // payload. It must be computed after begin_data_section, which may pad and adds the length
    // word.
    w.frame_sampling_max_offset = w.current_offset + second;
    return append(w, samplings) && end_data_section(w, value) &&
           write_group_element(w, w.root_group_offset, 4, value);
}

bool write_compound_data(Writer& w, std::span<Writer_Property> properties, uint64_t& group_offset) {
    const uint64_t n = properties.size();
    uint64_t g = 0;
    // One slot per property in order, plus a last one for the block of headers.
    if (!write_group(w, n + 1, g)) return false;
    group_offset = g;

    if (!begin_data_section(w)) return false;
    const uint64_t payload_at = w.current_offset;
    std::vector<uint8_t> headers;
    for (Writer_Property& p : properties) {
        const std::string meta = metadata_text(p.metadata);
        if (p.type == Property_Type::Compound) {
            // The same 0xFF << 20 and 0x8 as in the other headers, without type, pod or extent
            // bits. A compound has no sample count or time sampling index.
            put_le(headers, uint32_t(0xFF00008));
        } else {
            // The pod must stay below 16 and the extent below 256, or they run into the
            // neighbouring bits. Pod 10 with extent 3 gives 0xFF031A8 before the type bits are
            // added.
            const uint32_t info = uint32_t(p.type) | 0x8 | uint32_t(p.data_type.pod) << 4 | 0x100 |
                                  uint32_t(p.data_type.extent) << 12 | 0xFFu << 20;
            put_le(headers, info);
            // The file position the count will have once the headers are appended at payload_at;
            // patch_sample_count relies on it. Nothing may be written to the stream between
            // begin_data_section and that append.
            p.count_offset = payload_at + headers.size();
            put_le(headers, sample_count(p));
            put_le(headers, p.time_sampling_index);
        }
        put_le(headers, uint32_t(p.name.size()));
        put_text(headers, p.name);
        put_le(headers, uint32_t(meta.size()));
        put_text(headers, meta);
    }
    uint64_t value = 0;
    if (!append(w, headers) || !end_data_section(w, value) || !write_group_element(w, g, n, value)) return false;

    // Children follow only after the header section is closed, because they open sections of their
    // own.
    for (uint64_t i = 0; i < n; ++i) {
        Writer_Property& p = properties[i];
        uint64_t child = 0;
        if (p.type == Property_Type::Compound) {
            if (!write_compound_data(w, p.properties, child)) return false;
        } else if (p.type == Property_Type::Scalar || p.type == Property_Type::Array) {
            const uint64_t s = sample_count(p);
            if (s == 0) {
                child = p.group_offset;
            } else {
                // Reserves slots for all announced samples but fills only those held in memory. An
                // array announced with 10 samples and none in memory gets 20 zero slots for
                // write_property_sample to fill.
                if (!write_group(w, p.type == Property_Type::Array ? 2 * s : s, p.group_offset)) return false;
                for (size_t k = 0; k < p.samples.size(); ++k)
                    if (!write_sample_blocks(w, p, p.samples[k], k)) return false;
                child = p.group_offset;
            }
        }
        if (!write_group_element(w, g, i, child)) return false;
    }
    return true;
}

bool write_object(Writer& w, Writer_Object& object, uint64_t& group_offset) {
    const uint64_t c = object.children.size();
    uint64_t g = 0;
    // Slot 0 holds the properties, slots 1 to c the child objects and slot c + 1 the block of
    // child headers.
    if (!write_group(w, c + 2, g)) return false;
    group_offset = g;

    if (!begin_data_section(w)) return false;
    std::vector<uint8_t>& buf = w.object_header_buffer;
    // The first 8 bytes are room for the payload size, which is hashed but not appended, as the
    // data section writes its own length.
    buf.assign(8, 0);
    for (const Writer_Object& child : object.children) {
        const std::string meta = metadata_text(child.metadata);
        put_le(buf, uint32_t(child.name.size()));
        put_text(buf, child.name);
        buf.push_back(0xFF);
        put_le(buf, uint32_t(meta.size()));
        put_text(buf, meta);
    }
    // The first digest covers the block's final payload size and the records.
    const uint64_t payload = buf.size() + 24;
    for (int i = 0; i < 8; ++i) buf[i] = uint8_t(payload >> (8 * i));
    static constexpr uint8_t zeros[16] = {};
    uint64_t value = 0;
    if (!append(w, std::span(buf).subspan(8)) || !store_slice_hash16(w, buf) || !store_slice_hash16(w, zeros) ||
        !end_data_section(w, value) || !write_group_element(w, g, c + 1, value))
        return false;

    uint64_t child = 0;
    if (!write_compound_data(w, object.properties, child) || !write_group_element(w, g, 0, child)) return false;
    // The recursion reuses object_header_buffer, which is possible because this object's headers
    // are already in the stream.
    for (uint64_t k = 0; k < c; ++k)
        if (!write_object(w, object.children[k], child) || !write_group_element(w, g, k + 1, child)) return false;
    return true;
}

bool write_property_sample(Writer& w, const Writer_Property& p, std::span<const uint8_t> data, uint32_t index) {
    // Compounds hold no samples of their own, so they succeed without writing. For the others,
    // index must be below the count the property was laid out with, because its group cannot grow.
    if (p.type != Property_Type::Scalar && p.type != Property_Type::Array) return true;
    return write_sample_blocks(w, p, data, index);
}

bool patch_sample_count(Writer& w, const Writer_Property& p, uint32_t count) {
    // Offset 0 means that no count was written, as for a compound or a property not laid out yet.
    // Only the announced number changes; the group keeps its slots.
    if (p.count_offset == 0) return true;
    std::vector<uint8_t> b;
    put_le(b, count);
    return mem_write_at(w, b.data(), 4, p.count_offset);
}

bool patch_frame_sampling_max(Writer& w, uint32_t count) {
    // Goes with patch_sample_count: the frame count stands both here and in each property header,
    // so the two need to be lowered together.
    if (w.frame_sampling_max_offset == 0) return true;
    std::vector<uint8_t> b;
    put_le(b, count);
    return mem_write_at(w, b.data(), 4, w.frame_sampling_max_offset);
}

bool writer_destroy(Writer& w) {
    bool ok = true;
    if (w.stream) {
        static constexpr uint8_t done = 0xFF;
        // Byte 5 is 0 from writer_init onwards and becomes 0xFF here to mark the archive complete,
        // so this has to be the last write. The stream itself is left open for its owner.
        ok = mem_write_at(w, &done, 1, 5);
    }
    w.object_header_buffer = {};
    return ok;
}

}  // namespace alembic
