#pragma once
// Reading and patching images in tests, with offsets written out from the
// container's layout rather than taken from the package, and a log capture.

#include "project_nodes.hpp"

#include "qse/bytes.hpp"
#include "qts/log.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serialize_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t u32(const Bytes& b, uint64_t at) { return qse::load_le<uint32_t>(b.data() + at); }
inline uint64_t u64(const Bytes& b, uint64_t at) { return qse::load_le<uint64_t>(b.data() + at); }
inline double f64(const Bytes& b, uint64_t at) { return qse::load_le<double>(b.data() + at); }
inline void put_u32(Bytes& b, uint64_t at, uint32_t v) { qse::store_le<uint32_t>(b.data() + at, v); }
inline void put_u64(Bytes& b, uint64_t at, uint64_t v) { qse::store_le<uint64_t>(b.data() + at, v); }
inline void put_f64(Bytes& b, uint64_t at, double v) { qse::store_le<double>(b.data() + at, v); }

inline std::string text_at(const Bytes& b, uint64_t ref_at) {
    uint32_t off = u32(b, ref_at), len = u32(b, ref_at + 4);
    if (uint64_t{off} + len > b.size()) return "<out of range>";
    return std::string(reinterpret_cast<const char*>(b.data() + off), len);
}

// Points the reference at `ref_at` (before the extension area) to a new
// text added at the end of the blob, as a writer would have placed it: the
// extension area and the total size move with it.
inline void repoint(Bytes& b, uint64_t ref_at, std::string_view text) {
    const uint32_t at = u32(b, 108);
    Bytes added(text.begin(), text.end());
    added.push_back(0);
    while (added.size() % 4) added.push_back(0);
    b.insert(b.begin() + at, added.begin(), added.end());
    put_u32(b, 108, at + static_cast<uint32_t>(added.size()));
    put_u32(b, 16, static_cast<uint32_t>(b.size()));
    put_u32(b, ref_at, at);
    put_u32(b, ref_at + 4, static_cast<uint32_t>(text.size()));
}

// Recomputes the FNV-1a hash after a patch.
inline void rehash(Bytes& b) {
    uint32_t h = 0x811C9DC5u;
    const size_t end = std::min<size_t>(u32(b, 16), b.size());
    for (size_t i = u32(b, 20); i < end; ++i) h = (h ^ b[i]) * 0x01000193u;
    put_u32(b, 24, h);
}

// {offset, count} of section s as the header has it.
struct Section_Ref {
    uint32_t offset, count;
};
inline Section_Ref section(const Bytes& b, size_t s) {
    const uint32_t field = s == 7 ? 92 : 28 + 8 * static_cast<uint32_t>(s);
    return {u32(b, field), u32(b, field + 4)};
}
inline constexpr uint32_t record_size[8] = {56, 48, 72, 72, 32, 56, 4, 24};
inline uint64_t record(const Bytes& b, size_t s, uint32_t index) {
    return section(b, s).offset + uint64_t{index} * record_size[s];
}

// The first parameter record whose name is `name` (of the node record
// `node`, when given).
inline uint64_t parameter_record(const Bytes& b, std::string_view name, uint32_t node = 0) {
    for (uint32_t i = 1; i < section(b, 3).count; ++i) {
        uint64_t at = record(b, 3, i);
        if (text_at(b, at + 8) == name && (node == 0 || u32(b, at + 4) == node)) return at;
    }
    ADD_FAILURE() << "no parameter record " << name;
    return 0;
}

// The metadata entry `key` of node record `node`: the entry's offset.
inline uint64_t node_metadata_entry(const Bytes& b, uint32_t node, std::string_view key) {
    uint64_t rec = record(b, 0, node);
    uint32_t off = u32(b, rec + 48), count = u32(b, rec + 52);
    for (uint32_t i = 0; i < count; ++i)
        if (text_at(b, off + 48ull * i) == key) return off + 48ull * i;
    ADD_FAILURE() << "no metadata entry " << key;
    return 0;
}

inline Bytes write_bytes(const graph::Graph_Context& g, bool no_deduplication = false) {
    auto image = serialize::write_graph_context_to_bytes(g, no_deduplication);
    EXPECT_TRUE(image.has_value());
    return image.value_or(Bytes{});
}

inline serialize::Read_Result read_bytes(const Bytes& b, graph::Registry& registry, std::string* message = nullptr,
                                         std::array<double, 2> origin = {0, 0}) {
    return serialize::read_graph_context_from_bytes(b, registry, message, origin);
}

using pyr_test::Log_Capture;

// A registry of the test types and an empty graph over it.
class Project_Test : public ::testing::Test {
protected:
    Project_Registry types;
    graph::Registry& registry = types.registry;
    graph::Graph_Context graph{&registry};
};

}  // namespace serialize_test
