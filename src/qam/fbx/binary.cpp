#include "qam/fbx/binary.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <cstring>
#include <string>
#include <string_view>
#include <zlib.h>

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

// Inflates a zlib stream into a small window, counting the bytes; empty
// when it gives exactly `expected` bytes and ends, else why not.
std::string inflate_problem(const uint8_t* data, uint64_t size, uint64_t expected) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};  // no memory to look: the reader decides
    std::array<uint8_t, 65536> window;
    uint64_t produced = 0, consumed = 0;
    int r = Z_OK;
    while (r == Z_OK) {
        if (z.avail_in == 0) {
            const uint64_t chunk = std::min<uint64_t>(size - consumed, 1u << 30);
            z.next_in = const_cast<uint8_t*>(data + consumed);
            z.avail_in = uInt(chunk);
            consumed += chunk;
        }
        z.next_out = window.data();
        z.avail_out = uInt(window.size());
        r = inflate(&z, Z_NO_FLUSH);
        produced += window.size() - z.avail_out;
        if (produced > expected) break;
        if (r == Z_BUF_ERROR && z.avail_in == 0 && consumed == size) break;  // the stream is cut short
        if (r == Z_BUF_ERROR) r = Z_OK;
    }
    std::string why;
    if (r == Z_STREAM_END && produced == expected) why.clear();
    else if (r == Z_DATA_ERROR) why = z.msg ? z.msg : "invalid compressed data";
    else if (produced > expected) why = "it inflates to more bytes than its header announces";
    else if (r == Z_STREAM_END) why = "it inflates to fewer bytes than its header announces";
    else if (r == Z_MEM_ERROR) why.clear();
    else why = "its compressed data is cut short";
    inflateEnd(&z);
    return why;
}

// Walks the node records, checking every compressed array, and notes the
// objects' names and the connections between them, so that a damaged
// array's owner can be named even when it has no name of its own (a
// geometry is often named only by the model it belongs to).
struct Array_Checker {
    const uint8_t* in;
    uint64_t size;
    uint64_t word;
    struct Object {
        std::string cls, name;
    };
    std::map<int64_t, Object> objects;
    std::map<int64_t, int64_t> parent_of;  // object-to-object connections, child to parent
    bool found = false;
    int64_t damaged_object = 0;
    std::string damaged_class, array, reason;

    uint64_t read_word(uint64_t at) const {
        uint64_t v = 0;
        std::memcpy(&v, in + at, word);
        return v;
    }
    uint32_t read_u32(uint64_t at) const {
        uint32_t v;
        std::memcpy(&v, in + at, 4);
        return v;
    }
    int64_t read_i64(uint64_t at) const {
        int64_t v;
        std::memcpy(&v, in + at, 8);
        return v;
    }

    // Checks the node at `pos` and its children; false when the structure
    // does not hold (the scan then gives up). `top` is the name of the
    // top-level node it lies in, `object` the id of the object it belongs to.
    bool node(uint64_t& pos, uint64_t limit, int depth, std::string_view top, int64_t object, bool& last) {
        last = false;
        if (depth > 64 || limit < pos || limit - pos < 3 * word + 1) return false;
        const uint64_t end = read_word(pos);
        if (end == 0) {
            last = true;
            return true;
        }
        const uint64_t count = read_word(pos + word);
        const uint64_t property_bytes = read_word(pos + 2 * word);
        const uint64_t name_size = in[pos + 3 * word];
        const uint64_t head = pos + 3 * word + 1;
        if (end > limit || end <= pos || property_bytes > end || end - property_bytes < head + name_size) return false;
        const std::string_view name(reinterpret_cast<const char*>(in + head), name_size);
        if (depth == 0) top = name;
        uint64_t p = head + name_size;
        const uint64_t properties_end = p + property_bytes;
        // An object's (and a connection's) leading properties.
        std::vector<int64_t> ids;
        std::vector<std::string_view> texts;
        for (uint64_t k = 0; k < count; ++k) {
            if (p >= properties_end) return false;
            const char type = char(in[p++]);
            uint64_t skip = 0;
            switch (type) {
                case 'C': skip = 1; break;
                case 'Y': skip = 2; break;
                case 'I': case 'F': skip = 4; break;
                case 'D': skip = 8; break;
                case 'L':
                    skip = 8;
                    if (properties_end - p >= 8 && ids.size() < 2) ids.push_back(read_i64(p));
                    break;
                case 'S': case 'R': {
                    if (properties_end - p < 4) return false;
                    const uint32_t n = read_u32(p);
                    if (properties_end - p - 4 < n) return false;
                    if (type == 'S' && texts.size() < 2)
                        texts.emplace_back(reinterpret_cast<const char*>(in + p + 4), n);
                    skip = 4 + uint64_t(n);
                    break;
                }
                case 'f': case 'i': case 'd': case 'l': case 'b': {
                    if (properties_end - p < 12) return false;
                    const uint64_t elements = read_u32(p);
                    const uint32_t encoding = read_u32(p + 4);
                    const uint64_t stored = read_u32(p + 8);
                    if (properties_end - p - 12 < stored) return false;
                    const uint64_t element = type == 'b' ? 1 : (type == 'f' || type == 'i') ? 4 : 8;
                    if (encoding == 1 && !found) {
                        std::string why = inflate_problem(in + p + 12, stored, elements * element);
                        if (!why.empty()) {
                            found = true;
                            damaged_object = object;
                            damaged_class = objects.count(object) ? objects[object].cls : std::string(top);
                            array = name;
                            reason = std::move(why);
                        }
                    }
                    skip = 12 + stored;
                    break;
                }
                default: return false;
            }
            if (properties_end - p < skip) return false;
            p += skip;
        }
        if (depth == 1 && top == "Objects" && !ids.empty()) {
            object = ids[0];
            // "Hull\0\1Geometry": the name, then the class.
            std::string_view stored = texts.empty() ? std::string_view() : texts[0];
            const size_t sep = stored.find(std::string_view("\0\1", 2));
            objects[object] = {std::string(name), std::string(stored.substr(0, sep))};
        }
        if (depth == 1 && top == "Connections" && ids.size() == 2 && !texts.empty() && texts[0] == "OO")
            parent_of.emplace(ids[0], ids[1]);
        for (uint64_t c = properties_end; c < end;) {
            if (end - c <= 3 * word + 1) break;  // the node's own null record
            bool at_null = false;
            if (!node(c, end, depth + 1, top, object, at_null)) return false;
            if (at_null) break;
        }
        pos = end;
        return true;
    }

    // "Geometry "Hull"", or by its parent when it has no name of its own:
    // "Geometry of Model "Hull"".
    std::string owner_text() {
        const auto it = objects.find(damaged_object);
        if (it == objects.end()) return damaged_class.empty() ? std::string("A node") : damaged_class;
        if (!it->second.name.empty()) return it->second.cls + " \"" + it->second.name + "\"";
        for (int64_t at = damaged_object, hops = 0; hops < 8; ++hops) {
            const auto up = parent_of.find(at);
            if (up == parent_of.end()) break;
            const auto parent = objects.find(up->second);
            if (parent == objects.end()) break;
            if (!parent->second.name.empty())
                return it->second.cls + " of " + parent->second.cls + " \"" + parent->second.name + "\"";
            at = up->second;
        }
        return it->second.cls + " (unnamed)";
    }
};

}  // namespace

std::optional<Damaged_Array> find_damaged_array(const uint8_t* data, uint64_t size) {
    if (size < HEADER_SIZE || std::memcmp(data, "Kaydara FBX Binary  \0", 21) != 0) return std::nullopt;
    uint32_t version = 0;
    std::memcpy(&version, data + 23, 4);
    Array_Checker c{data, size, version >= 7500 ? 8u : 4u, {}, {}, false, 0, {}, {}, {}};
    // The whole tree: the connections come after the objects.
    for (uint64_t pos = HEADER_SIZE; pos < size;) {
        bool last = false;
        if (!c.node(pos, size, 0, {}, 0, last) || last) break;
    }
    if (!c.found) return std::nullopt;
    return Damaged_Array{c.owner_text(), c.array, c.reason};
}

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
