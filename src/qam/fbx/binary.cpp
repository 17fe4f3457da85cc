#include "qam/fbx/binary.hpp"

#include <algorithm>
#include <cstring>

namespace fbx {
namespace {

constexpr uint64_t HEADER_SIZE = 27;  // magic (21), 0x1A 0x00, version (u32)
constexpr uint8_t FOOTER_ID[] = {0xfa, 0xbc, 0xab, 0x09, 0xd0, 0xc8, 0xd4, 0x66,
                                 0xb1, 0x76, 0xfb, 0x83, 0x1c, 0xf7, 0x26, 0x7e};
// After the footer id and its alignment: 4 zero bytes, the version, 120 zero
// bytes and the 16-byte footer magic.
constexpr uint64_t FOOTER_TAIL = 4 + 4 + 120 + 16;

struct Sealer {
    const uint8_t* in;
    uint64_t size;
    uint64_t word;      // 4 or 8 bytes per offset and count
    uint64_t sentinel;  // 3 words and a byte
    uint64_t out_word;  // the same for what is written
    uint32_t out_version;
    std::vector<uint8_t>& out;

    uint64_t read_word(uint64_t at) const {
        uint64_t v = 0;
        std::memcpy(&v, in + at, word);  // little-endian
        return v;
    }
    void patch_word(uint64_t at, uint64_t v) { std::memcpy(out.data() + at, &v, out_word); }
    bool put_word(uint64_t v) {
        if (out_word == 4 && v > UINT32_MAX) return false;
        out.insert(out.end(), out_word, 0);
        patch_word(out.size() - out_word, v);
        return true;
    }
    bool zeros(uint64_t from, uint64_t to) const {
        return std::all_of(in + from, in + to, [](uint8_t b) { return b == 0; });
    }

    // Copies the node at `pos` (ending at or before `limit`); `pos` moves past
    // it. `last` is set at a null record (a list's end), which is not copied.
    bool node(uint64_t& pos, uint64_t limit, bool& last) {
        last = false;
        if (limit < pos || limit - pos < 3 * word + 1) return false;
        const uint64_t end = read_word(pos);
        if (end == 0) {
            last = true;
            return true;
        }
        const uint64_t properties = read_word(pos + word);
        const uint64_t property_bytes = read_word(pos + 2 * word);
        const uint64_t name = in[pos + 3 * word];
        const uint64_t head = pos + 3 * word + 1;
        if (end > limit || property_bytes > end || end - property_bytes < head + name) return false;
        const uint64_t children_at = head + name + property_bytes;
        const uint64_t start = out.size();
        if (!put_word(0) || !put_word(properties) || !put_word(property_bytes)) return false;
        out.insert(out.end(), in + pos + 3 * word, in + children_at);
        // The version the header extension states is the one written: one
        // 32-bit integer property ('I').
        static constexpr char VERSION_NODE[] = "FBXVersion";
        if (name == sizeof VERSION_NODE - 1 && std::memcmp(in + head, VERSION_NODE, name) == 0 && properties == 1 &&
            property_bytes == 5 && in[head + name] == 'I')
            std::memcpy(out.data() + out.size() - 4, &out_version, 4);
        bool children = false, sealed = false;
        for (uint64_t c = children_at; c < end;) {
            if (end - c <= sentinel && zeros(c, end)) {  // the node's own null record
                sealed = true;
                break;
            }
            bool at_null = false;
            if (!node(c, end, at_null)) return false;
            if (at_null) {
                if (!zeros(c, end)) return false;
                sealed = true;
                break;
            }
            children = true;
        }
        if (children || sealed || properties == 0) out.insert(out.end(), 3 * out_word + 1, 0);
        patch_word(start, out.size());
        pos = end;
        return true;
    }
};

}  // namespace

bool seal_binary_fbx(const uint8_t* data, uint64_t size, std::vector<uint8_t>& out, uint32_t out_version) {
    out.clear();
    if (size < HEADER_SIZE || std::memcmp(data, "Kaydara FBX Binary  \0", 21) != 0) return false;
    uint32_t version = 0;
    std::memcpy(&version, data + 23, 4);
    const uint64_t word = version >= 7500 ? 8 : 4;
    if (out_version == 0) out_version = version;
    Sealer s{data, size, word, 3 * word + 1, out_version >= 7500 ? 8u : 4u, out_version, out};
    out.reserve(size + size / 8);
    out.insert(out.end(), data, data + HEADER_SIZE);
    std::memcpy(out.data() + 23, &out_version, 4);
    uint64_t pos = HEADER_SIZE;
    for (;;) {
        if (pos == size) return true;  // no top-level null record: nothing follows
        bool last = false;
        if (!s.node(pos, size, last)) return false;
        if (last) break;
    }
    // The top-level null record and the footer. The footer id is followed by
    // zeros up to a multiple of 16 (16 when aligned already), which must be
    // worked out again at the new length.
    const uint8_t* id = std::search(data + pos, data + size, std::begin(FOOTER_ID), std::end(FOOTER_ID));
    const uint64_t id_end = uint64_t(id - data) + sizeof FOOTER_ID;
    if (id == data + size || size - id_end < FOOTER_TAIL) {
        out.insert(out.end(), data + pos, data + size);
        return true;
    }
    out.insert(out.end(), data + pos, data + id_end);
    out.insert(out.end(), 16 - out.size() % 16, 0);
    out.insert(out.end(), data + size - FOOTER_TAIL, data + size);
    std::memcpy(out.data() + out.size() - FOOTER_TAIL + 4, &out_version, 4);
    return true;
}

}  // namespace fbx
