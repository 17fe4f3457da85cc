#pragma once
// A graph image made by hand, as a crafted file or clipboard payload may be:
// `count` bare node records of one type (no parameters, no metadata), the
// sections back to back, the type name in the blob, an empty notes stream.
// Its header is sound, so the reader takes it as far as building the nodes;
// a large `count` asks for far more memory than the image's size allows.

#include "qse/bytes.hpp"
#include "qse/qse.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace pyr_test {

// With `hashed`, the header carries the body's hash, as a writer puts it
// there; without, the field is 0 and the reader checks nothing.
inline std::vector<uint8_t> bare_node_image(std::string_view type, uint32_t count, bool hashed = false) {
    constexpr uint32_t sizes[] = {56, 48, 72, 72, 32, 56, 4, 24};
    std::vector<uint8_t> b(128);
    std::array<uint32_t, 8> offsets{};
    for (size_t s = 0; s < 8; ++s) {
        offsets[s] = static_cast<uint32_t>(b.size());
        b.resize(b.size() + sizes[s] * (s == 0 ? size_t{count} + 1 : 1));
    }
    b.resize(b.size() + 16);  // the blob's reserved bytes
    const uint32_t name = static_cast<uint32_t>(b.size());
    b.insert(b.end(), type.begin(), type.end());
    b.push_back(0);
    qse::Writer notes;
    notes.begin_array();
    notes.end();
    const uint32_t notes_at = static_cast<uint32_t>(b.size());
    b.insert(b.end(), notes.data().begin(), notes.data().end());
    while (b.size() % 4) b.push_back(0);
    const uint32_t extension = static_cast<uint32_t>(b.size());
    b.resize(b.size() + 4);
    qse::store_le<uint32_t>(b.data() + extension, 4);
    for (uint32_t i = 1; i <= count; ++i) {
        uint8_t* r = b.data() + offsets[0] + 56 * size_t{i};
        qse::store_le<uint32_t>(r, 1);
        qse::store_le<uint64_t>(r + 8, i);
        qse::store_le<uint32_t>(r + 16, name);
        qse::store_le<uint32_t>(r + 20, static_cast<uint32_t>(type.size()));
    }
    std::memcpy(b.data(), "Pyrelith", 8);
    qse::store_le<uint32_t>(b.data() + 12, 1);
    qse::store_le<uint32_t>(b.data() + 16, static_cast<uint32_t>(b.size()));
    qse::store_le<uint32_t>(b.data() + 20, 128);
    for (size_t s = 0; s < 8; ++s) {
        const uint32_t field = s == 7 ? 92 : 28 + 8 * static_cast<uint32_t>(s);
        qse::store_le<uint32_t>(b.data() + field, offsets[s]);
        qse::store_le<uint32_t>(b.data() + field + 4, s == 0 ? count + 1 : 1);
    }
    qse::store_le<uint32_t>(b.data() + 108, extension);
    qse::store_le<uint32_t>(b.data() + 120, notes_at);
    qse::store_le<uint32_t>(b.data() + 124, static_cast<uint32_t>(notes.data().size()));
    if (hashed) {
        uint32_t h = 0x811C9DC5u;  // FNV-1a over the body
        for (size_t i = 128; i < b.size(); ++i) h = (h ^ b[i]) * 0x01000193u;
        qse::store_le<uint32_t>(b.data() + 24, h);
    }
    return b;
}

}  // namespace pyr_test
