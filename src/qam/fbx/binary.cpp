#include "qam/fbx/binary.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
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
    else if (r == Z_NEED_DICT) why = "it needs a preset dictionary, which no FBX file carries";
    else if (produced > expected) why = "it inflates to more bytes than its header announces";
    else if (r == Z_STREAM_END) why = "it inflates to fewer bytes than its header announces";
    else if (r == Z_MEM_ERROR) why.clear();
    else why = "its compressed data is cut short";
    inflateEnd(&z);
    return why;
}

// A byte count as people read it: bytes below 1 MiB, else whole MiB
// (rounded up, so that a count past a limit never reads as the limit).
std::string size_text(uint64_t bytes) {
    constexpr uint64_t MiB = uint64_t(1) << 20;
    if (bytes < MiB) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    return std::to_string(bytes / MiB + (bytes % MiB != 0)) + " MiB";
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return out;
}

// Walks the node records, checking every array, and notes the objects'
// names and the connections between them, so that an array's owner can be
// named even when it has no name of its own (a geometry is often named only
// by the model it belongs to). The walk keeps its own stack: a file's
// nesting costs no recursion.
struct Array_Checker {
    const uint8_t* in;
    uint64_t size;
    uint64_t word;
    uint64_t memory_limit;
    struct Object {
        std::string cls, name;
    };
    std::map<int64_t, Object> objects;
    std::map<int64_t, int64_t> parent_of;  // object-to-object connections, child to its first parent
    // The first fault: where it lies and what it is.
    bool found = false;
    int64_t fault_object = 0;
    std::string fault_section;  // the top-level node it lies in
    File_Fault fault;

    // An open node whose children are being walked.
    struct Open {
        uint64_t end;
        int64_t object;
    };
    std::vector<Open> open;
    std::string_view section;  // the top-level node being walked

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

    // The first fault found; the walk goes on (inflating nothing more) to
    // learn the connections that name its owner.
    void note(int64_t object, std::string reason, bool memory = false) {
        if (found) return;
        found = true;
        fault_object = object;
        fault_section = section;
        fault.reason = std::move(reason);
        fault.memory = memory;
    }
    // A fault the structure cannot be followed past; false, to return at
    // once. The walk goes on after the node it lies in, whose extent its
    // parent vouched for.
    bool stop(int64_t object, std::string reason) {
        note(object, std::move(reason));
        return false;
    }
    // Where the walk goes on after such a fault: past the innermost open
    // node; false at the top level, where nothing vouches for what follows.
    bool resume(uint64_t& pos) {
        if (open.empty()) return false;
        pos = open.back().end;
        open.pop_back();
        return true;
    }

    // A node's first two ids and texts: an object's id, name and class, a
    // connection's kind and ends.
    struct Leading {
        int64_t ids[2] = {};
        std::string_view texts[2];
        size_t id_count = 0, text_count = 0;
    };

    // The properties of the node named `name` from `p` up to `end`.
    bool properties(uint64_t p, uint64_t end, uint64_t count, std::string_view name, int64_t object, Leading& lead) {
        const auto past = [&](uint64_t need, bool is_array) {
            const std::string what = (is_array ? "its array " : "the properties of its node ") + quoted(name);
            return stop(object, what + (is_array ? " runs" : " run") + " past the end of " +
                                    (p + need > size ? "the file" : "the node"));
        };
        for (uint64_t k = 0; k < count; ++k) {
            if (p >= end) return past(1, false);
            const char type = char(in[p++]);
            uint64_t skip = 0;
            switch (type) {
                case 'C': skip = 1; break;
                case 'Y': skip = 2; break;
                case 'I': case 'F': skip = 4; break;
                case 'D': skip = 8; break;
                case 'L':
                    skip = 8;
                    if (end - p >= 8 && lead.id_count < 2) lead.ids[lead.id_count++] = read_i64(p);
                    break;
                case 'S': case 'R': {
                    if (end - p < 4) return past(4, false);
                    const uint32_t n = read_u32(p);
                    if (end - p - 4 < n) return past(4 + uint64_t(n), false);
                    if (type == 'S' && lead.text_count < 2)
                        lead.texts[lead.text_count++] = {reinterpret_cast<const char*>(in + p + 4), n};
                    skip = 4 + uint64_t(n);
                    break;
                }
                case 'f': case 'i': case 'd': case 'l': case 'b': case 'c': {
                    if (end - p < 12) return past(12, true);
                    const uint64_t elements = read_u32(p);
                    const uint32_t encoding = read_u32(p + 4);
                    const uint64_t stored = read_u32(p + 8);
                    if (end - p - 12 < stored) return past(12 + stored, true);
                    array(type, elements, encoding, p + 12, stored, name, object);
                    skip = 12 + stored;
                    break;
                }
                default: {
                    char code[8];
                    std::snprintf(code, sizeof code, type >= 0x20 && type < 0x7f ? "'%c'" : "0x%02x",
                                  unsigned(uint8_t(type)));
                    return stop(object, "its node " + quoted(name) + " holds a property of unknown type " + code);
                }
            }
            if (end - p < skip) return past(skip, false);
            p += skip;
        }
        return true;
    }

    // One array: its announced size against what the reader can hold and
    // may use, then its stored bytes.
    void array(char type, uint64_t elements, uint32_t encoding, uint64_t at, uint64_t stored,
               std::string_view name, int64_t object) {
        if (found) return;
        const uint64_t element = type == 'b' || type == 'c' ? 1 : (type == 'f' || type == 'i') ? 4 : 8;
        const uint64_t bytes = elements * element;  // at most 2^35: no overflow
        const std::string values = std::to_string(elements) + (elements == 1 ? " value" : " values");
        if (encoding > 1)
            return note(object, "its array " + quoted(name) + " has an unknown encoding (" +
                                    std::to_string(encoding) + ")");
        // assimp works the length out in 32 bits: more would wrap and be
        // read as a few bytes.
        if (bytes > UINT32_MAX)
            return note(object, "its array " + quoted(name) + " announces " + values + " (" + size_text(bytes) +
                                    "), more than the reader can hold (4 GiB)");
        // A count no file of this size can hold is damage, not a file that
        // needs more memory: an array stored as is holds exactly the bytes
        // it announces, and deflate gives at most 1032 bytes per byte.
        if (encoding == 0 && stored != bytes)
            return note(object, "its array " + quoted(name) + " announces " + values + " (" + size_text(bytes) +
                                    ") but stores " + size_text(stored));
        if (encoding == 1 && bytes / 1032 > size)
            return note(object, "its compressed array " + quoted(name) + " announces " + values + " (" +
                                    size_text(bytes) + "), more than a file of " + size_text(size) + " can hold");
        if (memory_limit > 0 && bytes > memory_limit)
            return note(object,
                        "its array " + quoted(name) + " announces " + values + " (" + size_text(bytes) +
                            "), more than the " + size_text(memory_limit) + " the reader may use",
                        true);
        // An empty array is never inflated by the reader, whatever it stores.
        if (encoding == 1 && elements == 0) return;
        if (encoding == 0) return;
        std::string why = inflate_problem(in + at, stored, bytes);
        if (!why.empty()) note(object, "its compressed array " + quoted(name) + " is damaged (" + why + ")");
    }

    // The whole tree: the connections come after the objects, so a fault's
    // owner is named once the walk has ended.
    void walk() {
        const uint64_t head = 3 * word + 1;
        uint64_t pos = HEADER_SIZE;
        for (;;) {
            const uint64_t limit = open.empty() ? size : open.back().end;
            if (!open.empty() && limit - pos <= head) {
                // What is left is the node's own null record.
                pos = open.back().end;
                open.pop_back();
                continue;
            }
            if (open.empty() && pos >= size) return;  // no top-level null record: nothing follows
            if (open.empty()) section = {};
            const int64_t owner = open.empty() ? 0 : open.back().object;
            if (limit - pos < head) {  // at the top level only: a node's tail is its null record
                stop(owner, "the file is cut short at byte " + std::to_string(pos));
                return;
            }
            const uint64_t end = read_word(pos);
            if (end == 0) {  // a null record ends the list
                if (open.empty()) return;
                pos = open.back().end;
                open.pop_back();
                continue;
            }
            const uint64_t count = read_word(pos + word);
            const uint64_t property_bytes = read_word(pos + 2 * word);
            const uint64_t name_size = in[pos + 3 * word];
            const uint64_t name_at = pos + head;
            const std::string_view name(reinterpret_cast<const char*>(in + name_at),
                                        std::min(name_size, size - name_at));
            if (end > limit || end < name_at + name_size || property_bytes > end - name_at - name_size) {
                const std::string node = "its node " + quoted(name) + " (at byte " + std::to_string(pos) + ")";
                stop(owner, end > size    ? "the file is cut short inside " + node
                            : end > limit ? node + " runs past the end of the node that holds it"
                                          : node + " is shorter than its own name and properties");
                if (resume(pos)) continue;
                return;
            }
            if (open.empty()) section = name;
            const uint64_t properties_at = name_at + name_size;
            Leading lead;
            if (!properties(properties_at, properties_at + property_bytes, count, name, owner, lead)) {
                pos = end;  // its extent holds; only its properties do not
                continue;
            }
            int64_t object = owner;
            if (open.size() == 1 && section == "Objects" && lead.id_count > 0) {
                object = lead.ids[0];
                // "Hull\0\1Geometry": the name, then the class.
                const std::string_view stored = lead.texts[0];
                const size_t sep = stored.find(std::string_view("\0\1", 2));
                objects[object] = {std::string(name), std::string(stored.substr(0, sep))};
            }
            // A link between objects as assimp's reader follows them: every
            // kind but "PP", and "OP" only without a property.
            if (open.size() == 1 && section == "Connections" && lead.id_count == 2 && lead.text_count > 0 &&
                lead.texts[0] != "PP" && (lead.texts[0] != "OP" || (lead.text_count == 2 && lead.texts[1].empty())))
                parent_of.emplace(lead.ids[0], lead.ids[1]);
            const uint64_t children_at = properties_at + property_bytes;
            if (end - children_at <= head) {  // no children, or only the null record
                pos = end;
                continue;
            }
            if (open.size() + 1 >= MAX_NESTING) {
                stop(object, "its nodes are nested more than " + std::to_string(MAX_NESTING) + " levels deep (node " +
                                 quoted(name) + " at byte " + std::to_string(pos) + ")");
                pos = end;
                continue;
            }
            open.push_back({end, object});
            pos = children_at;
        }
    }

    // "Geometry "Hull"", or by its parent when it has no name of its own:
    // "Geometry of Model "Hull"".
    std::string owner_text() const {
        const auto it = objects.find(fault_object);
        if (it == objects.end()) return fault_section.empty() ? std::string("The file") : fault_section;
        if (!it->second.name.empty()) return it->second.cls + " " + quoted(it->second.name);
        for (int64_t at = fault_object, hops = 0; hops < 8; ++hops) {
            const auto up = parent_of.find(at);
            if (up == parent_of.end()) break;
            const auto parent = objects.find(up->second);
            if (parent == objects.end()) break;
            if (!parent->second.name.empty())
                return it->second.cls + " of " + parent->second.cls + " " + quoted(parent->second.name);
            at = up->second;
        }
        return it->second.cls + " (unnamed)";
    }
};

}  // namespace

std::optional<File_Fault> check_binary_fbx(const uint8_t* data, uint64_t size, uint64_t memory_limit) {
    if (size < HEADER_SIZE || std::memcmp(data, "Kaydara FBX Binary  \0", 21) != 0) return std::nullopt;
    uint32_t version = 0;
    std::memcpy(&version, data + 23, 4);
    Array_Checker c{data, size, version >= 7500 ? 8u : 4u, memory_limit};
    c.walk();
    if (!c.found) return std::nullopt;
    File_Fault out = c.fault;
    out.object = c.owner_text();
    // "The file cannot be read: it is cut short ...".
    if (out.object == "The file" && out.reason.starts_with("the file ")) out.reason.replace(0, 9, "it ");
    return out;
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
