#pragma once
// A binary FBX file with a damaged compressed array, made from a sound one.
// assimp's writer stores arrays uncompressed, so the array is first stored
// zlib-compressed in place (the bytes it saves become a raw property of the
// same node, so no offset of the file moves), then bytes in the middle of
// its compressed payload are changed: the stream fails zlib's check, as a
// strict reader sees it.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fbx_test {

// Where an array property lies: its node's record and its type byte.
struct Array_Site {
    size_t node = 0;      // the record's first byte
    size_t property = 0;  // the type byte
    uint32_t count = 0;   // its elements
};

namespace detail {

inline uint64_t word_at(const std::string& f, size_t at, size_t word) {
    uint64_t v = 0;
    std::memcpy(&v, f.data() + at, word);
    return v;
}

// Walks the node at `pos`; keeps the largest array of a node named `array`.
inline bool walk(const std::string& f, size_t word, size_t& pos, size_t limit, std::string_view array,
                 std::optional<Array_Site>& found) {
    if (pos + 3 * word + 1 > limit) return false;
    const uint64_t end = word_at(f, pos, word);
    if (end == 0) return false;
    const uint64_t count = word_at(f, pos + word, word);
    const uint64_t bytes = word_at(f, pos + 2 * word, word);
    const size_t name_size = uint8_t(f[pos + 3 * word]);
    const std::string name = f.substr(pos + 3 * word + 1, name_size);
    size_t p = pos + 3 * word + 1 + name_size;
    const size_t properties_end = p + bytes;
    for (uint64_t k = 0; k < count && p < properties_end; ++k) {
        const char type = f[p];
        const size_t at = p++;
        switch (type) {
            case 'C': p += 1; break;
            case 'Y': p += 2; break;
            case 'I': case 'F': p += 4; break;
            case 'D': case 'L': p += 8; break;
            case 'S': case 'R': {
                p += 4 + size_t(word_at(f, p, 4));
                break;
            }
            case 'f': case 'i': case 'd': case 'l': case 'b':
                if (name == array && (!found || word_at(f, p, 4) > found->count))
                    found = Array_Site{pos, at, uint32_t(word_at(f, p, 4))};
                p += 12 + size_t(word_at(f, p + 8, 4));
                break;
            default: return false;
        }
    }
    for (size_t c = properties_end; c + 3 * word + 1 < end;)
        if (!walk(f, word, c, end, array, found)) break;
    pos = end;
    return true;
}

}  // namespace detail

// The array of a node named `array` with the most elements (the largest
// mesh's "Vertices").
inline std::optional<Array_Site> find_array(const std::string& fbx, std::string_view array) {
    if (fbx.size() < 27 || fbx.compare(0, 20, "Kaydara FBX Binary  ") != 0) return std::nullopt;
    uint32_t version = 0;
    std::memcpy(&version, fbx.data() + 23, 4);
    const size_t word = version >= 7500 ? 8 : 4;
    std::optional<Array_Site> found;
    for (size_t pos = 27; pos < fbx.size();)
        if (!detail::walk(fbx, word, pos, fbx.size(), array, found)) break;
    return found;
}

// Stores the (uncompressed) array at `site` compressed; the offset of its
// compressed payload and its size, or nothing when it does not shrink.
inline std::optional<std::pair<size_t, size_t>> compress_array(std::string& fbx, const Array_Site& site) {
    uint32_t version = 0;
    std::memcpy(&version, fbx.data() + 23, 4);
    const size_t word = version >= 7500 ? 8 : 4;
    const size_t at = site.property;
    uint32_t count, encoding, stored;
    std::memcpy(&count, fbx.data() + at + 1, 4);
    std::memcpy(&encoding, fbx.data() + at + 5, 4);
    std::memcpy(&stored, fbx.data() + at + 9, 4);
    if (encoding != 0) return std::nullopt;
    std::vector<uint8_t> packed(compressBound(stored));
    uLongf packed_size = uLongf(packed.size());
    if (compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(fbx.data() + at + 13), stored, 9) != Z_OK)
        return std::nullopt;
    // The array's new form, then a raw property holding the bytes it saves.
    if (packed_size + 5 > stored) return std::nullopt;
    std::string replaced(1, fbx[at]);
    const uint32_t one = 1, size = uint32_t(packed_size), rest = uint32_t(stored - packed_size - 5);
    replaced.append(reinterpret_cast<const char*>(&count), 4);
    replaced.append(reinterpret_cast<const char*>(&one), 4);
    replaced.append(reinterpret_cast<const char*>(&size), 4);
    replaced.append(reinterpret_cast<const char*>(packed.data()), packed_size);
    replaced += 'R';
    replaced.append(reinterpret_cast<const char*>(&rest), 4);
    replaced.append(rest, '\0');
    fbx.replace(at, 13 + stored, replaced);
    uint64_t properties = detail::word_at(fbx, site.node + word, word) + 1;
    std::memcpy(fbx.data() + site.node + word, &properties, word);
    return std::pair<size_t, size_t>{at + 13, size_t(packed_size)};
}

// The sound file with the largest array named `array` compressed, and the
// same with bytes in the middle of that array's compressed payload changed;
// empty strings when the file has no such array.
struct Damaged_Fixture {
    std::string sound, damaged;
};
inline Damaged_Fixture damage_array(const std::string& fbx, std::string_view array) {
    Damaged_Fixture out;
    const std::optional<Array_Site> site = find_array(fbx, array);
    if (!site) return out;
    std::string sound = fbx;
    const auto payload = compress_array(sound, *site);
    if (!payload || payload->second < 16) return out;
    std::string damaged = sound;
    for (size_t k = 0; k < 4; ++k) damaged[payload->first + payload->second / 2 + k] ^= char(0x5a);
    out.sound = std::move(sound);
    out.damaged = std::move(damaged);
    return out;
}

}  // namespace fbx_test
